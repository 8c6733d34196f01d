#pragma once

#include <string>

struct lua_State;

namespace Veltrane
{
    // A reference to a Lua value in the registry of the engine's Lua state,
    // owning one registry slot. Copying takes a new slot; destroying releases
    // it (on the Lua thread; a reference dropped on another thread is queued
    // and released there later). References are anchored to the main state,
    // never to a coroutine, so they stay valid after a coroutine dies.
    class LuaReference
    {
    public:
        LuaReference() noexcept = default;
        // References the value at the stack index (the stack is unchanged).
        LuaReference(lua_State* L, int index);
        LuaReference(const LuaReference& other);
        LuaReference(LuaReference&& other) noexcept;
        LuaReference& operator=(const LuaReference& other);
        LuaReference& operator=(LuaReference&& other) noexcept;
        ~LuaReference();

        // Takes the value on top of the stack and pops it.
        static LuaReference Pop(lua_State* L);
        // A reference to nil in the state.
        static LuaReference Nil(lua_State* L);

        // Holds a reference (possibly to nil).
        bool Valid() const noexcept { return L != nullptr && ref != NoRef; }
        // The Lua type of the value: LUA_TNONE for an empty reference.
        int Type() const;
        bool IsNil() const;
        bool IsFunction() const;
        bool IsTable() const;

        // Pushes the value (nil when empty) onto L, which must belong to the
        // same Lua state; the one-argument form pushes onto the main thread.
        void Push(lua_State* L) const;
        void Push() const { Push(L); }
        lua_State* State() const noexcept { return L; }
        int RegistryIndex() const noexcept { return ref; }
        void Reset();

        bool operator==(const LuaReference& other) const;

    private:
        // LUA_NOREF, spelt out so that this header needs no Lua header
        // (LuaReference.cpp checks that they agree).
        static constexpr int NoRef = -2;

        lua_State* L = nullptr; // main thread of the state
        int ref = NoRef;
    };

    // A function to call in protected mode, with the message handler that
    // errors pass through (by default one that appends a stack traceback).
    struct LuaFunction
    {
        LuaReference function;
        LuaReference handler;

        LuaFunction() = default;
        explicit LuaFunction(const LuaReference& f);
        LuaFunction(const LuaReference& f, const LuaReference& h) : function(f), handler(h) {}
    };

    namespace Core
    {
        // Makes the calling thread the one that owns the Lua state; called
        // once, when the state is made.
        void SetLuaThread();
        // True on the thread that owns the Lua state (and before it exists).
        bool IsLuaThread();
        // Releases references that other threads dropped.
        void ReleasePendingLuaReferences();
        // The message handler of protected calls: appends a stack traceback
        // to a string error; other values pass unchanged.
        int LuaTracebackHandler(lua_State* L);
    }
}
