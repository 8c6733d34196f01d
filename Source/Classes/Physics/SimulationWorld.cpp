/*
 * Steps a Bullet dynamics world in equal substeps and puts one listener between the library's
 * stages. Update runs Advance; in each substep the broad phase's overlapping pairs pass through
 * NearCallback, and the contacts the narrow phase finds pass through WalkContacts before the
 * solver runs. The dispatcher and the stepped world hold a reference to the same Library, so a
 * listener set there is seen by both. The constructor builds the library's objects in the order
 * they depend on each other, and the destructor empties the world before they go.
 */
#include "Physics/SimulationWorld.h"

#include <algorithm>
#include <cmath>

#include "Physics/SimulationLibrary.h"

namespace Veltrane::Physics
{
    namespace
    {
        Vec3 FromBullet(const btVector3& v)
        {
            return Vec3(float(v.x()), float(v.y()), float(v.z()));
        }

        // The cast is unchecked, so the user pointer must have been stored as a PhysicsNode
        // pointer. A null one stays null and reaches the listener that way.
        PhysicsNode* NodeOf(const btCollisionObject* object)
        {
            return static_cast<PhysicsNode*>(object->getUserPointer());
        }

        // A dispatcher that knows whose pairs it dispatches.
        class SimulationDispatcher : public btCollisionDispatcher
        {
        public:
            // Keeps only a reference to the library that owns it, so it must not be used after
            // that library is gone.
            SimulationDispatcher(btCollisionConfiguration* configuration, SimulationWorld::Library& library)
                : btCollisionDispatcher(configuration), library(library)
            {
            }

            SimulationWorld::Library& library;
            // The manifolds of one pair, kept between calls for their memory.
            btManifoldArray manifolds;
        };

        // A pair whose boxes overlap, every substep: the listener decides
        // whether the library collides it. A pair let through loses the
        // contacts an earlier substep found, or the solver would go on
        // pushing the bodies apart.
        void NearCallback(btBroadphasePair& pair, btCollisionDispatcher& dispatcher, const btDispatcherInfo& info)
        {
            // Holds only because the constructor installs this callback on a SimulationDispatcher
            // and on no other kind.
            auto& simulation = static_cast<SimulationDispatcher&>(dispatcher);
            SimulationListener* listener = simulation.library.listener;
            const auto* object0 = static_cast<const btCollisionObject*>(pair.m_pProxy0->m_clientObject);
            const auto* object1 = static_cast<const btCollisionObject*>(pair.m_pProxy1->m_clientObject);
            // Without a listener every pair takes the library's default path.
            if (!listener || listener->Overlap(NodeOf(object0), NodeOf(object1), 0))
            {
                btCollisionDispatcher::defaultNearCallback(pair, dispatcher, info);
                return;
            }
            // A pair that has not been collided yet has no algorithm, and so no contacts to clear.
            if (!pair.m_algorithm) return;
            // The algorithm appends its manifolds to the array, so the previous pair's must be out
            // first; resize(0) keeps the memory.
            simulation.manifolds.resize(0);
            pair.m_algorithm->getAllContactManifolds(simulation.manifolds);
            // The algorithm keeps its manifolds; only their points go, which makes WalkContacts
            // skip them with a count of 0.
            for (int n = 0; n < simulation.manifolds.size(); ++n) simulation.manifolds[n]->clearManifold();
        }

        // The library's dynamics world, stepped a fixed number of equal
        // substeps at a time (its own stepping counts substeps from
        // accumulated time, which may come out one short), and handing each
        // substep's contacts to the listener between the narrow phase and
        // the solver: the approach speed is the one the solver is about to
        // resolve, and the material applies to that very solve.
        class SteppedWorld : public btDiscreteDynamicsWorld
        {
        public:
            SteppedWorld(SimulationWorld::Library& library)
                : btDiscreteDynamicsWorld(library.dispatcher.get(), library.broadphase.get(), library.solver.get(),
                                          library.configuration.get()),
                  library(library)
            {
            }

            // What the library's own stepping does for count substeps, with
            // no time left over for interpolation.
            void Advance(btScalar seconds, int count)
            {
                // For example, 1/60 s in 2 substeps gives 1/120 s each. The count is at least 1
                // because SetSubsteps clamps it, so this never divides by zero.
                const btScalar substep = seconds / btScalar(count);
                // Kinematic bodies get their velocity from how far they moved over the whole step,
                // so this takes all the seconds and not one substep.
                saveKinematicState(seconds);
                // Gravity goes in once as a force and acts in every substep, because forces are
                // cleared only after the loop.
                applyGravity();
                for (int n = 0; n < count; ++n)
                {
                    internalSingleStepSimulation(substep);
                    synchronizeMotionStates();
                }
                clearForces();
            }

            // The library calls this inside each substep. WalkContacts has to come first, since
            // the solver reads the materials it writes back.
            void solveConstraints(btContactSolverInfo& info) override
            {
                if (library.listener) WalkContacts();
                btDiscreteDynamicsWorld::solveConstraints(info);
            }

        private:
            // Copies each touching manifold's points into the shared array, shows them to the
            // listener and writes the materials back by index. Entry n returns to point n, so the
            // listener must keep the order and leave at least as many entries as it was given.
            void WalkContacts()
            {
                std::vector<SimulationContact>& contacts = library.contacts;
                btDispatcher* dispatcher = getDispatcher();
                const int manifoldcount = dispatcher->getNumManifolds();
                for (int m = 0; m < manifoldcount; ++m)
                {
                    btPersistentManifold* manifold = dispatcher->getManifoldByIndexInternal(m);
                    const int count = manifold->getNumContacts();
                    // A manifold can outlive its points while the boxes still overlap; the
                    // listener hears only of pairs that have some.
                    if (count == 0) continue;
                    const btCollisionObject* object0 = manifold->getBody0();
                    const btCollisionObject* object1 = manifold->getBody1();
                    // Null for an object that is not a rigid body; its velocity then counts as
                    // zero below.
                    const btRigidBody* body0 = btRigidBody::upcast(object0);
                    const btRigidBody* body1 = btRigidBody::upcast(object1);
                    const bool concave0 = object0->getCollisionShape()->isConcave();
                    const bool concave1 = object1->getCollisionShape()->isConcave();
                    contacts.clear();
                    for (int n = 0; n < count; ++n)
                    {
                        const btManifoldPoint& point = manifold->getContactPoint(n);
                        // The velocity of the body at the contact, spin included, which is why the
                        // point is taken relative to the centre of mass.
                        const btVector3 velocity0 =
                            body0 ? body0->getVelocityInLocalPoint(point.getPositionWorldOnA() -
                                                                   body0->getCenterOfMassPosition())
                                  : btVector3(0, 0, 0);
                        const btVector3 velocity1 =
                            body1 ? body1->getVelocityInLocalPoint(point.getPositionWorldOnB() -
                                                                   body1->getCenterOfMassPosition())
                                  : btVector3(0, 0, 0);
                        SimulationContact contact;
                        contact.position = FromBullet(point.getPositionWorldOnB());
                        contact.normal = FromBullet(point.m_normalWorldOnB);
                        // Only the concave side's index names a triangle; when both are concave,
                        // the second body's is reported.
                        contact.faceattribute = concave1 ? point.m_index1 : concave0 ? point.m_index0 : 0;
                        // The normal points toward the first body, hence the minus sign: with
                        // normal (0, 1, 0), a first body falling at (0, -3, 0) onto a resting one
                        // gives a speed of 3.
                        contact.speed = float(-(velocity0 - velocity1).dot(point.m_normalWorldOnB));
                        contact.elasticity = float(point.m_combinedRestitution);
                        contact.friction = float(point.m_combinedFriction);
                        contacts.push_back(contact);
                    }
                    library.listener->Contacts(NodeOf(object0), NodeOf(object1), contacts, 0);
                    for (int n = 0; n < count; ++n)
                    {
                        btManifoldPoint& point = manifold->getContactPoint(n);
                        // Only the material comes back; a listener's changes to position, normal
                        // or speed have no effect. An elasticity of 2.5 becomes 2, a friction of 0
                        // becomes 0.01.
                        point.m_combinedRestitution = std::clamp(contacts[size_t(n)].elasticity, 0.0f, 2.0f);
                        point.m_combinedFriction = std::clamp(contacts[size_t(n)].friction, 0.01f, 2.0f);
                    }
                }
            }

            SimulationWorld::Library& library;
        };
    }

    SimulationWorld::SimulationWorld() : library(std::make_unique<Library>())
    {
        Library& made = *library;
        made.configuration = std::make_unique<btDefaultCollisionConfiguration>();
        auto dispatcher = std::make_unique<SimulationDispatcher>(made.configuration.get(), made);
        dispatcher->setNearCallback(&NearCallback);
        made.dispatcher = std::move(dispatcher);
        made.broadphase = std::make_unique<btDbvtBroadphase>();
        made.solver = std::make_unique<btSequentialImpulseConstraintSolver>();
        made.world = std::make_unique<SteppedWorld>(made);
        made.world->setGravity(btVector3(0, 0, 0));
    }

    SimulationWorld::~SimulationWorld()
    {
        // Bodies and constraints belong to whoever made them; the world lets
        // go of them before it goes.
        btDiscreteDynamicsWorld& world = *library->world;
        // Constraints go first, while the bodies they refer to are still in the world. Counting
        // down removes the last entry each time, so no other entry changes its index.
        for (int n = world.getNumConstraints() - 1; n >= 0; --n) world.removeConstraint(world.getConstraint(n));
        btCollisionObjectArray& objects = world.getCollisionObjectArray();
        for (int n = objects.size() - 1; n >= 0; --n) world.removeCollisionObject(objects[n]);
    }

    void SimulationWorld::SetListener(SimulationListener* listener)
    {
        library->listener = listener;
    }

    void SimulationWorld::SetThreadsCount(int count)
    {
        threads = std::clamp(count, 1, MaxThreads);
    }

    int SimulationWorld::GetSolverIterations() const
    {
        return library->world->getSolverInfo().m_numIterations;
    }

    void SimulationWorld::SetSolverIterations(int iterations)
    {
        library->world->getSolverInfo().m_numIterations = std::max(iterations, 1);
    }

    void SimulationWorld::SetSubsteps(int count)
    {
        substeps = std::clamp(count, 1, 8);
    }

    void SimulationWorld::Update(float seconds)
    {
        // The negated comparison stops zero, negative values and NaN; infinity passes it and is
        // stopped by isfinite.
        if (!(seconds > 0.0f) || !std::isfinite(seconds)) return;
        // The constructor stores a SteppedWorld here, which is what makes the cast valid.
        static_cast<SteppedWorld&>(*library->world).Advance(btScalar(seconds), substeps);
    }

    void SimulationWorld::LockCriticalSection(int)
    {
        // The thread index is ignored. Each lock needs its own unlock on the same thread, as the
        // mutex is recursive.
        criticalsection.lock();
    }

    void SimulationWorld::UnlockCriticalSection(int)
    {
        criticalsection.unlock();
    }
}
