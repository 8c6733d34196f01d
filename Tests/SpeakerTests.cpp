// Speakers, the fire-and-forget list and sounds emitted by entities.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "EntityTestSupport.h"
#include "PixmapTestSupport.h"
#include "SoundTestSupport.h"

#include "Audio/Speaker.h"
#include "Scene/Pivot.h"

using namespace Veltrane;
using namespace VeltraneTest;

namespace
{
    // A sound of constant samples at the loopback rate: 8-bit mono, its
    // level 0.5 of full scale.
    std::shared_ptr<Sound> Tone(float seconds, int channels = 1)
    {
        // One byte per sample: 0.2 seconds in mono are 1600 bytes, one second in stereo 16000.
        const size_t bytes = static_cast<size_t>(seconds * 8000) * channels;
        // 8-bit WAV samples are unsigned around 128, so 0xC0 gives (192 - 128) / 128 = 0.5. The
        // helper's default of 0x80 would be silence.
        return LoadSound(WavStream(PcmWav(channels, 8000, 8, bytes, 0xC0)));
    }

    // These readers ask the OpenAL source itself, so a check sees what was really sent and not
    // what the speaker stores. The start value of -1 shows when a query wrote nothing.
    ALint SourceInt(uint32_t source, ALenum what)
    {
        ALint value = -1;
        alGetSourcei(source, what, &value);
        return value;
    }

    float SourceFloat(uint32_t source, ALenum what)
    {
        ALfloat value = -1.0f;
        alGetSourcef(source, what, &value);
        return value;
    }

    Vec3 SourceVector(uint32_t source, ALenum what)
    {
        ALfloat v[3] = {};
        alGetSourcefv(source, what, v);
        return Vec3(v[0], v[1], v[2]);
    }

    // Every test here runs on the loopback device, where time passes only while MixPeak renders.
    class Speakers : public SoundDeviceTest
    {
    protected:
        void SetUp() override
        {
            SoundDeviceTest::SetUp();
            // Must follow the base SetUp, which closes the device and switches loopback off.
            OpenLoopback();
            listed = CountPlayedSpeakers();
        }
        // How many speakers were on the played list before the test. Counts are compared with it,
        // so entries left from elsewhere do not matter.
        size_t listed = 0;
    };
}

TEST_F(Speakers, PlayingASoundTwiceRestartsItsOneSpeaker)
{
    auto sound = Tone(0.2f);
    ASSERT_TRUE(sound);
    auto speaker = sound->Play();
    ASSERT_TRUE(speaker);
    // MixPeak measures and also moves time on: 0.1 seconds render 800 frames, which is why the
    // speaker's time is then about 0.1.
    EXPECT_GT(MixPeak(0.1f), 0.1f);
    EXPECT_NEAR(speaker->GetTime(), 0.1f, 0.02f);
    EXPECT_EQ(sound->Play(), speaker) << "one voice per sound";
    EXPECT_NEAR(speaker->GetTime(), 0.0f, 0.02f) << "restarted";
    // Each Play adds an entry to the list, even when it restarts the same speaker.
    EXPECT_EQ(CountPlayedSpeakers(), listed + 2);
    ReleaseStoppedSpeakers();
    EXPECT_EQ(CountPlayedSpeakers(), listed + 2) << "still playing";
    // The restarted sound lasts 0.2 seconds, so 0.25 carries it past its end; only then may the
    // release drop both entries.
    MixPeak(0.25f);
    EXPECT_EQ(speaker->GetState(), SPEAKER_STOPPED);
    ReleaseStoppedSpeakers();
    EXPECT_EQ(CountPlayedSpeakers(), listed);
}

TEST_F(Speakers, AOneShotSoundNobodyHoldsPlaysToItsEndThenGoes)
{
    std::weak_ptr<Sound> sound;
    std::weak_ptr<Speaker> speaker;
    {
        // After this scope the test has only weak pointers. The played list keeps the speaker
        // alive, and the speaker keeps the sound.
        auto held = Tone(0.1f);
        ASSERT_TRUE(held);
        sound = held;
        speaker = held->Play();
    }
    ASSERT_FALSE(sound.expired());
    EXPECT_GT(MixPeak(0.05f), 0.1f) << "heard after its holders let go";
    // A release in the middle of playback must leave the speaker alone.
    ReleaseStoppedSpeakers();
    EXPECT_FALSE(speaker.expired());
    // The tone lasts 0.1 seconds and half of it is gone, so this mix holds the second half and
    // then silence; the next one is silent throughout.
    EXPECT_EQ(MixPeak(0.1f) > 0.0f, true);
    EXPECT_EQ(MixPeak(0.05f), 0.0f) << "played out";
    ReleaseStoppedSpeakers();
    EXPECT_TRUE(speaker.expired());
    EXPECT_TRUE(sound.expired());
}

TEST_F(Speakers, ManyOneShotsEndingInOneReleaseAreAllFreed)
{
    std::vector<std::shared_ptr<Sound>> kept;
    std::vector<std::weak_ptr<Sound>> sounds;
    std::vector<std::weak_ptr<Speaker>> speakers;
    for (int n = 0; n < 50; ++n)
    {
        // Lengths run from 0.010 to 0.014 seconds, so the single 0.1-second mix below outlasts all
        // fifty and one release finds them all stopped.
        auto sound = Tone(0.01f + 0.001f * (n % 5));
        ASSERT_TRUE(sound);
        // Stored as a weak pointer, so the list stays the speaker's only holder.
        speakers.push_back(sound->Play());
        sounds.push_back(sound);
        // Every other speaker is its sound's last holder.
        if (n % 2 == 0) kept.push_back(sound);
    }
    EXPECT_EQ(CountPlayedSpeakers(), listed + 50);
    MixPeak(0.1f);
    ReleaseStoppedSpeakers();
    EXPECT_EQ(CountPlayedSpeakers(), listed);
    for (int n = 0; n < 50; ++n)
    {
        EXPECT_TRUE(speakers[n].expired()) << n;
        // Even sounds are still in `kept`; odd ones must have gone together with their speaker.
        EXPECT_EQ(sounds[n].expired(), n % 2 == 1) << n;
    }
}

TEST_F(Speakers, StatesFollowTheSource)
{
    auto silent = CreateSpeaker();
    ASSERT_TRUE(silent);
    silent->Play();
    EXPECT_EQ(silent->GetState(), SPEAKER_STOPPED) << "nothing to play";
    silent->Resume();
    EXPECT_EQ(silent->GetState(), SPEAKER_STOPPED);
    silent->Pause();
    // Reads the field and not GetState, because with no sound there is no source playback to
    // confirm the pause.
    EXPECT_EQ(silent->state, SPEAKER_PAUSED) << "recorded without a sound";

    auto sound = Tone(0.05f);
    // Speakers made this way are separate voices on one sound, unlike Sound::Play, which reuses
    // its one speaker.
    auto once = CreateSpeaker(sound);
    auto looping = CreateSpeaker(sound);
    looping->SetLooping(true);
    once->Play();
    looping->Play();
    EXPECT_EQ(once->GetState(), SPEAKER_PLAYING);
    // Four times the length of the tone: the one-shot has ended, while the looping speaker has
    // wrapped around and goes on.
    MixPeak(0.2f);
    EXPECT_EQ(once->GetState(), SPEAKER_STOPPED);
    EXPECT_EQ(looping->GetState(), SPEAKER_PLAYING);
    looping->Pause();
    EXPECT_EQ(looping->GetState(), SPEAKER_PAUSED);
    looping->Resume();
    EXPECT_EQ(looping->GetState(), SPEAKER_PLAYING);
    looping->Stop();
    EXPECT_EQ(looping->GetState(), SPEAKER_STOPPED);
    // Stop clears the offset that a pause stores, so the next Play starts from the beginning.
    EXPECT_EQ(looping->savedoffset, 0.0f);
}

TEST_F(Speakers, RangeMakesTheSoundPositionalAndFadesIt)
{
    auto speaker = CreateSpeaker(Tone(1.0f));
    ASSERT_TRUE(speaker);
    speaker->SetLooping(true);
    speaker->SetPosition(Vec3(0, 0, 5));
    // Range 0 means not positional: the source becomes relative to the listener and its position
    // is sent as zero, while the speaker keeps its own (0, 0, 5) for later.
    speaker->SetRange(0);
    EXPECT_EQ(SourceInt(speaker->GetHandle(), AL_SOURCE_RELATIVE), AL_TRUE);
    ExpectNearVec3(SourceVector(speaker->GetHandle(), AL_POSITION), Vec3(0, 0, 0), 0, "at the listener");
    speaker->Play();
    // The first mix after each change is thrown away, so a level still moving to its new value
    // does not count in the peak measured next.
    MixPeak(0.05f);
    const float full = MixPeak(0.05f);
    EXPECT_GT(full, 0.1f);

    speaker->SetRange(10);
    EXPECT_EQ(SourceInt(speaker->GetHandle(), AL_SOURCE_RELATIVE), AL_FALSE);
    ExpectNearVec3(SourceVector(speaker->GetHandle(), AL_POSITION), Vec3(0, 0, 5), 0, "back in place");
    EXPECT_EQ(SourceFloat(speaker->GetHandle(), AL_MAX_DISTANCE), 10.0f);
    // With a reference distance of 0 the linear fade starts at the listener, which gives a gain of
    // 1 - distance / range.
    EXPECT_EQ(SourceFloat(speaker->GetHandle(), AL_REFERENCE_DISTANCE), 0.0f);
    // Linear fading: 0.8 of the gain at 2 units, 0.4 at 6, heard from the
    // same side.
    speaker->SetPosition(Vec3(0, 0, 2));
    MixPeak(0.05f);
    const float near = MixPeak(0.05f);
    speaker->SetPosition(Vec3(0, 0, 6));
    MixPeak(0.05f);
    // The gains are 0.4 and 0.8; their ratio of 0.5 does not depend on the level of the tone or on
    // how it is panned.
    EXPECT_NEAR(MixPeak(0.05f) / near, 0.5f, 0.05f);
    speaker->SetPosition(Vec3(0, 0, 12));
    MixPeak(0.05f);
    EXPECT_EQ(MixPeak(0.05f), 0.0f) << "silent beyond the range";
    speaker->Stop();
}

TEST_F(Speakers, SettersSendWhatChanged)
{
    auto speaker = CreateSpeaker();
    ASSERT_TRUE(speaker);
    const uint32_t source = speaker->GetHandle();
    // Writes to the source behind the speaker's back. If the setter then skips an unchanged value,
    // the foreign one stays and gives the skip away.
    alSourcef(source, AL_PITCH, 2.0f);
    speaker->SetPitch(1.0f);
    EXPECT_EQ(SourceFloat(source, AL_PITCH), 2.0f) << "the stored pitch is not sent again";
    EXPECT_EQ(speaker->GetPitch(), 2.0f) << "read back";
    speaker->SetPitch(1.5f);
    EXPECT_EQ(SourceFloat(source, AL_PITCH), 1.5f);
    // The same trick with the opposite result: 1.0 is already the stored volume, yet it replaces
    // 0.3.
    alSourcef(source, AL_GAIN, 0.3f);
    speaker->SetVolume(1.0f);
    EXPECT_EQ(SourceFloat(source, AL_GAIN), 1.0f) << "volume is always sent";
    alSource3f(source, AL_VELOCITY, 9, 9, 9);
    speaker->SetVelocity(Vec3(0, 0, 0));
    ExpectNearVec3(SourceVector(source, AL_VELOCITY), Vec3(9, 9, 9), 0, "unchanged velocity not sent");
    speaker->SetDirection(Vec3(0, 0, 1));
    speaker->SetConeAngles(30, 60);
    ExpectNearVec3(SourceVector(source, AL_DIRECTION), Vec3(0, 0, 1), 0, "direction");
    EXPECT_EQ(SourceFloat(source, AL_CONE_INNER_ANGLE), 30.0f);
    EXPECT_EQ(SourceFloat(source, AL_CONE_OUTER_ANGLE), 60.0f);
    EXPECT_EQ(SourceFloat(source, AL_CONE_OUTER_GAIN), 0.0f);
}

TEST_F(Speakers, ChangingTheSoundStopsTheSourceAndNoSoundDetachesIt)
{
    // One mono and one stereo tone, so the source also has to change its buffer format.
    auto first = Tone(1.0f), second = Tone(1.0f, 2);
    auto speaker = CreateSpeaker(first);
    speaker->Play();
    MixPeak(0.05f);
    // OpenAL refuses a new buffer on a source that is playing or paused, so the swap only works if
    // the source is stopped first.
    speaker->SetSound(second);
    EXPECT_EQ(SourceInt(speaker->GetHandle(), AL_BUFFER), static_cast<ALint>(second->GetHandle()));
    EXPECT_EQ(speaker->GetState(), SPEAKER_STOPPED);
    speaker->Play();
    speaker->SetSound(nullptr);
    EXPECT_EQ(SourceInt(speaker->GetHandle(), AL_BUFFER), 0);
    EXPECT_EQ(speaker->sound, nullptr);
    EXPECT_EQ(MixPeak(0.05f), 0.0f);
}

TEST_F(Speakers, ACopyOfAPausedSpeakerWaitsAtThePausedOffset)
{
    auto speaker = CreateSpeaker(Tone(1.0f));
    speaker->SetVolume(0.5f);
    speaker->SetRange(20);
    speaker->SetPosition(Vec3(1, 2, 3));
    speaker->Play();
    // A quarter of a second is played before the pause; this becomes the saved offset that the
    // copy takes over.
    MixPeak(0.25f);
    speaker->Pause();
    EXPECT_NEAR(speaker->savedoffset, 0.25f, 0.02f);
    auto copy = speaker->Copy();
    ASSERT_TRUE(copy);
    EXPECT_NE(copy->GetHandle(), speaker->GetHandle());
    EXPECT_EQ(copy->GetState(), SPEAKER_STOPPED);
    EXPECT_EQ(copy->sound, speaker->sound);
    // Read from the copy's own source, so the settings were sent to it and not merely stored.
    EXPECT_EQ(SourceFloat(copy->GetHandle(), AL_GAIN), 0.5f);
    EXPECT_EQ(SourceFloat(copy->GetHandle(), AL_MAX_DISTANCE), 20.0f);
    ExpectNearVec3(SourceVector(copy->GetHandle(), AL_POSITION), Vec3(1, 2, 3), 0, "placed");
    copy->Play();
    // The copy was stopped, yet it starts at the saved 0.25 seconds and not at 0.
    EXPECT_NEAR(copy->GetTime(), 0.25f, 0.02f);
    copy->Stop();
    speaker->Stop();
}

TEST_F(SoundDeviceTest, ALoadedSoundsCopyPlays)
{
    OpenLoopback();
    // The loaded tone is a temporary and is gone after this statement, so the copy alone keeps the
    // device buffer it plays from.
    auto copy = std::dynamic_pointer_cast<Sound>(Tone(0.5f)->Copy());
    ASSERT_TRUE(copy);
    auto speaker = CreateSpeaker(copy);
    speaker->Play();
    EXPECT_GT(MixPeak(0.05f), 0.1f);
    speaker->Stop();
}

namespace
{
    // Needs a world and a loopback device together, so it opens the device itself. The old device
    // is closed before the switch, so that InitSoundDevice opens the loopback one.
    class EmittingEntities : public EntityFixture
    {
    protected:
        void SetUp() override
        {
            EntityFixture::SetUp();
            CloseSoundDevice();
            Platform::UseLoopbackAudio(true, LoopbackFrequency);
            ASSERT_TRUE(InitSoundDevice());
        }
        void TearDown() override
        {
            // Puts the default device back, so that later tests do not inherit the loopback
            // choice.
            CloseSoundDevice();
            Platform::UseLoopbackAudio(false);
        }
    };
}

TEST_F(EmittingEntities, EmittedSpeakersFollowTheEntityUntilTheyStop)
{
    auto sound = Tone(0.05f);
    auto entity = CreatePivot(world);
    entity->SetPosition(0, 0, 30);
    // The entity is 30 units away and the range is 10. Culling returns null and adds nothing to
    // the entity's list.
    EXPECT_EQ(entity->EmitSound(sound, 10), nullptr) << "a mono one-shot beyond its range is culled";
    EXPECT_TRUE(entity->audio.sounds.empty());

    auto looping = entity->EmitSound(sound, 10, 0.5f, 1.5f, true);
    ASSERT_TRUE(looping) << "a looping sound is never culled";
    // A range of 50 reaches past the 30 units, so this one-shot is kept.
    auto once = entity->EmitSound(sound, 50);
    ASSERT_TRUE(once);
    EXPECT_EQ(entity->audio.sounds.size(), 2u);
    EXPECT_EQ(once->GetState(), SPEAKER_PLAYING);
    ExpectNearVec3(SourceVector(once->GetHandle(), AL_POSITION), Vec3(0, 0, 30), 0, "at the entity");
    EXPECT_EQ(SourceFloat(looping->GetHandle(), AL_GAIN), 0.5f);
    EXPECT_EQ(SourceFloat(looping->GetHandle(), AL_PITCH), 1.5f);
    EXPECT_EQ(SourceInt(looping->GetHandle(), AL_LOOPING), AL_TRUE);
    EXPECT_EQ(SourceFloat(looping->GetHandle(), AL_MAX_DISTANCE), 10.0f);

    // Longer than the 0.05-second tone, so `once` has stopped by now, though it is still listed.
    MixPeak(0.2f);
    entity->SetPosition(0, 0, 5);
    ExpectNearVec3(SourceVector(looping->GetHandle(), AL_POSITION), Vec3(0, 0, 5), 0, "moved along");
    // The move also cleared the list. The test still holds `once`, so the speaker was dropped for
    // having stopped and not for lack of holders.
    EXPECT_EQ(entity->audio.sounds, std::list<std::shared_ptr<Speaker>>{looping}) << "the stopped one is dropped";
    // A looping speaker would not end by itself.
    looping->Stop();
}
