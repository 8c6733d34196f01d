#pragma once

#include <cstdint>
#include <string>

namespace Veltrane::Platform
{
    // Audio through OpenAL Soft: one playback device with one context, made
    // current for the whole process. Buffers, sources, effects and effect
    // slots are the library's unsigned names; 0 means none. Main thread
    // only (the library mixes on a thread of its own). While no device is
    // open the object calls do nothing and the queries read zero.

    enum class AudioOpenResult
    {
        Opened,
        AlreadyOpen,
        NoDevice,
        NoContext,
    };

    // Opens the default playback device and its context, makes the context
    // current and sets the linear distance model; looks up the device reset
    // and, when the device offers "ALC_EXT_EFX" (else the context "EAX2.0"),
    // the effect functions. A context that cannot be made closes the device
    // again.
    AudioOpenResult OpenAudioDevice();
    // Destroys the context and closes the device; names made on them are
    // not deleted.
    void CloseAudioDevice();
    bool AudioDeviceOpen();
    // Whether the effect functions were found when the device opened.
    bool AudioEffectsAvailable();
    // The number of auxiliary sends a source has on the device.
    int AudioSendCount();

    // Head-related rendering. Whether the device knows the extension, how
    // many data sets it found, and a reset with it on or off: false with the
    // library's error text when the reset fails or the device has no reset.
    bool AudioHrtfSupported();
    int AudioHrtfCount();
    bool ResetAudioDevice(bool hrtf, std::string& error);
    // Resets done since the device opened.
    int AudioDeviceResets();

    // While set, the next device opened is a loopback device (stereo float
    // samples at `frequency`) that mixes only when RenderLoopbackAudio asks:
    // tests hear what plays, at their own pace. Takes effect at the next open.
    void UseLoopbackAudio(bool on, int frequency = 44100);
    // Mixes `frames` stereo frames into `samples` (left, right, ...); false
    // without an open loopback device.
    bool RenderLoopbackAudio(float* samples, int frames);

    // The listener, in world units: position, then forward and up vectors.
    void SetAudioListener(const float position[3], const float orientation[6]);
    bool GetAudioListenerPosition(float position[3]);

    // Sample buffers. Fill takes 8-bit unsigned or 16-bit signed samples in
    // one or two channels; false for any other layout or size.
    uint32_t CreateAudioBuffer();
    void DeleteAudioBuffer(uint32_t buffer);
    bool FillAudioBuffer(uint32_t buffer, int bits, int channels, const void* samples, uint64_t size, int frequency);

    // Sources.
    enum class SourceFloat
    {
        Gain,
        Pitch,
        ReferenceDistance,
        RolloffFactor,
        MaxDistance,
        ConeInnerAngle,
        ConeOuterAngle,
        ConeOuterGain,
        // The play position in seconds.
        SecondOffset,
    };
    enum class SourceVector
    {
        Position,
        Velocity,
        Direction,
    };
    enum class SourceFlag
    {
        Looping,
        // Positions count from the listener.
        Relative,
    };
    enum class SourceState
    {
        Initial,
        Playing,
        Paused,
        Stopped,
        Unknown,
    };
    uint32_t CreateAudioSource();
    void DeleteAudioSource(uint32_t source);
    void SetSourceFloat(uint32_t source, SourceFloat what, float value);
    // False when the library gives no value.
    bool GetSourceFloat(uint32_t source, SourceFloat what, float& value);
    void SetSourceVector(uint32_t source, SourceVector what, float x, float y, float z);
    void SetSourceFlag(uint32_t source, SourceFlag what, bool on);
    // The buffer the source plays; 0 detaches it.
    void SetSourceBuffer(uint32_t source, uint32_t buffer);
    SourceState GetSourceState(uint32_t source);
    void PlaySource(uint32_t source);
    void PauseSource(uint32_t source);
    void StopSource(uint32_t source);
    // Routes an auxiliary send to an effect slot (0: none), with no filter.
    void SetSourceSend(uint32_t source, int send, uint32_t slot);

    // Effects and effect slots (only with AudioEffectsAvailable). Types and
    // parameters are the library's effect numbers.
    uint32_t CreateAudioEffect();
    void DeleteAudioEffect(uint32_t effect);
    void SetEffectInt(uint32_t effect, int parameter, int value);
    void SetEffectFloat(uint32_t effect, int parameter, float value);
    void SetEffectVector(uint32_t effect, int parameter, const float value[3]);
    // The effect parameter number of the effect type.
    constexpr int EffectTypeParameter = 0x8001;
    uint32_t CreateEffectSlot();
    void DeleteEffectSlot(uint32_t slot);
    void SetSlotEffect(uint32_t slot, uint32_t effect);
}
