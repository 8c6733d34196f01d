#pragma once

struct lua_State;

namespace Veltrane::Core
{
    // The script faces of the rendering classes: "FramebufferClass", the
    // global "CreateFramebuffer" and "RenderStatsClass". The window and
    // pixmap classes must be registered first.
    void BindRendering(lua_State* L);
}
