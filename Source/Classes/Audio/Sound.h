#pragma once

#include <cstdint>
#include <memory>

#include "Files/Asset.h"

namespace Veltrane
{
    class Buffer;
    class Speaker;
    class Stream;

    // Sample layouts a sound loader reports.
    enum SoundFormat : int
    {
        SOUND_MONO8 = 1,
        SOUND_STEREO8 = 2,
        SOUND_MONO16 = 3,
        SOUND_STEREO16 = 4,
        SOUND_MONO32 = 5,
        SOUND_STEREO32 = 6,
    };

    // Samples held by the audio device in one buffer, loaded from a file or
    // a stream through the engine's sound loaders. A loader fills `data` and
    // the format fields and calls Upload, which hands the samples to the
    // device and drops them: a loaded sound keeps no copy of its own. Main
    // thread only.
    class Sound : public Asset
    {
    public:
        // Samples a loader has read and Upload has not yet handed over.
        std::shared_ptr<Buffer> data;
        // Seconds.
        float length = 0.0f;
        // 1 mono, 2 stereo.
        int channels = 0;
        // A SoundFormat, or 0 before a loader set it.
        int format = 0;
        // Samples per second.
        int frequency = 0;
        // Bits per sample.
        int bits = 0;

        Sound() = default;
        Sound(const Sound&) = delete;
        Sound& operator=(const Sound&) = delete;
        // Prints "Deleting sound " for a sound with a path, whatever flags it
        // was loaded with.
        ~Sound() override;

        // Gives the sound a fresh, empty device buffer and drops held data.
        void Clear() override;
        // Opens the device, clears, prints "Loading sound " (not with
        // LOAD_QUIET) and reads the path, or the stream LoadSound handed over.
        bool Reload(LoadFlags flags) override;
        // Offers the stream to the engine's sound loaders in turn.
        bool Load(std::shared_ptr<Stream> stream, LoadFlags flags) override;
        // A sound without path playing the same samples: a loaded sound's
        // copy shares its device buffer (freed with the last sound holding
        // it) and format; a sound holding data gives a copy of the data.
        std::shared_ptr<Asset> Copy() override;

        // Hands `data` to the device in the layout of `bits` and `channels`
        // and drops it. Only 8 and 16 bits in one or two channels are taken:
        // any other layout clears the sound and gives false, silently.
        virtual bool Upload();
        // The device buffer's name; 0 for none.
        virtual uint32_t GetHandle();
        // Seconds.
        virtual float Length();
        // Plays the sound on a speaker of its own, made at the first call: a
        // sound has one such voice, restarted by a second call. The speaker
        // and the sound stay alive until the speaker has stopped, even when
        // nothing else holds them. Null without a device.
        virtual std::shared_ptr<Speaker> Play();

    private:
        // A device buffer, deleted with its last holder.
        class DeviceBuffer;
        std::shared_ptr<DeviceBuffer> buffer;
        // The speaker Play uses, until a release finds it stopped.
        std::shared_ptr<Speaker> speaker;
        friend void ReleaseStoppedSpeakers();
        // The stream LoadSound(stream) hands over for one load.
        friend std::shared_ptr<Sound> LoadSound(std::shared_ptr<Stream> stream, LoadFlags flags);
    };

    // The sound of the file, cached under its path (one object per path, not
    // with LOAD_UNMANAGED). Null for an empty path, without a device, for a
    // path cached as another kind of asset (silently), or when no loader
    // takes the file ("Error: Failed to load sound " and the path).
    std::shared_ptr<Sound> LoadSound(const WString& path, LoadFlags flags = LOAD_DEFAULT);
    // The sound read from the stream's position; never cached, no failure
    // line. The sound takes the stream's path.
    std::shared_ptr<Sound> LoadSound(std::shared_ptr<Stream> stream, LoadFlags flags = LOAD_DEFAULT);
}
