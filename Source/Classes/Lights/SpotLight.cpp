/*
 * Implements a cone of light from the outer angle and the far range, which together give the
 * radius at the far end, tan(outer) times far. Whatever changes the outer angle must therefore
 * refresh bounds, shadow and octree placement, as SetConeAngles does before it posts the
 * descriptor.
 */
#include "Lights/SpotLight.h"

#include <algorithm>
#include <cmath>

#include "Core/Print.h"
#include "Math/MathFunctions.h"
#include "Render/RenderLight.h"
#include "Scene/MirrorCommands.h"
#include "Scene/World.h"

namespace Veltrane
{
    namespace SpotLightDetail
    {
        float TanDegrees(float degrees)
        {
            return std::tan(degrees * 3.14159265358979f / 180.0f);
        }
    }
    using namespace SpotLightDetail;

    SpotLight::SpotLight()
    {
        range = Vec2(0.1f, 10.0f);
        shadowmapsize = 512;
        render_.occlusionculling = true;
    }

    std::shared_ptr<SpotLight> CreateSpotLight(std::shared_ptr<World> world)
    {
        return std::static_pointer_cast<SpotLight>(CreateLight(std::move(world), Light::LIGHT_SPOT));
    }

    void SpotLight::SetConeAngles(float outer, float inner)
    {
        if (inner > outer)
        {
            // Calls itself once at most, as the angles are then equal: (45, 60) ends up as (45,
            // 45).
            SetConeAngles(outer, outer);
            return;
        }
        if (outer == descriptor_.coneangles.x && inner == descriptor_.coneangles.y) return;
        // True for a narrower outer angle too. The inner angle does not enter the bounds, so a
        // change of it alone skips the work below.
        const bool widened = outer != descriptor_.coneangles.x;
        descriptor_.coneangles = Vec2(outer, inner);
        coneangles = descriptor_.coneangles;
        if (widened)
        {
            // The new angle is already stored at this point, and UpdateBounds reads it from there.
            MarkBoundsDirty();
            UpdateBounds(BOUNDS_LOCAL | BOUNDS_GLOBAL | BOUNDS_RECURSIVE);
            UpdateShadow();
            UpdateOctreePlacement(false);
        }
        Assert(RenderLightOf() != nullptr);
        PostDescriptor();
    }

    Vec2 SpotLight::GetConeAngles()
    {
        return coneangles;
    }

    bool SpotLight::IntersectsPoint(const Vec3& point, float padding)
    {
        const Vec3 p = matrix.Inverse() * point;
        if (p.z < -padding || p.z > range.y + padding) return false;
        // The cone's radius at depth z is tan(outer) z. With an outer angle of 45 degrees, z = 4
        // and a padding of 0.5, points up to 4.5 from the axis are inside.
        return std::sqrt(p.x * p.x + p.y * p.y) <= TanDegrees(coneangles.x) * p.z + padding;
    }

    void SpotLight::UpdateBounds(int mode)
    {
        const float far = range.y, r = TanDegrees(coneangles.x) * far;
        if (mode & BOUNDS_LOCAL) localbounds_ = Aabb(Vec3(-r, -r, 0.0f), Vec3(r, r, far));
        if (mode & BOUNDS_GLOBAL)
        {
            InvalidateRecursiveBounds();
            // Starts from the tip and takes in the four far corners turned by the matrix, which
            // encloses the cone more tightly than turning the whole local box. An unturned light
            // at the origin with 45 degrees and far 10 gets (-10, -10, 0) to (10, 10, 10).
            Vec3 low = GetPosition(true), high = low;
            for (const Vec3& corner : {Vec3(-r, -r, far), Vec3(r, -r, far), Vec3(r, r, far), Vec3(-r, r, far)})
            {
                const Vec3 p = matrix * corner;
                low = Vec3(std::min(low.x, p.x), std::min(low.y, p.y), std::min(low.z, p.z));
                high = Vec3(std::max(high.x, p.x), std::max(high.y, p.y), std::max(high.z, p.z));
            }
            globalbounds_ = Aabb(low, high);
            PostRenderCommand(*this, "SetBounds", &Render::RenderNode::SetBounds, globalbounds_, 0);
        }
        // The entity is left with just the remaining modes, since both boxes are already set.
        Entity::UpdateBounds(mode & ~(BOUNDS_LOCAL | BOUNDS_GLOBAL));
    }

    std::shared_ptr<Entity> SpotLight::Copy(std::shared_ptr<World> world, bool recursive, bool flag)
    {
        // The closing true is all that sets this apart from Instantiate, which passes false.
        return Duplicate(CreateSpotLight(std::move(world)), recursive, flag, true);
    }

    std::shared_ptr<Entity> SpotLight::Instantiate(std::shared_ptr<World> world, bool recursive, bool flag)
    {
        return Duplicate(CreateSpotLight(std::move(world)), recursive, flag, false);
    }
}
