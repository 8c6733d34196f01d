#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

// Runs the demo the way a user does and watches it from the X server only:
// a folder of its own holding links to the built assets and a settings file
// that turns the validation layer on, the real executable started there,
// its window found, captured and closed through the X server.
namespace VeltraneDemoTest
{
    // A fresh folder under the build tree for one run, named after the test:
    // links to the built "Models", "Shaders" and (unless left out) "Fonts"
    // folders of the demo, and a "Veltrane.json" turning the validation
    // layer on. Empty when the build folder is unknown.
    std::string MakeRunFolder(const std::string& name, bool withFonts = true);

    struct Outcome
    {
        bool finished = false;
        int exitCode = -1;
        std::string output;
    };

    // Runs the built demo in folder with no arguments and the extra
    // environment entries ("NAME=value"), its standard output and error
    // collected; kills it when it outlives the limit. The user's part runs
    // once the program has started.
    Outcome RunDemo(const std::string& folder, const std::vector<std::string>& environment,
                    std::chrono::seconds limit, const std::function<void(pid_t)>& user);

    // The id of the first visible window with exactly this title, waiting up
    // to the given number of seconds; empty when none shows.
    std::string FindWindow(const std::string& title, int seconds);
    // Moves the keyboard focus to the window and holds the key for the
    // given seconds (frames are slow on a software renderer, and the demo
    // looks at the key once a frame). False when xdotool failed.
    bool HoldKey(const std::string& window, const std::string& key, int seconds);
    // Asks the window to close the way a window manager does: a
    // WM_DELETE_WINDOW client message. False when the display or window
    // cannot be reached.
    bool SendDeleteWindow(const std::string& window);

    // The window's pixels as the X server holds them, 0xAARRGGBB in rows.
    struct Capture
    {
        int width = 0;
        int height = 0;
        std::vector<uint32_t> pixels;

        uint32_t At(int x, int y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
    };
    // Captures the window with ImageMagick's import into path (a PNG) and
    // reads it back; an empty capture when either step fails.
    Capture CaptureWindow(const std::string& window, const std::string& path);
}
