#pragma once

struct lua_State;

namespace Veltrane::Core
{
    // The script faces of the rendering classes: "FramebufferClass", the
    // global "CreateFramebuffer", "TextureBufferClass" with the global
    // "CreateTextureBuffer", and "RenderStatsClass". The window, pixmap and
    // texture classes must be registered first.
    void BindRendering(lua_State* L);
}
