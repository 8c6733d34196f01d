#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace Veltrane
{
    // How a started animation plays; any other value acts as
    // ANIMATION_STOP.
    enum AnimationMode : int32_t
    {
        ANIMATION_LOOP = 0,
        // Plays to its end and holds the last pose.
        ANIMATION_ONCE = 1,
        // Holds the pose at its start offset.
        ANIMATION_STOP = 2,
    };
}

namespace Veltrane::Animation
{
    class AnimBone;
    class AnimSkeleton;

    // One playing animation.
    struct AnimationRecord
    {
        // World milliseconds when it was started, and when its blend-in ends.
        int32_t start = 0;
        int32_t blendend = 0;
        // The animation index, into every bone's sequences.
        int32_t sequence = 0;
        // Of the root bone's sequence when the record was added.
        int32_t keycount = 0;
        // Seconds.
        float length = 0.0f;
        // The animation's own speed times the speed asked for.
        float speed = 1.0f;
        int32_t mode = ANIMATION_LOOP;
        // A once-animation that reached its end, or a stop record applied.
        bool finished = false;
        // Milliseconds into the animation where it starts.
        int32_t startoffset = 0;
        // Running animation time of a loop, milliseconds.
        float looptime = 0.0f;
    };

    // The animations playing on a skeleton, or on one bone and its subtree
    // (a bone-local manager, whose layers take precedence over the same
    // layers of the skeleton's manager). Layers apply in ascending key
    // order, each blending over the pose the lower ones left; within a
    // layer, records apply in the order they were added, each blending over
    // the previous one with a weight that rises from 0 to 1 over its blend
    // time. A record that has fully blended in ends the loops and finished
    // records beneath it.
    //
    // No locks: one thread at a time (see AnimBone). In steady state an
    // update allocates nothing.
    class AnimationManager
    {
    public:
        bool bonelocal = false;
        // The bone a bone-local manager drives.
        std::weak_ptr<AnimBone> bone;
        std::map<int, std::vector<AnimationRecord>> layers;

        virtual ~AnimationManager() = default;

        // Appends a record to the layer, or, when the layer's last record
        // loops the same sequence and a loop is asked for, only changes that
        // record's speed. Nothing when the skeleton's root bone has no
        // sequence of that index. Time and blend time are milliseconds.
        virtual void AddAnimation(const std::shared_ptr<AnimSkeleton>& skeleton, int time, int sequence, float speed,
                                  int blendtime, int mode, int startoffset, int layer);
        // Poses the bones for the world time (milliseconds) with the
        // scratch space of thread index thread, and prunes what ended. A
        // skeleton's manager first runs the bone-local managers of its
        // bones. True when any animation was applied.
        virtual bool Update(const std::shared_ptr<AnimSkeleton>& skeleton, uint64_t time, int thread);
        // Removes every layer.
        void Clear();

    private:
        // The bone-local managers of the subtree: a bone with its own
        // manager runs it instead of passing the walk on to its kids.
        bool UpdateBoneManagers(const std::shared_ptr<AnimSkeleton>& skeleton, AnimBone& bone, uint64_t time,
                                int thread);
    };
}
