#pragma once

// The engine's binding layer between C++ and Lua 5.4.
//
// It turns C++ functions, value types and engine objects into Lua functions,
// userdata and class tables. Every script face of the engine is declared with
// it, so a declaration reads like the class's own list of members:
//
//     void BindIVec3(lua_State* L)
//     {
//         Lua::Class<iVec3>(L, "iVec3Class")                  // class table, global "iVec3Class"
//             .Constructor<>()                                 // iVec3Class.new() -> (0, 0, 0)
//             .Field("x", &iVec3::x)                           // read-write property
//             .ReadOnly("length", [](const iVec3& v) { return v.x + v.y + v.z; })
//             .Method("debug", &IVec3Debug)                    // v:debug(), a function (const iVec3&, lua_State*)
//             .Meta("__add", [](const iVec3& a, const iVec3& b) { return a + b; })
//             .IntegerIndex(                                    // v[0], v[1] = 5
//                 [](const iVec3& v, int i) { return v[i]; },
//                 [](iVec3& v, int i, float n) { v[i] = int(n); });
//         Lua::Function(L, "iVec3",                            // global constructor with overloads,
//             [](float a, float b, float c) { return iVec3(a, b, c); },   // tried in order
//             [](const iVec2& v) { return iVec3(v.x, v.y, 0); });
//     }
//
// What it does for you:
// - Values (classes not derived from Object) are copied into userdata; a
//   `T&` parameter or method self refers to the copy inside the userdata, so
//   methods and setters change it in place.
// - Engine objects travel as shared pointers. The same object pushed twice
//   is the same userdata, so objects work as table keys; a base pointer gets
//   the metatable of the object's most derived registered class. Object
//   classes inherit the "Object" class (debug, #, ==) unless Base<B>() names
//   another base, which must be registered before (else std::logic_error);
//   methods, properties and metamethods follow the base chain.
// - A key is looked up first in the class table (methods, statics and
//   functions a script adds to it; the class table's metatable leads on to
//   the base class's table): finding a method is one table lookup from a
//   small C function. Then come the properties along the chain, IntegerIndex
//   for numbers and UnknownKeys for anything else; a method hides a property
//   of the same name.
// - Object::debug (the script method "debug" of every object) gives the
//   table of the object's class: DebugTable<&F>() registers F(T&, lua_State*)
//   as the table of T and of its subclasses that register none, and F starts
//   from the table it extends, DebugTableAs<Base>(self, L). The base of all
//   is Object's: the script fields, less functions and keys starting with
//   "_". The object's class is found as for pushing (its most derived
//   registered class); the Lua state installs the maker in Object when it
//   is made, so Core never sees this layer.
// - Boxes of values with a trivial destructor have no __gc. A box a script
//   finalises by hand (getmetatable(v).__gc(v)) is dead: every later use is
//   an argument error, and its object gets a new userdata when pushed again.
// - Overloads given to Function/Method/Meta are tried in order; the first
//   whose argument count and types match is called. When none matches the
//   error is "sol: no matching function call takes this number of arguments
//   and the specified types". A single function names the bad argument.
// - Parameters: numbers (integers round half away from zero from a
//   non-integral Lua number), bool, strings (std::string, String, WString,
//   const char*, std::string_view), value classes by value, reference or
//   pointer, std::shared_ptr of object classes (nil gives null),
//   std::optional<T> (absent or nil gives nullopt), std::vector<T> (from a
//   sequence), LuaReference (any value), and two that take no script
//   argument's place: lua_State* (the calling state) and Lua::Variadic (all
//   remaining arguments). Return values are pushed the same way; std::tuple
//   returns several values; void returns none.
// - C++ exceptions never cross into Lua and Lua errors never unwind over a
//   live C++ object: a thrown exception becomes a Lua error with its text,
//   raised from a frame that holds no C++ objects.
// - Cast<T>(L, "Name") sets a global cast: the value itself when it is a
//   T, nil for anything else, without the overload machinery.
// - Meta("__index", ...) or Meta("__newindex", ...) replaces the class's own
//   member lookup entirely (for handle types that are all keys, such as
//   tables); IntegerIndex and UnknownKeys are the usual way to add keys.
// - To give a type a custom conversion, specialise Lua::Stack<T> with
//   static bool Check(lua_State*, int), static T Get(lua_State*, int),
//   static int Push(lua_State*, const T&) and static const char* Name().

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <lua.hpp>

#include "Core/IntegerArithmetic.h"
#include "Core/Object.h"
#include "Core/String.h"
#include "Core/WString.h"
#include "Core/LuaReference.h"

namespace Veltrane::Lua
{
    // ------------------------------------------------------------------
    // Class information and userdata boxes
    // ------------------------------------------------------------------

    struct ClassInfo
    {
        std::string name;              // the Lua name given at registration (metatable __name)
        ClassInfo* parent = nullptr;   // base class in the binding
        bool isObject = false;         // boxes hold std::shared_ptr<Object>
        bool needsFinaliser = true;    // false for values with a trivial destructor: no __gc
        bool (*isInstance)(const Object*) = nullptr;
        LuaReference (*debugTable)(Object& object, lua_State* L) = nullptr; // null: the base's

        bool IsA(const ClassInfo* other) const noexcept
        {
            for (auto c = this; c; c = c->parent)
                if (c == other) return true;
            return false;
        }
        int Depth() const noexcept
        {
            int d = 0;
            for (auto c = parent; c; c = c->parent) ++d;
            return d;
        }
        const char* LuaName() const noexcept { return name.empty() ? "userdata" : name.c_str(); }
    };

    namespace Detail
    {
        template <class T>
        bool IsInstance(const Object* o)
        {
            return dynamic_cast<const T*>(o) != nullptr;
        }
        void RememberObjectClass(ClassInfo* info);

        template <class T>
        ClassInfo MakeClassInfo()
        {
            ClassInfo info;
            if constexpr (std::is_base_of_v<Object, T>)
            {
                info.isObject = true;
                info.isInstance = &IsInstance<T>;
            }
            else
                info.needsFinaliser = !std::is_trivially_destructible_v<T>;
            return info;
        }
    }

    // The one ClassInfo of a C++ type, created on first use.
    template <class T>
    ClassInfo& ClassOf()
    {
        static ClassInfo info = [] {
            ClassInfo i = Detail::MakeClassInfo<T>();
            return i;
        }();
        return info;
    }

    // The memory block of every userdata the binding layer makes. The stored
    // value, or the std::shared_ptr<Object> of an object, follows it. Boxes
    // the layer keeps for itself (properties, key handlers, callables) carry
    // a magic of their own kind instead, so they are never taken for a value
    // or an object, nor for each other.
    struct Box
    {
        static constexpr uint64_t Magic = 0x56454c5452414e45ull;
        uint64_t magic;
        ClassInfo* cls;
        void* ptr; // the value (T*) or the raw Object*
        void (*destroy)(Box*);
    };

    // Our box at the index, or null for any other value. Called for every
    // argument of a bound function, so it asks Lua only twice: only userdata
    // have an address, and a light userdata's length is 0.
    inline Box* ToBox(lua_State* L, int index) noexcept
    {
        auto* b = static_cast<Box*>(lua_touserdata(L, index));
        if (!b || lua_rawlen(L, index) < sizeof(Box)) return nullptr;
        return b->magic == Box::Magic ? b : nullptr;
    }

    // Sets the metatable of the class on the userdata at the top of the
    // stack (a bare one when the class was never registered).
    void SetClassMetatable(lua_State* L, ClassInfo* cls);

    // Pushes an engine object (nil for null), reusing its userdata when the
    // object is already in Lua.
    void PushObject(lua_State* L, const std::shared_ptr<Object>& object);

    namespace Detail
    {
        template <class T>
        void DestroyValue(Box* b) noexcept
        {
            static_cast<T*>(b->ptr)->~T();
        }

        void* NewBox(lua_State* L, size_t size, size_t align);

        template <class T>
        T* CastObject(const Box* b)
        {
            Object* o = static_cast<Object*>(b->ptr);
            if constexpr (requires { static_cast<T*>(o); })
            {
                if (b->cls->IsA(&ClassOf<T>())) return static_cast<T*>(o);
            }
            return dynamic_cast<T*>(o);
        }

        inline std::shared_ptr<Object>& BoxedObject(Box* b)
        {
            return *reinterpret_cast<std::shared_ptr<Object>*>(b + 1);
        }
    }

    template <class T>
    void PushValue(lua_State* L, T&& value)
    {
        using V = std::remove_cvref_t<T>;
        static_assert(!std::is_base_of_v<Object, V>, "engine objects are pushed as shared pointers");
        void* storage = Detail::NewBox(L, sizeof(V), alignof(V));
        new (storage) V(std::forward<T>(value));
        Box* b = static_cast<Box*>(lua_touserdata(L, -1));
        b->cls = &ClassOf<V>();
        b->ptr = storage;
        b->destroy = &Detail::DestroyValue<V>;
        b->magic = Box::Magic;
        SetClassMetatable(L, b->cls);
    }

    // The value of type T at the index, or null.
    template <class T>
    T* ToValue(lua_State* L, int index) noexcept
    {
        Box* b = ToBox(L, index);
        return b && b->cls == &ClassOf<T>() ? static_cast<T*>(b->ptr) : nullptr;
    }

    // The engine object at the index when it is a T, or null.
    template <class T>
    T* ToObject(lua_State* L, int index)
    {
        Box* b = ToBox(L, index);
        if (!b || !b->cls || !b->cls->isObject) return nullptr;
        return Detail::CastObject<T>(b);
    }

    template <class T>
    std::shared_ptr<T> ToShared(lua_State* L, int index)
    {
        Box* b = ToBox(L, index);
        if (!b || !b->cls || !b->cls->isObject) return nullptr;
        T* t = Detail::CastObject<T>(b);
        if (!t) return nullptr;
        return std::shared_ptr<T>(Detail::BoxedObject(b), t);
    }

    // ------------------------------------------------------------------
    // Errors
    // ------------------------------------------------------------------

    // Thrown inside bound functions; becomes a Lua error with this text.
    struct ScriptError : std::runtime_error
    {
        using std::runtime_error::runtime_error;
    };

    // Hands the text of an exception an engine function threw to the
    // state's handler, which reports it; the Lua error carries the text
    // either way. The layer's own argument errors (ScriptError) and
    // RuntimeErrors, which reported themselves, are not handed over. Null
    // (the default) only turns the text into the Lua error.
    using ExceptionHandler = void (*)(const std::string& text);
    void SetExceptionHandler(ExceptionHandler handler);

    inline constexpr const char* NoMatchingOverload =
        "sol: no matching function call takes this number of arguments and the specified types";

    // Text of the type of the value at the index, for error messages.
    std::string TypeNameAt(lua_State* L, int index);

    // ------------------------------------------------------------------
    // Conversions
    // ------------------------------------------------------------------

    // All arguments from a position on; takes the place of every remaining
    // script argument.
    struct Variadic
    {
        lua_State* L;
        int first; // stack index of the first argument
        int count;

        int Type(int i) const { return lua_type(L, first + i); }
        int Index(int i) const { return first + i; }
        LuaReference Reference(int i) const { return LuaReference(L, first + i); }
    };

    // Class types without a specialisation below: engine objects by
    // reference (method self, `T&` parameters) and values by copy.
    template <class T, class Enable = void>
    struct Stack
    {
        static_assert(std::is_class_v<T>, "the binding layer has no conversion for this type");
        static constexpr bool isObject = std::is_base_of_v<Object, T>;

        static bool Check(lua_State* L, int i)
        {
            if constexpr (isObject) return ToObject<T>(L, i) != nullptr;
            else return ToValue<T>(L, i) != nullptr;
        }
        static T& Get(lua_State* L, int i)
        {
            if constexpr (isObject) return *ToObject<T>(L, i);
            else return *ToValue<T>(L, i);
        }
        template <class V>
        static int Push(lua_State* L, V&& v)
        {
            static_assert(!isObject, "engine objects are pushed as shared pointers");
            PushValue(L, std::forward<V>(v));
            return 1;
        }
        static const char* Name() { return ClassOf<T>().LuaName(); }
    };

    template <class T>
    using StackOf = Stack<std::remove_cvref_t<T>>;

    template <class T>
    int Push(lua_State* L, T&& value)
    {
        return StackOf<T>::Push(L, std::forward<T>(value));
    }

    inline int Push(lua_State* L, const char* text)
    {
        if (text) lua_pushstring(L, text);
        else lua_pushnil(L);
        return 1;
    }

    template <>
    struct Stack<bool>
    {
        static bool Check(lua_State* L, int i) { return lua_type(L, i) == LUA_TBOOLEAN; }
        static bool Get(lua_State* L, int i) { return lua_toboolean(L, i) != 0; }
        static int Push(lua_State* L, bool b) { lua_pushboolean(L, b); return 1; }
        static const char* Name() { return "boolean"; }
    };

    // Integers: a Lua integer is taken unchanged, any other number is rounded
    // to the nearest integer, halves away from zero, saturating at the
    // limits (NaN gives 0).
    lua_Integer ToInteger(lua_State* L, int index);

    // An integer key for 32-bit handlers: keys beyond the range saturate, so
    // they stay out of range instead of wrapping onto a valid index.
    inline int ToIntegerKey(lua_State* L, int index)
    {
        lua_Integer key = ToInteger(L, index);
        if (key > INT32_MAX) return INT32_MAX;
        if (key < INT32_MIN) return INT32_MIN;
        return static_cast<int>(key);
    }

    // A script's one-based index as the zero-based int the engine takes,
    // checked on the full 64-bit value: an index that is no int, or that
    // would wrap when one is taken off, raises "bad argument" (argument is
    // its stack position, self counting as 1). Indices that fit pass on
    // unchanged, so the callee still answers 0 or one past its count itself.
    int ZeroBasedIndex(lua_Integer index, int argument, const char* function);

    template <class T>
    struct Stack<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>>
    {
        static bool Check(lua_State* L, int i) { return lua_type(L, i) == LUA_TNUMBER; }
        static T Get(lua_State* L, int i)
        {
            // A narrower type keeps a Lua integer's low bits, as Lua's own
            // integer arithmetic wraps. A rounded number saturates at a signed
            // type's limits; an unsigned type takes it as the 64-bit integer it
            // rounds to, so a negative number stays out of range there too.
            if (lua_isinteger(L, i)) return static_cast<T>(lua_tointeger(L, i));
            if constexpr (std::is_signed_v<T>)
                return Core::SaturatingInteger<T>(std::round(lua_tonumber(L, i)));
            else
                return static_cast<T>(ToInteger(L, i));
        }
        static int Push(lua_State* L, T v) { lua_pushinteger(L, static_cast<lua_Integer>(v)); return 1; }
        static const char* Name() { return "number"; }
    };

    template <class T>
    struct Stack<T, std::enable_if_t<std::is_floating_point_v<T>>>
    {
        static bool Check(lua_State* L, int i) { return lua_type(L, i) == LUA_TNUMBER; }
        static T Get(lua_State* L, int i) { return static_cast<T>(lua_tonumber(L, i)); }
        static int Push(lua_State* L, T v) { lua_pushnumber(L, static_cast<lua_Number>(v)); return 1; }
        static const char* Name() { return "number"; }
    };

    template <class T>
    struct Stack<T, std::enable_if_t<std::is_enum_v<T>>>
    {
        static bool Check(lua_State* L, int i) { return lua_type(L, i) == LUA_TNUMBER; }
        static T Get(lua_State* L, int i) { return static_cast<T>(ToInteger(L, i)); }
        static int Push(lua_State* L, T v) { lua_pushinteger(L, static_cast<lua_Integer>(v)); return 1; }
        static const char* Name() { return "number"; }
    };

    template <>
    struct Stack<std::string>
    {
        static bool Check(lua_State* L, int i) { return lua_type(L, i) == LUA_TSTRING; }
        static std::string Get(lua_State* L, int i)
        {
            size_t n = 0;
            const char* s = lua_tolstring(L, i, &n);
            return std::string(s ? s : "", s ? n : 0);
        }
        static int Push(lua_State* L, const std::string& s) { lua_pushlstring(L, s.data(), s.size()); return 1; }
        static const char* Name() { return "string"; }
    };

    template <>
    struct Stack<std::string_view>
    {
        static bool Check(lua_State* L, int i) { return lua_type(L, i) == LUA_TSTRING; }
        static std::string_view Get(lua_State* L, int i)
        {
            size_t n = 0;
            const char* s = lua_tolstring(L, i, &n);
            return s ? std::string_view(s, n) : std::string_view();
        }
        static int Push(lua_State* L, std::string_view s) { lua_pushlstring(L, s.data(), s.size()); return 1; }
        static const char* Name() { return "string"; }
    };

    template <>
    struct Stack<const char*>
    {
        static bool Check(lua_State* L, int i) { return lua_type(L, i) == LUA_TSTRING; }
        static const char* Get(lua_State* L, int i) { return lua_tostring(L, i); }
        static int Push(lua_State* L, const char* s) { return Lua::Push(L, s); }
        static const char* Name() { return "string"; }
    };

    template <>
    struct Stack<String>
    {
        static bool Check(lua_State* L, int i) { return lua_type(L, i) == LUA_TSTRING; }
        static String Get(lua_State* L, int i) { return String(Stack<std::string>::Get(L, i)); }
        static int Push(lua_State* L, const String& s) { lua_pushlstring(L, s.data(), s.size()); return 1; }
        static const char* Name() { return "string"; }
    };

    // Wide text crosses into Lua as UTF-8; malformed UTF-8 from a script
    // raises "bad conversion".
    template <>
    struct Stack<WString>
    {
        static bool Check(lua_State* L, int i) { return lua_type(L, i) == LUA_TSTRING; }
        static WString Get(lua_State* L, int i) { return WString(Core::Utf8ToUtf16(Stack<std::string_view>::Get(L, i))); }
        static int Push(lua_State* L, const WString& s)
        {
            std::string utf8 = Core::Utf16ToUtf8(s);
            lua_pushlstring(L, utf8.data(), utf8.size());
            return 1;
        }
        static const char* Name() { return "string"; }
    };

    template <>
    struct Stack<LuaReference>
    {
        static bool Check(lua_State*, int) { return true; }
        static LuaReference Get(lua_State* L, int i) { return LuaReference(L, i); }
        static int Push(lua_State* L, const LuaReference& r) { r.Push(L); return 1; }
        static const char* Name() { return "value"; }
    };

    template <>
    struct Stack<lua_State*>
    {
        static int Push(lua_State*, lua_State* other) { lua_pushthread(other); return 1; }
    };

    template <class T>
    struct Stack<std::optional<T>>
    {
        static bool Check(lua_State* L, int i) { return lua_isnoneornil(L, i) || StackOf<T>::Check(L, i); }
        static std::optional<T> Get(lua_State* L, int i)
        {
            if (lua_isnoneornil(L, i)) return std::nullopt;
            return std::optional<T>(StackOf<T>::Get(L, i));
        }
        static int Push(lua_State* L, const std::optional<T>& v)
        {
            if (!v) { lua_pushnil(L); return 1; }
            return Lua::Push(L, *v);
        }
        static const char* Name() { return StackOf<T>::Name(); }
    };

    template <class T>
    struct Stack<std::vector<T>>
    {
        static bool Check(lua_State* L, int i) { return lua_type(L, i) == LUA_TTABLE; }
        static std::vector<T> Get(lua_State* L, int i)
        {
            std::vector<T> result;
            lua_Integer n = static_cast<lua_Integer>(lua_rawlen(L, i));
            result.reserve(static_cast<size_t>(n));
            for (lua_Integer k = 1; k <= n; ++k)
            {
                lua_rawgeti(L, i, k);
                if (!StackOf<T>::Check(L, -1))
                {
                    std::string got = TypeNameAt(L, -1);
                    lua_pop(L, 1);
                    throw ScriptError("table element " + std::to_string(k) + ": " + StackOf<T>::Name() + " expected, got " + got);
                }
                result.push_back(StackOf<T>::Get(L, -1));
                lua_pop(L, 1);
            }
            return result;
        }
        static int Push(lua_State* L, const std::vector<T>& v)
        {
            lua_createtable(L, static_cast<int>(v.size()), 0);
            lua_Integer k = 1;
            for (const auto& e : v)
            {
                Lua::Push(L, e);
                lua_rawseti(L, -2, k++);
            }
            return 1;
        }
        static const char* Name() { return "table"; }
    };

    template <class... T>
    struct Stack<std::tuple<T...>>
    {
        static int Push(lua_State* L, const std::tuple<T...>& t)
        {
            return std::apply([L](const auto&... v) { return (0 + ... + Lua::Push(L, v)); }, t);
        }
    };

    template <class A, class B>
    struct Stack<std::pair<A, B>>
    {
        static int Push(lua_State* L, const std::pair<A, B>& p) { return Lua::Push(L, p.first) + Lua::Push(L, p.second); }
    };

    // Engine objects by shared pointer; nil is a null pointer.
    template <class T>
    struct Stack<std::shared_ptr<T>, std::enable_if_t<std::is_base_of_v<Object, T>>>
    {
        using U = std::remove_const_t<T>;
        static bool Check(lua_State* L, int i) { return lua_isnil(L, i) || ToObject<U>(L, i) != nullptr; }
        static std::shared_ptr<T> Get(lua_State* L, int i) { return ToShared<U>(L, i); }
        static int Push(lua_State* L, const std::shared_ptr<T>& p)
        {
            PushObject(L, std::static_pointer_cast<Object>(std::const_pointer_cast<U>(p)));
            return 1;
        }
        static const char* Name() { return ClassOf<U>().LuaName(); }
    };

    template <class T>
    struct Stack<std::weak_ptr<T>, std::enable_if_t<std::is_base_of_v<Object, T>>>
    {
        static int Push(lua_State* L, const std::weak_ptr<T>& p) { return Lua::Push(L, p.lock()); }
    };

    // Pointers to value classes or objects; nil is null.
    template <class T>
    struct Stack<T*, std::enable_if_t<std::is_class_v<T>>>
    {
        using U = std::remove_const_t<T>;
        static bool Check(lua_State* L, int i)
        {
            if (lua_isnil(L, i)) return true;
            if constexpr (std::is_base_of_v<Object, U>) return ToObject<U>(L, i) != nullptr;
            else return ToValue<U>(L, i) != nullptr;
        }
        static T* Get(lua_State* L, int i)
        {
            if constexpr (std::is_base_of_v<Object, U>) return ToObject<U>(L, i);
            else return ToValue<U>(L, i);
        }
        static int Push(lua_State* L, T* p)
        {
            if (!p) { lua_pushnil(L); return 1; }
            if constexpr (std::is_base_of_v<Object, U>)
            {
                PushObject(L, std::const_pointer_cast<Object>(std::static_pointer_cast<const Object>(p->Self())));
                return 1;
            }
            else
                return Lua::Push(L, *p);
        }
        static const char* Name() { return ClassOf<U>().LuaName(); }
    };

    // ------------------------------------------------------------------
    // Calling C++ from Lua
    // ------------------------------------------------------------------

    namespace Detail
    {
        template <class... A>
        struct TypeList
        {
        };

        // Return and parameter types of a callable: function pointers, member
        // function pointers (self becomes the first parameter) and lambdas or
        // other function objects (their call operator).
        template <class R, class... A>
        struct SignatureParts
        {
            using Return = R;
            using Args = TypeList<A...>;
        };

        template <class F>
        struct PointerSignature;
        template <class R, class... A>
        struct PointerSignature<R (*)(A...)> : SignatureParts<R, A...>
        {
        };
        template <class R, class... A>
        struct PointerSignature<R (*)(A...) noexcept> : SignatureParts<R, A...>
        {
        };
        template <class R, class C, class... A>
        struct PointerSignature<R (C::*)(A...)> : SignatureParts<R, C&, A...>
        {
        };
        template <class R, class C, class... A>
        struct PointerSignature<R (C::*)(A...) const> : SignatureParts<R, const C&, A...>
        {
        };
        template <class R, class C, class... A>
        struct PointerSignature<R (C::*)(A...) noexcept> : SignatureParts<R, C&, A...>
        {
        };
        template <class R, class C, class... A>
        struct PointerSignature<R (C::*)(A...) const noexcept> : SignatureParts<R, const C&, A...>
        {
        };

        template <class M>
        struct OperatorSignature;
        template <class R, class C, class... A>
        struct OperatorSignature<R (C::*)(A...)> : SignatureParts<R, A...>
        {
        };
        template <class R, class C, class... A>
        struct OperatorSignature<R (C::*)(A...) const> : SignatureParts<R, A...>
        {
        };
        template <class R, class C, class... A>
        struct OperatorSignature<R (C::*)(A...) noexcept> : SignatureParts<R, A...>
        {
        };
        template <class R, class C, class... A>
        struct OperatorSignature<R (C::*)(A...) const noexcept> : SignatureParts<R, A...>
        {
        };

        template <class F>
        auto SignatureOf()
        {
            using D = std::decay_t<F>;
            if constexpr (std::is_pointer_v<D> || std::is_member_function_pointer_v<D>)
                return PointerSignature<D>{};
            else
                return OperatorSignature<decltype(&D::operator())>{};
        }

        template <class F>
        using SignatureT = decltype(SignatureOf<F>());

        // How many script arguments a parameter takes: 0 for lua_State*, 1 for
        // ordinary ones; a Variadic takes the rest.
        template <class P>
        constexpr int ArgumentWidth()
        {
            using D = std::remove_cvref_t<P>;
            if constexpr (std::is_same_v<D, lua_State*>) return 0;
            else return 1;
        }
        template <class P>
        constexpr bool IsVariadic = std::is_same_v<std::remove_cvref_t<P>, Variadic>;
        template <class P>
        constexpr bool IsOptional = false;
        template <class T>
        constexpr bool IsOptional<std::optional<T>> = true;

        template <class... A>
        struct ArgumentCounts
        {
            static constexpr bool variadic = (false || ... || IsVariadic<A>);
            static constexpr int max = (0 + ... + (IsVariadic<A> ? 0 : ArgumentWidth<A>()));
            // Parameters after the last required one may be left out.
            static constexpr int min = [] {
                constexpr bool consumes[] = {(!IsVariadic<A> && ArgumentWidth<A>() == 1)..., false};
                constexpr bool optional[] = {IsOptional<std::remove_cvref_t<A>>..., false};
                int count = 0, required = 0;
                for (size_t i = 0; i < sizeof...(A); ++i)
                    if (consumes[i] && !optional[i]) required = ++count;
                    else if (consumes[i]) ++count;
                return required;
            }();
        };

        // Stack index of each parameter, starting at `base`.
        template <class... A, size_t... I>
        constexpr std::array<int, sizeof...(A)> ArgumentIndices(std::index_sequence<I...>)
        {
            std::array<int, sizeof...(A)> result{};
            [[maybe_unused]] constexpr int widths[] = {ArgumentWidth<A>()..., 0};
            [[maybe_unused]] int index = 0;
            ((result[I] = index, index += widths[I]), ...);
            return result;
        }

        template <class P>
        bool CheckArgument(lua_State* L, int index)
        {
            using D = std::remove_cvref_t<P>;
            if constexpr (std::is_same_v<D, lua_State*> || IsVariadic<P>) return true;
            else return StackOf<P>::Check(L, index);
        }

        template <class P>
        decltype(auto) GetArgument(lua_State* L, int index, int top)
        {
            using D = std::remove_cvref_t<P>;
            if constexpr (std::is_same_v<D, lua_State*>) return L;
            else if constexpr (IsVariadic<P>) return Variadic{L, index, top >= index ? top - index + 1 : 0};
            else return StackOf<P>::Get(L, index);
        }

        template <class P>
        const char* ExpectedName()
        {
            using D = std::remove_cvref_t<P>;
            if constexpr (std::is_same_v<D, lua_State*> || IsVariadic<P>) return "value";
            else return StackOf<P>::Name();
        }

        [[noreturn]] void ThrowBadArgument(lua_State* L, int index, const std::string& function, const char* expected);

        template <class F, class R, class... A>
        struct Invoker
        {
            using Counts = ArgumentCounts<A...>;
            static constexpr auto indices = ArgumentIndices<A...>(std::index_sequence_for<A...>{});

            // True when the arguments from `base` fit this signature exactly
            // (for choosing among overloads).
            static bool Matches(lua_State* L, int base)
            {
                int given = lua_gettop(L) - base + 1;
                if (given < Counts::min || (!Counts::variadic && given > Counts::max)) return false;
                return MatchesTypes(L, base, std::index_sequence_for<A...>{});
            }
            template <size_t... I>
            static bool MatchesTypes([[maybe_unused]] lua_State* L, [[maybe_unused]] int base, std::index_sequence<I...>)
            {
                return (true && ... && CheckArgument<A>(L, base + indices[I]));
            }

            // Checks each argument and names the first bad one (a single
            // function; extra arguments are ignored as Lua does).
            static void Validate(lua_State* L, int base, const std::string& name)
            {
                ValidateEach(L, base, name, std::index_sequence_for<A...>{});
            }
            template <size_t... I>
            static void ValidateEach([[maybe_unused]] lua_State* L, [[maybe_unused]] int base,
                                     [[maybe_unused]] const std::string& name, std::index_sequence<I...>)
            {
                (void)((CheckArgument<A>(L, base + indices[I]) ||
                        (ThrowBadArgument(L, base + indices[I], name, ExpectedName<A>()), false)) &&
                       ...);
            }

            static int Call(F& f, lua_State* L, int base)
            {
                return CallWith(f, L, base, std::index_sequence_for<A...>{});
            }
            template <size_t... I>
            static int CallWith(F& f, lua_State* L, int base, std::index_sequence<I...>)
            {
                int top = lua_gettop(L);
                if constexpr (std::is_void_v<R>)
                {
                    std::invoke(f, GetArgument<A>(L, base + indices[I], top)...);
                    return 0;
                }
                else
                {
                    return Lua::Push(L, std::invoke(f, GetArgument<A>(L, base + indices[I], top)...));
                }
            }
        };

        template <class F, class R, class... A>
        Invoker<F, R, A...> MakeInvoker(TypeList<A...>);

        template <class F>
        using InvokerOf = decltype(MakeInvoker<F, typename SignatureT<F>::Return>(typename SignatureT<F>::Args{}));

        // A callable held by a Lua closure: a full userdata upvalue owns it.
        struct Callable
        {
            std::string name;
            virtual ~Callable() = default;
            // Pushes the results and returns their count; throws on errors.
            virtual int Call(lua_State* L) = 0;
        };

        template <class... F>
        struct OverloadSet final : Callable
        {
            std::tuple<F...> functions;
            explicit OverloadSet(F... f) : functions(std::move(f)...) {}

            int Call(lua_State* L) override
            {
                if constexpr (sizeof...(F) == 1)
                {
                    using I = InvokerOf<std::tuple_element_t<0, std::tuple<F...>>>;
                    I::Validate(L, 1, name);
                    return I::Call(std::get<0>(functions), L, 1);
                }
                else
                {
                    int results = -1;
                    TryEach(L, results, std::index_sequence_for<F...>{});
                    if (results < 0) throw ScriptError(NoMatchingOverload);
                    return results;
                }
            }
            template <size_t... I>
            void TryEach(lua_State* L, int& results, std::index_sequence<I...>)
            {
                (void)((TryOne<I>(L, results)) || ...);
            }
            template <size_t I>
            bool TryOne(lua_State* L, int& results)
            {
                using Fn = std::tuple_element_t<I, std::tuple<F...>>;
                using Inv = InvokerOf<Fn>;
                if (!Inv::Matches(L, 1)) return false;
                results = Inv::Call(std::get<I>(functions), L, 1);
                return true;
            }
        };

        // Pushes a C closure that owns the callable.
        void PushCallable(lua_State* L, std::unique_ptr<Callable> callable);
    }

    // Pushes a Lua function calling the first matching overload.
    template <class... F>
    void PushFunction(lua_State* L, const char* name, F... functions)
    {
        auto set = std::make_unique<Detail::OverloadSet<F...>>(std::move(functions)...);
        set->name = name ? name : "?";
        Detail::PushCallable(L, std::move(set));
    }

    // Sets a global function (overloads tried in order).
    template <class... F>
    void Function(lua_State* L, const char* name, F... functions)
    {
        PushFunction(L, name, std::move(functions)...);
        lua_setglobal(L, name);
    }

    namespace Detail
    {
        template <class T>
        int CastTo(lua_State* L)
        {
            if (ToObject<T>(L, 1))
                lua_settop(L, 1);
            else
                lua_pushnil(L);
            return 1;
        }
    }

    // Sets a global cast to the object class T: any value gives itself
    // when it is a T and nil otherwise. An object already has its one
    // userdata, so a cast makes nothing and cannot fail: scripts call
    // casts in loops over mixed objects.
    template <class T>
    void Cast(lua_State* L, const char* name)
    {
        static_assert(std::is_base_of_v<Object, T>, "casts are to engine object classes");
        lua_pushcfunction(L, &Detail::CastTo<T>);
        lua_setglobal(L, name);
    }

    // Sets a global value.
    template <class T>
    void Constant(lua_State* L, const char* name, const T& value)
    {
        Lua::Push(L, value);
        lua_setglobal(L, name);
    }

    // A named integer for the tables of constants scripts see.
    struct NamedValue
    {
        const char* name;
        lua_Integer value;
    };

    // Sets a global for every entry of a table of NamedValue.
    template <class Table>
    void Constants(lua_State* L, const Table& values)
    {
        for (const NamedValue& v : values) Constant(L, v.name, v.value);
    }

    // ------------------------------------------------------------------
    // Classes
    // ------------------------------------------------------------------

    namespace Detail
    {
        // Property and key handlers are also reachable as plain functions
        // (getmetatable(v).__index(other, k)), so they check self first.
        template <class T>
        void CheckSelf(lua_State* L, const char* handler)
        {
            if (!StackOf<T>::Check(L, 1)) ThrowBadArgument(L, 1, handler, StackOf<T>::Name());
        }

        // A property's getter and setter, called by the class's index and
        // new-index handlers: self at stack index 1, key at 2, value at 3.
        struct Property
        {
            std::string name;
            virtual ~Property() = default;
            virtual int Get(lua_State* L) = 0;
            virtual bool Writable() const = 0;
            virtual void Set(lua_State* L) = 0;
        };

        struct NoSetter
        {
        };

        template <class T, class G, class S>
        struct PropertyOf final : Property
        {
            G getter;
            S setter;
            PropertyOf(G g, S s) : getter(std::move(g)), setter(std::move(s)) {}

            int Get(lua_State* L) override
            {
                CheckSelf<T>(L, name.c_str());
                if constexpr (std::is_invocable_v<G&, T&, lua_State*>)
                    return Lua::Push(L, std::invoke(getter, StackOf<T>::Get(L, 1), L));
                else
                    return Lua::Push(L, std::invoke(getter, StackOf<T>::Get(L, 1)));
            }
            bool Writable() const override { return !std::is_same_v<S, NoSetter>; }
            void Set(lua_State* L) override
            {
                if constexpr (!std::is_same_v<S, NoSetter>)
                    SetWith(L, typename SignatureT<S>::Args{});
            }
            template <class Self, class V>
            void SetWith(lua_State* L, TypeList<Self, V>)
            {
                CheckSelf<T>(L, name.c_str());
                if (!StackOf<V>::Check(L, 3)) ThrowBadArgument(L, 3, name, StackOf<V>::Name());
                std::invoke(setter, StackOf<T>::Get(L, 1), StackOf<V>::Get(L, 3));
            }
        };

        // Integer keys (v[0]) and the fallback for unknown keys.
        struct KeyHandler
        {
            virtual ~KeyHandler() = default;
            virtual int Get(lua_State* L) = 0;  // self 1, key 2
            virtual bool Set(lua_State* L) = 0; // self 1, key 2, value 3; false when read-only
        };

        template <class T, class G, class S>
        struct IntegerKeys final : KeyHandler
        {
            G getter;
            S setter;
            IntegerKeys(G g, S s) : getter(std::move(g)), setter(std::move(s)) {}
            int Get(lua_State* L) override
            {
                CheckSelf<T>(L, "__index");
                return Lua::Push(L, std::invoke(getter, StackOf<T>::Get(L, 1), ToIntegerKey(L, 2)));
            }
            bool Set(lua_State* L) override
            {
                if constexpr (std::is_same_v<S, NoSetter>)
                    return false;
                else
                {
                    SetWith(L, typename SignatureT<S>::Args{});
                    return true;
                }
            }
            template <class Self, class K, class V>
            void SetWith(lua_State* L, TypeList<Self, K, V>)
            {
                CheckSelf<T>(L, "__newindex");
                if (!StackOf<V>::Check(L, 3)) ThrowBadArgument(L, 3, "__newindex", StackOf<V>::Name());
                std::invoke(setter, StackOf<T>::Get(L, 1), ToIntegerKey(L, 2), StackOf<V>::Get(L, 3));
            }
        };

        template <class T, class G, class S>
        struct FallbackKeys final : KeyHandler
        {
            G getter;
            S setter;
            FallbackKeys(G g, S s) : getter(std::move(g)), setter(std::move(s)) {}
            int Get(lua_State* L) override
            {
                CheckSelf<T>(L, "__index");
                return Lua::Push(L, std::invoke(getter, StackOf<T>::Get(L, 1), LuaReference(L, 2)));
            }
            bool Set(lua_State* L) override
            {
                if constexpr (std::is_same_v<S, NoSetter>)
                    return false;
                else
                {
                    CheckSelf<T>(L, "__newindex");
                    std::invoke(setter, StackOf<T>::Get(L, 1), LuaReference(L, 2), LuaReference(L, 3));
                    return true;
                }
            }
        };

        // Non-template parts of class registration (LuaBinding.cpp).
        class ClassBuilder
        {
        public:
            ClassBuilder(lua_State* L, ClassInfo* cls, const char* name);
            ~ClassBuilder();
            ClassBuilder(const ClassBuilder&) = delete;
            ClassBuilder& operator=(const ClassBuilder&) = delete;

            void SetBase(ClassInfo* base);
            void AddMember(const char* name);          // the function on top of the stack
            void AddMeta(const char* name);            // the function on top of the stack
            void AddProperty(std::unique_ptr<Property> p);
            void SetIntegerKeys(std::unique_ptr<KeyHandler> handler);
            void SetFallbackKeys(std::unique_ptr<KeyHandler> handler);
            lua_State* State() const { return L; }

        protected:
            lua_State* L;
            ClassInfo* cls;
            int metatable; // absolute stack indices while building
            int record;    // the class's private table: properties, key handlers, base
            int classTable;
        };
    }

    // Registers the class T under a Lua name: a global class table of that
    // name holds its methods and `new`; values and objects of T get the
    // class's metatable.
    template <class T>
    class Class : public Detail::ClassBuilder
    {
    public:
        Class(lua_State* L, const char* name) : ClassBuilder(L, &ClassOf<T>(), name)
        {
            if constexpr (std::is_base_of_v<Object, T> && !std::is_same_v<T, Object>)
                SetBase(&ClassOf<Object>());
        }

        // Names T's base class in the binding; throws std::logic_error when
        // the base is not registered yet.
        template <class B>
        Class& Base()
        {
            static_assert(std::is_base_of_v<B, T>);
            SetBase(&ClassOf<B>());
            return *this;
        }

        // `new` with T's constructor for these argument types.
        template <class... A>
        Class& Constructor()
        {
            if constexpr (std::is_base_of_v<Object, T>)
                return Static("new", [](A... a) { return std::make_shared<T>(std::forward<A>(a)...); });
            else
                return Static("new", [](A... a) { return T(std::forward<A>(a)...); });
        }

        // A method (self is the first argument); overloads are tried in order.
        template <class... F>
        Class& Method(const char* name, F... functions)
        {
            PushFunction(L, name, std::move(functions)...);
            AddMember(name);
            return *this;
        }

        // A function in the class table called without self.
        template <class... F>
        Class& Static(const char* name, F... functions)
        {
            return Method(name, std::move(functions)...);
        }

        // A metamethod. Equality never raises: operands that match no
        // overload of "__eq" compare unequal.
        template <class... F>
        Class& Meta(const char* name, F... functions)
        {
            if (std::string_view(name) == "__eq")
                PushFunction(L, name, std::move(functions)..., [](Variadic) { return false; });
            else
                PushFunction(L, name, std::move(functions)...);
            AddMeta(name);
            return *this;
        }

        // A read-write property bound to a data member.
        template <class M, class C>
        Class& Field(const char* name, M C::*member)
        {
            return Property(
                name, [member](T& self) -> const M& { return self.*member; },
                [member](T& self, const M& v) { self.*member = v; });
        }

        template <class M, class C>
        Class& ReadOnly(const char* name, M C::*member)
        {
            return ReadOnly(name, [member](T& self) -> const M& { return self.*member; });
        }

        // A property computed by a getter (self) and stored by a setter (self, value).
        template <class G, class S>
        Class& Property(const char* name, G getter, S setter)
        {
            auto p = std::make_unique<Detail::PropertyOf<T, G, S>>(std::move(getter), std::move(setter));
            p->name = name;
            AddProperty(std::move(p));
            return *this;
        }

        template <class G>
        Class& ReadOnly(const char* name, G getter)
        {
            return Property(name, std::move(getter), Detail::NoSetter{});
        }

        // Integer keys: getter (self, int) and setter (self, int, value).
        template <class G, class S = Detail::NoSetter>
        Class& IntegerIndex(G getter, S setter = {})
        {
            SetIntegerKeys(std::make_unique<Detail::IntegerKeys<T, G, S>>(std::move(getter), std::move(setter)));
            return *this;
        }

        // Keys the class does not bind itself: getter (self, key) and
        // setter (self, key, value), keys and values as LuaReference.
        template <class G, class S = Detail::NoSetter>
        Class& UnknownKeys(G getter, S setter = {})
        {
            SetFallbackKeys(std::make_unique<Detail::FallbackKeys<T, G, S>>(std::move(getter), std::move(setter)));
            return *this;
        }

        // The table Object::debug gives for objects of T and of subclasses
        // that register none of their own.
        template <LuaReference (*Builder)(T&, lua_State*)>
        Class& DebugTable()
        {
            static_assert(std::is_base_of_v<Object, T>);
            cls->debugTable = [](Object& object, lua_State* state) { return Builder(static_cast<T&>(object), state); };
            return *this;
        }

        // Unknown keys read and write the object's script fields
        // (Object::GetField and Object::SetField, virtual).
        Class& ScriptFields()
        {
            static_assert(std::is_base_of_v<Object, T>);
            return UnknownKeys(
                [](T& self, const LuaReference& key) -> LuaReference {
                    return self.GetField(KeyText(key));
                },
                [](T& self, const LuaReference& key, const LuaReference& value) {
                    self.SetField(KeyText(key), value);
                });
        }

    private:
        static std::string KeyText(const LuaReference& key);
    };

    // ------------------------------------------------------------------
    // References
    // ------------------------------------------------------------------

    // The referenced value converted to T (a default T when it does not convert).
    template <class T>
    T Get(const LuaReference& ref)
    {
        lua_State* L = ref.State();
        if (!L) return T();
        ref.Push(L);
        T result = StackOf<T>::Check(L, -1) ? T(StackOf<T>::Get(L, -1)) : T();
        lua_pop(L, 1);
        return result;
    }

    template <class T>
    bool Is(const LuaReference& ref)
    {
        lua_State* L = ref.State();
        if (!L) return false;
        ref.Push(L);
        bool result = StackOf<T>::Check(L, -1);
        lua_pop(L, 1);
        return result;
    }

    // A new reference to the C++ value converted to Lua.
    template <class T>
    LuaReference MakeReference(lua_State* L, T&& value)
    {
        Lua::Push(L, std::forward<T>(value));
        return LuaReference::Pop(L);
    }

    // A reference to a new empty table.
    LuaReference NewTable(lua_State* L);

    namespace Detail
    {
        LuaReference DebugTableOf(const ClassInfo* cls, Object& object, lua_State* L);
    }

    // The debug table class B gives the object (B's own builder or its
    // nearest base's): the start of a subclass's table.
    template <class B>
    LuaReference DebugTableAs(B& object, lua_State* L)
    {
        return Detail::DebugTableOf(&ClassOf<B>(), object, L);
    }

    // Object::debug's maker: the table of the object's most derived
    // registered class. The Lua state installs it when it is made.
    LuaReference MakeDebugTable(Object& object, lua_State* L);

    // Raw table access through a reference (no metamethods).
    template <class K, class V>
    void SetField(const LuaReference& table, const K& key, const V& value)
    {
        lua_State* L = table.State();
        table.Push(L);
        Lua::Push(L, key);
        Lua::Push(L, value);
        lua_rawset(L, -3);
        lua_pop(L, 1);
    }

    template <class T = LuaReference, class K>
    T GetField(const LuaReference& table, const K& key)
    {
        lua_State* L = table.State();
        table.Push(L);
        Lua::Push(L, key);
        lua_rawget(L, -2);
        T result = StackOf<T>::Check(L, -1) ? T(StackOf<T>::Get(L, -1)) : T();
        lua_pop(L, 2);
        return result;
    }

    template <class T>
    std::string Class<T>::KeyText(const LuaReference& key)
    {
        return Get<std::string>(key);
    }
}
