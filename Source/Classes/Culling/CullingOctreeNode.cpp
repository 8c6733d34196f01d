/*
 * Files culling nodes into octree cells and works out which of them a camera or light gathers.
 * SetContents lays a cell's nodes out by view-range class in one flat array of bounding spheres,
 * while SetBounds and SetChild keep copies of the children's boxes in the parent. Traverse walks
 * down through those copies with a shrinking mask of view-volume faces left to test, collects the
 * nodes whose spheres touch, and gathers them once the walk is over. Batches, lists and bounds are
 * caches: invalidation marks them dirty, and RebuildOwnBatches, UpdateBounds and MergeSubtree
 * refill them on demand.
 */
#include "Culling/CullingOctreeNode.h"

#include <algorithm>

#include "Core/Print.h"
#include "Math/ConvexHull.h"
#include "Culling/CullingCamera.h"
#include "Culling/CullingNode.h"
#include "Culling/CullingSurface.h"
#include "Culling/CullingWorld.h"
#include "Graphics/CameraModes.h"

namespace Veltrane::Culling
{
    namespace CullingOctreeNodeDetail
    {
        // The nodes a walk collected and the level to gather them with. The
        // culling thread walks one camera at a time.
        struct Candidate
        {
            // Not owned: the node lists of the cell keep the node alive, and an entry lasts no
            // longer than one Traverse.
            CullingNode* node;
            int level;
        };
        // Kept between walks because clear() leaves the capacity, so a later walk of similar size
        // need not allocate.
        thread_local std::vector<Candidate> candidates;

        // Tied to the field order in CullingNode. Moving a field costs speed, not correctness, as
        // a prefetch has no visible effect.
        inline void Prefetch(const CullingNode* node)
        {
            // The fields a gather reads span the first three lines.
            const char* bytes = reinterpret_cast<const char*>(node);
            __builtin_prefetch(bytes);
            __builtin_prefetch(bytes + 64);
            __builtin_prefetch(bytes + 128);
        }

        // The tests of a node besides its sphere; true when it is gathered.
        bool Gathers(const GatherContext& context, const CullingNode& node)
        {
            // The count covers the subtree, so zero rules out the children as well. The hidden
            // flag is the node's own; ancestors are not asked here.
            if (node.renderablecount < 1 || node.hidden) return false;
            bool light = context.lightkind >= 0;
            if (light && !node.shadows) return false;
            if (context.lightkind == 0 && !node.reflection) return false;
            // A node whose layers do not meet the camera's still passes when it has children,
            // since one of them may meet them.
            if (!(node.renderlayers & context.renderlayers) && node.children.empty()) return false;
            if (node.occlusionculling)
            {
                // Looked up with find, so asking adds no entry; a camera without one counts as not
                // occluded.
                auto occluded = node.occlusion.find(context.camera);
                if (occluded != node.occlusion.end() && occluded->second == 1) return false;
            }
            return true;
        }

        // The fields every entered cell is read for, up to its children and
        // the start of its box, span the first five lines.
        inline void PrefetchCell(const CullingOctreeNode* cell)
        {
            const char* bytes = reinterpret_cast<const char*>(cell);
            for (int line = 0; line < 5; ++line) __builtin_prefetch(bytes + line * 64);
        }

        // The distance has to be stored before the node gathers, as it is meaningful only for the
        // gather in progress. It runs to the centre of the node's global box, while the sphere
        // that let the node in comes from the recursive box.
        void Gather(const GatherContext& context, CullingNode& node, int level)
        {
            node.cameradistance = context.position.DistanceToPoint(node.bounds[0].center);
            node.Gather(context, true, level);
        }
    }

    // Takes this cell's counts back out of every ancestor: a count of 3 adds -3 all the way up.
    // When the parent itself is being destroyed the lock fails, and nothing is subtracted from a
    // dying cell.
    CullingOctreeNode::~CullingOctreeNode()
    {
        if (auto owner = parent.lock())
            for (const auto& [camera, count] : counters) owner->AddCount(camera, -count);
    }

    // Climbs from this cell to the root and adds delta at each step, so a cell's counter covers
    // itself and everything below it. A camera seen for the first time starts from 0.
    void CullingOctreeNode::AddCount(const CullingCamera* camera, int delta)
    {
        for (CullingOctreeNode* cell = this; cell;)
        {
            cell->counters[camera] += delta;
            auto next = cell->parent.lock();
            cell = next.get();
        }
    }

    void CullingOctreeNode::AddCount(const std::shared_ptr<CullingCamera>& camera, int delta)
    {
        AddCount(camera.get(), delta);
    }

    bool CullingOctreeNode::Probe(const std::shared_ptr<Object>&)
    {
        return false;
    }

    // Only a change does anything, and a camera without an entry starts at 0, so a first state of
    // 0 ends at once. State -1 is stored without being passed on. Any other change resets the
    // cell's occlusion nodes and children to 0: a child left at 1 would still be skipped by Walk
    // although its parent now has a newer answer.
    void CullingOctreeNode::SetOccluded(const std::shared_ptr<CullingCamera>& camera, int state)
    {
        int& entry = occlusion[camera.get()];
        if (entry == state) return;
        entry = state;
        if (state == -1) return;
        for (const auto& node : ownocclusionnodes) node->SetOccluded(camera, 0);
        for (const auto& child : children)
            if (child) child->SetOccluded(camera, 0);
    }

    void CullingOctreeNode::RebuildOwnBatches()
    {
        owndirty = false;
        for (auto& map : ownbatches) map.clear();
        ownocclusionnodes.clear();
        for (auto& list : ownlists) list.clear();
        for (const auto& list : nodelists_)
            for (const auto& node : list)
            {
                // Occlusion differs from camera to camera while the batches are shared by all of
                // them, so these nodes are listed singly instead.
                if (node->occlusionculling)
                    ownocclusionnodes.push_back(node);
                else
                    node->AddToCellBatches(*this);
            }
    }

    // Refreshes the bounds of the subtree and the list of cells holding something, this cell
    // first. Dirty children are refreshed first, since their bounds are merged here. The result
    // tells the parent whether to count this cell in.
    bool CullingOctreeNode::UpdateBounds()
    {
        if (owndirty) RebuildOwnBatches();
        subtreebounds = ownbounds;
        nonemptycells.clear();
        nonemptycells.push_back(this);
        bool holds = std::any_of(nodelists_.begin(), nodelists_.end(), [](const auto& list) { return !list.empty(); });
        bool united = false;
        for (const auto& child : children)
        {
            if (!child) continue;
            if (child->boundsdirty && !child->UpdateBounds()) continue;
            // Without nodes to measure, the own bounds are merely the cell box. The first child's
            // bounds replace them, so the union is not stretched to the whole cell.
            if (noownbounds && !united)
                subtreebounds = child->subtreebounds;
            else
                subtreebounds.Merge(child->subtreebounds);
            united = true;
            nonemptycells.push_back(child.get());
            holds = true;
        }
        subtreebounds.Update();
        boundsdirty = false;
        return holds;
    }

    // Appends rather than replaces: ids 4, 5 merged into a batch holding 1 give 1, 4, 5. Ids and
    // skeleton slots are appended in the same source order, so entries that pair up by position
    // still do. The two arguments must be different maps, because a vector cannot insert its own
    // range.
    void CullingOctreeNode::MergeInto(BatchMaps& into, const BatchMaps& from)
    {
        for (std::size_t shadowclass = 0; shadowclass < into.size(); ++shadowclass)
            for (const auto& [surface, batch] : from[shadowclass])
            {
                auto [entry, made] = into[shadowclass].try_emplace(surface);
                if (made) entry->second.surface = surface;
                auto& ids = entry->second.instanceids;
                ids.insert(ids.end(), batch.instanceids.begin(), batch.instanceids.end());
                auto& slots = entry->second.skeletonslots;
                slots.insert(slots.end(), batch.skeletonslots.begin(), batch.skeletonslots.end());
            }
    }

    // Starts from copies of the cell's own data, then adds each child's merged result. Only dirty
    // children are merged again, so a change in one branch leaves the results of the others in
    // use.
    void CullingOctreeNode::MergeSubtree()
    {
        if (owndirty) RebuildOwnBatches();
        subtreebatches = ownbatches;
        subtreeocclusionnodes = ownocclusionnodes;
        subtreelists = ownlists;
        for (const auto& child : children)
        {
            if (!child) continue;
            if (child->subtreedirty) child->MergeSubtree();
            for (std::size_t n = 0; n < subtreelists.size(); ++n)
                subtreelists[n].insert(subtreelists[n].end(), child->subtreelists[n].begin(),
                                       child->subtreelists[n].end());
            MergeInto(subtreebatches, child->subtreebatches);
            subtreeocclusionnodes.insert(subtreeocclusionnodes.end(), child->subtreeocclusionnodes.begin(),
                                         child->subtreeocclusionnodes.end());
        }
        subtreedirty = false;
    }

    // Affects this cell's own data only; the merged copies here and in the ancestors are dropped
    // by InvalidateSubtree.
    void CullingOctreeNode::InvalidateOwnBatches()
    {
        owndirty = true;
        for (auto& map : ownbatches) map.clear();
        ownocclusionnodes.clear();
    }

    void CullingOctreeNode::InvalidateSubtree()
    {
        for (CullingOctreeNode* cell = this; cell && !cell->subtreedirty;)
        {
            cell->subtreedirty = true;
            cell->boundsdirty = true;
            for (auto& map : cell->subtreebatches) map.clear();
            cell->nonemptycells.clear();
            for (auto& list : cell->subtreelists) list.clear();
            auto next = cell->parent.lock();
            cell = next.get();
        }
    }

    // Refreshes the stored sphere after the node's recursive box changed. The slot is the class
    // start plus the node's place: with starts 0, 3, 7, class 1 and place 2 give slot 5, valid
    // because it is below 7. The pointer comparison turns away a node whose slot now belongs to
    // another.
    void CullingOctreeNode::UpdateSphere(const CullingNode& node)
    {
        if (node.octreeclass_ < 0 || node.octreeindex_ < 0) return;
        std::size_t index = classstart_[node.octreeclass_] + std::size_t(node.octreeindex_);
        if (index >= classstart_[node.octreeclass_ + 1] || entries_[index].node != &node) return;
        const Aabb& box = node.bounds[1];
        entries_[index].sphere = Vec4(box.center.x, box.center.y, box.center.z, box.radius);
        // The centre may have left the cell box, which decides whether the cell's face mask may be
        // used for the spheres.
        centresdirty_ = true;
    }

    // Spheres may use the cell's reduced face mask only if every centre lies in the cell box,
    // since a point in a box behind a face is behind it too. One stray centre turns this off for
    // the whole cell; a cell without nodes passes.
    void CullingOctreeNode::CheckCentres()
    {
        centresinside_ = std::all_of(entries_.begin(), entries_.end(), [this](const Entry& entry) {
            return cellbox.IntersectsPoint(Vec3(entry.sphere.x, entry.sphere.y, entry.sphere.z), 0.0f);
        });
        centresdirty_ = false;
    }

    // The bit lets Walk hand its own face mask to the child. It depends on both boxes, so it is
    // checked again whenever either box or the child itself changes.
    void CullingOctreeNode::CheckInside(int index)
    {
        const auto& child = children[index];
        if (child && cellbox.ContainsAabb(child->cellbox))
            insidemask_ |= 1u << index;
        else
            insidemask_ &= ~(1u << index);
    }

    void CullingOctreeNode::SetBounds(const Aabb& box)
    {
        cellbox = box;
        ownbounds = box;
        centresdirty_ = true;
        for (int index = 0; index < 8; ++index) CheckInside(index);
        // The parent classifies this cell from its own copy of the box, centre and half size, so
        // the copy must follow each change. An index of -1 means this cell no longer holds a place
        // there.
        if (auto owner = parent.lock())
            if (indexinparent_ >= 0)
            {
                owner->childboxes_[indexinparent_] = {box.center, box.size * 0.5f};
                owner->CheckInside(indexinparent_);
            }
    }

    void CullingOctreeNode::SetChild(int x, int y, int z, std::shared_ptr<CullingOctreeNode> child)
    {
        // Any bit above the lowest rejects the call, which catches negative values as well as 2
        // and up.
        if ((x | y | z) & ~1)
        {
            Print("Error: Octree child index out of range.");
            return;
        }
        // x weighs 4, y 2 and z 1: (1, 0, 1) is child 5. The same number selects the bit in the
        // child and inside masks.
        int index = x * 4 + y * 2 + z;
        // A child put out of its place no longer writes the box mirrors.
        if (children[index] && children[index] != child) children[index]->indexinparent_ = -1;
        if (child)
        {
            child->parent = std::static_pointer_cast<CullingOctreeNode>(Self());
            child->indexinparent_ = index;
            childboxes_[index] = {child->cellbox.center, child->cellbox.size * 0.5f};
        }
        if (child)
            childmask_ |= 1u << index;
        else
            childmask_ &= ~(1u << index);
        children[index] = std::move(child);
        // Has to follow the assignment, as it reads the child from the array.
        CheckInside(index);
    }

    void CullingOctreeNode::SetContents(std::vector<int> newcounts,
                                        std::vector<std::vector<std::shared_ptr<CullingNode>>> lists,
                                        std::list<std::weak_ptr<CullingNode>>)
    {
        // Checked before anything is changed, so a refused call leaves the old contents whole.
        if (newcounts.size() < counts.size() || lists.size() < nodelists_.size())
        {
            Print("Error: Octree cell contents are incomplete.");
            return;
        }
        ownbounds = cellbox;
        std::copy_n(newcounts.begin(), counts.size(), counts.begin());
        noownbounds = true;
        auto self = std::static_pointer_cast<CullingOctreeNode>(Self());
        classstart_[0] = 0;
        // Running totals: lists of 2, 0 and 3 nodes give starts 0, 2, 2, 5. Class k fills the
        // slots from start k up to start k + 1, and everything from class k onward is one unbroken
        // range. The sizes must be read here, before the lists are moved away below.
        for (std::size_t k = 0; k < nodelists_.size(); ++k) classstart_[k + 1] = classstart_[k] + uint32_t(lists[k].size());
        entries_.clear();
        entries_.reserve(classstart_.back());
        centresdirty_ = true;
        for (std::size_t k = 0; k < nodelists_.size(); ++k)
        {
            for (const auto& node : lists[k])
            {
                // A node without a positive id does not widen the bounds, but it is filed and gets
                // a sphere like the others.
                if (node->id <= 0) continue;
                if (noownbounds)
                    ownbounds = node->bounds[1];
                else
                    ownbounds.Merge(node->bounds[1]);
                noownbounds = false;
            }
            nodelists_[k] = std::move(lists[k]);
            for (std::size_t n = 0; n < nodelists_[k].size(); ++n)
            {
                CullingNode& node = *nodelists_[k][n];
                node.octreecell = self;
                node.octreeclass_ = int(k);
                node.octreeindex_ = int(n);
                const Aabb& box = node.bounds[1];
                // The entry holds a plain pointer, valid as long as the node list filled above
                // holds the node.
                entries_.push_back({Vec4(box.center.x, box.center.y, box.center.z, box.radius), &node});
            }
        }
        ownbounds.Update();
        RebuildOwnBatches();
    }

    // Works in two steps: Walk only collects, then each candidate takes the remaining tests and is
    // gathered. Nothing called from a node's Gather may start another Traverse on this thread,
    // because it would clear the list being looped over.
    void CullingOctreeNode::Traverse(const GatherContext& context, int mode, bool descend, bool test, int level)
    {
        using namespace CullingOctreeNodeDetail;
        candidates.clear();
        Walk(context, mode, descend, test, level, 0, context.AllFaces(), !parent.expired());
        for (const Candidate& candidate : candidates)
            if (Gathers(context, *candidate.node)) Gather(context, *candidate.node, candidate.level);
        candidates.clear();
    }

    // boxmeets is what the caller knows of this cell's box: 1 it meets the view volume, -1 it is
    // apart, 0 not known. faces holds the bits of the faces the box may still cross; the cleared
    // ones need no further test for anything inside it.
    void CullingOctreeNode::Walk(const GatherContext& context, int mode, bool descend, bool test, int level,
                                 int boxmeets, unsigned faces, bool hasparent)
    {
        using namespace CullingOctreeNodeDetail;
        // Wanted last, after the children: fetched while they are walked.
        if (!entries_.empty()) __builtin_prefetch(entries_.data());
        bool haschildren = descend && childmask_ != 0;
        // The own nodes are tested one by one whatever the result: only the
        // children and the cell's own box check below need it. Own bounds
        // within the cell box are behind the faces it is behind.
        bool owntest = test && (haschildren || (boxmeets != 1 && hasparent)) &&
                       !context.ContainsBox(ownbounds, cellbox.ContainsAabb(ownbounds) ? faces : context.AllFaces());
        int viewclass = 0;
        // Only the lists of classes 0 to 3 and the skip below depend on the
        // distance class.
        bool ranged = counts[4] == 0 || classstart_[4] != 0;
        // Picks the first class still visible at the cell's distance. With ranges 10, 20, 40 and a
        // camera range of 100, a distance of 25 gives class 2, so classes 0 and 1 are passed over.
        // Other projections stay at 0 and take every class.
        if (mode == PROJECTION_PERSPECTIVE && ranged)
        {
            float distance = cellbox.DistanceToPoint(context.position);
            const auto& ranges = context.world->viewranges;
            if (distance < ranges[0])
                viewclass = 0;
            else if (distance < ranges[1])
                viewclass = 1;
            else if (distance < ranges[2])
                viewclass = 2;
            else if (distance < context.camera->range.y)
                viewclass = 3;
            else
                viewclass = 4;
            // Returning here skips the children too, so the counts are taken to speak for the
            // whole subtree and not just for the nodes filed in this cell.
            if (counts[4] == 0 && viewclass < 4)
            {
                bool any = false;
                for (int k = viewclass; k <= 3; ++k) any = any || counts[k] > 0;
                if (!any) return;
            }
        }
        if (haschildren)
        {
            // The children's boxes are classified first, from this cell's
            // copies of them, and the children that pass fetched together,
            // before the first of them is visited.
            struct Pending
            {
                int index;
                int meets;
                unsigned faces;
            };
            std::array<Pending, 8> pending;
            int count = 0;
            // Takes the set bits from the lowest up, clearing one per round: a mask of binary
            // 100100 visits children 2 and 5.
            for (unsigned mask = childmask_; mask != 0; mask &= mask - 1)
            {
                const int index = __builtin_ctz(mask);
                // A child outside this cell's box may cross the faces this
                // box is wholly behind.
                unsigned childmask = (insidemask_ >> index) & 1u ? faces : context.AllFaces();
                // Classified even when this cell does not test its children:
                // a child that tests itself then knows its box's answer, or
                // at least the faces its box reaches across.
                const ChildBox& box = childboxes_[index];
                Pending entry{index, 0, 0};
                int classified = context.Classify(box.center, box.half, childmask, entry.faces);
                if (classified < 0)
                {
                    // With the own test off, a child that is apart is still walked. It carries -1,
                    // so it can drop its own nodes without testing its box again.
                    if (owntest) continue;
                    entry.meets = -1;
                    // Classify returns with no face bits for a box that is apart. Left at zero,
                    // that would read as behind every face, and all the child's spheres would be
                    // accepted.
                    entry.faces = childmask;
                }
                else if (classified > 0)
                    entry.meets = 1;
                PrefetchCell(children[index].get());
                pending[count++] = entry;
            }
            for (int n = 0; n < count; ++n)
            {
                const Pending& entry = pending[n];
                CullingOctreeNode* child = children[entry.index].get();
                int meets = entry.meets;
                if (owntest)
                {
                    if (child->boundsdirty) child->UpdateBounds();
                    // Within this cell's box the child is apart from or
                    // inside the faces this one does not reach across, so
                    // only the hull's full test is left, and only for a
                    // child whose centre is outside.
                    if (meets == 0 && !context.MeetsBox(child->cellbox)) continue;
                    meets = 1;
                }
                if (!child->occlusion.empty())
                {
                    auto occluded = child->occlusion.find(context.camera);
                    // Leaves out the child's whole subtree, not just its own nodes.
                    if (occluded != child->occlusion.end() && occluded->second == 1) continue;
                }
                child->Walk(context, mode, descend, true, level, meets, entry.faces, true);
            }
        }
        // Comes after the children, so only the cell's own nodes are dropped. A cell without a
        // parent never takes this exit; its nodes are left to their sphere tests, wherever they
        // lie.
        if (owntest && hasparent && boxmeets != 1 && (boxmeets < 0 || !context.IntersectsBox(cellbox, faces))) return;
        Collect(context, viewclass, std::max(level, 0), faces);
    }

    template <class Visit>
    void CullingOctreeNode::ForEachTouching(const GatherContext& context, int firstclass, unsigned faces,
                                            Visit&& visit)
    {
        // Classes lie one after another, so starting at firstclass covers it and all later ones. A
        // class at or past the last start gives an empty range.
        const std::size_t first = classstart_[std::clamp(firstclass, 0, ViewRangeClasses)];
        const std::size_t end = classstart_[ViewRangeClasses];
        if (first == end) return;
        if (centresdirty_) CheckCentres();
        bool planes = context.HasFacePlanes();
        // For example, a mask of binary 101 tests the spheres against faces 0 and 2 only. Without
        // copied faces the mask plays no part, and each sphere is put to the hull.
        unsigned mask = planes && centresinside_ ? faces : context.AllFaces();
        // Within the view volume: every sphere touches it.
        if (planes && mask == 0)
        {
            for (std::size_t n = first; n < end; ++n) visit(entries_[n].node);
            return;
        }
        for (std::size_t n = first; n < end; ++n)
        {
            const Vec4& sphere = entries_[n].sphere;
            // A sphere is dropped when its centre lies farther in front of a face than its radius:
            // at distance 3, radius 5 stays and radius 2 goes.
            if (context.TouchesSphere(Vec3(sphere.x, sphere.y, sphere.z), sphere.w, mask)) visit(entries_[n].node);
        }
    }

    void CullingOctreeNode::Collect(const GatherContext& context, int firstclass, int level, unsigned faces)
    {
        using namespace CullingOctreeNodeDetail;
        // The prefetch is issued while the walk goes on, so the node's fields can arrive before
        // Traverse reads them.
        ForEachTouching(context, firstclass, faces, [&](CullingNode* node) {
            Prefetch(node);
            candidates.push_back({node, level});
        });
    }

    // Handles this cell's nodes alone and gathers each as soon as its sphere passes, without the
    // candidate list. No cell has been classified for it, so all faces are tested. The cell's
    // contents must not be replaced meanwhile, since the loop runs over its entries.
    void CullingOctreeNode::GatherNodes(const GatherContext& context, int firstclass, int level)
    {
        using namespace CullingOctreeNodeDetail;
        ForEachTouching(context, firstclass, context.AllFaces(), [&](CullingNode* node) {
            if (Gathers(context, *node)) Gather(context, *node, level);
        });
    }
}
