#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "Core/LuaReference.h"
#include "Core/LoadFlags.h"
#include "Core/Object.h"
#include "Core/String.h"
#include "Core/Table.h"
#include "Core/WString.h"
#include "Math/Aabb.h"
#include "Math/Mat4.h"
#include "Math/Quat.h"
#include "Math/Vec2.h"
#include "Math/Vec3.h"
#include "Math/Vec4.h"
#include "Scene/EntityRecords.h"

namespace Veltrane
{
    class Bone;
    class CComponent;
    class Collider;
    class Component;
    class Entity;
    class LuaComponent;
    class Map;
    class Material;
    class Mesh;
    class Model;
    class NavAgent;
    class Sound;
    class Speaker;
    class Stream;
    class World;
    struct ComponentCallbacks;
    struct PickInfo;

    namespace Core
    {
        class OctreeNode;
    }

    // Bits of UpdateBounds; GetBounds takes exactly one of them.
    enum EntityBounds : int32_t
    {
        BOUNDS_LOCAL = 1,     // in the entity's own space
        BOUNDS_GLOBAL = 2,    // the local box carried into the world
        BOUNDS_RECURSIVE = 4, // the world box of the entity and its descendants
    };

    // Asked before an entity and its kids are picked; false skips them.
    using PickFilter = bool (*)(std::shared_ptr<Entity> entity, std::shared_ptr<Object> extra);

    // The scene node every object in a world derives from. It lives on the
    // main thread and keeps its transform, bounds and hierarchy itself; the
    // render thread and the physics thread each hold a mirror of it
    // (render.node, physics.node), which learn every change as a command and
    // are never touched from here directly.
    //
    // A parent owns its kids; a kid refers to its parent, an entity to its
    // world, weakly. Transforms: position, rotation (Euler degrees),
    // quaternion and scale are local to the parent; matrix is the global
    // matrix, rebuilt from them after every change. A `global` flag makes
    // an operation work in world space.
    //
    // Its state by system is in records (Scene/EntityRecords.h). The ones
    // the operations keep in step with a mirror, the world's queues or the
    // octree are the entity's own, shown read-only: applications change them
    // only through the operations. The world's passes and the octree, which
    // keep the links with the entity, write them too.
    class Entity : public Object
    {
    public:
        Entity(const Entity&) = delete;
        Entity& operator=(const Entity&) = delete;
        ~Entity() override;

        // Read-only views.
        const Vec3& position;
        const Vec3& rotation;
        const Quat& quaternion;
        const Vec3& scale;
        const Mat4& matrix;
        const Vec4& color;
        const std::vector<std::shared_ptr<Entity>>& kids;
        const std::vector<std::shared_ptr<Component>>& components;
        const Vec3& velocity;
        const Vec3& omega;
        const std::shared_ptr<Collider>& collider;
        const std::set<WString>& tags;
        // Changed only through SetParent, SetMaterial, SetRenderLayers,
        // LockTransform/UnlockTransform, SetBoundsMargin and the bounds
        // updates, which keep the hierarchy, the mirrors and the octree in step.
        const std::weak_ptr<Entity>& parent;
        // What SetMaterial was given; materials reach the renderer with models.
        const std::shared_ptr<Material>& material;
        const uint32_t& renderlayers;
        // Nesting count of LockTransform; never below 0.
        const int32_t& transformlock;
        // recursivebounds must be recomputed before use.
        const bool& recursiveboundsdirty;
        const Aabb& globalbounds;
        const Aabb& recursivebounds;
        const Aabb& localbounds;
        // Stored for the entity's subclasses; the base bounds ignore them.
        const float& boundsmargin;
        const Aabb& basebounds;
        // Kept for the application: the offset wrapped into [0, 1), the
        // scale clamped to [-16, 16]; written through their setters.
        const Vec2& mappingoffset;
        const Vec2& mappingscale;
        // The entity takes part in fog; mirrored to the render node.
        const bool& fogmode;

        // The entity's records by system, read-only.
        const EntityTransformState& transform;
        const EntityPhysics& physics;
        const EntityNavigation& navigation;
        const EntityOctreeLink& octree;
        const EntityRender& render;
        // Sounds the entity started; they follow it until they stop.
        EntityAudio audio;

        // Fields of the application, the scene files and scripts.
        String uuid;
        WString name;
        // User properties; a false "save" key keeps a kid out of saved scenes.
        quorvell::table properties;
        // Script paths saved with the entity.
        std::vector<WString> scripts;
        // Script fields whose value is a function.
        std::set<std::string> luafunctions;
        // Kept for the application; nothing reads them.
        float floatsetting = 0.0f;
        bool flag = true;
        int32_t intsetting = 1;
        Vec3 vectorsetting;
        std::shared_ptr<Object> attachedobject;

        // Links the engine's scene code keeps.
        std::weak_ptr<World> world;
        // The entity's entry in the world's slot array; -1 for none.
        int32_t worldslot = -1;
        // The root and the nodes of a loaded model's hierarchy (GetModelRoot).
        bool modelroot = false;
        bool modelnode = false;
        // Components that declined the current Update or Collide call.
        int32_t declinedcount = 0;

        // Virtual operations, in their fixed order.

        // Set when the entity has a render node and a world: the world
        // sends its new placement before the next render.
        virtual void QueueRenderUpdate();
        // Asks each kid in turn; models merge their geometry into the target.
        virtual void CollapseInto(std::shared_ptr<Model> model);
        // Out of the visible scene: a root, hidden, without physics.
        virtual void DetachFromScene();
        // Here only stored, and handed on to the kids when recursive; the
        // classes that draw surfaces send it to the renderer.
        virtual void SetMaterial(std::shared_ptr<Material> material, bool recursive = false);
        // Each value wrapped into [0, 1).
        virtual void SetMappingOffset(const Vec2& offset);
        virtual void SetMappingOffset(float x, float y);
        // Each value clamped to [-16, 16].
        virtual void SetMappingScale(const Vec2& scale);
        virtual void SetMappingScale(float x, float y);
        virtual void SetCollisionCallbacks(bool on);
        // Sends the global matrix to the physics body.
        virtual void SyncPhysicsMatrix();
        // Adds n to the counter of the entity and of every ancestor.
        virtual void AddLightCount(int32_t n);
        // Keeps the speakers at the entity's global position; stopped ones go.
        virtual void UpdateSounds();
        // Adds n to the counter of the entity and of every ancestor, each
        // render node hearing its new count; a count below 0 raises
        // "Renderable entity count error." after the change.
        virtual void AddRenderableCount(int32_t n);
        virtual void RemoveFromOctree();
        // A root is queued in its world's octreeupdates (now false); a kid
        // leaves the octree.
        virtual void UpdateOctreePlacement(bool now);
        virtual void NotifyKids(bool recursive);
        // A moved shadow caster reports its root's box to the world once
        // until the world's shadow pass takes the record.
        virtual void QueueShadowUpdate();
        // Renews the entity's navigation-obstacle registration; an obstacle
        // counts only when every ancestor is one too.
        virtual void UpdateNavObstacle();
        // Called each frame for the entities the world hooks; nothing here.
        virtual void UpdateHook();
        // Marks the recursive bounds of the entity and its ancestors out of
        // date, climbing only up to the first ancestor already marked.
        virtual void InvalidateRecursiveBounds();
        // After a change of the local values: the matrix, the kids, the
        // bounds, the octree, the obstacle, the sounds and the components.
        virtual void UpdateTransform();
        // Derives the local values from the global matrix.
        virtual void UpdateLocalTransform();
        virtual void UpdateMatrix(bool recursive);
        // Copies (mode 1) or instances (mode 0) of every kid under the
        // target, keeping their local values.
        virtual void CopyKids(std::shared_ptr<Entity> target, int mode, bool flag);
        // Gives the target this entity's settings, placement, bounds, name,
        // properties, script fields and copies of its components, and starts
        // the target's components. A full copy keeps its own UUID, an
        // instance takes this one's. Not copied: tags, damping, gravity,
        // the physics mode, the static flag, the other render settings,
        // collision reporting, attachments, joints, sounds, scripts, the
        // navigation mesh and the parent.
        virtual void CopyTo(std::shared_ptr<Entity> target, bool fullcopy);
        // Kids with a mass follow their bodies, not their parent.
        virtual void UpdateKidTransforms();
        virtual void EnsureRenderNode();
        // Makes the physics body for the current physics mode (a disabled
        // entity becomes a rigid body); soft bodies get none.
        virtual void CreatePhysicsNode();
        virtual int32_t CountRenderables();
        // The nearest of the entity and its ancestors that is the root of a
        // loaded model's hierarchy, climbing only through its nodes; null
        // when there is none.
        virtual std::shared_ptr<Entity> GetModelRoot();
        // Hands a collision of the last physics step to every component, in
        // order (the material is not handed on). When every one declined,
        // none included, collision reports stop and the result is false.
        virtual bool Collide(std::shared_ptr<Entity> other, const Vec3& position, const Vec3& normal, float speed,
                             std::shared_ptr<Material> material);
        // Recomputes the boxes whose bits are set, local first.
        virtual void UpdateBounds(int mode);
        // Switching recording on switches collision reports on; switching
        // it off leaves them as they are.
        virtual void RecordCollisions(bool on);
        // The world's components pass visits the entity from the next update on.
        virtual void AddToUpdateSet();
        // With the engine running the entity must have a render node
        // ("Assert failed."). An unchanged mask leaves the kids alone.
        virtual void SetRenderLayers(uint32_t layers, bool recursive = false);
        virtual uint32_t GetRenderLayers();
        // Rides on the bone of the model from now on, placed where the bone
        // is. False, and detached, for a null model, a model without bones
        // or a bone the model does not have. The three forms that name a
        // model are defined beside the bone, in
        // Models/EntityBoneAttachment.cpp: they walk its skeleton.
        virtual bool Attach(std::shared_ptr<Model> model, std::shared_ptr<Bone> bone);
        virtual bool Attach(std::shared_ptr<Model> model, const WString& bonename);
        virtual bool Attach(std::shared_ptr<Model> model, const std::string& bonename);
        // Walks with the agent from now on; false for a null agent.
        virtual bool Attach(std::shared_ptr<NavAgent> agent);
        // Leaves the bone and the agent it was attached to.
        virtual void Detach();
        // The model whose bone the entity rides on let go of its skeleton,
        // and with it of the bone's record: the entity rides no more and
        // stays where it is (Models/EntityBoneAttachment.cpp).
        void ForgetBone();
        // The next render update starts the motion afresh, and the physics
        // steps already under way do not move the entity back.
        virtual void Sync();
        // For good: every later transform change is ignored.
        virtual void Staticize(bool recursive = false);
        // Case kept here; the world finds the entity under the lower-case
        // tag. Adding a tag twice keeps one entry.
        virtual void AddTag(const WString& tag);
        // Only the exact tag, letter case included.
        virtual void RemoveTag(const WString& tag);
        virtual void ClearTags();
        virtual void SetDamping(float linear, float angular);
        // Linear and angular.
        virtual Vec2 GetDamping();
        virtual void SetFlag(bool on);
        virtual bool GetFlag();
        // Between global positions. A null entity raises "Assert failed.".
        virtual float GetDistance(std::shared_ptr<Entity> entity);
        virtual float GetDistance(float x, float y, float z);
        virtual float GetDistance(const Vec3& point);
        // Recursive reaches every descendant, whether or not this changed.
        virtual void SetOcclusionCulling(bool on, bool recursive = false);
        virtual bool GetOcclusionCulling();
        virtual void SetFloatSetting(float value);
        virtual float GetFloatSetting();
        virtual int GetPhysicsMode();
        // Only player bodies are ever airborne.
        virtual bool GetAirborne();
        // Handed to the render node only.
        virtual void SetRenderParameters(float a, float b, float c, float d);
        virtual bool GetCrouched();
        // Rigid bodies, players and mode 6 get a new body of their kind (the
        // old one is destroyed on the physics thread first); disabled drops
        // the body; other modes are only stored.
        virtual void SetPhysicsMode(int mode);
        // The bounds follow a change; recursive reaches every descendant.
        virtual void SetPickMode(int mode, bool recursive = false);
        virtual int GetPickMode();
        // Transform setters store their values without updating until the
        // matching UnlockTransform; calls nest.
        virtual void LockTransform();
        // The last one brings the transform up to date: mode 1 runs
        // UpdateTransform, mode 2 UpdateMatrix(true), any other mode nothing.
        // Without a LockTransform to match it raises "Assert failed." and
        // changes nothing.
        virtual void UnlockTransform(int mode);
        // Null without one or once it is gone.
        virtual std::shared_ptr<World> GetWorld();
        virtual bool AcceptsObject(std::shared_ptr<Object> object);
        // Steers a player body: heading in degrees, then the forward,
        // sideways and jump speeds, crouching and the speed changes allowed
        // per second. Nothing for any other entity.
        virtual void SetInput(float heading, float forward, float sideways = 0.0f, float jump = 0.0f,
                              bool crouch = false, float maxacceleration = 40.0f, float maxdeceleration = 15.0f);
        // Plays the sound from the entity's place; with cull, a mono sound
        // that does not loop is not started beyond range from the listener.
        // Null when it is culled or no speaker can be made.
        virtual std::shared_ptr<Speaker> EmitSound(std::shared_ptr<Sound> sound, float range = 50.0f,
                                                   float volume = 1.0f, float pitch = 1.0f, bool loop = false,
                                                   bool cull = true);
        // The world's audio listener follows this entity.
        virtual void Listen();
        virtual std::shared_ptr<Entity> GetParent();
        virtual void SetFriction(float kinetic, float statical);
        // Kinetic, static.
        virtual Vec2 GetFriction();
        virtual float GetBoundsMargin();
        virtual void SetBoundsMargin(float margin);
        virtual bool GetGravityMode();
        virtual void SetGravityMode(bool on);
        virtual void SetSweptCollision(bool on);
        virtual bool GetSweptCollision();
        // The mass as given, with six further values kept for the
        // application; no change test, and a body keeps its old mass.
        virtual void SetMass(float mass, float a, float b, float c, float d, float e, float f);
        // 0 or less gives 0, which is not simulated; the entity gets a body.
        virtual void SetMass(float mass);
        virtual float GetMass();
        virtual int GetOctreeCategory();
        // The view-distance class, 0 to 4; anything else raises "Index out
        // of range." and changes nothing. A filed entity moves to the list
        // of its new class.
        virtual void SetOctreeCategory(int category, bool recursive = false);
        virtual void SetIntSetting(int32_t value);
        virtual int32_t GetIntSetting();
        // Forces, torques and velocities are world-space values whatever
        // the flag says.
        virtual void AddForce(const Vec3& force, bool global = true);
        virtual void AddForce(float x, float y, float z, bool global = true);
        virtual void AddTorque(const Vec3& torque, bool global = true);
        virtual void AddTorque(float x, float y, float z, bool global = true);
        virtual void SetVelocity(const Vec3& velocity, bool global = true);
        virtual void SetVelocity(float x, float y, float z, bool global = true);
        virtual void SetAngularVelocity(const Vec3& velocity, bool global = true);
        virtual void SetAngularVelocity(float x, float y, float z, bool global = true);
        // Local: carried into the entity's space.
        virtual Vec3 GetVelocity(bool global = true);
        // Of a world-space point moving with the body.
        virtual Vec3 GetPointVelocity(float x, float y, float z);
        virtual Vec3 GetPointVelocity(const Vec3& point);
        // Local: about the entity's own axes.
        virtual Vec3 GetAngularVelocity(bool global = true);
        virtual void SetPosition(float x, float y, float z, bool global = false);
        // Keeps the local z.
        virtual void SetPosition(float x, float y);
        virtual void SetPosition(const Vec3& position, bool global = false);
        virtual void SetRotation(const Quat& rotation, bool global = false);
        virtual Quat GetQuaternion(bool global = false);
        // Along the world's or the parent's axes, never the entity's own.
        virtual void Translate(float x, float y, float z, bool global = false);
        virtual void Translate(const Vec3& offset, bool global = false);
        // About Z, locally.
        virtual void Turn(float angle);
        // Locally about the entity's own axes; globally about the world's.
        virtual void Turn(float x, float y, float z, bool global = false);
        virtual void Turn(const Vec3& angles, bool global = false);
        virtual void SetScale(const Vec3& scale);
        virtual void SetScale(float x, float y, float z);
        virtual void SetScale(float scale);
        virtual Aabb GetBaseBounds();
        // Along the entity's own axes, by the vector's length in world
        // units whatever the scale; always updates, locked or not.
        virtual void Move(float x, float y, float z);
        virtual void Move(const Vec3& offset);
        // Global: the matrix is kept as given, shear included, and the local
        // values derived from it. Always updates, locked or not.
        virtual void SetMatrix(const Mat4& matrix, bool global = true);
        virtual Vec3 GetPosition(bool global = false);
        virtual Vec3 GetScale(bool global = false);
        virtual Mat4 GetMatrix(bool global = true);
        // mode is exactly one of the BOUNDS_ bits; any other raises "Invalid
        // parameter.". The recursive box is brought up to date first.
        virtual Aabb GetBounds(int mode = BOUNDS_GLOBAL);
        // Euler angles are kept as given locally: SetRotation(400, 0, 0)
        // reads back 400.
        virtual void SetRotation(float x, float y, float z, bool global = false);
        // About Z, keeping the other two local angles.
        virtual void SetRotation(float angle);
        virtual void SetRotation(const Vec3& rotation, bool global = false);
        // Global is decomposed from the matrix only under a parent.
        virtual Vec3 GetRotation(bool global = false);
        // Turns local axis 0 (X), 1 (Y) or 2 (Z) toward the world direction,
        // by rate of the way (1: all of it), then rolls about that axis.
        virtual void AlignToVector(float x, float y, float z, int axis = 2, float rate = 1.0f, float roll = 0.0f);
        virtual void AlignToVector(const Vec3& direction, int axis = 2, float rate = 1.0f, float roll = 0.0f);
        // Recursive reaches every descendant, whether or not this changed.
        virtual void SetCollisionType(int type, bool recursive = false);
        virtual int GetCollisionType();
        // Recursive recolours every descendant, whether or not this changed.
        virtual void SetColor(const Vec4& color, bool recursive = false);
        virtual void SetColor(float r, float g, float b, float a = 1.0f, bool recursive = false);
        // The colour (v, v, v, 1).
        virtual void SetColor(float v, bool recursive = false);
        virtual Vec4 GetColor();
        virtual Vec3 GetVectorSetting();
        // Turns axis 0 (X), 1 (Y) or 2 (Z) toward a world point, by rate of
        // the way, rolled about it by roll degrees.
        virtual void Point(float x, float y, float z, int axis = 2, float rate = 1.0f, float roll = 0.0f);
        virtual void Point(const Vec3& target, int axis = 2, float rate = 1.0f, float roll = 0.0f);
        // Z toward the other entity at once. A null entity raises "Assert failed.".
        virtual void Point(std::shared_ptr<Entity> target);
        // A copy or an instance of the entity in the world, with copies or
        // instances of its kids when recursive; flag is handed on to the
        // kids' copies. Each class makes its own kind.
        virtual std::shared_ptr<Entity> Copy(std::shared_ptr<World> world, bool recursive, bool flag) = 0;
        // In the entity's own world, kids included.
        virtual std::shared_ptr<Entity> Copy();
        virtual std::shared_ptr<Entity> Instantiate(std::shared_ptr<World> world, bool recursive, bool flag) = 0;
        virtual std::shared_ptr<Entity> Instantiate();
        // Appends every descendant whose name matches the pattern ("*" and
        // "?"), depth first, each before its kids, and returns how many.
        // The entity's own name is never compared.
        virtual int32_t FindChild(const WString& pattern, std::vector<std::shared_ptr<Entity>>& results,
                                  bool casesensitive = false);
        // The first descendant of exactly that name, depth first; null when none.
        virtual std::shared_ptr<Entity> FindChild(const WString& name, bool casesensitive = false);
        // The render node hears the change. A hidden root leaves the
        // octree; shown again, it is filed at the next octree pass.
        virtual void SetHidden(bool hide);
        // Recursive: also when an ancestor is hidden.
        virtual bool GetHidden(bool recursive = false);
        // Null takes the shape away: a massless body goes, one with a mass
        // stays without a shape. A collider makes the entity a body with
        // its shape (the shapes' own kinds and display come with colliders).
        virtual void SetCollider(std::shared_ptr<Collider> collider);
        virtual void SetFogMode(bool on);
        virtual bool GetFogMode();
        // Null makes the entity a root. Global keeps the world transform,
        // otherwise the local values. Raises "Cannot parent an entity to
        // itself.", "Entities must be in same world." or "Cannot parent an
        // entity to its own subhierarchy." before changing anything.
        virtual void SetParent(std::shared_ptr<Entity> parent, bool global = true);
        virtual void SetElasticity(float elasticity);
        virtual float GetElasticity();
        // Global false: force and point are in the entity's space.
        virtual void AddPointForce(float fx, float fy, float fz, float px, float py, float pz, bool global = true);
        virtual void AddPointForce(const Vec3& force, const Vec3& point, bool global = true);
        // Switching off renews the tiles that held the obstacle.
        virtual void SetNavObstacle(bool on);
        virtual bool GetNavObstacle();
        // A collider of the entity's own geometry; the base entity has none.
        virtual void BuildCollider();
        // A script's field assignment (entity.key = value) and read. A
        // function stored under "Update" enters the entity into its world's
        // scripted entities; under "Collision" it switches collision reports
        // on (a later non-function value leaves them on). Keys are compared
        // exactly, case included.
        virtual void LuaSetField(const std::string& key, const LuaReference& value);
        virtual LuaReference LuaGetField(const std::string& key);
        // Made on first request, then kept for the entity's life.
        virtual String GetUuid();
        // The Lua type name of what a script reads as entity[name].
        std::string GetFieldTypeName(const std::string& name);
        // Colliders of the geometry of the entity's models (of its kids' too
        // when recursive), in the entity's own space; the old collider goes
        // first, whatever the outcome. The mesh form makes one mesh collider
        // per shown mesh (a compound of them for several), optimised for a
        // non-zero parameter; the hull form one hull around every polygon,
        // hidden models included, with the option as its tolerance. False,
        // with no collider, when there is nothing to build from.
        virtual bool BuildMeshCollider(bool recursive, float parameter);
        virtual bool BuildConvexHullCollider(bool recursive, int32_t option);
        // Appends the meshes of the shown models, in root's space: with
        // separate, each as a new triangle mesh (quads split, points and
        // lines left out); otherwise appended to out's first mesh.
        virtual void CollectMeshes(std::vector<std::shared_ptr<Mesh>>& out, std::shared_ptr<Entity> root,
                                   bool separate, bool recursive);
        // Appends every polygon of the models' triangle and quad meshes,
        // in the space of the matrix.
        void CollectPolygons(std::vector<std::vector<Vec3>>& out, const Mat4& space, bool recursive);
        virtual void SetReflection(bool on);
        // True until the first SetReflection(false).
        virtual bool GetReflection();
        virtual void SetShadows(bool on);
        virtual bool GetShadows();
        virtual void EmptyHook();
        virtual std::shared_ptr<Collider> GetCollider();
        virtual std::shared_ptr<Object> GetAttachedObject();
        // A component driven by the callbacks, attached to the entity; in a
        // world the entity enters the components pass and reports
        // collisions. Start runs at once when asked.
        virtual std::shared_ptr<CComponent> AddComponent(const ComponentCallbacks& callbacks, void* userdata,
                                                         bool start = true);
        // A script component of the class the script returns, as for the
        // table form; the script runs with its absolute path as chunk
        // name. Null when the file is empty or missing, comes from the web,
        // or returns no table. A script that fails to load or run throws
        // std::runtime_error with Lua's message, adding nothing.
        virtual std::shared_ptr<LuaComponent> AddComponent(const WString& scriptpath, bool start = true);
        // A script component whose fields are the string-keyed entries of
        // the class table, its path the table's "path". A "name" entry
        // names it, and a non-empty name makes it the entity's script field
        // of that name in lower case. In a world the entity enters the
        // components pass and reports collisions. Start runs when asked.
        virtual std::shared_ptr<LuaComponent> AddComponent(const LuaReference& classtable, bool start = true);
        // Takes a component made elsewhere (a scene file's) into the list,
        // its entity this one; in a world the entity enters the components
        // pass and reports collisions. Starting it is the caller's.
        void AttachComponent(std::shared_ptr<Component> component);
        // The segment p0 to p1 (world space) against the entity and, when
        // recursive, its visible kids whose recursive bounds it meets. With
        // closest, the segment is shortened at each hit so the nearest hit
        // wins; otherwise the first hit ends the pick. The base entity has
        // no geometry of its own to hit; colliders join in with physics.
        virtual bool Pick(const Vec3& p0, const Vec3& p1, PickInfo& pick, float radius = 0.0f, bool closest = false,
                          bool recursive = false, PickFilter filter = nullptr,
                          std::shared_ptr<Object> extra = nullptr);
        // Each kid bakes its own scale first, then its local position is
        // multiplied by this entity's global scale; this entity's scale
        // becomes (1, 1, 1).
        virtual void ApplyScaleToChildren();
        // The entity's scene record: its keys into the JSON object, its own
        // data into the side stream (at the data block's start when
        // loading); the kinds add an object of their own under their class
        // word. Here, until scene files give the entity's keys, both succeed.
        virtual bool Save(nlohmann::json& entry, std::shared_ptr<Stream> stream, std::shared_ptr<Map> map,
                          SaveFlags flags);
        virtual bool Load(nlohmann::json& entry, std::shared_ptr<Stream> stream, std::shared_ptr<Map> map,
                          LoadFlags flags);
        // The engine's settings an exported node carries: "color" (three or
        // four numbers), "physicsmode", "collisiontype" and "pickmode" as
        // whole numbers, "mass" and "elasticity" as numbers written with a
        // fraction, and "navobstacle", "gravity", "shadows" and "hidden" as
        // booleans. A key holding another kind of value is passed over
        // without a word, so "mass": 2 is not taken for 2.0; so is a value
        // the setting cannot hold (a mode past int, a mass past float).
        virtual void ApplyProperties(nlohmann::json& properties);
        void LoadExtras(nlohmann::json& extras) { ApplyProperties(extras); }
        // Writes the entity and its descendants as a glTF 2.0 asset: GLB for
        // the extension "glb" (any case), else JSON text with a ".bin" of the
        // same name beside it. False when a file cannot be written; the old
        // files stay until the new ones are complete.
        virtual bool ExportGLTF(const WString& path, SaveFlags flags = SAVE_DEFAULT);
        // Appends this entity's node to the document's "nodes", then its
        // kids', each kid's index listed in the node's "children". Models
        // add their meshes; their vertex data goes into the data stream.
        virtual bool WriteGltfNodes(nlohmann::json& document, SaveFlags flags, std::shared_ptr<Stream> data);
        // One node's members: name, the local transform with x mirrored,
        // and "extras" with the engine's own settings and the user
        // properties.
        virtual void WriteGltfNode(nlohmann::json& node);

    protected:
        // Applying a physics step places the entity and stores its motion
        // without sending anything back to the body; the world's passes keep
        // the render and shadow links.
        friend class World;
        // Filing an entity keeps its place in the cell's lists.
        friend class Core::OctreeNode;
        // Gates and script fields of components change what the
        // components pass calls.
        friend class Component;

        // Only the creation functions of the subclasses make entities.
        Entity();

        // Every change to the component list, and the entity's entry into
        // its world's update set, tells the world's components pass
        // (World::componentchanges).
        void ComponentsChanged();

        // The shared part of every class's Copy and Instantiate, once the
        // class has made the entity in its world and copied its own
        // settings: this entity's settings, then its kids when recursive.
        std::shared_ptr<Entity> CopyInto(std::shared_ptr<Entity> made, bool fullcopy, bool recursive, bool flag);

        // Behind the views above.
        EntityTransformState transform_;
        EntityPhysics physics_;
        EntityNavigation navigation_;
        EntityOctreeLink octree_;
        EntityRender render_;
        Vec3 position_;
        Vec3 rotation_;
        Quat quaternion_;
        Vec3 scale_ = Vec3(1.0f);
        Mat4 matrix_;
        Vec4 color_ = Vec4(1.0f, 1.0f, 1.0f, 1.0f);
        std::vector<std::shared_ptr<Entity>> kids_;
        std::vector<std::shared_ptr<Component>> components_;
        Vec3 velocity_;
        Vec3 omega_;
        std::shared_ptr<Collider> collider_;
        std::set<WString> tags_;
        std::weak_ptr<Entity> parent_;
        std::shared_ptr<Material> material_;
        uint32_t renderlayers_ = 1;
        int32_t transformlock_ = 0;
        bool recursiveboundsdirty_ = true;
        Aabb globalbounds_;
        Aabb recursivebounds_;
        Aabb localbounds_;
        float boundsmargin_ = 0.5f;
        Aabb basebounds_;
        Vec2 mappingoffset_;
        Vec2 mappingscale_ = Vec2(1.0f, 1.0f);
        bool fogmode_ = true;

    private:
        // The end of every transform update: bounds, octree, obstacle,
        // sounds and components.
        void FinishTransformUpdate(bool haveparent);
        // Point for axis 0 (X) or 1 (Y): target is the world rotation whose
        // Z axis faces the point.
        void PointAxis(const Quat& target, int axis, float rate);
        // A kid of an entity being destroyed becomes a root where it stands.
        void BecomeRoot();
        // Detach's part for the bone: its record of this entity goes
        // (Models/EntityBoneAttachment.cpp).
        void LeaveBone();
        // Destroys the body on the physics thread before letting go of it.
        void ReleasePhysicsNode();
        // The physics settings, made on first use.
        nlohmann::json& PhysicsData();
        std::shared_ptr<Entity> FindDescendant(const WString& name, bool casesensitive);
        void FindDescendants(const WString& pattern, std::vector<std::shared_ptr<Entity>>& results,
                             bool casesensitive, int32_t& count);
    };
}
