#pragma once

#include <string>

#include <gtest/gtest.h>

#include "Scripting/LuaBinding.h"
#include "Scripting/LuaState.h"

namespace VeltraneTest
{
    // Runs Lua code in the engine's state; an error comes back as its text.
    class LuaTest : public ::testing::Test
    {
    protected:
        lua_State* L = nullptr;
        int top = 0;

        void SetUp() override
        {
            L = Veltrane::GetLuaState();
            top = lua_gettop(L);
        }
        void TearDown() override { EXPECT_EQ(lua_gettop(L), top) << "the test left values on the Lua stack"; }

        // Empty when the chunk ran without error, else the error text.
        std::string Run(const std::string& code)
        {
            if (luaL_loadbuffer(L, code.data(), code.size(), "test") != LUA_OK || lua_pcall(L, 0, 0, 0) != LUA_OK)
            {
                std::string message = lua_tostring(L, -1) ? lua_tostring(L, -1) : "(non-string error)";
                lua_pop(L, 1);
                return message;
            }
            return {};
        }

        // The value of a Lua expression converted to T; fails the test on errors.
        template <class T>
        T Eval(const std::string& expression)
        {
            std::string code = "return " + expression;
            if (luaL_loadbuffer(L, code.data(), code.size(), "test") != LUA_OK || lua_pcall(L, 0, 1, 0) != LUA_OK)
            {
                ADD_FAILURE() << expression << ": " << (lua_tostring(L, -1) ? lua_tostring(L, -1) : "?");
                lua_pop(L, 1);
                return T();
            }
            T result{};
            if (Veltrane::Lua::StackOf<T>::Check(L, -1))
                result = Veltrane::Lua::StackOf<T>::Get(L, -1);
            else
                ADD_FAILURE() << expression << " gave a " << luaL_typename(L, -1);
            lua_pop(L, 1);
            return result;
        }

        // The error text of an expression that must fail.
        std::string ErrorOf(const std::string& code)
        {
            std::string message = Run(code);
            EXPECT_FALSE(message.empty()) << code << " ran without error";
            return message;
        }
    };
}
