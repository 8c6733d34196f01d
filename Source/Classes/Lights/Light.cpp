#include "Lights/Light.h"

#include "Scene/OctreeNode.h"
#include "Scene/World.h"

namespace Veltrane
{
    namespace LightDetail
    {
        // The box a shadow walk invalidates around, handed to its callback.
        class ShadowBox : public Object
        {
        public:
            explicit ShadowBox(const Aabb& box) : box(box) {}
            Aabb box;
        };

        // Spot, box and point lights and probes whose volume reaches the box
        // draw their shadows again, and so do the lights below the entity;
        // directional lights never do here.
        void InvalidateLightsOf(Entity& entity, const Aabb& box)
        {
            if (auto* light = dynamic_cast<Light*>(&entity))
            {
                const int32_t type = light->type;
                bool local = type == Light::LIGHT_PROBE || type == Light::LIGHT_SPOT || type == Light::LIGHT_BOX ||
                             type == Light::LIGHT_POINT;
                if (local && light->IntersectsSphere(box.center, box.radius)) light->UpdateShadow();
            }
            for (size_t n = 0; n < entity.kids.size(); ++n)
                if (entity.kids[n]->render.lightcount > 0) InvalidateLightsOf(*entity.kids[n], box);
        }

        void InvalidateLights(const std::shared_ptr<Entity>& entity, const std::shared_ptr<Object>& extra)
        {
            InvalidateLightsOf(*entity, static_cast<ShadowBox&>(*extra).box);
        }
    }

    Light::Light()
    {
        render_.lightcount = 1;
        render_.castshadows = true;
    }

    void Light::UpdateShadow()
    {
    }

    // The cell and its subtree, then what each ancestor holds itself.
    void RedrawShadowsAround(const std::shared_ptr<Core::OctreeNode>& node, const Aabb& box)
    {
        auto extra = std::make_shared<LightDetail::ShadowBox>(box);
        node->ForEachLightEntity(box, LightDetail::InvalidateLights, extra, true);
        for (auto ancestor = node->parent.lock(); ancestor; ancestor = ancestor->parent.lock())
            ancestor->ForEachLightEntity(box, LightDetail::InvalidateLights, extra, false);
    }

    void RedrawShadows(World& world)
    {
        auto& lights = world.lights;
        for (size_t n = 0; n < lights.size();)
        {
            std::shared_ptr<Light> light = lights[n].lock();
            if (!light)
            {
                lights.erase(lights.begin() + n);
                continue;
            }
            if (light->render.castshadows) light->UpdateShadow();
            ++n;
        }
    }
}
