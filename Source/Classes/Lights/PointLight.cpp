/*
 * Implements a light that reaches equally far in every direction, so its tests and boxes need just
 * its global position and its far range, range.y. CreatePointLight makes the light and then sets
 * its range, and Copy and Instantiate start from such a light before Duplicate takes over.
 */
#include "Lights/PointLight.h"

#include "Render/RenderNode.h"
#include "Scene/MirrorCommands.h"
#include "Scene/World.h"

namespace Veltrane
{
    PointLight::PointLight()
    {
        shadowmapsize = 512;
        render_.occlusionculling = true;
    }

    std::shared_ptr<PointLight> CreatePointLight(std::shared_ptr<World> world, float range)
    {
        // The static cast relies on CreateLight making a PointLight for LIGHT_POINT.
        auto light = std::static_pointer_cast<PointLight>(CreateLight(std::move(world), Light::LIGHT_POINT));
        light->SetRange(range);
        return light;
    }

    bool PointLight::IntersectsPoint(const Vec3& point, float padding)
    {
        return GetPosition(true).DistanceToPoint(point) < range.y + padding;
    }

    bool PointLight::IntersectsSphere(const Vec3& center, float radius)
    {
        // Spheres that just touch count: with far 5 and radius 2, a center 7 away still
        // intersects.
        return GetPosition(true).DistanceToPoint(center) <= range.y + radius;
    }

    void PointLight::UpdateBounds(int mode)
    {
        const float far = range.y;
        if (mode & BOUNDS_LOCAL) localbounds_ = Aabb(Vec3(-far), Vec3(far));
        if (mode & BOUNDS_GLOBAL)
        {
            InvalidateRecursiveBounds();
            const Vec3 here = GetPosition(true);
            globalbounds_ = Aabb(here - Vec3(far), here + Vec3(far));
            PostRenderCommand(*this, "SetBounds", &Render::RenderNode::SetBounds, globalbounds_, 0);
        }
        // Both boxes are done here, so their flags are taken out before the entity sees the mode;
        // otherwise it would work on them again.
        Entity::UpdateBounds(mode & ~(BOUNDS_LOCAL | BOUNDS_GLOBAL));
    }

    std::shared_ptr<Entity> PointLight::Copy(std::shared_ptr<World> world, bool recursive, bool flag)
    {
        return Duplicate(CreatePointLight(std::move(world), 5.0f), recursive, flag, true);
    }

    std::shared_ptr<Entity> PointLight::Instantiate(std::shared_ptr<World> world, bool recursive, bool flag)
    {
        return Duplicate(CreatePointLight(std::move(world), 5.0f), recursive, flag, false);
    }
}
