#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "Core/Object.h"
#include "Math/Mat4.h"
#include "Math/Quat.h"
#include "Math/Vec3.h"
#include "Animation/Sequence.h"

namespace Veltrane::Animation
{
    class AnimationManager;
    class AnimSkeleton;
    struct ThreadSpace;

    // The animation threads' twin of a bone: its local pose as the threads
    // compute it, the resulting global matrix, the inverse bind matrix, the
    // bone's sequences (shared with the bone), its kids, an optional
    // bone-local manager whose layers drive this bone and its subtree, and
    // when each of those local layers last ended.
    //
    // Touched by one thread at a time without locks: the animation thread
    // whose range holds the skeleton during a pass, the main thread before
    // and after it.
    class AnimBone : public Object
    {
    public:
        // Layer key -> world milliseconds when this bone's local layer of
        // that key last emptied; the skeleton's layer fades back in from
        // then over 250 ms.
        std::map<int, uint64_t> fadestarts;
        std::shared_ptr<AnimationManager> manager;
        int id = -1;
        std::weak_ptr<AnimBone> parent;
        // By animation index.
        std::vector<std::shared_ptr<Sequence>> sequences;
        // Parent's matrix x local transform.
        Mat4 matrix;
        // Inverse of the global matrix in the bind pose.
        Mat4 inversebind;
        Vec3 position;
        Quat rotation;
        float scale = 1.0f;
        // In the order they were linked.
        std::vector<std::shared_ptr<AnimBone>> kids;

        // The parent may be null; nothing of the skeleton is kept. Linking
        // into the parent's kids is the caller's.
        AnimBone(std::shared_ptr<AnimBone> parent, std::shared_ptr<AnimSkeleton> skeleton);

        // Drops the bone-local manager.
        virtual void ClearManager();
        // Drops that layer of the bone-local manager, and the manager when
        // no layer is left.
        virtual void RemoveLayer(int layer);
        virtual void AddSequence(std::shared_ptr<Sequence> sequence);
        // Moves the local pose toward sequence's pose at time (milliseconds)
        // by weight (1 replaces the channels the sequence drives), and the
        // subtree's too when recurse is set. A bone whose local manager has
        // this layer ignores the call with its subtree. Within 250 ms after
        // the bone's own layer of that key ended (measured from the pass
        // start of thread index thread), the weight is scaled down
        // accordingly, for the subtree as well. Nothing for an index without
        // a sequence, a sequence without keys or a weight of 0 or less.
        virtual void Animate(double time, float weight, int sequence, bool recurse, int thread, int layer);
        // The global matrices of this bone and its subtree, top down.
        virtual void UpdateMatrix();

    private:
        // The keys of one walk over a subtree, found once for all the
        // sequences of the same key count and length.
        struct KeyCache
        {
            Sequence::KeyPosition position;
            size_t keycount = 0;
            float length = 0.0f;
            bool found = false;

            const Sequence::KeyPosition& Find(const Sequence& sequence, double time);
        };

        // Animate's walk, with the thread's space looked up once.
        void Pose(double time, float weight, int sequence, bool recurse, ThreadSpace& space, int layer,
                  KeyCache& cache);
        // Kids are updated under the matrix just computed, without asking
        // each for its parent again.
        void UpdateMatrixUnder(const Mat4* above);
    };
}
