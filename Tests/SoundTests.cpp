// The audio device, sound assets and the listener.

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "EntityTestSupport.h"
#include "PixmapTestSupport.h"
#include "SoundTestSupport.h"

#include "Files/Asset.h"
#include "Files/PathText.h"
#include "Math/Quat.h"
#include "Scene/Pivot.h"
#include "Scene/SoundListener.h"

using namespace Veltrane;
using namespace VeltraneTest;

namespace
{
    // The tests load by bare name: the base fixture makes the folder the working one, so messages
    // can be compared word for word.
    class SoundFiles : public SoundFolderTest
    {
    protected:

        void Write(const std::string& name, const WavBytes& bytes)
        {
            // The stream closes when Write returns, so the bytes are on disk before the caller's
            // next load reads them.
            std::ofstream out(folder / name, std::ios::binary);
            out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        }

    };

    // An asset of another kind, to stand in the cache under a sound's path.
    class OtherAsset : public Asset
    {
    public:
        // The overrides do as little as they can; the test never loads or copies one, only its
        // type matters.
        bool Reload(LoadFlags) override { return true; }
        bool Load(std::shared_ptr<Stream>, LoadFlags) override { return true; }
        std::shared_ptr<Asset> Copy() override { return nullptr; }
    };
}

// The steps build on each other: the empty path must come before the first real load, which opens
// the device, and `first` must stay alive for the cache to have something to find.
TEST_F(SoundFiles, LoadingByPathUsesTheCacheAndPrintsItsLines)
{
    EXPECT_EQ(LoadSound(WString()), nullptr);
    EXPECT_FALSE(SoundDeviceOpen()) << "an empty path opens no device";

    Write("beep.wav", PcmWav(1, 8000, 8, 800));
    std::shared_ptr<Sound> first, again, unmanaged;
    // StdoutOf gives everything printed while the lambda ran, so comparing the whole text also
    // fails on an extra line.
    EXPECT_EQ(StdoutOf([&] { first = LoadSound(WString("beep.wav")); }), "Loading sound \"beep.wav\"\n");
    EXPECT_TRUE(SoundDeviceOpen());
    ASSERT_TRUE(first);
    // Only the case of the name differs. The empty output shows that no load ran, so the lookup
    // ignores case.
    EXPECT_EQ(StdoutOf([&] { again = LoadSound(WString("BEEP.wav")); }), "") << "found in the cache";
    EXPECT_EQ(again, first);
    // LOAD_UNMANAGED passes the cache by even though the path is in it, which gives a second sound
    // with its own device buffer.
    StdoutOf([&] { unmanaged = LoadSound(WString("beep.wav"), LOAD_UNMANAGED); });
    ASSERT_TRUE(unmanaged);
    EXPECT_NE(unmanaged, first);
    EXPECT_NE(unmanaged->GetHandle(), first->GetHandle());

    // Quiet loads print no loading line, but failures and deletions still show.
    std::shared_ptr<Sound> quiet;
    // Both flags are needed: with LOAD_QUIET alone the cached sound would come back, and the
    // silence would prove nothing about a real load.
    EXPECT_EQ(StdoutOf([&] { quiet = LoadSound(WString("beep.wav"), LoadFlags(LOAD_QUIET | LOAD_UNMANAGED)); }), "");
    ASSERT_TRUE(quiet);
    EXPECT_EQ(StdoutOf([&] { quiet.reset(); }), "Deleting sound \"beep.wav\"\n");
    EXPECT_EQ(StdoutOf([&] { EXPECT_EQ(LoadSound(WString("missing.wav"), LOAD_QUIET), nullptr); }),
              "Error: Failed to load sound \"missing.wav\"\n")
        << "the failed sound is gone without a deletion line";
    // The file is well formed, 300 bytes being 100 frames of 3 bytes, so only the sample depth can
    // be what is refused.
    Write("bad.wav", PcmWav(1, 8000, 24, 300));
    EXPECT_EQ(StdoutOf([&] { EXPECT_EQ(LoadSound(WString("bad.wav")), nullptr); }),
              "Loading sound \"bad.wav\"\nError: Unsupported bit rate 24.\nError: Failed to load sound \"bad.wav\"\n");

    // A path the cache holds as another kind of asset gives null, silently.
    Write("other.wav", PcmWav(1, 8000, 8, 800));
    // The file on disk is a valid sound, so the null can only come from the cached entry. It is
    // filed under the full path, the form the lookup of the bare name has to meet.
    auto other = std::make_shared<OtherAsset>();
    other->SetPath(RealPath(WString("other.wav")));
    other->AddToCache();
    EXPECT_EQ(StdoutOf([&] { EXPECT_EQ(LoadSound(WString("other.wav")), nullptr); }), "");

    // Two pointers hold one sound, so the line appears once, when the second lets go.
    EXPECT_EQ(StdoutOf([&] {
                  first.reset();
                  again.reset();
              }),
              "Deleting sound \"beep.wav\"\n");
    StdoutOf([&] { unmanaged.reset(); });
}

TEST_F(SoundFiles, StreamLoadsKeepTheStreamPathAndSkipTheCache)
{
    // Stereo 16-bit takes 4 bytes a frame, so 400 bytes are 100 frames.
    auto stream = WavStream(PcmWav(2, 8000, 16, 400));
    std::shared_ptr<Sound> sound;
    EXPECT_EQ(StdoutOf([&] { sound = LoadSound(stream); }), "") << "a stream without path prints nothing";
    ASSERT_TRUE(sound);
    EXPECT_TRUE(sound->path.empty());
    EXPECT_EQ(sound->loadstream, nullptr) << "the stream is taken back";

    // A failed stream load prints no failure line and keeps its path.
    auto named = WavStream(PcmWav(1, 8000, 24, 300));
    // The path set on the stream is the one the sound takes over and prints, although nothing is
    // read from a file of that name.
    named->path = WString("named.wav");
    // Unlike a load by path, the last line is the deletion: the sound still has its path when it
    // is destroyed.
    EXPECT_EQ(StdoutOf([&] { EXPECT_EQ(LoadSound(named), nullptr); }),
              "Loading sound \"named.wav\"\nError: Unsupported bit rate 24.\nDeleting sound \"named.wav\"\n");
    EXPECT_EQ(FindCachedAsset(WString("named.wav")), nullptr);
}

TEST_F(SoundDeviceTest, TheDeviceOpensOnDemandAndAgainAfterClosing)
{
    EXPECT_FALSE(SoundDeviceOpen());
    // The fixture left head-related rendering off, so this asks for the state that already holds.
    EXPECT_TRUE(SetHrtf(false)) << "already off";
    EXPECT_FALSE(SoundDeviceOpen()) << "switching to the current state opens nothing";

    auto sound = LoadSound(WavStream(PcmWav(1, 8000, 8, 80)));
    ASSERT_TRUE(sound);
    EXPECT_TRUE(SoundDeviceOpen());
    // `sound` outlives the device, so its release below runs with no context current.
    CloseSoundDevice();
    EXPECT_FALSE(SoundDeviceOpen());
    EXPECT_EQ(alcGetCurrentContext(), nullptr);
    sound.reset();
    auto reopened = LoadSound(WavStream(PcmWav(1, 8000, 8, 80)));
    ASSERT_TRUE(reopened);
    EXPECT_TRUE(SoundDeviceOpen());
    EXPECT_EQ(BufferValue(reopened->GetHandle(), AL_SIZE), 80);
    ALint model = 0;
    // The distance model belongs to the context and OpenAL starts with another one, so the linear
    // model shows that the reopened context was set up again.
    model = alGetInteger(AL_DISTANCE_MODEL);
    EXPECT_EQ(model, AL_LINEAR_DISTANCE);
}

TEST_F(SoundDeviceTest, HrtfSwitchesResetTheDeviceOnlyForAChange)
{
    // The device is closed here, so the switch has to open it as well as reset it.
    ASSERT_TRUE(SetHrtf(true));
    ASSERT_TRUE(SoundDeviceOpen());
    EXPECT_EQ(Platform::AudioDeviceResets(), 1);
    ALCint on = 0;
    // Asks the device behind the current context, so the answer is the state in force and not a
    // flag the engine remembers.
    alcGetIntegerv(alcGetContextsDevice(alcGetCurrentContext()), ALC_HRTF_SOFT, 1, &on);
    EXPECT_EQ(on, ALC_TRUE);
    EXPECT_TRUE(SetHrtf(true));
    EXPECT_EQ(Platform::AudioDeviceResets(), 1) << "no second reset";
    EXPECT_TRUE(SetHrtf(false));
    EXPECT_EQ(Platform::AudioDeviceResets(), 2);
    alcGetIntegerv(alcGetContextsDevice(alcGetCurrentContext()), ALC_HRTF_SOFT, 1, &on);
    EXPECT_EQ(on, ALC_FALSE);
}

TEST_F(SoundDeviceTest, UploadTakesOnlyLayoutsTheDevicePlays)
{
    auto sound = LoadSound(WavStream(PcmWav(1, 8000, 8, 800)));
    ASSERT_TRUE(sound);
    // The load has already passed the format checks. Changing the fields afterwards brings a
    // 24-bit layout straight to Upload, which has to refuse it by itself.
    sound->bits = 24;
    sound->data = CreateBuffer(300);
    EXPECT_FALSE(sound->Upload());
    ASSERT_NE(sound->GetHandle(), 0u);
    EXPECT_EQ(BufferValue(sound->GetHandle(), AL_SIZE), 0) << "a fresh, empty buffer";
    // The sample data is let go even when the upload fails.
    EXPECT_FALSE(sound->data);
}

TEST_F(SoundDeviceTest, CopiesShareTheDeviceBufferOrCopyHeldData)
{
    auto sound = LoadSound(WavStream(PcmWav(2, 8000, 16, 4000)));
    ASSERT_TRUE(sound);
    // Copy returns the base asset type, hence the cast.
    auto copy = std::dynamic_pointer_cast<Sound>(sound->Copy());
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->GetHandle(), sound->GetHandle());
    EXPECT_EQ(copy->Length(), sound->Length());
    EXPECT_EQ(copy->channels, 2);
    EXPECT_EQ(copy->bits, 16);
    EXPECT_EQ(copy->frequency, 8000);
    EXPECT_TRUE(copy->path.empty());
    const uint32_t handle = sound->GetHandle();
    // Dropping the original first shows that the buffer belongs to its holders together and not to
    // the sound that loaded it.
    sound.reset();
    EXPECT_TRUE(alIsBuffer(handle)) << "the copy still holds the buffer";
    EXPECT_EQ(BufferValue(handle, AL_SIZE), 4000);
    copy.reset();
    EXPECT_FALSE(alIsBuffer(handle)) << "the last holder deletes it";

    // This sound was never uploaded and still holds its bytes, so its copy needs a buffer object
    // of its own with equal content.
    auto holding = std::make_shared<Sound>();
    holding->data = CreateBuffer(3);
    holding->data->Poke(0, "abc", 3);
    auto datacopy = std::dynamic_pointer_cast<Sound>(holding->Copy());
    ASSERT_TRUE(datacopy && datacopy->data);
    EXPECT_NE(datacopy->data, holding->data);
    EXPECT_EQ(datacopy->data->GetSize(), 3u);
    EXPECT_EQ(std::memcmp(datacopy->data->Data(), "abc", 3), 0);
}

namespace
{
    // Resets the device by hand, since the fixture derives from EntityFixture and not from
    // SoundDeviceTest. Opening is left to the test, which first checks that a world update opens
    // nothing.
    class SoundWorld : public EntityFixture
    {
    protected:
        void SetUp() override
        {
            EntityFixture::SetUp();
            CloseSoundDevice();
            Platform::UseLoopbackAudio(false);
        }
        void TearDown() override { CloseSoundDevice(); }
    };

    // AL_ORIENTATION fills six floats, the "at" vector and then "up", so offset 3 selects "up".
    // AL_POSITION fills only the first three.
    Vec3 ListenerVector(ALenum what, int offset = 0)
    {
        float values[6] = {};
        alGetListenerfv(what, values);
        return Vec3(values[offset], values[offset + 1], values[offset + 2]);
    }
}

TEST_F(SoundWorld, TheListenerFollowsTheListenerEntityWithUnitVectors)
{
    auto ear = CreatePivot(world);
    // The scale of 3 makes the matrix axes 3 long, so unit vectors at the listener prove that they
    // were normalised.
    ear->SetMatrix(Mat4(Vec3(1, 2, 3), Quat(Vec3(0, 90, 0)), Vec3(3)));
    ear->Listen();
    world->Update(60);
    EXPECT_FALSE(SoundDeviceOpen()) << "the update opens no device";

    ASSERT_TRUE(InitSoundDevice());
    world->Update(60);
    const Mat4 m = ear->GetMatrix(true);
    ExpectNearVec3(ListenerVector(AL_POSITION), Vec3(1, 2, 3), 1e-5f, "position");
    const Vec3 at = ListenerVector(AL_ORIENTATION), up = ListenerVector(AL_ORIENTATION, 3);
    EXPECT_NEAR(at.Length(), 1.0f, 1e-5f);
    EXPECT_NEAR(up.Length(), 1.0f, 1e-5f);
    // Dividing by the scale turns the matrix axis into the unit vector expected.
    ExpectNearVec3(at, Vec3(m.k.x, m.k.y, m.k.z) / 3.0f, 1e-5f, "at is the forward axis");
    ExpectNearVec3(up, -Vec3(m.j.x, m.j.y, m.j.z) / 3.0f, 1e-5f, "up is the negated up axis");

    // Without a listener entity the listener stays.
    ear->SetPosition(7, 7, 7);
    // The entity has just moved to (7, 7, 7), so a listener that still followed it would show up
    // as a changed position.
    world->listener.reset();
    UpdateSoundListener(world);
    ExpectNearVec3(ListenerVector(AL_POSITION), Vec3(1, 2, 3), 1e-5f, "kept");
}
