#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Veltrane::Platform
{
    // Child processes are always started from an argument list: no shell
    // reads the arguments, so no text in them can change what runs.

    // The full path of a program: a name with a "/" is taken as it is, any
    // other name is searched in $PATH. Empty when no executable file is found.
    std::string FindProgram(const std::string& name);

    // Starts arguments[0] (a path) with the arguments in the given folder
    // (empty: the current one) and returns without waiting; the child is
    // reaped in the background. False when it could not be started.
    bool StartProgram(const std::vector<std::string>& arguments, const std::string& folder = {});

    // Runs arguments[0] (a path) and waits for it. With an output string, its
    // standard output is collected through a pipe. Returns the exit code,
    // 128 + the signal number when a signal ended it, -1 when it could not start.
    int RunProgram(const std::vector<std::string>& arguments, std::string* output = nullptr);

    // Splits a command-line text into arguments the way programs on the
    // other major desktop system read theirs: blanks and tabs separate (a
    // line break is part of its argument), double quotes group (two of them
    // inside quotes give one), and backslashes are literal unless they
    // precede a quote, where each pair gives one backslash and an odd one
    // makes the quote literal. Used for every argument text the engine
    // turns into a program's argument list.
    std::vector<std::string> SplitCommandLine(const std::string& text);

    // Writing to a pipe whose reader is gone fails with an error instead of
    // ending the process. Called before any child is started; idempotent.
    void IgnoreBrokenPipes();

    // A child whose standard input, output and error are pipes to us. The
    // ends are descriptors, -1 when closed; the child's ends are closed here
    // as soon as it runs, so a write to a child that has ended fails at once.
    struct ChildPipes
    {
        int input = -1;  // we write, the child reads its standard input
        int output = -1; // the child's standard output
        int error = -1;  // the child's standard error
    };

    // Starts the program at `path` (no search in $PATH) with these
    // arguments (argv[0] first) in the current folder and environment.
    // Returns the process id and fills the pipes; -1 (and no open pipe) when
    // a pipe cannot be made or the program cannot be started.
    int StartChild(const std::string& path, const std::vector<std::string>& arguments, ChildPipes& pipes);

    // Bytes waiting in a pipe; 0 when none or on failure.
    uint64_t PipeBytesWaiting(int pipe);
    // Reads at most `count` bytes that are known to be waiting; 0 on failure.
    uint64_t ReadPipe(int pipe, void* destination, uint64_t count);
    // Writes all bytes, waiting while the pipe is full; returns the number
    // written before a failure (0 when the reader has gone).
    uint64_t WritePipe(int pipe, const void* source, uint64_t count);
    void ClosePipe(int pipe);
    // Waits at most timeoutMs for one of the pipes to have data or lose its
    // writer. Returns the pipes that lost their writer and have nothing left.
    std::vector<int> WaitForPipes(const std::vector<int>& pipes, int timeoutMs);

    // Whether the child still runs. Once it has ended it is reaped and its
    // exit code stored (128 + the signal number when a signal ended it);
    // a child that cannot be queried counts as ended with code 0.
    bool ChildRunning(int pid, int& exitCode);
    // Waits for the child to end and reaps it; returns its exit code.
    int WaitForChild(int pid);
    // Ends the child at once and reaps it.
    void KillChild(int pid);
}
