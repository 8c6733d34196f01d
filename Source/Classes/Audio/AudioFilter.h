#pragma once

#include <cstdint>
#include <memory>

#include "Files/Asset.h"

namespace Veltrane
{
    class Stream;

    // An effect of the audio device (reverb, echo and the like) in an effect
    // slot that speakers send their sound through (Speaker::SetFilter). Read
    // from a JSON file: {"audioFilter": {"type": n, ...}} with the library's
    // effect type, 1 to 12 or 32768 (the extended reverb, whose parameters
    // the file may give by name). Main thread only.
    class AudioFilter : public Asset
    {
    public:
        AudioFilter() = default;
        AudioFilter(const AudioFilter&) = delete;
        AudioFilter& operator=(const AudioFilter&) = delete;
        // Prints "Deleting audio filter " for a filter with a path.
        ~AudioFilter() override;

        // Deletes the slot, then the effect.
        void Clear() override;
        // A filter cannot be read again: false, nothing changes.
        bool Reload(LoadFlags flags) override;
        // Prints "Loading audio filter " (also when quiet) for a stream with
        // a path, then builds the effect and its slot; false for a file that
        // names no usable type, or without the device's effects.
        bool Load(std::shared_ptr<Stream> stream, LoadFlags flags) override;
        // Filters are not copied: null.
        std::shared_ptr<Asset> Copy() override;
        // The effect's name.
        virtual uint32_t GetHandle();
        // The slot's name, which speakers send to.
        uint32_t GetSlot() const { return slot; }

    private:
        uint32_t effect = 0;
        uint32_t slot = 0;
    };

    // The filter of the file, cached under its path unless LOAD_UNMANAGED.
    // Null, without a line of its own, when the file is missing or unusable.
    std::shared_ptr<AudioFilter> LoadAudioFilter(const WString& path, LoadFlags flags = LOAD_DEFAULT);
}
