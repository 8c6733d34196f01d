#pragma once

struct lua_State;

namespace Veltrane::Core
{
    // The script face of lights: "LightClass" and the class tables of the
    // kinds and probes, their creators, and the CUBEMAP_ constants.
    void BindLights(lua_State* L);
}
