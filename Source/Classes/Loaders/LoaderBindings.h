#pragma once

struct lua_State;

namespace Veltrane::Core
{
    // The script faces of the image classes: "PixmapClass" and the pixmap
    // and packed-colour globals. Asset's class must be registered first.
    void BindLoaders(lua_State* L);
}
