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

    // One bone's pose as a pass left it: what the collection copies into
    // the main-thread bone.
    struct BonePose
    {
        Mat4 matrix;
        Vec3 position;
        float scale = 1.0f;
        Quat rotation;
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
        // translation, uniform scale and rotation quaternion.
        std::vector<uint16_t> bonedata;
        // The pose of each entry of bones (an empty entry keeps a default
        // record), written by the thread that posed the skeleton. The
        // collection reads this one block instead of every bone object, so
        // the bones stay in the posing thread's cache and the hand-over
        // streams instead of visiting scattered objects.
        std::vector<BonePose> poses;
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
        // record (0, 0, 0, 1, 0, 0, 0, 1). The poses follow.
        virtual void UpdateBoneData(int thread);
        // Only the poses, from the bones as they stand: for a skeleton a
        // pass did not animate, whose bones the collection still copies.
        void UpdatePoses();
    };

    // A bone data record from its eight values, each rounded to the
    // nearest binary16 as FloatToHalf does.
    void PackBoneRecord(const float values[8], uint16_t record[8]);
}
