#include "Scripting/RunScript.h"

#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include <lua.hpp>

#include "Core/LuaReference.h"
#include "Core/Print.h"
#include "Files/FileSystem.h"
#include "Files/PathText.h"
#include "Files/Stream.h"
#include "Scripting/LuaErrors.h"
#include "Scripting/LuaState.h"

namespace Veltrane
{
    namespace RunScriptDetail
    {
        // Key: the real path, lower-cased like the asset cache's keys. True
        // once the script has run or is running.
        std::map<WString, bool>& ImportedScripts()
        {
            static std::map<WString, bool> scripts;
            return scripts;
        }

        WString ImportKey(const WString& path)
        {
            return RealPath(path).Lower();
        }

        // The file on disk in its stored letter case, else a package entry;
        // empty when neither holds it.
        WString Resolve(const WString& path)
        {
            if (IsUrl(path)) return WString();
            WString real = RealPath(path);
            if (real.empty()) return WString();
            WString cased = CasedPath(real);
            if (!cased.empty()) return cased;
            return FileType(real) == 1 ? real : WString();
        }

        // A compiled twin stands in for a source only from the local disk:
        // a package or download must not replace a source on the quiet.
        WString NewerLocalTwin(const WString& path, const WString& source)
        {
            WString twin = CasedPath(RealPath(StripExt(path) + WString(".luac")));
            if (twin.empty() || FileType(twin, false) != 1) return WString();
            return FileTime(twin, false) > FileTime(source) ? twin : WString();
        }

        // Every byte as it is, so source text and compiled chunks both survive.
        std::string ReadAll(Stream& stream)
        {
            uint64_t size = stream.GetSize(), position = stream.GetPosition();
            std::string bytes(size > position ? size - position : 0, '\0');
            if (!bytes.empty()) stream.Read(bytes.data(), bytes.size());
            return bytes;
        }

        std::string ErrorValue(lua_State* L)
        {
            if (lua_type(L, -1) == LUA_TSTRING || lua_type(L, -1) == LUA_TNUMBER) return lua_tostring(L, -1);
            return std::string("(error object is a ") + luaL_typename(L, -1) + " value)";
        }

        // Loads and runs the chunk; empty on success, else the error's text
        // as the binding layer words it.
        std::string RunChunk(lua_State* L, const std::string& bytes, const std::string& name, bool compiled)
        {
            int top = lua_gettop(L);
            std::string failure;
            lua_pushcfunction(L, &Core::LuaTracebackHandler);
            if (luaL_loadbufferx(L, bytes.data(), bytes.size(), name.c_str(), compiled ? "bt" : "t") != LUA_OK)
                failure = "sol: syntax error: " + ErrorValue(L);
            else if (lua_pcall(L, 0, LUA_MULTRET, top + 1) != LUA_OK)
                failure = "sol: runtime error: " + ErrorValue(L);
            lua_settop(L, top);
            return failure;
        }
    }

    namespace Core
    {
        void ClearImportedScripts()
        {
            RunScriptDetail::ImportedScripts().clear();
        }
    }

    bool RunScript(const WString& path)
    {
        using namespace RunScriptDetail;
        WString extension = ExtractExt(path).Lower();
        if (extension != "lua" && extension != "luac") return false;
        lua_State* L = GetLuaState();

        WString resolved = Resolve(path);
        if (resolved.empty())
        {
            Print(WString("Error: Failed to read file \"") + path + WString("\"."));
            return false;
        }
        if (extension == "lua")
            if (WString twin = NewerLocalTwin(path, resolved); !twin.empty()) resolved = twin;

        ImportedScripts()[ImportKey(path)] = true;
        Print(WString("Running script \"") + RelativePath(resolved) + WString("\""));

        std::shared_ptr<Stream> stream = ReadFile(resolved, 0);
        if (!stream)
        {
            Print(WString("Error: Failed to read file \"") + resolved + WString("\"."));
            return false;
        }
        std::string bytes = ReadAll(*stream);
        stream->Close();

        // The chunk is named by its path as it stands, so an error's
        // [string "/game/main.lua"]:3: names a file the editor can open.
        std::string failure;
        try
        {
            failure = RunChunk(L, bytes, resolved.ToUtf8(), ExtractExt(resolved).Lower() == "luac");
        }
        catch (const std::exception& e)
        {
            failure = e.what();
        }
        catch (...)
        {
            failure = "Unknown exception";
        }
        if (failure.empty()) return true;
        ReportLuaError(String(failure));
        std::exit(1);
    }

    bool import(const WString& path)
    {
        auto& scripts = RunScriptDetail::ImportedScripts();
        auto entry = scripts.try_emplace(RunScriptDetail::ImportKey(path), false).first;
        if (entry->second) return true;
        if (RunScript(path)) return true;
        RuntimeError(WString("Failed to import file \"") + path + WString("\"."));
    }
}
