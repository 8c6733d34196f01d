/*
 * Loads samples into an audio device buffer and plays them. LoadSound goes through Reload, which
 * opens the device, makes an empty buffer and passes a stream to Load; the loader that takes it
 * fills the data and format fields and calls Upload. Play links the sound and its speaker by
 * shared pointers in both directions, so the two keep each other alive until
 * ReleaseStoppedSpeakers parts them. A copy of an uploaded sound shares its device buffer, so
 * Clear and Upload switch to a new buffer rather than touch samples a copy still plays.
 */
#include "Audio/Sound.h"

#include <cstring>

#include "Audio/SoundDevice.h"
#include "Audio/Speaker.h"
#include "Core/Print.h"
#include "Files/Buffer.h"
#include "Files/FileSystem.h"
#include "Files/Loader.h"
#include "Files/PathText.h"
#include "Files/Stream.h"
#include "Platform/Audio.h"

namespace Veltrane
{
    // The name is made during construction, so the device must be open by then. Copying is deleted
    // because two holders of one name would delete it twice.
    class Sound::DeviceBuffer
    {
    public:
        const uint32_t name = Platform::CreateAudioBuffer();
        DeviceBuffer() = default;
        DeviceBuffer(const DeviceBuffer&) = delete;
        DeviceBuffer& operator=(const DeviceBuffer&) = delete;
        ~DeviceBuffer() { Platform::DeleteAudioBuffer(name); }
    };

    namespace SoundDetail
    {
        WString Quoted(const WString& path)
        {
            return WString(u"\"") + RelativePath(path) + u"\"";
        }
    }

    Sound::~Sound()
    {
        if (!path.empty()) Print(WString(u"Deleting sound ") + SoundDetail::Quoted(path));
        buffer.reset();
        data.reset();
        speaker.reset();
    }

    void Sound::Clear()
    {
        buffer.reset();
        buffer = std::make_shared<DeviceBuffer>();
        data.reset();
    }

    bool Sound::Reload(LoadFlags flags)
    {
        if (!InitSoundDevice()) return false;
        // Comes after the device is open, because Clear makes a device buffer. If the read below
        // gives no stream, the sound is left with this empty buffer.
        Clear();
        if (!(flags & LOAD_QUIET) && !path.empty()) Print(WString(u"Loading sound ") + SoundDetail::Quoted(path));
        std::shared_ptr<Stream> stream = loadstream ? loadstream : ReadFile(path, 0);
        if (!stream) return false;
        return Load(stream, flags);
    }

    bool Sound::Load(std::shared_ptr<Stream> stream, LoadFlags flags)
    {
        return Core::TryLoaders(Core::GetLoaders(Core::LoaderList::Sounds), stream, Self(), flags);
    }

    std::shared_ptr<Asset> Sound::Copy()
    {
        auto copy = std::make_shared<Sound>();
        if (data)
        {
            copy->data = CreateBuffer(data->GetSize());
            if (!copy->data) return nullptr;
            // An empty buffer skips the memcpy, which needs valid pointers even for a size of 0.
            if (data->GetSize() > 0) std::memcpy(copy->data->Data(), data->Data(), data->GetSize());
        }
        else
        {
            // The device keeps the samples; the copy plays the same buffer.
            copy->buffer = buffer;
            copy->length = length;
            copy->channels = channels;
            copy->format = format;
            copy->frequency = frequency;
            copy->bits = bits;
        }
        return copy;
    }

    bool Sound::Upload()
    {
        const bool supported = (bits == 8 || bits == 16) && (channels == 1 || channels == 2);
        if (!supported)
        {
            // For example, 24 bits in two channels ends here: the held data is dropped and the
            // buffer is a new, empty one.
            Clear();
            return false;
        }
        // A buffer shared with a copy keeps the copy's samples.
        if (!buffer || buffer.use_count() > 1) buffer = std::make_shared<DeviceBuffer>();
        const void* samples = data ? data->Data() : nullptr;
        const uint64_t size = data ? data->GetSize() : 0;
        const bool filled = Platform::FillAudioBuffer(buffer->name, bits, channels, samples, size, frequency);
        // Dropped even when the device refused the samples, so another Upload needs data filled
        // again.
        data.reset();
        return filled;
    }

    uint32_t Sound::GetHandle()
    {
        return buffer ? buffer->name : 0;
    }

    float Sound::Length()
    {
        return length;
    }

    std::shared_ptr<Speaker> Sound::Play()
    {
        if (!speaker)
        {
            speaker = CreateSpeaker();
            if (!speaker) return nullptr;
        }
        // The release below may let go of the sound's own reference.
        std::shared_ptr<Speaker> playing = speaker;
        // When the speaker already has this sound, as on a repeated call, SetSound does not stop
        // the source.
        playing->SetSound(std::static_pointer_cast<Sound>(Self()));
        playing->Play();
        // Listed after the start, so that the release below finds a running source and keeps it.
        Core::AddPlayedSpeaker(playing);
        ReleaseStoppedSpeakers();
        return playing;
    }

    std::shared_ptr<Sound> LoadSound(const WString& path, LoadFlags flags)
    {
        if (path.empty() || !InitSoundDevice()) return nullptr;
        const WString real = RealPath(path);
        const bool managed = !(flags & LOAD_UNMANAGED);
        // A cached sound comes back as it is, without a reload.
        if (managed)
            if (auto cached = FindCachedAsset(real)) return std::dynamic_pointer_cast<Sound>(cached);
        auto sound = std::make_shared<Sound>();
        sound->SetPath(real);
        if (!sound->Reload(flags))
        {
            Print(WString(u"Error: Failed to load sound ") + SoundDetail::Quoted(real));
            // With an empty path the destructor prints no "Deleting sound " line for a sound that
            // never loaded.
            sound->SetPath(WString());
            return nullptr;
        }
        // Added after the load has succeeded, so a failed sound is never found under its path.
        if (managed) sound->AddToCache();
        return sound;
    }

    std::shared_ptr<Sound> LoadSound(std::shared_ptr<Stream> stream, LoadFlags flags)
    {
        if (!stream) return nullptr;
        auto sound = std::make_shared<Sound>();
        sound->loadstream_ = stream;
        sound->SetPath(stream->path);
        const bool loaded = sound->Reload(flags);
        sound->loadstream_.reset();
        return loaded ? sound : nullptr;
    }
}
