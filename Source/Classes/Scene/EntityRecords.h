#pragma once

#include <array>
#include <cstdint>
#include <list>
#include <memory>
#include <set>

#include <nlohmann/json_fwd.hpp>

#include "Math/Mat4.h"
#include "Math/Quat.h"
#include "Math/Vec2.h"
#include "Math/Vec3.h"

namespace Veltrane
{
    class Bone;
    class Entity;
    class Joint;
    class Model;
    class NavAgent;
    class NavMesh;
    class Speaker;
    struct ShadowUpdate;

    namespace Core
    {
        class OctreeNode;
    }
    namespace Navigation
    {
        class NavTile;
    }
    namespace Physics
    {
        class PhysicsNode;
    }
    namespace Render
    {
        class RenderNode;
    }

    enum PhysicsMode : int32_t
    {
        PHYSICS_DISABLED = 0,
        PHYSICS_RIGIDBODY = 1,
        PHYSICS_PLAYER = 2,
        PHYSICS_SOFTBODY = 3,
        PHYSICS_KINEMATICBODY = 4,
        // Mode 6 has no name: a rigid body whose node carries the mode-6 flag.
    };

    enum CollisionType : int32_t
    {
        COLLISION_NONE = 0,
        COLLISION_PROP = 1,
        COLLISION_SCENE = 2,
        COLLISION_PLAYER = 3,
    };

    enum PickMode : int32_t
    {
        PICK_NONE = 0,
        PICK_MESH = 1,
        PICK_COLLIDER = 2,
    };

    // The bone of an animated model an entity rides on.
    struct BoneAttachment
    {
        std::weak_ptr<Model> model;
        std::weak_ptr<Entity> entity;
        std::weak_ptr<Bone> bone;
    };

    // An entity's state, one record per system it takes part in. Entity
    // holds one of each; those its operations keep in step with a mirror or
    // an invariant are its own, shown read-only (see Entity.h).

    // What governs the transform besides its values.
    struct EntityTransformState
    {
        // Set for good by Staticize: every transform setter is ignored.
        bool isstatic = false;
        // The bone the entity rides on (Attach), the entity's local
        // placement when it got on, and the bone's index in its model's list.
        BoneAttachment bone;
        Mat4 boneoffset;
        int32_t boneindex = 0;
    };

    // The body on the physics thread and what it is made from.
    struct EntityPhysics
    {
        // The mirror; null without a body.
        std::shared_ptr<Physics::PhysicsNode> node;
        int32_t mode = PHYSICS_DISABLED;
        // 0: not simulated.
        float mass = 0.0f;
        // The mass came with its six further values, kept here in argument order.
        bool explicitmass = false;
        std::array<float, 6> massextras{};
        int32_t collisiontype = COLLISION_PROP;
        float staticfriction = 0.9f;
        float kineticfriction = 0.5f;
        float elasticity = 0.4f;
        // Linear and angular.
        Vec2 damping = Vec2(0.1f, 0.1f);
        bool gravitymode = true;
        bool sweptcollision = false;
        bool collisioncallbacks = false;
        bool recordcollisions = false;
        int32_t pickmode = PICK_NONE;
        // Handed to a player body when one is made.
        float playerheight = 1.8f;
        float playerradius = 0.4f;
        float playerstepheight = 0.51f;
        float playercrouchheight = 1.2f;
        // What the last step applied reported of a player body.
        bool airborne = false;
        bool crouched = false;
        // Physics results stamped with a lower frame number are not applied.
        uint64_t stamp = 0;
        std::list<std::weak_ptr<Joint>> joints;
        // The settings under their scene-file keys; null while empty.
        std::unique_ptr<nlohmann::json> data;
    };

    // Navigation meshes, obstacles and agents.
    struct EntityNavigation
    {
        std::shared_ptr<NavMesh> mesh;
        // An obstacle counts only when every ancestor is one too; the tiles
        // hold it while it counts.
        bool obstacle = false;
        std::set<std::weak_ptr<Navigation::NavTile>, std::owner_less<>> tiles;
        // The agent the entity walks with (Attach), and its local placement
        // when it got on.
        std::weak_ptr<NavAgent> agent;
        Mat4 agentoffset;
    };

    struct EntityAudio
    {
        // Started by the entity and still playing; stopped ones leave at the
        // next transform update.
        std::list<std::shared_ptr<Speaker>> sounds;
    };

    // Where the world's octree files a root, and its part in the shadow pass.
    struct EntityOctreeLink
    {
        // Roots only; children are never filed in the octree.
        std::shared_ptr<Core::OctreeNode> node;
        // The view-distance class the octree files the entity under, 0 to 4.
        int32_t category = 3;
        // The entity's place in its cell's list of its category.
        int32_t entry = -1;
        // Listed among its cell's light holders, and where.
        bool subtreelisted = false;
        int32_t subtreeentry = -1;
        // The world holds a shadow-update record of this entity.
        bool shadowupdatequeued = false;
        std::weak_ptr<ShadowUpdate> shadowupdaterecord;
    };

    // The render node and what it shows.
    struct EntityRender
    {
        // The mirror; null without one.
        std::shared_ptr<Render::RenderNode> node;
        // What the node last heard of: the static flag, the global
        // placement, and whether it heard anything yet.
        bool renderstatic = false;
        bool resetmotion = false;
        bool newrender = true;
        Vec3 previousposition;
        Quat previousrotation;
        bool hidden = false;
        bool castshadows = false;
        int32_t reflection = 2;
        bool occlusionculling = false;
        // Renderable entities and lights in the subtree, the entity included.
        int32_t renderablecount = 0;
        int32_t lightcount = 0;
        // The entity counts itself as renderable because its collider is shown.
        bool colliderrenderable = false;
    };
}
