#pragma once

namespace Veltrane::Platform
{
    // The engine's key code of a physical key (the windowing system's
    // scancode): the Windows virtual-key value of the key at that place on a
    // US keyboard, with left and right Shift, Control and Alt both giving the
    // one code of their kind. 0 for keys that have no code.
    int KeyCodeOfScancode(int scancode);

    // The engine's mouse-button code of the windowing system's button
    // number: left 1, right 2, middle 4, first extra 6, second extra 5; 0
    // for buttons it has no code for.
    int MouseButtonOfNative(int button);

    // The longest time between two clicks of a double click, in milliseconds.
    int DoubleClickTime();

    // The pointer's position in screen coordinates.
    void GetPointerPosition(int& x, int& y);
}
