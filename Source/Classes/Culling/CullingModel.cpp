/*
 * Sorts a model's surfaces into draw batches, by two routes. Gather runs per camera pass: it picks
 * one level of detail, drops surfaces the camera or light cannot use, and files the rest in the
 * pass's batches per mesh or, when transparent, as sorted objects. AddToCellBatches instead fills
 * an octree cell's own batches from level 0, with no camera involved. Both read the levels that
 * AddSurface and ClearSurfaces maintain, and both pass on to the children through CullingNode.
 */
#include "Culling/CullingModel.h"

#include <cmath>

#include "Core/IDSystem.h"
#include "Core/Print.h"
#include "Culling/CullingCamera.h"
#include "Culling/CullingMaterial.h"
#include "Culling/CullingOctreeNode.h"
#include "Culling/CullingSurface.h"
#include "Culling/CullingThreadManager.h"
#include "Culling/SortedObject.h"
#include "Culling/SurfaceBatch.h"
#include "Graphics/CameraModes.h"

namespace Veltrane::Culling
{
    // With a first distance of 10 and three levels, a distance of 25 passes 10 and then 20 and
    // ends at level 2, while exactly 10 stays at level 0. Without distances the limit is 0 and
    // stays 0 when doubled, so any positive distance gives the last level.
    int CullingModel::SelectLod(float distance) const
    {
        int lod = 0;
        float limit = loddistances.empty() ? 0.0f : loddistances.front();
        while (lod + 1 < int(lodsurfaces.size()) && distance > limit)
        {
            ++lod;
            limit *= 2.0f;
        }
        return lod;
    }

    void CullingModel::Gather(const GatherContext& context, bool test, int level)
    {
        if (context.renderlayers & renderlayers)
        {
            CameraVisibilityList& list = *context.list;
            if (idhandle) list.visiblehandles.push_back(idhandle);
            if (skeletonslot != -1) list.skeletons.push_back(uint16_t(skeletonslot));
            int lod = 0;
            // Measured from the gathering position to the centre of bounds[0]; a model with one
            // level skips the work.
            if (lodsurfaces.size() >= 2) lod = SelectLod(context.position.DistanceToPoint(bounds[0].center));
            bool light = context.lightkind >= 0;
            // A model that casts no shadows gives a light nothing, children
            // included.
            if (light && !shadows) return;
            // Class 1 holds static casters seen by a light. Everything else, including all that an
            // ordinary camera gathers, goes to class 0.
            int shadowclass = light && isstatic ? 1 : 0;
            const CullingCamera& camera = *context.camera;
            auto& last = list.lastbatches[std::size_t(shadowclass)];
            for (const auto& surface : lodsurfaces[std::size_t(lod)])
            {
                // Batched already in this pass: its tests passed then, and
                // nothing changes them within a pass.
                if (last.first == surface.get())
                {
                    // Models sharing a surface often follow one another, so remembering the last
                    // batch saves the mesh lock and the map lookup. The distance was set by the
                    // parent's Gather just before this call.
                    last.second->AddInstance(id, cameradistance);
                    if (skeletonslot != -1) last.second->AddSkeletonSlot(skeletonslot);
                    continue;
                }
                auto mesh = surface->mesh.lock();
                if (!mesh) continue;
                if (!(surface->renderlayers & context.renderlayers)) continue;
                // A surface without a material is tested as the default
                // material it is drawn with.
                const CullingMaterial* material = CullingThreadManager::ResolveMaterial(surface->material.get());
                bool transparent = material && material->transparent;
                // Where no material at all is resolved, the surface counts as opaque and casting
                // shadows.
                if (light && (transparent || (material && !material->shadow))) continue;
                if (transparent)
                {
                    auto batch = std::make_shared<SurfaceBatch>();
                    batch->mesh = mesh;
                    batch->surface = surface;
                    batch->AddInstance(id, context.position.DistanceToPoint(bounds[1].center));
                    // An orthographic view sorts by depth along its own z axis less range.x, so
                    // depth 12 with range.x 2 gives 10. Other projections sort by straight
                    // distance.
                    if (camera.projectionmode == PROJECTION_ORTHOGRAPHIC)
                        batch->sortdistance = (camera.matrix.Inverse() * position).z - camera.range.x;
                    else
                        batch->sortdistance = context.position.DistanceToPoint(position);
                    batch->draworder = int32_t(renderorder);
                    batch->instancecount = 1;
                    auto sorted = std::make_shared<SortedObject>();
                    sorted->batch = std::move(batch);
                    list.sortedobjects.push_back(std::move(sorted));
                    continue;
                }
                // The lookup creates an empty entry for a new mesh. Different surfaces with the
                // same mesh share the batch, which keeps the first one's surface.
                auto& batch = (*context.batches)[std::size_t(shadowclass)][mesh];
                if (!batch)
                {
                    batch = std::make_shared<SurfaceBatch>();
                    batch->mesh = mesh;
                    batch->surface = surface;
                }
                batch->AddInstance(id, cameradistance);
                if (skeletonslot != -1) batch->AddSkeletonSlot(skeletonslot);
                // Plain pointers suffice: the pass's batch map owns the batch, and the surface
                // pointer is only compared.
                last = {surface.get(), batch.get()};
            }
        }
        // Runs even when the model's own layers do not match, as children carry their own layers.
        CullingNode::Gather(context, test, level);
    }

    void CullingModel::AddToCellBatches(CullingOctreeNode& cell)
    {
        // These classes are not Gather's: 0 casts no shadow, 1 is a static caster and 2 a moving
        // one.
        int shadowclass = !shadows ? 0 : isstatic ? 1 : 2;
        // front() relies on there being at least one level, which ClearSurfaces preserves.
        for (const auto& surface : lodsurfaces.front())
        {
            SurfaceBatch& batch = cell.ownbatches[std::size_t(shadowclass)][surface];
            batch.surface = surface;
            batch.instanceids.push_back(uint16_t(id));
            if (skeletonslot != -1) batch.skeletonslots.push_back(uint16_t(skeletonslot));
        }
        CullingNode::AddToCellBatches(cell);
    }

    void CullingModel::SetLodDistance(int lod, float distance)
    {
        if (lod < 0)
        {
            Print("Error: LOD index out of range.");
            return;
        }
        // Setting level 2 to 50 on the list {10} leaves {10, 0, 50}; SelectLod goes on reading the
        // 10.
        if (int(loddistances.size()) <= lod) loddistances.resize(std::size_t(lod) + 1, 0.0f);
        loddistances[std::size_t(lod)] = distance;
    }

    void CullingModel::AddSurface(std::shared_ptr<CullingSurface> surface, int lod)
    {
        if (lod < 0 || !surface)
        {
            Print(lod < 0 ? "Error: LOD index out of range." : "Error: Surface is null.");
            return;
        }
        // Levels skipped over are created empty, and a camera whose distance selects one gets none
        // of this model's surfaces.
        if (int(lodsurfaces.size()) <= lod) lodsurfaces.resize(std::size_t(lod) + 1);
        lodsurfaces[std::size_t(lod)].push_back(std::move(surface));
    }

    void CullingModel::ClearSurfaces()
    {
        lodsurfaces.assign(1, {});
    }

    float CullingModel::ScreenSize(CullingCamera& camera, const CullingBuffer& buffer)
    {
        const Aabb& local = bounds[2];
        Mat4 inverse = camera.matrix.Inverse();
        // The second point is raised in camera space, so it lies straight above the centre in the
        // view however the camera is turned. Both points return to world space for Project.
        Vec3 center = inverse * (matrix * local.center);
        Vec3 above = center + Vec3(0.0f, local.radius * matrix.GetScale().Length(), 0.0f);
        Vec3 a = camera.Project(camera.matrix * center, buffer);
        Vec3 b = camera.Project(camera.matrix * above, buffer);
        return std::fabs(a.y - b.y);
    }
}
