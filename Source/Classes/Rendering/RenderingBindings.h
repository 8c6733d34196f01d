#pragma once

struct lua_State;

namespace Veltrane::Core
{
    // The script faces of the rendering classes: "FramebufferClass" and the
    // global "CreateFramebuffer". The window and pixmap classes must be
    // registered first.
    void BindRendering(lua_State* L);
}
