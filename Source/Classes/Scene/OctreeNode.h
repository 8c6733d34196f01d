#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "Core/Object.h"
#include "Math/Aabb.h"
#include "Math/PickInfo.h"
#include "Math/iVec3.h"

namespace Veltrane
{
    class Camera;
    class Entity;
    class World;

    namespace Render
    {
        class RenderOctreeNode;
    }

    namespace Core
    {
        // Called for each entity an octree walk finds, with the caller's extra object.
        using OctreeCallback = void (*)(const std::shared_ptr<Entity>& entity, const std::shared_ptr<Object>& extra);

        // Called for each entity a camera can see, with the caller's extra object.
        using VisibleCallback = void (*)(const std::shared_ptr<Camera>& camera, const std::shared_ptr<Entity>& entity,
                                         const std::shared_ptr<Object>& extra);

        // One entity filed in a cell's list. The address stays valid while
        // the entity is filed: its destructor takes it out, by the position
        // the entity keeps, before the memory goes.
        struct OctreeEntry
        {
            std::weak_ptr<Entity> entity;
            Entity* filed = nullptr;
        };

        // A cell of a world's spatial index. The root covers the world's
        // bounds; a cell's eight children cut it in halves along x, y and z
        // and are made the first time a search passes through them, down to
        // the level fixed when the root was made. Only root entities are
        // filed, each in one cell: as a rule the deepest cell that wholly
        // holds its recursive bounds (the entity files itself with FindNode,
        // AddEntity and RemoveEntity). Cells keep per-category lists and
        // subtree counters, so area walks skip empty branches, and send their
        // contents to their render-thread mirror at most once per render
        // (World::UpdateOctree).
        //
        // Main thread only. Cells are never merged or freed while the tree
        // lives; World::SetSize replaces the whole tree.
        class OctreeNode : public Object
        {
        public:
            Aabb bounds;
            std::weak_ptr<World> world;
            std::shared_ptr<Render::RenderOctreeNode> rendernode;
            // Levels below this cell: 0 for a leaf.
            int32_t level = 0;
            // In the world's changedoctreenodes until its next octree pass.
            bool queued = false;
            // Empty for the root.
            std::weak_ptr<OctreeNode> parent;
            // List k holds the entities of octree category k filed here;
            // each entity keeps its position (octreeentry).
            std::array<std::vector<OctreeEntry>, 5> categorylists;
            // The entities filed here that held lights when they were filed
            // (position: octreesubtreeentry).
            std::vector<OctreeEntry> lightentities;
            // At 4x + 2y + z; empty until made by GetChild.
            std::array<std::shared_ptr<OctreeNode>, 8> children;
            // In this subtree: 0 to 3 the entities of that category, 4 those
            // of category 4 or filed as light holders (each once); 5 to 7 stay 0.
            std::array<int32_t, 8> counts{};
            iVec3 indexinparent;
            // Light holders filed in the ancestors when the cell was made, plus
            // what AddAncestorLightEntries added since.
            int32_t ancestorlightentries = 0;

            // Makes the render mirror and links it.
            OctreeNode();
            ~OctreeNode() override;

            // Queues the cell for the world's next octree pass, once.
            virtual void MarkChanged();
            // Adds n to every existing descendant.
            virtual void AddAncestorLightEntries(int32_t n);
            // Files the entity here under its category and sets its octree node;
            // the counters of this cell and every ancestor follow.
            virtual void AddEntity(const std::shared_ptr<Entity>& entity);
            // Takes out exactly what AddEntity put in and clears its octree node.
            // An entity filed elsewhere raises "Assert failed.". By reference
            // for an entity being destroyed, which has no shared pointer left.
            virtual void RemoveEntity(Entity& entity);
            virtual void RemoveEntity(const std::shared_ptr<Entity>& entity);
            // Indices 0 or 1, 1 being the upper half on that axis; the child
            // is made when missing.
            virtual std::shared_ptr<OctreeNode> GetChild(int x, int y, int z);
            // Adds to counters 0 to 4 here and in every ancestor, queueing each.
            virtual void AddCounts(int32_t c0, int32_t c1, int32_t c2, int32_t c3, int32_t c4);
            // The deepest cell below this one whose box holds the box (borders
            // included), this one when no child does. Children are tried x
            // outer, then y, then z, and every child tried is made.
            virtual std::shared_ptr<OctreeNode> FindNode(const Aabb& box);
            virtual std::shared_ptr<OctreeNode> FindNode(const Vec3& point);
            // The segment p0 to p1 (a swept sphere for a radius above 0)
            // against the shown entities filed in this subtree, each picked
            // with its kids. Without closest the first hit answers; with
            // closest each hit shortens the segment, so info ends with the
            // nearest. The filter and extra go to each entity's Pick.
            virtual bool Pick(const Vec3& p0, const Vec3& p1, PickInfo& info, float radius, bool closest,
                              PickFilter filter, const std::shared_ptr<Object>& extra);
            // The light holders whose recursive bounds meet the box, called at
            // once; recursive takes in the children that hold any.
            virtual void ForEachLightEntity(const Aabb& box, OctreeCallback callback,
                                            const std::shared_ptr<Object>& extra, bool recursive);
            // The visible entities of categories 0 to 3 in this subtree whose
            // recursive bounds meet the box. The callback may change the
            // tree: it is called once a cell's matches are gathered.
            virtual void ForEachEntityInArea(const Aabb& box, OctreeCallback callback,
                                             const std::shared_ptr<Object>& extra);
            // The entities filed in this cell alone that the camera sees:
            // shown, renderable, of a category near enough for the cell's
            // distance (perspective only) and not culled by the camera. A
            // camera whose world is gone raises "This should not be happening.".
            virtual void CollectVisible(const std::shared_ptr<Camera>& camera, VisibleCallback callback,
                                        const std::shared_ptr<Object>& extra);
            // The same walk, hidden entities included; appends to result.
            virtual void GetEntitiesInArea(const Aabb& box, std::vector<std::shared_ptr<Entity>>& result);

        private:
            // Child n's box, computed as GetChild makes it, so a walk can
            // pass a child by without touching it.
            Aabb ChildBounds(int n) const;
            // Entities found in one cell, gathered before their callbacks run.
            void CollectInArea(const Aabb& box, bool visibleonly, std::vector<std::shared_ptr<Entity>>& found);
            void Unlink(std::vector<OctreeEntry>& list, int32_t position, bool lightlist);
        };

        // A cell covering the box, level levels deep; its mirror hears the box.
        std::shared_ptr<OctreeNode> CreateOctreeNode(const Aabb& bounds, int level);
    }
}
