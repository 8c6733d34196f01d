#include "Platform/Process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

extern char** environ;

namespace Veltrane::Platform
{
    namespace
    {
        bool IsExecutableFile(const std::string& path)
        {
            struct stat st;
            return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
        }

        // Spawns the child; the file actions are set up by the caller.
        pid_t Spawn(const std::vector<std::string>& arguments, posix_spawn_file_actions_t* actions)
        {
            if (arguments.empty() || arguments[0].empty()) return -1;
            std::vector<char*> argv;
            argv.reserve(arguments.size() + 1);
            for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            pid_t pid = -1;
            if (posix_spawn(&pid, arguments[0].c_str(), actions, nullptr, argv.data(), environ) != 0) return -1;
            return pid;
        }

        int WaitForChild(pid_t pid)
        {
            int status = 0;
            while (waitpid(pid, &status, 0) < 0)
                if (errno != EINTR) return -1;
            if (WIFEXITED(status)) return WEXITSTATUS(status);
            if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
            return -1;
        }
    }

    std::string FindProgram(const std::string& name)
    {
        if (name.empty()) return {};
        if (name.find('/') != std::string::npos) return IsExecutableFile(name) ? name : std::string();
        const char* path = std::getenv("PATH");
        std::string list = path ? path : "/usr/local/bin:/usr/bin:/bin";
        size_t start = 0;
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
        if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
        pid_t pid = Spawn(arguments, &actions);
        posix_spawn_file_actions_destroy(&actions);
        if (pid < 0) return false;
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
        posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
        pid_t pid = Spawn(arguments, &actions);
        posix_spawn_file_actions_destroy(&actions);
        close(pipeEnds[1]);
        if (pid < 0)
        {
            close(pipeEnds[0]);
            return -1;
        }

        char buffer[65536];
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
}
