#pragma once

#include <string>
#include <vector>

namespace Veltrane::Platform
{
    // Starts the windowing system once, on the main thread. False when no
    // display server can be reached, or when called on another thread: the
    // windowing system belongs to the main thread.
    bool InitVideo();

    // True once InitVideo has succeeded.
    bool VideoReady();

    struct MonitorRect
    {
        int x = 0;
        int y = 0;
        int width = 0;
        int height = 0;
    };

    struct MonitorMode
    {
        int width = 0;
        int height = 0;
        int refresh = 0; // hertz; 0 when the system does not say
    };

    // One monitor as the system reports it.
    struct MonitorInfo
    {
        int index = -1;          // the system's monitor number
        std::string name;        // with the index, tells one monitor from another
        bool primary = false;
        MonitorRect bounds;      // in virtual-screen coordinates
        MonitorRect workArea;    // the bounds less panels and task bars
        std::vector<MonitorMode> modes; // every mode of 4 bytes per pixel, as listed
    };

    // Every monitor, in the system's order. Empty when the windowing system
    // cannot be started.
    std::vector<MonitorInfo> EnumerateMonitors();

    // The monitor's DPI; false when the system cannot tell.
    bool MonitorDpi(int index, float& dpi);
}
