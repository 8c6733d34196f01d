#pragma once

struct lua_State;

namespace Veltrane::Core
{
    // The script face of sprites: the "Sprite" class table, CreateSprite,
    // LoadSprite and the SPRITEVIEW_ constants.
    void BindSprites(lua_State* L);
}
