#pragma once

#include <cstdint>
#include <memory>

#include "Core/Object.h"

namespace Veltrane
{
    namespace Render
    {
        class RenderMesh;
    }

    namespace Culling
    {
        // What the culling thread knows of a mesh it may draw: its layers,
        // whether its geometry is on the GPU, and the mesh itself (weakly:
        // the render mesh owns the surface, not the other way round). The
        // render mesh makes it and keeps it current by commands.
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
            // Written into every draw record of the surface.
            int recordvalue = 0;
            uint32_t renderlayers = 0xFFFFFFFF;

            virtual void SetParameter(float value);
            virtual void SetRenderLayers(uint32_t layers);
            virtual void SetRecordValue(int value);
        };
    }
}
