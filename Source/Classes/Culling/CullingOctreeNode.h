#pragma once

#include <array>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <vector>

#include "Core/Object.h"
#include "Math/Aabb.h"
#include "Math/Vec4.h"
#include "Culling/SurfaceBatch.h"

namespace Veltrane
{
    namespace Render
    {
        class RenderOctreeNode;
    }
}

namespace Veltrane::Culling
{
    class CullingCamera;
    class CullingNode;
    class CullingSurface;
    struct GatherContext;

    // One cell of the culling thread's copy of a world's octree. The scene
    // octree decides which cell holds which node; the cell's render mirror
    // relays its box, children and contents here by commands. A camera's
    // walk starts at the root: cells outside the view volume, cells whose
    // nodes are all too far for the camera's distance class and occluded
    // cells are skipped whole before any node is looked at.
    //
    // Culling thread only once made.
    class CullingOctreeNode : public Object
    {
    public:
        using BatchMap = std::map<std::shared_ptr<CullingSurface>, SurfaceBatch>;
        using BatchMaps = std::array<BatchMap, 3>;
        static constexpr int ViewRangeClasses = 5;

    private:
        // What a camera's walk reads of every cell it enters comes first, so
        // it shares few cache lines: the walk is bound by fetching cells.

        // Bit i set while children[i] is set (SetChild keeps it), so a walk
        // visits only the children there are.
        unsigned childmask_ = 0;
        // Bit i set while children[i]'s box lies within this cell's box: a
        // face this box is wholly behind then needs no test for that child.
        unsigned insidemask_ = 0;
        // Its place among the parent's children; -1 without a parent.
        int indexinparent_ = -1;
        // Every own node's sphere centre lies within the cell box, so a face
        // the cell box is wholly behind needs no test for the own nodes
        // either; brought up to date by the walk when centresdirty_.
        bool centresinside_ = false;
        bool centresdirty_ = true;

    public:
        bool boundsdirty = true;
        // 0 to 4: nodes of that class in the subtree; 5 to 7 kept, not read.
        std::array<int, 8> counts{};
        // Per camera: 1 the cell is occluded for it.
        std::map<const CullingCamera*, int> occlusion;

    private:
        // The own nodes of every view-range class in one run, class by class
        // (class k from classstart_[k] up to classstart_[k + 1]), each with
        // the sphere of its recursive box, so a walk passes the nodes it
        // cannot see without visiting them. Not owning: nodelists_ holds
        // the nodes.
        struct Entry
        {
            // Centre and radius.
            Vec4 sphere;
            CullingNode* node;
        };
        std::array<uint32_t, ViewRangeClasses + 1> classstart_{};
        std::vector<Entry> entries_;

    public:
        // At x * 4 + y * 2 + z.
        std::array<std::shared_ptr<CullingOctreeNode>, 8> children;
        Aabb cellbox;
        // The recursive boxes of the own nodes with an id; the cell box
        // when there are none.
        Aabb ownbounds;

    private:
        // The children's cell boxes as centres and half sizes, kept here so
        // a walk tests them without visiting the children.
        struct ChildBox
        {
            Vec3 center;
            Vec3 half;
        };
        std::array<ChildBox, 8> childboxes_{};
        std::array<std::vector<std::shared_ptr<CullingNode>>, ViewRangeClasses> nodelists_;

    public:
        // The cell's own nodes by view-range class: 0 near, 1 medium, 2 far,
        // 3 up to the camera's far range, 4 unlimited. Written by
        // SetContents, which keeps the spheres beside them in step.
        const std::array<std::vector<std::shared_ptr<CullingNode>>, ViewRangeClasses>& nodelists = nodelists_;
        std::weak_ptr<CullingOctreeNode> parent;
        // Batches of the cell's own surfaces, by shadow class: 0 casting
        // none, 1 static casters, 2 dynamic casters.
        BatchMaps ownbatches;
        // The own batches with every child's subtree batches merged in.
        BatchMaps subtreebatches;
        bool subtreedirty = true;
        Aabb subtreebounds;
        std::array<std::vector<std::shared_ptr<Object>>, 4> ownlists;
        std::array<std::vector<std::shared_ptr<Object>>, 4> subtreelists;
        // Own nodes with occlusion culling on.
        std::vector<std::shared_ptr<CullingNode>> ownocclusionnodes;
        std::vector<std::shared_ptr<CullingNode>> subtreeocclusionnodes;
        // This cell and the children that hold something, by UpdateBounds.
        // Not owning: the cell listing itself would never be freed.
        std::vector<CullingOctreeNode*> nonemptycells;
        bool owndirty = true;
        bool noownbounds = true;
        // Per camera: sums over the subtree.
        std::map<const CullingCamera*, int> counters;
        // The cell's render mirror; never locked here.
        std::weak_ptr<Render::RenderOctreeNode> rendernode;

        // Takes its counters out of the parent's.
        ~CullingOctreeNode() override;

        // Adds to the camera's counter here and in every ancestor.
        virtual void AddCount(const CullingCamera* camera, int delta);
        virtual void AddCount(const std::shared_ptr<CullingCamera>& camera, int delta);
        virtual bool Probe(const std::shared_ptr<Object>& object);
        // A new state other than -1 also clears the camera's occlusion on
        // the own occlusion nodes and on every child cell.
        virtual void SetOccluded(const std::shared_ptr<CullingCamera>& camera, int state);
        virtual void RebuildOwnBatches();
        // Whether the subtree holds anything; brings its bounds up to date.
        virtual bool UpdateBounds();
        virtual void MergeSubtree();
        virtual void InvalidateOwnBatches();
        // Up to the root, stopping at a cell already marked.
        virtual void InvalidateSubtree();
        // The node's recursive box changed: its sphere here follows.
        void UpdateSphere(const CullingNode& node);

        // Commands, relayed by the render mirror of the cell.
        virtual void SetBounds(const Aabb& box);
        // x, y and z are 0 or 1; anything else prints an "Error: " line.
        virtual void SetChild(int x, int y, int z, std::shared_ptr<CullingOctreeNode> child);
        // counts: eight numbers; lists: one per view-range class; the
        // third is released unread. Short containers print an "Error: "
        // line and change nothing.
        virtual void SetContents(std::vector<int> counts, std::vector<std::vector<std::shared_ptr<CullingNode>>> lists,
                                 std::list<std::weak_ptr<CullingNode>> unused);

        // The camera's walk. mode is the camera's projection mode; with
        // descend the child cells are visited; with test the view volume
        // still has to be tested.
        virtual void Traverse(const GatherContext& context, int mode, bool descend, bool test, int level);
        // Gathers the own nodes of the lists from the class on; each node tests
        // its children against the view volume.
        virtual void GatherNodes(const GatherContext& context, int firstclass, int level);

    private:
        static void MergeInto(BatchMaps& into, const BatchMaps& from);
        // Traverse, with what the parent already knows of the cell's box:
        // boxmeets 1 it meets the view volume, -1 it does not, 0 not known.
        // The nodes whose spheres touch the view volume are collected, in
        // walk order, and gathered at the end of the walk: their memory is
        // fetched while the walk goes on.
        // faces: the view volume's faces the cell's box may reach across;
        // the box lies behind the others.
        // hasparent: the cell's parent is alive; the walk knows it for every
        // cell below the first without asking the parent's control block.
        void Walk(const GatherContext& context, int mode, bool descend, bool test, int level, int boxmeets,
                  unsigned faces, bool hasparent);
        // faces as for Walk.
        void Collect(const GatherContext& context, int firstclass, int level, unsigned faces);
        // Each node of the view-range classes from firstclass on whose
        // bounding sphere the view volume touches, in list order. faces as
        // for Walk: the faces the centres are known to lie behind are
        // skipped, and with none left every node touches.
        template <class Visit>
        void ForEachTouching(const GatherContext& context, int firstclass, unsigned faces, Visit&& visit);
        // Brings centresinside_ up to date.
        void CheckCentres();
        // The bit of children[index] in insidemask_ follows the boxes.
        void CheckInside(int index);
    };
}
