#pragma once

#include <memory>

#include "Core/Object.h"
#include "Rendering/Vulkan/RenderPipelineSettings.h"

namespace Veltrane
{
    namespace Render
    {
        class RenderMaterial;
    }

    namespace Culling
    {
        // What the culling thread knows of a material: the pipeline state
        // its surfaces are batched by, whether they are sorted and cast
        // shadows, and the material id draw records carry. Its render
        // material makes it and keeps it current by commands.
        //
        // Culling thread only once made.
        class CullingMaterial : public Object
        {
        public:
            // Its shader and shader family are held weakly.
            Render::RenderPipelineSettings pipelinesettings;
            // Drawn back to front as sorted objects, never into shadow maps.
            bool transparent = false;
            bool shadow = true;
            std::weak_ptr<Render::RenderMaterial> rendermaterial;
            // The render material's id, copied when it was linked.
            int materialid = 0;

            // Commands, from the render material.
            virtual void SetShadow(bool shadow);
            virtual void SetTransparent(bool transparent);
            virtual void SetPipelineSettings(Render::RenderPipelineSettings settings);
            // The link back and the id the material's records are written with.
            virtual void SetRenderMaterial(std::weak_ptr<Render::RenderMaterial> material, int id);

            // The id a draw record carries: 0 once the render material is gone.
            int GetMaterialID() const;
        };
    }
}
