/*
 * Handles the animation threads' side of a skeleton: commands start or stop animations, and a
 * posed bone tree is turned into packed records. Animate sends a request either to the skeleton's
 * manager or to one owned by a single bone, creating the manager on first use. UpdateBoneData
 * refreshes the matrices first and then writes the records, so these are only as current as its
 * last call.
 */
#include "Models/Animation/AnimSkeleton.h"

#include <algorithm>

#include "Math/MathFunctions.h"
#include "Models/Animation/AnimBone.h"
#include "Models/Animation/AnimationManager.h"
#include "Models/Animation/ThreadSpace.h"

namespace Veltrane::Animation
{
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
        // Keeps the low 32 bits of the time: 4294967301 becomes 5, and values from 2147483648 up
        // turn negative.
        const int start = static_cast<int>(static_cast<uint32_t>(time));
        auto self = Cast<AnimSkeleton>();
        if (bone && bone != root)
        {
            if (sequence == -1)
            {
                // Stopping ignores layer here and clears the bone's whole manager.
                bone->ClearManager();
                return;
            }
            // An existing manager is kept, so animations on its other layers go on.
            if (!bone->manager)
            {
                bone->manager = std::make_shared<AnimationManager>();
                bone->manager->bonelocal = true;
                bone->manager->bone = bone;
                bonemanagers = true;
            }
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
        if (root) root->UpdateMatrix();
        // Sized by bone id, empty entries included, so the record of id n starts at n * 8.
        bonedata.resize(bones.size() * 8);
        uint16_t* record = bonedata.data();
        for (const auto& bone : bones)
        {
            if (!bone)
            {
                // 0, 0, 0, 1, 0, 0, 0, 1 as binary16.
                static constexpr uint16_t identity[8] = {0, 0, 0, 0x3C00, 0, 0, 0, 0x3C00};
                std::copy(identity, identity + 8, record);
            }
            else
            {
                Mat4& skinning = space.matrix;
                // The inverse bind applies first, taking a vertex from the bind pose into the
                // bone's space; the bone's matrix then places it.
                skinning = bone->matrix * bone->inversebind;
                // The axis lengths serve both the unscaled rotation and the
                // mean scale, taken once.
                const Vec3 axes = skinning.GetScale();
                const Vec4 &i = skinning.i, &j = skinning.j, &k = skinning.k;
                // Dividing each axis by its length leaves pure rotation: an axis (0, 2, 0) becomes
                // (0, 1, 0).
                space.rotation = Detail::QuaternionFromAxes(Vec3(i.x / axes.x, i.y / axes.x, i.z / axes.x),
                                                            Vec3(j.x / axes.y, j.y / axes.y, j.z / axes.y),
                                                            Vec3(k.x / axes.z, k.y / axes.z, k.z / axes.z));
                record[0] = FloatToHalf(skinning.t.x);
                record[1] = FloatToHalf(skinning.t.y);
                record[2] = FloatToHalf(skinning.t.z);
                // One mean stands for all three axes: lengths 1, 2 and 3 are stored as 2.
                record[3] = FloatToHalf((axes.x + axes.y + axes.z) * 0.33333334f);
                record[4] = FloatToHalf(space.rotation.x);
                record[5] = FloatToHalf(space.rotation.y);
                record[6] = FloatToHalf(space.rotation.z);
                record[7] = FloatToHalf(space.rotation.w);
            }
            // Advances for empty entries too, or later records would slip to the wrong id.
            record += 8;
        }
    }
}
