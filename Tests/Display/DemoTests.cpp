#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace
{
    struct Outcome
    {
        bool finished = false;
        int exitCode = -1;
        std::string output;
    };

    // Runs the program in its own folder with no arguments, its standard
    // output and error collected, and kills it when it outlives the limit.
    // The user's part runs once the program has started.
    Outcome RunProgram(const std::string& path, std::chrono::seconds limit, const std::function<void(pid_t)>& user)
    {
        Outcome outcome;
        int pipeEnds[2];
        if (pipe(pipeEnds) != 0) return outcome;
        pid_t child = fork();
        if (child == 0)
        {
            dup2(pipeEnds[1], STDOUT_FILENO);
            dup2(pipeEnds[1], STDERR_FILENO);
            close(pipeEnds[0]);
            close(pipeEnds[1]);
            std::string folder = path.substr(0, path.rfind('/'));
            if (chdir(folder.c_str()) != 0) _exit(126);
            execl(path.c_str(), path.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(pipeEnds[1]);
        fcntl(pipeEnds[0], F_SETFL, O_NONBLOCK);
        auto deadline = std::chrono::steady_clock::now() + limit;
        user(child);
        int status = 0;
        for (;;)
        {
            char buffer[4096];
            ssize_t n;
            while ((n = read(pipeEnds[0], buffer, sizeof buffer)) > 0) outcome.output.append(buffer, size_t(n));
            pid_t done = waitpid(child, &status, WNOHANG);
            if (done == child)
            {
                outcome.finished = true;
                break;
            }
            if (std::chrono::steady_clock::now() > deadline)
            {
                kill(child, SIGKILL);
                waitpid(child, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        char buffer[4096];
        ssize_t n;
        while ((n = read(pipeEnds[0], buffer, sizeof buffer)) > 0) outcome.output.append(buffer, size_t(n));
        close(pipeEnds[0]);
        if (outcome.finished && WIFEXITED(status)) outcome.exitCode = WEXITSTATUS(status);
        return outcome;
    }
}

TEST(Demo, RunsUntilEscapeIsPressedAndThenEndsCleanly)
{
    const char* binary = std::getenv("VELTRANE_BINARY_DIR");
    ASSERT_NE(binary, nullptr);
    int focused = -1, typed = -1;
    bool runningBeforeEscape = false;
    Outcome outcome = RunProgram(std::string(binary) + "/Demo/Animation", std::chrono::seconds(60), [&](pid_t demo) {
        // A person at the keyboard: once the window shows and has run for a
        // moment, focus it and hold Escape. The demo looks at the key once a
        // frame, and frames are slow on a busy software renderer, so the key
        // is held for seconds rather than a tap. The keys go through the X
        // server's test extension, like real typing, to the focused window.
        focused = std::system("timeout 30 xdotool search --sync --onlyvisible --name '^Animation$' "
                              "sleep 1 windowfocus --sync");
        int status = 0;
        runningBeforeEscape = waitpid(demo, &status, WNOHANG) == 0;
        typed = std::system("xdotool keydown Escape sleep 3 keyup Escape");
    });
    EXPECT_EQ(focused, 0) << "the demo window did not show";
    EXPECT_EQ(typed, 0) << "xdotool could not type";
    EXPECT_TRUE(runningBeforeEscape) << "the demo ended before Escape was pressed";
    EXPECT_TRUE(outcome.finished) << "the demo did not end within a minute";
    EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
    EXPECT_EQ(outcome.output.find("Error"), std::string::npos) << outcome.output;
}
