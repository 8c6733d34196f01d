/*
 * Opens, switches and closes the single audio device through the Platform layer, and moves its
 * listener. Functions that need a device call InitSoundDevice first, which is cheap to repeat,
 * while the listener functions never open one. The one piece of state kept here is the last
 * head-related rendering setting.
 */
#include "Audio/SoundDevice.h"

#include <string>

#include "Core/Print.h"
#include "Platform/Audio.h"

namespace Veltrane
{
    namespace SoundDeviceDetail
    {
        // What SetHrtf last switched to, whatever the library chose when the
        // device opened; kept when the device closes.
        bool hrtf = false;
    }

    bool InitSoundDevice()
    {
        // An open device counts as success, so callers need not ask whether it is open.
        switch (Platform::OpenAudioDevice())
        {
        case Platform::AudioOpenResult::Opened:
        case Platform::AudioOpenResult::AlreadyOpen:
            return true;
        case Platform::AudioOpenResult::NoDevice:
            Print("Error: Failed to initialize sound device.");
            return false;
        case Platform::AudioOpenResult::NoContext:
            Print("Failed to initialize sound context.");
            return false;
        }
        return false;
    }

    void CloseSoundDevice()
    {
        Platform::CloseAudioDevice();
    }

    bool SoundDeviceOpen()
    {
        return Platform::AudioDeviceOpen();
    }

    bool SetHrtf(bool enable)
    {
        using SoundDeviceDetail::hrtf;
        if (enable == hrtf) return true;
        // The device is opened before the query, so even an unsupported request can leave it open.
        if (!InitSoundDevice() || !Platform::AudioHrtfSupported()) return false;
        if (enable && Platform::AudioHrtfCount() == 0)
        {
            Print("Error: No HRTFs found");
            return false;
        }
        // Recorded before the reset, unlike a switch-on, which is recorded after success. A failed
        // switch-on therefore leaves false, and the next SetHrtf(true) tries again.
        if (!enable) hrtf = false;
        std::string error;
        if (!Platform::ResetAudioDevice(enable, error))
        {
            Print("Error: Failed to reset sound device");
            Print(error);
            return false;
        }
        hrtf = enable;
        return true;
    }

    void PlaceSoundListener(const Mat4& matrix)
    {
        if (!Platform::AudioDeviceOpen()) return;
        // A k column of (0, 0, 2) gives the facing (0, 0, 1), so scale does not reach the device.
        const Vec3 at = Vec3(matrix.k.x, matrix.k.y, matrix.k.z).Normalize();
        const Vec3 up = -Vec3(matrix.j.x, matrix.j.y, matrix.j.z).Normalize();
        const float position[3] = {matrix.t.x, matrix.t.y, matrix.t.z};
        const float orientation[6] = {at.x, at.y, at.z, up.x, up.y, up.z};
        Platform::SetAudioListener(position, orientation);
    }

    Vec3 GetSoundListenerPosition()
    {
        float position[3];
        Platform::GetAudioListenerPosition(position);
        return Vec3(position[0], position[1], position[2]);
    }
}
