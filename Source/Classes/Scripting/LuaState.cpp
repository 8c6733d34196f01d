/*
 * Keeps the process's Lua state and gives the engine its way into it. GetLuaState builds the state
 * on first use through CreateLuaState, and the stack helpers reach it that way. Script calls go
 * through TryCallLuaFunction, which hands the error back, CallLuaFunction, which raises it, or
 * ProtectedLuaCall, which works on values already pushed and reports through AbortOnLuaError.
 * Debugger output takes its own route: FlushDebuggerPrints empties the engine's queue into
 * SendToLuaDebugger, which does nothing while there is no state.
 */
#include "Scripting/LuaState.h"

#include <stdexcept>

#include "Core/GameEngine.h"
#include "Core/Mutex.h"
#include "Core/Print.h"
#include "Core/String.h"
#include "Core/WString.h"
#include "Platform/Paths.h"
#include "Scripting/LuaBinding.h"
#include "Scripting/LuaErrors.h"
#include "Scripting/RunScript.h"

namespace Veltrane
{
    namespace
    {
        // Null until CreateLuaState sets it; ExistingLuaState and SendToLuaDebugger read it
        // directly so that they do not trigger creation.
        lua_State* luaState = nullptr;

        // "/opt/game/run" gives "/opt/game"; a path without a slash gives an empty string.
        std::string ParentFolder(const std::string& path)
        {
            auto slash = path.find_last_of('/');
            if (slash == std::string::npos) return {};
            return path.substr(0, slash);
        }

        // Adds one pattern to a field of the "package" table, which must already be loaded. The
        // new pattern goes last, so existing entries are searched first: "./?.lua" becomes
        // "./?.lua;/opt/game/Source/?.lua". The stack ends at the height it had.
        void AppendSearchPath(lua_State* L, const char* field, const std::string& pattern)
        {
            lua_getglobal(L, "package");
            lua_getfield(L, -1, field);
            // Copied into a std::string before the pop, because Lua guarantees the pointer only
            // while the value is on the stack.
            std::string value = lua_tostring(L, -1) ? lua_tostring(L, -1) : "";
            lua_pop(L, 1);
            value += ";" + pattern;
            lua_pushlstring(L, value.data(), value.size());
            lua_setfield(L, -2, field);
            lua_pop(L, 1);
        }

        void CreateLuaState()
        {
            Core::ClearImportedScripts();
            lua_State* L = luaL_newstate();
            if (!L) throw std::runtime_error("Failed to create the Lua state.");
            Core::SetLuaThread();
            // Set before the bindings and the engine are made: a GetLuaState call from either then
            // returns this state instead of starting a second creation.
            luaState = L;
            Object::SetDebugTableMaker(&Lua::MakeDebugTable);
            Lua::SetExceptionHandler(&LuaExceptionHandler);

            static const luaL_Reg libraries[] = {
                {LUA_GNAME, luaopen_base},         {LUA_TABLIBNAME, luaopen_table}, {LUA_STRLIBNAME, luaopen_string},
                {LUA_MATHLIBNAME, luaopen_math},   {LUA_DBLIBNAME, luaopen_debug},  {LUA_COLIBNAME, luaopen_coroutine},
                {LUA_UTF8LIBNAME, luaopen_utf8},   {LUA_LOADLIBNAME, luaopen_package}, {LUA_OSLIBNAME, luaopen_os},
                {LUA_IOLIBNAME, luaopen_io},
            };
            for (const auto& library : libraries)
            {
                // The last argument also stores the library as a global. The call leaves the
                // module on the stack, hence the pop.
                luaL_requiref(L, library.name, library.func, 1);
                lua_pop(L, 1);
            }

            // Scripts under the application's "Source" folder and native
            // modules (shared objects) under its "Modules" folder.
            std::string appDir = ParentFolder(Platform::ExecutablePath());
            AppendSearchPath(L, "path", appDir + "/Source/?.lua");
            AppendSearchPath(L, "cpath", appDir + "/Modules/?.so");

            Core::InitLuaBindings(L);
            // Whatever uses scripts finds the engine made.
            Core::GameEngine::Get();
        }

        // Only a range_error from the conversion leads to the fallback; other exceptions pass on
        // to the caller.
        WString ErrorText(const char* text, size_t length)
        {
            try
            {
                return WString(Core::Utf8ToUtf16(std::string_view(text, length)));
            }
            catch (const std::range_error&)
            {
                // Not UTF-8: keep the bytes as they are rather than lose the message.
                std::u16string units(text, text + length);
                return WString(std::move(units));
            }
        }
    }

    namespace Core
    {
        lua_State* ExistingLuaState()
        {
            return luaState;
        }
    }

    lua_State* GetLuaState()
    {
        if (!luaState) CreateLuaState();
        // Runs on every call, so references waiting to be released go whenever the engine next
        // asks for the state.
        Core::ReleasePendingLuaReferences();
        return luaState;
    }

    lua_State* GetScriptState()
    {
        return GetLuaState();
    }

    int GetLuaStackSize()
    {
        return lua_gettop(GetLuaState());
    }

    int GetLuaStackTop()
    {
        return GetLuaStackSize();
    }

    int SetLuaStackSize(int size)
    {
        lua_State* L = GetLuaState();
        int top = lua_gettop(L);
        // lua_settop would read a negative size as an index from the top and would fill a larger
        // one with nils, so both are refused. With five values, 3 drops two, 5 changes nothing and
        // 6 raises.
        if (size < 0 || top < size) RuntimeError("Stack size error.");
        lua_settop(L, size);
        return size;
    }

    void RestoreLuaStack(int size)
    {
        SetLuaStackSize(size);
    }

    void LuaGetGlobal(const std::string& name)
    {
        lua_getglobal(GetLuaState(), name.c_str());
    }

    // Leaves the field's value on top, so negative indexes the caller holds shift by one. It can
    // run an __index metamethod, and an error there is not caught here.
    void LuaGetField(const std::string& key, int index)
    {
        lua_getfield(GetLuaState(), index, key.c_str());
    }

    bool LuaIsFunction(int index)
    {
        return lua_isfunction(GetLuaState(), index);
    }

    bool LuaIsTable(int index)
    {
        return lua_istable(GetLuaState(), index);
    }

    std::string LuaTypeName(int index)
    {
        lua_State* L = GetLuaState();
        // Must come before the switch: lua_isstring is also true for numbers, which would
        // otherwise end in the default case.
        if (lua_isstring(L, index)) return "string";
        switch (lua_type(L, index))
        {
        case LUA_TNIL: return "nil";
        case LUA_TBOOLEAN: return "boolean";
        case LUA_TLIGHTUSERDATA: return "lightuserdata";
        case LUA_TTABLE: return "table";
        case LUA_TFUNCTION: return "function";
        case LUA_TUSERDATA: return "userdata";
        default: return "";
        }
    }

    void LuaPushObject(const std::shared_ptr<Object>& object)
    {
        Lua::PushObject(GetLuaState(), object);
    }

    // Pushes the value onto the main state's stack and takes it off again as a new reference. An
    // invalid source gives an empty reference without touching the state.
    LuaReference MakeGlobalLuaReference(const LuaReference& source)
    {
        if (!source.Valid()) return LuaReference();
        lua_State* L = GetLuaState();
        source.Push(L);
        return LuaReference::Pop(L);
    }

    bool TryCallLuaFunction(const LuaFunction& function, const std::vector<LuaReference>& arguments,
                            std::vector<LuaReference>& results, WString& error)
    {
        // The function's own state is preferred; the main one serves only when it has none. The
        // arguments are pushed onto whichever was chosen.
        lua_State* L = function.function.State() ? function.function.State() : GetLuaState();
        int top = lua_gettop(L);
        int handlerIndex = 0;
        if (function.handler.Valid())
        {
            function.handler.Push(L);
            // Stored as an absolute index, since pushing the function and arguments would shift a
            // relative one. Zero tells lua_pcall there is no handler.
            handlerIndex = lua_gettop(L);
        }
        function.function.Push(L);
        for (const auto& argument : arguments) argument.Push(L);
        int status = lua_pcall(L, static_cast<int>(arguments.size()), LUA_MULTRET, handlerIndex);
        if (status != LUA_OK)
        {
            error = WString("Unknown Lua error.");
            // The exact type is tested, so unlike in lua_isstring a number does not count and
            // keeps the "Unknown Lua error." text.
            if (lua_type(L, -1) == LUA_TSTRING)
            {
                size_t length = 0;
                const char* text = lua_tolstring(L, -1, &length);
                error = ErrorText(text, length);
            }
            // Drops the error value and the handler together, after the text has been converted.
            lua_settop(L, top);
            return false;
        }
        // Cleared only after success, so a failed call leaves the caller's list as it was.
        results.clear();
        // lua_pcall has removed the function and arguments, but the handler remains below the
        // results. With top 2 and a handler at 3, results start at 4; without a handler they start
        // at 3.
        int first = (handlerIndex ? handlerIndex : top) + 1;
        for (int i = first; i <= lua_gettop(L); ++i) results.emplace_back(L, i);
        lua_settop(L, top);
        return true;
    }

    bool CallLuaFunction(const LuaFunction& function, const std::vector<LuaReference>& arguments,
                         std::vector<LuaReference>& results)
    {
        WString error;
        // Failure leaves through RuntimeError, so true is the only value this function returns.
        if (!TryCallLuaFunction(function, arguments, results, error)) RuntimeError(error);
        return true;
    }

    bool ProtectedLuaCall(int nargs, int nresults, int handler)
    {
        lua_State* L = GetLuaState();
        if (lua_pcallk(L, nargs, nresults, handler, 0, nullptr) == LUA_OK) return true;
        // Reached past the catch only when the report throws, for example when the error value is
        // a table and the Assert in AbortOnLuaError fails.
        try
        {
            AbortOnLuaError();
        }
        catch (...)
        {
        }
        // The process goes on: the error value goes, as the call's results would have.
        lua_pop(L, 1);
        RuntimeError(WString("Lua exception occurred."));
    }

    void LuaExceptionHandler(const std::string& text)
    {
        RuntimeError(Core::DecodeMessage(text));
    }

    void SendToLuaDebugger(const std::string& text)
    {
        lua_State* L = luaState;
        if (!L) return;
        int top = lua_gettop(L);
        // The second lookup happens only if the first found a table. Either way a varying number
        // of values is left, which the closing lua_settop removes.
        if (lua_getglobal(L, "debuggee") == LUA_TTABLE && lua_getfield(L, -1, "print") == LUA_TFUNCTION)
        {
            lua_pushcfunction(L, &Core::LuaTracebackHandler);
            // Moves the traceback handler below the function. From top the stack then holds the
            // table at top + 1, the handler at top + 2, and the function with its two arguments
            // above.
            lua_insert(L, -2);
            lua_pushliteral(L, "log");
            lua_pushlstring(L, text.data(), text.size());
            // The status is ignored: a failure in the debugger's script raises nothing here, and
            // its error value goes with the lua_settop below.
            lua_pcall(L, 2, 0, top + 2);
        }
        lua_settop(L, top);
    }

    void FlushDebuggerPrints()
    {
        Core::GameEngine* engine = Core::GameEngine::Existing();
        if (!engine) return;
        std::vector<std::string> texts;
        {
            // Only the queue is taken under the lock: the debugger's script
            // runs without it, so no producer waits on a script.
            MutexLock lock(engine->enginelock);
            // Swapping with an empty vector takes the lines and empties the queue in one short
            // step. Lines queued while these are being sent wait for the next flush.
            texts.swap(engine->debuggerprintqueue);
        }
        for (const std::string& text : texts) SendToLuaDebugger(text);
    }
}
