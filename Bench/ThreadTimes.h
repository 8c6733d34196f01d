#pragma once

// The CPU time every thread of this process has run, from the kernel's
// per-task scheduler statistics: what a frame costs each thread (the
// driver's queue and rasteriser threads included), independent of how many
// other processes the machine runs at the time.

#include <dirent.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include <benchmark/benchmark.h>

namespace VeltraneBench
{
    struct ThreadTime
    {
        std::string name;
        uint64_t nanoseconds = 0;
    };

    // Thread id to name and run time so far.
    inline std::map<int, ThreadTime> ReadThreadTimes()
    {
        std::map<int, ThreadTime> times;
        DIR* tasks = opendir("/proc/self/task");
        if (!tasks) return times;
        while (dirent* entry = readdir(tasks))
        {
            const int id = std::atoi(entry->d_name);
            if (id <= 0) continue;
            const std::string folder = std::string("/proc/self/task/") + entry->d_name;
            ThreadTime time;
            if (FILE* file = std::fopen((folder + "/schedstat").c_str(), "r"))
            {
                unsigned long long ran = 0;
                if (std::fscanf(file, "%llu", &ran) == 1) time.nanoseconds = ran;
                std::fclose(file);
            }
            if (FILE* file = std::fopen((folder + "/comm").c_str(), "r"))
            {
                char name[64] = {};
                if (std::fgets(name, sizeof(name), file)) time.name = name;
                std::fclose(file);
                while (!time.name.empty() && time.name.back() == '\n') time.name.pop_back();
            }
            times[id] = time;
        }
        closedir(tasks);
        return times;
    }

    // Per frame between two readings, in milliseconds: "busiest_ms" for the
    // thread that ran longest (the one that bounds the frame rate when it
    // runs all the time), "raster_ms" for the driver's rasteriser threads
    // together, "cpu_ms" for the whole process.
    inline void CountThreadTimes(benchmark::State& state, const std::map<int, ThreadTime>& before,
                                 const std::map<int, ThreadTime>& after, double frames)
    {
        if (frames <= 0) return;
        double busiest = 0, raster = 0, all = 0;
        for (const auto& [id, time] : after)
        {
            const auto earlier = before.find(id);
            const uint64_t start = earlier == before.end() ? 0 : earlier->second.nanoseconds;
            const double ms = double(time.nanoseconds - std::min(start, time.nanoseconds)) * 1e-6 / frames;
            busiest = std::max(busiest, ms);
            all += ms;
            if (time.name.rfind("llvmpipe-", 0) == 0) raster += ms;
        }
        state.counters["busiest_ms"] = busiest;
        state.counters["raster_ms"] = raster;
        state.counters["cpu_ms"] = all;
    }
}
