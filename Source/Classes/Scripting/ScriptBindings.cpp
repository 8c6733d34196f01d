// The script faces of script running.

#include "Scripting/ScriptBindings.h"

#include "Core/WString.h"
#include "Scripting/LuaBinding.h"
#include "Scripting/RunScript.h"

namespace Veltrane::Core
{
    void BindScripts(lua_State* L)
    {
        // A failing script ends the process inside RunScript, so a script
        // that goes on after the call knows the other one ran.
        Lua::Function(L, "RunScript", [](const WString& path) { RunScript(path); });
        Lua::Function(L, "import", [](const WString& path) { return import(path); });
    }
}
