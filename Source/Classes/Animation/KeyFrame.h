#pragma once

#include "Math/Quat.h"
#include "Math/Vec3.h"

struct lua_State;

namespace Veltrane
{
    class LuaReference;

    // One bone's local pose at one key of an animation. Sequences hold keys
    // by value, so the record stays plain.
    class KeyFrame
    {
    public:
        Vec3 position;
        float scale = 1.0f;
        Quat rotation;

        // A new table with "position", "rotation" and "scale".
        LuaReference debug(lua_State* L) const;
    };
}
