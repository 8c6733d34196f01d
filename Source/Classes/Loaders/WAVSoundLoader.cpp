/*
 * Turns RIFF/WAVE bytes into a sound of 8 or 16 bit PCM, mono or stereo. A Reader made for the one
 * load walks the chunks to the stream's end, gathers format fields and samples in its own members
 * and passes over chunks of other kinds. Format and data may come in either order, and when one
 * repeats, the last counts. Only after the walk are the two checked for presence and handed to the
 * sound, which is then uploaded.
 */
#include "Loaders/WAVSoundLoader.h"

#include <algorithm>
#include <string>

#include "Audio/Sound.h"
#include "Core/Print.h"
#include "Files/Buffer.h"
#include "Files/BufferStream.h"
#include "Files/Stream.h"

namespace Veltrane::Core
{
    namespace WAVSoundLoaderDetail
    {
        // Puts the first character in the lowest byte, as Le32 does, so an id read from a file
        // compares as one number: "RIFF" becomes 0x46464952. The fifth array element is the
        // literal's closing zero and is left out.
        constexpr uint32_t FourCC(const char (&text)[5])
        {
            return uint32_t(uint8_t(text[0])) | uint32_t(uint8_t(text[1])) << 8 | uint32_t(uint8_t(text[2])) << 16 |
                   uint32_t(uint8_t(text[3])) << 24;
        }

        constexpr uint32_t Riff = FourCC("RIFF");
        constexpr uint32_t Wave = FourCC("WAVE");
        constexpr uint32_t Format = FourCC("fmt ");
        constexpr uint32_t Data = FourCC("data");
        constexpr uint16_t PcmTag = 1;
        constexpr uint16_t ExtensibleTag = 0xFFFE;
        // An extensible format chunk: the common 16 bytes, then the extension
        // size, valid bits and channel mask, then the sub-format whose first
        // two bytes are the tag it stands for.
        constexpr uint32_t ExtensibleSize = 40;
        // The 16 common bytes, then 2 for the extension size, 2 for the valid bits and 4 for the
        // channel mask: 16 + 2 + 2 + 4 = 24.
        constexpr uint32_t SubFormatOffset = 24;

        uint16_t Le16(const uint8_t* p)
        {
            return uint16_t(p[0] | p[1] << 8);
        }

        uint32_t Le32(const uint8_t* p)
        {
            return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
        }

        // Reads and checks the chunks; the sound gets format fields and data
        // only from a file that passed every check.
        class Reader
        {
        public:
            // Keeps references, so both objects must outlive the reader. The stream's size is
            // taken once here and bounds the chunk checks that follow.
            Reader(Stream& stream, Sound& sound) : stream(stream), sound(sound), end(stream.GetSize()) {}

            bool Read()
            {
                uint8_t header[12];
                // Too short to be a RIFF/WAVE file is not one.
                if (Left() < sizeof(header) || !ReadBytes(header, sizeof(header))) return false;
                // Bytes 4 to 7, the RIFF size, are not consulted: the walk goes by the stream's
                // own size. A file that ends right after its header is refused without a message.
                if (Le32(header) != Riff || Le32(header + 8) != Wave || Left() == 0) return false;
                while (Left() > 0)
                {
                    uint8_t id[4];
                    if (Left() < sizeof(id) || !ReadBytes(id, sizeof(id))) return Fail("Error: WAV chunk header cut short.");
                    const uint32_t chunk = Le32(id);
                    if (chunk == Format || chunk == Data)
                    {
                        uint32_t size = 0;
                        if (!ReadSize(size)) return Fail("Error: WAV chunk header cut short.");
                        // Checked before the body is read, so a wrong size cannot make ReadData
                        // ask for a buffer larger than the rest of the file.
                        if (size > Left())
                            return Fail("Error: WAV chunk of " + std::to_string(size) +
                                        " bytes runs past the end of the file.");
                        if (!(chunk == Format ? ReadFormat(size) : ReadData(size))) return false;
                        SkipPad(size);
                    }
                    else
                    {
                        // Whatever else a file holds is passed over, up to
                        // its end at most.
                        uint32_t size = 0;
                        if (!ReadSize(size))
                        {
                            // An unknown id without a full size field ends the walk but does not
                            // fail it, unlike a format or data chunk; samples found earlier still
                            // load.
                            stream.Seek(end);
                            break;
                        }
                        if (size == 0) continue;
                        stream.Seek(stream.GetPosition() + std::min<uint64_t>(size, Left()));
                        SkipPad(size);
                    }
                }
                if (!samples) return Fail("Error: No data chunk found.");
                if (!format) return Fail("Error: No format chunk found.");
                // The length comes from the final format, whichever chunk
                // came first.
                const int bytes = bits / 8;
                sound.channels = channels;
                sound.frequency = frequency;
                sound.bits = bits;
                sound.format = format;
                // Bytes divided by bytes per second: 176400 bytes at 44100 Hz, 16 bits and 2
                // channels give 176400 / (2 * 44100 * 2) = 1 second.
                sound.length = static_cast<float>(samples->GetSize()) /
                               static_cast<float>(bytes * frequency * channels);
                sound.data = std::move(samples);
                return sound.Upload();
            }

        private:
            Stream& stream;
            Sound& sound;
            const uint64_t end;
            std::shared_ptr<Buffer> samples;
            int channels = 0;
            int frequency = 0;
            int bits = 0;
            // Stays 0 until ReadFormat has accepted a chunk, which is how Read tells that none was
            // found; ReadFormat therefore sets it last, after its checks.
            int format = 0;

            uint64_t Left()
            {
                const uint64_t position = stream.GetPosition();
                // The subtraction is unsigned: a position past the end must give 0, or it would
                // wrap to a huge count.
                return position < end ? end - position : 0;
            }

            bool ReadBytes(void* destination, uint64_t count)
            {
                return stream.Read(destination, count) == count;
            }

            bool ReadSize(uint32_t& size)
            {
                uint8_t bytes[4];
                if (Left() < sizeof(bytes) || !ReadBytes(bytes, sizeof(bytes))) return false;
                size = Le32(bytes);
                return true;
            }

            // RIFF chunks start on even offsets: an odd-sized body is
            // followed by one pad byte.
            void SkipPad(uint32_t size)
            {
                // The Left check accepts a file whose last, odd-sized chunk comes without its pad
                // byte.
                if (size % 2 == 1 && Left() > 0) stream.Seek(stream.GetPosition() + 1);
            }

            bool Fail(const std::string& message)
            {
                Print(message);
                return false;
            }

            bool ReadFormat(uint32_t size)
            {
                if (size < 16)
                    return Fail("Error: WAV format chunk of " + std::to_string(size) + " bytes is too short.");
                const uint64_t body = stream.GetPosition();
                // A 16 byte chunk leaves the other 24 bytes zero. One longer than 40 has only its
                // first 40 bytes read, and the Seek below passes over the rest.
                uint8_t fields[ExtensibleSize] = {};
                const uint32_t taken = std::min(size, ExtensibleSize);
                if (!ReadBytes(fields, taken)) return Fail("Error: WAV format chunk cut short.");
                stream.Seek(body + size);
                const uint16_t tag = Le16(fields);
                channels = Le16(fields + 2);
                frequency = static_cast<int>(Le32(fields + 4));
                bits = Le16(fields + 14);
                if (bits != 8 && bits != 16) return Fail("Error: Unsupported bit rate " + std::to_string(bits) + ".");
                if (channels != 1 && channels != 2)
                    return Fail("Error: Unsupported number of channels " + std::to_string(channels) + ".");
                // µ-law, A-law and every other coding would play as noise.
                const bool pcm = tag == PcmTag || (tag == ExtensibleTag && taken == ExtensibleSize &&
                                                   Le16(fields + SubFormatOffset) == PcmTag);
                // An extensible chunk counts only with all 40 bytes present, as its real tag lies
                // at offset 24. The message gives the outer tag, so a refused extensible file
                // reports 65534.
                if (!pcm) return Fail("Error: Unsupported sample format " + std::to_string(tag) + ".");
                format = bits == 8 ? (channels == 1 ? SOUND_MONO8 : SOUND_STEREO8)
                                   : (channels == 1 ? SOUND_MONO16 : SOUND_STEREO16);
                return true;
            }

            bool ReadData(uint32_t size)
            {
                // A memory stream lends its bytes: the device copies them once.
                auto memory = dynamic_cast<BufferStream*>(&stream);
                const uint64_t position = stream.GetPosition();
                if (memory && memory->data && position + size <= memory->data->GetSize())
                {
                    samples = CreateStaticBuffer(static_cast<uint8_t*>(memory->data->Data()) + position, size,
                                                 memory->data);
                    // The lent bytes were not read through the stream, so it has to be moved past
                    // them here; Read looks for the next chunk at this position.
                    stream.Seek(position + size);
                }
                else
                {
                    samples = CreateBuffer(size);
                    if (!samples)
                        return Fail("Error: No memory for a WAV data chunk of " + std::to_string(size) + " bytes.");
                    if (size > 0 && !ReadBytes(samples->Data(), size))
                        return Fail("Error: WAV data chunk cut short.");
                }
                return true;
            }
        };
    }

    WAVSoundLoader::WAVSoundLoader()
    {
        extensions = {WString(u"wav")};
    }

    bool WAVSoundLoader::Load(std::shared_ptr<Stream> stream, std::shared_ptr<Object> asset, LoadFlags)
    {
        // The cast gives null for an asset that is not a Sound, which ends the load before the
        // stream is read.
        auto sound = std::dynamic_pointer_cast<Sound>(asset);
        if (!sound || !stream) return false;
        return WAVSoundLoaderDetail::Reader(*stream, *sound).Read();
    }
}
