/*
 * Holds a model's meshes in levels of detail and keeps a render-side mirror in step with them by
 * posting commands. CreateModel builds the object, then ties it to a world; edits change the level
 * list at once and reach the mirror as queued operations, which need a live world. Copies take
 * their own meshes while instances share them, so an in-place mesh edit shows in each model
 * listing that mesh. Animation requests wait in the world's deferred calls, and operations on a
 * hierarchy recurse through kids that are models. Level 0 is the base: bounds and mesh picking
 * read that level alone.
 */
#include "Models/Model.h"

#include <algorithm>
#include <utility>

#include <nlohmann/json.hpp>

#include "Core/Print.h"
#include "Files/PathText.h"
#include "Math/TransformFunctions.h"
#include "Animation/AnimSkeleton.h"
#include "Models/Bone.h"
#include "Models/EdgeNormals.h"
#include "Models/Lod.h"
#include "Models/Material.h"
#include "Models/Mesh.h"
#include "Models/ModelBase.h"
#include "Animation/Sequence.h"
#include "Models/Skeleton.h"
#include "Culling/CullingNode.h"
#include "Render/RenderModel.h"
#include "Render/RenderSkeleton.h"
#include "Scene/MirrorCommands.h"
#include "Math/PickInfo.h"
#include "Scene/World.h"

namespace Veltrane
{
    namespace ModelDetail
    {
        // Queues the render model's operation, as PostRenderCommand does for
        // the node's own: nothing without a live world.
        template <class Method, class... Args>
        void PostToModel(const Model& model, const char* operation, Method method, Args&&... args)
        {
            std::shared_ptr<Render::RenderModel> mirror = model.GetRenderModel();
            // The mirror is null when the node is not a RenderModel, and the operation is then
            // dropped without an error.
            if (!mirror) return;
            Core::ThreadManager* manager = MirrorCommandDetail::RenderQueue(model);
            if (!manager) return;
            MirrorCommandDetail::Post(*manager, operation, std::move(mirror), method, std::forward<Args>(args)...);
        }

        // Every mesh of every level, in level order and then list order.
        template <class F>
        void ForEachMesh(const std::vector<std::shared_ptr<Lod>>& lods, F&& f)
        {
            for (const auto& lod : lods)
                for (const auto& mesh : lod->meshes) f(mesh);
        }
    }

    // Sets the defaults that make a fresh model a pickable, shadow-casting prop, then builds its
    // mirror. The renderable count and shadow flag are written three times, to the entity side,
    // the mirror and its culling node, so all three start out agreeing without a queued command.
    // The closing AddLod gives each new model an empty level 0.
    Model::Model() : lods(lods_)
    {
        loddistance = DefaultLodDistance;
        physics_.collisiontype = COLLISION_PROP;
        physics_.pickmode = PICK_MESH;
        render_.castshadows = true;
        navigation_.obstacle = true;
        render_.renderablecount = 1;
        auto mirror = std::make_shared<Render::RenderModel>();
        // No other thread knows the mirror yet.
        mirror->renderablecount = 1;
        mirror->shadows = true;
        if (mirror->cullingnode)
        {
            mirror->cullingnode->renderablecount = 1;
            mirror->cullingnode->shadows = true;
        }
        render_.node = std::move(mirror);
        AddLod();
    }

    Model::~Model() = default;

    std::shared_ptr<Render::RenderModel> Model::GetRenderModel() const
    {
        return std::dynamic_pointer_cast<Render::RenderModel>(render_.node);
    }

    // Fills a freshly created target with this model's own state; Copy and Instantiate then let
    // Entity::CopyInto do the rest. The target should already have its world, since the AddMesh
    // and skeleton steps post render commands and the skeleton is instantiated into that world.
    void Model::CopyInto(std::shared_ptr<Model> target, bool deep)
    {
        Assert(target != nullptr);
        // Only an instance is linked to the asset here. With a null modelbase, SetCollisionShape
        // ignores kinds 1 and 2 and SaveSceneKeys writes no path.
        if (!deep) target->modelbase = modelbase;
        // AddMesh creates missing levels on the way, so a mesh on level 2 brings an empty level 1
        // with it. Empty levels after the last mesh are not reproduced.
        for (size_t level = 0; level < lods_.size(); ++level)
            for (const auto& mesh : lods_[level]->meshes)
                target->AddMesh(deep ? mesh->Copy() : mesh, static_cast<int>(level));
        target->SetLodDistance(loddistance);
        // Every copy poses its own skeleton, in its own slot.
        if (skeleton) target->SetSkeleton(skeleton->Instantiate(target->world.lock()));
        target->path = path;
        target->sequence = sequence;
        target->speed = speed;
        target->blendtime = blendtime;
        target->animationmode = animationmode;
        target->startframe = startframe;
        target->modelnode = modelnode;
        // The entity's own material only: the meshes keep theirs, and an
        // instance must not touch the meshes it shares.
        target->Entity::SetMaterial(material, false);
    }

    std::shared_ptr<Entity> Model::Copy(std::shared_ptr<World> target, bool recursive, bool flag)
    {
        auto model = CreateModel(std::move(target));
        CopyInto(model, true);
        return Entity::CopyInto(model, true, recursive, flag);
    }

    std::shared_ptr<Entity> Model::Instantiate(std::shared_ptr<World> target, bool recursive, bool flag)
    {
        auto model = CreateModel(std::move(target));
        CopyInto(model, false);
        return Entity::CopyInto(model, false, recursive, flag);
    }

    // Records the request, then queues it on the render-side skeleton. The fields are stored
    // before the checks, so they hold the latest request even when there is no skeleton or world
    // to play it.
    void Model::Animate(int seq, float s, int blend, int mode, int start, int track)
    {
        sequence = seq;
        speed = s;
        blendtime = blend;
        animationmode = mode;
        startframe = start;
        std::shared_ptr<World> w = world.lock();
        // CountAnimations gives 0 without a root bone, so no index passes then and the root can be
        // dereferenced below.
        if (!skeleton || !skeleton->animationskeleton || !w || seq < 0 || seq >= CountAnimations()) return;
        const auto& chosen = skeleton->root->animations[size_t(seq)];
        if (!chosen) return;
        // The time is read now, not when the call runs, so a late run still counts from the moment
        // of the request. The captured pointer keeps the animation skeleton alive until then. The
        // rate multiplies both speeds: a request of 2 on a sequence with speed 0.5 plays at 1.
        w->deferredcalls.push_back([twin = skeleton->animationskeleton, time = w->GetTime(), seq,
                                    rate = s * chosen->speed, blend, mode, offset = chosen->StartOffset(start),
                                    track] { twin->Animate(time, seq, rate, blend, mode, offset, nullptr, track); });
    }

    // True means the name was found; playback still depends on the checks in the overload taking
    // an index.
    bool Model::Animate(const WString& name, float s, int blend, int mode, int start, int track)
    {
        const int index = FindAnimation(name);
        if (index == -1) return false;
        Animate(index, s, blend, mode, start, track);
        return true;
    }

    int Model::FindAnimation(const WString& name)
    {
        return skeleton ? skeleton->FindAnimation(name) : -1;
    }

    int Model::CountAnimations()
    {
        if (!skeleton || !skeleton->root) return 0;
        return int(skeleton->root->animations.size());
    }

    // Shared lookup behind the per-sequence getters. Both checks count on RuntimeError not
    // returning, because the code after them indexes or dereferences straight away. The reference
    // points into the root bone's list and is good only while that sequence exists.
    const Sequence& Model::AnimationAt(int index)
    {
        if (index < 0 || index >= CountAnimations()) RuntimeError("Index out of range.");
        const auto& chosen = skeleton->root->animations[size_t(index)];
        // Loaders never leave a hole in the list; a script-built bone might.
        if (!chosen) RuntimeError("Index out of range.");
        return *chosen;
    }

    int Model::CountAnimationFrames(int index)
    {
        return int(AnimationAt(index).keyframes.size());
    }

    WString Model::GetAnimationName(int index)
    {
        return AnimationAt(index).name;
    }

    float Model::GetAnimationSpeed(int index)
    {
        return AnimationAt(index).speed;
    }

    // The stored length is scaled by a thousand, so 1.5 is reported as 1500.
    float Model::GetAnimationLength(int index)
    {
        return AnimationAt(index).length * 1000.0f;
    }

    // Goes through the same deferred list as Animate, so a stop requested after a start also
    // stands after it in that list.
    void Model::StopAnimation(int track)
    {
        std::shared_ptr<World> w = world.lock();
        if (!skeleton || !skeleton->animationskeleton || !w) return;
        w->deferredcalls.push_back([twin = skeleton->animationskeleton, track] { twin->RemoveLayer(track); });
    }

    void Model::StopAnimations()
    {
        std::shared_ptr<World> w = world.lock();
        if (!skeleton || !skeleton->animationskeleton || !w) return;
        w->deferredcalls.push_back([twin = skeleton->animationskeleton] { twin->ClearAnimations(); });
    }

    // Swaps the skeleton and keeps both sides of the link in step: the old skeleton drops this
    // model from its set and the new one gains it. It needs Self(), so the model must already be
    // owned by a shared pointer, which rules out calling it from the constructor. Passing null
    // detaches.
    void Model::SetSkeleton(std::shared_ptr<Skeleton> value)
    {
        // Setting the same skeleton again must stop here, or the code below would cut loose the
        // entities riding on its bones.
        if (skeleton == value) return;
        if (skeleton)
        {
            // Entities riding on the old bones of this model ride no more.
            for (const auto& bone : skeleton->bones)
            {
                if (!bone) continue;
                auto& records = bone->attachments;
                for (auto record = records.begin(); record != records.end();)
                {
                    // Records of other models posed by this skeleton stay, as do those whose model
                    // is already gone, since an expired pointer locks to null and never equals
                    // this.
                    if (record->model.lock().get() != this)
                    {
                        ++record;
                        continue;
                    }
                    // The rider may have been destroyed already; its record is erased either way.
                    // Erase returns the next record, so the loop advances only in the other
                    // branch.
                    if (auto entity = record->entity.lock()) entity->ForgetBone();
                    record = records.erase(record);
                }
            }
            skeleton->models.erase(std::static_pointer_cast<Model>(Self()));
        }
        skeleton = std::move(value);
        if (skeleton) skeleton->models.insert(std::static_pointer_cast<Model>(Self()));
        // A null skeleton is sent as an empty pointer, so the mirror is told about a detach as
        // well.
        PostRenderCommand(*this, "SetSkeleton", &Render::RenderNode::SetSkeleton,
                          skeleton ? skeleton->renderskeleton : std::shared_ptr<Render::RenderSkeleton>());
    }

    void Model::ReverseKids()
    {
        std::reverse(kids_.begin(), kids_.end());
    }

    // Returns the index of the new level. Nothing is posted here; the mirror hears of a level
    // through the meshes added to it.
    int Model::AddLod()
    {
        lods_.push_back(std::make_shared<Lod>());
        return static_cast<int>(lods_.size()) - 1;
    }

    // Appends the base level of another model as the next level of this one, pairing kids by
    // position, so both hierarchies need the same number of kids in the same order. A model with
    // one level gets level 1 and returns 1. Only level 0 of the other model is read. A pair in
    // which either kid is not a model is skipped.
    int Model::AddLod(std::shared_ptr<Model> lodmodel)
    {
        if (!lodmodel || lodmodel->lods.empty())
        {
            Print("Error: Lod model contains no LODs.");
            return -1;
        }
        if (lodmodel->kids.size() != kids.size())
        {
            Print("Error: Lod model hierarchy does not match base level.");
            return -1;
        }
        for (size_t k = 0; k < kids.size(); ++k)
        {
            auto mine = std::dynamic_pointer_cast<Model>(kids[k]);
            auto theirs = std::dynamic_pointer_cast<Model>(lodmodel->kids[k]);
            if (mine && theirs && mine->AddLod(theirs) == -1) return -1;
        }
        const int level = AddLod();
        // The meshes are shared with the other model, not copied.
        for (const auto& mesh : lodmodel->lods[0]->meshes) AddMesh(mesh, level);
        return level;
    }

    // Each mesh enters the level list here, together with its render mesh on the mirror. Missing
    // levels are filled in: with one level present, adding to level 3 creates 1, 2 and 3. A null
    // mesh or negative level is ignored.
    void Model::AddMesh(std::shared_ptr<Mesh> mesh, int lod)
    {
        if (!mesh || lod < 0) return;
        while (static_cast<int>(lods_.size()) <= lod) AddLod();
        // Fetched before the mesh pointer is moved into the list, after which it would be null.
        std::shared_ptr<Render::RenderMesh> rendermesh = mesh->GetRenderMesh();
        lods_[static_cast<size_t>(lod)]->meshes.push_back(std::move(mesh));
        ModelDetail::PostToModel(*this, "AddMesh", &Render::RenderModel::AddMesh, std::move(rendermesh), lod);
    }

    std::shared_ptr<Mesh> Model::AddMesh(MeshPrimitives type, int lod)
    {
        if (lod < 0 || type < MESH_POINTS || type > MESH_QUADS) return nullptr;
        std::shared_ptr<Mesh> mesh = CreateMesh(type);
        if (!mesh) return nullptr;
        AddMesh(mesh, lod);
        return mesh;
    }

    // Returns the first mesh on the level that agrees in material, primitive type and skinning.
    // Materials are compared by pointer, so two separate materials with equal settings do not
    // match. Collapse and CollapseInto use this to pick the mesh to merge into.
    std::shared_ptr<Mesh> Model::FindMesh(std::shared_ptr<Material> m, int lod, MeshPrimitives type, bool skinned)
    {
        if (lod < 0 || lod >= static_cast<int>(lods_.size())) return nullptr;
        for (const auto& mesh : lods_[static_cast<size_t>(lod)]->meshes)
            if (mesh->GetMaterial() == m && mesh->GetPrimitiveSize() == type && mesh->GetSkinned() == skinned)
                return mesh;
        return nullptr;
    }

    // Empties the list and the mirror, then puts back an empty level 0 as in the constructor.
    // Meshes held elsewhere survive, which Collapse and ConvertPrimitives rely on.
    void Model::Clear()
    {
        lods_.clear();
        Assert(GetRenderModel() != nullptr);
        ModelDetail::PostToModel(*this, "ClearMeshes", &Render::RenderModel::ClearMeshes);
        AddLod();
    }

    // Merges this model and its kids into as few meshes as material, primitive type and skinning
    // allow, level by level. Three triangle meshes on level 0, two of them sharing a material and
    // all unskinned, end up as two.
    void Model::Collapse()
    {
        // Copying the list keeps the old levels and their meshes alive through Clear, so they can
        // be read while the new ones are filled.
        std::vector<std::shared_ptr<Lod>> old = lods_;
        Clear();
        for (size_t level = 0; level < old.size(); ++level)
        {
            const int lod = static_cast<int>(level);
            for (const auto& mesh : old[level]->meshes)
            {
                std::shared_ptr<Mesh> target = FindMesh(mesh->GetMaterial(), lod, mesh->GetPrimitiveSize(),
                                                        mesh->GetSkinned());
                if (!target)
                {
                    target = AddMesh(mesh->GetPrimitiveSize(), lod);
                    if (!target) continue;
                    target->SetMaterial(mesh->GetMaterial());
                    target->SetSkinned(mesh->GetSkinned());
                }
                mesh->AppendTo(target);
            }
        }
        auto self = std::static_pointer_cast<Model>(Self());
        // A copy of the list, so that detaching kids cannot disturb the loops. All kids are merged
        // before the first is detached, while their place in the hierarchy still stands.
        std::vector<std::shared_ptr<Entity>> detached = kids_;
        for (const auto& kid : detached) kid->CollapseInto(self);
        for (const auto& kid : detached) kid->SetParent(nullptr, true);
        // Done once at the end, because both this method and CollapseInto append to the same
        // target meshes many times.
        ModelDetail::ForEachMesh(lods_, [](const std::shared_ptr<Mesh>& mesh) { mesh->MarkModified(); });
        UpdateBounds(BOUNDS_LOCAL | BOUNDS_GLOBAL | BOUNDS_RECURSIVE);
    }

    void Model::SetLodDistance(float distance)
    {
        // An unchanged distance ends the call for the kids too, so those with a different value
        // keep it.
        if (distance == loddistance) return;
        loddistance = distance;
        ModelDetail::PostToModel(*this, "SetLodDistance", &Render::RenderModel::SetLodDistance, 0, distance);
        for (size_t n = 0; n < kids_.size(); ++n)
            if (auto kid = std::dynamic_pointer_cast<Model>(kids_[n])) kid->SetLodDistance(distance);
    }

    float Model::GetLodDistance()
    {
        return loddistance;
    }

    // Recomputes normals on the meshes of each level and marks them modified. The recursion passes
    // through model kids only: a kid of another type ends that branch, even if models hang below
    // it. The other recursive mesh operations here walk the same way.
    void Model::UpdateNormals(bool recursive)
    {
        ModelDetail::ForEachMesh(lods_, [](const std::shared_ptr<Mesh>& mesh) {
            mesh->UpdateNormals();
            mesh->MarkModified();
        });
        if (recursive)
            for (size_t n = 0; n < kids_.size(); ++n)
                if (auto kid = std::dynamic_pointer_cast<Model>(kids_[n])) kid->UpdateNormals(true);
    }

    void Model::UpdateTangents(bool recursive)
    {
        ModelDetail::ForEachMesh(lods_, [](const std::shared_ptr<Mesh>& mesh) {
            mesh->UpdateTangents();
            mesh->MarkModified();
        });
        if (recursive)
            for (size_t n = 0; n < kids_.size(); ++n)
                if (auto kid = std::dynamic_pointer_cast<Model>(kids_[n])) kid->UpdateTangents(true);
    }

    void Model::ClearEdgeNormals(bool recursive)
    {
        ModelDetail::ForEachMesh(lods_, [](const std::shared_ptr<Mesh>& mesh) {
            // Only triangle and quad meshes are asked to drop edge data; points and lines are
            // passed over.
            if (mesh->GetPrimitiveSize() == MESH_TRIANGLES || mesh->GetPrimitiveSize() == MESH_QUADS)
                mesh->ClearEdgeData();
        });
        if (recursive)
            for (size_t n = 0; n < kids_.size(); ++n)
                if (auto kid = std::dynamic_pointer_cast<Model>(kids_[n])) kid->ClearEdgeNormals(true);
    }

    void Model::UpdateEdgeNormals(float distance, float threshold, bool recursive)
    {
        Core::UpdateEdgeNormals(lods_, distance, threshold);
        if (recursive)
            for (size_t n = 0; n < kids_.size(); ++n)
                if (auto kid = std::dynamic_pointer_cast<Model>(kids_[n]))
                    kid->UpdateEdgeNormals(distance, threshold, true);
    }

    // Rebuilds the level list from converted meshes. A mesh whose conversion gives null is left
    // out of the result, so it disappears from the model.
    void Model::ConvertPrimitives(MeshPrimitives type, bool recursive)
    {
        std::vector<std::vector<std::shared_ptr<Mesh>>> converted(lods_.size());
        for (size_t level = 0; level < lods_.size(); ++level)
            for (const auto& mesh : lods_[level]->meshes)
                if (auto result = Veltrane::ConvertPrimitives(mesh, type)) converted[level].push_back(std::move(result));
        // Must follow the conversion, which reads the levels that Clear drops. Clear also empties
        // the mirror, and the AddMesh calls fill it again.
        Clear();
        for (size_t level = 0; level < converted.size(); ++level)
            for (auto& mesh : converted[level]) AddMesh(std::move(mesh), static_cast<int>(level));
        if (recursive)
            for (size_t n = 0; n < kids_.size(); ++n)
                if (auto kid = std::dynamic_pointer_cast<Model>(kids_[n])) kid->ConvertPrimitives(type, true);
    }

    void Model::Flip()
    {
        ModelDetail::ForEachMesh(lods_, [](const std::shared_ptr<Mesh>& mesh) { mesh->Flip(); });
    }

    // Moves the vertices, not the entity, so its matrix stays as it was. The bounds are refreshed
    // before the octree placement; RotateMeshes and ScaleMeshes follow the same order.
    void Model::TranslateMeshes(float x, float y, float z)
    {
        ModelDetail::ForEachMesh(lods_, [&](const std::shared_ptr<Mesh>& mesh) { mesh->Translate(x, y, z); });
        UpdateBounds(BOUNDS_LOCAL | BOUNDS_GLOBAL);
        UpdateOctreePlacement(false);
    }

    void Model::RotateMeshes(float pitch, float yaw, float roll)
    {
        ModelDetail::ForEachMesh(lods_, [&](const std::shared_ptr<Mesh>& mesh) { mesh->Rotate(pitch, yaw, roll); });
        UpdateBounds(BOUNDS_LOCAL | BOUNDS_GLOBAL);
        UpdateOctreePlacement(false);
    }

    void Model::ScaleMeshes(float x, float y, float z)
    {
        ModelDetail::ForEachMesh(lods_, [&](const std::shared_ptr<Mesh>& mesh) { mesh->Scale(x, y, z); });
        UpdateBounds(BOUNDS_LOCAL | BOUNDS_GLOBAL);
        UpdateOctreePlacement(false);
    }

    void Model::SetMaterial(std::shared_ptr<Material> m, bool recursive)
    {
        // The meshes come first, since the next line moves the pointer away.
        ModelDetail::ForEachMesh(lods_, [&](const std::shared_ptr<Mesh>& mesh) { mesh->SetMaterial(m); });
        Entity::SetMaterial(std::move(m), recursive);
    }

    // Bakes the local scale into the vertices of this model before the entity's own step runs.
    void Model::ApplyScaleToChildren()
    {
        // Read before Entity::ApplyScaleToChildren, so the vertices get the scale the entity had
        // on entry. With a scale of 2 on x, a vertex at 1.5 moves to 3.
        const Vec3 s = GetScale(false);
        // A mesh is listed by other models too when someone besides this
        // model's level holds it (instances, the asset's prototype): scaling
        // it in place would reshape them, so this model takes a copy first.
        bool replaced = false;
        // A mesh listed twice in this model alone also counts as shared. The first entry takes a
        // copy, the count drops to 1 and the second keeps the original, so each is scaled once.
        for (const auto& lod : lods_)
            for (auto& mesh : lod->meshes)
                if (mesh.use_count() > 1)
                {
                    mesh = mesh->Copy();
                    replaced = true;
                }
        ModelDetail::ForEachMesh(lods_, [&](const std::shared_ptr<Mesh>& mesh) {
            for (uint32_t v = 0, count = mesh->CountVertices(); v < count; ++v)
            {
                const Vec3 p = mesh->GetVertexPosition(v);
                mesh->SetVertexPosition(v, p.x * s.x, p.y * s.y, p.z * s.z);
            }
            mesh->UpdateBounds();
            mesh->MarkModified();
        });
        // The mirror must list the render meshes of the copies.
        if (replaced)
        {
            // Posted directly rather than through Model::AddMesh, which would append the meshes to
            // the level list a second time.
            ModelDetail::PostToModel(*this, "ClearMeshes", &Render::RenderModel::ClearMeshes);
            for (size_t level = 0; level < lods_.size(); ++level)
                for (const auto& mesh : lods_[level]->meshes)
                    ModelDetail::PostToModel(*this, "AddMesh", &Render::RenderModel::AddMesh, mesh->GetRenderMesh(),
                                             static_cast<int>(level));
        }
        Entity::ApplyScaleToChildren();
        UpdateBounds(BOUNDS_LOCAL | BOUNDS_GLOBAL);
    }

    // Splits the mode bits: the local box is computed here from the meshes of level 0, and the
    // remaining bits go to the entity. Without meshes on level 0 the entity supplies the local box
    // as well.
    void Model::UpdateBounds(int mode)
    {
        if (mode & BOUNDS_LOCAL)
        {
            if (lods_.empty() || lods_[0]->meshes.empty())
                Entity::UpdateBounds(BOUNDS_LOCAL);
            else
            {
                const auto& meshes = lods_[0]->meshes;
                Aabb box = meshes[0]->GetBounds();
                for (size_t n = 1; n < meshes.size(); ++n)
                {
                    const Aabb other = meshes[n]->GetBounds();
                    // Grows the box to enclose both: x ranges of -1 to 1 and 0 to 3 give -1 to 3.
                    box.min = Vec3(std::min(box.min.x, other.min.x), std::min(box.min.y, other.min.y),
                                   std::min(box.min.z, other.min.z));
                    box.max = Vec3(std::max(box.max.x, other.max.x), std::max(box.max.y, other.max.y),
                                   std::max(box.max.z, other.max.z));
                }
                box.Update();
                localbounds_ = box;
                PostRenderCommand(*this, "SetBounds", &Render::RenderNode::SetBounds, localbounds, 2);
            }
        }
        // The local bit is masked out so that the entity does not redo the box just set.
        if (mode & ~BOUNDS_LOCAL) Entity::UpdateBounds(mode & ~BOUNDS_LOCAL);
    }

    // Tests the segment against the meshes of level 0 and then against the kids. The work is done
    // in local space and the result is turned back to world space. With closest set, the segment
    // shrinks after each hit; otherwise the first mesh hit ends the search, kids included.
    bool Model::Pick(const Vec3& p0, const Vec3& p1, PickInfo& pick, float radius, bool closest, bool recursive,
                     PickFilter filter, std::shared_ptr<Object> extra)
    {
        auto self = std::static_pointer_cast<Entity>(Self());
        // A rejected model returns at once, so its kids are not tested either.
        if (filter && !filter(self, extra)) return false;
        if (physics_.pickmode != PICK_MESH || lods_.empty())
            return Entity::Pick(p0, p1, pick, radius, closest, recursive, filter, std::move(extra));
        const Mat4 global = GetMatrix(true);
        const Mat4 identity;
        const Vec3 a = TransformPoint(p0, identity, global);
        Vec3 b = TransformPoint(p1, identity, global);
        float testradius = 0.0f;
        if (radius != 0.0f)
        {
            const Vec3 s = global.GetScale();
            // The largest quotient is used, so the local radius is not too small along any axis. A
            // radius of 1 under a scale of 2, 1 and 0.5 gives 0.5, 1 and 2, and 2 is taken.
            testradius = std::max({radius / s.x, radius / s.y, radius / s.z});
        }
        bool hit = false;
        PickInfo best;
        for (const auto& mesh : lods_[0]->meshes)
        {
            if (auto m = mesh->GetMaterial(); m && !m->GetPickable()) continue;
            Aabb box = mesh->GetBounds();
            if (!box.IntersectsLine(a, b, testradius)) continue;
            // Each mesh works on its own copy, so a miss leaves the caller's pick as it was.
            PickInfo attempt = pick;
            if (!mesh->Pick(a, b, attempt, testradius, closest)) continue;
            attempt.entity = self;
            attempt.mesh = mesh;
            if (!closest)
            {
                attempt.position = TransformPoint(attempt.position, global, identity);
                attempt.normal = TransformNormal(attempt.normal, global, identity);
                pick = std::move(attempt);
                return true;
            }
            best = std::move(attempt);
            // Later meshes are tested only up to this point, so whatever they hit lies nearer. The
            // position must stay local until the loop ends, because the segment is local too.
            b = best.position;
            hit = true;
        }
        if (hit)
        {
            best.position = TransformPoint(best.position, global, identity);
            best.normal = TransformNormal(best.normal, global, identity);
            pick = std::move(best);
            // The kids must beat the hit: the segment now ends there.
            const Vec3 end = pick.position;
            Entity::Pick(p0, end, pick, radius, closest, recursive, nullptr, std::move(extra));
            // True whatever the kids' test returned, because a mesh of this model was hit.
            return true;
        }
        return Entity::Pick(p0, p1, pick, radius, closest, recursive, filter, std::move(extra));
    }

    // Kind 0 removes the collider. Any other kind besides 1 and 2 leaves the present one, as does
    // a model without an asset or an asset that yields no collider.
    void Model::SetCollisionShape(int kind)
    {
        if (kind == 0) SetCollider(nullptr);
        // 1: the convex form, 2: the mesh form, both made once per asset.
        if ((kind != 1 && kind != 2) || !modelbase) return;
        if (auto collider = modelbase->GetCollider(kind == 1)) SetCollider(collider);
    }

    // Appends this model's meshes to the matching meshes of the target, creating those that are
    // missing. Marking them modified and updating bounds is left to Collapse, which does it once
    // for all kids.
    void Model::CollapseInto(std::shared_ptr<Model> target)
    {
        // Takes vertices from this model's space to the world and on into the target's space. With
        // no rotation or scale, a model at x 12 and a target at x 10 give a shift of 2.
        const Mat4 relative = target->GetMatrix(true).Inverse() * GetMatrix(true);
        for (size_t level = 0; level < lods_.size(); ++level)
        {
            const int lod = static_cast<int>(level);
            for (const auto& mesh : lods_[level]->meshes)
            {
                std::shared_ptr<Mesh> merged =
                    target->FindMesh(mesh->GetMaterial(), lod, mesh->GetPrimitiveSize(), mesh->GetSkinned());
                if (!merged)
                {
                    merged = target->AddMesh(mesh->GetPrimitiveSize(), lod);
                    if (!merged) continue;
                    merged->SetMaterial(mesh->GetMaterial());
                    merged->SetSkinned(mesh->GetSkinned());
                }
                mesh->AppendTo(merged, relative);
            }
        }
        // Comes last because it gives the target pointer away, which the loop above still uses.
        Entity::CollapseInto(std::move(target));
    }

    // Writes the model's part of a scene entry under one "model" object. The asset path appears
    // only with an asset and the package only when its path is not empty, while "islimb" is always
    // written.
    bool Model::SaveSceneKeys(nlohmann::json& entry)
    {
        nlohmann::json keys = nlohmann::json::object();
        if (modelbase)
        {
            keys["path"] = RelativePath(modelbase->path).ToUtf8();
            if (!modelbase->packagepath.empty()) keys["package"] = RelativePath(modelbase->packagepath).ToUtf8();
        }
        keys["islimb"] = modelnode;
        entry["model"] = std::move(keys);
        return true;
    }

    // Restores only the limb flag; the paths written by SaveSceneKeys are not read here. A missing
    // or non-boolean flag leaves the current value, and false is returned only when there is no
    // "model" object.
    bool Model::LoadSceneKeys(const nlohmann::json& entry)
    {
        auto found = entry.find("model");
        if (found == entry.end() || !found->is_object()) return false;
        auto limb = found->find("islimb");
        if (limb != found->end() && limb->is_boolean()) modelnode = limb->get<bool>();
        return true;
    }

    // Finishes what the constructor cannot do, since placement and posting need a model that has a
    // shared owner and a world. A null world gives a detached model with just its empty level 0.
    std::shared_ptr<Model> CreateModel(std::shared_ptr<World> world)
    {
        auto model = std::make_shared<Model>();
        // Set before anything is posted, because the render queue is reached through the model's
        // world.
        model->world = world;
        if (world)
        {
            model->UpdateOctreePlacement(false);
            Assert(model->GetRenderModel() != nullptr);
            PostRenderCommand(*model, "SetWorld", &Render::RenderNode::SetWorld, world->renderworld);
        }
        return model;
    }
}
