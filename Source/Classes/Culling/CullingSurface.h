#pragma once

#include <cstdint>
#include <memory>

#include "Core/Object.h"
#include "Math/Vec3.h"

namespace Veltrane
{
    namespace Render
    {
        class RenderMesh;
    }

    namespace Culling
    {
        class CullingMaterial;

        // Where a mesh's geometry lies in the shared buffers, as its last
        // upload placed it: first ids and counts of each range (-1 and 0
        // without one), and its bounds. Culling writes draw records and
        // commands from this copy alone, never from the render mesh.
        struct SurfaceGeometry
        {
            int vertexstart = -1;
            int vertexcount = 0;
            int indexstart = -1;
            int indexcount = 0;
            // Quad meshes: the quads split into triangles, drawn by
            // pipelines without tessellation.
            int trianglestart = -1;
            int triangleindexcount = 0;
            int elementstart = -1;
            int elementcount = 0;
            // Indices per primitive.
            int primitives = 3;
            // 0 every camera, 3 cameras that do not tessellate, 4 those that do.
            int tessellationvariant = 0;
            Vec3 boundsmin, boundsmax;
        };

        // What the culling thread knows of a mesh it may draw: its layers,
        // its material, where its geometry lies and whether it is there yet,
        // and the mesh itself (weakly: the render mesh owns the surface, not
        // the other way round). The render mesh makes it and keeps it
        // current by commands.
        //
        // Culling thread only once made.
        class CullingSurface : public Object
        {
        public:
            float parameter = 1.0f;
            // The mesh's geometry has been uploaded.
            bool ready = false;
            bool skinned = false;
            std::weak_ptr<Render::RenderMesh> mesh;
            // Null: the mesh was given none (the default material draws it).
            std::shared_ptr<CullingMaterial> material;
            SurfaceGeometry geometry;
            // Written into every draw record of the surface.
            int recordvalue = 0;
            uint32_t renderlayers = 0xFFFFFFFF;

            // Commands, from the render mesh.
            virtual void SetParameter(float value);
            virtual void SetRenderLayers(uint32_t layers);
            virtual void SetRecordValue(int value);
            virtual void SetMaterial(std::shared_ptr<CullingMaterial> material);
            virtual void SetMesh(std::weak_ptr<Render::RenderMesh> mesh);
            virtual void SetSkinned(bool on);
            // The mesh's upload is done: its geometry is drawable.
            virtual void SetGeometry(const SurfaceGeometry& geometry);
            // The references go to the render thread, which drops them.
            virtual void SetReferences(std::shared_ptr<Object> first, std::shared_ptr<Object> second,
                                       std::shared_ptr<Object> third);
            virtual void Refresh();
        };
    }
}
