/*
 * Carries values between Lua and the native table type, in both directions. Going in,
 * AssignedValue converts one script value and hands Lua tables to ConvertTopLevel, which walks
 * them recursively and uses a shared record of tables met to keep cycles and shared subtables
 * intact. Going out, Read and Next fetch entries, and the Stack specializations turn them into
 * plain Lua values or handles that share the entry's map. bind_quorvell ties both ways to
 * metamethods and stores the iterator function in the registry, so it has to run on a Lua state
 * before a script there can walk a handle with pairs.
 */
#include "Scripting/TableLua.h"

#include <cmath>
#include <stdexcept>
#include <unordered_map>

#include "Core/IntegerArithmetic.h"
#include "Scripting/LuaBinding.h"

namespace quorvell
{
    namespace IDKWTFLOL
    {
        // One __pairs walk. It holds the map itself, so a walk whose table is
        // replaced or cleared on the native side meanwhile goes on over the
        // entries it started with and never touches freed ones.
        struct lua_iterator_state
        {
            // Keeps the map alive for as long as Lua holds the state, which position depends on.
            std::shared_ptr<tablemap> map;
            // The entry the next step will hand out; Next moves it on before it returns.
            tablemap::iterator position;
        };
    }

    namespace tablelua
    {
        // What a handle read gives to Lua: nil, a number, an integer, a
        // boolean, a string, or a new handle for an object.
        struct LuaValue
        {
            // Held as a whole table because its kind decides which Lua push is used.
            table value;
        };

        // The three results of __pairs: iterator, state, nil.
        struct PairsStart
        {
            // Must not be null: pushing this value calls begin() on it.
            std::shared_ptr<tablemap> map;
        };

        // The two results of one iterator step.
        struct PairsStep
        {
            // Null marks the end of the walk. Otherwise it points into the map, which the iterator
            // state keeps alive until the key has been copied for Lua.
            const tablekey* key = nullptr;
            table value;
        };

        // Only the address matters, as a registry key that no other object in the process can
        // share; the value is never read.
        char iteratorKey;

        // Lua tables met during one conversion: a table met again (also
        // inside itself) shares the map made for it the first time.
        std::unordered_map<const void*, table>& TablesMet()
        {
            // One record serves the whole program, so two conversions must not run at the same
            // time or inside one another.
            static std::unordered_map<const void*, table> record;
            return record;
        }

        // Tables are recorded by address, and Lua may reuse the address of a collected table, so
        // an entry left from an earlier conversion could hand back the wrong map. Clearing in the
        // destructor also covers a conversion that throws, and lets go of the maps.
        struct TablesMetScope
        {
            TablesMetScope() { TablesMet().clear(); }
            ~TablesMetScope() { TablesMet().clear(); }
            TablesMetScope(const TablesMetScope&) = delete;
            TablesMetScope& operator=(const TablesMetScope&) = delete;
        };

        // A Lua key as a table key: integers and floats (rounded, halves away
        // from zero) one lower and cut to 32 bits, strings as they are.
        bool KeyFromLua(lua_State* L, int index, tablekey& key)
        {
            // The exact type is tested because Lua's own number test also accepts numeric strings:
            // "1" has to stay a string key, apart from the number 1.
            int type = lua_type(L, index);
            if (type == LUA_TSTRING)
            {
                // The length is passed along so that a key with zero bytes inside is not cut
                // short.
                size_t length = 0;
                const char* text = lua_tolstring(L, index, &length);
                key = tablekey(std::string(text, length));
                return true;
            }
            // For booleans, tables and other keys the answer is false, and the caller skips the
            // entry.
            if (type != LUA_TNUMBER) return false;
            int64_t number = 0;
            if (lua_isinteger(L, index))
                number = lua_tointeger(L, index);
            else
            {
                // 2.5 rounds to 3 and so ends up as key 2. Infinity is a legal Lua key but has no
                // integer form, so the next line refuses it.
                double d = std::round(lua_tonumber(L, index));
                if (!std::isfinite(d)) return false;
                number = Veltrane::Core::SaturatingInteger<int64_t>(d);
            }
            // Index 1 becomes key 0 and index 0 becomes key -1. The subtraction is unsigned, so
            // the smallest integer wraps instead of overflowing. The cut to 32 bits makes
            // 4294967297 land on key 0 as well, the same as index 1.
            key = tablekey(static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(number) - 1)));
            return true;
        }

        // `depth` is the level of the table at index, the outermost being 1.
        table ConvertLuaTable(lua_State* L, int index, size_t depth)
        {
            // A relative index such as -1 would point at something else once the walk pushes its
            // keys and values.
            index = lua_absindex(L, index);
            auto& met = TablesMet();
            const void* identity = lua_topointer(L, index);
            // Looked up before the depth test, so a table that contains itself ends here instead
            // of counting as ever deeper nesting.
            if (auto found = met.find(identity); found != met.end()) return found->second;
            if (depth > max_depth) tabledetail::ThrowTooDeep();
            table result;
            // Recorded before the entries are read: for t.me = t, the inner visit finds this
            // record, whose map is the one being filled.
            met.emplace(identity, result);
            // Each open level keeps a key and a value on the Lua stack while its subtables
            // convert, so deep nesting needs room. If Lua cannot grow the stack, the table comes
            // back empty.
            if (!lua_checkstack(L, 3)) return result;
            lua_pushnil(L);
            while (lua_next(L, index))
            {
                // lua_next walks the raw entries, so a __pairs metamethod on the source table
                // plays no part.
                tablekey key;
                if (KeyFromLua(L, -2, key))
                {
                    switch (lua_type(L, -1))
                    {
                    case LUA_TBOOLEAN: (*result.map)[key] = table(lua_toboolean(L, -1) != 0); break;
                    // Lua integers are stored as doubles too: 3 goes in and reads back as 3.0, and
                    // integers beyond 2^53 may lose their last digits.
                    case LUA_TNUMBER: (*result.map)[key] = table(static_cast<double>(lua_tonumber(L, -1))); break;
                    case LUA_TSTRING:
                    {
                        size_t length = 0;
                        const char* text = lua_tolstring(L, -1, &length);
                        (*result.map)[key] = table(std::string(text, length));
                        break;
                    }
                    // The recursion calls this function and not ConvertTopLevel, whose scope would
                    // empty the record halfway through.
                    case LUA_TTABLE: (*result.map)[key] = ConvertLuaTable(L, -1, depth + 1); break;
                    // Functions, userdata and other types are left out without an error, and that
                    // includes table handles nested in a Lua table. Assigned directly, a handle is
                    // accepted by AssignedValue.
                    default: break;
                    }
                }
                // Drops the value but leaves the key, which lua_next needs to find the next entry.
                lua_pop(L, 1);
            }
            return result;
        }

        table ConvertTopLevel(lua_State* L, int index)
        {
            TablesMetScope scope;
            return ConvertLuaTable(L, index, 1);
        }

        // A value assigned through a handle.
        table AssignedValue(lua_State* L, int index)
        {
            switch (lua_type(L, index))
            {
            // Assigning nil stores a null value under the key; the entry is not erased.
            case LUA_TNIL:
            case LUA_TNONE: return table(nullptr);
            case LUA_TBOOLEAN: return table(lua_toboolean(L, index) != 0);
            case LUA_TNUMBER: return table(static_cast<double>(lua_tonumber(L, index)));
            case LUA_TSTRING:
            {
                size_t length = 0;
                const char* text = lua_tolstring(L, index, &length);
                return table(std::string(text, length));
            }
            case LUA_TTABLE: return ConvertTopLevel(L, index);
            case LUA_TUSERDATA:
                // The copy shares its map with the handle's value, so after a.x = b, a change made
                // through b.x also shows in b.
                if (auto* handle = Veltrane::Lua::ToValue<tablewrapper>(L, index)) return handle->value;
                throw std::runtime_error("userdata must be a C++ table");
            default: throw std::runtime_error("assigning illegal type to C++ table");
            }
        }

        // The entry's value for Lua; an object without a map gets one first,
        // so the new handle shares it with the entry.
        LuaValue Read(table& self, const tablekey& key)
        {
            if (!self.map) return LuaValue{table(nullptr)};
            // Uses find and not operator[], so that reading a missing key does not add it.
            auto found = self.map->find(key);
            if (found == self.map->end()) return LuaValue{table(nullptr)};
            if (found->second.is_object()) found->second.get_map();
            return LuaValue{found->second};
        }

        const char* TypeName(const table& value)
        {
            switch (value.kind)
            {
            case tabletype::object: return "table";
            case tabletype::null: return "nil";
            case tabletype::number:
            case tabletype::integer: return "number";
            case tabletype::boolean: return "boolean";
            case tabletype::string: return "string";
            }
            // Reached only when kind holds none of the values listed above.
            return "userdata";
        }

        PairsStep Next(IDKWTFLOL::lua_iterator_state& state)
        {
            PairsStep step;
            if (!state.map || state.position == state.map->end()) return step;
            // Taken before the position moves on, so the key and the value come from the same
            // entry.
            step.key = &state.position->first;
            if (state.position->second.is_object()) state.position->second.get_map();
            step.value = state.position->second;
            ++state.position;
            return step;
        }
    }
}

namespace quorvell
{
    // When a nested table is refused, the exception can leave keys and values of the walk on the
    // Lua stack; native code that catches it and goes on has to restore the top itself.
    table TableFromLua(lua_State* L, int index)
    {
        return tablelua::AssignedValue(L, index);
    }
}

namespace Veltrane::Lua
{
    // These specializations have to stand before bind_quorvell, whose lambdas return the types
    // they push.
    template <>
    struct Stack<quorvell::tablelua::LuaValue>
    {
        static int Push(lua_State* L, const quorvell::tablelua::LuaValue& v)
        {
            using quorvell::tabletype;
            const quorvell::table& value = v.value;
            switch (value.kind)
            {
            case tabletype::null: lua_pushnil(L); break;
            case tabletype::number: lua_pushnumber(L, value.number); break;
            case tabletype::integer: lua_pushinteger(L, value.integer); break;
            case tabletype::boolean: lua_pushboolean(L, value.boolean); break;
            case tabletype::string: lua_pushlstring(L, value.text.data(), value.text.size()); break;
            // Each read of an object makes a new handle, so two reads give different userdata;
            // __eq compares the values behind them.
            case tabletype::object: PushValue(L, quorvell::tablewrapper{value}); break;
            }
            return 1;
        }
    };

    template <>
    struct Stack<quorvell::tablelua::PairsStart>
    {
        static int Push(lua_State* L, const quorvell::tablelua::PairsStart& start)
        {
            lua_rawgetp(L, LUA_REGISTRYINDEX, &quorvell::tablelua::iteratorKey);
            quorvell::IDKWTFLOL::lua_iterator_state state{start.map, start.map->begin()};
            PushValue(L, std::move(state));
            // The generic for expects a first control value, but the iterator ignores it, since
            // the position lives in the state.
            lua_pushnil(L);
            return 3;
        }
    };

    template <>
    struct Stack<quorvell::tablelua::PairsStep>
    {
        static int Push(lua_State* L, const quorvell::tablelua::PairsStep& step)
        {
            if (!step.key)
            {
                // A nil first result is what ends a generic for loop.
                lua_pushnil(L);
                lua_pushnil(L);
                return 2;
            }
            PushValue(L, quorvell::tablekeywrapper{*step.key});
            // The value goes out as a handle whatever its kind. After h.a = 5, reading h.a gives a
            // Lua number, while the loop gives a handle whose __type is "number".
            PushValue(L, quorvell::tablewrapper{step.value});
            return 2;
        }
    };
}

namespace quorvell
{
    table::table(const Veltrane::LuaReference& luatable) : table()
    {
        lua_State* L = luatable.State();
        // Anything but a Lua table leaves the value as the default constructor made it, without an
        // error.
        if (!L || luatable.Type() != LUA_TTABLE) return;
        const int top = lua_gettop(L);
        luatable.Push(L);
        try
        {
            *this = tablelua::ConvertTopLevel(L, -1);
        }
        catch (...)
        {
            // A refused conversion leaves the walk's keys and values behind.
            lua_settop(L, top);
            throw;
        }
        lua_settop(L, top);
    }

    void bind_quorvell(lua_State* L)
    {
        namespace Lua = Veltrane::Lua;
        using Veltrane::Lua::Variadic;

        Lua::Class<tablekeywrapper>(L, "quorvell_tablekey")
            .Meta("__tostring", [](const tablekeywrapper& self) { return self.key.to_string(); })
            .Meta("__concat", [](const tablekeywrapper& self, const std::string& text) { return self.key.to_string() + text; })
            .Meta("__type", [](const tablekeywrapper& self) { return self.key.kind == 0 ? "number" : "string"; });

        Lua::Class<tablewrapper>(L, "quorvell_table")
            .Meta("__index",
                  [](tablewrapper& self, int index) {
                      // Reading index 1 looks up key 0, while zero and below give nil without a
                      // lookup.
                      if (index <= 0) return tablelua::LuaValue{table(nullptr)};
                      return tablelua::Read(self.value, tablekey(index - 1));
                  },
                  [](tablewrapper& self, const std::string& key) { return tablelua::Read(self.value, tablekey(key)); })
            .Meta("__newindex",
                  [](tablewrapper& self, int index, Variadic value) {
                      // Converted before the entry is touched, so a value that raises does not
                      // leave a new empty entry behind.
                      table assigned = tablelua::AssignedValue(value.L, value.first);
                      // Unsigned arithmetic: index 0 writes key -1, and no index overflows.
                      self.value[static_cast<int>(static_cast<unsigned>(index) - 1u)] = std::move(assigned);
                  },
                  [](tablewrapper& self, const std::string& key, Variadic value) {
                      table assigned = tablelua::AssignedValue(value.L, value.first);
                      self.value[key] = std::move(assigned);
                  })
            .Meta("__eq", [](const tablewrapper& a, const tablewrapper& b) { return a.value == b.value; })
            .Meta("__tostring", [](const tablewrapper& self) { return static_cast<std::string>(self.value); })
            .Meta("__pairs", [](tablewrapper& self) { return tablelua::PairsStart{self.value.get_map()}; })
            .Meta("__type", [](const tablewrapper& self) { return tablelua::TypeName(self.value); });

        Lua::PushFunction(L, "next", [](IDKWTFLOL::lua_iterator_state& state, Variadic) { return tablelua::Next(state); });
        // Pops the function, so the stack is as high as before the push above.
        lua_rawsetp(L, LUA_REGISTRYINDEX, &tablelua::iteratorKey);
    }
}
