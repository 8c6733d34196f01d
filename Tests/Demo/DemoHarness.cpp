/*
 * Runs the demo program as a child process and drives its window over X11 so that tests can check
 * what it does. A test prepares a folder, starts the program in it and, while it runs, uses the
 * callback to find the window, press keys, request closing or capture pixels. Window ids travel
 * between these helpers as decimal strings, which suit both the command-line tools and Xlib. The
 * build directory comes from an environment variable, and the helpers that talk to X open their
 * own display connection per call, so no connection is shared.
 */
#include "Demo/DemoHarness.h"

#include <X11/Xlib.h>
#include <cairo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace VeltraneDemoTest
{
    namespace
    {
        std::string BinaryDir()
        {
            const char* binary = std::getenv("VELTRANE_BINARY_DIR");
            return binary ? binary : "";
        }

        // Appends whatever is available now. The loop ends on end of file (0) or on an error (-1),
        // which on a non-blocking pipe includes having nothing to read yet.
        void Drain(int fd, std::string& output)
        {
            char buffer[4096];
            ssize_t n;
            while ((n = read(fd, buffer, sizeof buffer)) > 0) output.append(buffer, size_t(n));
        }
    }

    // Rebuilds the folder from scratch on each call, so files from an earlier run under the same
    // name are gone. Returns an empty string when the build directory is unknown.
    std::string MakeRunFolder(const std::string& name, bool withFonts)
    {
        namespace fs = std::filesystem;
        const std::string binary = BinaryDir();
        if (binary.empty()) return {};
        const fs::path assets = fs::path(binary) / "Demo";
        const fs::path folder = fs::path(binary) / "Tests" / "DemoRuns" / name;
        std::error_code ignored;
        // Removing the old tree deletes the symlinks themselves, not the assets they point to. The
        // error code keeps this call from throwing, while the creation calls below do throw on
        // failure.
        fs::remove_all(folder, ignored);
        fs::create_directories(folder);
        std::vector<std::string> links = {"Models", "Shaders"};
        if (withFonts) links.push_back("Fonts");
        for (const std::string& link : links) fs::create_directory_symlink(assets / link, folder / link);
        std::ofstream settings(folder / "Veltrane.json");
        settings << "{\"project\": {\"validationLayers\": {\"release\": [\"VK_LAYER_KHRONOS_validation\"]}}}\n";
        return folder.string();
    }

    // The callback must hold a callable. It runs to completion before the first read or exit
    // check, so the program's output waits in the pipe and the callback's time counts against the
    // limit.
    Outcome RunDemo(const std::string& folder, const std::vector<std::string>& environment,
                    std::chrono::seconds limit, const std::function<void(pid_t)>& user)
    {
        Outcome outcome;
        const std::string program = BinaryDir() + "/Demo/Animation";
        int pipeEnds[2];
        if (pipe(pipeEnds) != 0) return outcome;
        pid_t child = fork();
        if (child == 0)
        {
            dup2(pipeEnds[1], STDOUT_FILENO);
            dup2(pipeEnds[1], STDERR_FILENO);
            close(pipeEnds[0]);
            close(pipeEnds[1]);
            // The codes 126 and 127 tell a folder that can't be entered from a program that can't
            // be started. _exit skips the exit handlers and stdio buffers copied from the test
            // process.
            if (chdir(folder.c_str()) != 0) _exit(126);
            // Entries have the form NAME=value. putenv keeps the pointer instead of copying, which
            // works because the strings outlive the exec, and only the child's environment
            // changes.
            for (const std::string& entry : environment) putenv(const_cast<char*>(entry.c_str()));
            execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(pipeEnds[1]);
        // Without O_NONBLOCK, a read from a silent child would block and the deadline below would
        // not be checked.
        fcntl(pipeEnds[0], F_SETFL, O_NONBLOCK);
        const auto deadline = std::chrono::steady_clock::now() + limit;
        user(child);
        int status = 0;
        for (;;)
        {
            Drain(pipeEnds[0], outcome.output);
            // Exit is tested before the deadline, so a child that ended during a long callback
            // still counts as finished.
            if (waitpid(child, &status, WNOHANG) == child)
            {
                outcome.finished = true;
                break;
            }
            if (std::chrono::steady_clock::now() > deadline)
            {
                kill(child, SIGKILL);
                // Reaps the killed child so that no zombie remains; finished is left unset.
                waitpid(child, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // Picks up output written between the last read and the child's end.
        Drain(pipeEnds[0], outcome.output);
        close(pipeEnds[0]);
        // A child that died from a signal is finished too, but exitCode then keeps its initial
        // value.
        if (outcome.finished && WIFEXITED(status)) outcome.exitCode = WEXITSTATUS(status);
        return outcome;
    }

    // Polls until a viewable window has exactly this title, and returns its id in decimal, or an
    // empty string on timeout. With seconds at 0 the deadline has already passed, so nothing is
    // searched.
    std::string FindWindow(const std::string& title, int seconds)
    {
        // Walked with Xlib rather than xdotool, whose name search misses
        // windows (SDL's message boxes) that give their name only as UTF-8.
        Display* display = XOpenDisplay(nullptr);
        if (!display) return {};
        const Atom utf8Name = XInternAtom(display, "_NET_WM_NAME", False);
        const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
        auto nameOf = [&](Window window) {
            std::string name;
            Atom type = 0;
            int format = 0;
            unsigned long count = 0, after = 0;
            unsigned char* data = nullptr;
            // The length counts 32-bit units, so 1024 reads up to 4096 bytes of the name. If the
            // property is absent, data stays null and the older WM_NAME is tried.
            if (XGetWindowProperty(display, window, utf8Name, 0, 1024, False, utf8, &type, &format, &count, &after,
                                   &data) == Success && data)
            {
                name.assign(reinterpret_cast<const char*>(data), count);
                XFree(data);
            }
            else if (char* fetched = nullptr; XFetchName(display, window, &fetched) && fetched)
            {
                name = fetched;
                XFree(fetched);
            }
            return name;
        };
        std::string found;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (found.empty() && std::chrono::steady_clock::now() < deadline)
        {
            Window root = 0, parent = 0;
            Window* children = nullptr;
            unsigned int count = 0;
            // Without a window manager, top-level windows are the root's children.
            if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count))
            {
                for (unsigned int i = 0; i < count && found.empty(); ++i)
                {
                    XWindowAttributes attributes{};
                    if (XGetWindowAttributes(display, children[i], &attributes) &&
                        attributes.map_state == IsViewable && nameOf(children[i]) == title)
                        found = std::to_string(children[i]);
                }
                if (children) XFree(children);
            }
            if (found.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        XCloseDisplay(display);
        return found;
    }

    // Blocks for the whole hold, since xdotool runs the chained commands in order and releases the
    // key last.
    bool HoldKey(const std::string& window, const std::string& key, int seconds)
    {
        // The keys go through the X server's test extension, like real
        // typing, to the focused window.
        const std::string command = "xdotool windowfocus --sync " + window + " keydown " + key + " sleep " +
                                    std::to_string(seconds) + " keyup " + key;
        return std::system(command.c_str()) == 0;
    }

    // Asks the window to close as a window manager would, leaving the response to the program. The
    // id must be numeric, because std::stoul throws on an empty string.
    bool SendDeleteWindow(const std::string& window)
    {
        Display* display = XOpenDisplay(nullptr);
        if (!display) return false;
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = Window(std::stoul(window));
        event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = long(XInternAtom(display, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        // With an empty event mask the event goes to the client that created the window. A nonzero
        // result means the event was sent, not that the window closed.
        const Status sent = XSendEvent(display, event.xclient.window, False, NoEventMask, &event);
        XSync(display, False);
        XCloseDisplay(display);
        return sent != 0;
    }

    // Leaves the PNG at path and returns its pixels, or a default Capture if the import or the
    // loading fails.
    Capture CaptureWindow(const std::string& window, const std::string& path)
    {
        Capture capture;
        const std::string command = "import -window " + window + " png:" + path + " 2>/dev/null";
        if (std::system(command.c_str()) != 0) return capture;
        cairo_surface_t* surface = cairo_image_surface_create_from_png(path.c_str());
        if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS)
        {
            cairo_surface_flush(surface);
            capture.width = cairo_image_surface_get_width(surface);
            capture.height = cairo_image_surface_get_height(surface);
            const int stride = cairo_image_surface_get_stride(surface);
            const unsigned char* data = cairo_image_surface_get_data(surface);
            capture.pixels.resize(size_t(capture.width) * size_t(capture.height));
            for (int y = 0; y < capture.height; ++y)
            {
                const auto* row = reinterpret_cast<const uint32_t*>(data + size_t(y) * size_t(stride));
                // The stride is in bytes and can exceed width times 4, so rows are found by stride
                // but stored without padding. At width 640, the pixel at x 1, y 2 lands at index
                // 1281.
                for (int x = 0; x < capture.width; ++x) capture.pixels[size_t(y) * size_t(capture.width) + size_t(x)] = row[x];
            }
        }
        cairo_surface_destroy(surface);
        return capture;
    }
}
