#pragma once

#include <cstdint>
#include <memory>

#include "Core/Object.h"
#include "Graphics/RenderPipelineSettings.h"

namespace Veltrane
{
    namespace Render
    {
        class RenderMaterial;
    }

    namespace Culling
    {
        // What the culling thread knows of a material: the pipeline its
        // surfaces are batched by, whether they are sorted and cast shadows,
        // and the material id draw records carry. Its render material makes
        // it and keeps it current by commands; it never reads the render
        // material.
        //
        // Culling thread only once made.
        class CullingMaterial : public Object
        {
        public:
            // The shader family inside is held weakly, as the settings hold it.
            RenderPipelineSettings pipelinesettings;
            // Drawn back to front as sorted objects, never into shadow maps.
            bool transparent = false;
            bool shadow = true;
            // -1 until the render material sends its id.
            int32_t materialid = -1;
            // The link back, handed to the render thread with the shader
            // batches; never locked here.
            std::weak_ptr<Render::RenderMaterial> rendermaterial;

            // Commands, from the render material.
            virtual void SetShadow(bool on);
            virtual void SetTransparent(bool on);
            virtual void SetPipelineSettings(RenderPipelineSettings settings);
            virtual void SetMaterialID(int32_t id);
            virtual void SetRenderMaterial(std::weak_ptr<Render::RenderMaterial> material);

            // The id a draw record carries: 0 without one, or once the
            // render material is gone.
            int GetMaterialID() const;
        };
    }
}
