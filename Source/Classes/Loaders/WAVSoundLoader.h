#pragma once

#include <memory>

#include "Files/Loader.h"

namespace Veltrane
{
    class Stream;

    namespace Core
    {
        // The sound loader: uncompressed RIFF/WAVE files of 8-bit or 16-bit
        // integer samples in one or two channels, into a Sound. Every size the
        // file gives is checked against the bytes left before it is used, so
        // a damaged file is refused with an "Error: " line instead of reading
        // past its end. Not RIFF/WAVE at all: false without a line.
        class WAVSoundLoader : public Loader
        {
        public:
            WAVSoundLoader();
            bool Load(std::shared_ptr<Stream> stream, std::shared_ptr<Object> asset, LoadFlags flags) override;
        };
    }
}
