/*
 * Checks an allocator that hands out runs of consecutive integer ids, judged by its return values,
 * its map of free runs (first id to count) and its high-water mark, the id from which a new run is
 * cut when no free run fits. A run is freed by its first id alone, so the allocator itself has to
 * remember the length. The expected ids are exact, so the order of the calls inside a test
 * matters.
 */
#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Support/EngineTestSupport.h"

#include "Core/IDSystem.h"
#include "Core/Print.h"

using namespace Veltrane;
using Runs = std::map<int, int>;

using VeltraneTest::RuntimeErrorOf;

TEST(IDSystem, FirstFitReusesFreedRunsAndSplitsThem)
{
    auto ids = Core::CreateIDSystem();
    EXPECT_EQ(ids->Allocate(3), 0);
    EXPECT_EQ(ids->GetHighWaterMark(), 3);
    EXPECT_EQ(ids->Allocate(1), 3);
    EXPECT_EQ(ids->GetHighWaterMark(), 4);

    ids->Free(0); // the whole run of 3
    // Id 3 is still held above the freed run, so the mark cannot drop and ids 0 to 2 are listed as
    // free instead.
    EXPECT_EQ(ids->GetHighWaterMark(), 4);
    EXPECT_EQ(ids->GetFreeRuns(), (Runs{{0, 3}}));
    EXPECT_EQ(ids->Allocate(2), 0);
    // Taking 2 ids from the free run {0, 3} leaves its tail, id 2 alone, as {2, 1}.
    EXPECT_EQ(ids->GetFreeRuns(), (Runs{{2, 1}}));
    EXPECT_EQ(ids->Allocate(1), 2);
    EXPECT_TRUE(ids->GetFreeRuns().empty());
    EXPECT_EQ(ids->Allocate(2), 4) << "no free run fits: from the mark";
    EXPECT_EQ(ids->GetHighWaterMark(), 6);
}

// A freed run is joined with a free run that starts right behind it, not with one that ends right
// before it. Freeing 2 and then 0 finds {2, 1} behind ids 0 and 1 and gives {0, 3}; the other
// order leaves {0, 2} and {2, 1} touching but separate. A run that ends at the mark lowers it and
// is not listed, yet the mark stops there: after 2 and then 3 it is 3, with {2, 1} still listed.
TEST(IDSystem, FreeingJoinsOnlyWithTheFollowingRunAndLowersTheMarkAtTheTop)
{
    struct Case
    {
        const char* name;
        std::vector<int> frees;
        Runs runs;
        int mark;
    };
    // A run of 2 at 0, then the single ids 2 and 3.
    const Case cases[] = {
        {"2 then 0 joins", {2, 0}, {{0, 3}}, 4},
        {"0 then 2 stays apart", {0, 2}, {{0, 2}, {2, 1}}, 4},
        {"top id lowers the mark", {3}, {}, 3},
        {"freed below, then the top", {2, 3}, {{2, 1}}, 3},
        {"a join that reaches the top", {3, 2}, {}, 2},
        {"everything, from the top", {3, 2, 0}, {}, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Core::IDSystem ids;
        ASSERT_EQ(ids.Allocate(2), 0);
        ASSERT_EQ(ids.Allocate(1), 2);
        ASSERT_EQ(ids.Allocate(1), 3);
        for (int id : c.frees) ids.Free(id);
        EXPECT_EQ(ids.GetFreeRuns(), c.runs);
        EXPECT_EQ(ids.GetHighWaterMark(), c.mark);
    }
}

TEST(IDSystem, TheLimitRefusesAllocationsBeyondItUnlessAFreeRunFits)
{
    Core::IDSystem ids(4);
    ASSERT_EQ(ids.Allocate(2), 0);
    ASSERT_EQ(ids.Allocate(1), 2);
    // This would need ids 3 and 4, but under a limit of 4 the last id is 3.
    EXPECT_EQ(ids.Allocate(2), -1);
    EXPECT_EQ(ids.GetHighWaterMark(), 3) << "a refusal changes nothing";
    EXPECT_EQ(ids.Allocate(1), 3) << "up to the limit itself";
    ids.Free(0);
    EXPECT_EQ(ids.Allocate(2), 0) << "the free run of 2 fits";
    EXPECT_EQ(ids.Allocate(1), -1);
    EXPECT_EQ(ids.Allocate(0x7fffffff), -1) << "a huge count does not wrap past the limit";
}

TEST(IDSystem, MisuseRaisesAssertFailedAndFreeingMinusOneIsIgnored)
{
    Core::IDSystem ids;
    // A refused Allocate returns -1, so its result can go to Free without a check.
    ids.Free(-1);
    ASSERT_EQ(ids.Allocate(2), 0);
    ASSERT_EQ(ids.Allocate(1), 2);
    ids.Free(0);
    EXPECT_EQ(RuntimeErrorOf([&] { ids.Free(0); }), "Assert failed.") << "the same run freed twice";
    EXPECT_EQ(RuntimeErrorOf([&] { ids.Free(3); }), "Assert failed.") << "at the high-water mark";
    EXPECT_EQ(RuntimeErrorOf([&] { ids.Allocate(0); }), "Assert failed.");
    EXPECT_EQ(RuntimeErrorOf([&] { ids.Allocate(-2); }), "Assert failed.");
    // The lock was released by the failed calls, and the state is intact.
    EXPECT_EQ(ids.GetFreeRuns(), (Runs{{0, 2}}));
    EXPECT_EQ(ids.Allocate(2), 0);
}

TEST(IDSystem, AHandleFreesItsRunOnceAndKeepsTheAllocatorAlive)
{
    auto ids = Core::CreateIDSystem();
    std::weak_ptr<Core::IDSystem> weak = ids;
    auto a = ids->AllocateHandle(3);
    auto b = ids->AllocateHandle(1);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->first, 0);
    EXPECT_EQ(a->count, 3);
    EXPECT_EQ(b->first, 3);
    a.reset();
    // The run is listed as free, and the mark stays, because b still holds id 3 above it.
    EXPECT_EQ(ids->GetFreeRuns(), (Runs{{0, 3}}));
    EXPECT_EQ(ids->AllocateHandle(3)->first, 0) << "reused, then freed again by the temporary";
    EXPECT_EQ(ids->GetFreeRuns(), (Runs{{0, 3}}));

    ids.reset();
    EXPECT_FALSE(weak.expired()) << "the handle keeps its allocator";
    b.reset();
    EXPECT_TRUE(weak.expired());

    auto limited = std::make_shared<Core::IDSystem>(1);
    // The handle must stay in a variable: a temporary would free id 0 at once and the next call
    // would succeed.
    auto only = limited->AllocateHandle(1);
    EXPECT_EQ(limited->AllocateHandle(1), nullptr);
}

TEST(IDSystem, ThreadsSharingOneAllocatorNeverGetOverlappingRuns)
{
    auto ids = Core::CreateIDSystem();
    constexpr int threads = 4, rounds = 2000;
    std::vector<std::vector<std::pair<int, int>>> held(threads); // (first, count)
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            // A thread touches only held[t], and the outer vector is sized beforehand, so the
            // allocator is the only contended state. Each thread keeps its 1000 even rounds, 1999
            // ids, so total ends at 7996.
            for (int i = 0; i < rounds; ++i)
            {
                int count = 1 + i % 3;
                held[t].emplace_back(ids->Allocate(count), count);
                if (i % 2) // keep half, return the other half
                {
                    ids->Free(held[t].back().first);
                    held[t].pop_back();
                }
            }
        });
    for (auto& w : workers) w.join();
    std::set<int> seen;
    size_t total = 0;
    for (auto& list : held)
        for (auto [first, count] : list)
            for (int id = first; id < first + count; ++id, ++total)
                EXPECT_TRUE(seen.insert(id).second) << "id " << id << " handed out twice";
    EXPECT_EQ(seen.size(), total);
    // Distinct ids all lie below the mark, but freed gaps may remain among them, so the mark can
    // exceed the total.
    EXPECT_GE(ids->GetHighWaterMark(), static_cast<int>(total));
}
