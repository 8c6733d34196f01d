// Audio filters read from their files, and speakers sending through them.

#include <AL/efx.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "PixmapTestSupport.h"
#include "SoundTestSupport.h"

#include "Audio/AudioFilter.h"
#include "Audio/Speaker.h"

using namespace Veltrane;
using namespace VeltraneTest;

namespace
{
    // Loads filters from small JSON texts and asks OpenAL itself what arrived, so the checks do
    // not rest on the values the filter class keeps.
    class AudioFilters : public SoundFolderTest
    {
    protected:

        // Writes the file and loads it without the cache, its lines swallowed.
        std::shared_ptr<AudioFilter> Load(const std::string& text)
        {
            {
                // The inner scope closes the stream, so the text is on disk before the load. Each
                // call overwrites the same file, which is why the load bypasses the cache: a
                // cached filter from an earlier text would otherwise come back.
                std::ofstream out(folder / "filter.json");
                out << text;
            }
            std::shared_ptr<AudioFilter> filter;
            StdoutOf([&] { filter = LoadAudioFilter(WString("filter.json"), LOAD_UNMANAGED); });
            return filter;
        }

        // Destroying a filter prints a line, so the reset runs inside the capture. It takes a
        // reference in order to empty the caller's own pointer; the filter dies only if no speaker
        // or other pointer still holds it.
        static void Drop(std::shared_ptr<AudioFilter>& filter)
        {
            StdoutOf([&] { filter.reset(); });
        }

        // The effect functions are an OpenAL extension and are looked up by name at run time. F
        // must be the pointer type belonging to that name, since the cast checks nothing.
        template <class F>
        static F Entry(const char* name)
        {
            return reinterpret_cast<F>(alGetProcAddress(name));
        }
        static ALint EffectInt(uint32_t effect, ALenum what)
        {
            // Neither an effect type nor a boolean is -1, so a query that writes nothing fails the
            // comparison instead of passing by chance.
            ALint value = -1;
            Entry<LPALGETEFFECTI>("alGetEffecti")(effect, what, &value);
            return value;
        }
        static float EffectFloat(uint32_t effect, ALenum what)
        {
            // The parameters read through here are never negative, so -1 marks a query that wrote
            // nothing.
            ALfloat value = -1.0f;
            Entry<LPALGETEFFECTF>("alGetEffectf")(effect, what, &value);
            return value;
        }

    };
}

TEST_F(AudioFilters, FilesGiveTheirEffectAndReverbParameters)
{
    // The type in the file is the OpenAL effect number itself: 1 is reverb, 4 is echo and 32768
    // (0x8000) is EAX reverb.
    auto reverb = Load(R"({"audioFilter": {"type": 1}})");
    ASSERT_TRUE(reverb);
    EXPECT_EQ(EffectInt(reverb->GetHandle(), AL_EFFECT_TYPE), AL_EFFECT_REVERB);
    EXPECT_NE(reverb->GetSlot(), 0u);
    // The handle is the effect; speakers send to the slot.
    EXPECT_TRUE(Entry<LPALISEFFECT>("alIsEffect")(reverb->GetHandle()));
    EXPECT_TRUE(Entry<LPALISAUXILIARYEFFECTSLOT>("alIsAuxiliaryEffectSlot")(reverb->GetSlot()));
    auto second = Load(R"({"audioFilter": {"type": 4}})");
    ASSERT_TRUE(second);
    EXPECT_EQ(EffectInt(second->GetHandle(), AL_EFFECT_TYPE), AL_EFFECT_ECHO);
    EXPECT_NE(second->GetSlot(), reverb->GetSlot());

    // One unusable value does not spoil the file: Density is a string and keeps its default, while
    // DecayTime and Gain are still applied. Diffusion is left out to show the default of an absent
    // key.
    auto eax = Load(R"({"audioFilter": {"type": 32768, "DecayTime": 2.5, "Gain": 0.3, "Density": "dense"}})");
    ASSERT_TRUE(eax);
    const uint32_t e = eax->GetHandle();
    EXPECT_EQ(EffectInt(e, AL_EFFECT_TYPE), AL_EFFECT_EAXREVERB);
    EXPECT_FLOAT_EQ(EffectFloat(e, AL_EAXREVERB_DECAY_TIME), 2.5f);
    EXPECT_FLOAT_EQ(EffectFloat(e, AL_EAXREVERB_GAIN), 0.3f);
    EXPECT_FLOAT_EQ(EffectFloat(e, AL_EAXREVERB_DENSITY), AL_EAXREVERB_DEFAULT_DENSITY) << "not a number";
    EXPECT_FLOAT_EQ(EffectFloat(e, AL_EAXREVERB_DIFFUSION), AL_EAXREVERB_DEFAULT_DIFFUSION);

    // The library's default limit is on: only a non-negative integer turns it off.
    struct LimitCase
    {
        const char* value;
        ALint limit;
    };
    // A boolean, a fractional zero and a negative integer all leave the limit on; only the integer
    // 0 switches it off.
    for (const LimitCase& c : {LimitCase{"false", AL_TRUE}, LimitCase{"0.0", AL_TRUE}, LimitCase{"-1", AL_TRUE},
                               LimitCase{"0", AL_FALSE}})
    {
        // The value is spliced in without quotes, so "false" becomes a JSON boolean and "0.0" a
        // floating-point number, not strings.
        auto f = Load(std::string(R"({"audioFilter": {"type": 32768, "DecayHFLimit": )") + c.value + "}}");
        ASSERT_TRUE(f) << c.value;
        EXPECT_EQ(EffectInt(f->GetHandle(), AL_EAXREVERB_DECAY_HFLIMIT), c.limit) << c.value;
    }

    // A pan is a vector: three numbers set it; one number is not taken.
    auto panned = Load(R"({"audioFilter": {"type": 32768, "ReflectionsPan": [0.5, 0, -0.5], "LateReverbPan": 0.7}})");
    ASSERT_TRUE(panned);
    ALfloat pan[3] = {};
    Entry<LPALGETEFFECTFV>("alGetEffectfv")(panned->GetHandle(), AL_EAXREVERB_REFLECTIONS_PAN, pan);
    // Exact comparison is fine here, because 0.5 has an exact binary form.
    EXPECT_EQ(pan[0], 0.5f);
    EXPECT_EQ(pan[2], -0.5f);
    Entry<LPALGETEFFECTFV>("alGetEffectfv")(panned->GetHandle(), AL_EAXREVERB_LATE_REVERB_PAN, pan);
    // The array still held 0.5 from the first query, so this zero must come from the second one.
    EXPECT_EQ(pan[0], 0.0f);
}

TEST_F(AudioFilters, FilesWithoutAUsableTypeGiveNull)
{
    // In order: a fractional number, a negative one, one past the highest plain effect type (12,
    // the equalizer), a string, no type, an array in place of the object, a wrong outer key, and
    // text that is not JSON.
    const char* files[] = {
        R"({"audioFilter": {"type": 1.0}})",   R"({"audioFilter": {"type": -1}})",
        R"({"audioFilter": {"type": 13}})",    R"({"audioFilter": {"type": "1"}})",
        R"({"audioFilter": {}})",              R"({"audioFilter": [1]})",
        R"({"filter": {"type": 1}})",          "not json",
    };
    for (const char* text : files) EXPECT_EQ(Load(text), nullptr) << text;
    EXPECT_EQ(LoadAudioFilter(WString("missing.json")), nullptr);
}

TEST_F(AudioFilters, FiltersAreCachedAndCannotBeReloadedOrCopied)
{
    {
        std::ofstream out(folder / "Hall.json");
        out << R"({"audioFilter": {"type": 1}})";
    }
    std::shared_ptr<AudioFilter> hall;
    EXPECT_EQ(StdoutOf([&] { hall = LoadAudioFilter(WString("Hall.json"), LOAD_QUIET); }),
              "Loading audio filter \"Hall.json\"\n")
        << "quiet loads still print";
    ASSERT_TRUE(hall);
    // The lower-case name finds the same object, so this load came from the cache.
    EXPECT_EQ(LoadAudioFilter(WString("hall.json")), hall);
    std::shared_ptr<AudioFilter> other;
    // An unmanaged load makes a new filter even though the cached one is alive.
    StdoutOf([&] { other = LoadAudioFilter(WString("Hall.json"), LOAD_UNMANAGED); });
    EXPECT_NE(other, hall);
    const uint32_t effect = hall->GetHandle();
    // A refused reload must leave the existing effect in place, hence the handle check that
    // follows.
    EXPECT_FALSE(hall->Reload(LOAD_DEFAULT));
    EXPECT_EQ(hall->GetHandle(), effect);
    EXPECT_EQ(hall->Copy(), nullptr);
    // The deletion line appears at this reset, so the cache held no owning reference.
    EXPECT_EQ(StdoutOf([&] { hall.reset(); }), "Deleting audio filter \"Hall.json\"\n");
    Drop(other);
}

TEST_F(AudioFilters, SpeakersSendThroughTheSendsTheDeviceHas)
{
    // Effects belong to the device they are created on, so the loopback device has to be open
    // before the filter is loaded.
    OpenLoopback();
    auto reverb = Load(R"({"audioFilter": {"type": 32768, "DecayTime": 2.5}})");
    ASSERT_TRUE(reverb);
    ASSERT_EQ(Platform::AudioSendCount(), 2);

    auto dry = CreateSpeaker(LoadSound(WavStream(PcmWav(1, LoopbackFrequency, 8, 800, 0xC0))));
    // Both speakers share one sound, so the filter is the only difference between what they play.
    auto wet = CreateSpeaker(dry->sound);
    wet->SetFilter(reverb, 5);
    EXPECT_TRUE(wet->sends.empty()) << "no fifth send";
    // The first valid index sizes the list to the device's two sends, not just to the one being
    // used.
    wet->SetFilter(reverb, 0);
    ASSERT_EQ(wet->sends.size(), 2u);
    EXPECT_EQ(wet->sends[0], reverb);

    // The reverb goes on ringing after the sound has ended; the dry speaker
    // is silent.
    dry->Play();
    // This mix only carries playback past the end of the sound; its peak is ignored. The next one
    // measures what is left, and the wet speaker gets the same timing.
    MixPeak(0.2f);
    EXPECT_EQ(MixPeak(0.1f), 0.0f);
    wet->Play();
    MixPeak(0.2f);
    // Being stopped already rules out that the peak below comes from the sound itself.
    EXPECT_EQ(wet->GetState(), SPEAKER_STOPPED);
    EXPECT_GT(MixPeak(0.1f), 0.0f) << "the tail of the reverb";

    // Clearing the send also gives up the speaker's reference, so the Drop below destroys the
    // filter inside its capture.
    wet->SetFilter(nullptr, 0);
    EXPECT_EQ(wet->sends[0], nullptr);
    Drop(reverb);
}
