#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "Core/ThreadManager.h"

namespace Veltrane
{
    class World;
}

namespace Veltrane::Animation
{
    class AnimSkeleton;

    // The skeletons a world hands to its animation threads: one list per
    // hand-over, shared by the threads and left unchanged until collected.
    using SkeletonList = std::vector<std::shared_ptr<AnimSkeleton>>;

    // One of the engine's animation threads. Every pass is one submitted
    // command carrying the world, its time, the skeleton list and this
    // thread's range of it; the worker poses the range and posts exactly one
    // AnimationThreadResult, which the world waits for before it hands over
    // again:
    //
    //     manager->SubmitPass(world, time, list, first, count);   // World::Render
    //     ... the main thread goes on ...
    //     result = manager->WaitResult();                          // World::Update
    class AnimationThreadManager : public Core::ThreadManager
    {
    public:
        // Written by the pass command, read by the pass, both on the worker.
        uint64_t time = 0;
        uint64_t passstart = 0;
        // 0 to 63: selects the thread's scratch space.
        const int32_t threadindex;
        int32_t first = 0;
        int32_t count = 0;
        std::shared_ptr<const SkeletonList> skeletons;
        std::weak_ptr<World> world;
        // Main thread only: a world's hand-over is using the manager and
        // has not collected its result yet.
        bool busy = false;

        explicit AnimationThreadManager(int threadindex);
        ~AnimationThreadManager() override;

        // The commands, then the pass over the range and its result. False
        // once stopped, with no result.
        bool Update(bool wait) override;
        // Main thread: queues the pass and submits it.
        void SubmitPass(std::weak_ptr<World> world, uint64_t time, std::shared_ptr<const SkeletonList> skeletons,
                        int first, int count);

        // How far the pass in flight has come: the skeletons of its range
        // posed so far, counted from the range's first, and whether it has
        // ended (its result is then posted or about to be).
        struct Progress
        {
            size_t posed = 0;
            bool ended = false;
        };
        // Main thread: the world that submitted the pass in flight, or null
        // once forgotten.
        const World* HandedTo() const { return handedworld; }
        // Main thread: the list of the pass in flight, and the range of it
        // this thread poses (first and end).
        const SkeletonList* HandedList() const { return handedlist.get(); }
        size_t HandedBegin() const { return handedbegin; }
        // How many skeletons of the list the range holds.
        size_t HandedCount() const { return handedcount; }
        // How many skeletons a pass poses between two publications of how
        // far it has come.
        static constexpr size_t PublishStep = 32;
        // Main thread: how far the pass has come now. A skeleton counted as
        // posed is no longer touched by the pass, so the collection may
        // copy it while the rest are posed.
        Progress PeekProgress() const;
        // Main thread: waits until the pass has posed at least until
        // skeletons of its range (more than 0), or has ended. The pass wakes
        // the waiting thread only then, not at every step.
        Progress WaitProgress(size_t until);
        // Main thread: lets go of the pass's list once collected.
        void ForgetHandOver();

    private:
        // A pass command has run and its result is not posted yet.
        bool passqueued = false;

        // The main thread's copy of what it handed over.
        const World* handedworld = nullptr;
        std::shared_ptr<const SkeletonList> handedlist;
        size_t handedbegin = 0;
        size_t handedcount = 0;

        // Twice the skeletons posed, plus 1 once the pass has ended: reset
        // by SubmitPass, then written by the pass alone. On a line of its
        // own (the last member: the object's size rounds up to the line),
        // as the collection watches it while the pass writes.
        alignas(64) std::atomic<uint32_t> progress{0};
        // What a waiting collection waits for, as twice the skeletons
        // posed; 0 while none waits. Read by the pass at each step.
        std::atomic<uint32_t> wanted{0};

        // Publishes how far the pass has come and wakes a waiting
        // collection.
        void Publish(size_t posed, bool ended);
    };

    // The part of a list a range names, clamped to the list: [begin, end).
    struct ListSpan
    {
        size_t begin = 0;
        size_t end = 0;
    };
    ListSpan SpanOf(size_t listsize, int first, int count);

    // How many threads a hand-over uses: the smoothed pass time over the
    // frame budget (1000 / frequency - 2 ms), rounded up, at least 1, at
    // most one less than the processors and 64. A budget of 0 or less (a
    // frequency of 500 or more) or no measured time yet uses 1.
    int CountAnimationThreads(float smoothedtime, float lasttime, int frequency, int processors);

    // One thread's part of a hand-over's skeleton list.
    struct SkeletonRange
    {
        int first = 0;
        int count = 0;
    };
    // The list of total skeletons in equal shares over the threads, in
    // order; the last thread also takes what the division leaves, so with
    // more threads than skeletons all but the last get nothing.
    std::vector<SkeletonRange> SplitSkeletons(int total, int threads);

    // The processor count hand-overs plan with: the machine's, unless set
    // (main thread; 0 goes back to the machine's). Lets a test plan for a
    // machine it does not run on.
    int PlanningProcessors();
    void SetPlanningProcessors(int count);
}
