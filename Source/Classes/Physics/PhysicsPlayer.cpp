/*
 * Overrides the node's setters for a player and stores its steering input.
 */
#include "Physics/PhysicsPlayer.h"

namespace Veltrane::Physics
{
    void PhysicsPlayer::SetMatrix(const Mat4& m)
    {
        matrix = m;
        // All three matrices are set together, so no earlier pose remains.
        previousMatrix = m;
        currentMatrix = m;
    }

    void PhysicsPlayer::SetMass(float m)
    {
        // The inherited mass field is left untouched.
        controllerMass = m;
    }

    void PhysicsPlayer::SetInput(const ControllerInput& newinput)
    {
        input = newinput;
    }
}
