// The script faces of what a physics step measured.

#include "Physics/PhysicsBindings.h"

#include <memory>
#include <optional>
#include <vector>

#include "Core/WString.h"
#include "Math/Vec3.h"
#include "Physics/Collider.h"
#include "Physics/PhysicsStats.h"
#include "Scripting/LuaBinding.h"

namespace Veltrane
{
    // A new table of the fields but the particle count.
    LuaReference PhysicsStatsDebug(const PhysicsStats& self, lua_State* L)
    {
        // The keys are spelled like the fields BindPhysics binds, so a script finds a counter
        // under the same name in the table and on the object.
        LuaReference table = Lua::NewTable(L);
        Lua::SetField(table, "collisions", self.collisions);
        Lua::SetField(table, "activebodies", self.activebodies);
        Lua::SetField(table, "substeps", self.substeps);
        Lua::SetField(table, "iterations", self.iterations);
        Lua::SetField(table, "physicstime", self.physicstime);
        Lua::SetField(table, "activejoints", self.activejoints);
        Lua::SetField(table, "particletime", self.particletime);
        Lua::SetField(table, "threads", self.threads);
        return table;
    }

    namespace Core
    {
        namespace PhysicsBindingsDetail
        {
            using std::optional;
            using ColliderPtr = std::shared_ptr<Collider>;

            // Fills each missing number with 0 on its own, so the numeric forms can stop early: x
            // = 2 alone gives (2, 0, 0), which means no shift on the other axes.
            inline Vec3 Triple(optional<float> x, optional<float> y, optional<float> z)
            {
                return Vec3(x.value_or(0.0f), y.value_or(0.0f), z.value_or(0.0f));
            }

            // The collider factories take either separate numbers or vectors
            // for the offset and the rotation; both forms make the same shape.
            void BindColliders(lua_State* L)
            {
                // Collider is bound with Asset as its base, so what Asset offers scripts also
                // applies to the colliders the factories below return.
                Lua::Class<Collider>(L, "Collider").Base<Asset>();
                // Registers two forms under one name. They differ in the first argument: a number
                // selects separate values, a vector the grouped ones.
                Lua::Function(
                    L, "CreateBoxCollider",
                    [](float width, float height, float depth, optional<float> x, optional<float> y, optional<float> z,
                       optional<float> rx, optional<float> ry, optional<float> rz) {
                        // Only the three sizes are required. Arguments 1, 2, 3, 0, 5 give size (1,
                        // 2, 3), offset (0, 5, 0) and rotation (0, 0, 0), because Triple fills the
                        // rest.
                        return CreateBoxCollider(Vec3(width, height, depth), Triple(x, y, z), Triple(rx, ry, rz));
                    },
                    [](const Vec3& size, optional<Vec3> offset, optional<Vec3> rotation) {
                        // A vector left out becomes the zero vector, which matches what the
                        // numeric form passes when its trailing numbers are missing.
                        return CreateBoxCollider(size, offset.value_or(Vec3(0.0f)), rotation.value_or(Vec3(0.0f)));
                    });
                using Upright = ColliderPtr (*)(float, float, const Vec3&, const Vec3&);
                // Registers one factory that takes radius, height, offset and rotation under the
                // given name, with both argument forms, so cylinder and cone can't drift apart.
                // The registered functions outlive this call, so they capture the factory pointer
                // by value; a reference to the parameter would dangle.
                auto upright = [L](const char* name, Upright factory) {
                    Lua::Function(
                        L, name,
                        [factory](float radius, float height, optional<float> x, optional<float> y, optional<float> z,
                                  optional<float> rx, optional<float> ry, optional<float> rz) {
                            // Radius and height are required; the six numbers after them fall back
                            // to 0 one by one.
                            return factory(radius, height, Triple(x, y, z), Triple(rx, ry, rz));
                        },
                        [factory](float radius, float height, const Vec3& offset, optional<Vec3> rotation) {
                            // The offset is required here, unlike in the box's vector form. Radius
                            // and height alone therefore fit only the numeric form; if both
                            // vectors were optional, a call with two numbers would fit both.
                            return factory(radius, height, offset, rotation.value_or(Vec3(0.0f)));
                        });
                };
                // The lambda captures nothing, which is what lets it convert to the plain function
                // pointer Upright. It also fixes the parameter list, so the factory's own
                // declaration need not match that type exactly.
                upright("CreateCylinderCollider", [](float radius, float height, const Vec3& offset,
                                                     const Vec3& rotation) {
                    return CreateCylinderCollider(radius, height, offset, rotation);
                });
                upright("CreateConeCollider", [](float radius, float height, const Vec3& offset,
                                                 const Vec3& rotation) {
                    return CreateConeCollider(radius, height, offset, rotation);
                });
                // A sphere looks the same however it is turned, so neither form takes a rotation.
                // As above, the vector form requires its offset, which leaves a lone radius to the
                // numeric form.
                Lua::Function(
                    L, "CreateSphereCollider",
                    [](float radius, optional<float> x, optional<float> y, optional<float> z) {
                        return CreateSphereCollider(radius, Triple(x, y, z));
                    },
                    [](float radius, const Vec3& offset) { return CreateSphereCollider(radius, offset); });
                // The points come as one list; a tolerance left out becomes 0.001.
                Lua::Function(L, "CreateConvexHullCollider",
                              [](const std::vector<Vec3>& points, optional<float> tolerance) {
                                  return CreateConvexHullCollider(points, tolerance.value_or(0.001f));
                              });
                // Scripts pass the flags as a plain integer, which is cast to LoadFlags; without
                // one the load uses LOAD_DEFAULT.
                Lua::Function(L, "LoadCollider", [](const WString& path, optional<int> flags) {
                    return LoadCollider(path, static_cast<LoadFlags>(flags.value_or(LOAD_DEFAULT)));
                });
                // Takes the parts as shared pointers, so the list holds its own share of each
                // collider for the length of the call.
                Lua::Function(L, "CreateCompoundCollider", [](const std::vector<ColliderPtr>& colliders) {
                    return CreateCompoundCollider(colliders);
                });
            }
        }

        // Scripts read and write the counters a producer fills; the debug
        // table holds a chosen few, not always the same as the members.
        void BindPhysics(lua_State* L)
        {
            // Fields are bound by member pointer, so scripts reach the object's own counters. The
            // debug method is a free function whose first parameter stands for the object; a field
            // added to the struct has to be added here and there by hand.
            Lua::Class<PhysicsStats>(L, "PhysicsStatsClass")
                .Constructor<>()
                .Field("physicstime", &PhysicsStats::physicstime)
                .Field("substeps", &PhysicsStats::substeps)
                .Field("iterations", &PhysicsStats::iterations)
                .Field("collisions", &PhysicsStats::collisions)
                .Field("activebodies", &PhysicsStats::activebodies)
                .Field("activejoints", &PhysicsStats::activejoints)
                .Field("particletime", &PhysicsStats::particletime)
                .Field("particles", &PhysicsStats::particles)
                .Field("threads", &PhysicsStats::threads)
                .Method("debug", &PhysicsStatsDebug);
            PhysicsBindingsDetail::BindColliders(L);
        }
    }
}
