#pragma once

namespace Veltrane::Platform
{
    // The engine's key code of a physical key (the windowing system's
    // scancode): the Windows virtual-key value of the key at that place on a
    // US keyboard, with left and right Shift, Control and Alt both giving the
    // one code of their kind. 0 for keys that have no code.
    int KeyCodeOfScancode(int scancode);
}
