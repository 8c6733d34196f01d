#pragma once

#include <memory>
#include <string>
#include <unordered_map>

#include "Core/LuaReference.h"

struct lua_State;

namespace Veltrane
{
    class WString;

    // Base of every engine class that lives behind a shared pointer. It gives
    // each object a weak pointer to itself (so a member function can hand out a
    // shared pointer to its own object), a table of script fields that Lua
    // code can store on any object, and a checked down-cast.
    class Object : public std::enable_shared_from_this<Object>
    {
    public:
        Object() = default;
        // Copies and moves never carry the self pointer or the script fields:
        // the new object starts without fields, an assigned one keeps its own.
        Object(const Object&) noexcept : std::enable_shared_from_this<Object>() {}
        Object(Object&&) noexcept : std::enable_shared_from_this<Object>() {}
        Object& operator=(const Object&) noexcept { return *this; }
        Object& operator=(Object&&) noexcept { return *this; }

        // Script fields. A nil value is stored like any other value: the key
        // stays and reads back as nil.
        virtual void SetField(const std::string& key, const LuaReference& value);
        virtual LuaReference GetField(const std::string& key);
        // A table describing the object for a script debugger or for printing.
        // The script layer builds it (each class's table comes from its script
        // face: Lua::Class::DebugTable in Scripting/LuaBinding.h) and installs
        // itself with SetDebugTableMaker; before that the result is empty.
        virtual LuaReference debug(lua_State* L);
        virtual ~Object();

        void SetField(const WString& key, const LuaReference& value);
        LuaReference GetField(const WString& key);
        void SetField(const char* key, const LuaReference& value) { SetField(std::string(key ? key : ""), value); }
        LuaReference GetField(const char* key) { return GetField(std::string(key ? key : "")); }

        // Number of stored script fields, nil-valued and hidden ones included.
        int CountFields() const;
        // Replaces this object's script fields by the source's: the same
        // keys, referring to the same Lua values. A source that never had
        // fields changes nothing.
        void CopyFields(const Object& source);

        // The shared pointer that owns this object; throws std::bad_weak_ptr
        // for an object that no shared pointer owns.
        std::shared_ptr<Object> Self();
        std::shared_ptr<const Object> Self() const;

        using DebugTableMaker = LuaReference (*)(Object& object, lua_State* L);
        static void SetDebugTableMaker(DebugTableMaker maker);
        // The stored script fields (null when the object never had any).
        const std::unordered_map<std::string, LuaReference>* ScriptFields() const noexcept { return scriptfields.get(); }

        template <class T>
        std::shared_ptr<T> Cast()
        {
            if constexpr (std::is_same_v<T, Object>)
                return Self();
            else
                return std::dynamic_pointer_cast<T>(Self());
        }

    private:
        std::unique_ptr<std::unordered_map<std::string, LuaReference>> scriptfields;
    };
}
