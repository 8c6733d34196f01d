/*
 * Starts and stops animations on a bone tree and packs the posed tree into eight half floats per
 * bone. A request goes to the skeleton's manager or to one made for a single bone; once the
 * managers have blended the local poses, the record step derives matrices, skinning values and
 * pose copies from them. Results leave through the poses and the handed bone data, both refilled
 * in full each time, while the bone data stays behind for passes without animation.
 */
#include "Animation/AnimSkeleton.h"

#include <algorithm>

#include <immintrin.h>

#include "Math/MathFunctions.h"
#include "Animation/AnimBone.h"
#include "Animation/AnimationManager.h"
#include "Animation/ThreadSpace.h"

namespace Veltrane::Animation
{
    namespace AnimSkeletonDetail
    {
        // The engine targets baseline x86-64; processors with the half-float
        // conversion instructions pack a record in two of them.
        __attribute__((target("avx,f16c"))) void PackWithF16C(const float* values, uint16_t* record)
        {
            constexpr int nearest = _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC;
            // The conversion leaves its four halves in the low 64 bits, which is what the store
            // writes: entries 0 to 3 here, 4 to 7 next. The unaligned load lets values start at
            // any float.
            _mm_storel_epi64(reinterpret_cast<__m128i*>(record), _mm_cvtps_ph(_mm_loadu_ps(values), nearest));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(record + 4), _mm_cvtps_ph(_mm_loadu_ps(values + 4), nearest));
        }

        void PackOneByOne(const float* values, uint16_t* record)
        {
            for (int n = 0; n < 8; ++n) record[n] = FloatToHalf(values[n]);
        }

        using Packer = void (*)(const float*, uint16_t*);
        // Chosen while statics are made, which may come before the
        // processor's features are read on their own.
        const Packer packer = [] {
            __builtin_cpu_init();
            return __builtin_cpu_supports("avx") && __builtin_cpu_supports("f16c") ? PackWithF16C : PackOneByOne;
        }();

        void CopyPose(const AnimBone& bone, BonePose& pose)
        {
            pose.matrix = bone.matrix;
            pose.position = bone.position;
            pose.scale = bone.scale;
            pose.rotation = bone.rotation;
            pose.bone = &bone;
        }

        // The block may be the one the main thread read before: an empty
        // entry must not keep naming the twin it held there.
        void PoseOrForget(const AnimBone* bone, BonePose& pose)
        {
            if (bone)
                CopyPose(*bone, pose);
            else
                pose.bone = nullptr;
        }
    }

    void PackBoneRecord(const float values[8], uint16_t record[8])
    {
        AnimSkeletonDetail::packer(values, record);
    }

    AnimSkeleton::AnimSkeleton() : manager(std::make_shared<AnimationManager>())
    {
    }

    void AnimSkeleton::ClearAnimations()
    {
        if (manager) manager->Clear();
    }

    void AnimSkeleton::RemoveLayer(int layer)
    {
        if (manager) manager->layers.erase(layer);
    }

    void AnimSkeleton::Animate(uint64_t time, int sequence, float speed, int blendtime, int mode, int startoffset,
                               std::shared_ptr<AnimBone> bone, int layer)
    {
        // Keeps the low 32 bits, as the animation records hold 32-bit times: 4294967301 becomes 5.
        const int start = static_cast<int>(static_cast<uint32_t>(time));
        auto self = Cast<AnimSkeleton>();
        if (bone && bone != root)
        {
            if (sequence == -1)
            {
                // Ends the bone's animations at once: no fade start is written, and the layer
                // argument plays no part.
                bone->ClearManager();
                return;
            }
            if (!bone->manager)
            {
                bone->manager = std::make_shared<AnimationManager>();
                bone->manager->bonelocal = true;
                bone->manager->bone = bone;
                // Lets AnimationManager::Update search the tree for bone managers; without it the
                // new one would not be run.
                bonemanagers = true;
            }
            // When the manager refuses the request, it stays on the bone empty until an update
            // reaches it and drops it.
            bone->manager->AddAnimation(self, start, sequence, speed, blendtime, mode, startoffset, layer);
            return;
        }
        if (!manager) manager = std::make_shared<AnimationManager>();
        if (sequence == -1)
            manager->Clear();
        else
            manager->AddAnimation(self, start, sequence, speed, blendtime, mode, startoffset, layer);
    }

    void AnimSkeleton::UpdateBoneData(int thread)
    {
        ThreadSpace& space = GetThreadSpace(thread);
        // Comes first, since both the pose copies and the skinning matrices below read the bones'
        // global matrices.
        if (root) root->UpdateMatrix();
        bonedata.resize(bones.size() * 8);
        poses.resize(bones.size());
        uint16_t* record = bonedata.data();
        for (size_t n = 0; n < bones.size(); ++n, record += 8)
        {
            const AnimBone* bone = bones[n].get();
            AnimSkeletonDetail::PoseOrForget(bone, poses[n]);
            if (!bone)
            {
                // 0, 0, 0, 1, 0, 0, 0, 1 as binary16.
                static constexpr uint16_t identity[8] = {0, 0, 0, 0x3C00, 0, 0, 0, 0x3C00};
                std::copy(identity, identity + 8, record);
                continue;
            }
            Mat4& skinning = space.matrix;
            // Carries the bind pose to the current one: a bone still in its bind pose gives the
            // identity, up to rounding.
            skinning = bone->matrix * bone->inversebind;
            // The axis lengths serve both the unscaled rotation and the
            // mean scale, taken once.
            const Vec3 axes = skinning.GetScale();
            const Vec4 &i = skinning.i, &j = skinning.j, &k = skinning.k;
            // Each axis is divided by its own length, so the quaternion is taken from the rotation
            // without the scale.
            space.rotation = Detail::QuaternionFromAxes(Vec3(i.x / axes.x, i.y / axes.x, i.z / axes.x),
                                                        Vec3(j.x / axes.y, j.y / axes.y, j.z / axes.y),
                                                        Vec3(k.x / axes.z, k.y / axes.z, k.z / axes.z));
            // The record has room for one scale, so the axis lengths are averaged: 1, 2 and 3 give
            // 2.
            const float values[8] = {skinning.t.x,
                                     skinning.t.y,
                                     skinning.t.z,
                                     (axes.x + axes.y + axes.z) * 0.33333334f,
                                     space.rotation.x,
                                     space.rotation.y,
                                     space.rotation.z,
                                     space.rotation.w};
            PackBoneRecord(values, record);
        }
        // A copy and not a swap, because UpdatePoses reads bonedata again when a later pass leaves
        // the skeleton alone.
        handedbonedata.assign(bonedata.begin(), bonedata.end());
    }

    void AnimSkeleton::UpdatePoses()
    {
        // The collection may have swapped in an older block, perhaps of another size, so the
        // entries are written again although no bone was posed.
        poses.resize(bones.size());
        for (size_t n = 0; n < bones.size(); ++n) AnimSkeletonDetail::PoseOrForget(bones[n].get(), poses[n]);
        handedbonedata.assign(bonedata.begin(), bonedata.end());
    }
}
