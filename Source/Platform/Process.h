#pragma once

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
}
