#pragma once

#include <cstdint>
#include <span>

struct lua_State;

namespace Veltrane::Core
{
    // One global integer of the Lua interface. Most mirror an engine
    // enumerator, which the table names beside the value so the build fails
    // when the two drift apart; the widget styles and the raw Vulkan format
    // numbers have no enumerator here.
    struct LuaConstant
    {
        static constexpr int64_t NoEngineValue = INT64_MIN;

        const char* name;
        int64_t value;
        int64_t engineValue = NoEngineValue;
    };

    // The shared constant families scripts see (paths, pixel formats, load
    // and save options, events, physics, text, picking, lights, textures,
    // widget styles, sounds, mouse and keys), in registration order, each
    // name once. An enumerator of these families that is not here has no
    // global (the engine's own load bits, unnamed event ids). Constants of
    // one class alone (window styles, texture flags, animation modes) are
    // registered by that class's face.
    std::span<const LuaConstant> LuaConstantTable();

    // Sets a global integer for every entry of the table.
    void BindConstants(lua_State* L);
}
