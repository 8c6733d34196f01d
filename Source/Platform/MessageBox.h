#pragma once

#include <string>

namespace Veltrane::Platform
{
    enum class MessageBoxButtons
    {
        Ok,
        OkCancel,
        YesNoCancel,
    };

    // Shows a modal system message box (UTF-8 text and title) and blocks until
    // it is answered. Returns 1 for OK or Yes, -1 for No, and 0 for Cancel,
    // for a box closed without a button, or when no box could be shown.
    int ShowMessageBox(const std::string& text, const std::string& title, MessageBoxButtons buttons, bool warning);
}
