#pragma once

#include <memory>

namespace Veltrane
{
    class Mesh;
    class World;

    // The shared resources the renderer needs and no application makes,
    // made by World::Render the first time they are needed and handed to the
    // render thread there. Files missing under the working folder leave
    // their resource out; drawing goes on without it.
    //
    //     MakeDefaultMaterial();             // every render: once per engine
    //     MakeSky(world);                    // every render: once per world
    //     if (world.framenumber == 0) MakeWorldResources(world);
    //     ...                                // only with a render target:
    //     LoadPostProcessingShaders();       // once per engine
    //
    // Main thread; the render-side halves travel in the engine's render batch.
    namespace RenderResources
    {
        // The engine's default material: grey 0.5, "Shaders/PBR.fam", and
        // its mirror the render thread's default material. Nothing once made.
        void MakeDefaultMaterial();
        // The world's sky: a quad the background map is drawn on, with a
        // material that neither hides, shadows nor is picked. Nothing once
        // the world has one.
        void MakeSky(World& world);
        // A world's first render: its sky, the engine's placeholder quad
        // (once per engine), the world's BRDF lookup texture, unit cube and
        // sphere.
        void MakeWorldResources(World& world);
        // Once per engine: the refraction effect and the blur, image-based
        // lighting filter and reflection blend shaders.
        void LoadPostProcessingShaders();

        // The meshes themselves, marked modified: a unit cube of six faces
        // of four vertices, and a sphere of radius 0.5 whose 64 longitudes
        // start at 90 degrees, with u running from 1 down to 0 around it.
        std::shared_ptr<Mesh> MakeUnitCube();
        std::shared_ptr<Mesh> MakeSphere();
    }
}
