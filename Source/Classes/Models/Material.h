#pragma once

#include "Core/Object.h"

namespace Veltrane
{
    // A surface material. For now it carries the two flags that picking
    // reads; textures, shading and its render mirror come with the models
    // subsystem.
    class Material : public Object
    {
    public:
        // Picking ignores surfaces whose material is not pickable.
        bool GetPickable() const { return pickable; }
        void SetPickable(bool on) { pickable = on; }
        // Whether surfaces with this material cast shadows.
        bool GetShadow() const { return shadow; }
        void SetShadow(bool on) { shadow = on; }

    private:
        bool pickable = true;
        bool shadow = true;
    };
}
