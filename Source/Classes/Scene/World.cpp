#include "Scene/World.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>
#include <typeinfo>

#include <immintrin.h>

#include "Core/Clock.h"
#include "Window/Events.h"
#include "Core/GameEngine.h"
#include "Core/LoadFlags.h"
#include "Core/Mutex.h"
#include "Core/Print.h"
#include "Core/Thread.h"
#include "Window/Window.h"
#include "Files/Buffer.h"
#include "Files/BufferPool.h"
#include "Animation/AnimSkeleton.h"
#include "Animation/AnimationThreadManager.h"
#include "Animation/AnimationThreadResult.h"
#include "Physics/Collision.h"
#include "Physics/Joint.h"
#include "Physics/NavMesh.h"
#include "Physics/PhysicsNode.h"
#include "Physics/PhysicsThreadManager.h"
#include "Physics/PhysicsThreadResult.h"
#include "Physics/PhysicsWorld.h"
#include "Scene/Framebuffer.h"
#include "Scene/PostEffect.h"
#include "Render/RenderOctreeNode.h"
#include "Render/RenderPostEffect.h"
#include "Render/RenderThreadResult.h"
#include "Render/RenderWorld.h"
#include "Render/RenderingThreadManager.h"
#include "Render/WindowContext.h"
#include "Scene/Entity.h"
#include "Scene/MirrorCommands.h"
#include "Scene/OctreeNode.h"
#include "Audio/Speaker.h"
#include "Scene/SoundListener.h"
#include "Scene/WorldSteps.h"
#include "Scene/CComponent.h"
#include "Scene/Component.h"
#include "Scene/LuaComponent.h"
#include "Scripting/LuaBinding.h"
#include "Scripting/LuaState.h"

namespace Veltrane
{
    namespace WorldDetail
    {
        // The skeletons of the threads' ranges, in steps as the threads
        // pose them, whichever thread is ahead: the ones a thread lists in
        // its result (those with a twin and a manager), whose main-thread
        // skeleton still lives.
        void CollectWhilePosed(const std::vector<Animation::AnimationThreadManager*>& managers)
        {
            using Progress = Animation::AnimationThreadManager::Progress;
            std::vector<size_t> seen(managers.size(), 0);
            std::vector<bool> ended(managers.size(), false);
            size_t open = managers.size();
            std::vector<std::shared_ptr<Skeleton>> live;
            // The threads publish every few dozen skeletons, and with several
            // threads one of them publishes every few microseconds: far
            // sooner than a sleeping main thread wakes again (tens of
            // microseconds here, more on a busy machine), and waking it costs
            // the posing thread a system call. So the main thread watches
            // while the threads keep publishing, and sleeps only when none
            // has for a while (a thread that lost its processor, or a long
            // wait ahead): then until the thread that will end first is
            // halfway through what it has left.
            using Clock = std::chrono::steady_clock;
            constexpr auto Patience = std::chrono::microseconds(250);
            constexpr int WatchesPerLook = 64;
            constexpr size_t Step = Animation::AnimationThreadManager::PublishStep;
            Clock::time_point lastprogress = Clock::now();
            int watched = 0;
            while (open > 0)
            {
                bool collected = false;
                for (size_t m = 0; m < managers.size(); ++m)
                {
                    if (ended[m]) continue;
                    const Progress progress = managers[m]->PeekProgress();
                    if (progress.posed > seen[m])
                    {
                        const Animation::SkeletonList& list = *managers[m]->HandedList();
                        const size_t begin = managers[m]->HandedBegin();
                        live.clear();
                        for (size_t n = begin + seen[m]; n < begin + progress.posed; ++n)
                            if (const Animation::AnimSkeleton* twin = list[n].get(); twin && twin->manager)
                                if (auto skeleton = twin->skeleton.lock()) live.push_back(std::move(skeleton));
                        if (const auto take = GetWorldSteps().takePoses) take(live);
                        seen[m] = progress.posed;
                        collected = true;
                    }
                    if (progress.ended)
                    {
                        ended[m] = true;
                        --open;
                    }
                }
                if (collected || open == 0)
                {
                    watched = 0;
                    lastprogress = Clock::now();
                    continue;
                }
                if (++watched % WatchesPerLook != 0)
                {
                    _mm_pause();
                    continue;
                }
                if (Clock::now() - lastprogress < Patience)
                {
                    // Any other thread of the engine that waits for a
                    // processor goes first.
                    std::this_thread::yield();
                    continue;
                }
                size_t m = managers.size(), left = 0;
                for (size_t k = 0; k < managers.size(); ++k)
                {
                    const size_t count = managers[k]->HandedCount();
                    const size_t remaining = count > seen[k] ? count - seen[k] : 0;
                    if (!ended[k] && (m == managers.size() || remaining < left))
                    {
                        m = k;
                        left = remaining;
                    }
                }
                managers[m]->WaitProgress(left <= 2 * Step ? seen[m] + left : seen[m] + left / 2);
                watched = 0;
                lastprogress = Clock::now();
            }
        }

        // Every entity filed in the cell and its subtree.
        void CollectFiled(const Core::OctreeNode& node, std::vector<std::shared_ptr<Entity>>& filed)
        {
            for (const auto& list : node.categorylists)
                for (const Core::OctreeEntry& entry : list)
                    if (auto entity = entry.entity.lock()) filed.push_back(std::move(entity));
            for (const auto& child : node.children)
                if (child) CollectFiled(*child, filed);
        }

        // Whether from draws target, directly or through the worlds it draws.
        bool Draws(const World& from, const World& target, std::set<const World*>& seen)
        {
            for (const auto& other : from.worlds)
            {
                if (other.get() == &target) return true;
                if (seen.insert(other.get()).second && Draws(*other, target, seen)) return true;
            }
            return false;
        }

        // What a cell holds, as its mirror takes it.
        Render::OctreeContents ContentsOf(const Core::OctreeNode& node)
        {
            Render::OctreeContents contents;
            contents.counts = node.counts;
            // A filed entity is whole until its destructor takes it out, even
            // one that is being destroyed: its node may go along.
            auto append = [&contents](const std::vector<Core::OctreeEntry>& list) {
                for (const Core::OctreeEntry& entry : list)
                    if (entry.filed->render.node) contents.Append(entry.filed->render.node);
            };
            for (size_t k = 0; k < node.categorylists.size(); ++k)
            {
                append(node.categorylists[k]);
                contents.ends[k] = uint32_t(contents.Size());
            }
            append(node.lightentities);
            contents.ends[5] = uint32_t(contents.Size());
            return contents;
        }

        // The bone rows written since the last two hand-overs go to the
        // render thread in a buffer of their own (see BoneRowTracker); the
        // main thread keeps writing into its bone data. A render thread that
        // made a bone texture again asks for the whole data.
        void HandOverBoneData(Core::GameEngine& engine, Render::RenderingThreadManager& manager)
        {
            if (!engine.bonedata) return;
            if (manager.bonedatawanted.exchange(false, std::memory_order_acq_rel)) engine.bonerows.MarkWhole();
            Core::BoneRowHandOver handover;
            if (!engine.bonerows.Take(*engine.bonedata, engine.bufferpool.get(), handover)) return;
            if (handover.whole)
                manager.AddCommand("UpdateBoneTexture",
                                   [&manager, data = std::move(handover.data)] { manager.UpdateBoneTexture(data); });
            else
                manager.AddCommand("UpdateBoneRows", [&manager, handover = std::move(handover)] {
                    manager.UpdateBoneRows(handover.data, handover.rows, handover.texels, handover.spans);
                });
        }

        // To the world's physics world, on its physics thread; nothing
        // before the world is initialised.
        template <class Method, class... Args>
        void PostToPhysicsWorld(World& world, const char* operation, Method method, Args&&... args)
        {
            if (!world.physicsthreadmanager || !world.physicsworld) return;
            MirrorCommandDetail::Post(*world.physicsthreadmanager, operation, world.physicsworld, method,
                                      std::forward<Args>(args)...);
        }
    }

    World::World()
    {
        Core::GameEngine::Get();
        physicsthreadmanager = std::make_shared<Physics::PhysicsThreadManager>();
        renderworld = std::make_shared<Render::RenderWorld>();
        renderworld->colors = {Vec3(0.75f), Vec3(0.25f)};
        mutex = CreateMutex();
        clock = Core::CreateClock(60);
    }

    World::~World()
    {
        // Managers a hand-over of this world still holds are freed for others.
        if (Core::GameEngine* engine = Core::GameEngine::Existing())
            for (int32_t index : animationmanagers)
                if (size_t(index) < engine->animationthreadmanagers.size())
                {
                    engine->animationthreadmanagers[size_t(index)]->WaitResult();
                    engine->animationthreadmanagers[size_t(index)]->busy = false;
                }
        animationmanagers.clear();
        // The physics thread may be stepping this world's physics world: it
        // ends first, and leaves the engine's list, which would otherwise
        // keep it and all it holds until the process ends.
        if (!physicsthreadmanager) return;
        physicsthreadmanager->Shutdown();
        if (Core::GameEngine* engine = Core::GameEngine::Existing())
            std::erase_if(engine->worldthreadmanagers, [this](const std::shared_ptr<Core::ThreadManager>& manager) {
                return manager.get() == physicsthreadmanager.get();
            });
    }

    void World::SetSize(float newsize)
    {
        if (newsize == size) return;
        // The records name cells of the tree being replaced.
        for (const auto& record : shadowupdates)
            if (auto entity = record->entity.lock()) entity->octree_.shadowupdatequeued = false;
        shadowupdates.clear();
        // Every root filed in the old tree leaves it and is filed in the
        // new one by the octree pass below; left there, it would stay out
        // of the new tree, and out of queries and culling, until it moved.
        std::vector<std::shared_ptr<Entity>> filed;
        if (octree) WorldDetail::CollectFiled(*octree, filed);
        for (const auto& entity : filed)
        {
            entity->RemoveFromOctree();
            entity->UpdateOctreePlacement(false);
        }
        // The old cells' mirrors are no longer drawn.
        for (const auto& node : changedoctreenodes) node->queued = false;
        changedoctreenodes.clear();
        size = newsize;
        MakeOctree();
        UpdateOctree();
    }

    void World::UpdateNavigation(int frequency)
    {
        EntitySet moved(&queuememory);
        moved.swap(movedobstacles);
        for (const auto& entry : moved)
        {
            std::shared_ptr<Entity> entity = entry.lock();
            if (!entity || !entity->navigation.obstacle) continue;
            for (size_t n = 0; n < navmeshes.size(); ++n)
                if (auto mesh = navmeshes[n].lock()) mesh->InvalidateArea(entity->globalbounds);
        }
        for (size_t n = 0; n < navmeshes.size();)
        {
            if (auto mesh = navmeshes[n].lock())
            {
                mesh->Update(frequency);
                ++n;
            }
            else
                navmeshes.erase(navmeshes.begin() + n);
        }
    }

    void World::CollectAnimation()
    {
        animationstats.Reset();
        if (statsenabled) animationstats.threads = animationthreadcount;
        std::vector<int32_t> used;
        used.swap(animationmanagers);
        animationthreadcount = 0;
        Core::GameEngine* engine = Core::GameEngine::Existing();
        // The skeletons this world handed over are copied while the threads
        // still pose the rest of their ranges.
        std::vector<Animation::AnimationThreadManager*> handed;
        for (int32_t index : used)
            if (engine && size_t(index) < engine->animationthreadmanagers.size())
            {
                Animation::AnimationThreadManager& manager = *engine->animationthreadmanagers[size_t(index)];
                if (manager.HandedTo() == this && manager.HandedList()) handed.push_back(&manager);
            }
        WorldDetail::CollectWhilePosed(handed);
        for (int32_t index : used)
        {
            if (!engine || size_t(index) >= engine->animationthreadmanagers.size()) continue;
            Animation::AnimationThreadManager& manager = *engine->animationthreadmanagers[size_t(index)];
            const bool collected = std::find(handed.begin(), handed.end(), &manager) != handed.end();
            std::shared_ptr<Object> posted = manager.WaitResult();
            manager.busy = false;
            manager.ForgetHandOver();
            auto* result = dynamic_cast<Animation::AnimationThreadResult*>(posted.get());
            if (!result || result->world.lock().get() != this) continue;
            animationstats.AddTime(result->statistics);
            if (collected) continue;
            // Held first, so that the collection can fetch ahead of itself.
            std::vector<std::shared_ptr<Skeleton>> live;
            live.reserve(result->skeletons.size());
            for (const auto& entry : result->skeletons)
                if (auto skeleton = entry.lock()) live.push_back(std::move(skeleton));
            if (const auto take = GetWorldSteps().takePoses) take(live);
        }
        const float frame = float(animationstats.time);
        float& smoothed = animationstats.smoothedtime;
        smoothed = smoothed != 0.0f ? 0.25f * frame + 0.75f * smoothed : frame;
    }

    void World::StartAnimation()
    {
        // The threads of the last hand-over may still be posing: nothing
        // the deferred calls touch may change until they are collected. A
        // paused world is never collected, so it starts nothing either.
        if (!animationmanagers.empty() || clock->GetPaused()) return;
        std::vector<std::function<void()>> calls;
        calls.swap(deferredcalls);
        for (auto& call : calls) call();
        animationthreadcount = 0;
        if (visibleskeletons.empty()) return;
        Core::GameEngine* engine = Core::GameEngine::Get();
        if (!engine || engine->animationthreadmanagers.empty()) return;

        int used = Animation::CountAnimationThreads(animationstats.smoothedtime, float(animationstats.time),
                                                    clock->frequency, Animation::PlanningProcessors());
        // Managers another world's uncollected hand-over holds are skipped.
        std::vector<Animation::AnimationThreadManager*> free;
        for (size_t n = 0; n < engine->animationthreadmanagers.size() && int(free.size()) < used; ++n)
            if (!engine->animationthreadmanagers[n]->busy)
            {
                free.push_back(engine->animationthreadmanagers[n].get());
                animationmanagers.push_back(int32_t(n));
            }
        used = int(free.size());
        if (used == 0) return;
        // A crowd's list is a thousand shared pointers whose owners the
        // threads have just touched: copying and freeing it every pass costs
        // the main thread far more than comparing it.
        if (!handedskeletons || *handedskeletons != visibleskeletons)
            handedskeletons = std::make_shared<const Animation::SkeletonList>(visibleskeletons);
        const std::shared_ptr<const Animation::SkeletonList> list = handedskeletons;
        const std::vector<Animation::SkeletonRange> ranges = Animation::SplitSkeletons(int(list->size()), used);
        const std::weak_ptr<World> self = Cast<World>();
        for (int i = 0; i < used; ++i)
        {
            free[size_t(i)]->busy = true;
            free[size_t(i)]->SubmitPass(self, GetTime(), list, ranges[size_t(i)].first, ranges[size_t(i)].count);
        }
        animationthreadcount = used;
    }

    void World::UpdateOctree()
    {
        EntitySet queued(&queuememory);
        queued.swap(octreeupdates);
        for (const auto& entry : queued)
            if (auto entity = entry.lock()) entity->UpdateOctreePlacement(true);
        for (const auto& node : changedoctreenodes)
        {
            PostToRenderThread("SetContents", node->rendernode, &Render::RenderOctreeNode::SetContents,
                               WorldDetail::ContentsOf(*node));
            node->queued = false;
        }
        changedoctreenodes.clear();
    }

    void World::AddWorld(std::shared_ptr<World> other)
    {
        Assert(other != nullptr);
        // A cycle would hold both worlds for good, and the render side
        // would follow it without end.
        if (other.get() == this) RuntimeError("A world cannot be added to itself.");
        std::set<const World*> seen;
        if (WorldDetail::Draws(*other, *this, seen)) RuntimeError("A world cannot be added to a world it draws.");
        worlds.push_back(other);
        PostToRenderThread("AddWorld", renderworld, &Render::RenderWorld::AddWorld, other->renderworld);
    }

    void World::UpdateEntities()
    {
        // A hook may change the set.
        std::vector<std::shared_ptr<Entity>> hooked;
        for (const auto& entry : hookedentities)
            if (auto entity = entry.lock()) hooked.push_back(std::move(entity));
        for (const auto& entity : hooked) entity->UpdateHook();
    }

    void World::UpdateShadows()
    {
        std::list<std::shared_ptr<ShadowUpdate>> records;
        records.swap(shadowupdates);
        // A cell of this world's tree while no light is filed anywhere in it
        // has no light to redraw: its walk is skipped.
        const bool unlit = octree && octree->counts[4] == 0;
        auto invalidate = [&](const std::shared_ptr<Core::OctreeNode>& node, const Aabb& box) {
            if (unlit && node->world.lock().get() == this) return;
            if (const auto redraw = GetWorldSteps().redrawShadowsAround) redraw(node, box);
        };
        for (const auto& record : records)
        {
            std::shared_ptr<Entity> entity = record->entity.lock();
            std::shared_ptr<Core::OctreeNode> oldnode = record->ignoreold ? nullptr : record->node.lock();
            std::shared_ptr<Core::OctreeNode> newnode;
            Aabb newbox;
            if (entity && !entity->GetHidden(true) && !entity->transform.isstatic && entity->render.castshadows && entity->octree.node)
            {
                if (entity->recursiveboundsdirty) entity->UpdateBounds(BOUNDS_RECURSIVE);
                newnode = entity->octree.node;
                newbox = entity->recursivebounds;
            }
            const Aabb& oldbox = record->bounds;
            if (oldnode && oldnode == newnode && oldbox.center.DistanceToPoint(newbox.center) < 8.0f)
                invalidate(oldnode, oldbox.Union(newbox));
            else
            {
                if (oldnode) invalidate(oldnode, oldbox);
                if (newnode) invalidate(newnode, newbox);
            }
            if (entity) entity->octree_.shadowupdatequeued = false;
        }
    }

    void World::FlushChangedTerrains()
    {
        // The terrains update their own heights; the set only says which did.
        changedterrains.clear();
    }

    bool World::Initialize()
    {
        if (Core::GameEngine* engine = Core::GameEngine::Get())
            engine->worldthreadmanagers.push_back(physicsthreadmanager);
        renderworld->world = std::static_pointer_cast<World>(Self());
        viewdistances = {15.0f, 30.0f, 100.0f};
        size = 1024.0f;
        MakeOctree();
        physicsworld = std::make_shared<Physics::PhysicsWorld>();
        physicsworld->enabled = physicsflag;
        physicsthreadmanager->world = physicsworld;
        // COLLISION_PROP 1, COLLISION_SCENE 2, COLLISION_PLAYER 3; 4 to 6 have no names.
        static const int32_t responses[][3] = {{2, 3, 1}, {3, 3, 1}, {1, 3, 1}, {5, 2, 1}, {5, 5, 0}, {5, 1, 1},
                                               {2, 1, 1}, {1, 1, 1}, {3, 4, 2}, {6, 1, 1}, {6, 2, 1}};
        for (const auto& row : responses) SetCollisionResponse(row[0], row[1], row[2]);
        return true;
    }

    void World::MakeOctree()
    {
        const float half = size * 0.5f;
        bounds = Aabb(Vec3(-half, -half - 10.0f, -half), Vec3(half));
        // One level per halving down to cells of about 16 units (6 for 1024);
        // a cube too small for that is one cell.
        const double scaled = double(size) * 0.03125;
        const int levels =
            scaled > 0.0 && std::isfinite(scaled) ? std::max(int(std::round(std::log2(scaled))) + 1, 0) : 0;
        octree = Core::CreateOctreeNode(bounds, levels);
        octree->world = std::static_pointer_cast<World>(Self());
        PostToRenderThread("SetOctree", renderworld, &Render::RenderWorld::SetOctree, octree->rendernode);
    }

    void World::UpdateRenderNodes()
    {
        EntitySet moved(&queuememory);
        moved.swap(movedentities);
        Core::ThreadManager* manager = MirrorCommandDetail::RenderQueue();
        // The frame's placements go in one command; the rarer resets and
        // static changes follow it, so each node still hears its placement
        // first.
        std::shared_ptr<NodePlacements> list;
        for (const auto& kept : placementlists)
            if (!kept->posted.load(std::memory_order_acquire))
            {
                list = kept;
                break;
            }
        if (!list) list = placementlists.emplace_back(std::make_shared<NodePlacements>());
        std::vector<NodePlacement>& placements = list->placements;
        placements.reserve(moved.size());
        std::vector<std::shared_ptr<Entity>> held;
        for (const auto& entry : moved)
        {
            std::shared_ptr<Entity> entity = entry.lock();
            if (!entity || !entity->render.node) continue;
            Entity& e = *entity;
            const Vec3 here = e.matrix.GetTranslation();
            // Render nodes blend motion as if at 60 frames per second.
            const Vec3 velocity = e.render.resetmotion || e.render.newrender ? Vec3() : (here - e.render.previousposition) * 60.0f;
            if (manager && !e.world.expired())
                placements.push_back({e.render.node, e.matrix, e.position, e.quaternion, e.scale, e.color, velocity});
            e.render_.previousposition = here;
            e.render_.previousrotation = e.matrix.GetQuaternion();
            e.render_.newrender = false;
            if (e.render.resetmotion || e.transform.isstatic != e.render.renderstatic) held.push_back(std::move(entity));
        }
        if (!placements.empty())
        {
            list->posted.store(true, std::memory_order_relaxed);
            manager->AddCommand("SetTransforms", [list] { Render::RenderNode::SetTransforms(*list); });
        }
        for (const auto& entity : held)
        {
            Entity& e = *entity;
            if (e.render.resetmotion)
            {
                e.render_.resetmotion = false;
                PostRenderCommand(e, "SnapLocal", &Render::RenderNode::SnapLocal);
            }
            if (e.transform.isstatic != e.render.renderstatic)
            {
                e.render_.renderstatic = e.transform.isstatic;
                PostRenderCommand(e, "SetStatic", &Render::RenderNode::SetStatic, e.transform.isstatic);
            }
        }
    }

    void World::CreateSky()
    {
        if (const auto make = GetWorldSteps().makeSky) make(*this);
    }

    void World::UpdateInterfaces()
    {
        // Refreshing the queued widgets comes with the widget toolkit.
        interfaces.clear();
    }

    void World::SetRenderParameters(float value, int32_t count)
    {
        PostToRenderThread("SetWorldScalars", renderworld, &Render::RenderWorld::SetWorldScalars, value, count);
    }

    void World::SetEnvironmentMap(std::shared_ptr<Texture> texture, int index)
    {
        if (index < 0 || index >= int(environmentmaps.size())) RuntimeError("Index out of range");
        if (texture == environmentmaps[index]) return;
        CreateSky();
        environmentmaps[index] = texture;
        const WorldSteps& steps = GetWorldSteps();
        // The first three slots are sampled as cube maps; the texture stays
        // stored, as the getter shows.
        if (index <= 2 && texture && !(steps.isCubeMap && steps.isCubeMap(*texture)))
        {
            Print(WString(u"Error: Environment map must be a cubemap."));
            return;
        }
        std::shared_ptr<Render::RenderTexture> mirror;
        if (texture && steps.renderTextureOf) mirror = steps.renderTextureOf(*texture);
        PostToRenderThread("SetEnvironmentMap", renderworld, &Render::RenderWorld::SetEnvironmentMap, mirror, index);
    }

    std::shared_ptr<Texture> World::GetEnvironmentMap(int index)
    {
        if (index < 0 || index >= int(environmentmaps.size())) RuntimeError("Index out of range");
        return environmentmaps[index];
    }

    void World::RecordStats(bool enable)
    {
        if (enable == statsenabled) return;
        statsenabled = enable;
        PostToRenderThread("RecordStats", renderworld, &Render::RenderWorld::RecordStats, enable);
        WorldDetail::PostToPhysicsWorld(*this, "RecordStats", &Physics::PhysicsWorld::RecordStats, enable);
    }

    uint64_t World::GetTime()
    {
        return clock->GetTime();
    }

    void World::Pause()
    {
        clock->Pause();
    }

    void World::Resume()
    {
        clock->Resume();
    }

    void World::SetCollisionResponse(int32_t typeA, int32_t typeB, int32_t response)
    {
        collisionresponses[{std::min(typeA, typeB), std::max(typeA, typeB)}] = response;
        WorldDetail::PostToPhysicsWorld(*this, "SetCollisionResponse", &Physics::PhysicsWorld::SetCollisionResponse,
                                        typeA, typeB, response);
    }

    int32_t World::GetCollisionResponse(int32_t typeA, int32_t typeB)
    {
        auto found = collisionresponses.find({std::min(typeA, typeB), std::max(typeA, typeB)});
        return found == collisionresponses.end() ? 0 : found->second;
    }

    void World::ClearCollisionResponses()
    {
        collisionresponses.clear();
        WorldDetail::PostToPhysicsWorld(*this, "ClearCollisionResponses",
                                        &Physics::PhysicsWorld::ClearCollisionResponses);
    }

    void World::SetGravity(float x, float y, float z)
    {
        const Vec3 g(x, y, z);
        if (g == gravity) return;
        gravity = g;
        StartPhysics();
        Assert(physicsworld != nullptr);
        WorldDetail::PostToPhysicsWorld(*this, "SetGravity", &Physics::PhysicsWorld::SetGravity, x, y, z);
    }

    Vec3 World::GetGravity()
    {
        return gravity;
    }

    void World::SetAmbientLight(const Vec3& color)
    {
        if (color == ambientlight) return;
        ambientlight = color;
        PostToRenderThread("SetAmbientLight", renderworld, &Render::RenderWorld::SetAmbientLight, color);
    }

    void World::SetAmbientLight(float r, float g, float b)
    {
        SetAmbientLight(Vec3(r, g, b));
    }

    Vec3 World::GetAmbientLight()
    {
        return ambientlight;
    }

    void World::SetShadowQuality(int quality)
    {
        if (quality < 0 || quality > 2 || quality == shadowquality) return;
        shadowquality = quality;
        if (const auto redraw = GetWorldSteps().redrawShadows) redraw(*this);
    }

    int World::GetShadowQuality()
    {
        return shadowquality;
    }

    void World::PlanComponentsPass()
    {
        plannedentities.clear();
        plannedcalls.clear();
        plannedreferences.clear();
        // Read first: a change during the planning makes the pass go the
        // general way.
        plannedat = componentchanges.load(std::memory_order_relaxed);
        planstale = false;
        lua_State* L = Core::ExistingLuaState();
        for (auto entry = updatingentities.begin(); entry != updatingentities.end();)
        {
            std::shared_ptr<Entity> entity = entry->lock();
            if (!entity)
            {
                entry = updatingentities.erase(entry);
                continue;
            }
            PlannedEntity planned{*entry, uint32_t(plannedcalls.size()), 0};
            const size_t references = plannedreferences.size();
            // A callback component never declines when it has an update
            // callback, and its callbacks and user data never change; a
            // script component's Update function stays while its gate is
            // open and nothing is stored under "Update", and a decline
            // closes the gate, which ends the plan. Any other component may
            // do anything: the whole entity goes the general way.
            bool direct = !entity->components_.empty();
            for (const auto& component : entity->components_)
            {
                const Component& c = *component;
                if (typeid(c) == typeid(CComponent) && static_cast<const CComponent&>(c).callbacks.update)
                {
                    PlannedCall call{};
                    call.update = static_cast<const CComponent&>(c).callbacks.update;
                    call.userdata = static_cast<const CComponent&>(c).userdata;
                    plannedcalls.push_back(call);
                    continue;
                }
                if (L && typeid(c) == typeid(LuaComponent))
                    if (LuaReference function = static_cast<LuaComponent&>(*component).PlannedUpdate(); function.Valid())
                    {
                        PlannedCall call{};
                        call.script.function = function.RegistryIndex();
                        plannedreferences.push_back(std::move(function));
                        plannedreferences.push_back(Lua::MakeReference(L, component));
                        call.script.component = plannedreferences.back().RegistryIndex();
                        plannedcalls.push_back(call);
                        continue;
                    }
                direct = false;
                break;
            }
            if (direct)
                planned.count = uint32_t(entity->components_.size());
            else
            {
                plannedcalls.resize(planned.first);
                plannedreferences.resize(references);
            }
            plannedentities.push_back(std::move(planned));
            ++entry;
        }
    }

    void World::UpdateEntityComponents(const std::weak_ptr<Entity>& entry, size_t first, int32_t declined)
    {
        std::shared_ptr<Entity> entity = entry.lock();
        if (!entity)
        {
            // Dropped by an earlier update of this pass.
            updatingentities.erase(entry);
            return;
        }
        Entity& e = *entity;
        // Components before the first were direct calls.
        e.declinedcount = declined;
        // By index: an update may add a component and move the list.
        // Components are never taken off a live entity, and the entity is
        // held here, so each one outlives its call.
        for (size_t n = first; n < e.components_.size(); ++n) e.components_[n]->Update();
        if (e.declinedcount == int32_t(e.components_.size()))
        {
            updatingentities.erase(entry);
            planstale = true;
        }
    }

    namespace WorldDetail
    {
        // The Lua stack as it was before the pass, however the pass ends.
        struct LuaStackGuard
        {
            lua_State* L = nullptr;
            int top = 0;
            ~LuaStackGuard()
            {
                if (L) lua_settop(L, top);
            }
        };

        // A planned script Update, the message handler at top + 1; false
        // when it declined.
        bool CallPlannedScript(lua_State* L, int top, int function, int component)
        {
            lua_rawgeti(L, LUA_REGISTRYINDEX, function);
            lua_rawgeti(L, LUA_REGISTRYINDEX, component);
            if (lua_pcall(L, 1, 1, top + 1) != LUA_OK) LuaComponent::RaiseCallError(L, top + 1);
            const bool declined = lua_type(L, -1) == LUA_TBOOLEAN && !lua_toboolean(L, -1);
            lua_pop(L, 1);
            if (!declined) [[likely]]
                return true;
            lua_rawgeti(L, LUA_REGISTRYINDEX, component);
            std::shared_ptr<LuaComponent> declining = Lua::ToShared<LuaComponent>(L, -1);
            lua_pop(L, 1);
            if (declining) declining->DeclinePlannedUpdate();
            return false;
        }
    }

    void World::UpdateComponents()
    {
        if (planstale || plannedat != componentchanges.load(std::memory_order_relaxed)) PlanComponentsPass();
        // Planned script calls share one message handler, pushed once.
        WorldDetail::LuaStackGuard stack;
        if (!plannedreferences.empty())
        {
            stack.L = Core::ExistingLuaState();
            stack.top = lua_gettop(stack.L);
            lua_pushcfunction(stack.L, &Core::LuaTracebackHandler);
        }
        // Direct calls hold nothing: their entity is alive because no
        // entity with components died since the plan. Once anything the
        // plan rests on changes (an update dropped an entity, added a
        // component or closed a gate), the rest of the pass goes the
        // general way, which skips the entities that are gone and sees the
        // new components.
        auto changed = [this] { return plannedat != componentchanges.load(std::memory_order_relaxed); };
        for (size_t index = 0; index < plannedentities.size(); ++index)
        {
            const PlannedEntity& planned = plannedentities[index];
            size_t done = 0;
            int32_t declined = 0;
            if (planned.count == 0)
                UpdateEntityComponents(planned.entity, 0);
            else
                while (done < planned.count && !changed())
                {
                    const PlannedCall& call = plannedcalls[planned.first + done];
                    ++done;
                    if (call.update)
                        call.update(call.userdata);
                    else if (!WorldDetail::CallPlannedScript(stack.L, stack.top, call.script.function,
                                                             call.script.component))
                        ++declined;
                }
            if (!changed()) continue;
            // The entity the change happened in goes on from its next
            // component, unless the change was its own death.
            if (planned.count != 0) UpdateEntityComponents(planned.entity, done, declined);
            for (++index; index < plannedentities.size(); ++index)
                UpdateEntityComponents(plannedentities[index].entity, 0);
            planstale = true;
        }
    }

    void World::Update(int newfrequency, int threads, int iterations, int substeps)
    {
        // Components first. An entity whose components all declined leaves
        // the set until another component is added.
        UpdateComponents();
        frequency = newfrequency;
        // Terrains with pending changes come with terrain.
        FlushDebuggerPrints();
        if (threads < 0) RuntimeError("Threads must be zero or greater.");
        if (iterations < 0) RuntimeError("Iterations must be zero or greater.");
        if (substeps < 1) RuntimeError("Substeps must be one or greater.");
        if (frequency < 1) RuntimeError("Frequency must be greater than zero.");
        if (clock->GetPaused()) return;
        UpdateNavigation(frequency);
        UpdateEntities();
        UpdateSoundListener(std::static_pointer_cast<World>(Self()));
        StepPhysics(frequency, threads, iterations, substeps);
        scriptedentities.clear();
        // Single-threaded, the hand-over happens here, just before its
        // collection; otherwise World::Render started it.
        Core::GameEngine* engine = Core::GameEngine::Existing();
        if (engine && !engine->multithreaded) StartAnimation();
        CollectAnimation();
        clock->Update(frequency);
    }

    void World::SetIblIntensity(float intensity)
    {
        if (intensity == iblintensity) return;
        iblintensity = intensity;
        PostToRenderThread("SetIblIntensity", renderworld, &Render::RenderWorld::SetIblIntensity, intensity);
    }

    float World::GetIblIntensity()
    {
        return iblintensity;
    }

    void World::Render(std::shared_ptr<Framebuffer> framebuffer, bool vsync, int framelimit)
    {
        Core::GameEngine* engine = Core::GameEngine::Get();
        if (!engine || !engine->renderingthreadmanager) return;
        Render::RenderingThreadManager* manager = engine->renderingthreadmanager.get();

        const WorldSteps& steps = GetWorldSteps();
        UpdateInterfaces();
        // Each skeleton posed since the last frame writes its bones once.
        if (steps.writeBoneData) steps.writeBoneData();
        WorldDetail::HandOverBoneData(*engine, *manager);
        if (steps.makeDefaultMaterial) steps.makeDefaultMaterial();
        if (steps.updateDirectionalLights) steps.updateDirectionalLights(*this, framebuffer);
        if (steps.submitTextures) steps.submitTextures();
        CreateSky();
        std::shared_ptr<Render::RenderBuffer> target = framebuffer ? framebuffer->GetRenderBuffer() : nullptr;
        // Terrains with pending changes, and the interfaces' own frame, join
        // with terrains and widgets.
        if (framenumber == 0 && steps.makeWorldResources) steps.makeWorldResources(*this);
        ++framenumber;
        FlushChangedTerrains();
        UpdateOctree();

        if (!target)
        {
            manager->AddCommand("ClearFrameTarget", [manager] { manager->ClearFrameTarget(); });
            manager->Submit();
            return;
        }

        UpdateShadows();
        for (const auto& other : worlds) other->UpdateShadows();
        // Each mesh edited since the last frame is converted once, however
        // often it changed.
        if (steps.submitMeshes) steps.submitMeshes();
        UpdateRenderNodes();
        if (steps.loadPostProcessingShaders) steps.loadPostProcessingShaders();

        std::shared_ptr<Window> window = framebuffer->GetWindow();
        Assert(window != nullptr);
        const iVec2 size = window->ClientSize();
        manager->AddCommand("SwitchWorld", [manager, renderworld = renderworld] { manager->SwitchWorld(renderworld); });
        manager->AddCommand("SetFrameTarget",
                            [manager, window, world = std::weak_ptr<World>(Cast<World>()), renderworld = renderworld,
                             target] { manager->SetFrameTarget(window, world, renderworld); });
        manager->AddCommand("SetRenderBuffer", [manager, target] { manager->SetRenderBuffer(target); });
        manager->AddCommand("SetFrameParameters", [manager, framelimit, size, number = framenumber] {
            manager->SetFrameParameters(framelimit, size, number);
        });
        Render::PostVSync(*manager, target, vsync);
        manager->Submit();
        ProcessRenderResults();
        if (engine->multithreaded) StartAnimation();
    }

    void World::ProcessRenderResults()
    {
        Core::GameEngine* engine = Core::GameEngine::Get();
        if (!engine || !engine->renderingthreadmanager) return;
        Core::ThreadManager::ResultList results;
        engine->renderingthreadmanager->TakeAllResults(results);
        for (const auto& entry : results)
        {
            auto result = std::dynamic_pointer_cast<Render::RenderThreadResult>(entry);
            if (!result) continue;
            std::shared_ptr<World> world = result->world.lock();
            // The render thread's last references to these go here.
            result->releases.clear();
            for (const FrameCapture& capture : result->captures)
                if (auto framebuffer = std::dynamic_pointer_cast<Framebuffer>(capture.owner))
                    framebuffer->AddCapture(capture.pixmap);
            for (const Event& event : result->events) EmitEvent(event, true);
            // Only a buffer nobody else holds is pooled: one still shared (by
            // its texture asset, or handed back twice) would be handed out
            // again while in use.
            if (engine->bufferpool)
                for (auto& buffer : result->stagingbuffers)
                    if (buffer.use_count() == 1) engine->bufferpool->Release(std::move(buffer));
            if (!world) continue;

            // A world that does not record statistics reads 0 everywhere.
            world->renderstats = world->statsenabled ? result->statistics : RenderStats();
            const size_t rotated = std::min(result->rotatedentities.size(), result->rotations.size());
            for (size_t n = 0; n < rotated; ++n)
                if (auto entity = result->rotatedentities[n].lock()) entity->SetRotation(result->rotations[n], false);
            const bool named = result->visibleskeletons && !result->visibleskeletons->empty();
            if (!named && !result->hasframe) continue;
            // Only the list changes: a hand-over in flight holds its own copy.
            const auto twins = GetWorldSteps().twinsOfSlots;
            if (named && twins)
                twins(*result->visibleskeletons, world->visibleskeletons);
            else
                world->visibleskeletons.clear();
        }
    }

    void World::StartPhysics()
    {
        if (physicsstarted) return;
        physicsstarted = true;
        WorldDetail::PostToPhysicsWorld(*this, "Initialize", &Physics::PhysicsWorld::Initialize);
    }

    void World::StepPhysics(int frequency, int threads, int iterations, int substeps)
    {
        StartPhysics();
        collisions.clear();
        std::shared_ptr<Object> finished;
        if (physicsstepping) finished = physicsthreadmanager->WaitResult();
        physicsstepping = true;
        // Commands the frame posted so far run before the step.
        physicsthreadmanager->SubmitStep(framenumber, iterations, frequency, substeps, threads);
        if (auto* result = dynamic_cast<Physics::PhysicsThreadResult*>(finished.get())) ApplyPhysicsResult(*result);
    }

    void World::ApplyPhysicsResult(const Physics::PhysicsThreadResult& result)
    {
        physicsstats = result.stats;
        for (const Physics::CollisionEntry& entry : result.collisions)
        {
            std::shared_ptr<Entity> a = entry.entity0.lock();
            std::shared_ptr<Entity> b = entry.entity1.lock();
            if (!a || !b) continue;
            auto collision = std::make_shared<Collision>();
            collision->entity = {a, b};
            collision->position = entry.position;
            collision->normal = entry.normal;
            collisions.push_back(collision);
            // Surfaces resolve to materials once scene-geometry models exist.
            std::shared_ptr<Material> material;
            a->Collide(b, entry.position, entry.normal, entry.speed, material);
            b->Collide(a, entry.position, entry.normal, entry.speed, material);
        }
        for (const auto& description : result.descriptions)
        {
            if (const auto* body = dynamic_cast<const Physics::PhysicsBodyDescription*>(description.get()))
            {
                std::shared_ptr<Entity> entity = body->entity.lock();
                // Synchronised since the step was submitted: its own
                // placement stands.
                if (!entity || entity->physics.stamp > result.stamp) continue;
                if (entity->GetPhysicsMode() == PHYSICS_DISABLED || entity->GetMass() == 0.0f) continue;
                Entity& e = *entity;
                const Vec3 scale = e.scale_;
                Mat4 placed = body->matrix;
                placed.i *= Vec4(scale.x, scale.x, scale.x, scale.x);
                placed.j *= Vec4(scale.y, scale.y, scale.y, scale.y);
                placed.k *= Vec4(scale.z, scale.z, scale.z, scale.z);
                {
                    // Without its node the entity does not send the new
                    // placement back to the body it came from.
                    struct Detached
                    {
                        Entity& entity;
                        std::shared_ptr<Physics::PhysicsNode> node;
                        Vec3 scale;
                        ~Detached()
                        {
                            entity.scale_ = scale;
                            entity.physics_.node = std::move(node);
                        }
                    } detached{e, std::move(e.physics_.node), scale};
                    e.SetMatrix(placed, true);
                }
                e.velocity_ = body->velocity;
                for (const auto& speaker : e.audio.sounds) speaker->SetVelocity(body->velocity);
                e.omega_ = body->omega;
                e.physics_.airborne = body->airborne;
                e.physics_.crouched = body->crouched;
            }
            else if (const auto* joint = dynamic_cast<const Physics::PhysicsJointDescription*>(description.get()))
            {
                if (std::shared_ptr<Joint> live = joint->joint.lock()) live->offset = joint->offset;
            }
        }
    }

    void World::AddHook(int id, void (*hook)(const Render::VkRenderer&, std::shared_ptr<Object>),
                        std::shared_ptr<Object> extra, bool value)
    {
        if (id != 1 && id != 2) RuntimeError(WString("Invalid function syntax fot hook ID ") + WString(String(id)));
        PostToRenderThread("AddHook", renderworld, &Render::RenderWorld::AddHook, id, hook, extra, value);
        WorldHook record;
        record.callback = hook;
        record.value = value;
        record.extra = extra;
        record.hasextra = extra != nullptr;
        hooks[id].push_back(record);
    }

    std::shared_ptr<World> CreateWorld()
    {
        Core::GameEngine* engine = Core::GameEngine::Get();
        // Not made with make_shared: the engine's entry outlives the world,
        // and should not keep its memory.
        std::shared_ptr<World> world(new World());
        if (engine) engine->worlds.push_back(world);
        world->physicsflag = 1;
        world->SetAmbientLight(Vec3(0.25f));
        if (!world->Initialize()) return nullptr;
        return world;
    }
}
