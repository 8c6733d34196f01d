/*
 * Builds an audio effect and the slot that carries it from a JSON description, and owns both
 * handles until they are cleared. LoadAudioFilter resolves the path, tries the asset cache, then
 * reads the file and passes the stream to Load, which checks the JSON before it touches the sound
 * device. Load starts with Clear and the destructor ends with it, so one object holds at most one
 * effect and one slot at a time.
 */
#include "Audio/AudioFilter.h"

#include <nlohmann/json.hpp>

#include "Audio/SoundDevice.h"
#include "Core/Print.h"
#include "Files/FileSystem.h"
#include "Files/JsonFiles.h"
#include "Files/PathText.h"
#include "Files/Stream.h"
#include "Platform/Audio.h"

namespace Veltrane
{
    namespace AudioFilterDetail
    {
        // The type value, 32768 in decimal, that a file gives for the one effect whose detailed
        // parameters are read.
        constexpr int ExtendedReverb = 0x8000;

        // The extended reverb's parameters a file may give, applied in this
        // order.
        struct ReverbKey
        {
            // Looked up as a key directly inside the file's "audioFilter" object.
            const char* name;
            int parameter;
        };
        constexpr ReverbKey ReverbKeys[] = {
            {"AirAbsorptionGainHF", 0x13}, {"DecayHFRatio", 0x07},     {"DecayLFRatio", 0x08},
            {"DecayTime", 0x06},           {"Density", 0x01},          {"Diffusion", 0x02},
            {"EchoDepth", 0x10},           {"EchoTime", 0x0F},         {"Gain", 0x03},
            {"GainHF", 0x04},              {"GainLF", 0x05},           {"HFReference", 0x14},
            {"LateReverbGain", 0x0C},      {"LateReverbPan", 0x0E},    {"LFReference", 0x15},
            {"LateReverbDelay", 0x0D},     {"ModulationDepth", 0x12},  {"ModulationTime", 0x11},
            {"ReflectionsDelay", 0x0A},    {"ReflectionsGain", 0x09},  {"ReflectionsPan", 0x0B},
            {"RoomRolloffFactor", 0x16},
        };
        // Kept out of the table because it is set as an integer, while the table's entries are set
        // as floats or vectors.
        constexpr int DecayHFLimit = 0x17;

        // Accepts 3 but neither -3 nor 3.0, since the JSON library stores a number with a decimal
        // point as a float.
        bool NonNegativeInteger(const nlohmann::json& value)
        {
            return value.is_number_unsigned() || (value.is_number_integer() && value.get<int64_t>() >= 0);
        }

        // The path without the working folder.
        WString Shown(const WString& path)
        {
            return WString(u"\"") + path.Replace(CurrentDir() + u"/", WString()) + u"\"";
        }

        // Walks the table, not the file, so keys the table doesn't know are ignored. A key that is
        // missing or has an unsuitable value is skipped, and the effect keeps the value it already
        // had.
        void ApplyReverbKeys(uint32_t effect, const nlohmann::json& filter)
        {
            for (const ReverbKey& key : ReverbKeys)
            {
                auto found = filter.find(key.name);
                if (found == filter.end()) continue;
                if (found->is_number())
                    Platform::SetEffectFloat(effect, key.parameter, found->get<float>());
                // The pans are vectors: three numbers set all of them.
                else if (found->is_array() && found->size() == 3 && (*found)[0].is_number() &&
                         (*found)[1].is_number() && (*found)[2].is_number())
                {
                    const float pan[3] = {(*found)[0].get<float>(), (*found)[1].get<float>(),
                                          (*found)[2].get<float>()};
                    Platform::SetEffectVector(effect, key.parameter, pan);
                }
            }
            auto limit = filter.find("DecayHFLimit");
            if (limit != filter.end() && NonNegativeInteger(*limit))
                Platform::SetEffectInt(effect, DecayHFLimit, static_cast<int>(limit->get<int64_t>()));
        }
    }
    using namespace AudioFilterDetail;

    AudioFilter::~AudioFilter()
    {
        // A filter without a path is destroyed without a message.
        if (!path.empty()) Print(WString(u"Deleting audio filter ") + Shown(path));
        Clear();
    }

    // Deletes the slot before the effect that Load attached to it. Zeroed handles mark them as
    // gone, so calling this again does nothing.
    void AudioFilter::Clear()
    {
        if (slot != 0) Platform::DeleteEffectSlot(slot);
        if (effect != 0) Platform::DeleteAudioEffect(effect);
        slot = 0;
        effect = 0;
    }

    // Reports failure without touching the handles, so a loaded effect stays as it is.
    bool AudioFilter::Reload(LoadFlags)
    {
        return false;
    }

    bool AudioFilter::Load(std::shared_ptr<Stream> stream, LoadFlags)
    {
        // Whatever was loaded before is gone from here on, even if this load fails.
        Clear();
        if (!stream) return false;
        if (!stream->path.empty()) Print(WString(u"Loading audio filter ") + Shown(stream->path));
        const nlohmann::json root = LoadJson(stream);
        if (!root.is_object()) return false;
        // The iterators found here point into root, which must stay alive until the parameters
        // have been applied.
        auto filter = root.find("audioFilter");
        if (filter == root.end() || !filter->is_object()) return false;
        auto type = filter->find("type");
        if (type == filter->end() || !NonNegativeInteger(*type)) return false;
        const int64_t kind = type->get<int64_t>();
        // The device is started only once the file has proved usable, and the effects are asked
        // about only after the device is up.
        if (!InitSoundDevice() || !Platform::AudioEffectsAvailable()) return false;
        effect = Platform::CreateAudioEffect();
        // Types 1 to 12 set nothing but the type, so further keys in the file have no effect. Type
        // 13, for example, ends in the last branch: the load fails, and the effect just created
        // stays in its member until the next Clear.
        if (kind >= 1 && kind <= 12)
            Platform::SetEffectInt(effect, Platform::EffectTypeParameter, static_cast<int>(kind));
        else if (kind == ExtendedReverb)
        {
            Platform::SetEffectInt(effect, Platform::EffectTypeParameter, ExtendedReverb);
            ApplyReverbKeys(effect, *filter);
        }
        else
            return false;
        // The slot is made last, once the effect has its type and parameters, so a failed load
        // never creates one.
        slot = Platform::CreateEffectSlot();
        Platform::SetSlotEffect(slot, effect);
        return true;
    }

    // Filters can't be copied; callers get null.
    std::shared_ptr<Asset> AudioFilter::Copy()
    {
        return nullptr;
    }

    // Gives the effect's handle, not the slot's; it is 0 after Clear.
    uint32_t AudioFilter::GetHandle()
    {
        return effect;
    }

    std::shared_ptr<AudioFilter> LoadAudioFilter(const WString& path, LoadFlags flags)
    {
        const WString real = RealPath(path);
        const WString cased = CasedPath(real);
        const bool managed = !(flags & LOAD_UNMANAGED);
        // Unmanaged loads skip both this lookup and the insertion below, so each call gives a
        // filter of its own. A cached asset of another type fails the cast, and loading goes on.
        if (managed)
            if (auto cached = std::dynamic_pointer_cast<AudioFilter>(FindCachedAsset(real))) return cached;
        auto filter = std::make_shared<AudioFilter>();
        auto stream = ReadFile(path, 0);
        if (!stream) return nullptr;
        // On failure the only reference goes away here, and the destructor frees any effect Load
        // had already created.
        if (!filter->Load(stream, flags)) return nullptr;
        filter->SetPath(cased);
        if (managed) filter->AddToCache();
        return filter;
    }
}
