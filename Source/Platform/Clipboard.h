#pragma once

#include <string>

namespace Veltrane::Platform
{
    // The system clipboard's text (UTF-8). The video subsystem is started
    // here when the application has not started it yet. Main thread only;
    // without a display the text reads as empty and setting it does nothing.
    std::string GetClipboardText();
    void SetClipboardText(const std::string& text);
}
