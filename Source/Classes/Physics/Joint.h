#pragma once

#include "Core/Object.h"

namespace Veltrane
{
    // A physical link between two entities. For now only what an entity
    // calls when it is destroyed; joints themselves come with physics.
    class Joint : public Object
    {
    public:
        bool broken = false;
        // The hinge angle in degrees or the slider position the last
        // physics step reported.
        float offset = 0.0f;

        // Takes the joint out of the simulation.
        virtual void Break();
    };
}
