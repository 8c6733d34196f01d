#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Core/LuaReference.h"

namespace Veltrane
{
    class Object;
    class WString;

    // The one Lua state of the process: created with the standard libraries,
    // the module paths and every class binding on first use, and kept until
    // the process ends. It belongs to the thread that created it.
    lua_State* GetLuaState();
    lua_State* GetScriptState();

    int GetLuaStackSize();
    int GetLuaStackTop();
    // Pops down to the size; RuntimeError "Stack size error." when the stack
    // holds fewer values.
    int SetLuaStackSize(int size);
    void RestoreLuaStack(int size);

    void LuaGetGlobal(const std::string& name);
    void LuaGetField(const std::string& key, int index);
    bool LuaIsFunction(int index);
    bool LuaIsTable(int index);
    // "string" for strings and numbers, then the type's name; "" for threads
    // and empty slots.
    std::string LuaTypeName(int index);
    void LuaPushObject(const std::shared_ptr<Object>& object);

    // A reference to the same value anchored in the main state.
    LuaReference MakeGlobalLuaReference(const LuaReference& source);

    // Calls the function with the arguments; the results replace the list's
    // contents. A script error raises RuntimeError with its text, or with
    // "Unknown Lua error." when the error value is not a string.
    bool CallLuaFunction(const LuaFunction& function, const std::vector<LuaReference>& arguments,
                         std::vector<LuaReference>& results);
    // The same call for callers that report a failure their own way: false
    // with the error text, the stack as it was.
    bool TryCallLuaFunction(const LuaFunction& function, const std::vector<LuaReference>& arguments,
                            std::vector<LuaReference>& results, WString& error);

    // Calls the function pushed with its arguments (lua_pcallk with no
    // continuation). A failure is reported by AbortOnLuaError, which ends
    // the process; when that report itself fails, RuntimeError "Lua
    // exception occurred." with the error value popped.
    bool ProtectedLuaCall(int nargs, int nresults, int handler);

    // The binding layer hands it the text of an exception an engine
    // function called from a script threw; it raises RuntimeError with it.
    [[noreturn]] void LuaExceptionHandler(const std::string& text);

    // Hands a printed line to a script debugger that announced itself with a
    // global table "debuggee" holding a function "print". Never creates the state.
    void SendToLuaDebugger(const std::string& text);
    // Hands the engine's queued debugger lines to the debugger in order and
    // empties the queue; nothing before the engine exists.
    void FlushDebuggerPrints();

    namespace Core
    {
        // The state when it exists, without creating it.
        lua_State* ExistingLuaState();
        // Registers every engine class, global function and constant.
        void InitLuaBindings(lua_State* L);
    }
}
