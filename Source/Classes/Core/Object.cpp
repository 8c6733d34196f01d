/*
 * Keeps script fields in a map that the first write allocates, with wide-string keys converted to
 * UTF-8 before they reach the same map. The debug table comes from one function pointer shared by
 * all objects, and Self relies on a shared pointer already owning the object.
 */
#include "Core/Object.h"

#include "Core/WString.h"
#include "Core/String.h"

namespace Veltrane
{
    Object::~Object() = default;

    void Object::SetField(const std::string& key, const LuaReference& value)
    {
        if (!scriptfields) scriptfields = std::make_unique<std::unordered_map<std::string, LuaReference>>();
        (*scriptfields)[key] = value;
    }

    LuaReference Object::GetField(const std::string& key)
    {
        if (scriptfields)
        {
            auto it = scriptfields->find(key);
            if (it != scriptfields->end()) return it->second;
        }
        // Reads do not create the map, so an absent map and an absent key both give a default
        // reference.
        return LuaReference();
    }

    void Object::SetField(const WString& key, const LuaReference& value)
    {
        // The cast selects the virtual std::string overload, so an override of it also receives
        // wide keys.
        SetField(static_cast<const std::string&>(key.ToUtf8()), value);
    }

    LuaReference Object::GetField(const WString& key)
    {
        return GetField(static_cast<const std::string&>(key.ToUtf8()));
    }

    int Object::CountFields() const
    {
        return scriptfields ? static_cast<int>(scriptfields->size()) : 0;
    }

    void Object::CopyFields(const Object& source)
    {
        if (!source.scriptfields || &source == this) return;
        // The copy is complete before the old map is released, so an exception while copying
        // leaves the present fields intact.
        scriptfields = std::make_unique<std::unordered_map<std::string, LuaReference>>(*source.scriptfields);
    }

    namespace
    {
        // Set once, on the Lua thread, before any script can ask for a table.
        Object::DebugTableMaker debugTableMaker = nullptr;
    }

    void Object::SetDebugTableMaker(DebugTableMaker maker)
    {
        debugTableMaker = maker;
    }

    LuaReference Object::debug(lua_State* L)
    {
        return debugTableMaker ? debugTableMaker(*this, L) : LuaReference();
    }

    std::shared_ptr<Object> Object::Self()
    {
        return shared_from_this();
    }

    std::shared_ptr<const Object> Object::Self() const
    {
        return shared_from_this();
    }
}
