#include "Models/ModelBindings.h"

#include "Models/KeyFrame.h"
#include "Models/Sequence.h"
#include "Scripting/LuaBinding.h"

namespace Veltrane::Core
{
    void BindModelClasses(lua_State* L)
    {
        Lua::Class<KeyFrame>(L, "KeyFrame").Method("debug", [](const KeyFrame& key, lua_State* state) {
            return key.debug(state);
        });
        // The keys come as a copy: the animation threads read the sequence's
        // own list while scripts run.
        Lua::Class<Sequence>(L, "Sequence")
            .Constructor<>()
            .Field("speed", &Sequence::speed)
            .ReadOnly("keyframes", [](Sequence& self) { return self.keyframes; });
    }
}
