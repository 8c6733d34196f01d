/*
 * Files root entities in a tree of cells and searches it by box, point, segment and camera.
 * FindNode goes down to the cell for a place, making children through GetChild on the way;
 * AddEntity and RemoveEntity then change that cell's lists and pass the difference up to the root
 * through AddCounts. Light and camera walks read these subtree counts to leave early. Each filed
 * entity keeps its own positions in the lists, so a list and the positions kept by its entities
 * have to change together.
 */
#include "Scene/OctreeNode.h"

#include "Core/Print.h"
#include "Render/RenderOctreeNode.h"
#include "Scene/Camera.h"
#include "Scene/Entity.h"
#include "Graphics/RenderCommands.h"
#include "Scene/World.h"

namespace Veltrane::Core
{
    OctreeNode::OctreeNode() : rendernode(std::make_shared<Render::RenderOctreeNode>())
    {
        // Queued, not called, because the mirror is worked on by the render thread. Its box
        // follows in a later command from GetChild or CreateOctreeNode, once the cell has one.
        PostToRenderThread("LinkCullingNode", rendernode, &Render::RenderOctreeNode::LinkCullingNode);
    }

    OctreeNode::~OctreeNode() = default;

    // The flag keeps a cell from being listed twice, as one filing marks it both directly and
    // through AddCounts. With the world gone the flag stays false, so the cell is not taken for
    // queued when it is in no list.
    void OctreeNode::MarkChanged()
    {
        if (queued) return;
        std::shared_ptr<World> w = world.lock();
        if (!w) return;
        queued = true;
        w->changedoctreenodes.push_back(std::static_pointer_cast<OctreeNode>(Self()));
    }

    void OctreeNode::AddAncestorLightEntries(int32_t n)
    {
        for (auto& child : children)
        {
            // A missing child needs nothing here: GetChild works out its number when it is made.
            if (!child) continue;
            child->ancestorlightentries += n;
            child->AddAncestorLightEntries(n);
        }
    }

    // The category must be 0 to 4, since it indexes both the counters and the lists. An entity
    // still filed elsewhere has to be taken out first: its node and positions are overwritten
    // here, and the old entries could no longer be found by them.
    void OctreeNode::AddEntity(const std::shared_ptr<Entity>& entity)
    {
        MarkChanged();
        const int32_t category = entity->octree.category;
        // The change to the counters: a light holder of category 2 gives 0, 0, 1, 0, 1. One of
        // category 4 sets the same slot twice and so still counts once.
        int32_t d[5] = {};
        d[category] = 1;
        if (entity->render.lightcount != 0)
        {
            d[4] = 1;
            // The size before the push is the index the new entry gets.
            entity->octree_.subtreeentry = int32_t(lightentities.size());
            lightentities.push_back({entity, entity.get()});
            entity->octree_.subtreelisted = true;
        }
        AddCounts(d[0], d[1], d[2], d[3], d[4]);
        std::vector<OctreeEntry>& list = categorylists[category];
        entity->octree_.entry = int32_t(list.size());
        list.push_back({entity, entity.get()});
        entity->octree_.node = std::static_pointer_cast<OctreeNode>(Self());
    }

    // Removal in constant time, without keeping the order. Taking position 1 out of four entries
    // moves entry 3 to position 1, stores 1 in the moved entity and drops the last slot. The moved
    // entity is reached by its plain address, which works even when its weak pointer has expired.
    void OctreeNode::Unlink(std::vector<OctreeEntry>& list, int32_t position, bool lightlist)
    {
        // The last entry takes the freed place and learns its new position.
        if (position != int32_t(list.size()) - 1)
        {
            list[position] = std::move(list.back());
            Entity* moved = list[position].filed;
            (lightlist ? moved->octree_.subtreeentry : moved->octree_.entry) = position;
        }
        list.pop_back();
    }

    void OctreeNode::RemoveEntity(Entity& entity)
    {
        Assert(entity.octree.node.get() == this);
        const int32_t category = entity.octree.category;
        // An entry is taken out only when it is the entity's own: a position
        // that points elsewhere would take out another entity.
        auto owns = [&entity](const std::vector<OctreeEntry>& list, int32_t position) {
            return position >= 0 && size_t(position) < list.size() && list[position].filed == &entity;
        };
        int32_t d[5] = {};
        if (category >= 0 && category < 5) d[category] = -1;
        // Asks whether the entity was listed when filed, not whether it has lights now. Its light
        // count may have changed since, and the counters must lose exactly what they were given.
        if (entity.octree.subtreelisted)
        {
            d[4] = -1;
            if (owns(lightentities, entity.octree.subtreeentry)) Unlink(lightentities, entity.octree.subtreeentry, true);
            entity.octree_.subtreelisted = false;
        }
        AddCounts(d[0], d[1], d[2], d[3], d[4]);
        bool unlinked = category >= 0 && category < 5 && owns(categorylists[category], entity.octree.entry);
        if (unlinked) Unlink(categorylists[category], entity.octree.entry, false);
        Assert(unlinked);
        // Last: the entity may hold the only reference to this cell.
        entity.octree_.node.reset();
    }

    void OctreeNode::RemoveEntity(const std::shared_ptr<Entity>& entity)
    {
        MarkChanged();
        RemoveEntity(*entity);
    }

    std::shared_ptr<OctreeNode> OctreeNode::GetChild(int x, int y, int z)
    {
        // The same numbering as in ChildBounds and FindNode: x 1, y 0, z 1 is slot 5, and 5 splits
        // back into 1, 0, 1 by its bits.
        std::shared_ptr<OctreeNode>& slot = children[x * 4 + y * 2 + z];
        if (slot) return slot;
        auto child = std::make_shared<OctreeNode>();
        child->world = world;
        child->parent = std::static_pointer_cast<OctreeNode>(Self());
        child->indexinparent = iVec3(x, y, z);
        child->level = level - 1;
        child->bounds = ChildBounds(x * 4 + y * 2 + z);
        // With 3 light holders filed in this cell and 2 above it, the new child starts at 5.
        child->ancestorlightentries = int32_t(lightentities.size()) + ancestorlightentries;
        slot = child;
        PostToRenderThread("SetBounds", child->rendernode, &Render::RenderOctreeNode::SetBounds, child->bounds);
        PostToRenderThread("SetChild", rendernode, &Render::RenderOctreeNode::SetChild, x, y, z, child->rendernode);
        return child;
    }

    // Bit 4 of n picks the upper half on x, bit 2 on y and bit 1 on z. For a cell from 0 to 8 on
    // each axis, child 5 goes from (4, 0, 4) to (8, 4, 8).
    Aabb OctreeNode::ChildBounds(int n) const
    {
        const Vec3 half = bounds.size * 0.5f;
        const Vec3 min = bounds.min + Vec3(n & 4 ? half.x : 0.0f, n & 2 ? half.y : 0.0f, n & 1 ? half.z : 0.0f);
        return Aabb(min, min + half);
    }

    // Climbs to the root, whose parent is empty, so each ancestor's counters keep covering its
    // whole subtree.
    void OctreeNode::AddCounts(int32_t c0, int32_t c1, int32_t c2, int32_t c3, int32_t c4)
    {
        MarkChanged();
        counts[0] += c0;
        counts[1] += c1;
        counts[2] += c2;
        counts[3] += c3;
        counts[4] += c4;
        if (auto p = parent.lock()) p->AddCounts(c0, c1, c2, c3, c4);
    }

    // A box that crosses a middle plane fits no child and stays in this cell: in a cell from 0 to
    // 8, a box from 3 to 5 on x lies in neither half. All eight children have been made by then.
    // Level 0 ends the descent, and no child is made below it.
    std::shared_ptr<OctreeNode> OctreeNode::FindNode(const Aabb& box)
    {
        if (level > 0)
        {
            for (int n = 0; n < 8; ++n)
            {
                // Made when missing, as every child a search tries is.
                OctreeNode* child = children[n] ? children[n].get() : GetChild(n >> 2, (n >> 1) & 1, n & 1).get();
                if (child->bounds.ContainsAabb(box)) return child->FindNode(box);
            }
        }
        return std::static_pointer_cast<OctreeNode>(Self());
    }

    // Where more than one child accepts the point, the lowest slot wins, as the search follows the
    // first match and does not come back.
    std::shared_ptr<OctreeNode> OctreeNode::FindNode(const Vec3& point)
    {
        if (level > 0)
        {
            for (int n = 0; n < 8; ++n)
            {
                OctreeNode* child = children[n] ? children[n].get() : GetChild(n >> 2, (n >> 1) & 1, n & 1).get();
                if (child->bounds.IntersectsPoint(point, 0.0f)) return child->FindNode(point);
            }
        }
        return std::static_pointer_cast<OctreeNode>(Self());
    }

    void OctreeNode::ForEachLightEntity(const Aabb& box, OctreeCallback callback, const std::shared_ptr<Object>& extra,
                                        bool recursive)
    {
        if (recursive)
        {
            // Children are tested by their computed box first, so one outside the search box is
            // not read at all. Counter 4 also counts entities of category 4, so a child that
            // passes may still hold no lights.
            for (int n = 0; n < 8; ++n)
                if (children[n] && ChildBounds(n).IntersectsAabb(box) && children[n]->counts[4] > 0)
                    children[n]->ForEachLightEntity(box, callback, extra, true);
        }
        // By index: a callback may file or take out light holders.
        for (size_t n = 0; n < lightentities.size(); ++n)
        {
            // An expired entry belongs to an entity being destroyed, whose
            // destructor takes it out by its position: it stays for that.
            std::shared_ptr<Entity> entity = lightentities[n].entity.lock();
            if (!entity) continue;
            // Recursive bounds are brought up to date only when needed; testing them while the
            // flag is set would use an old box.
            if (entity->recursiveboundsdirty) entity->UpdateBounds(BOUNDS_RECURSIVE);
            if (entity->recursivebounds.IntersectsAabb(box)) callback(entity, extra);
        }
    }

    void OctreeNode::CollectInArea(const Aabb& box, bool visibleonly, std::vector<std::shared_ptr<Entity>>& found)
    {
        // Category 4 is never searched by area.
        for (int k = 0; k < 4; ++k)
        {
            const std::vector<OctreeEntry>& list = categorylists[k];
            for (size_t n = 0; n < list.size(); ++n)
            {
                // A filed entity is whole until its destructor takes it out,
                // so it is looked at first and taken only when it is found.
                Entity& entity = *list[n].filed;
                if (visibleonly && (entity.render.hidden || entity.octree.category != k)) continue;
                if (entity.recursiveboundsdirty) entity.UpdateBounds(BOUNDS_RECURSIVE);
                if (!entity.recursivebounds.IntersectsAabb(box)) continue;
                // An entity being destroyed stays for its destructor, as in ForEachLightEntity.
                if (std::shared_ptr<Entity> live = list[n].entity.lock()) found.push_back(std::move(live));
            }
        }
    }

    // Children come first, so their callbacks have already run when this cell's entities are
    // gathered. The gathered shared pointers keep each match alive until its callback has had it,
    // even if an earlier callback drops it.
    void OctreeNode::ForEachEntityInArea(const Aabb& box, OctreeCallback callback, const std::shared_ptr<Object>& extra)
    {
        for (int n = 0; n < 8; ++n)
            if (children[n] && ChildBounds(n).IntersectsAabb(box)) children[n]->ForEachEntityInArea(box, callback, extra);
        std::vector<std::shared_ptr<Entity>> found;
        CollectInArea(box, true, found);
        for (const auto& entity : found) callback(entity, extra);
    }

    // No callback runs during this walk, so the whole subtree can append to one list.
    void OctreeNode::GetEntitiesInArea(const Aabb& box, std::vector<std::shared_ptr<Entity>>& result)
    {
        for (int n = 0; n < 8; ++n)
            if (children[n] && ChildBounds(n).IntersectsAabb(box)) children[n]->GetEntitiesInArea(box, result);
        CollectInArea(box, false, result);
    }

    void OctreeNode::CollectVisible(const std::shared_ptr<Camera>& camera, VisibleCallback callback,
                                    const std::shared_ptr<Object>& extra)
    {
        bounds.Update();
        const float distance = bounds.DistanceToPoint(camera->GetPosition(true));
        // The nearest view-distance class the cell can still hold.
        int nearest = 0;
        // Other projections keep 0 and look at each category. In perspective the tests go from far
        // to near and the last that holds wins: with view distances 50, 100 and 200, a cell at 70
        // passes the first two tests and ends at 1, so categories 1 to 4 are looked at.
        if (camera->GetProjectionMode() == PROJECTION_PERSPECTIVE)
        {
            nearest = distance >= camera->GetRange().y ? 4 : 3;
            std::shared_ptr<World> w = camera->world.lock();
            if (!w) RuntimeError(WString("This should not be happening."));
            if (distance < w->viewdistances[2]) nearest = 2;
            if (distance < w->viewdistances[1]) nearest = 1;
            if (distance < w->viewdistances[0]) nearest = 0;
        }
        // The counters cover the whole subtree, so zeros prove this cell's own lists empty too. A
        // count above zero may come from a descendant, and the lists are then walked without
        // result.
        if (counts[4] == 0 && nearest <= 3)
        {
            bool any = false;
            for (int k = nearest; k <= 3; ++k) any = any || counts[size_t(k)] != 0;
            if (!any) return;
        }
        // Gathered first: the callback may change the lists.
        std::vector<std::shared_ptr<Entity>> found;
        for (int k = nearest; k <= 4; ++k)
            for (const OctreeEntry& entry : categorylists[size_t(k)])
            {
                std::shared_ptr<Entity> entity = entry.entity.lock();
                if (!entity || entity->render.renderablecount <= 0 || entity->GetHidden(false)) continue;
                if (!camera->IsCulled(entity)) found.push_back(std::move(entity));
            }
        for (const auto& entity : found) callback(camera, entity, extra);
    }

    bool OctreeNode::Pick(const Vec3& p0, const Vec3& p1, PickInfo& info, float radius, bool closest,
                          PickFilter filter, const std::shared_ptr<Object>& extra)
    {
        // With closest set, the end moves to each hit, so later boxes and entities are tested
        // against the shortened segment and only what reaches into it can replace the hit.
        Vec3 end = p1;
        bool hit = false;
        for (int n = 0; n < 8; ++n)
        {
            OctreeNode* child = children[n].get();
            if (!child || !child->bounds.IntersectsLine(p0, end, radius)) continue;
            if (!child->Pick(p0, end, info, radius, closest, filter, extra)) continue;
            if (!closest) return true;
            hit = true;
            end = info.position;
            // A hit at the start point leaves a segment without length, and nothing can be nearer.
            if (end == p0) return true;
        }
        // Entities too large for a child, or lying across its border, are filed in this cell, so
        // its own lists are searched even after a child was hit.
        for (int k = 0; k < 5; ++k)
        {
            // By index and held while picked: a filter may run a script that
            // files or takes out entities.
            for (size_t n = 0; n < categorylists[size_t(k)].size(); ++n)
            {
                std::shared_ptr<Entity> entity = categorylists[size_t(k)][n].entity.lock();
                // A hidden root is out of sight with its kids, as a hidden kid is
                // for the entity walk.
                if (!entity || entity->GetHidden(false)) continue;
                if (entity->recursiveboundsdirty) entity->UpdateBounds(BOUNDS_RECURSIVE);
                if (!entity->recursivebounds.IntersectsLine(p0, end, radius)) continue;
                if (!entity->Pick(p0, end, info, radius, closest, true, filter, extra)) continue;
                if (!closest) return true;
                hit = true;
                end = info.position;
                if (end == p0) return true;
            }
        }
        return hit;
    }

    // The world is not set here. GetChild copies it from the parent, so the root must be given its
    // world before a search makes the first children, or they cannot queue themselves.
    std::shared_ptr<OctreeNode> CreateOctreeNode(const Aabb& bounds, int level)
    {
        auto node = std::make_shared<OctreeNode>();
        node->bounds = bounds;
        PostToRenderThread("SetBounds", node->rendernode, &Render::RenderOctreeNode::SetBounds, node->bounds);
        node->level = level;
        return node;
    }
}
