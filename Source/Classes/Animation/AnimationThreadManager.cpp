#include "Animation/AnimationThreadManager.h"

#include <algorithm>
#include <cmath>

#include "Core/Prefetch.h"
#include "Core/Thread.h"
#include "Core/Time.h"
#include "Animation/AnimBone.h"
#include "Animation/AnimSkeleton.h"
#include "Animation/AnimationManager.h"
#include "Animation/AnimationThreadResult.h"
#include "Animation/ThreadSpace.h"

namespace Veltrane::Animation
{
    namespace AnimationThreadManagerDetail
    {
        // A crowd's skeletons and bones lie apart on the heap, and posing one
        // skeleton touches every line of its bones and of their sequence and
        // kid lists: with each fetched only when reached, the pass waits on
        // memory bone by bone. So the pass fetches ahead, one dependent step
        // per skeleton: the skeleton four ahead, the bone list of the one
        // three ahead, the bones of the one two ahead, the bones' lists of
        // the next.
        void PrefetchAhead(const SkeletonList& list, size_t n, size_t end)
        {
            using Core::PrefetchBytes;
            if (n + 4 < end)
                if (const AnimSkeleton* later = list[n + 4].get()) PrefetchBytes(later, sizeof(AnimSkeleton));
            if (n + 3 < end)
                if (const AnimSkeleton* later = list[n + 3].get())
                {
                    PrefetchBytes(later->bones.data(), later->bones.size() * sizeof(later->bones[0]));
                    __builtin_prefetch(later->manager.get());
                }
            if (n + 2 < end)
                if (const AnimSkeleton* later = list[n + 2].get())
                    for (const auto& bone : later->bones)
                        if (bone) PrefetchBytes(bone.get(), sizeof(AnimBone));
            if (n + 1 < end)
                if (const AnimSkeleton* next = list[n + 1].get())
                    for (const auto& bone : next->bones)
                        if (bone)
                        {
                            __builtin_prefetch(bone->sequences.data());
                            __builtin_prefetch(bone->kids.data());
                        }
        }
    }

    AnimationThreadManager::AnimationThreadManager(int index) : threadindex(index)
    {
        SetMode(WAITED_RESULTS);
    }

    AnimationThreadManager::~AnimationThreadManager() = default;

    bool AnimationThreadManager::Update(bool wait)
    {
        if (!ThreadManager::Update(wait)) return false;
        if (!passqueued) return true;
        passqueued = false;
        auto result = std::make_shared<AnimationThreadResult>();
        result->world = world;
        std::shared_ptr<const SkeletonList> list = std::move(skeletons);
        if (!list || list->empty())
        {
            Publish(0, true);
            PostResult(result);
            return true;
        }
        passstart = Millisecs();
        GetThreadSpace(threadindex).passstart = passstart;
        const ListSpan span = SpanOf(list->size(), first, count);
        result->skeletons.reserve(span.end - span.begin);
        for (size_t n = span.begin; n < span.end; ++n)
        {
            AnimationThreadManagerDetail::PrefetchAhead(*list, n, span.end);
            const std::shared_ptr<AnimSkeleton>& skeleton = (*list)[n];
            if (skeleton && skeleton->manager)
            {
                result->skeletons.push_back(skeleton->skeleton);
                if (skeleton->manager->Update(skeleton, time, threadindex))
                    skeleton->UpdateBoneData(threadindex);
                else
                    skeleton->UpdatePoses();
            }
            // In small steps: each wakes the collection, if it waits.
            if ((n - span.begin) % PublishStep == PublishStep - 1) Publish(n + 1 - span.begin, false);
        }
        result->statistics.time = int32_t(Millisecs() - passstart);
        Publish(span.end - span.begin, true);
        PostResult(result);
        return true;
    }

    void AnimationThreadManager::Publish(size_t posed, bool ended)
    {
        const uint32_t now = uint32_t(posed) * 2 + (ended ? 1 : 0);
        // Both sides store, then read the other's value (sequentially
        // consistent): either the pass sees what the collection waits for,
        // or the collection sees this step before it sleeps.
        progress.store(now, std::memory_order_seq_cst);
        const uint32_t waitedfor = wanted.load(std::memory_order_seq_cst);
        if (waitedfor != 0 && (ended || now >= waitedfor)) progress.notify_all();
    }

    AnimationThreadManager::Progress AnimationThreadManager::PeekProgress() const
    {
        const uint32_t now = progress.load(std::memory_order_acquire);
        return {size_t(now / 2), now % 2 == 1};
    }

    AnimationThreadManager::Progress AnimationThreadManager::WaitProgress(size_t until)
    {
        wanted.store(uint32_t(std::max<size_t>(until, 1)) * 2, std::memory_order_seq_cst);
        for (;;)
        {
            const uint32_t now = progress.load(std::memory_order_seq_cst);
            if (now / 2 >= until || now % 2 == 1)
            {
                wanted.store(0, std::memory_order_relaxed);
                return {size_t(now / 2), now % 2 == 1};
            }
            progress.wait(now, std::memory_order_seq_cst);
        }
    }

    void AnimationThreadManager::ForgetHandOver()
    {
        handedworld = nullptr;
        handedlist.reset();
    }

    void AnimationThreadManager::SubmitPass(std::weak_ptr<World> target, uint64_t now,
                                            std::shared_ptr<const SkeletonList> list, int start, int length)
    {
        // The previous pass has ended and been collected: nothing writes
        // the counter until this pass runs.
        progress.store(0, std::memory_order_relaxed);
        handedworld = target.lock().get();
        handedlist = list;
        const ListSpan span = list ? SpanOf(list->size(), start, length) : ListSpan();
        handedbegin = span.begin;
        handedcount = span.end - span.begin;
        AddCommand("AnimationPass", [this, target = std::move(target), now, list = std::move(list), start, length] {
            world = target;
            time = now;
            skeletons = list;
            first = start;
            count = length;
            passqueued = true;
        });
        Submit();
    }

    ListSpan SpanOf(size_t listsize, int first, int count)
    {
        const size_t begin = std::min(listsize, size_t(std::max(first, 0)));
        return {begin, std::min(listsize, begin + size_t(std::max(count, 0)))};
    }

    namespace AnimationThreadManagerDetail
    {
        int planningprocessors = 0;
    }

    int PlanningProcessors()
    {
        const int set = AnimationThreadManagerDetail::planningprocessors;
        return set > 0 ? set : CountProcessors();
    }

    void SetPlanningProcessors(int count)
    {
        AnimationThreadManagerDetail::planningprocessors = count;
    }

    int CountAnimationThreads(float smoothedtime, float lasttime, int frequency, int processors)
    {
        const float budget = 1000.0f / float(frequency) - 2.0f;
        int used = 1;
        // A budget of 0 or less fits no share of the time at all; more
        // threads would not help, and the division would not be finite.
        if (lasttime > 0.0f && budget > 0.0f)
        {
            const double wanted = std::ceil(double(smoothedtime) / double(budget));
            used = std::isfinite(wanted) ? int(std::clamp(wanted, 1.0, 64.0)) : 1;
        }
        return std::max(1, std::min({used, processors - 1, 64}));
    }

    std::vector<SkeletonRange> SplitSkeletons(int total, int threads)
    {
        std::vector<SkeletonRange> ranges;
        if (threads < 1) return ranges;
        const int share = std::max(total, 0) / threads;
        for (int i = 0; i < threads; ++i)
            ranges.push_back({i * share, i == threads - 1 ? std::max(total, 0) - i * share : share});
        return ranges;
    }
}
