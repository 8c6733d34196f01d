/*
 * Builds small chains of bones in memory. MakeRig fills the skeleton and its animation twin in
 * step, bone by bone, and ends by building the bone data; MakeAnimatedRig starts from that result
 * and edits the root's sequences. The returned rig shares its bones with the skeleton, so a change
 * made through either one shows in both.
 */
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Animation/AnimBone.h"
#include "Animation/AnimSkeleton.h"
#include "Models/Bone.h"
#include "Animation/Sequence.h"
#include "Models/Skeleton.h"

namespace VeltraneTest
{
    using namespace Veltrane;

    // A skeleton of a root and a chain of kids, ids 0.., each one unit up.
    struct SkeletonRig
    {
        std::shared_ptr<Skeleton> skeleton;
        std::vector<std::shared_ptr<Bone>> bones;
    };

    // A count of 0 leaves the root null, because only bone 0 sets it.
    inline SkeletonRig MakeRig(std::shared_ptr<World> world, int count, int sequences = 1, int keys = 4)
    {
        SkeletonRig rig;
        rig.skeleton = CreateSkeleton(world);
        std::shared_ptr<Bone> parent;
        for (int n = 0; n < count; ++n)
        {
            auto bone = std::make_shared<Bone>(parent, rig.skeleton);
            bone->id = n;
            bone->animationbone->id = n;
            bone->name = WString("bone" + std::to_string(n));
            if (parent)
                parent->kids.push_back(bone);
            else
            {
                rig.skeleton->root = bone;
                rig.skeleton->animationskeleton->root = bone->animationbone;
            }
            if (n > 0) bone->Place(Vec3(0, 1, 0), Quat(), 1.0f, Mat4());
            bone->animationbone->position = bone->LocalPosition();
            for (int s = 0; s < sequences; ++s)
            {
                auto sequence = std::make_shared<Sequence>();
                sequence->keyframes.resize(size_t(keys));
                for (int k = 0; k < keys; ++k) sequence->keyframes[size_t(k)].position = Vec3(0, 1, float(k));
                // Sixty keys make one second, so the default four keys last about 0.067 seconds.
                sequence->length = float(keys) / 60.0f;
                sequence->name = WString(s == 0 ? "Walk" : "Run");
                // Both lists hold the same object, so a later edit to its keys or length reaches
                // the animation twin too. Each bone gets its own sequences.
                bone->animations.push_back(sequence);
                bone->animationbone->sequences.push_back(sequence);
            }
            rig.skeleton->bones.push_back(bone);
            rig.skeleton->animationskeleton->bones.push_back(bone->animationbone);
            rig.bones.push_back(bone);
            parent = bone;
        }
        rig.skeleton->UpdateBoneData();
        return rig;
    }

    // Two bones with three sequences of ten keys named "idle", "run" and
    // "jump"; idle lasts two seconds and plays at half speed.
    inline SkeletonRig MakeAnimatedRig(std::shared_ptr<World> world)
    {
        SkeletonRig rig = MakeRig(world, 2, 3, 10);
        // Only the root's sequences change; the kid's stay Walk, Run and Run.
        const auto& sequences = rig.skeleton->root->animations;
        sequences[0]->name = WString("idle");
        sequences[1]->name = WString("run");
        sequences[2]->name = WString("jump");
        sequences[0]->length = 2.0f;
        sequences[0]->speed = 0.5f;
        return rig;
    }
}
