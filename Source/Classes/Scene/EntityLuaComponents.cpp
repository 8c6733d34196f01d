// Script components made from a class table or a component script.

#include <stdexcept>
#include <string>

#include <lua.hpp>

#include "Core/String.h"
#include "Files/FileSystem.h"
#include "Files/JsonFiles.h"
#include "Files/PathText.h"
#include "Scene/Entity.h"
#include "Scene/LuaComponent.h"
#include "Scripting/LuaBinding.h"
#include "Scripting/LuaState.h"

namespace Veltrane
{
    std::shared_ptr<LuaComponent> Entity::AddComponent(const LuaReference& classtable, bool start)
    {
        lua_State* L = GetScriptState();
        auto component = std::make_shared<LuaComponent>();
        component->entity = std::static_pointer_cast<Entity>(Self());
        std::string name;
        bool named = false;
        if (classtable.Type() == LUA_TTABLE)
        {
            const int top = lua_gettop(L);
            classtable.Push(L);
            lua_pushnil(L);
            while (lua_next(L, top + 1) != 0)
            {
                if (lua_type(L, -2) == LUA_TSTRING)
                {
                    size_t length = 0;
                    const char* key = lua_tolstring(L, -2, &length);
                    std::string field(key, length);
                    if (field == "path" && lua_type(L, -1) == LUA_TSTRING)
                        component->SetPath(WString(std::string(lua_tostring(L, -1))));
                    else if (field == "name" && lua_type(L, -1) == LUA_TSTRING)
                    {
                        size_t size = 0;
                        const char* text = lua_tolstring(L, -1, &size);
                        name.assign(text, size);
                        named = true;
                    }
                    component->SetField(field, LuaReference(L, -1));
                }
                lua_pop(L, 1);
            }
            lua_settop(L, top);
        }
        AttachComponent(component);
        if (named)
        {
            component->name = WString(name);
            const std::string lower = component->name.Lower().ToUtf8();
            if (!lower.empty()) LuaSetField(lower, Lua::MakeReference(L, component));
        }
        if (start) component->Start();
        return component;
    }

    std::shared_ptr<LuaComponent> Entity::AddComponent(const WString& scriptpath, bool start)
    {
        // Scripts run only from local disk and mounted packages.
        if (IsUrl(scriptpath)) return nullptr;
        const String text = LoadString(scriptpath);
        if (text.empty()) return nullptr;
        const WString real = RealPath(scriptpath);
        lua_State* L = GetScriptState();
        const int top = lua_gettop(L);
        const std::string chunkname = real.ToUtf8();
        const char* mode = ExtractExt(real).Lower() == WString("luac") ? "bt" : "t";
        lua_pushcfunction(L, &Core::LuaTracebackHandler);
        std::string failure;
        if (luaL_loadbufferx(L, text.data(), text.size(), chunkname.c_str(), mode) != LUA_OK)
            failure = "sol: syntax error: ";
        else if (lua_pcall(L, 0, LUA_MULTRET, top + 1) != LUA_OK)
            failure = "sol: runtime error: ";
        if (!failure.empty())
        {
            const char* message = lua_tostring(L, -1);
            failure += message ? message : "(error object is not a string)";
            lua_settop(L, top);
            throw std::runtime_error(failure);
        }
        // The class is the last value returned, when the first is a table
        // or userdata.
        const int first = top + 2;
        const int last = lua_gettop(L);
        if (last < first || (lua_type(L, first) != LUA_TTABLE && lua_type(L, first) != LUA_TUSERDATA) ||
            lua_type(L, last) != LUA_TTABLE)
        {
            lua_settop(L, top);
            return nullptr;
        }
        WString cased = CasedPath(real);
        if (cased.empty()) cased = real;
        const std::string casedpath = cased.ToUtf8();
        lua_pushlstring(L, casedpath.data(), casedpath.size());
        lua_setfield(L, last, "path");
        LuaReference classtable(L, last);
        lua_settop(L, top);
        return AddComponent(classtable, start);
    }
}
