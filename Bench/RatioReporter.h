#pragma once

// A console reporter for benchmark pairs named "<operation>_Veltrane" and
// "<operation>_<Reference>" (same arguments and threads): after the run it
// prints Veltrane time / reference time for each pair (below 1: Veltrane is
// faster); with --benchmark_repetitions the medians are compared. A program whose
// operations have different references names them all.

#include <cstdio>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

class RatioReporter : public benchmark::ConsoleReporter
{
public:
    explicit RatioReporter(std::string reference) : references{std::move(reference)} {}
    RatioReporter(std::initializer_list<std::string> references) : references(references) {}

    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
        {
            if (run.run_type == Run::RT_Iteration)
                iterationTimes[PairName(run)] = run.GetAdjustedRealTime();
            else if (run.aggregate_name == "median")
                medianTimes[PairName(run)] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        const auto& times = medianTimes.empty() ? iterationTimes : medianTimes;
        for (const std::string& reference : references)
        {
            std::printf("\nVeltrane time / %s time%s (below 1: Veltrane is faster)\n", reference.c_str(),
                        medianTimes.empty() ? "" : ", medians");
            for (const auto& [name, time] : times)
            {
                auto split = name.find("_Veltrane");
                if (split == std::string::npos) continue;
                std::string other = name;
                other.replace(split, 9, "_" + reference);
                auto found = times.find(other);
                if (found != times.end() && found->second > 0)
                {
                    // The name without "_Veltrane", so arguments after it stay.
                    std::string label = name;
                    label.erase(split, 9);
                    std::printf("  %-28s %.3f\n", label.c_str(), time / found->second);
                }
            }
        }
    }

private:
    // The name, arguments and threads only: a reference run with its own
    // iteration count, minimum time or manual timing still pairs up.
    static std::string PairName(const Run& run)
    {
        std::string name = run.run_name.function_name;
        for (const std::string* part : {&run.run_name.args, &run.run_name.threads})
            if (!part->empty()) name += "/" + *part;
        return name;
    }

    std::vector<std::string> references;
    std::map<std::string, double> iterationTimes, medianTimes;
};

// The main function of a benchmark program that prints these ratios.
inline int RunWithRatios(int argc, char** argv, std::initializer_list<std::string> references)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter(references);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
