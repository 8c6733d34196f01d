#include <set>
#include <string>

#include "LuaTestSupport.h"

using namespace Veltrane;
using VeltraneTest::LuaTest;

namespace LuaInterfaceTestsDetail
{
    struct Global
    {
        const char* name;
        const char* kind; // what type() gives
    };

    // The script interface's global functions and record classes, in the
    // order they are registered, with what a script finds under each once
    // start-up is over. Constants have a test of their own.
    constexpr Global interfaceGlobals[] = {
        {"RegisterComponent", "function"}, {"Input", "function"}, {"Command", "function"}, {"Split", "function"},
        {"LoadString", "function"}, {"Ceil", "function"}, {"Floor", "function"}, {"Dec", "function"},
        {"Hex", "function"}, {"Round", "function"}, {"Clamp", "function"}, {"Replace", "function"},
        {"import", "function"}, {"Notify", "function"}, {"Confirm", "function"}, {"Proceed", "function"},
        {"RequestDir", "function"}, {"RequestFile", "function"}, {"RunScript", "function"},
        {"CurrentDir", "function"}, {"CasedPath", "function"}, {"RealPath", "function"}, {"StripDir", "function"},
        {"StripExt", "function"}, {"StripAll", "function"}, {"ExtractDir", "function"}, {"ExtractExt", "function"},
        {"AppDir", "function"}, {"AppPath", "function"}, {"CreateDir", "function"}, {"OpenDir", "function"},
        {"RelativePath", "function"}, {"FileHidden", "function"}, {"DownloadFile", "function"},
        {"DebugBreak", "function"}, {"RunFile", "function"}, {"DeleteFile", "function"},
        {"RenameFile", "function"}, {"CreateFile", "function"}, {"HideFile", "function"},
        {"ShowFile", "function"}, {"DeleteDir", "function"}, {"GetPath", "function"}, {"Uuid", "function"},
        {"FindCachedAsset", "function"},
        {"TimerClass", "table"}, {"CreateTimer", "function"}, {"PhysicsStatsClass", "table"},
        {"CollisionClass", "table"}, {"SetHrtf", "function"}, {"RenderStatsClass", "table"},
        {"AnimationStatsClass", "table"}, {"InterfaceClass", "table"}, {"Interface", "function"},
        {"CreateInterface", "function"}, {"WidgetBlock", "table"}, {"CopyFile", "function"},
        {"PickInfoClass", "table"}, {"PickInfo", "function"}, {"FileType", "function"},
        {"FileTime", "function"}, {"Millisecs", "function"}, {"Object", "table"}, {"Asset", "table"},
        {"Mat3", "function"},
        {"Abs", "function"}, {"Tan", "function"}, {"ATan", "function"}, {"Sin", "function"},
        {"ASin", "function"}, {"Cos", "function"}, {"ACos", "function"}, {"Radians", "function"},
        {"Degrees", "function"}, {"Mix", "function"}, {"MoveTowards", "function"}, {"DeltaAngle", "function"},
        {"MoveAngle", "function"}, {"Pow2", "function"}, {"Sign", "function"}, {"Random", "function"},
        {"Mod", "function"}, {"Min", "function"}, {"Max", "function"}, {"MixAngle", "function"},
        {"Seed", "function"},
        {"FramebufferClass", "table"}, {"TextureBufferClass", "table"}, {"CreateTextureBuffer", "function"},
        {"CreateFramebuffer", "function"}, {"Collider", "table"}, {"LoadCollider", "function"},
        {"CreateBoxCollider", "function"}, {"CreateCylinderCollider", "function"},
        {"CreateConvexHullCollider", "function"}, {"CreateCompoundCollider", "function"},
        {"CreateMeshCollider", "function"}, {"CreateConeCollider", "function"},
        {"CreateSphereCollider", "function"}, {"MapClass", "table"}, {"LoadMap", "function"},
        {"CreateMap", "function"}, {"Pivot", "table"}, {"CreatePivot", "function"}, {"ModelBase", "function"},
        {"VertexClass", "table"}, {"MaterialClass", "table"}, {"LoadMaterial", "function"},
        {"CreateMaterial", "function"}, {"LightClass", "table"}, {"Light", "function"},
        {"CreateDirectionalLight", "function"}, {"CreateSpotLight", "function"},
        {"CreatePointLight", "function"}, {"TextureClass", "table"}, {"SaveTexture", "function"},
        {"LoadTexture", "function"}, {"CreateTexture", "function"}, {"Texture", "function"},
        {"Font", "table"}, {"LoadFont", "function"}, {"Sleep", "function"}, {"Print", "function"},
        {"RuntimeError", "function"}, {"Assert", "function"}, {"GetMemoryUsage", "function"},
        {"CurrentTime", "function"}, {"Sound", "table"}, {"LoadSound", "function"}, {"EventClass", "table"},
        {"Event", "function"}, {"ListenEvent", "function"}, {"WaitEvent", "function"},
        {"PeekEvent", "function"}, {"EmitEvent", "function"}, {"DisplayClass", "table"},
        {"GetDisplays", "function"},
    };

    // Names whose class or function is still to come. The walk skips them
    // rather than asserting they are absent, so the work that adds one does
    // not have to touch this test; it takes the name out of this list to
    // have its kind checked.
    const std::set<std::string> pending = {
        // Mesh colliders from meshes and entities.
        "CreateMeshCollider",
        // Scene files.
        "MapClass", "LoadMap", "CreateMap",
        // The widget interface.
        "InterfaceClass", "Interface", "CreateInterface", "WidgetBlock",
        // Casts.
        "Light",
    };
}

using LuaInterface = LuaTest;

TEST_F(LuaInterface, EveryGlobalHasItsKind)
{
    using namespace LuaInterfaceTestsDetail;
    for (const Global& global : interfaceGlobals)
    {
        if (pending.count(global.name)) continue;
        EXPECT_EQ(Eval<std::string>(std::string("type(") + global.name + ")"), global.kind) << global.name;
    }
}

// Names registered twice keep the later registration.
TEST_F(LuaInterface, DoubledNamesKeepTheLaterForm)
{
    // The constructor replaced Mat3's class table; its values keep the members.
    EXPECT_EQ(Eval<std::string>("type(Mat3)"), "function");
    EXPECT_TRUE(Eval<bool>("(function() local m = Mat3() m.j = Vec3(0, 2, 0) return m[1].y == 2 end)()"));
    EXPECT_EQ(Eval<std::string>("type(ModelBase)"), "function");
    EXPECT_EQ(Eval<std::string>("type(Object)"), "table");
    EXPECT_EQ(Eval<std::string>("type(TextureClass)"), "table");
    // The path-aware form: the dot lies in a folder name, not the file's.
    EXPECT_EQ(Eval<std::string>("ExtractExt('a.b/c')"), "");
    EXPECT_EQ(Eval<std::string>("ExtractExt('a.b/c.txt')"), "txt");
    // One clock: each reading lies between the other's readings around it.
    EXPECT_TRUE(Eval<bool>("(function() local a = Millisecs() local b = CurrentTime() local c = Millisecs() "
                           "return math.type(b) == 'integer' and a <= b and b <= c end)()"));
    EXPECT_TRUE(Eval<bool>("(function() local a = CurrentTime() local b = Millisecs() local c = CurrentTime() "
                           "return a <= b and b <= c end)()"));
}
