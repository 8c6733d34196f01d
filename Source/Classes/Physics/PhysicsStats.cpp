/*
 * Assigns a freshly made value, whose member initializers put every counter at 0.
 */
#include "Physics/PhysicsStats.h"

namespace Veltrane
{
    void PhysicsStats::Reset()
    {
        *this = PhysicsStats();
    }
}
