#pragma once

#include "Physics/PhysicsNode.h"

namespace Veltrane::Physics
{
    // The physics mirror of an entity steered as a player character. For
    // now it keeps what it receives; the controller comes with players.
    class PhysicsPlayer : public PhysicsNode
    {
    public:
        // What the entity's SetInput sends: heading in degrees, sideways,
        // forward and jump speeds, crouching, and the speed changes allowed
        // per second.
        struct ControllerInput
        {
            float angle = 0.0f;
            float strafe = 0.0f;
            float move = 0.0f;
            float jump = 0.0f;
            bool crouch = false;
            float maxAcceleration = 40.0f;
            float maxDeceleration = 15.0f;
        };

        float height = 1.8f;
        float stepHeight = 0.51f;
        float radius = 0.4f;
        float crouchHeight = 1.2f;
        ControllerInput input;
        Mat4 previousMatrix;
        Mat4 currentMatrix;
        // The player's own mass, used when it pushes bodies.
        float controllerMass = 0.0f;
        // The controller's crouching state, which the step reports.
        bool crouched = false;

        void SetMatrix(const Mat4& matrix) override;
        void SetMass(float mass) override;
        virtual void SetInput(const ControllerInput& input);
    };
}
