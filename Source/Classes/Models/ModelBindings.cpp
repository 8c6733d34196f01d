// The script faces of the model records and of what the animation threads measured.

#include "Models/ModelBindings.h"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "Math/Aabb.h"
#include "Math/Mat4.h"
#include "Math/Vec2.h"
#include "Math/Vec3.h"
#include "Math/Vec4.h"
#include "Math/iVec4.h"
#include "Animation/AnimationManager.h"
#include "Animation/AnimationStats.h"
#include "Models/Bone.h"
#include "Animation/KeyFrame.h"
#include "Models/Lod.h"
#include "Models/Model.h"
#include "Models/ModelBase.h"
#include "Models/Material.h"
#include "Models/Mesh.h"
#include "Animation/Sequence.h"
#include "Models/Skeleton.h"
#include "Models/Texture.h"
#include "Physics/NavAgent.h"
#include "Scene/Entity.h"
#include "Models/ShaderFamily.h"
#include "Graphics/Vertex.h"
#include "Scene/World.h"
#include "Scripting/LuaBinding.h"

namespace Veltrane
{
    // A table with the keys "position", "normal", "texcoords",
    // "displacement", "boneweights", "tangent", "bitangent" and "boneindices".
    LuaReference VertexDebug(const Vertex& self, lua_State* L)
    {
        LuaReference table = Lua::NewTable(L);
        Lua::SetField(table, "position", self.position);
        Lua::SetField(table, "normal", self.normal);
        Lua::SetField(table, "texcoords", self.texcoords);
        Lua::SetField(table, "displacement", self.displacement);
        Lua::SetField(table, "boneweights", self.boneweights);
        Lua::SetField(table, "tangent", self.tangent);
        Lua::SetField(table, "bitangent", self.bitangent);
        // The four bone indices are gathered into one vector, so a script gets them as a single
        // value like the weights. They are shown as stored, without the shift to counting from 1
        // that vertex numbers get.
        Lua::SetField(table, "boneindices", iVec4(self.boneindices[0], self.boneindices[1], self.boneindices[2], self.boneindices[3]));
        return table;
    }

    // A new table of time, threads, bones and skeletons.
    LuaReference AnimationStatsDebug(const AnimationStats& self, lua_State* L)
    {
        LuaReference table = Lua::NewTable(L);
        Lua::SetField(table, "time", self.time);
        Lua::SetField(table, "threads", self.threads);
        Lua::SetField(table, "bones", self.bones);
        Lua::SetField(table, "skeletons", self.skeletons);
        return table;
    }

    // A new table with "position", "rotation" and "scale".
    LuaReference KeyFrameDebug(const KeyFrame& self, lua_State* L)
    {
        LuaReference table = Lua::NewTable(L);
        Lua::SetField(table, "position", self.position);
        Lua::SetField(table, "rotation", self.rotation);
        Lua::SetField(table, "scale", self.scale);
        return table;
    }

    // Object's table plus "keyframes", "name" (UTF-8) and "speed".
    LuaReference SequenceDebug(Sequence& self, lua_State* L)
    {
        // Starting from the base class's table keeps the keys that every Object shows; the
        // sequence's own keys are then added to that same table. The mesh, model and level
        // versions below are built the same way.
        LuaReference table = Lua::DebugTableAs<Object>(self, L);
        Lua::SetField(table, "keyframes", self.keyframes);
        // The name is held as a wide string, while Lua strings are plain bytes, hence the
        // conversion.
        Lua::SetField(table, "name", self.name.ToUtf8());
        Lua::SetField(table, "speed", self.speed);
        return table;
    }

    // Adds "vertices", "indices", "bounds" and "material" (copies).
    LuaReference MeshDebug(Mesh& self, lua_State* L)
    {
        LuaReference table = Lua::DebugTableAs<Object>(self, L);
        Lua::SetField(table, "vertices", self.GetVertices());
        Lua::SetField(table, "indices", self.GetIndices());
        Lua::SetField(table, "bounds", self.GetBounds());
        Lua::SetField(table, "material", self.GetMaterial());
        return table;
    }

    // The object's table with "lods" and "skeleton" (nil without one).
    LuaReference ModelDebug(Model& self, lua_State* L)
    {
        // Entity's table is the base here, not Object's, so the entity's own keys are listed too.
        LuaReference table = Lua::DebugTableAs<Entity>(self, L);
        Lua::SetField(table, "lods", self.lods);
        Lua::SetField(table, "skeleton", self.skeleton);
        return table;
    }

    // Adds "meshes", the mesh list.
    LuaReference LodDebug(Lod& self, lua_State* L)
    {
        LuaReference table = Lua::DebugTableAs<Object>(self, L);
        Lua::SetField(table, "meshes", self.meshes);
        return table;
    }

    // "ModelClass" and its globals, below.
    void BindModel(lua_State* L);

    namespace Core
    {
        namespace ModelBindingsDetail
        {
            // Scripts count vertices from 1. A number outside 1..2^32 becomes
            // a vertex no mesh can hold, so the mesh's own range check
            // raises its error instead of the number wrapping onto a real
            // vertex.
            uint32_t NativeVertex(int64_t number)
            {
                // Script vertex 1 becomes 0 and vertex 8 becomes 7, while 0 and -3 become
                // UINT32_MAX. Without the upper test, 4294967297 would lose its high bits after
                // the subtraction and come out as vertex 0. The comparison is made in 64 bits,
                // before the narrowing, for that reason.
                return number < 1 || number > int64_t(UINT32_MAX) ? UINT32_MAX : uint32_t(number - 1);
            }

            // Texture sets 1 and 2 are native 0 and 1; anything else stays out
            // of range for the mesh to refuse.
            int NativeSet(int64_t set) { return set == 1 || set == 2 ? int(set - 1) : 2; }

            // The primitive's number counted from 1; 0 when the mesh refused
            // it (0xFFFFFFFF).
            int64_t ScriptPrimitive(uint32_t primitive)
            {
                // Native primitive 0 becomes 1, so 0 is free to mean a refusal. The test has to
                // come before the addition: in 64 bits the refusal value plus one would be
                // 4294967296, which looks like a real number to a script.
                return primitive == UINT32_MAX ? 0 : int64_t(primitive) + 1;
            }

            // A size outside 1 to 4 stays outside after the narrowing, so the
            // callee refuses it instead of a huge number wrapping onto a
            // valid size.
            MeshPrimitives NativePrimitives(int64_t primitives)
            {
                // The range is tested in 64 bits because the enum holds only 32: 4294967299 would
                // otherwise narrow to 3, a valid size. Size 0 is what every refused number turns
                // into.
                return primitives >= 1 && primitives <= 4 ? MeshPrimitives(primitives) : MeshPrimitives(0);
            }

            // Scripts pass these wherever a primitive size is asked for, as in CreateMesh,
            // CreatePlane and CreateBox; NativePrimitives then checks the number.
            constexpr std::array<Lua::NamedValue, 4> MeshConstants{{
                {"MESH_POINTS", MESH_POINTS},
                {"MESH_LINES", MESH_LINES},
                {"MESH_TRIANGLES", MESH_TRIANGLES},
                {"MESH_QUADS", MESH_QUADS},
            }};

            // Registers the mesh class and CreateMesh. Vertex numbers are shifted here, at the
            // border: NativeVertex takes one off each number coming in, and the AddVertex and
            // AddPrimitive wrappers add one to each number going out. A new method that takes or
            // returns a vertex number has to do the same, or scripts would reach the neighbouring
            // vertex.
            void BindMesh(lua_State* L)
            {
                Lua::Constants(L, MeshConstants);
                // Corners are vertex numbers as AddVertex returns them, so
                // they count from 1 too; only the CreateMesh index table holds
                // native indices.
                Lua::Class<Mesh>(L, "MeshClass")
                    .DebugTable<&MeshDebug>()
                    .Field("extra", &Mesh::extra)
                    .ReadOnly("material", [](Mesh& self) { return self.GetMaterial(); })
                    .ReadOnly("bounds", [](Mesh& self) { return self.GetBounds(); })
                    .Method(
                        "AddPrimitive",
                        [](Mesh& self, int64_t a, int64_t b) {
                            // The number of arguments picks the primitive: two corners here, three
                            // and four in the overloads below. The closing 15 is the flags value
                            // that ClearEdgeNormals restores, meaning no hard-edge data.
                            return ScriptPrimitive(self.AddPrimitive(NativeVertex(a), NativeVertex(b), 15));
                        },
                        [](Mesh& self, int64_t a, int64_t b, int64_t c) {
                            // Each corner is converted by itself, so a single bad number among
                            // three good ones still reaches the mesh as UINT32_MAX and cannot pass
                            // its range check.
                            return ScriptPrimitive(
                                self.AddPrimitive(NativeVertex(a), NativeVertex(b), NativeVertex(c), 15));
                        },
                        [](Mesh& self, int64_t a, int64_t b, int64_t c, int64_t d) {
                            // A script's corners 1, 2, 3, 4 arrive as 0, 1, 2, 3, in the same
                            // order.
                            return ScriptPrimitive(self.AddPrimitive(NativeVertex(a), NativeVertex(b),
                                                                     NativeVertex(c), NativeVertex(d), 15));
                        })
                    .Method(
                        "AddVertex",
                        [](Mesh& self, float x, float y, float z) { return int64_t(self.AddVertex(x, y, z)) + 1; },
                        [](Mesh& self, float x, float y, float z, float nx, float ny, float nz) {
                            // The index is widened to 64 bits before one is added, so the sum
                            // cannot wrap to 0. The first vertex, native 0, is returned as 1, and
                            // NativeVertex turns that 1 back into 0 when the script uses it.
                            return int64_t(self.AddVertex(x, y, z, nx, ny, nz)) + 1;
                        },
                        [](Mesh& self, float x, float y, float z, float nx, float ny, float nz, float u, float v) {
                            return int64_t(self.AddVertex(x, y, z, nx, ny, nz, u, v)) + 1;
                        },
                        [](Mesh& self, float x, float y, float z, float nx, float ny, float nz, float u, float v,
                           float displacement) {
                            // The longest number form has nine values after the mesh: position,
                            // normal, texture coordinates and displacement. Each shorter form
                            // drops values from the end, so a displacement cannot be given without
                            // the rest.
                            return int64_t(self.AddVertex(x, y, z, nx, ny, nz, u, v, displacement)) + 1;
                        },
                        [](Mesh& self, const Vec3& position) { return int64_t(self.AddVertex(position)) + 1; },
                        [](Mesh& self, const Vec3& position, const Vec3& normal) {
                            return int64_t(self.AddVertex(position, normal)) + 1;
                        },
                        [](Mesh& self, const Vec3& position, const Vec3& normal, const Vec2& texcoords) {
                            return int64_t(self.AddVertex(position, normal, texcoords)) + 1;
                        },
                        [](Mesh& self, const Vec3& position, const Vec3& normal, const Vec2& texcoords,
                           float displacement) {
                            // The vector forms follow the same scheme as the number forms, with
                            // the values grouped: two Vec3, one Vec2 and a number here.
                            return int64_t(self.AddVertex(position, normal, texcoords, displacement)) + 1;
                        })
                    .Method("Copy", [](Mesh& self) { return self.Copy(); })
                    .Method("CountPrimitives", [](Mesh& self) { return self.CountPrimitives(); })
                    .Method("CountVertices", [](Mesh& self) { return self.CountVertices(); })
                    .Method("GetRenderLayers", [](Mesh& self) { return self.GetRenderLayers(); })
                    .Method("GetSkinned", [](Mesh& self) { return self.GetSkinned(); })
                    .Method("GetVertexPosition",
                            [](Mesh& self, int64_t i) { return self.GetVertexPosition(NativeVertex(i)); })
                    .Method("GetVertexNormal",
                            [](Mesh& self, int64_t i) { return self.GetVertexNormal(NativeVertex(i)); })
                    .Method(
                        "GetVertexTexCoords",
                        [](Mesh& self, int64_t i) { return self.GetVertexTexCoords(NativeVertex(i)); },
                        [](Mesh& self, int64_t i, int64_t set) {
                            // Texture set 1 is passed on as 0 and set 2 as 1. Set 0 or 3 becomes
                            // 2, which the mesh has to refuse. The form without a set leaves the
                            // choice to the mesh's own default.
                            return self.GetVertexTexCoords(NativeVertex(i), NativeSet(set));
                        })
                    .Method("GetVertexDisplacement",
                            [](Mesh& self, int64_t i) { return self.GetVertexDisplacement(NativeVertex(i)); })
                    .Method("Recenter", [](Mesh& self, bool x, bool y, bool z) { self.Recenter(x, y, z); })
                    .Method("Rotate",
                            [](Mesh& self, float pitch, float yaw, float roll) { self.Rotate(pitch, yaw, roll); })
                    .Method("Scale", [](Mesh& self, float x, float y, float z) { self.Scale(x, y, z); })
                    .Method("SetMaterial",
                            [](Mesh& self, std::shared_ptr<Material> material) { self.SetMaterial(material); })
                    .Method("SetRenderLayers", [](Mesh& self, uint32_t layers) { self.SetRenderLayers(layers); })
                    .Method("SetSkinned", [](Mesh& self, bool skinned) { self.SetSkinned(skinned); })
                    .Method(
                        "SetVertexPosition",
                        [](Mesh& self, int64_t i, float x, float y, float z) {
                            // The number is converted in both forms, so vertex 1 means the first
                            // vertex whether the position comes as three numbers or as a vector.
                            self.SetVertexPosition(NativeVertex(i), x, y, z);
                        },
                        [](Mesh& self, int64_t i, const Vec3& position) {
                            self.SetVertexPosition(NativeVertex(i), position);
                        })
                    .Method(
                        "SetVertexNormal",
                        [](Mesh& self, int64_t i, float x, float y, float z) {
                            self.SetVertexNormal(NativeVertex(i), x, y, z);
                        },
                        [](Mesh& self, int64_t i, const Vec3& normal) { self.SetVertexNormal(NativeVertex(i), normal); })
                    .Method(
                        "SetVertexColor",
                        [](Mesh& self, int64_t i, float r, float g, float b) {
                            // Three components leave alpha out, and it is filled in as 1 here; the
                            // four-number form and the Vec4 form pass on the alpha they were
                            // given.
                            self.SetVertexColor(NativeVertex(i), r, g, b, 1.0f);
                        },
                        [](Mesh& self, int64_t i, float r, float g, float b, float a) {
                            self.SetVertexColor(NativeVertex(i), r, g, b, a);
                        },
                        [](Mesh& self, int64_t i, const Vec4& color) { self.SetVertexColor(NativeVertex(i), color); })
                    .Method(
                        "SetVertexTexCoords",
                        [](Mesh& self, int64_t i, float u, float v) { self.SetVertexTexCoords(NativeVertex(i), u, v); },
                        [](Mesh& self, int64_t i, float u, float v, int64_t set) {
                            // Both the vertex and the set count from 1 in scripts, so vertex 5 of
                            // set 2 reaches the mesh as vertex 4 of set 1.
                            self.SetVertexTexCoords(NativeVertex(i), u, v, NativeSet(set));
                        },
                        [](Mesh& self, int64_t i, const Vec2& texcoords) {
                            self.SetVertexTexCoords(NativeVertex(i), texcoords);
                        },
                        [](Mesh& self, int64_t i, const Vec2& texcoords, int64_t set) {
                            self.SetVertexTexCoords(NativeVertex(i), texcoords, NativeSet(set));
                        })
                    .Method("SetVertexDisplacement",
                            [](Mesh& self, int64_t i, float displacement) {
                                self.SetVertexDisplacement(NativeVertex(i), displacement);
                            })
                    .Method("Transform", [](Mesh& self, const Mat4& matrix) { self.Transform(matrix); })
                    .Method("Translate", [](Mesh& self, float x, float y, float z) { self.Translate(x, y, z); })
                    .Method("UpdateBounds", [](Mesh& self) { self.UpdateBounds(); })
                    .Method("UpdateNormals", [](Mesh& self) { self.UpdateNormals(); })
                    .Method("UpdateTangents", [](Mesh& self) { return self.UpdateTangents(); });

                // Without arguments CreateMesh makes a mesh that a script then fills through
                // AddVertex and AddPrimitive; the second form takes the finished arrays at once.
                Lua::Function(
                    L, "CreateMesh", []() { return CreateMesh(); },
                    [](int64_t primitives, const std::vector<Vertex>& vertices, const std::vector<uint32_t>& indices) {
                        // The indices go through unshifted, unlike the corners of AddPrimitive: a
                        // single quad over four vertices is listed as 0, 1, 2, 3. A primitive size
                        // outside 1 to 4 arrives as 0 for CreateMesh to refuse.
                        return CreateMesh(NativePrimitives(primitives), vertices, indices);
                    });
            }

            void BindLod(lua_State* L)
            {
                Lua::Class<Lod>(L, "LodClass").DebugTable<&LodDebug>().Field("meshes", &Lod::meshes);
            }
            void BindVertex(lua_State* L)
            {
                // Scripts can construct vertices themselves, which is how they build the vertex
                // table for CreateMesh. Only position, normal and texture coordinates are fields;
                // the remaining members can be read through the debug table. The comparison is the
                // native operator, so a Lua sort orders vertices just as C++ code does.
                Lua::Class<Vertex>(L, "VertexClass")
                    .Constructor<>()
                    .Field("position", &Vertex::position)
                    .Field("normal", &Vertex::normal)
                    .Field("texcoords", &Vertex::texcoords)
                    .Method("debug", &VertexDebug)
                    .Meta("__lt", [](const Vertex& a, const Vertex& b) { return a < b; });
            }

            // The smoothed time stays the world's own.
            void BindAnimationStats(lua_State* L)
            {
                // Only the time and the thread count are fields. The bone and skeleton counts
                // appear in the debug table alone.
                Lua::Class<AnimationStats>(L, "AnimationStatsClass")
                    .Constructor<>()
                    .Field("time", &AnimationStats::time)
                    .Field("threads", &AnimationStats::threads)
                    .Method("debug", &AnimationStatsDebug);
            }

            void BindSequence(lua_State* L)
            {
                // A key frame has no fields in scripts, so its debug table is the way to read
                // position, rotation and scale. It is registered ahead of Sequence, whose key list
                // is made of these.
                Lua::Class<KeyFrame>(L, "KeyFrame").Method("debug", [](const KeyFrame& key, lua_State* state) {
                    return KeyFrameDebug(key, state);
                });
                // The keys come as a copy: the animation threads read the
                // sequence's own list while scripts run.
                Lua::Class<Sequence>(L, "Sequence")
                    .DebugTable<&SequenceDebug>()
                    .Constructor<>()
                    .Field("speed", &Sequence::speed)
                    .ReadOnly("keyframes", [](Sequence& self) { return self.keyframes; });
            }

            // Its debug table is the Asset one.
            void BindShaderFamily(lua_State* L)
            {
                Lua::Class<ShaderFamily>(L, "ShaderFamilyClass").Base<Asset>();
                Lua::Function(L, "LoadShaderFamily", [](const WString& path, std::optional<int> flags) {
                    // Flags are optional here and in the other loading functions: when left out,
                    // value_or supplies the default, and a given number is cast to the enum
                    // without a check.
                    return LoadShaderFamily(path, static_cast<LoadFlags>(flags.value_or(LOAD_DEFAULT)));
                });
            }
        }

        void BindModels(lua_State* L)
        {
            // Models list Lod, Mesh and Skeleton objects, so they come last.
            ModelBindingsDetail::BindVertex(L);
            ModelBindingsDetail::BindAnimationStats(L);
            ModelBindingsDetail::BindSequence(L);
            ModelBindingsDetail::BindMesh(L);
            ModelBindingsDetail::BindLod(L);
            // Has to run before BindModel, whose skeleton property converts script values to
            // Skeleton objects.
            BindSkeletons(L);
            ModelBindingsDetail::BindShaderFamily(L);
            // This step also adds methods to EntityClass and World, so the scene's classes must
            // already be registered when BindModels is called.
            BindModel(L);
        }
    }

    namespace ModelBindingsDetail
    {
        using WorldPtr = std::shared_ptr<World>;
        using MeshPtr = std::shared_ptr<Mesh>;
        using Core::ModelBindingsDetail::NativePrimitives;

        // The mode argument of Animate takes these; leaving it out means ANIMATION_LOOP.
        constexpr std::array<Lua::NamedValue, 3> AnimationModes{{
            {"ANIMATION_LOOP", ANIMATION_LOOP},
            {"ANIMATION_ONCE", ANIMATION_ONCE},
            {"ANIMATION_STOP", ANIMATION_STOP},
        }};

        // A method added to a class the scene's face registered (found in
        // its class table, as a script's own additions are).
        template <class... F>
        void AddMethod(lua_State* L, const char* classname, const char* name, F... functions)
        {
            // The class must already be a global table. If it were nil, lua_setfield below would
            // raise an error instead of adding the method.
            lua_getglobal(L, classname);
            // Several functions under one name become overloads of a single Lua function, as with
            // the three forms of Attach below.
            Lua::PushFunction(L, name, std::move(functions)...);
            // The function now lies on top and the class table just under it, hence -2. The call
            // pops the function, and the pop after it removes the table, so the stack ends at the
            // height it started from.
            lua_setfield(L, -2, name);
            lua_pop(L, 1);
        }

        // Anything but a skeleton, a number included, takes the skeleton away.
        std::shared_ptr<Skeleton> SkeletonOf(const LuaReference& value)
        {
            lua_State* L = value.State();
            // A reference without a Lua state holds no value to convert, and there is no stack to
            // push it on.
            if (!L) return nullptr;
            value.Push(L);
            // The shared pointer is taken while the value is still on the stack; it then keeps the
            // skeleton alive by itself after the pop. A value of another type gives null, which
            // SetSkeleton takes as no skeleton.
            std::shared_ptr<Skeleton> skeleton = Lua::ToShared<Skeleton>(L, -1);
            lua_pop(L, 1);
            return skeleton;
        }
    }

    // Registers the model class, the functions that create models, and the model asset, then
    // extends the scene's classes.
    void BindModel(lua_State* L)
    {
        using namespace ModelBindingsDetail;
        Lua::Constants(L, AnimationModes);
        // Assigning the skeleton property and calling SetSkeleton take the same path, so the
        // skeleton learns of the model either way. AddLod returns the native index plus one, while
        // AddMesh takes its level from 0: on a new model, which has one level, AddLod returns 2
        // and AddMesh reaches that level as 1.
        Lua::Class<Model>(L, "ModelClass")
            .Base<Entity>()
            .DebugTable<&ModelDebug>()
            .Property(
                "skeleton", [](Model& self) { return self.skeleton; },
                [](Model& self, LuaReference value) { self.SetSkeleton(SkeletonOf(value)); })
            .ReadOnly("lods", [](Model& self) { return self.lods; })
            .Method("Clear", [](Model& self) { self.Clear(); })
            .Method("AddLod", [](Model& self) { return int64_t(self.AddLod()) + 1; })
            .Method(
                "AddMesh", [](Model& self, const MeshPtr& mesh) { self.AddMesh(mesh, 0); },
                [](Model& self, const MeshPtr& mesh, int lod) { self.AddMesh(mesh, lod); },
                [](Model& self) { return self.AddMesh(MESH_TRIANGLES, 0); })
            .Method("SetLodDistance", [](Model& self, float distance) { self.SetLodDistance(distance); })
            .Method("debug", [](Model& self, lua_State* state) { return self.debug(state); })
            .Method("Collapse", [](Model& self) { self.Collapse(); })
            .Method("Save",
                    [](Model& self, const WString& path, std::optional<int> flags) {
                        // Returns the native result, so a script can tell a failed save from a
                        // finished one.
                        return self.Save(path, static_cast<SaveFlags>(flags.value_or(SAVE_DEFAULT)));
                    })
            .Method("SetSkeleton", [](Model& self, LuaReference value) { self.SetSkeleton(SkeletonOf(value)); })
            // The index form first, so a number is never taken for a name.
            // Sequence and start frame go through as they are, counted from 0
            // like the level of AddMesh.
            .Method(
                "Animate",
                [](Model& self, int sequence, std::optional<float> speed, std::optional<int> blendtime,
                   std::optional<int> mode, std::optional<int> startframe, std::optional<int> track) {
                    // Every argument after the sequence is optional by itself: Animate(2, nil,
                    // 500) plays sequence 2 at speed 1 with a blend time of 500, looping, from
                    // frame 0 on track 0. This form returns nothing, even when the index is out of
                    // range.
                    self.Animate(sequence, speed.value_or(1.0f), blendtime.value_or(250),
                                 mode.value_or(ANIMATION_LOOP), startframe.value_or(0), track.value_or(0));
                },
                [](Model& self, const WString& name, std::optional<float> speed, std::optional<int> blendtime,
                   std::optional<int> mode, std::optional<int> startframe, std::optional<int> track) {
                    // Returns false when no sequence has the name, which the index form has no way
                    // to report. The defaults must stay equal to those above, or the same call
                    // would play differently by name and by index.
                    return self.Animate(name, speed.value_or(1.0f), blendtime.value_or(250),
                                        mode.value_or(ANIMATION_LOOP), startframe.value_or(0), track.value_or(0));
                })
            .ScriptFields();

        // The form without arguments makes a model outside any world.
        Lua::Function(
            L, "CreateModel", []() { return CreateModel(nullptr); },
            [](const WorldPtr& world) { return CreateModel(world); });
        Lua::Function(L, "LoadModel", [](const WorldPtr& world, const WString& path, std::optional<int> flags) {
            // The result is null when the file could not be loaded, so scripts have to test it
            // before use.
            return LoadModel(world, path, static_cast<LoadFlags>(flags.value_or(LOAD_DEFAULT)));
        });
        // Any other object in the world's place makes a plane outside any world.
        Lua::Function(L, "CreatePlane",
                      [](const std::shared_ptr<Object>& world, std::optional<float> width, std::optional<float> height,
                         std::optional<int> xsegs, std::optional<int> ysegs, std::optional<int64_t> type) {
                          // The world is accepted as any Object and cast here; the cast gives null
                          // for another kind, and null is a valid world for CreatePlane. A type
                          // left out becomes triangles, but a given type outside 1 to 4 is passed
                          // as 0, not replaced by the default.
                          return CreatePlane(std::dynamic_pointer_cast<World>(world), width.value_or(1.0f),
                                             height.value_or(1.0f), xsegs.value_or(1), ysegs.value_or(1),
                                             NativePrimitives(type.value_or(MESH_TRIANGLES)));
                      });
        // The argument count tells the forms apart: CreateBox(world, 2) is a cube with edges of 2,
        // while CreateBox(world, 2, 1, 3) gives width, height and depth. The segment counts and
        // type can follow only the second of these.
        Lua::Function(
            L, "CreateBox", []() { return CreateBox(nullptr); },
            [](const WorldPtr& world, std::optional<float> size) { return CreateBox(world, size.value_or(1.0f)); },
            [](const WorldPtr& world, float width, float height, float depth, std::optional<int> xsegs,
               std::optional<int> ysegs, std::optional<int> zsegs, std::optional<int64_t> type) {
                return CreateBox(world, width, height, depth, xsegs.value_or(1), ysegs.value_or(1), zsegs.value_or(1),
                                 NativePrimitives(type.value_or(MESH_TRIANGLES)));
            });
        Lua::Function(L, "CreateCylinder",
                      [](const WorldPtr& world, std::optional<float> radius, std::optional<float> height,
                         std::optional<int> sides, std::optional<int> heightsegs, std::optional<int> capsegs) {
                          // Left-out arguments take the same values as the native defaults.
                          // Because the script calls always pass every argument, a default changed
                          // in the header has to be changed here too.
                          return CreateCylinder(world, radius.value_or(0.5f), height.value_or(1.0f),
                                                sides.value_or(16), heightsegs.value_or(1), capsegs.value_or(1));
                      });
        Lua::Function(L, "CreateCone",
                      [](const WorldPtr& world, std::optional<float> radius, std::optional<float> height,
                         std::optional<int> sides, std::optional<int> heightsegs) {
                          // The closing 1 is the count of cap segments. Scripts have no argument
                          // for it, so their cones always get a base, unlike a native call with 0.
                          return CreateCone(world, radius.value_or(0.5f), height.value_or(1.0f), sides.value_or(16),
                                            heightsegs.value_or(1), 1);
                      });
        Lua::Function(L, "CreateSphere",
                      [](const WorldPtr& world, std::optional<float> radius, std::optional<int> segments) {
                          // Sixteen segments by default, against eight for the cube sphere below,
                          // where the count is per face edge and not around the whole shape.
                          return CreateSphere(world, radius.value_or(0.5f), segments.value_or(16));
                      });
        Lua::Function(
            L, "CreateCubeSphere", []() { return CreateCubeSphere(nullptr); },
            [](const WorldPtr& world, std::optional<float> radius, std::optional<int> segments,
               std::optional<int64_t> type) {
                // As with the box, a type outside 1 to 4 is turned into 0, for which
                // CreateCubeSphere returns null.
                return CreateCubeSphere(world, radius.value_or(0.5f), segments.value_or(8),
                                        NativePrimitives(type.value_or(MESH_TRIANGLES)));
            });
        // A cast, not a constructor: it returns the same object seen as a model, or null when the
        // object is something else. It serves scripts that hold a model only as an entity.
        Lua::Function(L, "Model",
                      [](const std::shared_ptr<Object>& entity) { return std::dynamic_pointer_cast<Model>(entity); });

        // The class table's global gives way to the cast, as for Texture;
        // its members stay with every model asset.
        Lua::Class<ModelBase>(L, "ModelBase")
            .Base<Asset>()
            .Property(
                "model", [](ModelBase& self) { return self.prototype; },
                [](ModelBase& self, const std::shared_ptr<Model>& model) { self.prototype = model; });
        // Must follow the class registration, which would otherwise overwrite this cast under the
        // same name.
        Lua::Cast<ModelBase>(L, "ModelBase");

        // The entity entries whose arguments are models' things join the
        // scene's classes here.
        AddMethod(L, "EntityClass", "SetMaterial",
                  [](Entity& self, const std::shared_ptr<Object>& material, std::optional<bool> recursive) {
                      // An object that is not a material casts to null, so it is handled like a
                      // call with no material. The kids are included only when the script asks for
                      // it.
                      self.SetMaterial(std::dynamic_pointer_cast<Material>(material), recursive.value_or(false));
                  });
        AddMethod(
            L, "EntityClass", "Attach",
            [](Entity& self, const std::shared_ptr<NavAgent>& agent) { return self.Attach(agent); },
            [](Entity& self, const std::shared_ptr<Model>& model, const std::shared_ptr<Bone>& bone) {
                // The bone is given as an object here and by name in the form below; both return
                // what the native call returns.
                return self.Attach(model, bone);
            },
            [](Entity& self, const std::shared_ptr<Model>& model, const WString& bonename) {
                return self.Attach(model, bonename);
            });
        AddMethod(L, "World", "SetEnvironmentMap",
                  [](World& self, const std::shared_ptr<Texture>& texture, int index) {
                      // The index is passed on as it is, without the shift from 1 that vertex
                      // numbers get.
                      self.SetEnvironmentMap(texture, index);
                  });
    }
}
