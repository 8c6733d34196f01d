/*
 * Stores the state a body is given through commands and hands part of it back to the step's
 * result. Most setters overwrite the last value, while forces and torques add up. PhysicsWorld
 * reads the collision type, friction, elasticity and recording flag when two nodes meet, and
 * PhysicsThreadManager reads the matrix and velocities after a step.
 */
#include "Physics/PhysicsNode.h"

namespace Veltrane::Physics
{
    void PhysicsNode::SetElasticity(float value)
    {
        elasticity = value;
    }

    void PhysicsNode::SetFriction(float kinetic, float statical)
    {
        // The kinetic value comes first; it is the one PhysicsWorld::Contacts combines for a pair.
        kineticFriction = kinetic;
        staticFriction = statical;
    }

    void PhysicsNode::DestroyBody()
    {
        bodycreated = false;
        // Gives up the node's share of the world, so a destroyed body no longer keeps that world
        // alive.
        world.reset();
    }

    void PhysicsNode::SetDamping(float linear, float angular)
    {
        damping = Vec2(linear, angular);
    }

    void PhysicsNode::AddPointForce(float fx, float fy, float fz, float, float, float, bool)
    {
        force = force + Vec3(fx, fy, fz);
    }

    void PhysicsNode::SetMatrix(const Mat4& m)
    {
        matrix = m.Normalize();
    }

    void PhysicsNode::SetGravityMode(bool mode)
    {
        gravity = mode;
    }

    void PhysicsNode::AddForce(float x, float y, float z)
    {
        // Adds to what is already queued: (1, 0, 0) followed by (0, 2, 0) leaves (1, 2, 0).
        force = force + Vec3(x, y, z);
    }

    void PhysicsNode::AddTorque(float x, float y, float z)
    {
        torque = torque + Vec3(x, y, z);
    }

    void PhysicsNode::SetSweptCollision(bool mode)
    {
        swept = mode;
    }

    void PhysicsNode::CreateBody()
    {
        bodycreated = true;
    }

    void PhysicsNode::SetMass(float m)
    {
        mass = m;
    }

    void PhysicsNode::SetShape(std::shared_ptr<PhysicsShape> newshape)
    {
        // The parameter already owns a share, so moving it avoids a second reference count change.
        shape = std::move(newshape);
    }

    void PhysicsNode::SetVelocity(float x, float y, float z)
    {
        velocity = Vec3(x, y, z);
    }

    void PhysicsNode::SetOmega(float x, float y, float z)
    {
        omega = Vec3(x, y, z);
    }

    void PhysicsNode::SetRecordCollisions(bool record)
    {
        recordCollisions = record;
    }

    void PhysicsNode::SetCollisionType(int type)
    {
        collisionType = type;
    }

    bool PhysicsNode::GetAirborne()
    {
        return false;
    }

    Vec3 PhysicsNode::GetVelocity()
    {
        return velocity;
    }

    Vec3 PhysicsNode::GetOmega()
    {
        return omega;
    }
}
