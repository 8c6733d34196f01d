/*
 * Blends a tree of bones toward the keys of their sequences and turns the resulting local poses
 * into global matrices. A call walks down from one bone, sharing one key lookup and one weight,
 * which drops where a local layer has just ended. Each blend starts from the pose earlier calls
 * left, so their order shapes the result. The matrices change only when they are updated, which
 * must follow the last blend.
 */
#include "Animation/AnimBone.h"

#include "Animation/AnimationManager.h"
#include "Animation/ThreadSpace.h"
#include "Animation/Sequence.h"

namespace Veltrane::Animation
{
    AnimBone::AnimBone(std::shared_ptr<AnimBone> parentbone, std::shared_ptr<AnimSkeleton>) : parent(parentbone)
    {
    }

    void AnimBone::ClearManager()
    {
        manager.reset();
    }

    void AnimBone::RemoveLayer(int layer)
    {
        if (!manager) return;
        manager->layers.erase(layer);
        if (manager->layers.empty()) manager.reset();
    }

    void AnimBone::AddSequence(std::shared_ptr<Sequence> sequence)
    {
        sequences.push_back(std::move(sequence));
    }

    void AnimBone::Animate(double time, float weight, int index, bool recurse, int thread, int layer)
    {
        // A fresh cache for each call, because a hit does not compare the time and would return
        // keys found for another one.
        KeyCache keys;
        Pose(time, weight, index, recurse, GetThreadSpace(thread), layer, keys);
    }

    const Sequence::KeyPosition& AnimBone::KeyCache::Find(const Sequence& sequence, double time)
    {
        // Where the keys fall depends only on their count and the length,
        // which the bones of one animation share.
        const size_t count = sequence.keyframes.size();
        // Equal key counts keep the cached indices in range for the next bone's sequence. A NaN
        // length does not equal itself, so it is looked up again.
        if (!found || count != keycount || !(sequence.length == length))
        {
            position = sequence.FindKeys(time);
            keycount = count;
            length = sequence.length;
            found = true;
        }
        return position;
    }

    void AnimBone::Pose(double time, float weight, int index, bool recurse, ThreadSpace& space, int layer,
                        KeyCache& cache)
    {
        // The bone's own animation of this layer wins over the skeleton's,
        // for the whole subtree.
        if (manager && manager->layers.find(layer) != manager->layers.end()) return;

        if (!fadestarts.empty())
        {
            auto fade = fadestarts.find(layer);
            if (fade != fadestarts.end())
            {
                const uint64_t start = fade->second;
                const uint64_t now = space.passstart;
                // The first test keeps the unsigned difference from wrapping when the start lies
                // after the pass start. At 100 ms the share is 100 * 0.004 = 0.4, so a weight of
                // 0.5 becomes 0.2.
                if (now >= start && now - start < 250)
                {
                    float share = static_cast<float>(now - start) * 0.004f;
                    weight *= share < 0.0f ? 0.0f : share > 1.0f ? 1.0f : share;
                }
            }
        }

        const Sequence* sequence =
            index >= 0 && static_cast<size_t>(index) < sequences.size() ? sequences[static_cast<size_t>(index)].get() : nullptr;
        if (sequence && !sequence->keyframes.empty() && weight > 0.0f)
        {
            const Sequence::KeyPosition& keys = cache.Find(*sequence, time);
            const KeyFrame& a = sequence->keyframes[static_cast<size_t>(keys.lower)];
            const KeyFrame& b = sequence->keyframes[static_cast<size_t>(keys.upper)];
            const float v = keys.blend;
            const int32_t channels = sequence->channels;
            if (weight >= 1.0f)
            {
                if (channels & Sequence::CHANNEL_POSITION) position = a.position * (1.0f - v) + b.position * v;
                if (channels & Sequence::CHANNEL_ROTATION) a.rotation.Slerp(b.rotation, v, rotation);
                if (channels & Sequence::CHANNEL_SCALE) scale = a.scale * (1.0f - v) + b.scale * v;
            }
            else
            {
                // Blends between the keys, then from the current pose. With blend 0.25 between 0
                // and 8 the key value is 2; at weight 0.5 a position of 10 becomes 5 + 1 = 6.
                if (channels & Sequence::CHANNEL_POSITION)
                    position = position * (1.0f - weight) + (a.position * (1.0f - v) + b.position * v) * weight;
                if (channels & Sequence::CHANNEL_ROTATION)
                {
                    a.rotation.Slerp(b.rotation, v, space.keyrotation);
                    // The result lands in scratch first, so rotation is not overwritten while it
                    // is still an input.
                    rotation.Slerp(space.keyrotation, weight, space.rotation);
                    rotation = space.rotation;
                }
                if (channels & Sequence::CHANNEL_SCALE)
                    scale = scale * (1.0f - weight) + (a.scale * (1.0f - v) + b.scale * v) * weight;
            }
        }

        // Reached even when this bone had nothing to blend, as a kid may have a sequence where its
        // parent has none.
        if (recurse)
            for (const auto& kid : kids) kid->Pose(time, weight, index, true, space, layer, cache);
    }

    void AnimBone::UpdateMatrix()
    {
        auto above = parent.lock();
        UpdateMatrixUnder(above ? &above->matrix : nullptr);
    }

    void AnimBone::UpdateMatrixUnder(const Mat4* above)
    {
        const Mat4 local(position, rotation, Vec3(scale, scale, scale));
        // Must be set before the loop, since the kids multiply by it through the pointer.
        matrix = above ? *above * local : local;
        for (const auto& kid : kids) kid->UpdateMatrixUnder(&matrix);
    }
}
