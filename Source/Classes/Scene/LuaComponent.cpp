/*
 * Runs a component whose behaviour is a set of Lua functions stored as its fields. CallMethod
 * takes a list of arguments and can return the results; CallForFirstResult serves the frequent
 * Update and Collide calls and reports only whether the script handled them. Both pass the
 * component as self, run under a traceback handler and put the Lua stack back to its earlier
 * height. An update or collide gate closes once its call goes unhandled, which spares later
 * lookups. Load and Copy fill the fields through SetField or CopyFields, and Connect ties a
 * function of one component to a function of another.
 */
#include "Scene/LuaComponent.h"

#include <stdexcept>

#include <lua.hpp>

#include "Core/Print.h"
#include "Core/String.h"
#include "Files/Stream.h"
#include "Math/Vec2.h"
#include "Math/Vec3.h"
#include "Math/Vec4.h"
#include "Math/dVec2.h"
#include "Math/dVec3.h"
#include "Math/dVec4.h"
#include "Math/iVec2.h"
#include "Math/iVec3.h"
#include "Math/iVec4.h"
#include "Scene/Entity.h"
#include "Scripting/LuaBinding.h"
#include "Scripting/LuaState.h"
#include "Scripting/TableLua.h"

namespace Veltrane
{
    namespace LuaComponentDetail
    {
        // Vectors from arrays of two to four numbers and nothing else.
        bool PushVector(lua_State* L, const quorvell::table& value)
        {
            if (!value.is_array()) return false;
            const size_t size = value.size();
            // The map must hold exactly as many entries as size() reports. That also keeps n
            // within the four elements below.
            if (size < 2 || size > 4 || value.map->size() != size) return false;
            float elements[4] = {};
            size_t n = 0;
            for (const auto& [key, element] : *value.map)
            {
                // Nothing has been pushed yet, so the caller can still push the value as a table
                // instead.
                if (!element.is_number()) return false;
                elements[n++] = element.is_integer() ? float(element.integer) : float(element.number);
            }
            if (size == 2) Lua::Push(L, Vec2(elements[0], elements[1]));
            else if (size == 3) Lua::Push(L, Vec3(elements[0], elements[1], elements[2]));
            else Lua::Push(L, Vec4(elements[0], elements[1], elements[2], elements[3]));
            return true;
        }

        // The Lua value of one property; false for a null, which is not stored.
        bool PushProperty(lua_State* L, const quorvell::table& value)
        {
            switch (value.kind)
            {
            case quorvell::tabletype::null: return false;
            case quorvell::tabletype::boolean: lua_pushboolean(L, value.boolean); return true;
            case quorvell::tabletype::number: lua_pushnumber(L, value.number); return true;
            case quorvell::tabletype::integer: lua_pushnumber(L, lua_Number(value.integer)); return true;
            case quorvell::tabletype::string: lua_pushlstring(L, value.text.data(), value.text.size()); return true;
            case quorvell::tabletype::object:
                if (!PushVector(L, value)) Lua::Push(L, quorvell::tablewrapper{value});
                return true;
            }
            // Reached only by a kind outside the list. Nothing was pushed, as with null, so the
            // caller must not pop.
            return false;
        }

        // The arguments of Load and Save after self.
        template <class Flags>
        std::vector<LuaReference> SceneArguments(lua_State* L, const quorvell::table& properties,
                                                 const std::shared_ptr<Stream>& stream, Flags flags)
        {
            // The order is what a script's Load or Save receives: properties, stream, map, flags.
            std::vector<LuaReference> arguments;
            arguments.push_back(Lua::MakeReference(L, quorvell::tablewrapper{properties}));
            arguments.push_back(Lua::MakeReference(L, stream));
            // Maps are no script objects yet: scripts get nil for the map.
            arguments.push_back(LuaReference::Nil(L));
            arguments.push_back(Lua::MakeReference(L, lua_Integer(flags)));
            return arguments;
        }
    }

    void LuaComponent::SetField(const std::string& key, const LuaReference& value)
    {
        // Stored before the notice goes out, so whoever reacts to it finds the new function in
        // place.
        Object::SetField(key, value);
        if (key == "Update") NotifyComponentsChanged();
    }

    void LuaComponent::ReceiveInput(std::shared_ptr<Component>, const WString&, std::vector<std::any>)
    {
    }

    // Expects the error value on top of the stack. An error that is not a string keeps the default
    // message.
    void LuaComponent::RaiseCallError(lua_State* L, int top)
    {
        WString message("Unknown Lua error.");
        if (lua_type(L, -1) == LUA_TSTRING)
        {
            size_t length = 0;
            const char* text = lua_tolstring(L, -1, &length);
            try
            {
                message = WString(Core::Utf8ToUtf16(std::string_view(text, length)));
            }
            catch (const std::range_error&)
            {
                // Not UTF-8: the bytes as they are rather than no message.
                message = WString(std::u16string(text, text + length));
            }
        }
        // The text pointer belongs to the value on the stack, so the message had to be built
        // before this. The stack is restored before RuntimeError, which leaves it balanced even if
        // control does not come back here.
        lua_settop(L, top);
        RuntimeError(message);
    }

    // Here push must leave exactly count values on the stack; self is added to them. Collide
    // passes 4, so lua_pcall is told 5. NotCalled means there was no entity, Lua state or function
    // to call, while Declined means the script ran and returned false.
    template <class Pusher>
    LuaComponent::CallResult LuaComponent::CallForFirstResult(const char* method, int count, Pusher push)
    {
        if (entity.expired()) return CallResult::NotCalled;
        lua_State* L = Core::ExistingLuaState();
        const auto* fields = ScriptFields();
        if (!L || !fields) return CallResult::NotCalled;
        auto found = fields->find(method);
        if (found == fields->end()) return CallResult::NotCalled;
        const int top = lua_gettop(L);
        // The handler sits at top + 1, below the function and its arguments, where lua_pcall is
        // told to find it.
        lua_pushcfunction(L, &Core::LuaTracebackHandler);
        found->second.Push(L);
        if (lua_type(L, -1) != LUA_TFUNCTION)
        {
            lua_settop(L, top);
            return CallResult::NotCalled;
        }
        Lua::PushObject(L, Self());
        push(L);
        if (lua_pcall(L, count + 1, 1, top + 1) != LUA_OK) RaiseCallError(L, top);
        // Only an explicit false declines. A function that returns nothing yields nil, because one
        // result was asked for, and counts as handled.
        const bool declined = lua_type(L, -1) == LUA_TBOOLEAN && !lua_toboolean(L, -1);
        lua_settop(L, top);
        return declined ? CallResult::Declined : CallResult::Handled;
    }

    bool LuaComponent::CallMethod(const WString& method, const std::vector<LuaReference>& arguments,
                                  std::vector<LuaReference>& results)
    {
        // Every early return of false leaves results as the caller passed it; it is cleared only
        // after the call.
        if (entity.expired()) return false;
        lua_State* L = Core::ExistingLuaState();
        if (!L) return false;
        const int top = lua_gettop(L);
        lua_pushcfunction(L, &Core::LuaTracebackHandler);
        GetField(method).Push(L);
        if (lua_type(L, -1) != LUA_TFUNCTION)
        {
            lua_settop(L, top);
            return false;
        }
        Lua::PushObject(L, Self());
        // Lua guarantees only a small number of free slots, and the argument list can be of any
        // length. The extra slot is a margin.
        lua_checkstack(L, int(arguments.size()) + 1);
        for (const LuaReference& argument : arguments) argument.Push(L);
        if (lua_pcall(L, int(arguments.size()) + 1, LUA_MULTRET, top + 1) != LUA_OK) RaiseCallError(L, top);
        results.clear();
        // Slot top + 1 still holds the handler, so results begin at top + 2. With top at 0 and two
        // results they are slots 2 and 3.
        for (int i = top + 2; i <= lua_gettop(L); ++i) results.emplace_back(L, i);
        lua_settop(L, top);
        return true;
    }

    bool LuaComponent::CallMethod(const WString& method, const std::vector<LuaReference>& arguments)
    {
        std::vector<LuaReference> results;
        return CallMethod(method, arguments, results);
    }

    void LuaComponent::Start()
    {
        // The result is ignored, since a script need not have a Start function.
        CallMethod(WString("Start"), {});
    }

    void LuaComponent::Update()
    {
        // The lock keeps the entity alive through the script call, even if the script drops the
        // last other reference to it. Without an entity the gate is left as it was.
        std::shared_ptr<Entity> owner = entity.lock();
        if (!owner) return;
        // A closed gate, a missing function and a returned false all end in the same place: the
        // update is declined and the gate is shut, so the next call skips the Lua lookup.
        if (GetUpdateGate() && CallForFirstResult("Update", 0, [](lua_State*) {}) == CallResult::Handled) return;
        Decline();
        SetUpdateGate(false);
    }

    void LuaComponent::Collide(std::shared_ptr<Entity> other, const Vec3& position, const Vec3& normal, float speed)
    {
        // There is no separate entity check as in Update: an expired entity comes back as
        // NotCalled and closes the gate as well.
        if (GetCollideGate() && CallForFirstResult("Collide", 4, [&](lua_State* L) {
                Lua::Push(L, other);
                Lua::Push(L, position);
                Lua::Push(L, normal);
                lua_pushnumber(L, speed);
            }) == CallResult::Handled)
            return;
        Decline();
        SetCollideGate(false);
    }

    std::shared_ptr<Component> LuaComponent::Copy()
    {
        auto copy = std::make_shared<LuaComponent>();
        // A script's own Copy replaces the default copying entirely. The table it returns supplies
        // the fields, and a failed call, no result or a first result that is not a table gives
        // null.
        if (GetField("Copy").IsFunction())
        {
            std::vector<LuaReference> results;
            if (!CallMethod(WString("Copy"), {}, results) || results.empty() || !results[0].IsTable()) return nullptr;
            copy->path = path;
            copy->SetFieldsFrom(results[0]);
            return copy;
        }
        if (!Core::ExistingLuaState()) return nullptr;
        copy->CopyFields(*this);
        copy->path = path;
        return copy;
    }

    void LuaComponent::SetFieldsFrom(const LuaReference& table)
    {
        lua_State* L = table.State();
        const int top = lua_gettop(L);
        table.Push(L);
        // A nil key starts the traversal; the table itself is at top + 1.
        lua_pushnil(L);
        while (lua_next(L, top + 1) != 0)
        {
            // The type is tested before lua_tolstring because that function turns a number key
            // into a string in place, which would confuse lua_next. Keys that are not strings are
            // skipped.
            if (lua_type(L, -2) == LUA_TSTRING)
            {
                size_t length = 0;
                const char* key = lua_tolstring(L, -2, &length);
                SetField(std::string(key, length), LuaReference(L, -1));
            }
            // Removes the value only; lua_next needs the key to go on.
            lua_pop(L, 1);
        }
        lua_settop(L, top);
    }

    bool LuaComponent::Load(quorvell::table properties, std::shared_ptr<Stream> stream, std::shared_ptr<Map>,
                            LoadFlags flags)
    {
        lua_State* L = Core::ExistingLuaState();
        if (!L) return false;
        if (properties.is_object() && properties.map)
            for (const auto& [key, value] : *properties.map)
            {
                // Only keys of kind 1 become fields, named by their text.
                if (key.kind != 1) continue;
                if (!LuaComponentDetail::PushProperty(L, value)) continue;
                // Pop takes the pushed value off again, so the stack does not grow with the number
                // of properties.
                SetField(key.text, LuaReference::Pop(L));
            }
        // Called after the fields are set, so the script's Load can already read them from self. A
        // script without Load still counts as loaded.
        CallMethod(WString("Load"), LuaComponentDetail::SceneArguments(L, properties, stream, flags));
        return true;
    }

    bool LuaComponent::Save(quorvell::table properties, std::shared_ptr<Stream> stream, std::shared_ptr<Map>,
                            SaveFlags flags)
    {
        lua_State* L = Core::ExistingLuaState();
        if (!L) return false;
        CallMethod(WString("Save"), LuaComponentDetail::SceneArguments(L, properties, stream, flags));
        // Written after the script's Save has run, so the component's own path is what ends up
        // under this key.
        properties["path"] = path.ToUtf8();
        return true;
    }

    // Types must match exactly. A shared_ptr to a class derived from Entity is not a shared_ptr to
    // Entity here, and like other unlisted types it becomes nil. One value is pushed in each case,
    // hence the constant return of 1.
    int LuaComponent::PushAny(lua_State* L, const std::any& value)
    {
        const std::type_info& type = value.type();
        auto is = [&](const auto* tag) { return type == typeid(*tag); };
        auto as = [&](const auto* tag) { return std::any_cast<std::remove_cvref_t<decltype(*tag)>>(&value); };
// The null pointers carry only a type into the two lambdas. Each expansion returns from PushAny on
// a match, so the nil at the end is reached only when none fits.
#define VELTRANE_PUSH_AS(T, ...)                                                                                   \
    if (is(static_cast<const T*>(nullptr)))                                                                        \
    {                                                                                                              \
        [[maybe_unused]] const T& v = *as(static_cast<const T*>(nullptr));                                         \
        __VA_ARGS__;                                                                                               \
        return 1;                                                                                                  \
    }
        VELTRANE_PUSH_AS(int, lua_pushinteger(L, v))
        VELTRANE_PUSH_AS(unsigned int, lua_pushinteger(L, v))
        VELTRANE_PUSH_AS(short, lua_pushinteger(L, v))
        VELTRANE_PUSH_AS(unsigned short, lua_pushinteger(L, v))
        VELTRANE_PUSH_AS(unsigned char, lua_pushinteger(L, v))
        VELTRANE_PUSH_AS(float, lua_pushnumber(L, v))
        VELTRANE_PUSH_AS(double, lua_pushnumber(L, v))
        VELTRANE_PUSH_AS(char, lua_pushlstring(L, &v, 1))
        VELTRANE_PUSH_AS(std::string, Lua::Push(L, v))
        VELTRANE_PUSH_AS(String, Lua::Push(L, v))
        VELTRANE_PUSH_AS(WString, Lua::Push(L, v))
        VELTRANE_PUSH_AS(std::wstring, Lua::Push(L, WString(v.c_str())))
        VELTRANE_PUSH_AS(Vec2, Lua::Push(L, v))
        VELTRANE_PUSH_AS(Vec3, Lua::Push(L, v))
        VELTRANE_PUSH_AS(Vec4, Lua::Push(L, v))
        VELTRANE_PUSH_AS(iVec2, Lua::Push(L, v))
        VELTRANE_PUSH_AS(iVec3, Lua::Push(L, v))
        VELTRANE_PUSH_AS(iVec4, Lua::Push(L, v))
        VELTRANE_PUSH_AS(dVec2, Lua::Push(L, v))
        VELTRANE_PUSH_AS(dVec3, Lua::Push(L, v))
        VELTRANE_PUSH_AS(dVec4, Lua::Push(L, v))
        VELTRANE_PUSH_AS(std::shared_ptr<Object>, Lua::Push(L, v))
        VELTRANE_PUSH_AS(std::shared_ptr<Entity>, Lua::Push(L, v))
#undef VELTRANE_PUSH_AS
        lua_pushnil(L);
        return 1;
    }

    // Scripts hand over functions, not names, so both sides are looked up by identity. The
    // connection is refused if either function is not currently a field of its component.
    bool LuaComponent::Connect(const LuaFunction& output, std::shared_ptr<Component> target, const LuaFunction& input,
                               const LuaReference& arguments)
    {
        const auto* fields = ScriptFields();
        if (!fields || !target) return false;
        lua_State* L = GetLuaState();
        const int top = lua_gettop(L);
        // The key of the first field equal to the function, or null.
        auto keyOf = [&](const std::unordered_map<std::string, LuaReference>& table,
                         const LuaReference& function) -> const std::string* {
            function.Push(L);
            for (const auto& [key, value] : table)
            {
                value.Push(L);
                // Raw equality compares the functions themselves and runs no metamethods.
                const bool equal = lua_rawequal(L, -1, -2);
                lua_pop(L, 1);
                if (equal)
                {
                    lua_settop(L, top);
                    // Points at the key inside the field map, so it holds only while that field
                    // stays in the map.
                    return &key;
                }
            }
            lua_settop(L, top);
            return nullptr;
        };
        const std::string* outputName = keyOf(*fields, output.function);
        if (!outputName) return false;
        const auto* targetFields = target->ScriptFields();
        if (!targetFields || !keyOf(*targetFields, input.function)) return false;
        ComponentConnection connection;
        connection.target = target;
        connection.lua = true;
        connection.inputfunction = input.function;
        connection.handler = input.handler;
        connection.argumenttable = arguments;
        // Connections are filed under the output's name, and one output can have several.
        // Connecting the same pair twice adds a second entry.
        outputs[WString(*outputName)].push_back(std::move(connection));
        return true;
    }

    // Returns the function for the caller to run instead of calling it here. The reference is
    // empty when the gate is closed, the entity is gone or "Update" is not a function.
    LuaReference LuaComponent::PlannedUpdate()
    {
        if (!GetUpdateGate() || entity.expired()) return LuaReference();
        LuaReference function = GetField("Update");
        return function.IsFunction() ? function : LuaReference();
    }

    void LuaComponent::DeclinePlannedUpdate()
    {
        // This is the gate Update uses too, so both routes stop until it is opened again.
        SetUpdateGate(false);
    }
}
