/*
 * Implements a light whose volume is a box: width and height live in the light descriptor, near
 * and far in the range. SetArea writes the descriptor, posts it to the render mirror and has
 * UpdateBounds rebuild the local box that the intersection tests rely on. Copies are made by
 * creating a new light in the target world and passing it to Duplicate.
 */
#include "Lights/BoxLight.h"

#include <algorithm>

#include "Render/RenderLight.h"
#include "Scene/World.h"

namespace Veltrane
{
    BoxLight::BoxLight()
    {
        range = Vec2(0.0f, 1.0f);
        frustumspread = 5.0f;
        boxsize = 0.2f;
        // A starting box only: z runs from -0.5 to 0.5, not over the range, until UpdateBounds is
        // called with BOUNDS_LOCAL.
        localbounds_ = Aabb(Vec3(-0.5f), Vec3(0.5f));
        render_.occlusionculling = true;
    }

    std::shared_ptr<BoxLight> CreateBoxLight(std::shared_ptr<World> world)
    {
        return std::static_pointer_cast<BoxLight>(CreateLight(std::move(world), Light::LIGHT_BOX));
    }

    void BoxLight::SetArea(float width, float height)
    {
        // An unchanged area stops here, which spares the mirror a shadow refresh.
        if (width == descriptor_.coneangles.x && height == descriptor_.coneangles.y) return;
        descriptor_.coneangles = Vec2(width, height);
        PostDescriptor();
        PostToMirror("RefreshShadows", &Render::RenderLight::RefreshShadows);
        UpdateBounds(BOUNDS_LOCAL | BOUNDS_GLOBAL | BOUNDS_RECURSIVE);
    }

    Vec2 BoxLight::GetArea()
    {
        return descriptor_.coneangles;
    }

    bool BoxLight::IntersectsPoint(const Vec3& point, float padding)
    {
        // In the light's own space the rotated box is axis-aligned, so six comparisons are enough;
        // a point exactly on a face counts as inside.
        const Vec3 p = matrix.Inverse() * point;
        const Aabb& box = localbounds;
        return p.x >= box.min.x - padding && p.x <= box.max.x + padding && p.y >= box.min.y - padding &&
               p.y <= box.max.y + padding && p.z >= box.min.z - padding && p.z <= box.max.z + padding;
    }

    bool BoxLight::IntersectsSphere(const Vec3& center, float radius)
    {
        const Vec3 axes = matrix.GetScale();
        return IntersectsPoint(center, radius * std::max({axes.x, axes.y, axes.z}));
    }

    void BoxLight::UpdateBounds(int mode)
    {
        if (mode & BOUNDS_LOCAL)
        {
            const Vec2 area = descriptor_.coneangles;
            // An area of 4 x 2 with range 0 to 10 gives (-2, -1, 0) to (2, 1, 10).
            localbounds_ = Aabb(Vec3(-area.x * 0.5f, -area.y * 0.5f, range.x), Vec3(area.x * 0.5f, area.y * 0.5f, range.y));
        }
        // The local bit is cleared because the local box is already done; Entity gets only the
        // remaining work.
        Entity::UpdateBounds(mode & ~BOUNDS_LOCAL);
    }

    std::shared_ptr<Entity> BoxLight::Copy(std::shared_ptr<World> world, bool recursive, bool flag)
    {
        return Duplicate(CreateBoxLight(std::move(world)), recursive, flag, true);
    }

    std::shared_ptr<Entity> BoxLight::Instantiate(std::shared_ptr<World> world, bool recursive, bool flag)
    {
        auto made = CreateBoxLight(std::move(world));
        made->SetArea(GetArea().x, GetArea().y);
        return Duplicate(made, recursive, flag, false);
    }
}
