// Draining a child's output: the engine's pipe streams against reading the
// same child through a plain pipe. The child is `cat` of a file, so both
// sides move the same bytes, the reference into a string reserved for the
// whole output; the ratio is the cost of the pipe stream (waiting for data,
// asking how much is waiting, growing its buffer).
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "Files/PipeStream.h"
#include "Files/Process.h"
#include "Platform/Process.h"
#include "RatioReporter.h"

extern char** environ;

namespace
{
    struct Source
    {
        std::string cat;
        std::string file;
        int64_t size = 0;
    };

    // A file of the given size for `cat` to send.
    const Source& SourceOf(int64_t size)
    {
        static std::vector<Source> sources;
        for (const Source& s : sources)
            if (s.size == size) return s;
        Source s;
        s.cat = Veltrane::Platform::FindProgram("cat");
        s.size = size;
        s.file = (std::filesystem::temp_directory_path() / ("veltrane-pipe-bench-" + std::to_string(size))).string();
        std::ofstream out(s.file, std::ios::binary);
        std::string block(1 << 16, 'x');
        for (int64_t done = 0; done < size; done += static_cast<int64_t>(block.size()))
            out.write(block.data(), static_cast<std::streamsize>(std::min<int64_t>(static_cast<int64_t>(block.size()), size - done)));
        sources.push_back(s);
        return sources.back();
    }

    void BM_Drain_Veltrane(benchmark::State& state)
    {
        const Source& source = SourceOf(state.range(0));
        for (auto _ : state)
        {
            auto process = Veltrane::CreateProcess(Veltrane::WString(source.cat), Veltrane::WString(source.file));
            if (!process || process->Wait() != 0 || static_cast<int64_t>(process->readstream->GetSize()) != source.size)
                state.SkipWithError("the child's output did not arrive whole");
        }
        state.SetBytesProcessed(state.iterations() * source.size);
    }

    void BM_Drain_PlainPipe(benchmark::State& state)
    {
        const Source& source = SourceOf(state.range(0));
        std::vector<char> buffer(1 << 16);
        for (auto _ : state)
        {
            int ends[2];
            if (pipe2(ends, O_CLOEXEC) != 0) state.SkipWithError("no pipe");
            posix_spawn_file_actions_t actions;
            posix_spawn_file_actions_init(&actions);
            posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
            char* argv[] = {const_cast<char*>(source.cat.c_str()), const_cast<char*>(source.file.c_str()), nullptr};
            pid_t pid = -1;
            posix_spawn(&pid, source.cat.c_str(), &actions, nullptr, argv, environ);
            posix_spawn_file_actions_destroy(&actions);
            close(ends[1]);
            std::string output;
            output.reserve(static_cast<size_t>(source.size));
            for (ssize_t n; (n = read(ends[0], buffer.data(), buffer.size())) > 0;) output.append(buffer.data(), static_cast<size_t>(n));
            close(ends[0]);
            int status = 0;
            waitpid(pid, &status, 0);
            if (static_cast<int64_t>(output.size()) != source.size) state.SkipWithError("the output did not arrive whole");
            benchmark::DoNotOptimize(output);
        }
        state.SetBytesProcessed(state.iterations() * source.size);
    }

    // Real time: most of the work is the child's and the kernel's.
    BENCHMARK(BM_Drain_Veltrane)->Arg(1 << 20)->Arg(64 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();
    BENCHMARK(BM_Drain_PlainPipe)->Arg(1 << 20)->Arg(64 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();
}

int main(int argc, char** argv)
{
    if (RunWithRatios(argc, argv, {"PlainPipe"}) != 0) return 1;
    for (int64_t size : {int64_t(1) << 20, int64_t(64) << 20}) std::filesystem::remove(SourceOf(size).file);
    return 0;
}
