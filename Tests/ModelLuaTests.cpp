// The script face of models: the shape functions against the native calls
// they stand for (every argument and default reaching the shape), the
// level and skeleton members, Animate's two forms queueing what the native
// call queues, loading, and the errors of wrong arguments.

#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "FileTestSupport.h"
#include "Files/FileSystem.h"
#include "LoaderTestSupport.h"
#include "LuaTestSupport.h"
#include "MeshTestSupport.h"
#include "SkeletonTestSupport.h"

#include "Core/GameEngine.h"
#include "Animation/AnimSkeleton.h"
#include "Animation/AnimationManager.h"
#include "Models/Lod.h"
#include "Models/Model.h"
#include "Models/ModelBase.h"
#include "Scene/Camera.h"
#include "Scene/World.h"

using namespace Veltrane;
using namespace VeltraneTest;

namespace
{
    // Holds a fresh world per test, reachable both as a member here and as the script global
    // "world". Tests create or change objects through script text run on L, then fetch the same
    // objects with Global or Made and check their native state. The engine-wide lists outlive a
    // single test, so they are emptied on the way in and on the way out.
    class ModelLua : public LuaTest
    {
    protected:
        void SetUp() override
        {
            LuaTest::SetUp();
            CullingCommands();
            // Other tests put managers of their own in the engine's place.
            Core::GameEngine::UseRenderingThreadManager(RenderCommands());
            // Drops what earlier tests left in the engine-wide lists before the new world can add
            // to them.
            Clear();
            world = CreateWorld();
            Lua::Push(L, world);
            lua_setglobal(L, "world");
        }
        void TearDown() override
        {
            // The single nil serves the whole list, as Lua fills the missing values of an
            // assignment with nil. The full collection then lets go of the script's references
            // before the world itself is released. A test that stores an object in another global
            // must add its name here, or that object lives on past this point.
            Run("world, m, mesh, made, skeleton, camera, first, second = nil; collectgarbage()");
            world.reset();
            // Comes after the release of the world, so that anything the release itself puts on
            // these lists is dropped too.
            Clear();
            RenderCommands()->keepalive.clear();
            LuaTest::TearDown();
        }
        static void Clear()
        {
            Core::GameEngine::Get()->modifiedmeshes.clear();
            // The result is thrown away; the call is made only to empty what has been recorded.
            // The same goes for the pending uploads below.
            RenderCommands()->Take();
            Render::GetPendingUploads().TakeAll();
        }

        // Reads a script global as a shared native object. The returned pointer is an owner of its
        // own, so the value can be popped at once, which leaves the Lua stack as it was found. A
        // global that is nil gives null, which the refused shapes below depend on.
        template <class T>
        std::shared_ptr<T> Global(const char* name)
        {
            lua_getglobal(L, name);
            auto object = Lua::ToShared<T>(L, -1);
            lua_pop(L, 1);
            return object;
        }

        // A script model held in m.
        std::shared_ptr<Model> Made(const std::string& expression)
        {
            // Run answers with the error text, empty on success. If the expression raises an
            // error, the assignment never happens and m keeps its earlier value, so the model
            // returned after a failed expectation may be that of the previous call.
            EXPECT_EQ(Run("m = " + expression), "") << expression;
            return Global<Model>("m");
        }

        std::shared_ptr<World> world;
    };

    // What tells two shapes apart: per level and mesh the primitive size,
    // the counts and every vertex's position and texture coordinates.
    std::string HierarchyShape(const std::shared_ptr<Model>& model)
    {
        // A refused shape stays distinct from a model without levels, which gives an empty string.
        if (!model) return "null";
        std::ostringstream text;
        for (const auto& lod : model->lods)
        {
            text << "lod:";
            for (const auto& mesh : lod->meshes)
            {
                // A mesh of one triangle starts with " mesh 3 3 1:", followed by its three
                // vertices. Normals and the primitives' indices are not part of the text, and the
                // stream's default precision of six significant digits hides smaller differences.
                text << " mesh " << mesh->GetPrimitiveSize() << ' ' << mesh->CountVertices() << ' '
                     << mesh->CountPrimitives() << ':';
                for (const Vertex& v : mesh->GetVertices())
                    text << ' ' << v.position.x << ',' << v.position.y << ',' << v.position.z << '/' << v.texcoords.x
                         << ',' << v.texcoords.y;
            }
        }
        return text.str();
    }
}

// Each script form builds what its native call builds, in the world given
// (or none); absent arguments take the native defaults.
TEST_F(ModelLua, ShapesMatchTheirNativeCalls)
{
    // One script expression paired with the native call it must equal. A native side returning
    // null means that the script form must give nil without raising an error.
    struct Case
    {
        const char* script;
        std::function<std::shared_ptr<Model>()> native;
        // Whether the model must be in the fixture's world; it has no effect on rows that expect
        // null.
        bool inworld;
    };
    const auto none = std::shared_ptr<World>();
    // Where several arguments are given, they mostly differ from their neighbours, so that a
    // swapped or dropped one changes the shape. The large type number is 4294967296 + 3, which
    // would become 3 if cut to 32 bits.
    const Case cases[] = {
        {"CreateModel()", [&] { return CreateModel(none); }, false},
        {"CreateModel(world)", [&] { return CreateModel(world); }, true},
        {"CreatePlane(world)", [&] { return CreatePlane(world); }, true},
        {"CreatePlane(nil, 2, 3, 2, 3)", [&] { return CreatePlane(none, 2, 3, 2, 3); }, false},
        {"CreatePlane(world, 1, 1, 2, 1, MESH_QUADS)", [&] { return CreatePlane(world, 1, 1, 2, 1, MESH_QUADS); }, true},
        // Any other object in the world's place counts as none.
        {"CreatePlane(CreateMesh(), 2)", [&] { return CreatePlane(none, 2); }, false},
        {"CreateBox()", [&] { return CreateBox(none); }, false},
        {"CreateBox(nil, 2)", [&] { return CreateBox(none, 2); }, false},
        {"CreateBox(world)", [&] { return CreateBox(world); }, true},
        {"CreateBox(world, 3)", [&] { return CreateBox(world, 3); }, true},
        {"CreateBox(world, 1, 2, 3)", [&] { return CreateBox(world, 1, 2, 3); }, true},
        {"CreateBox(nil, 1, 2, 3, 2, 3, 4)", [&] { return CreateBox(none, 1, 2, 3, 2, 3, 4); }, false},
        {"CreateBox(world, 1, 1, 1, 1, 2, 1, MESH_QUADS)",
         [&] { return CreateBox(world, 1, 1, 1, 1, 2, 1, MESH_QUADS); }, true},
        {"CreateBox(nil, 1, 1, 1, 1, 1, 1, 5)", [] { return nullptr; }, false},
        // A type that would wrap onto MESH_TRIANGLES in 32 bits stays refused.
        {"CreateBox(nil, 1, 1, 1, 1, 1, 1, 4294967299)", [] { return nullptr; }, false},
        {"CreateBox(nil, 1, 1, 1, 0)", [] { return nullptr; }, false},
        {"CreateCylinder(world)", [&] { return CreateCylinder(world); }, true},
        {"CreateCylinder(nil, 1, 2, 5, 2, 3)", [&] { return CreateCylinder(none, 1, 2, 5, 2, 3); }, false},
        {"CreateCylinder(nil, 1, 2, 2)", [] { return nullptr; }, false},
        {"CreateCone(world)", [&] { return CreateCone(world); }, true},
        // From scripts the base is always one ring.
        {"CreateCone(world, 1, 2, 8, 2)", [&] { return CreateCone(world, 1, 2, 8, 2, 1); }, true},
        {"CreateSphere(world)", [&] { return CreateSphere(world); }, true},
        {"CreateSphere(nil, 2, 5)", [&] { return CreateSphere(none, 2, 5); }, false},
        {"CreateCubeSphere()", [&] { return CreateCubeSphere(none); }, false},
        {"CreateCubeSphere(world, 2, 3)", [&] { return CreateCubeSphere(world, 2, 3); }, true},
        {"CreateCubeSphere(nil, 1, 2, MESH_QUADS)", [&] { return CreateCubeSphere(none, 1, 2, MESH_QUADS); }, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.script);
        auto model = Made(c.script);
        auto expected = c.native();
        // Runs before the null check below, so a model on one side and null on the other fails
        // here.
        EXPECT_EQ(HierarchyShape(model), HierarchyShape(expected));
        if (model) EXPECT_EQ(model->GetWorld(), c.inworld ? world : nullptr);
    }
    // The comparison above runs the native defaults on both sides and would not notice if they
    // changed; this fixed count does. Script lists count from 1, so lods[1] is level 0.
    EXPECT_EQ(Eval<int>("CreateSphere(world).lods[1].meshes[1]:CountVertices()"), 1984);
    EXPECT_EQ(Eval<int>("ANIMATION_LOOP"), 0);
    EXPECT_EQ(Eval<int>("ANIMATION_ONCE"), 1);
    EXPECT_EQ(Eval<int>("ANIMATION_STOP"), 2);
}

// Levels count from 0 where a level is given and AddLod answers with the
// new count; the skeleton takes anything that is not a skeleton as none.
TEST_F(ModelLua, LevelsMeshesAndSkeleton)
{
    auto model = Made("CreateModel(world)");
    ASSERT_TRUE(model);
    // A new model already has one level, so AddLod answers 2. The level argument 1 then means the
    // second level, while the two calls without a level go to the first. The outcome is {mesh,
    // made} in level 0 and {mesh} in level 1, with one mesh shared by both.
    ASSERT_EQ(Run("mesh = CreateMesh()\n"
                  "levels = m:AddLod()\n"
                  "m:AddMesh(mesh, 1)\n"
                  "m:AddMesh(mesh)\n"
                  "made = m:AddMesh()\n"
                  "m:SetLodDistance(25)"),
              "");
    EXPECT_EQ(Eval<int>("levels"), 2);
    auto mesh = Global<Mesh>("mesh");
    ASSERT_EQ(model->lods.size(), 2u);
    ASSERT_EQ(model->lods[0]->meshes.size(), 2u);
    EXPECT_EQ(model->lods[0]->meshes[0], mesh);
    EXPECT_EQ(model->lods[0]->meshes[1], Global<Mesh>("made"));
    EXPECT_EQ(model->lods[0]->meshes[1]->GetPrimitiveSize(), MESH_TRIANGLES);
    ASSERT_EQ(model->lods[1]->meshes.size(), 1u);
    EXPECT_EQ(model->lods[1]->meshes[0], mesh);
    // The lods list counts from 1, unlike the level argument of AddMesh: lods[2] here is the level
    // that was addressed as 1.
    EXPECT_TRUE(Eval<bool>("m.lods[2].meshes[1] == mesh"));
    EXPECT_EQ(model->GetLodDistance(), 25.0f);
    EXPECT_EQ(Eval<int>("#m:debug().lods"), 2);

    // Two triangle meshes without material become one.
    ASSERT_EQ(Run("m:Clear(); for n = 1, 2 do local t = m:AddMesh(); t:AddVertex(n, 0, 0); t:AddVertex(0, n, 0);"
                  " t:AddVertex(0, 0, n); t:AddPrimitive(1, 2, 3) end; m:Collapse()"),
              "");
    ASSERT_EQ(model->lods.size(), 1u);
    ASSERT_EQ(model->lods[0]->meshes.size(), 1u);
    // One triangle from each source mesh, 1 + 1 = 2, shows that the merge lost neither.
    EXPECT_EQ(model->lods[0]->meshes[0]->CountPrimitives(), 2u);

    auto rig = MakeRig(world, 2);
    Lua::Push(L, rig.skeleton);
    lua_setglobal(L, "skeleton");
    ASSERT_EQ(Run("m.skeleton = skeleton"), "");
    EXPECT_EQ(model->skeleton, rig.skeleton);
    EXPECT_TRUE(Eval<bool>("m.skeleton == skeleton and m:debug().skeleton == skeleton"));
    // A number clears the skeleton instead of raising an error.
    ASSERT_EQ(Run("m.skeleton = 5"), "");
    EXPECT_EQ(model->skeleton, nullptr);
    EXPECT_TRUE(Eval<bool>("m.skeleton == nil"));
    // The skeleton is set again first, so that the null checked after the next call is the work of
    // that call and not left over from the assignment of 5.
    ASSERT_EQ(Run("m:SetSkeleton(skeleton)"), "");
    EXPECT_EQ(model->skeleton, rig.skeleton);
    ASSERT_EQ(Run("m:SetSkeleton(CreateMesh())"), "");
    EXPECT_EQ(model->skeleton, nullptr);

    // The down-cast: the same model, nil for another entity.
    Lua::Push(L, std::static_pointer_cast<Entity>(CreateCamera(world)));
    // The camera was pushed as a plain Entity, so the cast to Model has to go by what the object
    // really is, not by the pointer type it was handed over with.
    lua_setglobal(L, "camera");
    EXPECT_TRUE(Eval<bool>("Model(m) == m and Model(camera) == nil and Model(nil) == nil"));
    ASSERT_EQ(Run("camera = nil"), "");
}

// Scripts keep fields of their own on these objects, beside the members the
// classes bind, which are still found first.
TEST_F(ModelLua, ObjectsTakeScriptFields)
{
    auto rig = MakeRig(world, 2);
    Lua::Push(L, rig.bones[1]);
    lua_setglobal(L, "first");
    for (const char* object : {"CreateModel(world)", "CreateSprite(world, 4, 3)", "first", "PostEffectClass.new()",
                               "GamePadClass.new()"})
    {
        // Eval takes an expression, so the statements are wrapped in a function that is called on
        // the spot. Reading 43 after storing 42 and adding 1 shows that the field is both written
        // and read back, and an unknown field reads as nil without an error.
        std::string code = std::string("(function() local o = ") + object +
                           " o.field = 42 o.other = 'text' o.field = o.field + 1 "
                           "return o.field == 43 and o.other == 'text' and o.missing == nil end)()";
        EXPECT_TRUE(Eval<bool>(code)) << object;
    }
    // Assigning to name must reach the native bone, as the next line checks, and must not create a
    // script field that hides it.
    EXPECT_EQ(Eval<int>("(function() first.name = 'kept' return first.id end)()"), rig.bones[1]->id);
    EXPECT_EQ(rig.bones[1]->name, WString("kept"));
    // A read-only member refuses the assignment; it does not fall back to storing a script field
    // of the same name.
    EXPECT_NE(ErrorOf("first.id = 5").find("read-only"), std::string::npos);
    EXPECT_NE(ErrorOf("CreateSprite(world, 4, 3).size = 1").find("read-only"), std::string::npos);
}

// Both forms queue what the native call queues: sequence, speed, blend,
// mode, start frame and track reach the animation manager, and the script
// defaults are the native ones.
TEST_F(ModelLua, AnimateByIndexAndByName)
{
    auto rig = MakeAnimatedRig(world);
    auto model = Made("CreateModel(world)");
    ASSERT_TRUE(model);
    model->SetSkeleton(rig.skeleton);

    struct Case
    {
        const char* script;
        const char* result; // what the call returns, as a script sees it
        // How many calls the world's deferred list holds afterwards; 0 means that the request was
        // turned down before anything was queued.
        size_t queued;
    };
    // The index form returns no value even when it queues nothing, while the name form returns
    // whether the sequence was found. 'RUN' and 'swim' show both answers.
    const Case cases[] = {
        {"m:Animate(0)", "nothing", 1},
        {"m:Animate(2, 1, 250, ANIMATION_ONCE)", "nothing", 1},
        {"m:Animate(3)", "nothing", 0},
        {"m:Animate(-1)", "nothing", 0},
        {"m:Animate('RUN')", "true", 1},
        {"m:Animate('swim')", "false", 0},
        {"CreateModel():Animate(0)", "nothing", 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.script);
        // Makes the count belong to this case alone. The calls queued here are dropped without
        // being run, so none of them reaches the layers examined further down.
        world->deferredcalls.clear();
        // The count n from table.pack tells a call that returns nothing from one that returns nil,
        // which would show up as "nil" here.
        ASSERT_EQ(Run(std::string("local r = table.pack(") + c.script +
                      ")\nresult = r.n == 0 and 'nothing' or tostring(r[1])"),
                  "");
        EXPECT_EQ(Eval<std::string>("result"), c.result);
        EXPECT_EQ(world->deferredcalls.size(), c.queued);
    }

    world->deferredcalls.clear();
    ASSERT_EQ(Run("m:Animate(0, 2, 100, ANIMATION_ONCE, 5, 2); m:Animate('jump')"), "");
    // Animate only queues; the records appear in the layers once the deferred calls are run, which
    // the test does by hand.
    for (auto& call : world->deferredcalls) call();
    auto& layers = rig.skeleton->animationskeleton->manager->layers;
    // The last argument, track 2, picks the layer. Exactly one record shows that the call by name
    // did not land here as well.
    ASSERT_EQ(layers[2].size(), 1u);
    const Animation::AnimationRecord& given = layers[2].back();
    EXPECT_EQ(given.sequence, 0);
    EXPECT_EQ(given.speed, 1.0f); // twice the sequence's half speed
    EXPECT_EQ(given.blendend - given.start, 100);
    EXPECT_EQ(given.mode, ANIMATION_ONCE);
    EXPECT_EQ(given.startoffset, 1000);
    // Without a track argument the record goes to layer 0. The layer is only required not to be
    // empty, and the newest record is taken from its back.
    ASSERT_FALSE(layers[0].empty());
    const Animation::AnimationRecord& defaults = layers[0].back();
    EXPECT_EQ(defaults.sequence, 2);
    EXPECT_EQ(defaults.speed, 1.0f);
    // The default blend equals the 250 written out in one of the cases above.
    EXPECT_EQ(defaults.blendend - defaults.start, 250);
    EXPECT_EQ(defaults.mode, ANIMATION_LOOP);
    EXPECT_EQ(defaults.startoffset, 0);
}

// A missing file is null, with its line unless quiet; a file read once
// gives instances sharing its meshes, with or without a world.
TEST_F(ModelLua, LoadModel)
{
    auto format = std::make_shared<SignatureLoader>("TMDL", [](Stream&, ModelBase& asset) {
        std::dynamic_pointer_cast<Model>(asset.prototype)->AddMesh(MESH_TRIANGLES, 0);
        return true;
    });
    ScopedModelLoaders list{{format}};
    TempFolder folder;
    // Declared after the folder and so destroyed before it; the relative names in the scripts
    // below resolve inside the folder.
    ScopedWorkingFolder here(folder.Path());
    // The file holds nothing but the signature.
    folder.Write("crate.tst", "TMDL");

    testing::internal::CaptureStdout();
    // An expectation and not an assertion, since returning early here would leave the standard
    // output captured for the tests that follow.
    EXPECT_EQ(Run("missing = LoadModel(world, 'gone.mdl')\n"
                  "quiet = LoadModel(nil, 'gone.mdl', LOAD_QUIET)\n"
                  "first = LoadModel(world, 'crate.tst', LOAD_QUIET)\n"
                  "second = LoadModel(nil, 'crate.tst')"),
              "");
    const std::string printed = testing::internal::GetCapturedStdout();
    // The whole output is compared, so this one line also proves that the quiet miss and both
    // loads of the existing file printed nothing, although the last one was not asked to be quiet.
    EXPECT_EQ(printed, "Error: Failed to load model \"gone.mdl\"\n");
    EXPECT_TRUE(Eval<bool>("missing == nil and quiet == nil"));
    auto first = Global<Model>("first");
    auto second = Global<Model>("second");
    ASSERT_TRUE(first && second);
    EXPECT_NE(first, second);
    EXPECT_EQ(first->GetWorld(), world);
    EXPECT_EQ(second->GetWorld(), nullptr);
    // Compares pointers, so equality means the very same mesh objects and not merely equal
    // geometry.
    EXPECT_EQ(first->lods[0]->meshes, second->lods[0]->meshes);
    // Two loads succeeded but the format was offered the file once, so the second instance came
    // from what had already been read.
    EXPECT_EQ(format->offers.size(), 1u);
}

TEST_F(ModelLua, SaveWritesTheFormatItsExtensionNames)
{
    TempFolder folder;
    ScopedWorkingFolder here(folder.Path());
    // The returned pointer is not needed; the model stays in the global m, which the scripts below
    // save.
    Made("CreateBox(world)");
    testing::internal::CaptureStdout();
    EXPECT_TRUE(Eval<bool>("m:Save('box.obj')"));
    EXPECT_TRUE(Eval<bool>("m:Save('box.glb', 4)"));
    // An extension without a format makes Save return false, and the last check of this test makes
    // sure that no file was left behind.
    EXPECT_FALSE(Eval<bool>("m:Save('box.xyz', 4)"));
    // The progress line shows the path below the working folder.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Saving model \"box.obj\"\n");
    // The expected text is exactly 24 characters long, so only the start of the file is compared.
    EXPECT_EQ(folder.Read("box.obj").substr(0, 24), "# Exported from Veltrane");
    EXPECT_EQ(folder.Read("box.glb").substr(0, 4), "glTF");
    EXPECT_EQ(FileType(folder.W("box.xyz")), 0);
}

TEST_F(ModelLua, WrongArgumentsRaiseErrors)
{
    // The cases below call methods on m, so without it they would fail with errors unrelated to
    // their arguments.
    ASSERT_TRUE(Made("CreateModel(world)"));
    struct ErrorCase
    {
        const char* code;
        // Looked for anywhere within the raised error, so a row may give just the telling part of
        // a longer text.
        std::string message;
    };
    // In method calls the object itself is argument 1, which is why the distance given to
    // SetLodDistance is reported as argument 2. MESH_POINTS raises an error for a box, unlike the
    // type 5 tried in ShapesMatchTheirNativeCalls, which only gives nil.
    const ErrorCase cases[] = {
        {"CreateBox(nil, 1, 1, 1, 1, 1, 1, MESH_POINTS)", "Wrong number of primtive indices."},
        {"CreateBox(world, 1, 2)", Lua::NoMatchingOverload},
        {"CreateBox('big')", Lua::NoMatchingOverload},
        {"CreateModel(5)", Lua::NoMatchingOverload},
        {"CreateCubeSphere(world, 'round')", Lua::NoMatchingOverload},
        {"CreateSphere(world, 'round')", "bad argument #2 to 'CreateSphere' (number expected, got string)"},
        {"CreateCylinder(5)", "bad argument #1 to 'CreateCylinder'"},
        {"CreatePlane(5)", "bad argument #1 to 'CreatePlane'"},
        {"LoadModel(world)", "bad argument #2 to 'LoadModel'"},
        {"m:Animate()", Lua::NoMatchingOverload},
        {"m:Animate({})", Lua::NoMatchingOverload},
        {"m:Animate(0, 'fast')", Lua::NoMatchingOverload},
        {"m:AddMesh(5)", Lua::NoMatchingOverload},
        {"m:SetLodDistance('far')", "bad argument #2 to 'SetLodDistance'"},
        {"ModelClass.Clear(CreateMesh())", "bad argument #1 to 'Clear'"},
        {"m.lods = {}", "property 'lods' of ModelClass is read-only"},
    };
    for (const ErrorCase& c : cases)
        EXPECT_NE(ErrorOf(c.code).find(c.message), std::string::npos) << c.code;
}
