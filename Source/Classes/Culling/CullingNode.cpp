/*
 * Walks the culling tree for a camera or light and holds the state each node is judged by.
 * GatherContext packs the view hull's planes for quick box tests and falls back to the hull where
 * they cannot decide. CullingNode::Gather tests each child before entering it and stops testing
 * below a child that is wholly inside. The setters keep an octree cell's sphere and batches in
 * step with the node, and SetMatrix, Moved and SyncPrevious together track the previous transform
 * by frame number.
 */
#include "Culling/CullingNode.h"

#include <algorithm>
#include <cmath>

#include "Core/IDSystem.h"
#include "Core/Print.h"
#include "Math/ConvexHull.h"
#include "Math/Face.h"
#include "Culling/CullingCamera.h"
#include "Culling/CullingOctreeNode.h"
#include "Culling/CullingSurface.h"
#include "Culling/CullingThreadManager.h"
#include "Culling/SurfaceBatch.h"

namespace Veltrane::Culling
{
    void GatherContext::SetFrustum(Core::ConvexHull* hull)
    {
        frustum = hull;
        planecount = 0;
        // A plane count of 0 sends the box tests to the hull itself. It also results from a null
        // hull, so a hull must be set before any of them is called.
        if (!hull || hull->faces.size() > 6) return;
        hullbounds = hull->bounds;
        // One row per plane component and one column per face, aligned because _mm_load_ps demands
        // 16-byte addresses. Columns past the last face stay zero.
        alignas(16) float values[7][8] = {};
        for (const auto& face : hull->faces)
        {
            const Plane& plane = face->plane;
            // The absolute normal times a box's half size is the box's reach along that normal:
            // (0.6, 0.8, 0) with half size (1, 1, 1) gives 1.4.
            float row[7] = {plane.x, plane.y, plane.z, plane.d, std::fabs(plane.x), std::fabs(plane.y), std::fabs(plane.z)};
            for (int k = 0; k < 7; ++k) values[k][planecount] = row[k];
            ++planecount;
        }
        // Two groups of four lanes hold the six possible faces; face 5 lands in group 1, lane 1.
        for (int group = 0; group < 2; ++group)
        {
            FaceLanes& f = lanes[group];
            __m128* fields[7] = {&f.x, &f.y, &f.z, &f.d, &f.reachx, &f.reachy, &f.reachz};
            for (int k = 0; k < 7; ++k) *fields[k] = _mm_load_ps(&values[k][group * 4]);
        }
    }

    bool GatherContext::TouchesHull(const Vec3& center, float radius) const
    {
        return frustum->IntersectsPoint(center, radius);
    }

    bool GatherContext::ContainsBox(const Aabb& box) const
    {
        return ContainsBox(box, AllFaces());
    }

    bool GatherContext::IntersectsBox(const Aabb& box) const
    {
        return IntersectsBox(box, AllFaces());
    }

    bool GatherContext::ContainsBox(const Aabb& box, unsigned mask) const
    {
        // The hull's own test covers all its faces, so the mask has no effect on this route.
        if (planecount == 0) return frustum->ContainsAabb(box);
        unsigned straddled;
        return Classify(box.center, box.size * 0.5f, mask, straddled) == 1;
    }

    bool GatherContext::IntersectsBox(const Aabb& box, unsigned mask) const
    {
        // A box in front of one face is apart, and one behind all of them,
        // or with its centre behind all of them, meets the volume; only the
        // rest needs the hull's full test.
        unsigned straddled;
        // A negative result means apart, a positive one that they meet, and 0 that the planes
        // alone could not settle it.
        int classified = Classify(box.center, box.size * 0.5f, mask, straddled);
        return classified == 0 ? MeetsBox(box) : classified > 0;
    }

    // The cheap rejections and acceptances come first, so the hull's full test runs only for boxes
    // near an edge or corner of the volume.
    bool GatherContext::MeetsBox(const Aabb& box) const
    {
        if (planecount == 0) return frustum->IntersectsAabb(box);
        // As the hull tests: its bounds, the box's sphere and centre, then
        // the box's corners; the rest of its test only for what is left.
        if (!hullbounds.IntersectsAabb(box, 0.0f)) return false;
        if (FacesBeyond(box.center, box.radius) != 0) return false;
        if (FacesBeyond(box.center, 0.0f) == 0) return true;
        for (int corner = 0; corner < 8; ++corner)
        {
            // Each bit of the counter picks a side of one axis: corner 5 is binary 101, giving
            // max.x, min.y and max.z.
            Vec3 p((corner & 1) ? box.max.x : box.min.x, (corner & 2) ? box.max.y : box.min.y,
                   (corner & 4) ? box.max.z : box.min.z);
            if (FacesBeyond(p, 0.0f) == 0) return true;
        }
        return frustum->IntersectsAabb(box);
    }

    void CullingNode::SetSurface(std::shared_ptr<CullingSurface> value)
    {
        surface = std::move(value);
    }

    void CullingNode::SetReflection(bool value)
    {
        reflection = value;
    }

    void CullingNode::SetIDHandle(std::shared_ptr<Core::IDHandle> handle)
    {
        idhandle = std::move(handle);
        // The id is cached beside the handle that owns it; without a handle it is 0.
        id = idhandle ? idhandle->first : 0;
    }

    void CullingNode::SetRenderLayers(uint32_t layers)
    {
        renderlayers = layers;
    }

    void CullingNode::SetStatic(bool value)
    {
        isstatic = value;
    }

    void CullingNode::Hide()
    {
        hidden = true;
    }

    void CullingNode::SetRenderOrder(int64_t order)
    {
        renderorder = order;
    }

    void CullingNode::SetHidden(bool value)
    {
        hidden = value;
    }

    void CullingNode::SetShadows(bool value)
    {
        if (shadows == value) return;
        shadows = value;
        // A model's shadow flag decides which class of the cell's batches it is filed in, so a
        // change makes those batches stale.
        if (auto cell = octreecell.lock()) cell->InvalidateOwnBatches();
    }

    void CullingNode::SetOcclusionCulling(bool enable)
    {
        if (occlusionculling == enable) return;
        occlusionculling = enable;
        // Gather skips a child with a nonzero state, so old states left behind would keep the node
        // out of view after culling was switched off.
        if (!enable) occlusion.clear();
    }

    void CullingNode::SetRenderableCount(int count)
    {
        renderablecount = count;
    }

    void CullingNode::SetSkeletonSlot(int slot)
    {
        skeletonslot = slot;
    }

    void CullingNode::SetRenderNode(std::weak_ptr<Render::RenderNode> node)
    {
        rendernode = std::move(node);
    }

    void CullingNode::SetBounds(const Aabb& box, int kind)
    {
        if (kind < 0 || kind > 2)
        {
            Print("Error: Bounds index out of range.");
            return;
        }
        bounds[kind] = box;
        // Only bounds[1] concerns the cell: it is the box that Gather and IsCulled test against
        // the view.
        if (kind == 1)
            if (auto cell = octreecell.lock()) cell->UpdateSphere(*this);
    }

    // Saves the old transform once per frame, so after two moves in frame 10 the previous values
    // are still those from before the first. With keepprevious false they are left untouched.
    void CullingNode::SetMatrix(const Mat4& value, bool keepprevious)
    {
        int64_t frame = CullingThreadManager::FrameNumber();
        if (!keepprevious)
            movedframe = frame - 1;
        else if (frame != movedframe)
        {
            previousposition = position;
            previousarea = area;
            previousmatrix = matrix;
            previousrotation = rotation;
            movedframe = frame;
        }
        matrix = value;
        rotation = matrix.GetQuaternion();
        position = matrix.GetTranslation();
    }

    void CullingNode::SetWorld(std::shared_ptr<CullingWorld> value)
    {
        world = value;
    }

    void CullingNode::SetParent(std::shared_ptr<CullingNode> value)
    {
        // Erasing drops the old parent's owning reference, so the caller must hold one of its own
        // until this returns. A null value only detaches the node.
        if (auto old = parent.lock())
            std::erase_if(old->children, [this](const std::shared_ptr<CullingNode>& child) { return child.get() == this; });
        parent = value;
        if (value) value->children.push_back(std::static_pointer_cast<CullingNode>(Self()));
    }

    void CullingNode::SetOccluded(const std::shared_ptr<CullingCamera>& camera, int state)
    {
        // The camera's address serves only as a key and does not keep the camera alive. Gather
        // skips on any nonzero state, IsCulled on 1 alone.
        int& entry = occlusion[camera.get()];
        if (entry != state) entry = state;
    }

    bool CullingNode::GetHidden()
    {
        if (hidden) return true;
        // A hidden ancestor hides the node. Gather needs no such walk, as it never enters a hidden
        // child.
        for (auto node = parent.lock(); node; node = node->parent.lock())
            if (node->hidden) return true;
        return false;
    }

    bool CullingNode::Moved()
    {
        // A move recorded in frame 10 counts as moved in frame 11 and no longer in frame 12.
        return CullingThreadManager::FrameNumber() == movedframe + 1;
    }

    void CullingNode::SyncPrevious()
    {
        // Once the node has come to rest, the previous transform is made equal to the current one,
        // so no stale motion remains.
        if (Moved()) return;
        previousposition = position;
        previousarea = area;
        previousmatrix = matrix;
        previousrotation = rotation;
    }

    Mat4 CullingNode::GetBoundsMatrix()
    {
        // Maps a unit cube centred on the origin onto the box: with size (2, 4, 6) and centre (1,
        // 0, 0), the corner (0.5, 0.5, 0.5) goes to (2, 2, 3).
        const Aabb& box = bounds[1];
        Mat4 m;
        m.i = Vec4(box.size.x, 0.0f, 0.0f, 0.0f);
        m.j = Vec4(0.0f, box.size.y, 0.0f, 0.0f);
        m.k = Vec4(0.0f, 0.0f, box.size.z, 0.0f);
        m.t = Vec4(box.center.x, box.center.y, box.center.z, 1.0f);
        return m;
    }

    bool CullingNode::IsCulled(const CullingCamera& camera)
    {
        auto found = occlusion.find(&camera);
        if (found != occlusion.end() && found->second == 1) return true;
        // The camera must have a frustum by now; it is used without a check.
        return !camera.frustum->IntersectsPoint(bounds[1].center, bounds[1].radius);
    }

    void CullingNode::Gather(const GatherContext& context, bool test, int level)
    {
        if (context.renderlayers & renderlayers) context.list->visiblerendernodes.push_back(rendernode.lock());
        bool light = context.lightkind >= 0;
        for (const auto& child : children)
        {
            // A child on other layers is still entered when it has children, since those may be on
            // a matching layer.
            if (!(child->renderlayers & context.renderlayers) && child->children.empty()) continue;
            // This drops the whole subtree, so children of a node without shadows cast none
            // either.
            if (light && !child->shadows) continue;
            if (context.lightkind == 0 && !child->reflection) continue;
            if (child->hidden || child->renderablecount <= 0) continue;
            auto occluded = child->occlusion.find(context.camera);
            if (occluded != child->occlusion.end() && occluded->second != 0) continue;
            bool childtest = false;
            if (test)
            {
                const Aabb& box = child->bounds[1];
                // A child wholly inside passes test as false, and nothing below it is tested
                // again. This holds only if bounds[1] also covers the child's descendants.
                if (!context.ContainsBox(box))
                {
                    if (!context.IntersectsBox(box)) continue;
                    childtest = true;
                }
            }
            // Must be set before the call below, which hands it to the batches with the instance.
            child->cameradistance = context.position.DistanceToPoint(child->bounds[0].center);
            child->Gather(context, childtest, level);
        }
        // The node's own surface is batched only where the context asks for it, and not for
        // lights.
        if (!context.nodesurfaces || light || !surface) return;
        auto mesh = surface->mesh.lock();
        if (!mesh) return;
        auto& batch = (*context.batches)[0][mesh];
        if (!batch)
        {
            batch = std::make_shared<SurfaceBatch>();
            batch->surface = surface;
            batch->mesh = mesh;
        }
        batch->AddInstance(id, cameradistance);
        // The mesh is held by the batch now; dropping this reference cannot be
        // the last one.
    }

    void CullingNode::AddToCellBatches(CullingOctreeNode& cell)
    {
        // Only children are passed on; a plain node's own surface is not entered in the cell's
        // batches.
        for (const auto& child : children)
            if (!child->hidden && child->renderablecount > 0) child->AddToCellBatches(cell);
    }
}
