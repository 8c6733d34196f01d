/*
 * Keeps Lua values alive from C++ by holding them in registry slots, one slot per non-nil
 * reference. A reference stores the main thread of its state and the slot number; copies take a
 * slot of their own, while moves hand the slot over. Only the release of a slot may happen on
 * another thread: it is queued, and ReleasePendingLuaReferences frees it later on the Lua thread.
 * Copying, pushing and type queries use the Lua stack directly and so belong on the Lua thread.
 */
#include "Core/LuaReference.h"

#include <atomic>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <lua.hpp>

namespace Veltrane
{
    namespace
    {
        lua_State* MainThreadOf(lua_State* L)
        {
            lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_MAINTHREAD);
            lua_State* main = lua_tothread(L, -1);
            lua_pop(L, 1);
            return main;
        }

        // References dropped on a thread other than the Lua thread wait here
        // until the Lua thread releases them.
        struct PendingRelease
        {
            lua_State* L;
            int ref;
        };
        std::mutex pendingMutex;
        std::vector<PendingRelease> pending;
        std::atomic<bool> anyPending{false};

        // Published after luaThread is written, with release and acquire ordering, so a thread
        // that sees true also sees the id.
        std::atomic<bool> luaThreadKnown{false};
        std::thread::id luaThread;

        void Release(lua_State* L, int ref)
        {
            if (!L || ref < 0) return; // LUA_NOREF and LUA_REFNIL own no slot
            if (!Core::IsLuaThread())
            {
                std::lock_guard lock(pendingMutex);
                pending.push_back({L, ref});
                // Set under the same lock that guards the queue, so the drain cannot clear the
                // flag and leave an entry behind.
                anyPending = true;
                return;
            }
            luaL_unref(L, LUA_REGISTRYINDEX, ref);
        }
    }

    namespace Core
    {
        void SetLuaThread()
        {
            luaThread = std::this_thread::get_id();
            luaThreadKnown.store(true, std::memory_order_release);
        }

        bool IsLuaThread()
        {
            return !luaThreadKnown.load(std::memory_order_acquire) || std::this_thread::get_id() == luaThread;
        }

        int LuaTracebackHandler(lua_State* L)
        {
            // Numbers also convert to a message here; for other values such as tables lua_tostring
            // gives null. Level 1 leaves this handler out of the traceback.
            if (const char* message = lua_tostring(L, 1))
                luaL_traceback(L, L, message, 1);
            else
                lua_settop(L, 1);
            return 1;
        }

        void ReleasePendingLuaReferences()
        {
            // The relaxed read keeps the empty case cheap; an entry missed now is picked up by a
            // later call.
            if (!anyPending.load(std::memory_order_relaxed) || !IsLuaThread()) return;
            std::vector<PendingRelease> batch;
            {
                std::lock_guard lock(pendingMutex);
                batch.swap(pending);
                anyPending = false;
            }
            for (auto& p : batch) luaL_unref(p.L, LUA_REGISTRYINDEX, p.ref);
        }
    }

    LuaReference::LuaReference(lua_State* state, int index)
    {
        if (!state) return;
        L = MainThreadOf(state);
        // luaL_ref pops what it stores, so a copy is pushed first to leave the caller's stack as
        // it was.
        lua_pushvalue(state, index);
        ref = luaL_ref(state, LUA_REGISTRYINDEX);
    }

    LuaReference LuaReference::Pop(lua_State* state)
    {
        LuaReference r;
        r.L = MainThreadOf(state);
        r.ref = luaL_ref(state, LUA_REGISTRYINDEX);
        return r;
    }

    LuaReference LuaReference::Nil(lua_State* state)
    {
        LuaReference r;
        r.L = MainThreadOf(state);
        r.ref = LUA_REFNIL;
        return r;
    }

    LuaReference::LuaReference(const LuaReference& other)
    {
        if (!other.L) return;
        L = other.L;
        if (other.ref < 0)
            ref = other.ref;
        else
        {
            lua_rawgeti(L, LUA_REGISTRYINDEX, other.ref);
            ref = luaL_ref(L, LUA_REGISTRYINDEX);
        }
    }

    LuaReference::LuaReference(LuaReference&& other) noexcept
        : L(std::exchange(other.L, nullptr)), ref(std::exchange(other.ref, LUA_NOREF))
    {
    }

    LuaReference& LuaReference::operator=(const LuaReference& other)
    {
        if (this != &other)
        {
            // The new slot is taken before the move releases the old one.
            LuaReference copy(other);
            *this = std::move(copy);
        }
        return *this;
    }

    LuaReference& LuaReference::operator=(LuaReference&& other) noexcept
    {
        // Without this check a self-move would release the slot and still keep its number.
        if (this != &other)
        {
            Release(L, ref);
            L = std::exchange(other.L, nullptr);
            ref = std::exchange(other.ref, LUA_NOREF);
        }
        return *this;
    }

    LuaReference::~LuaReference()
    {
        Release(L, ref);
    }

    void LuaReference::Reset()
    {
        Release(L, ref);
        L = nullptr;
        ref = LUA_NOREF;
    }

    bool LuaReference::IsNil() const
    {
        // LUA_TNONE is below LUA_TNIL, so an empty reference counts as nil too.
        return Type() <= LUA_TNIL;
    }

    bool LuaReference::IsFunction() const
    {
        return Type() == LUA_TFUNCTION;
    }

    bool LuaReference::IsTable() const
    {
        return Type() == LUA_TTABLE;
    }

    int LuaReference::Type() const
    {
        static_assert(NoRef == LUA_NOREF);
        if (!L || ref == LUA_NOREF) return LUA_TNONE;
        if (ref == LUA_REFNIL) return LUA_TNIL;
        int type = lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
        lua_pop(L, 1);
        return type;
    }

    void LuaReference::Push(lua_State* target) const
    {
        if (!target) return;
        if (!L || ref < 0)
            lua_pushnil(target);
        else
            lua_rawgeti(target, LUA_REGISTRYINDEX, ref);
    }

    bool LuaReference::operator==(const LuaReference& other) const
    {
        // Two empty references are equal, but an empty one differs from a reference to nil, which
        // has a state. The comparison below is raw, so no __eq metamethod runs.
        if (!L || !other.L) return !L && !other.L;
        Push(L);
        other.Push(L);
        bool same = lua_rawequal(L, -1, -2) != 0;
        lua_pop(L, 2);
        return same;
    }

    LuaFunction::LuaFunction(const LuaReference& f) : function(f)
    {
        lua_State* L = f.State();
        // An empty function reference has no state to hold a handler, so the handler stays empty
        // as well.
        if (!L) return;
        lua_pushcfunction(L, &Core::LuaTracebackHandler);
        handler = LuaReference::Pop(L);
    }
}
