// The script faces of entities, pivots, worlds, cameras and pick records.
// Entries whose arguments belong to the floors above the scene (materials,
// textures, models) are added to these classes by those floors' faces.

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <lua.hpp>

#include "Audio/Sound.h"
#include "Audio/Speaker.h"
#include "Core/Print.h"
#include "Core/Table.h"
#include "Math/Aabb.h"
#include "Math/Mat4.h"
#include "Math/PickInfo.h"
#include "Math/Quat.h"
#include "Math/Vec2.h"
#include "Math/Vec3.h"
#include "Math/Vec4.h"
#include "Physics/Collider.h"
#include "Physics/Collision.h"
#include "Scene/Camera.h"
#include "Scene/Component.h"
#include "Scene/LuaComponent.h"
#include "Scene/Entity.h"
#include "Scene/Framebuffer.h"
#include "Scene/Pivot.h"
#include "Scene/PostEffect.h"
#include "Scene/SceneBindings.h"
#include "Scene/World.h"
#include "Scripting/LuaBinding.h"
#include "Scripting/LuaErrors.h"
#include "Scripting/LuaState.h"
#include "Scripting/TableLua.h"

namespace Veltrane
{
    namespace SceneBindingsDetail
    {
        using EntityPtr = std::shared_ptr<Entity>;
        using ObjectPtr = std::shared_ptr<Object>;
        using WorldPtr = std::shared_ptr<World>;
        using FramebufferPtr = std::shared_ptr<Framebuffer>;
        // A trailing argument the script may leave out. The C++ default is supplied by value_or in
        // the lambda of each entry, so those numbers, and not the defaults in the engine headers,
        // are what scripts get.
        template <class T>
        using Opt = std::optional<T>;

        // These are combined with a bitwise or: UpdateBounds without an argument uses all three,
        // while GetBounds without one asks for BOUNDS_GLOBAL alone.
        constexpr Lua::NamedValue BoundsModes[] = {
            {"BOUNDS_LOCAL", BOUNDS_LOCAL},
            {"BOUNDS_GLOBAL", BOUNDS_GLOBAL},
            {"BOUNDS_RECURSIVE", BOUNDS_RECURSIVE},
        };
        constexpr Lua::NamedValue EnvironmentMaps[] = {
            {"ENVIRONMENTMAP_BACKGROUND", ENVIRONMENTMAP_BACKGROUND},
            {"ENVIRONMENTMAP_SPECULAR", ENVIRONMENTMAP_SPECULAR},
            {"ENVIRONMENTMAP_DIFFUSE", ENVIRONMENTMAP_DIFFUSE},
        };
        // Two separate bits, so a script can ask for both with 3. SetClearMode casts the script's
        // number straight to ClearMode, so these literals have to agree with that enum.
        constexpr Lua::NamedValue ClearModes[] = {
            {"CLEAR_COLOR", 1},
            {"CLEAR_DEPTH", 2},
        };

        // Scripts may pass any engine object where an entity is wanted;
        // another kind arrives as null.
        EntityPtr AsEntity(const ObjectPtr& object)
        {
            // A null object gives null as well, so SetParent and Point receive the same null for a
            // missing entity and for an object of another kind.
            return std::dynamic_pointer_cast<Entity>(object);
        }

        // Converts the value a script assigns to an entity's properties into the engine's own
        // table type. The Lua stack has the same height afterwards on each way out, including when
        // the conversion throws.
        quorvell::table PropertiesOf(const LuaReference& value)
        {
            // A reference without a state holds no value to push, so it becomes a null table and
            // clears the properties.
            lua_State* L = value.State();
            if (!L) return quorvell::table(nullptr);
            value.Push(L);
            try
            {
                quorvell::table converted = quorvell::TableFromLua(L, -1);
                lua_pop(L, 1);
                return converted;
            }
            catch (...)
            {
                // The pushed value has to come off before the exception travels on, or it would
                // stay on the script's stack.
                lua_pop(L, 1);
                throw;
            }
        }

        // Starts from the table of Object and adds the entity's values to it. The values are read
        // at the time of the call; the table does not follow the entity afterwards.
        LuaReference EntityDebug(Entity& self, lua_State* L)
        {
            LuaReference table = Lua::DebugTableAs<Object>(self, L);
            Lua::SetField(table, "position", self.GetPosition(false));
            Lua::SetField(table, "rotation", self.GetRotation(false));
            Lua::SetField(table, "name", self.name);
            Lua::SetField(table, "bounds", self.globalbounds);
            Lua::SetField(table, "quaternion", self.GetQuaternion(false));
            Lua::SetField(table, "color", self.GetColor());
            Lua::SetField(table, "scale", self.GetScale(false));
            // The matrix is the global one, while position, rotation, quaternion and scale above
            // are local. For a child entity the matrix therefore does not match the other four,
            // and the script property "matrix" follows the same split.
            Lua::SetField(table, "matrix", self.GetMatrix(true));
            Lua::SetField(table, "world", self.GetWorld());
            // The field is left out for an entity without a parent, so a script sees nil there.
            if (EntityPtr parent = self.GetParent()) Lua::SetField(table, "parent", parent);
            Lua::SetField(table, "kids", self.kids);
            return table;
        }

        // Extends the table of Object with the gravity and the statistics, read at the time of the
        // call.
        LuaReference WorldDebug(World& self, lua_State* L)
        {
            LuaReference table = Lua::DebugTableAs<Object>(self, L);
            Lua::SetField(table, "gravity", self.GetGravity());
            Lua::SetField(table, "statsenabled", self.statsenabled);
            Lua::SetField(table, "renderstats", self.renderstats);
            Lua::SetField(table, "physicsstats", self.physicsstats);
            Lua::SetField(table, "animationstats", self.animationstats);
            return table;
        }

        // Builds on the table for Entity and not the one for Object, so a camera also shows what
        // its base class offers.
        LuaReference CameraDebug(Camera& self, lua_State* L)
        {
            LuaReference table = Lua::DebugTableAs<Entity>(self, L);
            // Taken once, so all the fields below come from one and the same view.
            const Camera::DebugView view = self.GetDebugView();
            Lua::SetField(table, "zoom", view.zoom);
            Lua::SetField(table, "range", view.range);
            Lua::SetField(table, "gamma", view.gamma);
            Lua::SetField(table, "viewport", view.viewport);
            Lua::SetField(table, "fogrange", view.fogrange);
            Lua::SetField(table, "fogangle", view.fogangle);
            Lua::SetField(table, "fogcolor", view.fogcolor);
            Lua::SetField(table, "fogmode", view.fogmode);
            return table;
        }

        // FindChild with a table: every match appended to it.
        void AppendMatches(Entity& self, const WString& name, const LuaReference& table, bool casesensitive)
        {
            // The matches are collected in a vector first, so the search is finished before the
            // Lua stack is touched.
            std::vector<EntityPtr> found;
            self.FindChild(name, found, casesensitive);
            lua_State* L = table.State();
            table.Push(L);
            // Matches go after what the table already holds: with three entries present the first
            // match is written at index 4. This lets a script gather the results of several
            // searches in one table.
            lua_Integer next = lua_Integer(lua_rawlen(L, -1)) + 1;
            for (const EntityPtr& entity : found)
            {
                Lua::Push(L, entity);
                // The table lies just below the pushed entity, hence -2. The call takes the entity
                // off again, so the stack does not grow with the number of matches, and being a
                // raw write it runs no metamethod.
                lua_rawseti(L, -2, next++);
            }
            lua_pop(L, 1);
        }

        // The world's script filter: a boolean answer decides, anything
        // else (nothing, another value, a failed call) lets the entity be
        // picked.
        bool WorldLuaFilter(std::shared_ptr<Entity> entity, std::shared_ptr<Object> extra)
        {
            // WorldPick passes its WorldFilterInfo through the pick as a plain Object, and it is
            // recovered here. Any other object means there is no script to ask, so the entity is
            // accepted.
            auto* info = dynamic_cast<WorldFilterInfo*>(extra.get());
            if (!info) return true;
            // No state means the function reference is empty, which also accepts the entity.
            lua_State* L = info->function.function.State();
            if (!L) return true;
            // The height to return to on each way out below. The filter can run many times within
            // one pick, so even one leftover value per call would add up.
            const int top = lua_gettop(L);
            // The error handler must lie below the function, at top + 1, because lua_pcall is
            // given that index. The function's own handler is preferred; without one the standard
            // traceback handler is used.
            if (info->function.handler.Valid())
                info->function.handler.Push(L);
            else
                lua_pushcfunction(L, &Core::LuaTracebackHandler);
            info->function.function.Push(L);
            Lua::Push(L, entity);
            // The extra argument is pushed only if the script gave one, and the argument count in
            // the call below follows the same flag. An extra that was given as nil still reaches
            // the filter as a second argument.
            if (info->hasextra) info->extra.Push(L);
            if (lua_pcall(L, info->hasextra ? 2 : 1, 1, top + 1) != LUA_OK)
            {
                // Null when the error value is neither a string nor a number, for example when the
                // script raised a table; the fixed text then stands in for it.
                const char* text = lua_tostring(L, -1);
                // Copied before the stack is cut back, since the text belongs to the Lua string
                // lying there and may be collected once that is gone.
                String message(text ? text : "Unknown Lua error.");
                lua_settop(L, top);
                ReportLuaError(message);
                return true;
            }
            // Only a real false rejects: nil, 0 and "no" let the entity through just as true does,
            // so a filter that forgets to return a value filters nothing.
            const bool accepted = lua_type(L, -1) != LUA_TBOOLEAN || lua_toboolean(L, -1) != 0;
            lua_settop(L, top);
            return accepted;
        }

        // Runs a world pick with a script function as its filter. The engine takes a plain
        // function pointer and one object, so the script's function and extra value travel in that
        // object and WorldLuaFilter unpacks them for each entity.
        PickInfo WorldPick(World& self, const Vec3& p0, const Vec3& p1, float radius, bool closest,
                           const LuaReference& filter, const LuaReference* extra)
        {
            auto info = std::make_shared<WorldFilterInfo>();
            info->function = LuaFunction(filter);
            // A pointer tells a missing extra from one that was given but is nil. The reference is
            // copied into the info object, so the pointer need not outlive this call.
            if (extra)
            {
                info->extra = *extra;
                info->hasextra = true;
            }
            return self.Pick(p0, p1, radius, closest, &WorldLuaFilter, info);
        }

        // The wrapper, and with it the script's references, goes before
        // the pick returns.
        PickInfo CameraPick(Camera& self, const FramebufferPtr& framebuffer, float x, float y, float radius,
                            bool closest, const LuaReference& filter, const LuaReference& extra)
        {
            // Unlike WorldPick, there is no flag for the extra value: a script that gives none
            // passes an empty reference here. LuaPickFilter gets the function and the extra
            // through this object.
            auto wrapper = std::make_shared<PickInfo::SolPickWrapper>();
            wrapper->function = filter;
            wrapper->extra = extra;
            PickInfo result = self.Pick(framebuffer, x, y, radius, closest, &LuaPickFilter, wrapper);
            wrapper.reset();
            return result;
        }

        void BindPickInfo(lua_State* L)
        {
            // The class is registered as PickInfoClass, which leaves the name PickInfo free for
            // the function below that makes an empty record.
            Lua::Class<PickInfo>(L, "PickInfoClass")
                .Field("success", &PickInfo::success)
                .Field("entity", &PickInfo::entity)
                .Field("position", &PickInfo::position)
                .Field("normal", &PickInfo::normal)
                .Property(
                    "texcoords",
                    [](PickInfo& self) { return std::vector<Vec2>(self.texcoords.begin(), self.texcoords.end()); },
                    [](PickInfo& self, const std::vector<Vec2>& texcoords) {
                        // The record has a fixed number of coordinates. A shorter list resets the
                        // remaining ones to Vec2() and a longer one is cut off. Reading the
                        // property builds a new list, so a script must assign the whole list back
                        // to change the record.
                        for (size_t n = 0; n < self.texcoords.size(); ++n)
                            self.texcoords[n] = n < texcoords.size() ? texcoords[n] : Vec2();
                    });
            // Called like a constructor by scripts, and returns a default record by value.
            Lua::Function(L, "PickInfo", []() { return PickInfo(); });
        }

        void BindEntity(lua_State* L)
        {
            Lua::Constants(L, BoundsModes);
            // The overloads of a method sit together in one Method call. As a rule, placement
            // entries such as SetPosition and Turn default to local space, while forces,
            // velocities, SetParent and the matrix entries default to global space; a new entry
            // should keep to its group.
            Lua::Class<Entity>(L, "EntityClass")
                .DebugTable<&EntityDebug>()
                .UnknownKeys(
                    [](Entity& self, const LuaReference& key) {
                        // Receives the keys that are not bound below and looks them up by name in
                        // the entity itself, so scripts can read fields they have added.
                        return self.LuaGetField(Lua::Get<std::string>(key));
                    },
                    [](Entity& self, const LuaReference& key, const LuaReference& value) {
                        // The counterpart for writing: an assignment to an unbound name goes to
                        // the entity and does not raise an error here.
                        self.LuaSetField(Lua::Get<std::string>(key), value);
                    })
                .Property(
                    "position", [](Entity& self) { return self.GetPosition(false); },
                    [](Entity& self, const Vec3& v) { self.SetPosition(v, false); })
                .Property(
                    "rotation", [](Entity& self) { return self.GetRotation(false); },
                    [](Entity& self, const Vec3& v) { self.SetRotation(v, false); })
                .Property(
                    "scale", [](Entity& self) { return self.GetScale(false); },
                    [](Entity& self, const Vec3& v) { self.SetScale(v); })
                .Property(
                    "matrix", [](Entity& self) { return self.GetMatrix(true); },
                    [](Entity& self, const Mat4& m) { self.SetMatrix(m, true); })
                .Property(
                    "velocity", [](Entity& self) { return self.velocity; },
                    [](Entity& self, const Vec3& v) { self.SetVelocity(v, true); })
                .Property(
                    "color", [](Entity& self) { return self.GetColor(); },
                    [](Entity& self, const Vec4& c) { self.SetColor(c, false); })
                .Property(
                    "mass", [](Entity& self) { return self.GetMass(); }, [](Entity& self, float m) { self.SetMass(m); })
                .Property(
                    "collisiontype", [](Entity& self) { return self.GetCollisionType(); },
                    [](Entity& self, int type) { self.SetCollisionType(type, false); })
                .Property(
                    "occlusionculling", [](Entity& self) { return self.GetOcclusionCulling(); },
                    [](Entity& self, bool on) { self.SetOcclusionCulling(on, false); })
                .Property(
                    "name", [](Entity& self) { return self.name; },
                    [](Entity& self, const WString& name) { self.name = name; })
                .Property(
                    "properties", [](Entity& self) { return quorvell::tablewrapper{self.properties}; },
                    [](Entity& self, const LuaReference& value) { self.properties = PropertiesOf(value); })
                .ReadOnly("world", [](Entity& self) { return self.GetWorld(); })
                .ReadOnly("kids", [](Entity& self) { return self.kids; })
                .ReadOnly("components", [](Entity& self) { return self.components; })
                // A script that fails to load or run is the caller's Lua error.
                .Method(
                    "AddComponent",
                    [](Entity& self, const WString& path, Opt<bool> start) -> std::shared_ptr<Component> {
                        // Two kinds of failure are kept apart. A RuntimeErrorException goes on
                        // unchanged, and its handler stands first so that the broader one cannot
                        // take it. Any other runtime_error becomes a ScriptError with the same
                        // text, which the calling script sees as its own error.
                        try
                        {
                            // The component is started unless the script passes false, in this
                            // form and in the one taking a class table.
                            return self.AddComponent(path, start.value_or(true));
                        }
                        catch (const Core::RuntimeErrorException&)
                        {
                            throw;
                        }
                        catch (const std::runtime_error& e)
                        {
                            throw Lua::ScriptError(e.what());
                        }
                    },
                    [](Entity& self, const LuaReference& classtable, Opt<bool> start) -> std::shared_ptr<Component> {
                        // A LuaReference parameter accepts any Lua value, so the type is tested
                        // here. A number or nil then gives the same error as a call that fits no
                        // overload.
                        if (classtable.Type() != LUA_TTABLE) throw Lua::ScriptError(Lua::NoMatchingOverload);
                        return self.AddComponent(classtable, start.value_or(true));
                    })
                .ReadOnly("bounds", [](Entity& self) { return self.globalbounds; })
                .ReadOnly("recursivebounds", [](Entity& self) { return self.recursivebounds; })
                .Method("GetUuid", [](Entity& self) { return self.GetUuid(); })
                .Method("GetParent", [](Entity& self) { return self.GetParent(); })
                .Method("SetParent", [](Entity& self, const ObjectPtr& parent, Opt<bool> global) {
                    // An object that is not an entity is passed on as a null parent. The global
                    // flag defaults to true here, unlike in the placement methods.
                    self.SetParent(AsEntity(parent), global.value_or(true));
                })
                .Method("GetWorld", [](Entity& self) { return self.GetWorld(); })
                .Method("GetPhysicsMode", [](Entity& self) { return self.GetPhysicsMode(); })
                .Method("SetPhysicsMode", [](Entity& self, int mode) { self.SetPhysicsMode(mode); })
                .Method(
                    "AlignToVector",
                    [](Entity& self, const Vec3& v, Opt<int> axis, Opt<float> rate, Opt<float> roll) {
                        // Axis 2, full rate and no roll when left out. AlignToVector(v) is thus
                        // the same call as AlignToVector(v, 2, 1.0, 0.0).
                        self.AlignToVector(v, axis.value_or(2), rate.value_or(1.0f), roll.value_or(0.0f));
                    },
                    [](Entity& self, float x, float y, float z, Opt<int> axis, Opt<float> rate, Opt<float> roll) {
                        // The same defaults as the vector form; the two have to be changed
                        // together.
                        self.AlignToVector(x, y, z, axis.value_or(2), rate.value_or(1.0f), roll.value_or(0.0f));
                    })
                .Method(
                    "Translate",
                    [](Entity& self, float x, float y, float z, Opt<bool> global) {
                        // Local unless the script passes true as the last argument, as in the
                        // vector form.
                        self.Translate(x, y, z, global.value_or(false));
                    },
                    [](Entity& self, const Vec3& v, Opt<bool> global) { self.Translate(v, global.value_or(false)); })
                .Method(
                    "Move", [](Entity& self, float x, float y, float z) { self.Move(x, y, z); },
                    [](Entity& self, const Vec3& v) { self.Move(v); })
                .Method(
                    "Turn",
                    [](Entity& self, float x, float y, float z, Opt<bool> global) {
                        // Also local by default, so Turn(0, 90, 0) leaves the global flag false.
                        self.Turn(x, y, z, global.value_or(false));
                    },
                    [](Entity& self, const Vec3& v, Opt<bool> global) { self.Turn(v, global.value_or(false)); })
                .Method("Point", [](Entity& self, const ObjectPtr& target) { self.Point(AsEntity(target)); })
                .Method("GetNavObstacle", [](Entity& self) { return self.GetNavObstacle(); })
                .Method("SetNavObstacle", [](Entity& self, bool on) { self.SetNavObstacle(on); })
                .Method(
                    "SetPosition",
                    [](Entity& self, const Vec3& v, Opt<bool> global) { self.SetPosition(v, global.value_or(false)); },
                    [](Entity& self, float x, float y, float z, Opt<bool> global) {
                        // Local by default, matching GetPosition and the "position" property, so a
                        // value read by one can be written back by another without a flag.
                        self.SetPosition(x, y, z, global.value_or(false));
                    })
                .Method("GetPosition",
                        [](Entity& self, Opt<bool> global) { return self.GetPosition(global.value_or(false)); })
                .Method(
                    "SetRotation", [](Entity& self, const Quat& q, bool global) { self.SetRotation(q, global); },
                    [](Entity& self, const Vec3& v, Opt<bool> global) { self.SetRotation(v, global.value_or(false)); },
                    [](Entity& self, float x, float y, float z, Opt<bool> global) {
                        // The vector and three-number forms default to local. The quaternion form
                        // declares its flag as a plain bool, so there the script has to pass it.
                        self.SetRotation(x, y, z, global.value_or(false));
                    })
                .Method("GetRotation",
                        [](Entity& self, Opt<bool> global) { return self.GetRotation(global.value_or(false)); })
                .Method("GetQuaternion",
                        [](Entity& self, Opt<bool> global) { return self.GetQuaternion(global.value_or(false)); })
                .Method(
                    "SetScale", [](Entity& self, const Vec3& v) { self.SetScale(v); },
                    [](Entity& self, float s) { self.SetScale(s); },
                    [](Entity& self, float x, float y, float z) { self.SetScale(x, y, z); })
                .Method("GetScale", [](Entity& self, Opt<bool> global) { return self.GetScale(global.value_or(false)); })
                .Method("SetMatrix",
                        [](Entity& self, const Mat4& m, Opt<bool> global) { self.SetMatrix(m, global.value_or(true)); })
                .Method("GetMatrix", [](Entity& self, Opt<bool> global) { return self.GetMatrix(global.value_or(true)); })
                .Method(
                    "GetDistance", [](Entity& self, const EntityPtr& other) { return self.GetDistance(other); },
                    [](Entity& self, float x, float y, float z) { return self.GetDistance(x, y, z); },
                    [](Entity& self, const Vec3& v) { return self.GetDistance(v); })
                .Method(
                    "SetColor",
                    [](Entity& self, const Vec4& c, Opt<bool> recursive) { self.SetColor(c, recursive.value_or(false)); },
                    [](Entity& self, float r, float g, float b, Opt<float> a, Opt<bool> recursive) {
                        // Alpha becomes 1 when left out, so SetColor(1, 0, 0) is opaque red. To
                        // reach the recursive flag in this form a script must give alpha first.
                        self.SetColor(r, g, b, a.value_or(1.0f), recursive.value_or(false));
                    },
                    [](Entity& self, float l, Opt<bool> recursive) { self.SetColor(l, recursive.value_or(false)); })
                .Method("GetColor", [](Entity& self) { return self.GetColor(); })
                .Method("SetHidden", [](Entity& self, bool hide) { self.SetHidden(hide); })
                .Method("GetHidden",
                        [](Entity& self, Opt<bool> recursive) { return self.GetHidden(recursive.value_or(false)); })
                .Method("SetShadows", [](Entity& self, bool on) { self.SetShadows(on); })
                .Method("GetShadows", [](Entity& self) { return self.GetShadows(); })
                .Method("SetReflection", [](Entity& self, bool on) { self.SetReflection(on); })
                .Method("SetRenderLayers",
                        [](Entity& self, uint32_t layers, Opt<bool> recursive) {
                            // Children keep their layers unless the script asks for recursion.
                            self.SetRenderLayers(layers, recursive.value_or(false));
                        })
                .Method("SetGravityMode", [](Entity& self, bool on) { self.SetGravityMode(on); })
                .Method("GetGravityMode", [](Entity& self) { return self.GetGravityMode(); })
                .Method("SetCollisionType",
                        [](Entity& self, int type, Opt<bool> recursive) {
                            // Applies to this entity alone by default; the "collisiontype"
                            // property also writes without recursion.
                            self.SetCollisionType(type, recursive.value_or(false));
                        })
                .Method("GetCollisionType", [](Entity& self) { return self.GetCollisionType(); })
                .Method("GetCrouched", [](Entity& self) { return self.GetCrouched(); })
                .Method("GetAirborne", [](Entity& self) { return self.GetAirborne(); })
                .Method("SetSweptCollision", [](Entity& self, bool on) { self.SetSweptCollision(on); })
                .Method(
                    "SetMass", [](Entity& self, float mass) { self.SetMass(mass); },
                    [](Entity& self, float mass, float a, float b, float c, float d, float e, float f) {
                        // A script gives either the mass alone or all seven numbers. None of the
                        // last six is optional, so there is no form in between, and they are
                        // handed over in the order written.
                        self.SetMass(mass, a, b, c, d, e, f);
                    })
                .Method("GetMass", [](Entity& self) { return self.GetMass(); })
                .Method("SetFriction",
                        [](Entity& self, float kinetic, float statical) { self.SetFriction(kinetic, statical); })
                .Method("GetFriction", [](Entity& self) { return self.GetFriction(); })
                .Method("SetElasticity", [](Entity& self, float e) { self.SetElasticity(e); })
                .Method("SetDamping", [](Entity& self, float linear, float angular) { self.SetDamping(linear, angular); })
                .Method("GetDamping", [](Entity& self) { return self.GetDamping(); })
                .Method("SetCollider",
                        [](Entity& self, const ObjectPtr& collider) {
                            // An object that is not a collider arrives as null, just as a missing
                            // one does.
                            self.SetCollider(std::dynamic_pointer_cast<Collider>(collider));
                        })
                .Method("SetInput",
                        [](Entity& self, float heading, float forward, Opt<float> sideways, Opt<float> jump,
                           Opt<bool> crouch, Opt<float> maxaccel, Opt<float> maxdecel) {
                            // SetInput(90, 2) becomes SetInput(90, 2, 0, 0, false, 40, 15). The
                            // arguments go by position, so a script that wants to change the
                            // deceleration has to write out all the ones before it.
                            self.SetInput(heading, forward, sideways.value_or(0.0f), jump.value_or(0.0f),
                                          crouch.value_or(false), maxaccel.value_or(40.0f), maxdecel.value_or(15.0f));
                        })
                .Method(
                    "AddForce",
                    [](Entity& self, const Vec3& v, Opt<bool> global) { self.AddForce(v, global.value_or(true)); },
                    [](Entity& self, float x, float y, float z, Opt<bool> global) {
                        // Forces are global by default, the opposite of Translate. A script that
                        // wants to push along the entity's own axes passes false.
                        self.AddForce(x, y, z, global.value_or(true));
                    })
                .Method(
                    "AddTorque",
                    [](Entity& self, const Vec3& v, Opt<bool> global) { self.AddTorque(v, global.value_or(true)); },
                    [](Entity& self, float x, float y, float z, Opt<bool> global) {
                        // Global by default, like AddForce.
                        self.AddTorque(x, y, z, global.value_or(true));
                    })
                .Method(
                    "AddPointForce",
                    [](Entity& self, const Vec3& force, const Vec3& point, Opt<bool> global) {
                        // One flag covers both vectors: force and point are either both global or
                        // both local.
                        self.AddPointForce(force, point, global.value_or(true));
                    },
                    [](Entity& self, float fx, float fy, float fz, float px, float py, float pz, Opt<bool> global) {
                        // The first three numbers are the force and the last three the point.
                        self.AddPointForce(fx, fy, fz, px, py, pz, global.value_or(true));
                    })
                .Method(
                    "SetVelocity",
                    [](Entity& self, const Vec3& v, Opt<bool> global) { self.SetVelocity(v, global.value_or(true)); },
                    [](Entity& self, float x, float y, float z, Opt<bool> global) {
                        // Global by default in both forms, and GetVelocity has the same default,
                        // so reading and writing back agree.
                        self.SetVelocity(x, y, z, global.value_or(true));
                    })
                .Method(
                    "SetAngularVelocity",
                    [](Entity& self, const Vec3& v, Opt<bool> global) {
                        // Follows SetVelocity in using global space when the flag is left out.
                        self.SetAngularVelocity(v, global.value_or(true));
                    },
                    [](Entity& self, float x, float y, float z, Opt<bool> global) {
                        self.SetAngularVelocity(x, y, z, global.value_or(true));
                    })
                .Method("GetVelocity",
                        [](Entity& self, Opt<bool> global) { return self.GetVelocity(global.value_or(true)); })
                .Method("SetPickMode",
                        [](Entity& self, int mode, Opt<bool> recursive) {
                            // Changes only this entity unless recursion is asked for.
                            self.SetPickMode(mode, recursive.value_or(false));
                        })
                .Method("UpdateBounds", [](Entity& self, Opt<int> mode) {
                    // Without an argument all three kinds of bounds are updated. A script can pass
                    // one constant, or several joined with a bitwise or, to limit the work.
                    self.UpdateBounds(mode.value_or(BOUNDS_LOCAL | BOUNDS_GLOBAL | BOUNDS_RECURSIVE));
                })
                .Method("GetBounds", [](Entity& self, Opt<int> mode) { return self.GetBounds(mode.value_or(BOUNDS_GLOBAL)); })
                .Method("Staticize", [](Entity& self) { self.Staticize(); })
                .Method("Sync", [](Entity& self) { self.Sync(); })
                .Method("Listen", [](Entity& self) { self.Listen(); })
                .Method("EmitSound",
                        [](Entity& self, const std::shared_ptr<Sound>& sound, Opt<float> range, Opt<float> volume,
                           Opt<float> pitch, Opt<bool> loop, Opt<bool> cull) {
                            // EmitSound(sound) plays with a range of 50, normal volume and pitch,
                            // without looping and with culling on. The result is handed back, so
                            // the script can go on to control a looping sound.
                            return self.EmitSound(sound, range.value_or(50.0f), volume.value_or(1.0f),
                                                  pitch.value_or(1.0f), loop.value_or(false), cull.value_or(true));
                        })
                .Method("AddTag", [](Entity& self, const WString& tag) { self.AddTag(tag); })
                .Method("RemoveTag", [](Entity& self, const WString& tag) { self.RemoveTag(tag); })
                .Method("ClearTags", [](Entity& self) { self.ClearTags(); })
                .Method("RecordCollisions", [](Entity& self, bool on) { self.RecordCollisions(on); })
                .Method(
                    "FindChild",
                    [](Entity& self, const WString& name, Opt<bool> casesensitive) {
                        // This form returns its result directly; the one below collects the
                        // matches in a table instead. Both compare with case unless told
                        // otherwise.
                        return self.FindChild(name, casesensitive.value_or(true));
                    },
                    [](Entity& self, const WString& name, const LuaReference& table, Opt<bool> casesensitive) {
                        // The parameter takes any Lua value, and AppendMatches needs a real table
                        // to write into, so other values are refused before the search starts.
                        if (!table.IsTable()) throw Lua::ScriptError(Lua::NoMatchingOverload);
                        AppendMatches(self, name, table, casesensitive.value_or(true));
                    })
                .Method(
                    "Copy", [](Entity& self) { return self.Copy(); },
                    [](Entity& self, const WorldPtr& world, Opt<bool> recursive) {
                        // With a world given, children are copied too unless the script passes
                        // false, and the last argument is fixed at true. The form without
                        // arguments leaves these choices to the entity's own Copy().
                        return self.Copy(world, recursive.value_or(true), true);
                    })
                .Method(
                    "Instantiate", [](Entity& self) { return self.Instantiate(); },
                    [](Entity& self, const WorldPtr& world, Opt<bool> recursive) {
                        // Takes the same arguments as Copy with a world, and has the same
                        // defaults.
                        return self.Instantiate(world, recursive.value_or(true), true);
                    })
                .Method("Detach", [](Entity& self) { self.Detach(); });
        }

        void BindPivot(lua_State* L)
        {
            // Scripts get their pivot from CreatePivot and not from the constructor, so the octree
            // placement step is carried out for it as well. A pivot made with "new" belongs to no
            // world.
            Lua::Class<Pivot>(L, "Pivot").Base<Entity>().Static("new", []() { return CreatePivot(nullptr); });
            // CreatePivot() and CreatePivot(world) are separate overloads; the first gives the
            // same result as "new" on the class.
            Lua::Function(
                L, "CreatePivot", [](const WorldPtr& world) { return CreatePivot(world); },
                []() { return CreatePivot(nullptr); });
        }

        // The record of one collision a world lists; scripts count its two
        // entities from 1.
        void BindCollision(lua_State* L)
        {
            // The two entities are handed out as a new list, which gives scripts their count from
            // 1. Changing an element of that list does not touch the collision; only assigning a
            // whole list does.
            Lua::Class<Collision>(L, "CollisionClass")
                .Property(
                    "entity",
                    [](Collision& self) { return std::vector<EntityPtr>(self.entity.begin(), self.entity.end()); },
                    [](Collision& self, const std::vector<EntityPtr>& entities) {
                        // Assigning a list with one entity stores it first and sets the other to
                        // null. Entries beyond the fixed size are ignored.
                        for (size_t n = 0; n < self.entity.size(); ++n)
                            self.entity[n] = n < entities.size() ? entities[n] : nullptr;
                    })
                .Field("position", &Collision::position)
                .Field("normal", &Collision::normal)
                .Field("penetration", &Collision::penetration);
        }

        // Scripts get no World constructor: a world made that way would have
        // no octree for its queries.
        void BindWorld(lua_State* L)
        {
            // The constants are registered together with the world, ahead of its class.
            Lua::Constants(L, EnvironmentMaps);
            // The collision list and the statistics are read-only here: scripts can look at them,
            // while RecordStats switches the statistics on and off.
            Lua::Class<World>(L, "World")
                .DebugTable<&WorldDebug>()
                .Method("ClearCollisionResponses", [](World& self) { self.ClearCollisionResponses(); })
                .Method("GetAmbientLight", [](World& self) { return self.GetAmbientLight(); })
                .Method("GetCollisionResponse",
                        [](World& self, int a, int b) { return self.GetCollisionResponse(a, b); })
                .Method("SetCollisionResponse",
                        [](World& self, int a, int b, int response) { self.SetCollisionResponse(a, b, response); })
                .Method("GetTaggedEntities", [](World& self, const WString& tag) { return self.GetTaggedEntities(tag); })
                .Method("SetIblIntensity", [](World& self, float intensity) { self.SetIblIntensity(intensity); })
                .ReadOnly("collisions", [](World& self) { return self.collisions; })
                .Method("RecordStats", [](World& self, bool on) { self.RecordStats(on); })
                .ReadOnly("renderstats", [](World& self) { return self.renderstats; })
                .ReadOnly("animationstats", [](World& self) { return self.animationstats; })
                .ReadOnly("physicsstats", [](World& self) { return self.physicsstats; })
                .Method("GetEntitiesInArea",
                        [](World& self, const Vec3& min, const Vec3& max) { return self.GetEntitiesInArea(min, max); })
                .Method(
                    "SetAmbientLight", [](World& self, const Vec3& color) { self.SetAmbientLight(color); },
                    [](World& self, float r, float g, float b) { self.SetAmbientLight(r, g, b); },
                    [](World& self, float v) { self.SetAmbientLight(v, v, v); })
                .Method("GetTime", [](World& self) { return int64_t(self.GetTime()); })
                .Method("Pause", [](World& self) { self.Pause(); })
                .Method("Resume", [](World& self) { self.Resume(); })
                .Method("Update", [](World& self, Opt<int> frequency, Opt<int> threads, Opt<int> iterations,
                                     Opt<int> substeps) {
                    // A bare Update() asks for 60 as the frequency, 0 threads, one iteration and
                    // one substep. The arguments go by position, so giving substeps means giving
                    // the other three as well.
                    self.Update(frequency.value_or(60), threads.value_or(0), iterations.value_or(1),
                                substeps.value_or(1));
                })
                .Method(
                    "SetGravity", [](World& self, const Vec3& g) { self.SetGravity(g.x, g.y, g.z); },
                    [](World& self, float x, float y, float z) { self.SetGravity(x, y, z); })
                .Method("GetGravity", [](World& self) { return self.GetGravity(); })
                .Method("Render", [](World& self, const FramebufferPtr& framebuffer, Opt<bool> vsync,
                                     Opt<int> framelimit) {
                    // Vertical sync is on and the frame limit is 0 when the script names only the
                    // framebuffer.
                    self.Render(framebuffer, vsync.value_or(true), framelimit.value_or(0));
                })
                .Method(
                    "Pick",
                    [](World& self, const Vec3& p0, const Vec3& p1, Opt<float> radius, Opt<bool> closest) {
                        // Without a filter the radius and the closest flag may be left out, and
                        // then the pick is a thin line that does not ask for the nearest hit. A
                        // script that wants the first surface along the line has to pass true.
                        return self.Pick(p0, p1, radius.value_or(0.0f), closest.value_or(false));
                    },
                    [](World& self, const Vec3& p0, const Vec3& p1, float radius, bool closest,
                       const LuaReference& filter) {
                        // With a filter, radius and closest are required, because the filter comes
                        // after them. The null pointer says that no extra value was given, so the
                        // filter is called with the entity alone.
                        return WorldPick(self, p0, p1, radius, closest, filter, nullptr);
                    },
                    [](World& self, const Vec3& p0, const Vec3& p1, float radius, bool closest,
                       const LuaReference& filter, const LuaReference& extra) {
                        // The address of the parameter is enough, since WorldPick copies the
                        // reference before it starts the pick. Even an extra of nil counts as
                        // given here and reaches the filter.
                        return WorldPick(self, p0, p1, radius, closest, filter, &extra);
                    });
            // The way for scripts to obtain a world; it goes through CreateWorld for the reason
            // given above this function.
            Lua::Function(L, "CreateWorld", []() { return CreateWorld(); });
        }

        void BindCamera(lua_State* L)
        {
            Lua::Constants(L, ClearModes);
            // Entity is named as the base, so the entity's entries work on a camera as well and
            // only the camera's own are listed. The class is called CameraClass because the name
            // Camera is taken by the conversion function at the end.
            Lua::Class<Camera>(L, "CameraClass")
                .Base<Entity>()
                .Constructor<>()
                .DebugTable<&CameraDebug>()
                .Property(
                    "gamma", [](Camera& self) { return self.GetGamma(); }, [](Camera& self, float g) { self.SetGamma(g); })
                .Property(
                    "fov", [](Camera& self) { return self.GetFov(); }, [](Camera& self, float f) { self.SetFov(f); })
                .Property(
                    "zoom", [](Camera& self) { return self.GetZoom(); }, [](Camera& self, float z) { self.SetZoom(z); })
                .Method("SetProjectionMode",
                        [](Camera& self, int mode) { self.SetProjectionMode(CameraProjectionMode(mode)); })
                .Method("SetClearMode", [](Camera& self, int mode) { self.SetClearMode(ClearMode(mode)); })
                .Method(
                    "SetClearColor",
                    [](Camera& self, float r, float g, float b, float a) { self.SetClearColor(r, g, b, a); },
                    [](Camera& self, const Vec4& color) { self.SetClearColor(color); },
                    [](Camera& self, float r, float g, float b) { self.SetClearColor(r, g, b, 1.0f); },
                    [](Camera& self, float v) { self.SetClearColor(Vec4(v, v, v, v)); })
                .Method(
                    "SetRange", [](Camera& self, float nearrange, float farrange) { self.SetRange(nearrange, farrange); },
                    [](Camera& self, const Vec2& range) { self.SetRange(range); })
                .Method("SetViewport",
                        [](Camera& self, int x, int y, int width, int height) { self.SetViewport(x, y, width, height); })
                .Method("SetGamma", [](Camera& self, float gamma) { self.SetGamma(gamma); })
                .Method("GetGamma", [](Camera& self) { return self.GetGamma(); })
                .Method("SetZoom", [](Camera& self, float zoom) { self.SetZoom(zoom); })
                .Method("SetFov", [](Camera& self, float degrees) { self.SetFov(degrees); })
                .Method("SetRealtime", [](Camera& self, bool on) { self.SetRealtime(on); })
                .Method("SetRefraction", [](Camera& self, bool on) { self.SetRefraction(on); })
                .Method("SetTessellation", [](Camera& self, float level) { self.SetTessellation(level); })
                .Method("SetWireframe", [](Camera& self, bool on) { self.SetWireframe(on); })
                .Method("SetDepthPrepass", [](Camera& self, bool on) { self.SetDepthPrepass(on); })
                .Method("SetRenderTarget",
                        [](Camera& self, const FramebufferPtr& target) { self.SetRenderTarget(target); })
                .Method("Render", [](Camera& self) { self.Render(); })
                .Method("AddPostEffect",
                        [](Camera& self, const std::shared_ptr<PostEffect>& effect) { return self.AddPostEffect(effect); })
                .Method("ClearPostEffects", [](Camera& self) { self.ClearPostEffects(); })
                .Method(
                    "Pick",
                    [](Camera& self, const FramebufferPtr& fb, float x, float y, Opt<float> radius, Opt<bool> closest) {
                        // The same defaults as in the world's pick: radius 0 and no demand for the
                        // closest hit.
                        return self.Pick(fb, x, y, radius.value_or(0.0f), closest.value_or(false));
                    },
                    [](Camera& self, const FramebufferPtr& fb, float x, float y, float radius, bool closest,
                       const LuaReference& filter, Opt<LuaReference> extra) {
                        // A missing extra is turned into an empty reference, since CameraPick has
                        // no separate sign for it. Radius and closest must be given, as they stand
                        // before the filter.
                        return CameraPick(self, fb, x, y, radius, closest, filter, extra.value_or(LuaReference()));
                    },
                    [](Camera& self, const FramebufferPtr& fb, const Vec2& p, Opt<float> radius, Opt<bool> closest) {
                        // The form with a Vec2 for the screen position has the same defaults as
                        // the one with two numbers.
                        return self.Pick(fb, p, radius.value_or(0.0f), closest.value_or(false));
                    },
                    [](Camera& self, const FramebufferPtr& fb, const Vec2& p, float radius, bool closest,
                       const LuaReference& filter, Opt<LuaReference> extra) {
                        // The point is split into x and y, so both filtered forms run through the
                        // one CameraPick and set up the filter in the same way.
                        return CameraPick(self, fb, p.x, p.y, radius, closest, filter, extra.value_or(LuaReference()));
                    });
            // Any other object in the world's place makes a camera outside any world.
            Lua::Function(L, "CreateCamera", [](const ObjectPtr& world, Opt<int> mode) {
                // The cast gives null for any object that is not a world. The projection is
                // perspective unless the script passes a mode.
                return CreateCamera(std::dynamic_pointer_cast<World>(world), mode.value_or(PROJECTION_PERSPECTIVE));
            });
            // Lets a script turn an entity it has found, for instance through FindChild, into a
            // camera. It makes nothing new: the result is the same object, or null if that is not
            // a camera.
            Lua::Function(L, "Camera", [](const ObjectPtr& entity) { return std::dynamic_pointer_cast<Camera>(entity); });
        }
    }

    void Core::BindScene(lua_State* L)
    {
        using namespace SceneBindingsDetail;
        BindPickInfo(L);
        // Comes before BindPivot and BindCamera, whose classes name Entity as their base. Keep
        // that order when adding further entity kinds.
        BindEntity(L);
        BindPivot(L);
        BindCollision(L);
        BindWorld(L);
        BindCamera(L);
    }
}
