#include "Models/Skeleton.h"

#include <algorithm>
#include <deque>

#include "Core/GameEngine.h"
#include "Core/Print.h"
#include "Math/MathFunctions.h"
#include "Models/Animation/AnimBone.h"
#include "Models/Animation/AnimSkeleton.h"
#include "Models/Animation/AnimationManager.h"
#include "Models/Bone.h"
#include "Models/Model.h"
#include "Models/Sequence.h"
#include "Rendering/RenderSkeleton.h"
#include "Scene/MirrorCommands.h"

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
                const Mat4 skinning = bone->matrix * bone->inversebind;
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
        return bones[size_t(index)]->matrix;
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

    void Skeleton::RefreshModels()
    {
        for (auto entry = models.begin(); entry != models.end();)
        {
            if (auto model = entry->lock())
            {
                model->UpdateBounds(BOUNDS_LOCAL | BOUNDS_GLOBAL | BOUNDS_RECURSIVE);
                ++entry;
            }
            else
                entry = models.erase(entry);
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
