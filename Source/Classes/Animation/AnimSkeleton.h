#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Core/Object.h"
#include "Math/Mat4.h"
#include "Math/Quat.h"
#include "Math/Vec3.h"

namespace Veltrane
{
    class Skeleton;
}

namespace Veltrane::Animation
{
    class AnimBone;
    class AnimationManager;

    // One bone's pose as a pass left it, and the twin it is of: what a
    // main-thread bone reads after the collection.
    struct BonePose
    {
        Mat4 matrix;
        Vec3 position;
        float scale = 1.0f;
        Quat rotation;
        // Only compared, never followed: the main thread reads the block
        // while the twin may be posed again.
        const AnimBone* bone = nullptr;
    };

    // The animation threads' twin of a skeleton: the bone tree they pose,
    // the skeleton's manager with the animations playing, and the bone data
    // computed from the pose. The main thread reaches it only through
    // commands run before a pass and the collection after it, so it needs no
    // lock (see AnimBone).
    class AnimSkeleton : public Object
    {
    public:
        std::weak_ptr<Skeleton> skeleton;
        std::shared_ptr<AnimBone> root;
        std::shared_ptr<AnimationManager> manager;
        // By bone id; an id may have no bone.
        std::vector<std::shared_ptr<AnimBone>> bones;
        // Eight binary16 values per entry of bones: the skinning matrix's
        // translation, uniform scale and rotation quaternion. The threads'
        // own; each pass copies it into handedbonedata.
        std::vector<uint16_t> bonedata;
        // What a pass hands the main-thread skeleton: the pose of each entry
        // of bones (an empty entry's record names no twin) and the bone
        // data, written by the thread that posed the skeleton. The
        // collection swaps them with the skeleton's previous ones, so the
        // main thread reads blocks no pass writes, and the next pass writes
        // blocks the main thread no longer reads.
        std::vector<BonePose> poses;
        std::vector<uint16_t> handedbonedata;
        // Set when a bone first gets an animation manager of its own; until
        // then a pass has no bone managers to look for in the tree.
        bool bonemanagers = false;

        // With an empty skeleton manager.
        AnimSkeleton();

        // Every layer of the skeleton's manager stops.
        virtual void ClearAnimations();
        // One layer of the skeleton's manager stops.
        virtual void RemoveLayer(int layer);
        // Starts an animation at world time (milliseconds) on the layer of
        // the whole skeleton, or of the bone and its subtree when a bone
        // other than the root is given. Sequence -1 stops instead: every
        // layer of the skeleton, or all the bone's own animations.
        virtual void Animate(uint64_t time, int sequence, float speed, int blendtime, int mode, int startoffset,
                             std::shared_ptr<AnimBone> bone, int layer);
        // Global matrices from the pose, then one bone data record per
        // entry of bones from global x inverse bind, with the scratch space
        // of thread index thread. An id without a bone gets the identity
        // record (0, 0, 0, 1, 0, 0, 0, 1). The poses and the handed bone
        // data follow.
        virtual void UpdateBoneData(int thread);
        // Only the poses and the handed bone data, from the bones and the
        // bone data as they stand: for a skeleton a pass did not animate,
        // which the collection still hands over.
        void UpdatePoses();
    };

    // A bone data record from its eight values, each rounded to the
    // nearest binary16 as FloatToHalf does.
    void PackBoneRecord(const float values[8], uint16_t record[8]);
}
