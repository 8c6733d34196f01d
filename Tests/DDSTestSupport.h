/*
 * Makes DDS files in memory for loader tests. A DDSFile holds the header fields as plain values,
 * Header() lays them out as 32-bit words, and With() appends image bytes that count up from 0, so
 * a byte read back tells its offset in the image data modulo 256. A test starts from the defaults
 * (4 x 4, 32-bit RGBA, one level), Coded() or Extended(), changes fields and then serialises;
 * nothing checks that the fields agree, which is how broken headers are made. StreamOf() wraps the
 * bytes for the loader.
 */
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Files/Buffer.h"
#include "Files/BufferStream.h"

namespace VeltraneTest
{
    // Builds DDS files field by field, independently of the engine's
    // writer, so loader tests can state headers the writer never makes.
    struct DDSFile
    {
        uint32_t size = 124;
        // The 0x20000 bit says that the mip count is present; a test that takes it out makes the
        // loader pass over `mipcount`.
        uint32_t flags = 0x1007 | 0x20000;
        uint32_t width = 4;
        uint32_t height = 4;
        uint32_t depth = 0;
        uint32_t mipcount = 1;
        uint32_t pfflags = 0x41;
        uint32_t fourcc = 0;
        uint32_t bitcount = 32;
        uint32_t masks[4] = {0xFF, 0xFF00, 0xFF0000, 0xFF000000};
        uint32_t caps = 0x1000;
        uint32_t caps2 = 0;
        // The extension header, written when `fourcc` is "DX10".
        uint32_t dxgi = 0;
        uint32_t dimension = 3;
        uint32_t miscflags = 0;
        uint32_t arraysize = 1;

        static uint32_t Code(const char* text)
        {
            uint32_t code = 0;
            // Copies exactly four characters, so `text` must have at least four; the terminator is
            // left out.
            std::memcpy(&code, text, 4);
            return code;
        }

        // A legacy four-character-code file.
        static DDSFile Coded(const char* code, uint32_t width, uint32_t height, uint32_t mipcount = 1)
        {
            DDSFile file;
            file.pfflags = 0x4;
            file.fourcc = Code(code);
            file.bitcount = 0;
            std::memset(file.masks, 0, sizeof(file.masks));
            file.width = width;
            file.height = height;
            file.mipcount = mipcount;
            return file;
        }

        // A "DX10" file of the DXGI format.
        static DDSFile Extended(uint32_t dxgi, uint32_t width, uint32_t height, uint32_t mipcount = 1)
        {
            DDSFile file = Coded("DX10", width, height, mipcount);
            file.dxgi = dxgi;
            return file;
        }

        std::vector<uint8_t> Header() const
        {
            // 32 words are the 4-byte magic and the 124-byte header. Words not set below stay 0,
            // such as word 5, the pitch.
            std::vector<uint32_t> words(32, 0);
            words[0] = 0x20534444;
            words[1] = size;
            words[2] = flags;
            words[3] = height;
            words[4] = width;
            words[6] = depth;
            words[7] = mipcount;
            words[19] = 32;
            words[20] = pfflags;
            words[21] = fourcc;
            words[22] = bitcount;
            for (int i = 0; i < 4; ++i) words[23 + i] = masks[i];
            words[27] = caps;
            words[28] = caps2;
            // The code alone decides this, not `pfflags`. The five extra words take the header
            // from 128 to 148 bytes.
            if (fourcc == Code("DX10"))
                for (uint32_t word : {dxgi, dimension, miscflags, arraysize, 0u}) words.push_back(word);
            std::vector<uint8_t> bytes(words.size() * 4);
            std::memcpy(bytes.data(), words.data(), bytes.size());
            return bytes;
        }

        // The header followed by `data` bytes counting up from 0.
        std::vector<uint8_t> With(uint64_t data) const
        {
            std::vector<uint8_t> bytes = Header();
            for (uint64_t i = 0; i < data; ++i) bytes.push_back(static_cast<uint8_t>(i));
            return bytes;
        }
    };

    inline std::shared_ptr<Veltrane::BufferStream> StreamOf(const std::vector<uint8_t>& bytes,
                                                            const Veltrane::WString& path = Veltrane::WString())
    {
        auto buffer = Veltrane::CreateBuffer(bytes.size());
        // An empty vector may have a null data(), so nothing is copied for a file of no bytes.
        if (!bytes.empty()) buffer->Poke(0, bytes.data(), bytes.size());
        return Veltrane::CreateBufferStream(buffer, path);
    }
}
