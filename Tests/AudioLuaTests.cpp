// The script faces of sounds, speakers and audio filters.

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "LuaTestSupport.h"
#include "PixmapTestSupport.h"
#include "SoundTestSupport.h"

#include "Audio/AudioFilter.h"
#include "Audio/Speaker.h"
#include "Files/BufferStream.h"

using namespace Veltrane;
using namespace VeltraneTest;

namespace
{
    // Runs scripts against a loopback device, where sound advances only when a test mixes it, so
    // playing states do not depend on the clock.
    class AudioScripts : public LuaTest
    {
    protected:
        void SetUp() override
        {
            LuaTest::SetUp();
            CloseSoundDevice();
            Platform::UseLoopbackAudio(true, LoopbackFrequency);
            // The list of played speakers is shared by the process and may not start empty, so
            // tests compare against this count instead of zero.
            listed = CountPlayedSpeakers();
        }
        void TearDown() override
        {
            // These globals own their objects. They are cleared first, then the collector runs the
            // finalizers, then stopped speakers are released, all while the sound device and the
            // Lua state still exist.
            Run("wav, snd, sp, f = nil, nil, nil, nil");
            StdoutOf([&] {
                lua_gc(L, LUA_GCCOLLECT);
                ReleaseStoppedSpeakers();
            });
            CloseSoundDevice();
            Platform::UseLoopbackAudio(false);
            LuaTest::TearDown();
        }

        // A memory stream of the file as the global "wav".
        void GiveStream(const WavBytes& bytes, const char* path = "")
        {
            std::shared_ptr<BufferStream> stream = WavStream(bytes);
            // The sound takes its name from the stream's path, as the deletion line in the
            // one-shot test shows.
            stream->path = WString(path);
            Lua::StackOf<std::shared_ptr<BufferStream>>::Push(L, stream);
            lua_setglobal(L, "wav");
        }

        size_t listed = 0;
    };
}

TEST_F(AudioScripts, ConstantsAndSoundsReachScripts)
{
    // Each constant gets its own decimal digit, so one sum checks four: 1 + 2 * 10 + 3 * 100 + 4 *
    // 1000 = 4321.
    EXPECT_EQ(Eval<int>("SOUND_MONO8 + SOUND_STEREO8 * 10 + SOUND_MONO16 * 100 + SOUND_STEREO16 * 1000"), 4321);
    EXPECT_EQ(Eval<int>("SOUND_MONO32 * 10 + SOUND_STEREO32"), 56);
    // Stopped is 0, playing 1 and paused 2: 0 + 10 + 200 = 210.
    EXPECT_EQ(Eval<int>("SPEAKER_STOPPED + SPEAKER_PLAYING * 10 + SPEAKER_PAUSED * 100"), 210);
    EXPECT_TRUE(Eval<bool>("SetHrtf(false)"));

    GiveStream(PcmWav(1, 8000, 8, 4000));
    ASSERT_EQ(Run("snd = LoadSound(wav, LOAD_DEFAULT)"), "");
    EXPECT_EQ(Eval<int>("snd:debug().channels"), 1);
    EXPECT_EQ(Eval<int>("snd:debug().frequency"), 8000);
    EXPECT_EQ(Eval<int>("snd:debug().bitrate"), 8);
    // 4000 samples at 8000 per second last half a second.
    EXPECT_EQ(Eval<float>("snd:debug().length"), 0.5f);
    EXPECT_EQ(Eval<float>("snd:Length()"), 0.5f);
    EXPECT_TRUE(Eval<bool>("snd:Copy() ~= nil and snd:Copy() ~= snd"));
    // 24-bit samples are refused with nil, not with a script error.
    GiveStream(PcmWav(1, 8000, 24, 300));
    StdoutOf([&] { EXPECT_TRUE(Eval<bool>("LoadSound(wav) == nil")); });
    StdoutOf([&] { EXPECT_TRUE(Eval<bool>("LoadSound('missing.wav', LOAD_QUIET) == nil")); });
    // A call without arguments, by contrast, raises an error, which Run returns as text.
    EXPECT_NE(Run("LoadSound()"), "");
}

TEST_F(AudioScripts, AOneShotPlaysOnAfterTheScriptLetsGo)
{
    GiveStream(PcmWav(1, LoopbackFrequency, 8, 800, 0xC0), "oneshot.wav");
    // The block ends the life of the local and the stream global is cleared, so after the
    // collection no script reference to the sound remains.
    StdoutOf([&] { ASSERT_EQ(Run("do local s = LoadSound(wav) s:Play() end wav = nil"), ""); });
    lua_gc(L, LUA_GCCOLLECT);
    EXPECT_EQ(CountPlayedSpeakers(), listed + 1);
    EXPECT_GT(MixPeak(0.05f), 0.1f) << "still heard";
    // Mixes past the end of the sound, since only stopped speakers are released below.
    MixPeak(0.1f);
    EXPECT_EQ(StdoutOf([] { ReleaseStoppedSpeakers(); }), "Deleting sound \"oneshot.wav\"\n")
        << "speaker and sound go once it has ended";
    EXPECT_EQ(CountPlayedSpeakers(), listed);
}

TEST_F(AudioScripts, SpeakersAndFiltersCountSendsFromOne)
{
    GiveStream(PcmWav(1, LoopbackFrequency, 8, 800));
    ASSERT_EQ(Run("snd = LoadSound(wav) sp = CreateSpeaker(snd)"), "");
    // Points to the same speaker the script holds, so the effect of each script call can be read
    // directly from its fields.
    auto speaker = Eval<std::shared_ptr<Speaker>>("sp");
    ASSERT_TRUE(speaker && speaker->sound);
    EXPECT_TRUE(Eval<bool>("sp:debug().sound == snd"));
    // An argument that is not a sound gives a speaker without one instead of an error, and the
    // argument may be left out.
    EXPECT_TRUE(Eval<bool>("CreateSpeaker(sp).sound == nil and CreateSpeaker():GetState() == SPEAKER_STOPPED"));
    ASSERT_EQ(Run("sp:SetPosition(1, 2, 3) sp:SetVolume(0.5) sp:SetPitch(2) sp:SetLooping(true) sp:SetRange(9)"), "");
    EXPECT_EQ(speaker->position, Vec3(1, 2, 3));
    EXPECT_EQ(speaker->volume, 0.5f);
    EXPECT_EQ(speaker->pitch, 2.0f);
    EXPECT_TRUE(speaker->looping);
    EXPECT_EQ(speaker->range, 9.0f);
    ASSERT_EQ(Run("sp:Play()"), "");
    EXPECT_EQ(Eval<int>("sp:GetState()"), SPEAKER_PLAYING);
    ASSERT_EQ(Run("sp:Pause()"), "");
    EXPECT_EQ(Eval<int>("sp:GetState()"), SPEAKER_PAUSED);
    // The copy is taken while sp is playing, yet it reports stopped below: the playing state is
    // not carried over.
    ASSERT_EQ(Run("sp:Resume() sp2 = sp:Copy() sp:Stop()"), "");
    EXPECT_EQ(Eval<int>("sp:GetState()"), SPEAKER_STOPPED);
    EXPECT_TRUE(Eval<bool>("sp2 ~= sp and sp2:GetState() == SPEAKER_STOPPED"));
    // TearDown does not clear this global, so it is let go here.
    Run("sp2 = nil");

    std::filesystem::path file = std::filesystem::temp_directory_path() / "veltrane-lua-filter.json";
    {
        std::ofstream out(file);
        out << R"({"audioFilter": {"type": 1}})";
    }
    StdoutOf([&] { ASSERT_EQ(Run("f = LoadAudioFilter('" + file.string() + "', LOAD_UNMANAGED)"), ""); });
    // The effect has been created by now, so the file is no longer needed.
    std::filesystem::remove(file);
    auto filter = Eval<std::shared_ptr<AudioFilter>>("f");
    ASSERT_TRUE(filter);
    EXPECT_EQ(Eval<int64_t>("f:GetHandle()"), static_cast<int64_t>(filter->GetHandle()));
    ASSERT_EQ(Run("sp:SetFilter(f)"), "");
    ASSERT_EQ(speaker->sends.size(), 2u);
    EXPECT_EQ(speaker->sends[0], filter) << "no index: the first send";
    // Script indices are one higher than those in C++: 2 sets sends[1], and 1 with nil empties
    // sends[0] without touching the other.
    ASSERT_EQ(Run("sp:SetFilter(f, 2) sp:SetFilter(nil, 1)"), "");
    EXPECT_EQ(speaker->sends[0], nullptr);
    EXPECT_EQ(speaker->sends[1], filter) << "index 2 is the second send";
    // Index 3 would be sends[2], past the two the device has; the call changes nothing and raises
    // no error.
    ASSERT_EQ(Run("sp:SetFilter(f, 3)"), "");
    EXPECT_EQ(speaker->sends[0], nullptr) << "no third send";
    // With the send and the local pointer cleared, only the global f holds the filter, and
    // TearDown gives that up.
    StdoutOf([&] {
        Run("sp:SetFilter(nil, 2)");
        filter.reset();
    });
}
