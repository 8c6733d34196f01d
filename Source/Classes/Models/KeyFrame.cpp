/*
 * Packs a key frame's position, rotation and scale into a new Lua table for scripts to inspect.
 */
#include "Models/KeyFrame.h"

#include "Scripting/LuaBinding.h"

namespace Veltrane
{
    LuaReference KeyFrame::debug(lua_State* L) const
    {
        LuaReference table = Lua::NewTable(L);
        Lua::SetField(table, "position", position);
        Lua::SetField(table, "rotation", rotation);
        Lua::SetField(table, "scale", scale);
        return table;
    }
}
