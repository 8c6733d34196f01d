#pragma once

namespace Veltrane::Platform
{
    // Makes errors the X server sends back print an "Error: " line instead
    // of ending the process, as Xlib's own handler does. A no-op on other
    // display systems; called once the windowing system is up.
    void InstallDisplayErrorHandler();
}
