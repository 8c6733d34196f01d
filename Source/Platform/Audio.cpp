/*
 * Wraps OpenAL Soft in plain functions that share one device record. Opening fills a local record
 * and stores it only on success, so the other functions can test its device or context pointer to
 * learn whether audio is usable. Listener, buffer and source calls go straight to the current
 * context, while effect calls go through function pointers looked up at opening. Closing puts the
 * record back to its defaults. The loopback choice is kept outside the record, so it survives a
 * close and steers the next open.
 */
#include "Platform/Audio.h"

#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>
#include <AL/efx.h>

#include <climits>
#include <vector>

namespace Veltrane::Platform
{
    namespace AudioDetail
    {
        // Entry points of the effect extension, fetched at run time. They are called only behind
        // AudioEffectsAvailable, so the callers need no null checks of their own.
        struct Effects
        {
            LPALGENEFFECTS genEffects = nullptr;
            LPALDELETEEFFECTS deleteEffects = nullptr;
            LPALEFFECTI effecti = nullptr;
            LPALEFFECTF effectf = nullptr;
            LPALEFFECTFV effectfv = nullptr;
            LPALGENAUXILIARYEFFECTSLOTS genSlots = nullptr;
            LPALDELETEAUXILIARYEFFECTSLOTS deleteSlots = nullptr;
            LPALAUXILIARYEFFECTSLOTI sloti = nullptr;
        };

        // The default values describe the closed state; CloseAudioDevice relies on that when it
        // assigns a fresh record.
        struct Device
        {
            ALCdevice* device = nullptr;
            ALCcontext* context = nullptr;
            // Kept per device, because useLoopback may change while this device is open and a
            // reset must still know which kind it has.
            bool loopback = false;
            LPALCRESETDEVICESOFT reset = nullptr;
            LPALCRENDERSAMPLESSOFT render = nullptr;
            Effects effects;
            bool efx = false;
            int resets = 0;
        };

        Device state;
        bool useLoopback = false;
        // Read at opening and again at each loopback reset, so a frequency changed in between
        // takes effect at the reset.
        int loopbackFrequency = 44100;

        // Takes the pointer type from the variable, so the cast matches what it fills. The result
        // is null when the library does not know the name.
        template <class F>
        void Find(F& function, const char* name)
        {
            function = reinterpret_cast<F>(alGetProcAddress(name));
        }

        // The attributes a loopback device needs at every (re)configuration.
        void AppendLoopbackFormat(std::vector<ALCint>& attributes)
        {
            // Key and value pairs without the closing zero, which the caller adds last.
            attributes.insert(attributes.end(), {ALC_FORMAT_CHANNELS_SOFT, ALC_STEREO_SOFT, ALC_FORMAT_TYPE_SOFT,
                                                 ALC_FLOAT_SOFT, ALC_FREQUENCY, loopbackFrequency});
        }

        // Translates the enum into OpenAL's parameter number. A value outside the enum ends as
        // gain.
        ALenum SourceFloatParameter(SourceFloat what)
        {
            switch (what)
            {
            case SourceFloat::Gain: return AL_GAIN;
            case SourceFloat::Pitch: return AL_PITCH;
            case SourceFloat::ReferenceDistance: return AL_REFERENCE_DISTANCE;
            case SourceFloat::RolloffFactor: return AL_ROLLOFF_FACTOR;
            case SourceFloat::MaxDistance: return AL_MAX_DISTANCE;
            case SourceFloat::ConeInnerAngle: return AL_CONE_INNER_ANGLE;
            case SourceFloat::ConeOuterAngle: return AL_CONE_OUTER_ANGLE;
            case SourceFloat::ConeOuterGain: return AL_CONE_OUTER_GAIN;
            case SourceFloat::SecondOffset: return AL_SEC_OFFSET;
            }
            return AL_GAIN;
        }
    }
    using namespace AudioDetail;

    AudioOpenResult OpenAudioDevice()
    {
        // A second open changes nothing, even if the loopback choice has changed since the first.
        if (state.device) return AudioOpenResult::AlreadyOpen;
        Device opened;
        std::vector<ALCint> attributes;
        if (useLoopback)
        {
            // The loopback opener is an extension, looked up without a device because none exists
            // yet. If it is missing, the device stays null and the result is NoDevice.
            auto open = reinterpret_cast<LPALCLOOPBACKOPENDEVICESOFT>(
                alcGetProcAddress(nullptr, "alcLoopbackOpenDeviceSOFT"));
            opened.device = open ? open(nullptr) : nullptr;
            opened.loopback = true;
            AppendLoopbackFormat(attributes);
            // A zero ends the attribute list. A playback device leaves the list empty and passes
            // null, which takes the library's defaults.
            attributes.push_back(0);
        }
        else
            opened.device = alcOpenDevice(nullptr);
        if (!opened.device) return AudioOpenResult::NoDevice;
        opened.context = alcCreateContext(opened.device, attributes.empty() ? nullptr : attributes.data());
        if (!opened.context)
        {
            // The record is not stored yet, so CloseAudioDevice could not find this device later.
            alcCloseDevice(opened.device);
            return AudioOpenResult::NoContext;
        }
        // The distance model, the "EAX2.0" query and the function lookups below act on the current
        // context, so this has to come first.
        alcMakeContextCurrent(opened.context);
        // Example: with reference distance 10, maximum distance 110 and rolloff 1, a source 60
        // units away plays at half gain.
        alDistanceModel(AL_LINEAR_DISTANCE);
        opened.reset = reinterpret_cast<LPALCRESETDEVICESOFT>(alcGetProcAddress(opened.device, "alcResetDeviceSOFT"));
        if (opened.loopback)
            opened.render =
                reinterpret_cast<LPALCRENDERSAMPLESSOFT>(alcGetProcAddress(opened.device, "alcRenderSamplesSOFT"));
        // This library names the effect extension on the device; the older
        // name on the context is still honoured where a driver gives it.
        opened.efx = alcIsExtensionPresent(opened.device, "ALC_EXT_EFX") || alIsExtensionPresent("EAX2.0");
        if (opened.efx)
        {
            Effects& e = opened.effects;
            Find(e.genEffects, "alGenEffects");
            Find(e.deleteEffects, "alDeleteEffects");
            Find(e.effecti, "alEffecti");
            Find(e.effectf, "alEffectf");
            Find(e.effectfv, "alEffectfv");
            Find(e.genSlots, "alGenAuxiliaryEffectSlots");
            Find(e.deleteSlots, "alDeleteAuxiliaryEffectSlots");
            Find(e.sloti, "alAuxiliaryEffectSloti");
            // One missing function turns the whole feature off, so a partly filled table is never
            // called.
            opened.efx = e.genEffects && e.deleteEffects && e.effecti && e.effectf && e.effectfv && e.genSlots &&
                         e.deleteSlots && e.sloti;
        }
        state = opened;
        return AudioOpenResult::Opened;
    }

    void CloseAudioDevice()
    {
        if (state.context)
        {
            // A context must not be current when it is destroyed, and the device is closed only
            // after its context is gone.
            alcMakeContextCurrent(nullptr);
            alcDestroyContext(state.context);
        }
        if (state.device) alcCloseDevice(state.device);
        // Also clears the effect pointers and the reset count, so nothing of the old device
        // reaches the next one.
        state = Device();
    }

    bool AudioDeviceOpen()
    {
        return state.device != nullptr;
    }

    // Gate of the functions below that call through the effect pointers.
    bool AudioEffectsAvailable()
    {
        return state.device && state.efx;
    }

    int AudioSendCount()
    {
        if (!state.device) return 0;
        ALCint sends = 0;
        alcGetIntegerv(state.device, ALC_MAX_AUXILIARY_SENDS, 1, &sends);
        return sends;
    }

    bool AudioHrtfSupported()
    {
        return state.device && alcIsExtensionPresent(state.device, "ALC_SOFT_HRTF");
    }

    int AudioHrtfCount()
    {
        if (!state.device) return 0;
        ALCint count = 0;
        alcGetIntegerv(state.device, ALC_NUM_HRTF_SPECIFIERS_SOFT, 1, &count);
        return count;
    }

    bool ResetAudioDevice(bool hrtf, std::string& error)
    {
        // Cleared first, so a reused string carries no text from an earlier failure.
        error.clear();
        if (!state.device || !state.reset)
        {
            error = "No device reset";
            return false;
        }
        // Example: switching on for a loopback device at 44100 gives HRTF true, id 0 (the first
        // data set), stereo, float, 44100 and the closing zero. Switching off leaves out the id.
        std::vector<ALCint> attributes = {ALC_HRTF_SOFT, hrtf ? ALC_TRUE : ALC_FALSE};
        if (hrtf) attributes.insert(attributes.end(), {ALC_HRTF_ID_SOFT, 0});
        if (state.loopback) AppendLoopbackFormat(attributes);
        attributes.push_back(0);
        // Drops an error left by an earlier call, so the text read below belongs to this reset.
        alcGetError(state.device);
        // Counted before the call, so a reset that fails counts as well.
        ++state.resets;
        if (state.reset(state.device, attributes.data())) return true;
        const ALCchar* text = alcGetString(state.device, alcGetError(state.device));
        // A std::string must not be built from a null pointer.
        error = text ? text : "";
        return false;
    }

    int AudioDeviceResets()
    {
        return state.resets;
    }

    void UseLoopbackAudio(bool on, int frequency)
    {
        useLoopback = on;
        loopbackFrequency = frequency;
    }

    bool RenderLoopbackAudio(float* samples, int frames)
    {
        // render is looked up only for loopback devices, so a playback device returns false here
        // too.
        if (!state.device || !state.render || frames < 0) return false;
        state.render(state.device, samples, frames);
        return true;
    }

    void SetAudioListener(const float position[3], const float orientation[6])
    {
        if (!state.context) return;
        alListener3f(AL_POSITION, position[0], position[1], position[2]);
        alListenerfv(AL_ORIENTATION, orientation);
    }

    bool GetAudioListenerPosition(float position[3])
    {
        // Zeroed before the check, so the caller has a defined position even when false comes
        // back.
        position[0] = position[1] = position[2] = 0.0f;
        if (!state.context) return false;
        alGetListenerfv(AL_POSITION, position);
        return true;
    }

    uint32_t CreateAudioBuffer()
    {
        if (!state.context) return 0;
        ALuint buffer = 0;
        alGenBuffers(1, &buffer);
        return buffer;
    }

    void DeleteAudioBuffer(uint32_t buffer)
    {
        if (state.context && buffer != 0) alDeleteBuffers(1, &buffer);
    }

    bool FillAudioBuffer(uint32_t buffer, int bits, int channels, const void* samples, uint64_t size, int frequency)
    {
        // 0 marks a layout that is not supported: 16 bits with 2 channels finds a format, while 24
        // bits or 6 channels stay at 0 and return false.
        ALenum format = 0;
        if (bits == 8 && channels == 1)
            format = AL_FORMAT_MONO8;
        else if (bits == 8 && channels == 2)
            format = AL_FORMAT_STEREO8;
        else if (bits == 16 && channels == 1)
            format = AL_FORMAT_MONO16;
        else if (bits == 16 && channels == 2)
            format = AL_FORMAT_STEREO16;
        // ALsizei is a signed 32-bit type, so a larger size would not survive the cast below.
        if (!format || !state.context || buffer == 0 || size > static_cast<uint64_t>(INT_MAX)) return false;
        // OpenAL keeps an error until it is read; an old one left here would make a good fill look
        // failed.
        alGetError();
        alBufferData(buffer, format, samples, static_cast<ALsizei>(size), frequency);
        return alGetError() == AL_NO_ERROR;
    }

    uint32_t CreateAudioSource()
    {
        if (!state.context) return 0;
        ALuint source = 0;
        alGenSources(1, &source);
        return source;
    }

    void DeleteAudioSource(uint32_t source)
    {
        if (state.context && source != 0) alDeleteSources(1, &source);
    }

    void SetSourceFloat(uint32_t source, SourceFloat what, float value)
    {
        if (state.context) alSourcef(source, SourceFloatParameter(what), value);
    }

    bool GetSourceFloat(uint32_t source, SourceFloat what, float& value)
    {
        if (!state.context || source == 0) return false;
        // Clears old errors as FillAudioBuffer does. value is written only on success, so the
        // caller's own default survives a failure.
        alGetError();
        ALfloat read = 0.0f;
        alGetSourcef(source, SourceFloatParameter(what), &read);
        if (alGetError() != AL_NO_ERROR) return false;
        value = read;
        return true;
    }

    void SetSourceVector(uint32_t source, SourceVector what, float x, float y, float z)
    {
        if (!state.context) return;
        // Whatever is neither position nor velocity is sent as direction.
        const ALenum parameter = what == SourceVector::Position   ? AL_POSITION
                                 : what == SourceVector::Velocity ? AL_VELOCITY
                                                                  : AL_DIRECTION;
        alSource3f(source, parameter, x, y, z);
    }

    void SetSourceFlag(uint32_t source, SourceFlag what, bool on)
    {
        if (state.context)
            alSourcei(source, what == SourceFlag::Looping ? AL_LOOPING : AL_SOURCE_RELATIVE, on ? AL_TRUE : AL_FALSE);
    }

    // OpenAL refuses a new buffer while the source is playing or paused, so stop the source first.
    void SetSourceBuffer(uint32_t source, uint32_t buffer)
    {
        if (state.context) alSourcei(source, AL_BUFFER, static_cast<ALint>(buffer));
    }

    SourceState GetSourceState(uint32_t source)
    {
        if (!state.context || source == 0) return SourceState::Unknown;
        // 0 matches none of the four states, so a query that writes nothing ends as Unknown.
        ALint value = 0;
        alGetSourcei(source, AL_SOURCE_STATE, &value);
        switch (value)
        {
        case AL_INITIAL: return SourceState::Initial;
        case AL_PLAYING: return SourceState::Playing;
        case AL_PAUSED: return SourceState::Paused;
        case AL_STOPPED: return SourceState::Stopped;
        default: return SourceState::Unknown;
        }
    }

    // A paused source goes on from where it was; one that is already playing starts again from the
    // beginning.
    void PlaySource(uint32_t source)
    {
        if (state.context) alSourcePlay(source);
    }

    void PauseSource(uint32_t source)
    {
        if (state.context) alSourcePause(source);
    }

    void StopSource(uint32_t source)
    {
        if (state.context) alSourceStop(source);
    }

    void SetSourceSend(uint32_t source, int send, uint32_t slot)
    {
        // OpenAL wants slot, send number and filter in this order, while this function takes the
        // send first.
        if (state.context) alSource3i(source, AL_AUXILIARY_SEND_FILTER, static_cast<ALint>(slot), send, AL_FILTER_NULL);
    }

    uint32_t CreateAudioEffect()
    {
        if (!AudioEffectsAvailable()) return 0;
        ALuint effect = 0;
        state.effects.genEffects(1, &effect);
        return effect;
    }

    void DeleteAudioEffect(uint32_t effect)
    {
        if (AudioEffectsAvailable() && effect != 0) state.effects.deleteEffects(1, &effect);
    }

    // Set EffectTypeParameter before the others: a new type puts the parameters back to its
    // defaults and decides which ones are valid.
    void SetEffectInt(uint32_t effect, int parameter, int value)
    {
        if (AudioEffectsAvailable()) state.effects.effecti(effect, parameter, value);
    }

    void SetEffectFloat(uint32_t effect, int parameter, float value)
    {
        if (AudioEffectsAvailable()) state.effects.effectf(effect, parameter, value);
    }

    void SetEffectVector(uint32_t effect, int parameter, const float value[3])
    {
        if (AudioEffectsAvailable()) state.effects.effectfv(effect, parameter, value);
    }

    uint32_t CreateEffectSlot()
    {
        if (!AudioEffectsAvailable()) return 0;
        ALuint slot = 0;
        state.effects.genSlots(1, &slot);
        return slot;
    }

    // A slot still fed by a source's send cannot be deleted; clear that send with SetSourceSend
    // and slot 0 first.
    void DeleteEffectSlot(uint32_t slot)
    {
        if (AudioEffectsAvailable() && slot != 0) state.effects.deleteSlots(1, &slot);
    }

    // The slot copies the effect's settings at this moment. Later changes to the effect are heard
    // only after it is set on the slot again.
    void SetSlotEffect(uint32_t slot, uint32_t effect)
    {
        if (AudioEffectsAvailable()) state.effects.sloti(slot, AL_EFFECTSLOT_EFFECT, static_cast<ALint>(effect));
    }
}
