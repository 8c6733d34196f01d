#include "Audio/AudioBindings.h"
#include "Engine/LuaConstants.h"
#include "Lights/LightBindings.h"
#include "Lights/SpriteBindings.h"
#include "Loaders/LoaderBindings.h"
#include "Models/ModelBindings.h"
#include "Models/RenderingBindings.h"
#include "Physics/PhysicsBindings.h"
#include "Scene/SceneBindings.h"
#include "Scene/ScriptingBindings.h"
#include "Scripting/CoreBindings.h"
#include "Scripting/FileBindings.h"
#include "Scripting/LuaState.h"
#include "Scripting/MathBindings.h"
#include "Scripting/ScriptBindings.h"
#include "Scripting/WindowBindings.h"

namespace Veltrane::Core
{
    void InitLuaBindings(lua_State* L)
    {
        // Each subsystem's script faces, in layer order: a class's base is
        // registered before it, and a global registered twice keeps the
        // later, wider form (the math face's Print takes vectors too).
        BindCore(L);
        BindScripting(L);
        BindWindow(L);
        BindMath(L);
        BindFiles(L);
        BindAudio(L);
        BindScene(L);
        BindScripts(L);
        BindModels(L);
        BindLoaders(L);
        BindMaterials(L);
        BindSprites(L);
        BindLights(L);
        BindPhysics(L);
        BindRendering(L);
        // The shared constant families last: one table holds them all.
        BindConstants(L);
    }
}
