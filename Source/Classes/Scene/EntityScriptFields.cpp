// What scripts store on an entity as if it were a table, and its UUID.

#include <lua.hpp>

#include "Files/SystemServices.h"
#include "Scene/Entity.h"
#include "Scene/World.h"
#include "Scripting/LuaState.h"

namespace Veltrane
{
    void Entity::LuaSetField(const std::string& key, const LuaReference& value)
    {
        if (value.IsFunction())
        {
            // The set holds just the keys whose current value is a function, so storing another
            // kind of value takes the key out again below.
            luafunctions.insert(key);
            if (key == "Update")
            {
                if (std::shared_ptr<World> w = GetWorld())
                    w->scriptedentities.insert(std::static_pointer_cast<Entity>(Self()));
            }
            else if (key == "Collision")
                SetCollisionCallbacks(true);
        }
        else
            luafunctions.erase(key);
        Object::SetField(key, value);
    }

    LuaReference Entity::LuaGetField(const std::string& key)
    {
        return Object::GetField(key);
    }

    String Entity::GetUuid()
    {
        // Made on first request and kept, so later calls return the same one.
        if (uuid.empty()) uuid = Uuid();
        return uuid;
    }

    std::string Entity::GetFieldTypeName(const std::string& name)
    {
        lua_State* L = GetLuaState();
        const int top = lua_gettop(L);
        LuaPushObject(Self());
        lua_getfield(L, -1, name.c_str());
        // The name is copied into a std::string before the stack is reset, which drops both the
        // object and the field.
        std::string type = LuaTypeName(-1);
        lua_settop(L, top);
        return type;
    }
}
