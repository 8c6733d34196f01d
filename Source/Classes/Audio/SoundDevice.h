#pragma once

#include "Math/Mat4.h"
#include "Math/Vec3.h"

namespace Veltrane
{
    // The process's one audio device. It opens on the first call that needs
    // it (a sound load, a speaker, a filter, SetHrtf) and stays open until
    // the engine's shutdown closes it; a later need opens it again. Main
    // thread only.

    // Opens the device and its context unless they are open; true when they
    // are. Prints "Error: Failed to initialize sound device." or "Failed to
    // initialize sound context." when they cannot be opened.
    bool InitSoundDevice();
    // Closes the context and the device. Buffers, sources and effects of
    // objects still alive are not deleted.
    void CloseSoundDevice();
    bool SoundDeviceOpen();

    // Switches head-related rendering on or off; true when the device is in
    // that state. Asking for the state last switched to touches nothing, so
    // switching off before anything was switched on opens no device. A
    // failed switch-off still counts as off.
    bool SetHrtf(bool enable);

    // Places the listener at the matrix's translation, facing its k column
    // with its negated j column as up (both made unit length, so a scaled
    // entity still gives a proper orientation). Nothing while the device is
    // closed.
    void PlaceSoundListener(const Mat4& matrix);
    // The listener's position; the origin while the device is closed.
    Vec3 GetSoundListenerPosition();
}
