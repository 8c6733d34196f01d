#pragma once

struct lua_State;

namespace Veltrane::Core
{
    // The script faces of the image classes: "PixmapClass", the pixmap and
    // packed-colour globals and the TEXTURE_ constants. Asset's class must be
    // registered first.
    void BindLoaders(lua_State* L);
}
