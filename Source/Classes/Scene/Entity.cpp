/*
 * Holds the main-thread state of a scene entity and posts commands to its render and physics
 * mirrors when that state changes. The local position, quaternion and scale are relative to the
 * parent and matrix_ is in world space; UpdateMatrix leads from the first to the second,
 * UpdateLocalTransform back. UpdateTransform rebuilds the matrix, then the kids, then bounds,
 * octree placement, sounds and components. Recursive bounds are lazy: a change marks them dirty up
 * to the root, and they are rebuilt when needed. Roots are filed in the octree and stand there for
 * their whole hierarchy. Work for the world goes into its queues, where an entity is entered once.
 */
#include "Scene/Entity.h"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "Audio/Sound.h"
#include "Audio/SoundDevice.h"
#include "Audio/Speaker.h"
#include "Core/GameEngine.h"
#include "Core/Print.h"
#include "Math/TransformFunctions.h"
#include "Physics/Collider.h"
#include "Physics/Joint.h"
#include "Physics/NavAgent.h"
#include "Physics/NavTile.h"
#include "Physics/PhysicsPlayer.h"
#include "Scene/Camera.h"
#include "Scene/MirrorCommands.h"
#include "Scene/OctreeNode.h"
#include "Scene/World.h"
#include "Scene/CComponent.h"

namespace Veltrane
{
    namespace EntityDetail
    {
        // World space.
        const Mat4 identity;

        // Enters the entity into one of its world's queues; the lookup comes
        // first, so an entity already queued costs no new reference.
        void Enqueue(World::EntitySet& queue, Entity& entity)
        {
            std::weak_ptr<Object> self = entity.weak_from_this();
            if (queue.find(self) != queue.end()) return;
            queue.insert(std::static_pointer_cast<Entity>(self.lock()));
        }

        // Holds the transform lock at a value for a scope.
        class LockOverride
        {
        public:
            // The old value comes back when the scope ends, so an outer lock survives. While the
            // scope lasts, code reached from it that sets this entity's transform sees the value
            // given here: 0 lets the change take effect at once, 1 has it stored without starting
            // a nested update.
            LockOverride(int32_t& lock, int32_t value) : lock(lock), saved(lock) { lock = value; }
            ~LockOverride() { lock = saved; }

        private:
            int32_t& lock;
            int32_t saved;
        };

        // The fourth component is 0 because the axes are directions: a translation does not act on
        // them. The translation row of the matrix is left alone.
        void SetAxes(Mat4& m, const Vec3& i, const Vec3& j, const Vec3& k)
        {
            m.i = Vec4(i.x, i.y, i.z, 0.0f);
            m.j = Vec4(j.x, j.y, j.z, 0.0f);
            m.k = Vec4(k.x, k.y, k.z, 0.0f);
        }

        // Multiplies the scale already in the axes, so callers pass a matrix with unit axes to end
        // at exactly s. Axes of length 2 with a factor of 3 would end at 6.
        void ScaleAxes(Mat4& m, const Vec3& s)
        {
            m.i = m.i * Vec4(s.x);
            m.j = m.j * Vec4(s.y);
            m.k = m.k * Vec4(s.z);
        }

        // Point turns axis 0 (X) or 1 (Y) by standing it where Z stands:
        // the axes (i, j, k) become (-k, j, i) for X, a quarter turn about Y,
        // and (i, -k, j) for Y, a quarter turn about X, so the other axes
        // keep their sides.
        Mat4 AxisToZ(const Mat4& m, int axis)
        {
            Mat4 r = m;
            if (axis == 0)
            {
                r.i = -m.k;
                r.k = m.i;
            }
            else
            {
                r.j = -m.k;
                r.k = m.j;
            }
            return r;
        }

        // Undoes AxisToZ. For axis 0 that one yields (-k, j, i); here the first axis is taken from
        // the third, giving i, and the third from the negated first, giving k again. An axis other
        // than 0 is treated as Y in both.
        Mat4 ZToAxis(const Mat4& m, int axis)
        {
            Mat4 r = m;
            if (axis == 0)
            {
                r.i = m.k;
                r.k = -m.i;
            }
            else
            {
                r.j = m.k;
                r.k = -m.j;
            }
            return r;
        }
    }
    using EntityDetail::identity;

    // The names without an underscore are bound to the members with one, so code that has just
    // written position_ or recursiveboundsdirty_ sees the new value under the plain name as well.
    Entity::Entity()
        : position(position_), rotation(rotation_), quaternion(quaternion_), scale(scale_), matrix(matrix_),
          color(color_), kids(kids_), components(components_), velocity(velocity_), omega(omega_),
          collider(collider_), tags(tags_), parent(parent_), material(material_), renderlayers(renderlayers_),
          transformlock(transformlock_), recursiveboundsdirty(recursiveboundsdirty_), globalbounds(globalbounds_),
          recursivebounds(recursivebounds_), localbounds(localbounds_), boundsmargin(boundsmargin_),
          basebounds(basebounds_), mappingoffset(mappingoffset_), mappingscale(mappingscale_), fogmode(fogmode_),
          transform(transform_), physics(physics_), navigation(navigation_), octree(octree_), render(render_)
    {
    }

    // Self() must not be used from here on, so the steps below work on plain references and
    // members. A mirror gets its last command before the pointer to it is dropped, because the
    // command is sent through that pointer.
    Entity::~Entity()
    {
        navigation_.mesh.reset();
        // Counted while the components are still in the list, so the world learns that the set its
        // components pass works from has changed. An entity without components has nothing to
        // report.
        if (!components_.empty()) ComponentsChanged();
        for (auto& component : components_) component->entity.reset();
        if (octree_.node)
        {
            // No shared pointer to this entity can be made any more.
            std::shared_ptr<Core::OctreeNode> node = octree_.node;
            node->RemoveEntity(*this);
            octree_.node.reset();
        }
        navigation_.obstacle = false;
        UpdateNavObstacle();
        if (render_.node)
        {
            PostRenderCommand(*this, "Remove", &Render::RenderNode::Remove);
            render_.node.reset();
        }
        // A slot of -1 means the entity is not in the world's slot table. The index is checked
        // against the table's size before the slot is emptied.
        if (worldslot >= 0)
        {
            std::shared_ptr<World> w = world.lock();
            if (w && size_t(worldslot) < w->entityslots.size()) w->entityslots[worldslot].reset();
            worldslot = -1;
        }
        audio.sounds.clear();
        // Joints are held weakly: one that still exists is broken, since it cannot go on without
        // this entity, and one already gone is passed over.
        for (auto& entry : physics_.joints)
            if (auto joint = entry.lock()) joint->Break();
        physics_.joints.clear();
        // Every kid held elsewhere becomes a root where it stands; the others
        // go with this list.
        std::vector<std::shared_ptr<Entity>> orphans;
        // The list is swapped out first, so this entity already has no kids while BecomeRoot runs
        // on them.
        orphans.swap(kids_);
        for (auto& kid : orphans) kid->BecomeRoot();
        orphans.clear();
        // A shadow record still waiting in the world's list loses its entity here but keeps the
        // bounds it was made with.
        if (octree_.shadowupdatequeued)
        {
            octree_.shadowupdatequeued = false;
            if (auto record = octree_.shadowupdaterecord.lock()) record->entity.reset();
        }
        ReleasePhysicsNode();
    }

    void Entity::ReleasePhysicsNode()
    {
        if (!physics_.node) return;
        // The body belongs to the physics thread, which may be stepping it.
        PostPhysicsCommand(*this, "DestroyBody", &Physics::PhysicsNode::DestroyBody);
        physics_.node.reset();
    }

    // The JSON object is made on first use, so an entity without such settings carries none. The
    // reference stays good until physics_.data is replaced, which CopyTo does to its target.
    nlohmann::json& Entity::PhysicsData()
    {
        if (!physics_.data) physics_.data = std::make_unique<nlohmann::json>(nlohmann::json::object());
        return *physics_.data;
    }

    void Entity::BecomeRoot()
    {
        // Its parent is going: SetParent cannot tell that from no parent at
        // all, so the kid is detached here.
        parent_.reset();
        // With the parent pointer cleared, this copies the world matrix into the local values, so
        // the kid stays where it was.
        UpdateLocalTransform();
        PostRenderCommand(*this, "SetParent", &Render::RenderNode::SetParent, std::shared_ptr<Render::RenderNode>());
        UpdateOctreePlacement(false);
    }

    // Several changes between two passes of the world cost one entry, because the queue takes an
    // entity once. Without a render mirror or a world there is nobody to tell.
    void Entity::QueueRenderUpdate()
    {
        if (!render_.node) return;
        if (auto w = world.lock()) EntityDetail::Enqueue(w->movedentities, *this);
    }

    // The entity itself adds nothing to the model here; the request is passed down so that kids
    // can.
    void Entity::CollapseInto(std::shared_ptr<Model> model)
    {
        for (size_t n = 0; n < kids_.size(); ++n) kids_[n]->CollapseInto(model);
    }

    // The parent goes first, with the world placement kept. SetHidden then deals with a root and
    // takes it out of the octree, and the placement that SetParent queued finds it hidden and
    // leaves it out.
    void Entity::DetachFromScene()
    {
        SetParent(nullptr, true);
        SetHidden(true);
        SetPhysicsMode(PHYSICS_DISABLED);
    }

    // The kids share the same material object, not copies of it, so a later change to the material
    // shows on the whole hierarchy.
    void Entity::SetMaterial(std::shared_ptr<Material> m, bool recursive)
    {
        material_ = m;
        if (recursive)
            for (size_t n = 0; n < kids_.size(); ++n) kids_[n]->SetMaterial(m, true);
    }

    void Entity::SetMappingOffset(const Vec2& offset)
    {
        SetMappingOffset(offset.x, offset.y);
    }

    void Entity::SetMappingOffset(float x, float y)
    {
        // Keeps the fraction, in the range from 0 up to but not including 1: 2.25 becomes 0.25,
        // and -0.25 becomes -0.25 + 1 = 0.75.
        auto wrap = [](float v) {
            float w = v - std::floor(v);
            // A tiny negative value rounds up to 1.
            return w < 1.0f ? w : 0.0f;
        };
        mappingoffset_ = Vec2(wrap(x), wrap(y));
    }

    void Entity::SetMappingScale(const Vec2& scale)
    {
        SetMappingScale(scale.x, scale.y);
    }

    void Entity::SetMappingScale(float x, float y)
    {
        // Values outside -16 to 16 are pulled to the nearer end, so 20 is stored as 16 and -20 as
        // -16. Negative scales are kept.
        mappingscale_ = Vec2(std::clamp(x, -16.0f, 16.0f), std::clamp(y, -16.0f, 16.0f));
    }

    // Posts when the flag really changes, so Collide, AttachComponent and the components can call
    // it freely. CreatePhysicsNode relies on this check and lowers the flag first to force a post.
    void Entity::SetCollisionCallbacks(bool on)
    {
        if (on == physics_.collisioncallbacks) return;
        physics_.collisioncallbacks = on;
        PostPhysicsCommand(*this, "SetRecordCollisions", &Physics::PhysicsNode::SetRecordCollisions, on);
    }

    void Entity::SyncPhysicsMatrix()
    {
        PostPhysicsCommand(*this, "SetMatrix", &Physics::PhysicsNode::SetMatrix, matrix_);
    }

    // An entity's count covers its whole subtree, so a change climbs to the root. Moving a branch
    // with 2 lights takes 2 from the old parent and its ancestors and adds 2 to the new ones.
    void Entity::AddLightCount(int32_t n)
    {
        render_.lightcount += n;
        if (auto p = parent.lock()) p->AddLightCount(n);
    }

    void Entity::UpdateSounds()
    {
        if (audio.sounds.empty()) return;
        Vec3 here = GetPosition(true);
        // Finished speakers are dropped while walking. erase returns the element after the removed
        // one, so the iterator advances in the other branch alone and no speaker is skipped.
        for (auto speaker = audio.sounds.begin(); speaker != audio.sounds.end();)
        {
            (*speaker)->SetPosition(here);
            if ((*speaker)->GetState() == SPEAKER_STOPPED)
                speaker = audio.sounds.erase(speaker);
            else
                ++speaker;
        }
    }

    // Like the light count, this is a total for the subtree and climbs to the root, but it is also
    // posted to the render mirror at each level. Moving a branch with 3 renderables passes -3 to
    // the old parent and 3 to the new one.
    void Entity::AddRenderableCount(int32_t n)
    {
        if (n == 0) return;
        render_.renderablecount += n;
        PostRenderCommand(*this, "SetRenderableCount", &Render::RenderNode::SetRenderableCount, render_.renderablecount);
        if (auto p = parent.lock()) p->AddRenderableCount(n);
        // A total below 0 means that more was withdrawn than had been added, so the bookkeeping
        // along this branch has come apart.
        if (render_.renderablecount < 0) RuntimeError("Renderable entity count error.");
    }

    void Entity::RemoveFromOctree()
    {
        if (!octree_.node) return;
        // Held here: the entity may hold the only reference to its cell.
        std::shared_ptr<Core::OctreeNode> node = octree_.node;
        node->RemoveEntity(std::static_pointer_cast<Entity>(Self()));
        octree_.node.reset();
    }

    // With now false a root is merely queued in octreeupdates, so several moves before the next
    // pass cost one search. The call with now true does the search and changes the cell.
    void Entity::UpdateOctreePlacement(bool now)
    {
        if (!parent.expired())
        {
            // A kid is covered by its root's recursive bounds and so has no cell of its own; one
            // it still holds from its time as a root is given up.
            RemoveFromOctree();
            return;
        }
        // A camera stays in the root node.
        if (octree_.node && dynamic_cast<Camera*>(this))
        {
            UpdateBounds(BOUNDS_RECURSIVE);
            return;
        }
        if (!now)
        {
            if (auto w = world.lock()) EntityDetail::Enqueue(w->octreeupdates, *this);
            return;
        }
        // The search goes by the recursive box, which may be out of date after a move, so it is
        // rebuilt first.
        if (recursiveboundsdirty) UpdateBounds(BOUNDS_RECURSIVE);
        std::shared_ptr<World> w = world.lock();
        if (!w || !w->octree) return;
        if (GetHidden(true))
        {
            if (octree_.node) RemoveFromOctree();
            return;
        }
        const Aabb& box = recursivebounds;
        std::shared_ptr<Core::OctreeNode> target;
        if (Core::OctreeNode* node = octree_.node.get())
        {
            // When the box still fits the present cell, or the cell is the topmost one and has no
            // parent to go to, the search can start at this cell. Otherwise it starts again from
            // the octree's root.
            if (node->bounds.ContainsAabb(box) || node->parent.expired())
            {
                // Most moves stay in their cell: a leaf needs no search.
                if (node->level <= 0)
                {
                    node->MarkChanged();
                    return;
                }
                // A smaller cell below this one may fit the box better, for instance after the
                // entity shrank, so a cell that is not a leaf is searched downward.
                target = node->FindNode(box);
                if (target.get() == node)
                {
                    node->MarkChanged();
                    return;
                }
            }
            else
                target = w->octree->FindNode(box);
        }
        else
            target = dynamic_cast<Camera*>(this) ? w->octree : w->octree->FindNode(box);
        // The early returns above leave no way here to the same cell.
        if (target == octree_.node) RuntimeError("WAT");
        // RemoveFromOctree works on octree_.node and clears it, so it has to run before the new
        // cell is entered. The other way round it would take the entity out of the new cell.
        RemoveFromOctree();
        target->AddEntity(std::static_pointer_cast<Entity>(Self()));
    }

    // The walk itself does nothing to the entities it reaches; without the recursive flag the call
    // has no effect.
    void Entity::NotifyKids(bool recursive)
    {
        if (!recursive) return;
        for (size_t n = 0; n < kids_.size(); ++n) kids_[n]->NotifyKids(true);
    }

    void Entity::QueueShadowUpdate()
    {
        // One waiting record per entity is enough. The count covers the subtree, so an entity that
        // is not drawn itself still reports when something below it is. Static entities do not
        // move and report nothing.
        if (octree_.shadowupdatequeued || render_.renderablecount <= 0 || !render_.castshadows || transform_.isstatic) return;
        std::shared_ptr<World> w = world.lock();
        if (!w) return;
        // The root of a hierarchy reports for all of it.
        if (auto p = parent.lock())
        {
            p->QueueShadowUpdate();
            return;
        }
        if (recursiveboundsdirty) UpdateBounds(BOUNDS_RECURSIVE);
        // The record takes a copy of the box as it is now. Callers that move the entity call this
        // before they change the matrix, so the record describes the place being left.
        auto record = std::make_shared<ShadowUpdate>();
        record->bounds = recursivebounds;
        record->node = octree_.node;
        record->entity = std::static_pointer_cast<Entity>(Self());
        w->shadowupdates.push_back(record);
        // The record is remembered so that the destructor can take the entity out of it while it
        // still waits in the world's list.
        octree_.shadowupdaterecord = record;
        octree_.shadowupdatequeued = true;
    }

    void Entity::UpdateNavObstacle()
    {
        // An obstacle counts when its whole chain of ancestors are obstacles too. A flagged kid
        // under a parent without the flag is therefore kept out of the navigation tiles.
        bool counts = navigation_.obstacle;
        for (auto a = parent.lock(); counts && a; a = a->parent.lock())
            if (!a->navigation.obstacle) counts = false;
        // The tiles the obstacle has lain in so far are invalidated before the list is cleared,
        // because afterwards nothing here would know which ones they were.
        if (counts)
        {
            for (auto& entry : navigation_.tiles)
                if (auto tile = entry.lock()) tile->Invalidate();
        }
        navigation_.tiles.clear();
        if (!counts) return;
        // The world's navigation pass files it in the tiles it now overlaps.
        if (auto w = world.lock()) EntityDetail::Enqueue(w->movedobstacles, *this);
    }

    void Entity::UpdateHook()
    {
    }

    void Entity::InvalidateRecursiveBounds()
    {
        // An entity that is already dirty has passed the mark up before, so the climb stops here
        // and repeated changes below one root stay cheap.
        if (recursiveboundsdirty) return;
        if (auto p = parent.lock())
        {
            if (!p->recursiveboundsdirty) p->InvalidateRecursiveBounds();
        }
        else
            UpdateOctreePlacement(false);
        recursiveboundsdirty_ = true;
    }

    // Applies the local values. The order matters: the kids read this entity's matrix, so it must
    // be rebuilt before they are updated, and the bounds, the octree and the components follow
    // when the matrices below are in place.
    void Entity::UpdateTransform()
    {
        if (transform_.isstatic) return;
        std::shared_ptr<Entity> p = parent.lock();
        // Before the matrix changes, so that the shadow record holds the bounds of the old place.
        QueueShadowUpdate();
        UpdateMatrix(false);
        {
            EntityDetail::LockOverride unlocked(transformlock_, 0);
            UpdateKidTransforms();
        }
        FinishTransformUpdate(p != nullptr);
    }

    // The part UpdateTransform and SetMatrix share once the matrices stand. The global box comes
    // first, since the recursive box and the octree placement are built from it.
    void Entity::FinishTransformUpdate(bool haveparent)
    {
        UpdateBounds(BOUNDS_GLOBAL);
        InvalidateRecursiveBounds();
        // A root is queued for placement even when its recursive bounds were already dirty, in
        // which case the call above returned without doing so.
        if (!haveparent) UpdateOctreePlacement(false);
        if (navigation_.obstacle) UpdateNavObstacle();
        UpdateSounds();
        // By index: a component may add another.
        for (size_t n = 0; n < components_.size(); ++n) components_[n]->MatrixChanged();
    }

    // Derives the local values from matrix_, for callers that hold the world placement fixed while
    // the parent changes or that were given a world matrix.
    void Entity::UpdateLocalTransform()
    {
        if (transform_.isstatic) return;
        std::shared_ptr<Entity> p = parent.lock();
        if (p)
        {
            position_ = TransformPoint(matrix_.GetTranslation(), identity, p->matrix);
            quaternion_ = TransformRotation(matrix_.GetQuaternion(), identity, p->matrix);
            // Divided axis by axis: a world scale of 6 under a parent scaled by 2 gives a local
            // scale of 3.
            scale_ = matrix_.GetScale() / p->matrix.GetScale();
        }
        else
        {
            position_ = matrix_.GetTranslation();
            quaternion_ = matrix_.GetQuaternion();
            scale_ = matrix_.GetScale();
        }
        // The Euler angles are derived from the quaternion, so both describe the same rotation
        // after the change.
        rotation_ = quaternion_.GetRotation();
    }

    void Entity::UpdateMatrix(bool recursive)
    {
        matrix_.MakeTransform(position_, quaternion_, scale_);
        // The parent's matrix stands on the left, so the local transform acts first. With an
        // unrotated, unscaled parent at x = 10, a local x of 2 lands at 12 in the world.
        if (auto p = parent.lock()) matrix_ = p->matrix * matrix_;
        QueueRenderUpdate();
        if (physics_.node) SyncPhysicsMatrix();
        if (recursive)
            for (size_t n = 0; n < kids_.size(); ++n) kids_[n]->UpdateMatrix(true);
    }

    // Mode 1 makes full copies of the kids, other values make instances; CopyInto chooses between
    // them. The copies are made in the target's world, as SetParent raises an error for entities
    // of different worlds.
    void Entity::CopyKids(std::shared_ptr<Entity> target, int mode, bool flag)
    {
        std::shared_ptr<World> w = target->GetWorld();
        // Counted first: the target may be this entity.
        for (size_t n = 0, count = kids_.size(); n < count; ++n)
        {
            // Held by value, because the kid list may grow while the loop runs when the target is
            // this entity, and a reference into it could then dangle.
            std::shared_ptr<Entity> kid = kids_[n];
            std::shared_ptr<Entity> made = mode == 1 ? kid->Copy(w, true, flag) : kid->Instantiate(w, true, flag);
            // With global false the copied local values stay, so the new kid stands to the target
            // as the original stands to this entity.
            made->SetParent(target, false);
        }
        target->UpdateBounds(BOUNDS_RECURSIVE);
    }

    void Entity::CopyTo(std::shared_ptr<Entity> target, bool fullcopy)
    {
        Entity& t = *target;
        // An instance carries the uuid of its source; a full copy keeps its own.
        if (!fullcopy) t.uuid = uuid;
        t.physics_.elasticity = physics_.elasticity;
        t.physics_.staticfriction = physics_.staticfriction;
        t.physics_.kineticfriction = physics_.kineticfriction;
        t.physics_.sweptcollision = physics_.sweptcollision;
        t.navigation_.obstacle = navigation_.obstacle;
        t.SetRenderLayers(renderlayers, false);
        t.SetShadows(GetShadows());
        // The JSON is cloned, so a later change to one entity does not reach the other. It happens
        // before SetCollisionType below, which writes into the target's data and would otherwise
        // have its entry replaced.
        t.physics_.data = physics_.data ? std::make_unique<nlohmann::json>(*physics_.data) : nullptr;
        t.SetOctreeCategory(octree_.category, false);
        t.SetCollisionType(GetCollisionType(), false);
        // The transform is written straight to the members. The setters would run a transform
        // update after each value, with the others still missing.
        t.position_ = position_;
        t.rotation_ = rotation_;
        t.scale_ = scale_;
        t.quaternion_ = quaternion_;
        t.matrix_ = matrix_;
        t.color_ = color_;
        t.localbounds_ = localbounds_;
        t.globalbounds_ = globalbounds_;
        t.recursivebounds_ = recursivebounds_;
        t.UpdateBounds(BOUNDS_LOCAL | BOUNDS_GLOBAL | BOUNDS_RECURSIVE);
        // Rebuilds the target's matrix from the copied local values under the target's own parent,
        // in place of the matrix taken over above.
        t.UpdateMatrix(false);
        t.name = name;
        if (physics_.node) t.CreatePhysicsNode();
        if (collider_) t.SetCollider(collider_);
        if (t.physics.node && t.GetWorld())
            PostPhysicsCommand(t, "SetMatrix", &Physics::PhysicsNode::SetMatrix, matrix_.Normalize());
        PostRenderCommand(t, "SetBounds", &Render::RenderNode::SetBounds, t.globalbounds, 0);
        PostRenderCommand(t, "SetBounds", &Render::RenderNode::SetBounds, t.recursivebounds, 1);
        t.modelnode = modelnode;
        t.modelroot = modelroot;
        t.physics_.pickmode = physics_.pickmode;
        t.boundsmargin_ = boundsmargin_;
        t.basebounds_ = basebounds_;
        if (GetMass() != 0.0f) t.SetMass(GetMass());
        t.SetFloatSetting(GetFloatSetting());
        t.UpdateOctreePlacement(false);
        // How a hidden source's state reaches the copy's render node.
        t.SetHidden(GetHidden(false));
        t.Sync();
        t.properties = properties.copy(true);
        t.CopyFields(*this);
        std::shared_ptr<World> w = t.GetWorld();
        // A kind that is not copied returns null from Copy and is left out. The copies are started
        // in a loop of their own further down, so a component that looks for its neighbours in
        // Start finds them already attached.
        for (size_t n = 0; n < components_.size(); ++n)
        {
            std::shared_ptr<Component> copy = components_[n]->Copy();
            if (!copy) continue;
            t.components_.push_back(copy);
            t.ComponentsChanged();
            copy->entity = target;
            // Without a world there is no components pass to join and no step to report
            // collisions.
            if (w)
            {
                EntityDetail::Enqueue(w->updatingentities, t);
                t.SetCollisionCallbacks(true);
            }
        }
        // By index: a component may add another when it starts.
        for (size_t n = 0; n < t.components_.size(); ++n) t.components_[n]->Start();
    }

    // A kid with a mass is passed over and keeps its world matrix when the parent moves. Kids
    // without a mass follow the parent and carry the update down to their own kids.
    void Entity::UpdateKidTransforms()
    {
        for (size_t n = 0; n < kids_.size(); ++n)
            if (kids_[n]->physics.mass == 0.0f) kids_[n]->UpdateTransform();
    }

    // SetParent calls this for a parent that has no mirror yet, so that a kid's mirror has
    // something to hang from. An existing mirror is kept.
    void Entity::EnsureRenderNode()
    {
        if (render_.node) return;
        render_.node = std::make_shared<Render::RenderNode>();
        // No other thread knows the node yet.
        render_.node->renderablecount = render_.renderablecount;
    }

    // Makes the physics mirror that fits the mode and, when there is a world, its body. The
    // settings are written straight into the new node before the first command hands it to the
    // physics thread; later changes go by command. An existing node is kept, so a change of kind
    // has to release it first.
    void Entity::CreatePhysicsNode()
    {
        if (!physics_.node)
        {
            // Asking for a node is taken as asking for a body, so a disabled entity turns into a
            // rigid body here. SetMass relies on this.
            if (physics_.mode == PHYSICS_DISABLED) physics_.mode = PHYSICS_RIGIDBODY;
            std::shared_ptr<World> w = world.lock();
            // The physics world starts before the first body is made on it.
            if (w) w->StartPhysics();
            auto self = std::static_pointer_cast<Entity>(Self());
            if (physics_.mode == PHYSICS_PLAYER)
            {
                auto player = std::make_shared<Physics::PhysicsPlayer>();
                player->height = physics_.playerheight;
                player->radius = physics_.playerradius;
                player->stepHeight = physics_.playerstepheight;
                player->crouchHeight = physics_.playercrouchheight;
                player->controllerMass = physics_.mass;
                player->currentMatrix = matrix_;
                player->previousMatrix = matrix_;
                physics_.node = player;
                player->mass = physics_.mass;
                player->gravity = physics_.gravitymode;
                player->recordCollisions = physics_.collisioncallbacks;
                player->collisionType = physics_.collisiontype;
                player->entity = self;
                // The body gets unit axes, without the entity's scale. For the other node kind
                // further down, the scale is handed over as a separate value.
                player->matrix = matrix_.Normalize();
                player->damping = physics_.damping;
                // Without a world the node just holds the settings, and no body is created for it.
                if (w)
                {
                    player->world = w->physicsworld;
                    PostPhysicsCommand(*this, "CreateBody", &Physics::PhysicsNode::CreateBody);
                    PostPhysicsCommand(*this, "SetMass", &Physics::PhysicsNode::SetMass, physics_.mass);
                }
            }
            else if (physics_.mode == PHYSICS_RIGIDBODY || physics_.mode == PHYSICS_KINEMATICBODY || physics_.mode == 6)
            {
                auto node = std::make_shared<Physics::PhysicsNode>();
                physics_.node = node;
                node->entity = self;
                // Mode 6 shares the node class of the rigid and kinematic bodies and is told apart
                // by this flag. A mode outside those handled here gets no node, which is why
                // SetCollider checks for one afterwards.
                node->modesix = physics_.mode == 6;
                node->recordCollisions = physics_.collisioncallbacks;
                node->matrix = matrix_.Normalize();
                node->staticFriction = physics_.staticfriction;
                node->mass = physics_.mass;
                node->collisionType = physics_.collisiontype;
                node->kineticFriction = physics_.kineticfriction;
                node->elasticity = physics_.elasticity;
                node->swept = physics_.sweptcollision;
                node->scale = scale_;
                node->gravity = physics_.gravitymode;
                node->damping = physics_.damping;
                if (w)
                {
                    node->world = w->physicsworld;
                    // The body has to exist before the shape, mass and sweep commands that follow
                    // can act on it, so its creation is queued first.
                    PostPhysicsCommand(*this, "CreateBody", &Physics::PhysicsNode::CreateBody);
                    if (collider_)
                        PostPhysicsCommand(*this, "SetShape", &Physics::PhysicsNode::SetShape, collider_->physicsShape);
                    PostPhysicsCommand(*this, "SetMass", &Physics::PhysicsNode::SetMass, physics_.mass);
                    if (physics_.sweptcollision)
                        PostPhysicsCommand(*this, "SetSweptCollision", &Physics::PhysicsNode::SetSweptCollision, true);
                }
            }
        }
        // The new node hears the flag by command too.
        if (physics_.collisioncallbacks)
        {
            // Lowered first, because SetCollisionCallbacks ignores a value it already holds and
            // would post nothing to the new node.
            physics_.collisioncallbacks = false;
            SetCollisionCallbacks(true);
        }
    }

    int32_t Entity::CountRenderables()
    {
        // A drawn collider is included in the renderable count, so it is taken off again: a count
        // of 3 with the collider shown gives 2.
        return render_.colliderrenderable ? render_.renderablecount - 1 : render_.renderablecount;
    }

    // The mode is a set of bits, worked through from local to global to recursive because each box
    // is built from the one before. The number sent with SetBounds tells the mirror which box it
    // gets: 0 global, 1 recursive, 2 local.
    void Entity::UpdateBounds(int mode)
    {
        if (mode & BOUNDS_LOCAL)
        {
            // Merged into a point at the origin, so the box always holds the
            // entity's own origin too.
            localbounds_ = Aabb();
            if (collider_) localbounds_.Merge(collider_->bounds);
            PostRenderCommand(*this, "SetBounds", &Render::RenderNode::SetBounds, localbounds, 2);
        }
        if (mode & BOUNDS_GLOBAL)
        {
            // The recursive box contains the global one, so it is marked out of date here, up to
            // the root, even when the caller did not ask for it.
            InvalidateRecursiveBounds();
            // A local box without extent becomes a single point at the entity's world position.
            if (localbounds.radius <= 0.0f)
            {
                Vec3 here = matrix_.GetTranslation();
                globalbounds_ = Aabb(here, here);
            }
            else
                globalbounds_ = TransformAabb(localbounds_, matrix_, identity, true);
            PostRenderCommand(*this, "SetBounds", &Render::RenderNode::SetBounds, globalbounds, 0);
        }
        // A clean recursive box is not rebuilt even when asked for. Callers that know it is out of
        // date mark it first.
        if ((mode & BOUNDS_RECURSIVE) && recursiveboundsdirty)
        {
            recursiveboundsdirty_ = false;
            // Starts from the entity's own box and grows it by the kids' recursive boxes. On one
            // axis, an own extent of 0 to 1 and a kid from 3 to 5 give 0 to 5.
            Aabb box = globalbounds;
            for (size_t n = 0; n < kids_.size(); ++n)
            {
                Entity& kid = *kids_[n];
                if (kid.recursiveboundsdirty) kid.UpdateBounds(BOUNDS_RECURSIVE);
                const Aabb& other = kid.recursivebounds;
                // fmin and fmax return the other operand when one is NaN, so a coordinate that is
                // not a number in one box does not spread to the hierarchy.
                box.min = Vec3(std::fmin(box.min.x, other.min.x), std::fmin(box.min.y, other.min.y),
                               std::fmin(box.min.z, other.min.z));
                box.max = Vec3(std::fmax(box.max.x, other.max.x), std::fmax(box.max.y, other.max.y),
                               std::fmax(box.max.z, other.max.z));
            }
            // The corners were written directly, so the box has to bring the values derived from
            // them up to date before it is stored and posted.
            box.Update();
            recursivebounds_ = box;
            PostRenderCommand(*this, "SetBounds", &Render::RenderNode::SetBounds, recursivebounds, 1);
        }
        if (navigation_.obstacle) UpdateNavObstacle();
    }

    void Entity::SetRenderLayers(uint32_t layers, bool recursive)
    {
        if (layers == renderlayers_) return;
        renderlayers_ = layers;
        // Before there is an engine the layers are just stored, and the demand for a render mirror
        // does not apply yet.
        if (!Core::GameEngine::Existing()) return;
        Assert(render_.node != nullptr);
        PostRenderCommand(*this, "SetRenderLayers", &Render::RenderNode::SetRenderLayers, layers);
        if (recursive)
            for (size_t n = 0; n < kids_.size(); ++n) kids_[n]->SetRenderLayers(layers, true);
    }

    uint32_t Entity::GetRenderLayers()
    {
        return renderlayers;
    }

    // The entity leaves its former agent first, so it is listed with one agent at a time. A null
    // agent therefore just detaches it and returns false.
    bool Entity::Attach(std::shared_ptr<NavAgent> agent)
    {
        Detach();
        if (!agent) return false;
        agent->entities.push_back(std::static_pointer_cast<Entity>(Self()));
        // The local transform at this moment is kept as the offset from the agent.
        navigation_.agentoffset = Mat4(position_, quaternion_, scale_);
        navigation_.agent = agent;
        return true;
    }

    void Entity::Detach()
    {
        // The references stay: a later Attach overwrites them.
        if (auto agent = navigation_.agent.lock())
        {
            // The sweep also drops entries whose entities are gone, so the agent's list does not
            // fill up with dead references.
            auto& entities = agent->entities;
            entities.erase(std::remove_if(entities.begin(), entities.end(),
                                          [this](const std::weak_ptr<Entity>& entry) {
                                              auto entity = entry.lock();
                                              return !entity || entity.get() == this;
                                          }),
                           entities.end());
        }
        LeaveBone();
    }

    // Flags the next placement sent to the render mirror as a fresh start of the motion. The
    // physics stamp names the coming frame: at frame 100 it is set to 101.
    void Entity::Sync()
    {
        render_.resetmotion = true;
        QueueRenderUpdate();
        if (auto w = world.lock()) physics_.stamp = w->framenumber + 1;
    }

    // From here on the transform setters return without a change and QueueShadowUpdate reports
    // nothing for the entity. A move has to be made before this call.
    void Entity::Staticize(bool recursive)
    {
        transform_.isstatic = true;
        QueueRenderUpdate();
        if (recursive)
            for (size_t n = 0; n < kids_.size(); ++n) kids_[n]->Staticize(true);
    }

    void Entity::SetFloatSetting(float value)
    {
        floatsetting = value;
    }

    float Entity::GetFloatSetting()
    {
        return floatsetting;
    }

    int Entity::GetPhysicsMode()
    {
        return physics_.mode;
    }

    void Entity::SetPhysicsMode(int mode)
    {
        if (mode == physics_.mode) return;
        // Stored first, because CreatePhysicsNode picks the node's class by it.
        physics_.mode = mode;
        if (mode == PHYSICS_RIGIDBODY || mode == PHYSICS_PLAYER || mode == 6)
        {
            // A body of the new kind, made from the current settings.
            ReleasePhysicsNode();
            CreatePhysicsNode();
        }
        else if (mode == PHYSICS_DISABLED)
            ReleasePhysicsNode();
        PhysicsData()["physicsmode"] = mode;
    }

    float Entity::GetDistance(std::shared_ptr<Entity> entity)
    {
        Assert(entity);
        return GetDistance(entity->GetPosition(true));
    }

    float Entity::GetDistance(float x, float y, float z)
    {
        return GetDistance(Vec3(x, y, z));
    }

    // Measured in world space between the entity's origin and the point; the extent of the bounds
    // plays no part. The other overloads end here.
    float Entity::GetDistance(const Vec3& point)
    {
        return matrix_.GetTranslation().DistanceToPoint(point);
    }

    // Locks nest. While the count is not 0, setters such as SetPosition and SetScale store their
    // value and leave the update to UnlockTransform, so several changes cost one update.
    void Entity::LockTransform()
    {
        ++transformlock_;
    }

    void Entity::UnlockTransform(int mode)
    {
        // Unmatched, the count would stay below 0 and every later transform
        // change would be stored without taking effect.
        if (transformlock == 0)
        {
            Assert(false);
            return;
        }
        // Just the outermost unlock applies the stored values: after two locks the first unlock
        // leaves the count at 1 and returns here.
        if (--transformlock_ != 0) return;
        // Mode 1 runs the full update. Mode 2 rebuilds the matrices of the hierarchy without
        // touching bounds, octree or components. With another mode the stored values wait for the
        // next update.
        if (mode == 1)
            UpdateTransform();
        else if (mode == 2)
            UpdateMatrix(true);
    }

    std::shared_ptr<World> Entity::GetWorld()
    {
        return world.lock();
    }

    std::shared_ptr<Entity> Entity::GetParent()
    {
        return parent.lock();
    }

    float Entity::GetBoundsMargin()
    {
        return boundsmargin;
    }

    void Entity::SetBoundsMargin(float margin)
    {
        if (margin == boundsmargin) return;
        boundsmargin_ = margin;
        // The recursive box need not be asked for: the global step marks it dirty, and it is
        // rebuilt when next needed.
        UpdateBounds(BOUNDS_LOCAL | BOUNDS_GLOBAL);
    }

    void Entity::SetMass(float m)
    {
        if (m == physics_.mass) return;
        // A negative mass is stored as 0, so -5 becomes 0 here and for the body, while the JSON
        // below keeps the -5.
        physics_.mass = m > 0.0f ? m : 0.0f;
        physics_.explicitmass = false;
        // A mass gives the entity a body even without a collider. The call does nothing when there
        // already is a node.
        CreatePhysicsNode();
        PostPhysicsCommand(*this, "SetMass", &Physics::PhysicsNode::SetMass, physics_.mass);
        // As given: a scene keeps what was asked for.
        if (physics_.node) PhysicsData()["mass"] = m;
    }

    float Entity::GetMass()
    {
        return physics_.mass;
    }

    int Entity::GetOctreeCategory()
    {
        return octree_.category;
    }

    void Entity::SetOctreeCategory(int category, bool recursive)
    {
        // The category indexes the cells' lists.
        if (category < 0 || category > 4) RuntimeError("Index out of range.");
        std::shared_ptr<Core::OctreeNode> node = octree_.node;
        if (node)
        {
            auto self = std::static_pointer_cast<Entity>(Self());
            // Taken out while the old category is still set, since that tells the cell which list
            // to look in, and entered again under the new one.
            node->RemoveEntity(self);
            octree_.category = category;
            node->AddEntity(self);
        }
        else
            octree_.category = category;
        if (recursive)
            for (size_t n = 0; n < kids_.size(); ++n) kids_[n]->SetOctreeCategory(category, true);
    }

    // A global position is converted into the parent's space, because position_ is the value the
    // matrix is built from. Under an unrotated, unscaled parent at x = 10, a world x of 12 is
    // stored as 2.
    void Entity::SetPosition(float x, float y, float z, bool global)
    {
        if (transform_.isstatic) return;
        Vec3 p(x, y, z);
        if (global)
        {
            if (p == matrix_.GetTranslation()) return;
            std::shared_ptr<Entity> par = parent.lock();
            position_ = par ? TransformPoint(p, identity, par->matrix) : p;
        }
        else
        {
            if (p == position_) return;
            position_ = p;
        }
        // While the transform is locked the new value waits in position_ until UnlockTransform
        // applies it.
        if (transformlock == 0) UpdateTransform();
    }

    // For placement in the plane: the local z stays as it is.
    void Entity::SetPosition(float x, float y)
    {
        SetPosition(x, y, position_.z, false);
    }

    void Entity::SetPosition(const Vec3& p, bool global)
    {
        SetPosition(p.x, p.y, p.z, global);
    }

    void Entity::SetRotation(const Quat& q, bool global)
    {
        if (transform_.isstatic) return;
        std::shared_ptr<Entity> par = parent.lock();
        // Without a parent, global and local rotation are the same, so a root takes the second
        // branch in both cases. A world rotation under a parent is converted before it is stored.
        if (global && par)
            quaternion_ = TransformRotation(q, identity, par->matrix);
        else
        {
            if (quaternion_ == q) return;
            quaternion_ = q;
        }
        rotation_ = quaternion_.GetRotation();
        if (transformlock == 0) UpdateTransform();
    }

    Quat Entity::GetQuaternion(bool global)
    {
        return global ? matrix_.GetQuaternion() : quaternion_;
    }

    // The offset runs along the world's axes when global is set and along the parent's otherwise.
    // Move is the one that follows the entity's own axes.
    void Entity::Translate(float x, float y, float z, bool global)
    {
        if (transform_.isstatic || (x == 0.0f && y == 0.0f && z == 0.0f)) return;
        SetPosition(GetPosition(global) + Vec3(x, y, z), global);
    }

    void Entity::Translate(const Vec3& offset, bool global)
    {
        Translate(offset.x, offset.y, offset.z, global);
    }

    // A single angle turns about the local Z axis, matching SetRotation(float), which sets the Z
    // angle.
    void Entity::Turn(float angle)
    {
        Turn(0.0f, 0.0f, angle, false);
    }

    void Entity::Turn(float x, float y, float z, bool global)
    {
        if (transform_.isstatic || (x == 0.0f && y == 0.0f && z == 0.0f)) return;
        std::shared_ptr<Entity> par = parent.lock();
        Quat turn(Vec3(x, y, z));
        if (!global)
        {
            // The turn goes first, so it is about the entity's own axes.
            Quat q = (turn * matrix_.GetQuaternion()).Normalize();
            quaternion_ = par ? TransformRotation(q, identity, par->matrix) : q;
        }
        else
        {
            // Scale and translation are set aside, because the turn is worked out on unit axes
            // about the world's origin and would otherwise swing the entity around that origin.
            Vec3 s = matrix_.GetScale();
            Vec4 t = matrix_.t;
            Mat4 r;
            r.MakeRotation(turn);
            matrix_ = r * matrix_.Normalize();
            // Only the axes turn; the entity stays where it is.
            matrix_.t = t;
            // The local rotation is read back from the turned matrix while its axes still have
            // unit length; the scale returns after that.
            quaternion_ = matrix_.GetQuaternion();
            if (par) quaternion_ = TransformRotation(quaternion_, identity, par->matrix);
            EntityDetail::ScaleAxes(matrix_, s);
        }
        rotation_ = quaternion_.GetRotation();
        if (transformlock == 0) UpdateTransform();
    }

    void Entity::Turn(const Vec3& angles, bool global)
    {
        Turn(angles.x, angles.y, angles.z, global);
    }

    // Scale is local, so it multiplies with the scales of the ancestors: 3 under a parent scaled
    // by 2 shows as 6.
    void Entity::SetScale(const Vec3& s)
    {
        SetScale(s.x, s.y, s.z);
    }

    void Entity::SetScale(float x, float y, float z)
    {
        if (transform_.isstatic) return;
        scale_ = Vec3(x, y, z);
        if (transformlock == 0) UpdateTransform();
    }

    void Entity::SetScale(float s)
    {
        SetScale(s, s, s);
    }

    Aabb Entity::GetBaseBounds()
    {
        return basebounds;
    }

    void Entity::Move(float x, float y, float z)
    {
        if (transform_.isstatic || (x == 0.0f && y == 0.0f && z == 0.0f)) return;
        Vec3 offset(x, y, z);
        // A unit direction: the entity's scale does not stretch the move.
        Vec3 direction = TransformNormal(offset, matrix_, identity);
        // The length comes from the offset itself, so (0, 0, 3) moves an entity with a scale of 2
        // by 3 units, not 6.
        Vec3 t = matrix_.GetTranslation() + direction * offset.Length();
        matrix_.t = Vec4(t.x, t.y, t.z, matrix_.t.w);
        std::shared_ptr<Entity> par = parent.lock();
        // The new world position is carried back into the parent's space, because the update
        // rebuilds the matrix from position_.
        position_ = par ? TransformPoint(t, identity, par->matrix) : t;
        UpdateTransform();
    }

    void Entity::Move(const Vec3& offset)
    {
        Move(offset.x, offset.y, offset.z);
    }

    void Entity::SetMatrix(const Mat4& m, bool global)
    {
        if (transform_.isstatic) return;
        std::shared_ptr<Entity> p = parent.lock();
        // Asked for before matrix_ is replaced, so the record still describes the old place.
        QueueShadowUpdate();
        matrix_ = m;
        // A global matrix is final and the local values are derived from it. A local one is the
        // reverse: the values are read from it, and UpdateMatrix puts the parent's transform on
        // top.
        if (global)
            UpdateLocalTransform();
        else
        {
            position_ = m.GetTranslation();
            // The scale is taken out of the axes before the rotation is read from them; it is kept
            // separately in scale_.
            quaternion_ = m.Normalize().GetQuaternion();
            rotation_ = quaternion_.GetRotation();
            scale_ = m.GetScale();
            UpdateMatrix(false);
        }
        QueueRenderUpdate();
        PostPhysicsCommand(*this, "SetMatrix", &Physics::PhysicsNode::SetMatrix, matrix_);
        {
            EntityDetail::LockOverride locked(transformlock_, 1);
            UpdateKidTransforms();
        }
        FinishTransformUpdate(p != nullptr);
    }

    Vec3 Entity::GetPosition(bool global)
    {
        return global ? matrix_.GetTranslation() : position_;
    }

    Vec3 Entity::GetScale(bool global)
    {
        return global ? matrix_.GetScale() : scale_;
    }

    // The world matrix is stored, the local one is put together on request from the local values.
    Mat4 Entity::GetMatrix(bool global)
    {
        return global ? matrix_ : Mat4(position_, quaternion_, scale_);
    }

    Aabb Entity::GetBounds(int mode)
    {
        switch (mode)
        {
        case BOUNDS_LOCAL:
            return localbounds;
        case BOUNDS_GLOBAL:
            return globalbounds;
        case BOUNDS_RECURSIVE:
            // This is where the lazy box is paid for: a run of moves costs one rebuild, when
            // somebody reads it.
            if (recursiveboundsdirty) UpdateBounds(BOUNDS_RECURSIVE);
            return recursivebounds;
        default:
            // The mode must name one box. Combined bits, which UpdateBounds accepts, end here.
            RuntimeError("Invalid parameter.");
        }
    }

    void Entity::SetRotation(float x, float y, float z, bool global)
    {
        if (transform_.isstatic) return;
        Vec3 e(x, y, z);
        // Compared in angles and for local rotations alone. A global value cannot be compared with
        // rotation_, which is relative to the parent.
        if (!global && e == rotation_) return;
        std::shared_ptr<Entity> par = parent.lock();
        if (global && par)
        {
            quaternion_ = TransformRotation(Quat(e), identity, par->matrix);
            rotation_ = quaternion_.GetRotation();
        }
        else
        {
            // Kept as given, not wrapped.
            rotation_ = e;
            quaternion_ = Quat(e);
        }
        if (transformlock == 0) UpdateTransform();
    }

    void Entity::SetRotation(float angle)
    {
        SetRotation(rotation_.x, rotation_.y, angle, false);
    }

    void Entity::SetRotation(const Vec3& e, bool global)
    {
        SetRotation(e.x, e.y, e.z, global);
    }

    Vec3 Entity::GetRotation(bool global)
    {
        // A root answers with the angles it was given even for a global request, so 370 degrees
        // set on it reads back as 370. Under a parent the angles are worked out from the matrix.
        return global && !parent.expired() ? matrix_.GetRotation() : rotation_;
    }

    // Turns the given axis of the entity (0 X, 1 Y, 2 Z) along a world direction, builds the other
    // two at right angles to it, adds a roll about it and goes the part of the way that rate
    // gives. A direction of length 0 changes nothing.
    void Entity::AlignToVector(float x, float y, float z, int axis, float rate, float roll)
    {
        Vec3 v(x, y, z);
        if (transform_.isstatic || v.Length() == 0.0f) return;
        Vec3 n = v.Normalize();
        Quat q0 = matrix_.GetQuaternion();
        Vec4 t = matrix_.t;
        Vec3 s = matrix_.GetScale();
        // Unit axes, so the scale is put back once whatever the axis.
        Mat4 m = matrix_.Normalize();
        // Picks the helper for the cross products: X for steep directions, Y for flat ones. It
        // must not be parallel to n, since the product would then vanish; (0, 1, 0) crossed with Y
        // would be 0, so it is crossed with X.
        bool vertical = std::fabs(n.y) >= 0.5f;
        Mat4 r;
        switch (axis)
        {
        case 0: {
            Vec3 k = -n.Cross(vertical ? Vec3(1, 0, 0) : Vec3(0, 1, 0));
            // Of the two perpendicular directions the one toward positive Z is taken. For n = (1,
            // 0, 0) the product gives (0, 0, -1), which is flipped to (0, 0, 1), and the second
            // axis becomes (0, 1, 0): an unturned entity.
            if (k.z < 0.0f) k = -k;
            k = k.Normalize();
            EntityDetail::SetAxes(m, n, (-n.Cross(k)).Normalize(), k);
            if (roll != 0.0f)
            {
                // The roll stands on the right of the product, so it turns about the entity's own
                // aligned axis and leaves that axis pointing along n.
                r.MakeRotationX(roll);
                m = m * r;
            }
            break;
        }
        case 1: {
            // Built as for X, with Y along the direction. n = (0, 1, 0) is crossed with X, k
            // becomes (0, 0, 1) and the first axis (1, 0, 0), again an unturned entity.
            Vec3 k = -n.Cross(vertical ? Vec3(1, 0, 0) : Vec3(0, 1, 0));
            if (k.z < 0.0f) k = -k;
            k = k.Normalize();
            EntityDetail::SetAxes(m, n.Cross(k).Normalize(), n, k);
            if (roll != 0.0f)
            {
                r.MakeRotationY(roll);
                m = m * r;
            }
            break;
        }
        case 2: {
            // With Z along the direction no flip is needed: n = (0, 0, 1) gives (1, 0, 0) for the
            // first axis and (0, 1, 0) for the second.
            Vec3 i = (-n.Cross(vertical ? Vec3(1, 0, 0) : Vec3(0, 1, 0))).Normalize();
            EntityDetail::SetAxes(m, i, n.Cross(i).Normalize(), n);
            if (roll != 0.0f)
            {
                r.MakeRotationZ(roll);
                m = m * r;
            }
            break;
        }
        default:
            break;
        }
        // A rate of 0.5 goes half the way from the old rotation to the aligned one. At exactly 1
        // the axes built above are used as they are.
        if (rate != 1.0f) m.MakeRotation(q0.Slerp(m.GetQuaternion(), rate));
        // The entity turns on the spot: position and scale are put back as they were saved before
        // the alignment.
        m.t = t;
        EntityDetail::ScaleAxes(m, s);
        SetMatrix(m, true);
    }

    void Entity::AlignToVector(const Vec3& direction, int axis, float rate, float roll)
    {
        AlignToVector(direction.x, direction.y, direction.z, axis, rate, roll);
    }

    void Entity::SetCollisionType(int type, bool recursive)
    {
        if (type != physics_.collisiontype)
        {
            physics_.collisiontype = type;
            PostPhysicsCommand(*this, "SetCollisionType", &Physics::PhysicsNode::SetCollisionType, type);
        }
        // Written even when the type is unchanged, so the saved data names the type after a call
        // that merely confirms the default.
        PhysicsData()["collisiontype"] = type;
        if (recursive)
            for (size_t n = 0; n < kids_.size(); ++n) kids_[n]->SetCollisionType(type, true);
    }

    int Entity::GetCollisionType()
    {
        return physics_.collisiontype;
    }

    void Entity::SetColor(const Vec4& c, bool recursive)
    {
        SetColor(c.x, c.y, c.z, c.w, recursive);
    }

    void Entity::SetColor(float r, float g, float b, float a, bool recursive)
    {
        // The kids come first, before the check for an equal colour, so they are coloured even
        // when this entity already has the colour.
        if (recursive)
            for (size_t n = 0; n < kids_.size(); ++n) kids_[n]->SetColor(r, g, b, a, true);
        const Vec4 c(r, g, b, a);
        if (c == color_) return;
        color_ = c;
        // The colour travels with the next placement the world sends.
        QueueRenderUpdate();
    }

    // One value makes a grey with an alpha of 1.
    void Entity::SetColor(float v, bool recursive)
    {
        SetColor(v, v, v, 1.0f, recursive);
    }

    Vec4 Entity::GetColor()
    {
        return color_;
    }

    Vec3 Entity::GetVectorSetting()
    {
        return vectorsetting;
    }

    void Entity::Point(float x, float y, float z, int axis, float rate, float roll)
    {
        Point(Vec3(x, y, z), axis, rate, roll);
    }

    // Turns one axis of the entity toward a world point. Axis 2 goes through the Euler angles
    // directly; X and Y are handed to PointAxis. An axis outside 0 to 2 changes nothing.
    void Entity::Point(const Vec3& target, int axis, float rate, float roll)
    {
        if (transform_.isstatic || axis < 0 || axis > 2) return;
        Vec3 d = (target - GetPosition(true)).Normalize();
        constexpr float degrees = 57.29578f;
        // The pitch is negated because a positive one tilts Z downward. A target as far up as it
        // lies ahead, d = (0, 0.707, 0.707), gives a pitch of -45 and a yaw of 0; one straight
        // along X gives a yaw of 90.
        float pitch = -std::atan2(d.y, std::sqrt(d.x * d.x + d.z * d.z)) * degrees;
        float yaw = std::atan2(d.x, d.z) * degrees;
        if (axis == 2)
        {
            if (rate == 1.0f)
                SetRotation(pitch, yaw, roll, true);
            else
            {
                // For a partial turn the way is measured between quaternions, not angles, so the
                // entity takes the short way round instead of sweeping through pitch and yaw
                // separately.
                Quat q = matrix_.Normalize().GetQuaternion().Slerp(Quat(Vec3(pitch, yaw, roll)), rate);
                SetRotation(q.GetRotation(), true);
            }
            return;
        }
        PointAxis(Quat(Vec3(pitch, yaw, roll)), axis, rate);
    }

    void Entity::PointAxis(const Quat& target, int axis, float rate)
    {
        // The chosen axis is stood where Z stands, turned toward the target
        // as Z would be, and put back.
        Mat4 m = EntityDetail::AxisToZ(matrix_.Normalize(), axis);
        Quat turned = m.GetQuaternion().Slerp(target, rate);
        Mat4 r;
        r.MakeRotation(turned);
        // Putting the axis back moves the direction Z has reached to the chosen axis: for axis 0
        // the first axis becomes the third of the turned matrix.
        Quat q = EntityDetail::ZToAxis(r, axis).GetQuaternion();
        std::shared_ptr<Entity> par = parent.lock();
        quaternion_ = par ? TransformRotation(q, identity, par->matrix) : q;
        rotation_ = quaternion_.GetRotation();
        if (transformlock == 0) UpdateTransform();
    }

    void Entity::Point(std::shared_ptr<Entity> target)
    {
        Assert(target);
        Point(target->GetPosition(true), 2, 1.0f, 0.0f);
    }

    // The caller supplies the new entity. Its own state is copied before the kids, since they are
    // placed under it by its finished matrix.
    std::shared_ptr<Entity> Entity::CopyInto(std::shared_ptr<Entity> made, bool fullcopy, bool recursive, bool flag)
    {
        CopyTo(made, fullcopy);
        if (recursive) CopyKids(made, fullcopy ? 1 : 0, flag);
        return made;
    }

    std::shared_ptr<Entity> Entity::Copy()
    {
        return Copy(GetWorld(), true, true);
    }

    std::shared_ptr<Entity> Entity::Instantiate()
    {
        return Instantiate(GetWorld(), true, true);
    }

    // Adds to the results without clearing them and returns just the number found by this call.
    // The pattern is lowered once here, so the walk has to lower the names alone.
    int32_t Entity::FindChild(const WString& pattern, std::vector<std::shared_ptr<Entity>>& results,
                              bool casesensitive)
    {
        int32_t count = 0;
        FindDescendants(casesensitive ? pattern : pattern.Lower(), results, casesensitive, count);
        return count;
    }

    // Goes depth first: a kid comes before its own descendants, and these before the next kid. The
    // entity the search starts from is not tested.
    void Entity::FindDescendants(const WString& pattern, std::vector<std::shared_ptr<Entity>>& results,
                                 bool casesensitive, int32_t& count)
    {
        for (size_t n = 0; n < kids_.size(); ++n)
        {
            const std::shared_ptr<Entity>& kid = kids_[n];
            // Asked of the pattern, so one with only "?" wildcards is still one.
            if (pattern.Match(casesensitive ? kid->name : kid->name.Lower()))
            {
                results.push_back(kid);
                ++count;
            }
            kid->FindDescendants(pattern, results, casesensitive, count);
        }
    }

    std::shared_ptr<Entity> Entity::FindChild(const WString& name, bool casesensitive)
    {
        return FindDescendant(casesensitive ? name : name.Lower(), casesensitive);
    }

    // The first match in depth-first order wins, so a descendant of the first kid is found before
    // the second kid itself. The name must be equal in full, as no wildcards are tried here.
    std::shared_ptr<Entity> Entity::FindDescendant(const WString& name, bool casesensitive)
    {
        for (size_t n = 0; n < kids_.size(); ++n)
        {
            const std::shared_ptr<Entity>& kid = kids_[n];
            if ((casesensitive ? kid->name : kid->name.Lower()) == name) return kid;
            if (auto found = kid->FindDescendant(name, casesensitive)) return found;
        }
        return nullptr;
    }

    void Entity::SetHidden(bool hide)
    {
        if (hide == render_.hidden) return;
        render_.hidden = hide;
        PostRenderCommand(*this, "SetHidden", &Render::RenderNode::SetHidden, render_.hidden);
        QueueShadowUpdate();
        // Hidden roots are not kept in the octree; hidden kids are skipped
        // through their parents.
        if (!parent.expired()) return;
        if (render_.hidden)
            RemoveFromOctree();
        else
            UpdateOctreePlacement(false);
    }

    // With recursive set, an entity counts as hidden when an ancestor is, even though its own flag
    // is off.
    bool Entity::GetHidden(bool recursive)
    {
        if (render_.hidden || !recursive) return render_.hidden;
        std::shared_ptr<Entity> p = parent.lock();
        return p && p->GetHidden(true);
    }

    void Entity::SetCollider(std::shared_ptr<Collider> c)
    {
        if (c == collider_) return;
        collider_ = c;
        if (c)
        {
            // Mode 6 for the shape kinds that need it, and the collider's
            // display geometry, come with the colliders.
            if (physics_.mode == PHYSICS_DISABLED) SetPhysicsMode(PHYSICS_RIGIDBODY);
            // Has nothing left to do when the mode change above has made the node, but is needed
            // for an entity whose mode was set while no node existed.
            CreatePhysicsNode();
            if (!physics_.node) return;
            PostPhysicsCommand(*this, "SetShape", &Physics::PhysicsNode::SetShape, c->physicsShape);
        }
        else
        {
            // Without shape or mass there is nothing for a body to do, so it is released. A body
            // with a mass stays and is told to drop its shape.
            if (physics_.mass == 0.0f) ReleasePhysicsNode();
            if (physics_.node)
                PostPhysicsCommand(*this, "SetShape", &Physics::PhysicsNode::SetShape,
                                   std::shared_ptr<Physics::PhysicsShape>());
            PostRenderCommand(*this, "SetColliderMesh", &Render::RenderNode::SetColliderMesh,
                              std::shared_ptr<Render::RenderMesh>());
        }
        // The local box comes from the collider.
        InvalidateRecursiveBounds();
        // The recursive part works on a dirty box alone, which the mark set just before ensures.
        UpdateBounds(BOUNDS_LOCAL | BOUNDS_GLOBAL | BOUNDS_RECURSIVE);
    }

    // Moves the entity with its subtree to another parent, or to none. With global set it stays in
    // place and its local values change; otherwise the local values stay and it moves. A local x
    // of 12 under an unrotated parent at x = 10 becomes 2 in the first case and lands at 22 in the
    // second.
    void Entity::SetParent(std::shared_ptr<Entity> newparent, bool global)
    {
        std::shared_ptr<Entity> old = parent.lock();
        if (newparent == old) return;
        if (newparent.get() == this) RuntimeError("Cannot parent an entity to itself.");
        if (newparent)
        {
            // Checked before anything is changed, so a refused parent leaves both hierarchies as
            // they were.
            if (GetWorld() != newparent->GetWorld()) RuntimeError("Entities must be in same world.");
            for (auto a = newparent; a; a = a->parent.lock())
                if (a.get() == this) RuntimeError("Cannot parent an entity to its own subhierarchy.");
        }
        // Leaving the old parent's kids must not end this entity while it works.
        std::shared_ptr<Entity> self = std::static_pointer_cast<Entity>(Self());
        // The old parent gives up the light and renderable totals of the whole branch, and its box
        // is marked, before the entity leaves its list.
        if (old)
        {
            if (render_.lightcount > 0) old->AddLightCount(-render_.lightcount);
            old->AddRenderableCount(-render_.renderablecount);
            old->InvalidateRecursiveBounds();
            auto& siblings = old->kids_;
            for (auto kid = siblings.begin(); kid != siblings.end(); ++kid)
            {
                if (kid->get() == this)
                {
                    siblings.erase(kid);
                    break;
                }
            }
            // Cleared before the local values are worked out, so that the entity is treated as a
            // root in between. The step for a new parent then starts from a correct world matrix.
            parent_.reset();
            if (global)
                UpdateLocalTransform();
            else
                UpdateMatrix(false);
        }
        parent_ = newparent;
        if (newparent)
        {
            // A kid has no cell of its own, so the one it held as a root is given up before it
            // joins the new parent.
            RemoveFromOctree();
            if (render_.lightcount > 0) newparent->AddLightCount(render_.lightcount);
            newparent->AddRenderableCount(render_.renderablecount);
            newparent->InvalidateRecursiveBounds();
            newparent->kids_.push_back(self);
            if (global)
                UpdateLocalTransform();
            else
                UpdateMatrix(false);
        }
        // The render mirrors repeat the hierarchy. A new parent without a mirror gets one first,
        // since this mirror is attached to it by pointer.
        if (render_.node)
        {
            if (newparent) newparent->EnsureRenderNode();
            PostRenderCommand(*this, "SetParent", &Render::RenderNode::SetParent,
                              newparent ? newparent->render.node : std::shared_ptr<Render::RenderNode>());
        }
        // Keeping the local values moved the entity: its box moves with it.
        if (!global) UpdateBounds(BOUNDS_GLOBAL);
        // With the old or new parent settled, the kids' world matrices are brought in line with
        // this entity's.
        UpdateKidTransforms();
        UpdateOctreePlacement(false);
    }

    void Entity::SetShadows(bool on)
    {
        if (on == render_.castshadows) return;
        // Reported before and after, so the old and the new place both count.
        QueueShadowUpdate();
        render_.castshadows = on;
        QueueShadowUpdate();
        PostRenderCommand(*this, "SetShadows", &Render::RenderNode::SetShadows, render_.castshadows);
    }

    bool Entity::GetShadows()
    {
        return render_.castshadows;
    }

    void Entity::EmptyHook()
    {
    }

    std::shared_ptr<Collider> Entity::GetCollider()
    {
        return collider_;
    }

    // Tags, components, collisions and sound.

    void Entity::AddTag(const WString& tag)
    {
        // The entity keeps the tag as it was written, while the world files it in lower case.
        // Without a world the tag is known to the entity alone.
        tags_.insert(tag);
        std::shared_ptr<World> w = world.lock();
        if (!w) return;
        EntityDetail::Enqueue(w->tags[tag.Lower()], *this);
    }

    void Entity::RemoveTag(const WString& tag)
    {
        // The spelling must match in letter case here, unlike in the world's lower-case index.
        auto found = tags_.find(tag);
        if (found == tags_.end()) return;
        tags_.erase(found);
        std::shared_ptr<World> w = world.lock();
        if (!w) return;
        const WString lower = tag.Lower();
        // Another tag of the entity may differ only in letter case: the
        // world still finds the entity under it.
        for (const WString& other : tags_)
            if (other.Lower() == lower) return;
        auto entry = w->tags.find(lower);
        if (entry == w->tags.end()) return;
        auto self = entry->second.find(weak_from_this());
        if (self != entry->second.end()) entry->second.erase(self);
        // A tag nobody carries any more is taken out of the index, so empty sets do not pile up
        // there.
        if (entry->second.empty()) w->tags.erase(entry);
    }

    void Entity::ClearTags()
    {
        // RemoveTag erases from tags_, which would break a loop running over that set, so the loop
        // runs over a copy.
        const std::set<WString> copy = tags_;
        for (const WString& tag : copy) RemoveTag(tag);
        tags_.clear();
    }

    std::shared_ptr<CComponent> Entity::AddComponent(const ComponentCallbacks& callbacks, void* userdata, bool start)
    {
        auto component = std::make_shared<CComponent>(callbacks, userdata);
        AttachComponent(component);
        // Started after it is attached, so the component can already reach its entity in Start.
        if (start) component->Start();
        return component;
    }

    // The owner is set before the component enters the list, so code that finds it there finds it
    // complete. In a world it also joins the components pass and collision reports are switched
    // on; they stop again once the components decline.
    void Entity::AttachComponent(std::shared_ptr<Component> component)
    {
        component->entity = std::static_pointer_cast<Entity>(Self());
        components_.push_back(std::move(component));
        ComponentsChanged();
        if (!world.expired())
        {
            AddToUpdateSet();
            SetCollisionCallbacks(true);
        }
    }

    bool Entity::Collide(std::shared_ptr<Entity> other, const Vec3& position, const Vec3& normal, float speed,
                         std::shared_ptr<Material>)
    {
        // Counted afresh for this collision: components with nothing to do raise it through
        // Decline while the loop runs.
        declinedcount = 0;
        // By index, each held for its call: a component may add another.
        for (size_t n = 0; n < components_.size(); ++n)
        {
            std::shared_ptr<Component> component = components_[n];
            component->Collide(other, position, normal, speed);
        }
        // When 3 components gave 3 refusals nobody wants the reports, so they are switched off; an
        // entity without components ends here too with 0 and 0. A script that stores a Collision
        // function switches them on again.
        if (declinedcount == int32_t(components_.size()))
        {
            SetCollisionCallbacks(false);
            return false;
        }
        return true;
    }

    void Entity::RecordCollisions(bool on)
    {
        if (on == physics_.recordcollisions) return;
        physics_.recordcollisions = on;
        SetCollisionCallbacks(on || physics_.collisioncallbacks);
    }

    void Entity::AddToUpdateSet()
    {
        std::shared_ptr<World> w = world.lock();
        if (!w) return;
        // The size before and after shows whether the entity was really new to the set, so a
        // component change is reported for a true entry and not for a repeated call.
        const size_t before = w->updatingentities.size();
        EntityDetail::Enqueue(w->updatingentities, *this);
        if (w->updatingentities.size() != before) ComponentsChanged();
    }

    void Entity::ComponentsChanged()
    {
        // A bare counter: readers compare it to notice a change, and no other data is published
        // through it, so relaxed ordering is enough.
        if (std::shared_ptr<World> w = world.lock()) w->componentchanges.fetch_add(1, std::memory_order_relaxed);
    }

    // Plays a sound from the entity's world position. Returns null when the sound is culled for
    // the listener or no speaker could be made. The speaker is fully set up before it starts to
    // play.
    std::shared_ptr<Speaker> Entity::EmitSound(std::shared_ptr<Sound> sound, float range, float volume, float pitch,
                                               bool loop, bool cull)
    {
        const Vec3 here = GetPosition(true);
        if (sound && SoundCulled(cull, sound->channels, loop, range, here, GetSoundListenerPosition())) return nullptr;
        std::shared_ptr<Speaker> speaker = CreateSpeaker();
        if (!speaker) return nullptr;
        speaker->SetPosition(here);
        speaker->SetVolume(volume);
        speaker->SetPitch(pitch);
        speaker->SetLooping(loop);
        speaker->SetRange(range);
        speaker->SetSound(std::move(sound));
        speaker->Play();
        // Kept in the list so that UpdateSounds can move the speaker with the entity and drop it
        // once it has stopped.
        audio.sounds.push_back(speaker);
        return speaker;
    }

    // A world has one listener, so the entity takes the place of the former one.
    void Entity::Listen()
    {
        if (std::shared_ptr<World> w = world.lock()) w->listener = std::static_pointer_cast<Entity>(Self());
    }

    // Physics properties.

    void Entity::SetMass(float m, float a, float b, float c, float d, float e, float f)
    {
        physics_.mass = m;
        physics_.massextras = {a, b, c, d, e, f};
        physics_.explicitmass = true;
    }

    void Entity::SetFriction(float kinetic, float statical)
    {
        if (kinetic == physics_.kineticfriction && statical == physics_.staticfriction) return;
        physics_.kineticfriction = kinetic;
        physics_.staticfriction = statical;
        PostPhysicsCommand(*this, "SetFriction", &Physics::PhysicsNode::SetFriction, kinetic, statical);
        // The values are held for a node made later; the JSON entries are written when a node
        // already exists.
        if (!physics_.node) return;
        nlohmann::json& data = PhysicsData();
        data["staticFriction"] = statical;
        data["kineticFriction"] = kinetic;
    }

    Vec2 Entity::GetFriction()
    {
        // Kinetic friction is x and static friction is y, the same order as the parameters of
        // SetFriction.
        return Vec2(physics_.kineticfriction, physics_.staticfriction);
    }

    void Entity::SetElasticity(float e)
    {
        if (e == physics_.elasticity) return;
        physics_.elasticity = e;
        PostPhysicsCommand(*this, "SetElasticity", &Physics::PhysicsNode::SetElasticity, e);
        if (physics_.node) PhysicsData()["elasticity"] = e;
    }

    float Entity::GetElasticity()
    {
        return physics_.elasticity;
    }

    void Entity::SetDamping(float linear, float angular)
    {
        if (linear == physics_.damping.x && angular == physics_.damping.y) return;
        // Linear damping is kept in x and angular damping in y, as GetDamping returns them.
        physics_.damping = Vec2(linear, angular);
        PostPhysicsCommand(*this, "SetDamping", &Physics::PhysicsNode::SetDamping, linear, angular);
        nlohmann::json& data = PhysicsData();
        data["linearDamping"] = linear;
        data["angularDamping"] = angular;
    }

    Vec2 Entity::GetDamping()
    {
        return physics_.damping;
    }

    void Entity::SetGravityMode(bool on)
    {
        if (on == physics_.gravitymode) return;
        physics_.gravitymode = on;
        PostPhysicsCommand(*this, "SetGravityMode", &Physics::PhysicsNode::SetGravityMode, on);
    }

    bool Entity::GetGravityMode()
    {
        return physics_.gravitymode;
    }

    // The flag is kept on the entity too, so a body made later by CreatePhysicsNode starts with
    // it.
    void Entity::SetSweptCollision(bool on)
    {
        if (on == physics_.sweptcollision) return;
        physics_.sweptcollision = on;
        PostPhysicsCommand(*this, "SetSweptCollision", &Physics::PhysicsNode::SetSweptCollision, on);
    }

    bool Entity::GetSweptCollision()
    {
        return physics_.sweptcollision;
    }

    void Entity::SetVelocity(const Vec3& v, bool)
    {
        velocity_ = v;
        PostPhysicsCommand(*this, "SetVelocity", &Physics::PhysicsNode::SetVelocity, v.x, v.y, v.z);
    }

    void Entity::SetVelocity(float x, float y, float z, bool global)
    {
        SetVelocity(Vec3(x, y, z), global);
    }

    void Entity::SetAngularVelocity(const Vec3& w, bool)
    {
        omega_ = w;
        PostPhysicsCommand(*this, "SetOmega", &Physics::PhysicsNode::SetOmega, w.x, w.y, w.z);
    }

    void Entity::SetAngularVelocity(float x, float y, float z, bool global)
    {
        SetAngularVelocity(Vec3(x, y, z), global);
    }

    void Entity::AddForce(const Vec3& f, bool)
    {
        // Forces are passed on and not stored: nothing about them can be read back from the
        // entity.
        PostPhysicsCommand(*this, "AddForce", &Physics::PhysicsNode::AddForce, f.x, f.y, f.z);
    }

    void Entity::AddForce(float x, float y, float z, bool global)
    {
        AddForce(Vec3(x, y, z), global);
    }

    void Entity::AddTorque(const Vec3& t, bool)
    {
        PostPhysicsCommand(*this, "AddTorque", &Physics::PhysicsNode::AddTorque, t.x, t.y, t.z);
    }

    void Entity::AddTorque(float x, float y, float z, bool global)
    {
        AddTorque(Vec3(x, y, z), global);
    }

    void Entity::AddPointForce(float fx, float fy, float fz, float px, float py, float pz, bool global)
    {
        // The node carries local values into world space itself.
        PostPhysicsCommand(*this, "AddPointForce", &Physics::PhysicsNode::AddPointForce, fx, fy, fz, px, py, pz,
                           global);
    }

    void Entity::AddPointForce(const Vec3& f, const Vec3& p, bool global)
    {
        AddPointForce(f.x, f.y, f.z, p.x, p.y, p.z, global);
    }

    Vec3 Entity::GetVelocity(bool global)
    {
        // The velocity is held in world space and returned as it is, or carried into the entity's
        // space through its full matrix, scale included.
        return global ? velocity_ : TransformVector(velocity_, identity, matrix_);
    }

    Vec3 Entity::GetAngularVelocity(bool global)
    {
        // A spin is an axis with a rate, not Euler angles: it turns with the
        // entity's axes, and the entity's scale does not stretch it.
        return global ? omega_ : TransformVector(omega_, identity, matrix_.Normalize());
    }

    Vec3 Entity::GetPointVelocity(const Vec3& point)
    {
        const Vec3 arm = point - matrix_.GetTranslation();
        // The usual v + w x r, written as v - r x w. For an entity at rest that spins with (0, 0,
        // 1), a point 1 unit along X has r x w = (0, -1, 0) and so a velocity of (0, 1, 0).
        return GetVelocity(true) - arm.Cross(GetAngularVelocity(true));
    }

    Vec3 Entity::GetPointVelocity(float x, float y, float z)
    {
        return GetPointVelocity(Vec3(x, y, z));
    }

    // A plain entity has no geometry to build from, so building leaves it without a collider.
    void Entity::BuildCollider()
    {
        SetCollider(nullptr);
    }

    void Entity::SetInput(float heading, float forward, float sideways, float jump, bool crouch, float maxacceleration,
                          float maxdeceleration)
    {
        // Input means something to a player controller alone, so other modes drop it, as does a
        // player whose node or physics queue does not exist.
        if (physics_.mode != PHYSICS_PLAYER) return;
        auto player = std::dynamic_pointer_cast<Physics::PhysicsPlayer>(physics_.node);
        if (!player) return;
        std::shared_ptr<Core::ThreadManager> manager = MirrorCommandDetail::PhysicsQueue(*this);
        if (!manager) return;
        Physics::PhysicsPlayer::ControllerInput input;
        input.angle = heading;
        input.strafe = sideways;
        input.move = forward;
        input.jump = jump;
        input.crouch = crouch;
        input.maxAcceleration = maxacceleration;
        input.maxDeceleration = maxdeceleration;
        // The values go over together in one struct and one command, so the physics thread does
        // not see a half-updated input.
        MirrorCommandDetail::Post(*manager, "SetInput", std::move(player), &Physics::PhysicsPlayer::SetInput, input);
    }

    bool Entity::GetAirborne()
    {
        // The stored flag counts in player mode alone; it may be left over from an earlier mode.
        return physics_.mode == PHYSICS_PLAYER && physics_.airborne;
    }

    bool Entity::GetCrouched()
    {
        return physics_.crouched;
    }

    void Entity::SetNavObstacle(bool on)
    {
        if (on == navigation_.obstacle) return;
        // With the old value in place, so switching off renews the tiles
        // that held the obstacle.
        UpdateNavObstacle();
        navigation_.obstacle = on;
        PhysicsData()["navobstacle"] = on;
    }

    bool Entity::GetNavObstacle()
    {
        return navigation_.obstacle;
    }

    void Entity::SetPickMode(int mode, bool recursive)
    {
        if (mode != physics_.pickmode)
        {
            physics_.pickmode = mode;
            UpdateBounds(BOUNDS_LOCAL | BOUNDS_GLOBAL);
        }
        // The kids are reached even when this entity already has the mode, because theirs may
        // differ.
        if (recursive)
            for (size_t n = 0; n < kids_.size(); ++n) kids_[n]->SetPickMode(mode, true);
        PhysicsData()["pickmode"] = mode;
    }

    int Entity::GetPickMode()
    {
        return physics_.pickmode;
    }

    // Render properties.

    void Entity::SetReflection(bool on)
    {
        // The setting is held as an integer, so the flag is turned into 0 or 1 before the two are
        // compared.
        const int32_t value = on ? 1 : 0;
        if (value == render_.reflection) return;
        render_.reflection = value;
        PostRenderCommand(*this, "SetReflection", &Render::RenderNode::SetReflection, on);
    }

    bool Entity::GetReflection()
    {
        return render_.reflection != 0;
    }

    void Entity::SetOcclusionCulling(bool on, bool recursive)
    {
        if (on != render_.occlusionculling)
        {
            render_.occlusionculling = on;
            PostRenderCommand(*this, "SetOcclusionCulling", &Render::RenderNode::SetOcclusionCulling, on);
            // The cell is marked as changed, because what it holds is now to be treated
            // differently although nothing has moved.
            if (octree_.node) octree_.node->MarkChanged();
        }
        if (recursive)
            for (size_t n = 0; n < kids_.size(); ++n) kids_[n]->SetOcclusionCulling(on, true);
    }

    bool Entity::GetOcclusionCulling()
    {
        return render_.occlusionculling;
    }

    void Entity::SetFogMode(bool on)
    {
        if (on == fogmode_) return;
        fogmode_ = on;
        PostRenderCommand(*this, "SetFogMode", &Render::RenderNode::SetFogMode, on);
    }

    bool Entity::GetFogMode()
    {
        return fogmode;
    }

    void Entity::SetRenderParameters(float a, float b, float c, float d)
    {
        // The entity keeps no copy of these values, so each call posts them, even when they are
        // the same as before.
        PostRenderCommand(*this, "SetRenderParameters", &Render::RenderNode::SetRenderParameters, a, b, c, d);
    }

    bool Entity::AcceptsObject(std::shared_ptr<Object>)
    {
        return false;
    }

    // Climbs from the entity itself until it meets a model root. The chain must consist of model
    // nodes: an entity that is neither ends the search with null, even when a root stands further
    // up.
    std::shared_ptr<Entity> Entity::GetModelRoot()
    {
        for (auto e = std::static_pointer_cast<Entity>(Self()); e; e = e->parent.lock())
        {
            if (e->modelroot) return e;
            if (!e->modelnode) return nullptr;
        }
        return nullptr;
    }

    void Entity::SetFlag(bool on)
    {
        flag = on;
    }

    bool Entity::GetFlag()
    {
        return flag;
    }

    void Entity::SetIntSetting(int32_t value)
    {
        intsetting = value;
    }

    int32_t Entity::GetIntSetting()
    {
        return intsetting;
    }

    std::shared_ptr<Object> Entity::GetAttachedObject()
    {
        return attachedobject;
    }

    // A plain entity has nothing to add to the record, which counts as success; the same goes for
    // Load.
    bool Entity::Save(nlohmann::json&, std::shared_ptr<Stream>, std::shared_ptr<Map>, SaveFlags)
    {
        return true;
    }

    bool Entity::Load(nlohmann::json&, std::shared_ptr<Stream>, std::shared_ptr<Map>, LoadFlags)
    {
        return true;
    }
}
