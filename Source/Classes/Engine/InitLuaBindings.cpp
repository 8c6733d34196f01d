#include "Core/CoreBindings.h"
#include "Files/FileBindings.h"
#include "Lights/Sprite.h"
#include "Loaders/LoaderBindings.h"
#include "Math/MathBindings.h"
#include "Models/Material.h"
#include "Models/ModelBindings.h"
#include "Models/Texture.h"
#include "Physics/PhysicsBindings.h"
#include "Models/RenderingBindings.h"
#include "Scripting/LuaState.h"

namespace Veltrane::Core
{
    void InitLuaBindings(lua_State* L)
    {
        // Each subsystem's script faces, in layer order: a class's base is
        // registered before it, and a global registered twice keeps the
        // later, wider form (the math face's Print takes vectors too).
        BindCore(L);
        BindMath(L);
        BindFiles(L);
        BindModels(L);
        BindLoaders(L);
        Texture::BindClass(L);
        Material::BindClass(L);
        Sprite::BindClass(L);
        BindPhysics(L);
        BindRendering(L);
    }
}
