#pragma once

#include <memory>
#include <vector>

#include "Core/Object.h"

namespace Veltrane
{
    namespace Render
    {
        class RenderMaterial;
        class RenderMesh;
    }

    namespace Culling
    {
        class SurfaceBatch;

        // The surface batches of one camera that share a pipeline: they
        // become one contiguous run of indirect draws, one per surface
        // batch, drawn after one pipeline bind.
        //
        // Built on the culling thread; read by the render thread once its
        // frame list is finished.
        class ShaderBatch : public Object
        {
        public:
            bool tessellated = false;
            // The camera's level when tessellated, else 0.
            float tessellationlevel = 0.0f;
            // Of the last surface batch added.
            std::weak_ptr<Render::RenderMaterial> material;
            // In the frame's command buffer.
            int firstcommand = 0;
            int commandcount = 0;
            // In the order added.
            std::vector<std::shared_ptr<SurfaceBatch>> surfacebatches;
            // The meshes of the surface batches that got a command, in
            // command order.
            std::vector<std::shared_ptr<Render::RenderMesh>> drawnmeshes;

            // Empties both lists; not tessellated.
            virtual void Clear();
        };
    }
}
