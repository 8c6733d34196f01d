#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include <xmmintrin.h>

#include "Core/Object.h"
#include "Math/Aabb.h"
#include "Math/Mat4.h"
#include "Math/Plane.h"
#include "Math/Quat.h"
#include "Math/Vec3.h"
#include "Culling/CameraVisibilityList.h"

namespace Veltrane
{
    namespace Core
    {
        class ConvexHull;
        class IDHandle;
    }
    namespace Render
    {
        class RenderCamera;
        class RenderNode;
    }

    namespace Culling
    {
        class CullingBuffer;
        class CullingCamera;
        class CullingOctreeNode;
        class CullingSurface;
        class CullingWorld;

        // What a camera's walk through the octree and the node hierarchy
        // carries along; made once per camera and pass.
        struct GatherContext
        {
            CameraVisibilityList* list = nullptr;
            // Passed on unchanged; the surface batches the walk fills.
            CameraVisibilityList::SurfaceBatchMaps* batches = nullptr;
            CullingWorld* world = nullptr;
            CullingBuffer* buffer = nullptr;
            CullingCamera* camera = nullptr;
            const std::shared_ptr<Render::RenderCamera>* rendercamera = nullptr;
            Vec3 position;
            uint32_t renderlayers = 0;
            // The kind of light gathering for its shadow view; -1 for a camera.
            int lightkind = -1;
            // The camera draws the single surfaces of plain nodes.
            bool nodesurfaces = false;

            // The view volume. Its face planes are copied here so the walk
            // reads them from one place; the tests give the hull's answers.
            void SetFrustum(Core::ConvexHull* hull);
            Core::ConvexHull* GetFrustum() const { return frustum; }
            // The sphere touches the view volume.
            bool TouchesSphere(const Vec3& center, float radius) const;
            // The same for a centre known to lie behind every face whose bit
            // is clear in mask: only the others are tested.
            bool TouchesSphere(const Vec3& center, float radius, unsigned mask) const;
            // The faces are copied, so a mask of them stands for them all.
            bool HasFacePlanes() const { return planecount > 0; }
            bool ContainsBox(const Aabb& box) const;
            bool IntersectsBox(const Aabb& box) const;
            // The same for a box known to lie behind every face whose bit is
            // clear in mask.
            bool ContainsBox(const Aabb& box, unsigned mask) const;
            bool IntersectsBox(const Aabb& box, unsigned mask) const;
            // A box by centre and half size, against the faces whose bits are
            // set in mask: -1 wholly in front of one (apart), 1 behind all
            // (inside), 2 neither but its centre behind all (so it meets
            // the view volume when mask holds every face the box is not
            // wholly behind), 0 neither or not known. straddled gets the
            // bits of the faces it is neither in front of nor behind: a box
            // inside this one needs only those.
            int Classify(const Vec3& center, const Vec3& half, unsigned mask, unsigned& straddled) const;
            // The bits of every face.
            unsigned AllFaces() const { return (1u << planecount) - 1u; }
            // The hull's own box test, its first steps run here on the copied
            // faces: most boxes are decided by them without the hull.
            bool MeetsBox(const Aabb& box) const;

        private:
            bool TouchesHull(const Vec3& center, float radius) const;
            // The bits of the faces a point lies in front of by more than
            // margin (lanes without a face give none).
            unsigned FacesBeyond(const Vec3& point, float margin) const;

            Core::ConvexHull* frustum = nullptr;
            // Up to six faces, which a view volume has; more are not copied.
            // Face n sits in lane n % 4 of group n / 4: a point is tested
            // against four of them at once. reach: the normals' absolute
            // values, as far as a box reaches toward a face is its half
            // size dotted with them.
            struct FaceLanes
            {
                __m128 x, y, z, d;
                __m128 reachx, reachy, reachz;
            };
            std::array<FaceLanes, 2> lanes{};
            int planecount = 0;
            Aabb hullbounds;
        };

        // Inline: a walk runs them for every cell and node it passes. A
        // distance is summed in the order Plane::DistanceToPoint sums it, so
        // each is the hull's own.
        inline unsigned GatherContext::FacesBeyond(const Vec3& point, float margin) const
        {
            const __m128 px = _mm_set1_ps(point.x), py = _mm_set1_ps(point.y), pz = _mm_set1_ps(point.z);
            const __m128 limit = _mm_set1_ps(margin);
            unsigned bits = 0;
            for (int group = 0; group < 2; ++group)
            {
                const FaceLanes& f = lanes[group];
                __m128 distance = _mm_add_ps(
                    _mm_add_ps(_mm_add_ps(_mm_mul_ps(f.x, px), _mm_mul_ps(f.y, py)), _mm_mul_ps(f.z, pz)), f.d);
                bits |= unsigned(_mm_movemask_ps(_mm_cmpgt_ps(distance, limit))) << (group * 4);
            }
            return bits & AllFaces();
        }

        inline bool GatherContext::TouchesSphere(const Vec3& center, float radius) const
        {
            if (planecount == 0) return TouchesHull(center, radius);
            return FacesBeyond(center, radius) == 0;
        }

        inline bool GatherContext::TouchesSphere(const Vec3& center, float radius, unsigned mask) const
        {
            if (planecount == 0) return TouchesHull(center, radius);
            return (mask & AllFaces()) == 0 || (FacesBeyond(center, radius) & mask) == 0;
        }

        inline int GatherContext::Classify(const Vec3& center, const Vec3& half, unsigned mask,
                                           unsigned& straddled) const
        {
            straddled = 0;
            if (planecount == 0) return 0;
            mask &= AllFaces();
            // Behind every face there is.
            if (mask == 0) return 1;
            // Against each face: the distance of the box's centre and how far
            // the box reaches toward the face's normal.
            const __m128 cx = _mm_set1_ps(center.x), cy = _mm_set1_ps(center.y), cz = _mm_set1_ps(center.z);
            const __m128 hx = _mm_set1_ps(half.x), hy = _mm_set1_ps(half.y), hz = _mm_set1_ps(half.z);
            const __m128 zero = _mm_setzero_ps();
            unsigned apart = 0, across = 0, centreoutside = 0;
            for (int group = 0; group < 2; ++group)
            {
                const FaceLanes& f = lanes[group];
                __m128 distance = _mm_add_ps(
                    _mm_add_ps(_mm_add_ps(_mm_mul_ps(f.x, cx), _mm_mul_ps(f.y, cy)), _mm_mul_ps(f.z, cz)), f.d);
                __m128 reach =
                    _mm_add_ps(_mm_add_ps(_mm_mul_ps(f.reachx, hx), _mm_mul_ps(f.reachy, hy)), _mm_mul_ps(f.reachz, hz));
                int shift = group * 4;
                apart |= unsigned(_mm_movemask_ps(_mm_cmpgt_ps(_mm_sub_ps(distance, reach), zero))) << shift;
                across |= unsigned(_mm_movemask_ps(_mm_cmpgt_ps(_mm_add_ps(distance, reach), zero))) << shift;
                centreoutside |= unsigned(_mm_movemask_ps(_mm_cmpgt_ps(distance, zero))) << shift;
            }
            if (apart & mask) return -1;
            straddled = across & mask;
            if (straddled == 0) return 1;
            return centreoutside & mask ? 0 : 2;
        }

        // The culling thread's copy of one scene node: its transform and
        // boxes, its place in the hierarchy and the octree, and the flags
        // visibility depends on. Its render node keeps it current by
        // commands; the culling pass reads nothing else. Base of the
        // culling camera and the other culling mirrors.
        //
        // Culling thread only once made.
        class CullingNode : public Object
        {
        public:
            // The fields a camera's walk reads of every node it passes come
            // first, so they share few cache lines.

            // Renderable entities in the subtree, the node included.
            int renderablecount = 0;
            uint32_t renderlayers = 1;
            bool hidden = false;
            bool shadows = false;
            // Seen by probes.
            bool reflection = true;
            bool occlusionculling = false;
            // From the camera gathering now to the centre of the global box;
            // meaningful only during that camera's gather.
            float cameradistance = 0.0f;
            // The first render-object id; also the instance id.
            int id = 0;
            std::weak_ptr<Render::RenderNode> rendernode;
            std::vector<std::shared_ptr<CullingNode>> children;
            // 0 global, 1 recursive (children included), 2 local.
            std::array<Aabb, 3> bounds;
            std::shared_ptr<CullingSurface> surface;
            // Per camera: 1 occluded for it, 0 not; a camera missing is 0.
            std::map<const CullingCamera*, int> occlusion;

            std::shared_ptr<Core::IDHandle> idhandle;
            int64_t renderorder = 0;
            std::weak_ptr<CullingWorld> world;
            int skeletonslot = -1;
            Vec3 position;
            Quat rotation;
            Mat4 matrix;
            // The extent a box light uses for its view.
            Vec3 area = Vec3(1.0f);
            Vec3 previousposition;
            Vec3 previousarea = Vec3(1.0f);
            Mat4 previousmatrix;
            Quat previousrotation;
            // The culling frame number of the last SetMatrix.
            int64_t movedframe = 0;
            bool isstatic = false;
            std::weak_ptr<CullingOctreeNode> octreecell;
            std::weak_ptr<CullingNode> parent;

            // Commands, from the render node.
            virtual void SetSurface(std::shared_ptr<CullingSurface> surface);
            virtual void SetReflection(bool reflection);
            // Keeps the handle and its first id.
            virtual void SetIDHandle(std::shared_ptr<Core::IDHandle> handle);
            virtual void SetRenderLayers(uint32_t layers);
            virtual void SetStatic(bool isstatic);
            virtual void Hide();
            virtual void SetRenderOrder(int64_t order);
            virtual void SetHidden(bool hidden);
            // A change moves the node's surfaces to another shadow class of
            // its octree cell.
            virtual void SetShadows(bool shadows);
            // Off forgets every occlusion state.
            virtual void SetOcclusionCulling(bool enable);
            virtual void SetRenderableCount(int count);
            virtual void SetSkeletonSlot(int slot);
            virtual void SetRenderNode(std::weak_ptr<Render::RenderNode> node);
            // A kind other than 0, 1 or 2 prints an "Error: " line and is skipped.
            virtual void SetBounds(const Aabb& box, int kind);
            // With keep previous, the first call of a culling frame saves the
            // transform before it; without, the node counts as moved now.
            virtual void SetMatrix(const Mat4& matrix, bool keepprevious);
            virtual void SetWorld(std::shared_ptr<CullingWorld> world);
            // Null makes the node a root.
            virtual void SetParent(std::shared_ptr<CullingNode> parent);
            virtual void SetOccluded(const std::shared_ptr<CullingCamera>& camera, int state);

            // Queries, during the culling pass.
            // The node's own flag or any ancestor's.
            virtual bool GetHidden();
            // The last SetMatrix came in the previous culling frame.
            virtual bool Moved();
            // Unless moved, the previous transform catches up with the current one.
            virtual void SyncPrevious();
            // Maps the unit cube about the origin onto the recursive box.
            virtual Mat4 GetBoundsMatrix();
            // Occluded for the camera, or the sphere of the recursive box
            // misses its view volume.
            virtual bool IsCulled(const CullingCamera& camera);
            // Adds the node to the camera's list (when the layers meet) and
            // gathers the children that pass the tests; test says whether
            // they still need the view-volume test.
            virtual void Gather(const GatherContext& context, bool test, int level);
            // Files the surfaces of the subtree in the cell's own batches.
            virtual void AddToCellBatches(CullingOctreeNode& cell);

        private:
            // The cell files the node and keeps its sphere where these say:
            // view-range class and place in that class's list.
            friend class CullingOctreeNode;
            int octreeclass_ = -1;
            int octreeindex_ = -1;
        };
    }
}
