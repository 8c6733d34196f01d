#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <memory_resource>
#include <set>
#include <utility>
#include <vector>

#include "Core/Object.h"
#include "Core/WString.h"
#include "Core/LuaReference.h"
#include "Math/Aabb.h"
#include "Math/PickInfo.h"
#include "Math/Vec3.h"
#include "Animation/AnimationStats.h"
#include "Physics/PhysicsStats.h"
#include "Graphics/RenderStats.h"

namespace Veltrane
{
    class Camera;
    class Collision;
    class DirectionalLight;
    class Entity;
    class Framebuffer;
    class Interface;
    class Light;
    class Material;
    class Mesh;
    class Mutex;
    class NavMesh;
    struct NodePlacements;
    class Pivot;
    class PostEffect;
    class Terrain;
    class Texture;

    namespace Animation
    {
        class AnimSkeleton;
    }
    namespace Core
    {
        class Clock;
        class OctreeNode;
        class ThreadManager;
        using OctreeCallback = void (*)(const std::shared_ptr<Entity>& entity, const std::shared_ptr<Object>& extra);
    }
    namespace Physics
    {
        class PhysicsThreadManager;
        class PhysicsThreadResult;
        class PhysicsWorld;
    }
    namespace Render
    {
        class RenderWorld;
        struct VkRenderer;
    }

    // The slots of World::SetEnvironmentMap; 3 to 6 are further slots
    // without names.
    enum EnvironmentMap : int32_t
    {
        ENVIRONMENTMAP_BACKGROUND = 0,
        ENVIRONMENTMAP_DIFFUSE = 1,
        ENVIRONMENTMAP_SPECULAR = 2,
    };

    // A moved shadow caster as the world's shadow pass will see it: the
    // octree node and the box it had when it was recorded.
    struct ShadowUpdate
    {
        std::weak_ptr<Core::OctreeNode> node;
        // Empty once the entity is gone: the pass skips the record.
        std::weak_ptr<Entity> entity;
        Aabb bounds;
        // The old node and box are not to be used.
        bool ignoreold = false;
    };

    // A script's pick filter carried through World::Pick as its extra
    // object, with the script's extra value when one was given.
    class WorldFilterInfo : public Object
    {
    public:
        LuaFunction function;
        LuaReference extra;
        bool hasextra = false;
    };

    // A function the render thread calls at one point of its frame.
    struct WorldHook
    {
        void (*callback)(const Render::VkRenderer& renderer, std::shared_ptr<Object> extra) = nullptr;
        bool value = false;
        std::weak_ptr<Object> extra;
        bool hasextra = false;
    };

    // The container of a scene: every entity is made in a world, which
    // holds its octree, its clock, its statistics, its render mirror and
    // the queues through which entities report changes, drained once per
    // frame or before a query. Made by CreateWorld, dropped with its last
    // shared pointer; its entities live on as long as they are held.
    //
    // Main thread only. The physics world lives on the world's own physics
    // thread and hears of changes as commands; each Update waits for the
    // step the one before started, starts the next and applies the
    // finished one, so the main thread sees physics one frame late. The
    // steps of Update and Render that belong to the floors above the scene
    // (skeletons, meshes, textures, the renderer's shared resources, lights)
    // are taken through the world steps (Scene/WorldSteps.h), in place.
    class World : public Object
    {
    public:
        using EntitySet = std::pmr::set<std::weak_ptr<Entity>, std::owner_less<>>;
        using TerrainSet = std::set<std::weak_ptr<Terrain>, std::owner_less<>>;

        // Where the entity queues keep their entries: drained every frame,
        // they reuse their memory instead of asking the heap each time.
        std::pmr::unsynchronized_pool_resource queuememory;

        // Interfaces with queued widget changes.
        std::set<std::weak_ptr<Interface>, std::owner_less<>> interfaces;
        // Entities with components to update each frame.
        EntitySet updatingentities{&queuememory};
        // Moves whenever what the components pass calls may have changed: a
        // component added, an entity entering the set, an entity with
        // components dying (on any thread, hence atomic). While it stands
        // the pass reuses its flat list of calls.
        std::atomic<uint64_t> componentchanges{0};
        // Of the last Update.
        int32_t frequency = 60;
        std::shared_ptr<Material> skymaterial;
        // Terrains whose heights changed, and terrains with pending changes.
        TerrainSet changedterrains;
        TerrainSet modifiedterrains;
        // Every interface drawn in the world.
        std::vector<std::weak_ptr<Interface>> interfacelist;
        // The physics library's handle, when one is held.
        void* physicshandle = nullptr;
        bool physicsstarted = false;
        // A step is submitted and its result not taken yet.
        bool physicsstepping = false;
        // Null until Initialize.
        std::shared_ptr<Physics::PhysicsWorld> physicsworld;
        std::vector<std::weak_ptr<NavMesh>> navmeshes;
        bool statsenabled = false;
        // Entities whose navigation-obstacle registration must be renewed.
        EntitySet movedobstacles{&queuememory};
        // Roots waiting to be filed in the octree again.
        EntitySet octreeupdates{&queuememory};
        // Terrains with pending render-side changes.
        TerrainSet terrainupdates;
        // Animation threads of the last hand-over, by engine index; empty
        // once collected.
        int32_t animationthreadcount = 0;
        std::vector<int32_t> animationmanagers;
        // The skeletons the last frame saw, in slot order.
        std::vector<std::shared_ptr<Animation::AnimSkeleton>> visibleskeletons;
        // The list the last start handed to the threads; the next start
        // hands it again while the visible skeletons stay the same.
        std::shared_ptr<const std::vector<std::shared_ptr<Animation::AnimSkeleton>>> handedskeletons;
        std::shared_ptr<Core::Clock> clock;
        // Run and cleared when the animation threads start.
        std::vector<std::function<void()>> deferredcalls;
        // One record per moved shadow caster, for the shadow pass.
        std::list<std::shared_ptr<ShadowUpdate>> shadowupdates;
        // By the pair of collision types, the smaller first.
        std::map<std::pair<int32_t, int32_t>, int32_t> collisionresponses;
        std::shared_ptr<Render::RenderWorld> renderworld;
        Vec3 ambientlight;
        // What the octree covers.
        Aabb bounds;
        // Frames rendered; the stamp of physics steps.
        uint64_t framenumber = 0;
        // The unit cube and the sphere, made by the first Render. The sphere
        // is drawn only by the render side, but its data reaches the render
        // thread only while the mesh lives.
        std::shared_ptr<Mesh> cubemesh;
        std::shared_ptr<Mesh> spheremesh;
        std::shared_ptr<Mutex> mutex;
        // Entities whose UpdateHook runs each frame.
        EntitySet hookedentities{&queuememory};
        // The root cell; null until Initialize.
        std::shared_ptr<Core::OctreeNode> octree;
        // Entities with a script Update function.
        EntitySet scriptedentities{&queuememory};
        std::vector<std::weak_ptr<Light>> lights;
        std::vector<std::weak_ptr<DirectionalLight>> directionallights;
        std::vector<std::weak_ptr<Camera>> cameras;
        // Every pivot made in the world.
        std::vector<std::weak_ptr<Pivot>> pivots;
        // Where the audio listener stands.
        std::weak_ptr<Entity> listener;
        // How far octree categories 0, 1 and 2 are seen.
        std::array<float, 3> viewdistances{};
        // Cells whose contents changed since the last render.
        std::vector<std::shared_ptr<Core::OctreeNode>> changedoctreenodes;
        Vec3 gravity = Vec3(0.0f, -9.81f, 0.0f);
        // 0, 1 or 2.
        int32_t shadowquality = 1;
        // The edge of the cube the octree covers.
        float size = 0.0f;
        std::array<std::shared_ptr<Texture>, 7> environmentmaps;
        // Worlds drawn with this one.
        std::vector<std::shared_ptr<World>> worlds;
        // The entities of each lower-case tag.
        std::map<WString, EntitySet> tags;
        std::shared_ptr<Mesh> skymesh;
        // The world's physics thread; the engine lists it from Initialize
        // until the world goes.
        std::shared_ptr<Physics::PhysicsThreadManager> physicsthreadmanager;
        // Reported by the last physics step applied.
        std::vector<std::shared_ptr<Collision>> collisions;
        // Handed to the physics world.
        int32_t physicsflag = 0;
        // Entities whose placement or visibility changed since the last render.
        EntitySet movedentities{&queuememory};
        // The lists that carry placements to the render thread, used again
        // once it has applied them.
        std::vector<std::shared_ptr<NodePlacements>> placementlists;
        float iblintensity = 1.0f;
        std::map<int32_t, std::vector<WorldHook>> hooks;
        // Zero while statistics are off.
        RenderStats renderstats;
        PhysicsStats physicsstats;
        AnimationStats animationstats;
        // Entities by slot; an entity clears its own slot when it goes.
        std::vector<std::weak_ptr<Entity>> entityslots;

        World();
        ~World() override;

        // Operations in their fixed order.

        // A new octree for a cube of that edge, the roots filed in the old
        // one filed again in it; the current size does nothing.
        virtual void SetSize(float size);
        // The navigation pass: moved obstacles rebuild the tiles under
        // them, then every live navigation mesh runs its frame; meshes that
        // are gone leave the list.
        virtual void UpdateNavigation(int frequency);
        // Waits for the animation threads of the last hand-over and copies
        // the poses and bone data of the skeletons still alive back; then
        // smooths the measured time. Nothing to wait for after a collection.
        virtual void CollectAnimation();
        // Files every queued root, then sends each changed cell's contents
        // to its mirror, once.
        virtual void UpdateOctree();
        // Draws the other world with this one. The world itself, or a
        // world that already draws this one, raises a runtime error and
        // changes neither world.
        virtual void AddWorld(std::shared_ptr<World> world);
        // Runs the hook of every hooked entity.
        virtual void UpdateEntities();
        // Takes the shadow-update records: the shadows of the lights that
        // reach a moved caster's old or new box are drawn again. A move of
        // less than 8 units within one cell costs one walk over both boxes.
        virtual void UpdateShadows();
        virtual void FlushChangedTerrains();
        // Called once, by CreateWorld: the physics thread listed by the
        // engine, bounds, octree, the physics world and the collision
        // responses. True on success.
        virtual bool Initialize();
        // Sends every moved entity's placement to its render node, with
        // its velocity at 60 frames per second.
        virtual void UpdateRenderNodes();
        // The quad the background map is drawn on; made by the render step
        // (the makeSky world step).
        virtual void CreateSky();
        virtual void UpdateInterfaces();
        // Stored by the render world.
        virtual void SetRenderParameters(float value, int32_t count);
        // Slots 0 to 6 (EnvironmentMap); another raises "Index out of
        // range". The same texture again posts nothing.
        virtual void SetEnvironmentMap(std::shared_ptr<Texture> texture, int index);
        virtual std::shared_ptr<Texture> GetEnvironmentMap(int index);
        // The render world hears a change, the physics world with the next step.
        virtual void RecordStats(bool enable);
        // The world clock's time in milliseconds; paused time does not count.
        virtual uint64_t GetTime();
        // While paused, Update runs the components but neither steps,
        // collects nor sleeps.
        virtual void Pause();
        virtual void Resume();
        // For a pair of collision types in either order; the physics world
        // hears it with the next step.
        virtual void SetCollisionResponse(int32_t typeA, int32_t typeB, int32_t response);
        // 0 for a pair never set.
        virtual int32_t GetCollisionResponse(int32_t typeA, int32_t typeB);
        // The defaults do not come back.
        virtual void ClearCollisionResponses();
        // Queries. Each first files the terrains and entities that changed,
        // so an entity moved just before is found at its new place.

        // The segment p0 to p1 (a swept sphere for a radius above 0) against
        // the shown entities, each asked through the filter first. Without
        // closest any hit answers; with closest the one nearest p0. A hit
        // gets its texture coordinates and its distance as a fraction of
        // the segment; a miss is the record as made (success false).
        virtual PickInfo Pick(const Vec3& p0, const Vec3& p1, float radius = 0.0f, bool closest = false,
                              PickFilter filter = nullptr, std::shared_ptr<Object> extra = nullptr);
        virtual PickInfo Pick(float x0, float y0, float z0, float x1, float y1, float z1, float radius = 0.0f,
                              bool closest = false, PickFilter filter = nullptr,
                              std::shared_ptr<Object> extra = nullptr);
        // Every entity filed whose recursive bounds meet the box min to max
        // (taken as given), hidden ones included.
        virtual std::vector<std::shared_ptr<Entity>> GetEntitiesInArea(const Vec3& min, const Vec3& max);
        // The shown entities in the area, each given to the callback with extra.
        virtual void ForEachEntityInArea(const Aabb& area, Core::OctreeCallback callback,
                                         std::shared_ptr<Object> extra);
        // The same with a script function, called (entity, extra) in
        // protected mode; its errors are reported and the walk goes on. The
        // function travels with its own walk, so a function that starts
        // another walk leaves this one's in place.
        virtual void ForEachEntityInArea(const Aabb& area, const LuaFunction& function,
                                         std::shared_ptr<Object> extra);
        // The live entities carrying the tag, compared in lower case.
        virtual std::vector<std::shared_ptr<Entity>> GetTaggedEntities(const WString& tag);
        // In units per second squared. A change starts the physics world
        // and reaches it with the next step.
        virtual void SetGravity(float x, float y, float z);
        virtual Vec3 GetGravity();
        // Posted to the render world when it changes.
        virtual void SetAmbientLight(const Vec3& color);
        virtual void SetAmbientLight(float r, float g, float b);
        virtual Vec3 GetAmbientLight();
        // 0, 1 or 2; any other value is ignored. The shadows of the
        // shadow-casting lights are drawn again.
        virtual void SetShadowQuality(int quality);
        virtual int GetShadowQuality();
        // One frame: the components pass, then (unless paused) navigation,
        // the hooked entities, animation, and the pacing to frequency steps
        // per second. Threads and iterations below 0, substeps below 1 and
        // a frequency below 1 raise runtime errors, after the components
        // have run and the frequency is stored.
        virtual void Update(int frequency = 60, int threads = 0, int iterations = 1, int substeps = 1);
        virtual void SetIblIntensity(float intensity);
        virtual float GetIblIntensity();
        // Counts the frame (the frame number stamps the physics steps) and
        // hands it to the render thread: binds it to this world and the
        // framebuffer's window, submits the render batch without waiting,
        // and delivers the render results that arrived. Without a
        // framebuffer (or one without a render target) the render thread is
        // unbound and draws nothing.
        virtual void Render(std::shared_ptr<Framebuffer> framebuffer, bool vsync = true, int framelimit = 0);
        // Hook id 1 or 2 (anything else raises "Invalid function syntax
        // fot hook ID " and the id). The render world calls the hook with
        // the extra object, which it holds weakly.
        virtual void AddHook(int id, void (*hook)(const Render::VkRenderer& renderer, std::shared_ptr<Object> extra),
                             std::shared_ptr<Object> extra = nullptr, bool value = false);

        // Runs the deferred animation calls, then hands the visible
        // skeletons to as many animation threads as the measured time needs.
        // Nothing while paused or while the last hand-over is not collected
        // (the calls wait for the next start).
        virtual void StartAnimation();

        // Delivers the render results of every world that arrived: captures
        // to their framebuffers, events to the queue, buffers to the pool;
        // objects the render thread handed back are dropped here.
        static void ProcessRenderResults();

        // Queues the physics world's start once: it runs on the physics
        // thread before any body is made and before the first step.
        void StartPhysics();

    protected:
        // The components part of Update, over a snapshot of the update set.
        void UpdateComponents();
        // An entity of the snapshot taken the general way, from its
        // component number first (declined of those before it declined):
        // held for its calls, each component's Update, and out of the set
        // once all of them declined.
        void UpdateEntityComponents(const std::weak_ptr<Entity>& entry, size_t first, int32_t declined = 0);
        // Takes the snapshot of the update set as flat lists.
        void PlanComponentsPass();

        // The set's entities in order. The components of an entity whose
        // components are all callback components with an update callback,
        // or script components with an open gate and an Update function,
        // are the calls [first, first + count): the pass calls them straight
        // from this contiguous list, without touching the entity or its
        // components, which after the frame's sleep are cold in memory and
        // scattered over many pages. count 0: the general way.
        struct PlannedEntity
        {
            std::weak_ptr<Entity> entity;
            uint32_t first = 0;
            uint32_t count = 0;
        };
        // A callback and its user data, or with a null callback the
        // registry slots of a script's Update function and its component,
        // both held in plannedreferences.
        struct PlannedCall
        {
            void (*update)(void*);
            union
            {
                void* userdata;
                struct
                {
                    int32_t function;
                    int32_t component;
                } script;
            };
        };
        std::vector<PlannedEntity> plannedentities;
        std::vector<PlannedCall> plannedcalls;
        std::vector<LuaReference> plannedreferences;
        // The componentchanges the lists were made at.
        uint64_t plannedat = 0;
        // The pass itself took an entity out of the set: plan again.
        bool planstale = true;

        // The physics part of Update: waits for the step in flight, starts
        // the next one and applies the one that finished.
        void StepPhysics(int frequency, int threads, int iterations, int substeps);
        // What a finished step reports: statistics, collisions (each
        // entity's Collide, A then B) and the bodies' new placements, except
        // for entities synchronised since the step was submitted.
        void ApplyPhysicsResult(const Physics::PhysicsThreadResult& result);

        // A new root covering the bounds of size, levels chosen by the
        // size, made known to the render world.
        void MakeOctree();
    };

    // A new world, listed by the engine, with ambient light 0.25; null when
    // it cannot be initialised.
    std::shared_ptr<World> CreateWorld();
}
