#include "Veltrane.h"

using namespace Veltrane;

int main(int argc, const char* argv[])
{
    // The engine comes up on first use and shuts down at exit.
    std::vector<std::shared_ptr<Display>> displays = GetDisplays();
    if (displays.empty())
    {
        Print("Error: No display is available.");
        return 1;
    }
    std::shared_ptr<Window> window =
        CreateWindow("Animation", 0, 0, 1280, 720, displays[0], WINDOW_TITLEBAR | WINDOW_CENTER);
    if (!window)
    {
        Print("Error: Failed to create the window.");
        return 1;
    }

    // Without keyboard input the demo cannot be told to stop, so it ends by
    // itself after about three seconds unless the window is closed first.
    constexpr int Passes = 180;
    if (!window->Closed())
    {
        for (int pass = 0; pass < Passes; ++pass)
        {
            bool failed = false;
            while (PeekEvent())
            {
                Event event = WaitEvent();
                if (event.id == EVENT_STARTRENDERER && event.data == 0)
                {
                    Notify(WString("Renderer failed to intialize.\n\n") + event.text, WString("Veltrane"), true);
                    failed = true;
                    break;
                }
            }
            if (failed) break;
            Sleep(16);
            if (window->Closed()) break;
        }
    }
    return 0;
}
