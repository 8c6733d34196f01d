#pragma once

#include <memory>

#include "Core/Object.h"

namespace Veltrane
{
    namespace Culling
    {
        class CullingSurface;
    }

    namespace Render
    {
        // The render thread's mirror of a mesh. It makes the culling
        // surface through which cameras draw it; its geometry, material and
        // ranges in the shared GPU buffers come with the meshes' render side.
        //
        // Render thread only once made; the surface is fixed at construction.
        class RenderMesh : public Object
        {
        public:
            RenderMesh();

            std::shared_ptr<Culling::CullingSurface> surface;
        };
    }
}
