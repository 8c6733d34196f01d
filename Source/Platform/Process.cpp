/*
 * Starts child processes with posix_spawn, exchanges data with them over pipes and collects their
 * exit codes. A child can run detached with a background thread reaping it, run to its end while
 * its output is gathered, or stay connected through three pipes that the caller polls, reads,
 * writes and closes. Every started child has to be waited for exactly once, since its process id
 * may be reused after that. Pipes are created close-on-exec, so a child keeps only the copies
 * placed on its standard descriptors.
 */
#include "Platform/Process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <csignal>
#include <mutex>
#include <thread>

#include <poll.h>
#include <sys/ioctl.h>

// POSIX leaves this declaration to the program. It is handed to posix_spawn so that children get
// our current environment.
extern char** environ;

namespace Veltrane::Platform
{
    namespace
    {
        // The regular-file test is needed because a folder also passes X_OK when it may be
        // searched. stat follows symbolic links, so a link to a program counts.
        bool IsExecutableFile(const std::string& path)
        {
            struct stat st;
            return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
        }

        // Our own process ignores SIGPIPE (see IgnoreBrokenPipes); a child
        // gets the usual default back, as ignored signals survive exec.
        void DefaultBrokenPipeSignal(posix_spawnattr_t& attributes)
        {
            posix_spawnattr_init(&attributes);
            sigset_t defaults;
            sigemptyset(&defaults);
            sigaddset(&defaults, SIGPIPE);
            posix_spawnattr_setsigdefault(&attributes, &defaults);
            posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
        }

        // Spawns the child; the file actions are set up by the caller.
        pid_t Spawn(const std::vector<std::string>& arguments, posix_spawn_file_actions_t* actions)
        {
            // There is no $PATH search here: arguments[0] is both the path to run and the child's
            // argv[0].
            if (arguments.empty() || arguments[0].empty()) return -1;
            std::vector<char*> argv;
            argv.reserve(arguments.size() + 1);
            // The pointers refer to the caller's strings, which outlive the spawn call; the list
            // must end with a null pointer.
            for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            pid_t pid = -1;
            posix_spawnattr_t attributes;
            DefaultBrokenPipeSignal(attributes);
            int failed = posix_spawn(&pid, arguments[0].c_str(), actions, &attributes, argv.data(), environ);
            posix_spawnattr_destroy(&attributes);
            // posix_spawn returns an error number instead of setting errno, and the pid is
            // meaningful only when that number is 0.
            return failed == 0 ? pid : -1;
        }

        // Folds a wait status into one number: a child that exits with 3 gives 3, one ended by
        // SIGKILL (9) gives 128 + 9 = 137.
        int ExitCodeOf(int status)
        {
            if (WIFEXITED(status)) return WEXITSTATUS(status);
            if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
            return -1;
        }

        // Standard descriptors 0 to 2 may be closed in our own process; a
        // pipe end that landed there would be overwritten when the child's
        // standard descriptors are set up, so it is moved above them.
        bool MoveAboveStandardDescriptors(int& fd)
        {
            if (fd > 2) return true;
            // Takes the lowest free descriptor from 3 up and keeps close-on-exec, which a plain
            // dup would drop.
            int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
            close(fd);
            fd = moved;
            return moved >= 0;
        }

        bool MakePipe(int ends[2])
        {
            if (pipe2(ends, O_CLOEXEC) != 0) return false;
            if (MoveAboveStandardDescriptors(ends[0]) && MoveAboveStandardDescriptors(ends[1])) return true;
            if (ends[0] >= 0) close(ends[0]);
            if (ends[1] >= 0) close(ends[1]);
            return false;
        }
    }

    // Blocks until the child ends. An interrupted wait is repeated; any other error, such as a
    // child that was already reaped, gives -1.
    int WaitForChild(int pid)
    {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0)
            if (errno != EINTR) return -1;
        return ExitCodeOf(status);
    }

    std::string FindProgram(const std::string& name)
    {
        if (name.empty()) return {};
        if (name.find('/') != std::string::npos) return IsExecutableFile(name) ? name : std::string();
        const char* path = std::getenv("PATH");
        std::string list = path ? path : "/usr/local/bin:/usr/bin:/bin";
        size_t start = 0;
        // A last entry without a colon sets end to the list's size, so start becomes size + 1 and
        // the loop stops. With "/a:/b", start takes the values 0, 3 and 6.
        while (start <= list.size())
        {
            size_t end = list.find(':', start);
            if (end == std::string::npos) end = list.size();
            std::string folder = list.substr(start, end - start);
            start = end + 1;
            if (folder.empty()) continue; // an empty entry would mean the working folder: never searched
            std::string candidate = folder + "/" + name;
            if (IsExecutableFile(candidate)) return candidate;
        }
        return {};
    }

    bool StartProgram(const std::vector<std::string>& arguments, const std::string& folder)
    {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The folder change happens in the child before the program is run, so a relative
        // arguments[0] is resolved from the new folder.
        if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
        pid_t pid = Spawn(arguments, &actions);
        posix_spawn_file_actions_destroy(&actions);
        if (pid < 0) return false;
        // A child nobody waits for would remain as a zombie. The thread holds only a copy of the
        // pid, so it can outlive this call.
        std::thread([pid] { WaitForChild(pid); }).detach();
        return true;
    }

    int RunProgram(const std::vector<std::string>& arguments, std::string* output)
    {
        if (!output)
        {
            pid_t pid = Spawn(arguments, nullptr);
            return pid < 0 ? -1 : WaitForChild(pid);
        }

        int pipeEnds[2];
        if (pipe2(pipeEnds, O_CLOEXEC) != 0) return -1;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The copy on descriptor 1 loses close-on-exec and survives into the program, while the
        // original pipe ends close there.
        posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
        pid_t pid = Spawn(arguments, &actions);
        posix_spawn_file_actions_destroy(&actions);
        // Our copy of the write end must go before reading starts: while it is open, read never
        // reports the end of the stream.
        close(pipeEnds[1]);
        if (pid < 0)
        {
            close(pipeEnds[0]);
            return -1;
        }

        char buffer[65536];
        // The pipe is drained before waiting, because a child blocked on a full pipe would never
        // exit. Text is appended, so what the caller's string already held stays.
        for (;;)
        {
            ssize_t n = read(pipeEnds[0], buffer, sizeof(buffer));
            if (n > 0)
                output->append(buffer, static_cast<size_t>(n));
            else if (n == 0 || errno != EINTR)
                break;
        }
        close(pipeEnds[0]);
        return WaitForChild(pid);
    }

    std::vector<std::string> SplitCommandLine(const std::string& text)
    {
        std::vector<std::string> arguments;
        std::string current;
        bool inArgument = false, quoted = false;
        for (size_t i = 0; i < text.size();)
        {
            char c = text[i];
            if (!quoted && (c == ' ' || c == '\t'))
            {
                if (inArgument) arguments.push_back(std::move(current));
                current.clear();
                inArgument = false;
                ++i;
                continue;
            }
            // Set before quotes are looked at, so that "" on its own still yields an empty
            // argument.
            inArgument = true;
            if (c == '\\')
            {
                size_t count = 0;
                while (i < text.size() && text[i] == '\\') ++count, ++i;
                if (i < text.size() && text[i] == '"')
                {
                    // Three backslashes and a quote give one backslash and a literal quote. Two
                    // backslashes and a quote give one backslash, and the quote is left for the
                    // next pass, where it opens or closes a group.
                    current.append(count / 2, '\\');
                    if (count % 2 == 1)
                    {
                        current.push_back('"');
                        ++i;
                    }
                }
                else
                    current.append(count, '\\');
                continue;
            }
            if (c == '"')
            {
                if (quoted && i + 1 < text.size() && text[i + 1] == '"')
                {
                    current.push_back('"');
                    i += 2;
                    continue;
                }
                quoted = !quoted;
                ++i;
                continue;
            }
            current.push_back(c);
            ++i;
        }
        if (inArgument) arguments.push_back(std::move(current));
        return arguments;
    }

    void IgnoreBrokenPipes()
    {
        static std::once_flag once;
        std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
    }

    // Unlike Spawn, the program's path is separate from arguments, so argv[0] may differ from the
    // file that runs. On success the caller owns the three pipe ends and the pid, and has to close
    // the former and reap the latter.
    int StartChild(const std::string& path, const std::vector<std::string>& arguments, ChildPipes& pipes)
    {
        pipes = ChildPipes();
        if (path.empty()) return -1;
        IgnoreBrokenPipes();
        int output[2] = {-1, -1}, error[2] = {-1, -1}, input[2] = {-1, -1};
        auto closeAll = [&] {
            for (int fd : {output[0], output[1], error[0], error[1], input[0], input[1]})
                if (fd >= 0) close(fd);
        };
        if (!MakePipe(output) || !MakePipe(error) || !MakePipe(input))
        {
            closeAll();
            return -1;
        }

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, input[0], 0);
        posix_spawn_file_actions_adddup2(&actions, output[1], 1);
        posix_spawn_file_actions_adddup2(&actions, error[1], 2);
        posix_spawnattr_t attributes;
        DefaultBrokenPipeSignal(attributes);

        std::vector<char*> argv;
        argv.reserve(arguments.size() + 1);
        for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        pid_t pid = -1;
        int failed = posix_spawn(&pid, path.c_str(), &actions, &attributes, argv.data(), environ);
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        if (failed != 0)
        {
            closeAll();
            return -1;
        }
        // If we kept the child's ends, its output would never reach an end, and writes to its
        // input would not fail after it exits, as we would still count as a reader.
        close(input[0]);
        close(output[1]);
        close(error[1]);
        pipes.input = input[1];
        pipes.output = output[0];
        pipes.error = error[0];
        return pid;
    }

    uint64_t PipeBytesWaiting(int pipe)
    {
        int count = 0;
        if (pipe < 0 || ioctl(pipe, FIONREAD, &count) != 0 || count < 0) return 0;
        return static_cast<uint64_t>(count);
    }

    // Blocks when the pipe is empty but still has a writer. A result of 0 can also mean the end of
    // the stream.
    uint64_t ReadPipe(int pipe, void* destination, uint64_t count)
    {
        if (pipe < 0) return 0;
        for (;;)
        {
            ssize_t n = read(pipe, destination, count);
            if (n >= 0) return static_cast<uint64_t>(n);
            if (errno != EINTR) return 0;
        }
    }

    uint64_t WritePipe(int pipe, const void* source, uint64_t count)
    {
        if (pipe < 0) return 0;
        auto* bytes = static_cast<const uint8_t*>(source);
        uint64_t done = 0;
        while (done < count)
        {
            ssize_t n = write(pipe, bytes + done, count - done);
            if (n > 0)
                done += static_cast<uint64_t>(n);
            else if (n < 0 && errno == EINTR)
                continue;
            else
                break;
        }
        return done;
    }

    void ClosePipe(int pipe)
    {
        if (pipe >= 0) close(pipe);
    }

    // Negative descriptors are skipped, so closed pipes may stay in the list. An empty result can
    // mean data is ready, the time ran out or poll failed.
    std::vector<int> WaitForPipes(const std::vector<int>& pipes, int timeoutMs)
    {
        std::vector<pollfd> watched;
        for (int fd : pipes)
            if (fd >= 0) watched.push_back({fd, POLLIN, 0});
        std::vector<int> finished;
        if (watched.empty()) return finished;
        if (poll(watched.data(), watched.size(), timeoutMs) <= 0) return finished;
        // A hang-up can be reported while data is still buffered, so a pipe counts as finished
        // only once it is drained.
        for (const pollfd& p : watched)
            if ((p.revents & (POLLHUP | POLLERR | POLLNVAL)) && PipeBytesWaiting(p.fd) == 0) finished.push_back(p.fd);
        return finished;
    }

    // After this returns false the pid must not be used again, not even for KillChild.
    bool ChildRunning(int pid, int& exitCode)
    {
        int status = 0;
        pid_t result;
        do
            result = waitpid(pid, &status, WNOHANG);
        while (result < 0 && errno == EINTR);
        if (result == 0) return true;
        exitCode = result == pid ? ExitCodeOf(status) : 0;
        return false;
    }

    // Needs a child that was not yet reaped. SIGKILL cannot be caught or ignored, so the wait that
    // follows ends once the kernel has torn the child down.
    void KillChild(int pid)
    {
        kill(pid, SIGKILL);
        WaitForChild(pid);
    }
}
