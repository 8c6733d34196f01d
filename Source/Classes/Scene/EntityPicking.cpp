/*
 * Finds what a line hits among an entity's descendants, and bakes scale down a subtree. Pick tests
 * kid bounds before recursing and shares one PickInfo through the whole descent, while
 * ApplyScaleToChildren moves scale into the kids' positions.
 */
#include "Scene/Entity.h"
#include "Math/PickInfo.h"

namespace Veltrane
{
    bool Entity::Pick(const Vec3& p0, const Vec3& p1, PickInfo& pick, float radius, bool closest, bool recursive,
                      PickFilter filter, std::shared_ptr<Object> extra)
    {
        if (filter && !filter(std::static_pointer_cast<Entity>(Self()), extra)) return false;
        if (!recursive) return false;
        bool hit = false;
        Vec3 end = p1;
        // By index: a pick never changes the kids, but a filter might.
        for (size_t n = 0; n < kids_.size(); ++n)
        {
            std::shared_ptr<Entity> kid = kids_[n];
            if (kid->GetHidden(false)) continue;
            if (kid->recursiveboundsdirty) kid->UpdateBounds(BOUNDS_RECURSIVE);
            if (!kid->recursivebounds.IntersectsLine(p0, end, radius)) continue;
            if (!kid->Pick(p0, end, pick, radius, closest, true, filter, extra)) continue;
            if (!closest) return true;
            // The line now ends at this hit, so a later kid replaces it only by being hit on the
            // shortened line.
            end = pick.position;
            hit = true;
        }
        return hit;
    }

    void Entity::ApplyScaleToChildren()
    {
        const Vec3 s = GetScale(true);
        for (size_t n = 0; n < kids_.size(); ++n)
        {
            std::shared_ptr<Entity> kid = kids_[n];
            // Kids go first, while this entity's scale still stands. With s.x at 2, a kid at x 3
            // then moves to 6.
            kid->ApplyScaleToChildren();
            const Vec3 p = kid->GetPosition(false);
            kid->SetPosition(Vec3(p.x * s.x, p.y * s.y, p.z * s.z), false);
        }
        SetScale(Vec3(1.0f));
    }
}
