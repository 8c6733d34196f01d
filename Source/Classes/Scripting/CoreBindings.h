#pragma once

struct lua_State;

namespace Veltrane::Core
{
    // The script faces of the core runtime: the "Object" and "Asset" class
    // tables, the print, message box, text and time globals and the
    // table classes.
    void BindCore(lua_State* L);
}
