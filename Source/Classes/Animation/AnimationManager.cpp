/*
 * Keeps a stack of playing animations for each layer and plays them onto bones. An update times a
 * layer's records from bottom to top, blends each into the skeleton or the manager's own bone,
 * then removes those that a fully weighted record has covered. The skeleton's manager first runs
 * the managers of single bones, so a local layer that ends is gone before the skeleton's layers
 * are applied.
 */
#include "Animation/AnimationManager.h"

#include <algorithm>

#include "Animation/AnimBone.h"
#include "Animation/AnimSkeleton.h"
#include "Animation/Sequence.h"

namespace Veltrane::Animation
{
    namespace AnimationManagerDetail
    {
        // A loop advances by one frame at 60 Hz per update, whatever the
        // real frame time.
        constexpr float LoopStep = 16.666668f;

        // Milliseconds are 32-bit on the records; the difference of two
        // such times wraps instead of overflowing.
        int32_t Difference(int32_t later, int32_t earlier)
        {
            // One millisecond past the largest value still counts as one: -2147483648 less
            // 2147483647 gives 1.
            return static_cast<int32_t>(static_cast<uint32_t>(later) - static_cast<uint32_t>(earlier));
        }
    }

    void AnimationManager::AddAnimation(const std::shared_ptr<AnimSkeleton>& skeleton, int time, int sequence,
                                        float speed, int blendtime, int mode, int startoffset, int layer)
    {
        auto found = layers.find(layer);
        // Asking again for the loop on top changes only its speed, so it runs on instead of
        // restarting. The same loop further down does not prevent a new record.
        if (mode == ANIMATION_LOOP && found != layers.end() && !found->second.empty())
        {
            AnimationRecord& last = found->second.back();
            if (last.mode == ANIMATION_LOOP && last.sequence == sequence)
            {
                last.speed = speed;
                return;
            }
        }
        if (!skeleton || !skeleton->root || sequence < 0) return;
        const auto& sequences = skeleton->root->sequences;
        // The root's list alone decides whether the sequence exists; a bone without that index is
        // passed over when posed.
        if (static_cast<size_t>(sequence) >= sequences.size() || !sequences[static_cast<size_t>(sequence)]) return;
        const Sequence& root = *sequences[static_cast<size_t>(sequence)];

        AnimationRecord record;
        record.start = time;
        record.blendend = static_cast<int32_t>(static_cast<uint32_t>(time) + static_cast<uint32_t>(blendtime));
        record.sequence = sequence;
        record.keycount = static_cast<int32_t>(root.keyframes.size());
        record.length = root.length;
        record.speed = speed;
        record.mode = mode;
        record.startoffset = startoffset;
        // Update adds a step before the first pose, so a loop from 0 at speed 1 is first posed at
        // about 16.67 ms.
        record.looptime = static_cast<float>(startoffset);
        layers[layer].push_back(record);
    }

    bool AnimationManager::Update(const std::shared_ptr<AnimSkeleton>& skeleton, uint64_t time, int thread)
    {
        using namespace AnimationManagerDetail;
        if (!skeleton) return false;
        AnimBone* root = skeleton->root.get();
        bool applied = false;
        // A bone-local manager must not search the tree, or it would find itself and recurse
        // without end.
        if (!bonelocal && root && skeleton->bonemanagers) applied = UpdateBoneManagers(skeleton, *root, time, thread);

        const int32_t now = static_cast<int32_t>(static_cast<uint32_t>(time));
        for (auto& [key, records] : layers)
        {
            if (records.empty() || !root) continue;
            applied = true;
            // A bone that is gone still has its records timed and pruned.
            std::shared_ptr<AnimBone> target = bonelocal ? bone.lock() : nullptr;
            int cut = -1;
            for (size_t n = 0; n < records.size(); ++n)
            {
                AnimationRecord& record = records[n];
                const int i = static_cast<int>(n);
                const float elapsed = static_cast<float>(Difference(now, record.start));
                const int32_t blend = Difference(record.blendend, record.start);
                // A start of 1000 and a blend end of 1200 give 50 / 200 = 0.25 at time 1050.
                // Without a blend time the division is skipped and the weight is full at once.
                float weight = blend == 0 ? 1.0f : std::min(elapsed / static_cast<float>(blend), 1.0f);

                double animationtime;
                if (record.mode == ANIMATION_LOOP)
                {
                    record.looptime += record.speed * LoopStep;
                    animationtime = record.looptime;
                }
                else if (record.mode == ANIMATION_ONCE)
                {
                    float played = elapsed * record.speed;
                    const float end = record.length * 1000.0f;
                    if (played >= end)
                    {
                        played = end;
                        // One past its own index, so the removal below takes this record too.
                        cut = std::max(cut, i + 1);
                        if (!record.finished)
                        {
                            // The end pose is applied in full even when the blend is not over, as
                            // this update is the record's last.
                            weight = 1.0f;
                            record.finished = true;
                        }
                    }
                    animationtime = played;
                }
                else
                {
                    // Any other mode holds the pose at the offset. It counts as finished from the
                    // start, so a covering record can remove it, and it goes by itself once fully
                    // blended.
                    animationtime = record.startoffset;
                    if (weight >= 1.0f) cut = std::max(cut, i + 1);
                    record.finished = true;
                }
                // The minimum above bounds only the top; a start later than now can give a
                // negative weight.
                weight = std::clamp(weight, 0.0f, 1.0f);

                if (!bonelocal)
                    root->Animate(animationtime, weight, record.sequence, true, thread, key);
                else if (target)
                {
                    // Detached for the call, so the bone does not skip the
                    // very layer this manager drives.
                    std::shared_ptr<AnimationManager> own = std::move(target->manager);
                    target->Animate(animationtime, weight, record.sequence, true, thread, key);
                    target->manager = std::move(own);
                }
                if (weight >= 1.0f) cut = std::max(cut, i);
            }

            // What lies beneath the cut and can end does: loops and finished
            // records. Other records stay.
            for (size_t n = 0; static_cast<int>(n) < cut && n < records.size();)
            {
                // Take a loop, an unfinished once record and a fully weighted loop on top: the cut
                // is 2. The first loop goes and the cut drops to 1, as the rest slid down a place;
                // the other two stay.
                if (records[n].mode == ANIMATION_LOOP || records[n].finished)
                {
                    records.erase(records.begin() + static_cast<std::ptrdiff_t>(n));
                    --cut;
                }
                else
                    ++n;
            }
        }
        return applied;
    }

    void AnimationManager::Clear()
    {
        layers.clear();
    }

    bool AnimationManager::UpdateBoneManagers(const std::shared_ptr<AnimSkeleton>& skeleton, AnimBone& bone,
                                              uint64_t time, int thread)
    {
        // The walk stops at a bone with its own manager, so managers deeper in its subtree are not
        // updated until this one is gone.
        if (bone.manager)
        {
            std::shared_ptr<AnimationManager> own = bone.manager;
            const bool applied = own->Update(skeleton, time, thread);
            // A local layer that ran out hands the bone back to the
            // skeleton's layer of that key, which fades in from now.
            for (auto layer = own->layers.begin(); layer != own->layers.end();)
            {
                if (!layer->second.empty())
                {
                    ++layer;
                    continue;
                }
                bone.fadestarts[layer->first] = time;
                layer = own->layers.erase(layer);
            }
            if (own->layers.empty() && bone.manager == own) bone.manager.reset();
            return applied;
        }
        bool applied = false;
        for (const auto& kid : bone.kids)
            if (kid && UpdateBoneManagers(skeleton, *kid, time, thread)) applied = true;
        return applied;
    }
}
