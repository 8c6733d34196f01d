#pragma once

#include "Math/Quat.h"
#include "Math/Vec3.h"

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
    };
}
