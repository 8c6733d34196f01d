#include "Models/Skeleton.h"

#include <algorithm>
#include <deque>
#include <typeinfo>

#include "Core/GameEngine.h"
#include "Core/Prefetch.h"
#include "Core/Print.h"
#include "Math/MathFunctions.h"
#include "Animation/AnimBone.h"
#include "Animation/AnimSkeleton.h"
#include "Animation/AnimationManager.h"
#include "Models/Bone.h"
#include "Models/Lod.h"
#include "Models/Mesh.h"
#include "Models/Model.h"
#include "Animation/Sequence.h"
#include "Render/RenderSkeleton.h"
#include "Scene/MirrorCommands.h"
#include "Scene/World.h"

namespace Veltrane
{
    namespace SkeletonDetail
    {
        // Main thread only: the skeleton of each slot and the freed slot
        // numbers, oldest first. The engine counts the slots ever handed out.
        std::vector<std::weak_ptr<Skeleton>> slots;
        std::deque<int32_t> freeslots;
        std::set<std::weak_ptr<Skeleton>, std::owner_less<>> changed;

        constexpr uint16_t IdentityRecord[8] = {0, 0, 0, 0x3C00, 0, 0, 0, 0x3C00};

        // A crowd's skeletons lie apart on the heap; fetched only when
        // reached, the collection would wait on memory skeleton by skeleton.
        // So it fetches ahead, one dependent step per skeleton: the skeleton
        // three ahead, the twin and the refresh records of the one two
        // ahead, the bone data and the models of the next.
        void PrefetchPoses(const std::vector<std::shared_ptr<Skeleton>>& list, size_t n)
        {
            using Core::PrefetchBytes;
            const size_t end = list.size();
            if (n + 3 < end) PrefetchBytes(list[n + 3].get(), sizeof(Skeleton));
            if (n + 2 < end)
            {
                const Skeleton& later = *list[n + 2];
                if (const Animation::AnimSkeleton* twin = later.animationskeleton.get())
                    PrefetchBytes(twin, sizeof(Animation::AnimSkeleton));
                later.PrefetchRefresh(2);
            }
            if (n + 1 < end)
            {
                const Skeleton& next = *list[n + 1];
                if (const Animation::AnimSkeleton* twin = next.animationskeleton.get())
                    PrefetchBytes(twin->handedbonedata.data(), twin->handedbonedata.size() * sizeof(uint16_t));
                next.PrefetchRefresh(1);
            }
        }
    }

    Skeleton::Skeleton() : renderskeleton(std::make_shared<Render::RenderSkeleton>())
    {
    }

    Skeleton::~Skeleton()
    {
        using namespace SkeletonDetail;
        if (slot < 0) return;
        if (size_t(slot) < slots.size()) slots[size_t(slot)].reset();
        freeslots.push_back(slot);
        slot = -1;
    }

    void Skeleton::Initialize()
    {
        using namespace SkeletonDetail;
        Core::GameEngine* engine = Core::GameEngine::Get();
        if (!freeslots.empty())
        {
            slot = freeslots.front();
            freeslots.pop_front();
        }
        else
            slot = engine ? engine->skeletonslots++ : int32_t(slots.size());
        if (slots.size() <= size_t(slot)) slots.resize(size_t(slot) + 1);
        slots[size_t(slot)] = Cast<Skeleton>();
        PostToRenderThread("SetBoneBlock", renderskeleton, &Render::RenderSkeleton::SetBoneBlock, int(slot));
    }

    bool Skeleton::Refresh()
    {
        return false;
    }

    void Skeleton::UpdateBoneData()
    {
        if (root) root->UpdateMatrix(true);
        bonedata.resize(bones.size() * 8);
        uint16_t* record = bonedata.data();
        for (const auto& bone : bones)
        {
            if (!bone)
                std::copy(SkeletonDetail::IdentityRecord, SkeletonDetail::IdentityRecord + 8, record);
            else
            {
                const Mat4 skinning = bone->GlobalMatrix() * bone->inversebind;
                const Quat rotation = skinning.GetQuaternion();
                record[0] = FloatToHalf(skinning.t.x);
                record[1] = FloatToHalf(skinning.t.y);
                record[2] = FloatToHalf(skinning.t.z);
                record[3] = FloatToHalf(skinning.i.Length());
                record[4] = FloatToHalf(rotation.x);
                record[5] = FloatToHalf(rotation.y);
                record[6] = FloatToHalf(rotation.z);
                record[7] = FloatToHalf(rotation.w);
            }
            record += 8;
        }
        if (bonedata.empty() || slot < 0) return;
        if (Core::GameEngine* engine = Core::GameEngine::Get())
            engine->WriteBoneData(slot, bonedata.data(), int(std::min<size_t>(bones.size(), MaxBones)));
    }

    std::shared_ptr<World> Skeleton::GetWorld()
    {
        return world.lock();
    }

    int Skeleton::FindAnimation(const WString& name)
    {
        if (!root) return -1;
        const WString lowered = name.Lower();
        for (size_t n = 0; n < root->animations.size(); ++n)
            if (root->animations[n] && root->animations[n]->name.Lower() == lowered) return int(n);
        return -1;
    }

    std::shared_ptr<Bone> Skeleton::GetBone(int index)
    {
        if (index < 0 || index >= MaxBones) RuntimeError("Index out of range.");
        if (size_t(index) >= bones.size()) return nullptr;
        return bones[size_t(index)];
    }

    int Skeleton::CountBones()
    {
        return int(bones.size());
    }

    Mat4 Skeleton::GetBoneMatrix(int index)
    {
        if (index < 0 || size_t(index) >= bones.size()) RuntimeError("Index out of range.");
        if (!bones[size_t(index)]) RuntimeError("Bone does not exist.");
        return bones[size_t(index)]->GlobalMatrix();
    }

    std::shared_ptr<Bone> Skeleton::FindBone(const WString& name, bool casesensitive)
    {
        const WString lowered = casesensitive ? WString() : name.Lower();
        for (const auto& bone : bones)
        {
            if (!bone) continue;
            if (casesensitive ? bone->name == name : bone->name.Lower() == lowered) return bone;
        }
        return nullptr;
    }

    std::shared_ptr<Skeleton> Skeleton::Instantiate(std::shared_ptr<World> target)
    {
        Assert(!bonedata.empty());
        auto copy = CreateSkeleton(target);
        copy->bones.resize(bones.size());
        copy->world = target;
        if (root)
        {
            copy->root = root->Copy(copy, nullptr);
            copy->animationskeleton->root = copy->root->animationbone;
        }
        copy->bonedata = bonedata;
        Core::MarkBoneDataChanged(copy);
        Assert(copy->bonedata.size() == copy->bones.size() * 8);
        if (copy->slot >= 0)
            if (Core::GameEngine* engine = Core::GameEngine::Get())
                engine->WriteBoneData(copy->slot, bonedata.data(), int(std::min<size_t>(bones.size(), MaxBones)));
        copy->animationskeleton->bonedata = bonedata;
        Assert(copy->animationskeleton->bonedata.size() == copy->bones.size() * 8);
        return copy;
    }

    void Skeleton::TakePosed()
    {
        Animation::AnimSkeleton* twin = animationskeleton.get();
        if (!twin) return;
        poses.swap(twin->poses);
        bonedata.swap(twin->handedbonedata);
        ++posegeneration;
        if (!bonedata.empty() && slot >= 0)
            if (Core::GameEngine* engine = Core::GameEngine::Get())
                engine->WriteBoneData(slot, bonedata.data(), int(std::min<size_t>(bonedata.size() / 8, MaxBones)));
        if (attachments)
        {
            attachments = false;
            for (const auto& bone : bones)
                if (bone && !bone->attachments.empty())
                {
                    bone->UpdateAttachments();
                    attachments = attachments || !bone->attachments.empty();
                }
        }
        RefreshModels();
    }

    struct Skeleton::RefreshedModel
    {
        std::weak_ptr<Model> model;
        // The model itself, read only while the weak pointer has not
        // expired (see RefreshModels).
        Model* pointer = nullptr;
        // The model's world when last seen, likewise.
        std::weak_ptr<World> world;
        const World* worldpointer = nullptr;
        // The 64-byte line where the model began at its last refresh, and
        // which lines from there a refresh reads: only ever fetched ahead,
        // never read, as the model may be gone since.
        uintptr_t base = 0;
        uint32_t lines = 0;
        // The line of the reference counts the refresh reads first (see
        // RecordLines).
        uintptr_t counters = 0;
        // Where the level list, the first level and its mesh list lay,
        // which the refresh reads through the model: fetched ahead too.
        uintptr_t levels = 0, level = 0, meshlist = 0;
        // Only the refresh of a plain model (see Plain) may be skipped.
        bool plain = false;
        std::weak_ptr<Render::RenderNode> rendernode;
        const Core::ThreadManager* queue = nullptr;
        Mat4 matrix;
        // The first level's meshes' boxes, merged.
        Vec3 meshmin, meshmax;
        Aabb local, global, recursive;
    };

    namespace SkeletonDetail
    {
        template <class A, class B>
        bool SameOwner(const A& a, const B& b)
        {
            return !a.owner_before(b) && !b.owner_before(a);
        }

        bool SameBox(const Aabb& a, const Aabb& b)
        {
            return a.min == b.min && a.max == b.max && a.center == b.center && a.size == b.size &&
                   a.radius == b.radius;
        }

        // A navigation obstacle's refresh also tells its tiles and its
        // world's navigation meshes; with none to tell, it tells nothing.
        bool Unnavigated(const Model& model, const World* world)
        {
            if (!model.navigation.tiles.empty()) return false;
            return !world || std::all_of(world->navmeshes.begin(), world->navmeshes.end(),
                                         [](const auto& mesh) { return mesh.expired(); });
        }

        // The merged boxes of the first level's meshes, which a model's
        // local box is made of; false for a model whose box comes from
        // anything else.
        bool MeshBounds(const Model& model, Vec3& low, Vec3& high)
        {
            if (model.lods.empty() || !model.lods[0] || model.lods[0]->meshes.empty()) return false;
            bool first = true;
            for (const auto& mesh : model.lods[0]->meshes)
            {
                if (!mesh) return false;
                const Aabb box = mesh->GetBounds();
                low = first ? box.min : Vec3(std::min(low.x, box.min.x), std::min(low.y, box.min.y),
                                             std::min(low.z, box.min.z));
                high = first ? box.max : Vec3(std::max(high.x, box.max.x), std::max(high.y, box.max.y),
                                              std::max(high.z, box.max.z));
                first = false;
            }
            return true;
        }

        // Only a plain model is known to build its boxes from nothing but
        // its meshes (merged into low and high here), its matrix and its
        // kids, and to tell nobody else of them.
        bool Plain(const Model& model, const World* world, Vec3& low, Vec3& high)
        {
            return typeid(model) == typeid(Model) && !model.recursiveboundsdirty &&
                   (!model.navigation.obstacle || Unnavigated(model, world)) && MeshBounds(model, low, high);
        }
    }

    // The lines of a plain model a refresh that changes nothing reads: the
    // views near the object's start (references, so their own addresses
    // cannot be taken), and what they show.
    void Skeleton::RecordLines(const Model& model, RefreshedModel& record)
    {
        record.base = 0;
        record.lines = 0;
        record.counters = 0;
        record.levels = 0;
        record.level = 0;
        record.meshlist = 0;
        if (!record.plain) return;
        const uintptr_t start = reinterpret_cast<uintptr_t>(&model);
        const uintptr_t base = start & ~uintptr_t(63);
        auto add = [&](uintptr_t at) {
            if (at >= base && at - base < 64 * 32) record.lines |= 1u << ((at - base) / 64);
        };
        constexpr uintptr_t ViewBytes = 256;
        for (uintptr_t at = start; at < start + ViewBytes; at += 64) add(at);
        add(start + ViewBytes - 1);
        for (const void* field : {static_cast<const void*>(&model.matrix), static_cast<const void*>(&model.localbounds),
                                  static_cast<const void*>(&model.globalbounds),
                                  static_cast<const void*>(&model.recursivebounds),
                                  static_cast<const void*>(&model.recursiveboundsdirty),
                                  static_cast<const void*>(&model.navigation.tiles), static_cast<const void*>(&model.render.node),
                                  static_cast<const void*>(&model.world), static_cast<const void*>(&model.navigation.obstacle),
                                  static_cast<const void*>(&model.lods)})
            add(reinterpret_cast<uintptr_t>(field));
        record.base = base;
        // A model made by make_shared, as every model is, has its reference
        // counts just before it, which the refresh reads first.
        record.counters = start - sizeof(void*);
        // A plain model has a first level with meshes (see MeshBounds).
        record.levels = reinterpret_cast<uintptr_t>(model.lods.data());
        record.level = reinterpret_cast<uintptr_t>(model.lods[0].get());
        record.meshlist = reinterpret_cast<uintptr_t>(model.lods[0]->meshes.data());
    }

    void Skeleton::RefreshModels()
    {
        using namespace SkeletonDetail;
        for (auto entry = models.begin(); entry != models.end();)
        {
            // Models are made and dropped on the main thread only, and the
            // check below drops none, so a model whose entry has not expired
            // lives until the refresh. Taking a reference to each instead
            // would be a locked instruction per model, which waits until
            // every store before it (the bone data just written) is done.
            if (entry->expired())
            {
                std::erase_if(refreshed, [&](const RefreshedModel& r) { return SameOwner(r.model, *entry); });
                entry = models.erase(entry);
                continue;
            }
            const std::weak_ptr<Model>& weak = *entry;
            ++entry;
            auto record = std::find_if(refreshed.begin(), refreshed.end(),
                                       [&](const RefreshedModel& r) { return SameOwner(r.model, weak); });
            if (record == refreshed.end())
            {
                const std::shared_ptr<Model> model = weak.lock();
                record = refreshed.insert(refreshed.end(), RefreshedModel{model, model.get()});
            }
            const Model& model = *record->pointer;
            // Every model of a world shares its reference counts: taken
            // for each model, they would wait like a model's own.
            const World* world = nullptr;
            if (!model.world.expired())
            {
                if (!SameOwner(record->world, model.world))
                {
                    const std::shared_ptr<World> live = model.world.lock();
                    record->world = live;
                    record->worldpointer = live.get();
                }
                world = record->worldpointer;
            }
            const Core::ThreadManager* queue = MirrorCommandDetail::RenderQueue(model);
            Vec3 low(0.0f), high(0.0f);
            if (record->plain && Plain(model, world, low, high) && queue == record->queue &&
                SameOwner(record->rendernode, model.render.node) && model.matrix == record->matrix &&
                low == record->meshmin && high == record->meshmax && SameBox(model.localbounds, record->local) &&
                SameBox(model.globalbounds, record->global) && SameBox(model.recursivebounds, record->recursive))
                continue;
            // Held while its bounds change, which may tell others.
            const std::shared_ptr<Model> held = weak.lock();
            held->UpdateBounds(BOUNDS_LOCAL | BOUNDS_GLOBAL | BOUNDS_RECURSIVE);
            record->plain = Plain(*held, world, low, high);
            RecordLines(*held, *record);
            record->rendernode = held->render.node;
            record->queue = queue;
            record->matrix = held->matrix;
            record->meshmin = low;
            record->meshmax = high;
            record->local = held->localbounds;
            record->global = held->globalbounds;
            record->recursive = held->recursivebounds;
        }
    }

    void Skeleton::PrefetchRefresh(int step) const
    {
        if (step >= 2)
        {
            Core::PrefetchBytes(refreshed.data(), refreshed.size() * sizeof(RefreshedModel));
            if (!models.empty()) __builtin_prefetch(&*models.begin());
            return;
        }
        for (const RefreshedModel& record : refreshed)
        {
            if (record.counters != 0) __builtin_prefetch(reinterpret_cast<const void*>(record.counters));
            for (uintptr_t at : {record.levels, record.level, record.level + 63, record.meshlist})
                if (at > 63) __builtin_prefetch(reinterpret_cast<const void*>(at));
            for (uint32_t lines = record.lines; lines != 0; lines &= lines - 1)
                __builtin_prefetch(reinterpret_cast<const void*>(record.base + 64 * uintptr_t(__builtin_ctz(lines))));
        }
    }

    std::shared_ptr<Skeleton> Skeleton::FromSlot(int index)
    {
        using namespace SkeletonDetail;
        if (index < 0 || size_t(index) >= slots.size()) return nullptr;
        return slots[size_t(index)].lock();
    }

    std::shared_ptr<Skeleton> CreateSkeleton(std::shared_ptr<World> world)
    {
        auto skeleton = std::make_shared<Skeleton>();
        auto twin = std::make_shared<Animation::AnimSkeleton>();
        twin->skeleton = skeleton;
        twin->manager = std::make_shared<Animation::AnimationManager>();
        twin->manager->bonelocal = false;
        skeleton->animationskeleton = std::move(twin);
        skeleton->world = std::move(world);
        skeleton->Initialize();
        return skeleton;
    }

    namespace Core
    {
        void MarkBoneDataChanged(const std::shared_ptr<Skeleton>& skeleton)
        {
            if (skeleton) SkeletonDetail::changed.insert(skeleton);
        }

        void TakePoses(const std::vector<std::shared_ptr<Skeleton>>& skeletons)
        {
            for (size_t n = 0; n < skeletons.size(); ++n)
            {
                SkeletonDetail::PrefetchPoses(skeletons, n);
                skeletons[n]->TakePosed();
            }
        }

        void TwinsOfSlots(const std::set<uint16_t>& slots, std::vector<std::shared_ptr<Animation::AnimSkeleton>>& twins)
        {
            // Entries are rewritten only where they differ, as a crowd's list
            // is mostly the same from frame to frame.
            size_t count = 0;
            for (uint16_t slot : slots)
                if (auto skeleton = Skeleton::FromSlot(slot))
                    if (const auto& twin = skeleton->animationskeleton)
                    {
                        if (count == twins.size())
                            twins.push_back(twin);
                        else if (twins[count] != twin)
                            twins[count] = twin;
                        ++count;
                    }
            twins.resize(count);
        }

        void WriteChangedBoneData()
        {
            using namespace SkeletonDetail;
            if (changed.empty()) return;
            std::set<std::weak_ptr<Skeleton>, std::owner_less<>> pending;
            pending.swap(changed);
            GameEngine* engine = GameEngine::Get();
            if (!engine) return;
            for (const auto& entry : pending)
            {
                auto skeleton = entry.lock();
                if (!skeleton || skeleton->slot < 0 || skeleton->bonedata.empty()) continue;
                const size_t records = std::min<size_t>(skeleton->bonedata.size() / 8, Skeleton::MaxBones);
                engine->WriteBoneData(skeleton->slot, skeleton->bonedata.data(), int(records));
            }
        }
    }
}
