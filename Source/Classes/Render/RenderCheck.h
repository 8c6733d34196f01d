#pragma once

#include "Core/Print.h"
#include "Core/WString.h"

namespace Veltrane::Render
{
    // A check on the render thread, where a runtime error has nobody to
    // catch it: a failure prints "Error: " and the message, and the caller
    // skips its work. The main thread checks the same arguments first.
    inline bool RenderCheck(bool condition, const char* message = "Assert failed.")
    {
        if (!condition) Print(WString("Error: ") + WString(message));
        return condition;
    }
}
