#pragma once

#include <memory>

#include "Core/Object.h"
#include "Math/Mat4.h"
#include "Math/Vec2.h"
#include "Math/Vec3.h"

namespace Veltrane
{
    class Entity;
}

namespace Veltrane::Physics
{
    class PhysicsShape;
    class PhysicsWorld;

    // The physics thread's mirror of an entity. The entity fills its fields
    // before any command reaches it and afterwards drives it only through
    // commands on its world's physics thread. For now the node keeps what it
    // receives; the library body comes with the physics bodies.
    class PhysicsNode : public Object
    {
    public:
        float mass = 0.0f;
        Vec2 damping = Vec2(0.1f, 0.1f);
        std::weak_ptr<Entity> entity;
        std::shared_ptr<PhysicsWorld> world;
        std::shared_ptr<PhysicsShape> shape;
        // Queued for the next step.
        Vec3 force;
        Vec3 torque;
        bool gravity = true;
        // Without scale.
        Mat4 matrix;
        Vec3 scale = Vec3(1.0f);
        bool swept = false;
        int collisionType = 0;
        float staticFriction = 0.9f;
        float kineticFriction = 0.5f;
        float elasticity = 0.4f;
        bool recordCollisions = false;
        // Made in physics mode 6: a rigid body the collider's shape flags choose.
        bool modesix = false;
        // Between CreateBody and DestroyBody.
        bool bodycreated = false;
        Vec3 velocity;
        Vec3 omega;

        virtual void SetElasticity(float elasticity);
        virtual void SetFriction(float kinetic, float statical);
        virtual void DestroyBody();
        virtual void SetDamping(float linear, float angular);
        virtual void AddPointForce(float fx, float fy, float fz, float px, float py, float pz, bool global);
        virtual void SetMatrix(const Mat4& matrix);
        virtual void SetGravityMode(bool mode);
        virtual void AddForce(float x, float y, float z);
        virtual void AddTorque(float x, float y, float z);
        virtual void SetSweptCollision(bool mode);
        virtual void CreateBody();
        virtual void SetMass(float mass);
        virtual void SetShape(std::shared_ptr<PhysicsShape> shape);
        virtual void SetVelocity(float x, float y, float z);
        virtual void SetOmega(float x, float y, float z);
        virtual void SetRecordCollisions(bool record);
        virtual void SetCollisionType(int type);
        // What the step reports of the body. Only player bodies are ever
        // airborne.
        virtual bool GetAirborne();
        virtual Vec3 GetVelocity();
        virtual Vec3 GetOmega();

        void SetCollisionCallbacks(bool on) { SetRecordCollisions(on); }
        void SetAngularVelocity(const Vec3& v) { SetOmega(v.x, v.y, v.z); }
    };
}
