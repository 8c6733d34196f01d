#pragma once

struct lua_State;

namespace Veltrane::Core
{
    // The script faces of sound: "Sound", "Speaker", "AudioFilterClass",
    // the loading and speaker globals, SetHrtf and the SPEAKER_ constants.
    // Asset's class must be registered first.
    void BindAudio(lua_State* L);
}
