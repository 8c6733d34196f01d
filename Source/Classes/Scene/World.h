#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <set>
#include <vector>

#include "Core/Object.h"
#include "Math/Aabb.h"
#include "Math/Vec3.h"
#include "Rendering/RenderStats.h"

namespace Veltrane
{
    class Entity;
    class Framebuffer;
    class Pivot;

    namespace Core
    {
        class Clock;
        class OctreeNode;
        class ThreadManager;
    }
    namespace Physics
    {
        class PhysicsWorld;
    }
    namespace Render
    {
        class RenderWorld;
    }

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

    // The container of a scene. For now it paces its updates, keeps the
    // queues its entities report changes through and the mirrors they
    // attach to, and renders nothing. The update and render steps, the
    // octree and physics come with the scene graph, the renderer and physics.
    class World : public Object
    {
    public:
        using EntitySet = std::set<std::weak_ptr<Entity>, std::owner_less<>>;

        World();
        ~World() override;

        // Null until physics comes.
        std::shared_ptr<Physics::PhysicsWorld> physicsworld;
        bool statsenabled = false;
        // Entities whose navigation-obstacle registration must be renewed.
        EntitySet movedobstacles;
        // Roots waiting to be filed in the octree again.
        EntitySet octreeupdates;
        // One record per moved shadow caster, for the shadow pass.
        std::list<std::shared_ptr<ShadowUpdate>> shadowupdates;
        std::shared_ptr<Render::RenderWorld> renderworld;
        Vec3 ambientlight = Vec3(0.25f);
        // Frames rendered; the stamp of physics steps.
        uint64_t framenumber = 0;
        // Every pivot made in the world.
        std::vector<std::weak_ptr<Pivot>> pivots;
        // The physics thread's command queue. Null until physics comes;
        // nothing is posted to the physics thread without it.
        std::shared_ptr<Core::ThreadManager> physicsthreadmanager;
        // Entities whose placement or visibility changed since the last render.
        EntitySet movedentities;
        // Zero while statistics are off.
        RenderStats renderstats;
        int frequency = 60;

        virtual void SetAmbientLight(const Vec3& color);
        virtual void RecordStats(bool enable);
        // One step, paced to frequency steps per second. Threads and
        // iterations below 0, substeps below 1 and a frequency below 1 are
        // refused through RuntimeError.
        virtual void Update(int frequency = 60, int threads = 0, int iterations = 1, int substeps = 1);
        virtual void Render(std::shared_ptr<Framebuffer> framebuffer, bool vsync = true, int framelimit = 0);

    private:
        std::shared_ptr<Core::Clock> clock;
    };

    std::shared_ptr<World> CreateWorld();
}
