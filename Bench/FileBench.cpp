// Sleep accuracy and folder walking.
//
// Sleep: each Sleep(ms) is timed and the overshoot past the requested time
// reported (mean and p99 in microseconds), next to clock_nanosleep of the
// same relative time. Compare the overshoot counters of the two.
//
// Folders: a temporary tree of 100,000 files (20 x 50 folders of 100 files).
// LoadDir of one 10,000-file folder against std::filesystem::directory_iterator
// collecting the same names and sorting them in the same order (ignoring
// case, then by code); the FindFile index build over the whole tree against
// a recursive_directory_iterator filling the same map. After the run, the
// ratios Veltrane time / reference time.

#include <time.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "Files/FileSystem.h"
#include "Files/PathText.h"
#include "Core/Time.h"
#include "Files/SystemServices.h"
#include "RatioReporter.h"

namespace
{
    namespace fs = std::filesystem;

    // Sorts the caller's vector in place, because the percentile below is picked by position and
    // needs ascending order. Both sleep benchmarks hand over their samples here after the timed
    // loop, so the sorting costs them no measured time.
    void ReportOvershoot(benchmark::State& state, std::vector<double>& overshoots)
    {
        std::sort(overshoots.begin(), overshoots.end());
        double sum = 0;
        for (double o : overshoots) sum += o;
        state.counters["overshoot_mean_us"] = overshoots.empty() ? 0 : sum / static_cast<double>(overshoots.size());
        // With the 200 iterations registered below the index is 200 * 99 / 100 = 198, the second
        // largest sample. An empty vector is tested first, since size() - 1 would wrap round to a
        // huge number.
        state.counters["overshoot_p99_us"] =
            overshoots.empty() ? 0 : overshoots[std::min(overshoots.size() - 1, overshoots.size() * 99 / 100)];
    }

    void BM_Sleep(benchmark::State& state)
    {
        int ms = static_cast<int>(state.range(0));
        std::vector<double> overshoots;
        for (auto _ : state)
        {
            auto start = std::chrono::steady_clock::now();
            Veltrane::Sleep(ms);
            double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
            // Both terms are in microseconds: a Sleep(4) that took 4100 us gives 4100 - 4000 =
            // 100. A sleep that ended early would count as a negative overshoot.
            overshoots.push_back(us - ms * 1000.0);
        }
        ReportOvershoot(state, overshoots);
    }

    void BM_ClockNanosleep(benchmark::State& state)
    {
        int ms = static_cast<int>(state.range(0));
        std::vector<double> overshoots;
        for (auto _ : state)
        {
            auto start = std::chrono::steady_clock::now();
            // The nanosecond field has to stay below one second, so whole seconds are split off:
            // 16 ms becomes 0 s and 16,000,000 ns, 1500 ms would become 1 s and 500,000,000 ns.
            timespec wait{ms / 1000, (ms % 1000) * 1000000L};
            // Flags of 0 make the wait relative to now, like the argument of Sleep; with
            // TIMER_ABSTIME it would be read as a point on the clock.
            clock_nanosleep(CLOCK_MONOTONIC, 0, &wait, nullptr);
            double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
            overshoots.push_back(us - ms * 1000.0);
        }
        ReportOvershoot(state, overshoots);
    }

    // The fixed count gives each argument the same number of samples, so the p99 values of the two
    // functions compare like with like.
    BENCHMARK(BM_Sleep)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Arg(16)->Iterations(200)->Unit(benchmark::kMillisecond);
    BENCHMARK(BM_ClockNanosleep)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Arg(16)->Iterations(200)->Unit(benchmark::kMillisecond);

    // The tree lives for the whole run and is removed at exit.
    struct Tree
    {
        std::string root;
        std::string wide;  // a folder of 10,000 files
        std::string small; // a second working folder, to force an index rebuild

        Tree()
        {
            // mkdtemp writes the final name over the X characters, so it needs this writable
            // string and not a literal.
            std::string pattern = (fs::temp_directory_path() / "veltrane-bench-XXXXXX").string();
            root = mkdtemp(pattern.data());
            fs::create_directories(root + "/tree");
            for (int a = 0; a < 20; ++a)
                for (int b = 0; b < 50; ++b)
                {
                    // The same 100 file names recur in each of the 1,000 folders, so a map keyed
                    // by name alone ends with 100 entries after 100,000 files.
                    std::string folder = root + "/tree/d" + std::to_string(a) + "/e" + std::to_string(b);
                    fs::create_directories(folder);
                    for (int f = 0; f < 100; ++f) std::ofstream(folder + "/File" + std::to_string(f) + ".dat");
                }
            wide = root + "/wide";
            fs::create_directories(wide);
            // 10007 is prime and larger than the loop's count, so the 10,000 names are distinct
            // yet made out of order: f = 1 gives 7919, f = 2 gives 15838 - 10007 = 5831.
            for (int f = 0; f < 10000; ++f) std::ofstream(wide + "/Name" + std::to_string(f * 7919 % 10007) + ".txt");
            small = root + "/small";
            fs::create_directories(small);
            std::ofstream(small + "/one.txt");
        }
        ~Tree()
        {
            // The overload with an error code reports a failed removal without throwing; an
            // exception leaving a destructor would end the program.
            std::error_code ignored;
            fs::remove_all(root, ignored);
        }
    };

    // The tree is built on the first call, so a run filtered to the sleep benchmarks writes no
    // files. Callers fetch it before their timed loop, which keeps the building out of the
    // results.
    Tree& GetTree()
    {
        static Tree tree;
        return tree;
    }

    void LoadDir_Veltrane(benchmark::State& state)
    {
        Veltrane::WString folder(GetTree().wide);
        for (auto _ : state) benchmark::DoNotOptimize(Veltrane::LoadDir(folder, false));
        state.SetItemsProcessed(state.iterations() * 10000);
    }

    void LoadDir_Reference(benchmark::State& state)
    {
        std::string folder = GetTree().wide;
        // tolower is undefined for negative values other than EOF, and a plain char may be
        // negative, hence the cast.
        auto lower = [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); };
        for (auto _ : state)
        {
            std::vector<std::string> names;
            for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
            // The first pair of letters that differ without case decides, so Name10.txt comes
            // before Name2.txt. If one name is the start of the other the shorter goes first, and
            // names equal but for case fall back to plain byte order, so distinct names never tie.
            std::sort(names.begin(), names.end(), [&](const std::string& a, const std::string& b) {
                const size_t common = std::min(a.size(), b.size());
                for (size_t i = 0; i < common; ++i)
                    if (lower(a[i]) != lower(b[i])) return lower(a[i]) < lower(b[i]);
                return a.size() != b.size() ? a.size() < b.size() : a < b;
            });
            benchmark::DoNotOptimize(names);
        }
        state.SetItemsProcessed(state.iterations() * 10000);
    }

    void FindFileIndex_Veltrane(benchmark::State& state)
    {
        Tree& tree = GetTree();
        Veltrane::WString treeFolder(tree.root + "/tree");
        Veltrane::WString smallFolder(tree.small);
        for (auto _ : state)
        {
            Veltrane::ChangeDir(treeFolder);
            benchmark::DoNotOptimize(Veltrane::FindFile(Veltrane::WString(u"file42.dat"))); // builds the index
            // The switch to the small folder and the lookup there only prepare the next round, so
            // they run with the clock stopped.
            state.PauseTiming();
            Veltrane::ChangeDir(smallFolder);
            Veltrane::FindFile(Veltrane::WString(u"one.txt")); // so the next call builds again
            state.ResumeTiming();
        }
        state.SetItemsProcessed(state.iterations() * 100000);
    }

    void FindFileIndex_Reference(benchmark::State& state)
    {
        std::string folder = GetTree().root + "/tree";
        for (auto _ : state)
        {
            std::map<std::string, std::string> index;
            // The walk also yields the 20 + 1,000 folders of the tree; the test below keeps them
            // out of the map.
            for (const auto& entry : fs::recursive_directory_iterator(folder))
                if (entry.is_regular_file())
                {
                    std::string name = entry.path().filename().string();
                    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
                    // A later file of the same name replaces the earlier path, so which folder
                    // wins depends on the order of the walk.
                    index[name] = entry.path().string();
                }
            benchmark::DoNotOptimize(index);
        }
        state.SetItemsProcessed(state.iterations() * 100000);
    }

    // The first lookup runs before the loop, so that the index build is not timed and the loop
    // shows the cost of repeated lookups in one unchanged folder.
    void BM_FindFileLookup(benchmark::State& state)
    {
        Veltrane::ChangeDir(Veltrane::WString(GetTree().root + "/tree"));
        Veltrane::FindFile(Veltrane::WString(u"file1.dat"));
        for (auto _ : state) benchmark::DoNotOptimize(Veltrane::FindFile(Veltrane::WString(u"FILE42.DAT")));
    }

    BENCHMARK(LoadDir_Veltrane)->Unit(benchmark::kMillisecond);
    BENCHMARK(LoadDir_Reference)->Unit(benchmark::kMillisecond);
    // One iteration covers 100,000 files, so a small fixed count bounds the run time and is the
    // same for both sides.
    BENCHMARK(FindFileIndex_Veltrane)->Unit(benchmark::kMillisecond)->Iterations(5);
    BENCHMARK(FindFileIndex_Reference)->Unit(benchmark::kMillisecond)->Iterations(5);
    BENCHMARK(BM_FindFileLookup)->Unit(benchmark::kMicrosecond);
}

int main(int argc, char** argv)
{
    return RunWithRatios(argc, argv, {"Reference"});
}
