#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "PluginSDK/GMFFile.h"
#include "PluginSDK/MemReader.h"
#include "PluginSDK/MemWriter.h"

namespace VeltraneTest
{
    // Lays out document bytes field by field, so a test can state what no
    // saved document holds: bytes after a block's fields, lengths and
    // counts of its choosing.
    class GMFBytes
    {
    public:
        std::vector<uint8_t> bytes;

        template <class T>
        GMFBytes& Put(const T& value)
        {
            const auto* raw = reinterpret_cast<const uint8_t*>(&value);
            bytes.insert(bytes.end(), raw, raw + sizeof(T));
            return *this;
        }
        GMFBytes& Text(const std::string& text)
        {
            bytes.insert(bytes.end(), text.begin(), text.end());
            bytes.push_back(0);
            return *this;
        }
        GMFBytes& Wide(const std::u16string& text)
        {
            for (char16_t unit : text) Put(unit);
            return Put(char16_t(0));
        }
        GMFBytes& Zeros(size_t count)
        {
            bytes.resize(bytes.size() + count, 0);
            return *this;
        }
        // Where a block starts: its length is written as 0, to be set by End.
        size_t Begin()
        {
            const size_t start = bytes.size();
            Put(uint64_t(0));
            return start;
        }
        void End(size_t start) { Set(start, uint64_t(bytes.size() - start)); }
        template <class T>
        void Set(size_t at, const T& value)
        {
            std::memcpy(bytes.data() + at, &value, sizeof(T));
        }
        size_t Size() const { return bytes.size(); }

        // "GMF2", version 200, the header text and the eight section words
        // (all zero); returns where the first count lies.
        size_t Header(const std::string& header = "null", int32_t version = 200)
        {
            bytes.insert(bytes.end(), {'G', 'M', 'F', '2'});
            Put(version).Text(header);
            const size_t counts = bytes.size();
            Zeros(64);
            return counts;
        }
    };

    inline std::vector<uint8_t> Saved(Veltrane::PluginSDK::GMFFile& document, int flags = 0)
    {
        Veltrane::PluginSDK::MemWriter writer;
        EXPECT_TRUE(document.Save(writer, flags));
        const auto* data = static_cast<const uint8_t*>(writer.Data());
        return std::vector<uint8_t>(data, data + writer.GetSize());
    }

    // A vertex whose every field tells its number.
    inline Veltrane::Vertex NumberedVertex(float n)
    {
        Veltrane::Vertex v;
        // The 25 floats before the bone indices, in order.
        float fields[25];
        for (int f = 0; f < 25; ++f) fields[f] = n * 100.0f + float(f);
        std::memcpy(static_cast<void*>(&v), fields, sizeof fields);
        for (int b = 0; b < 4; ++b) v.boneindices[b] = uint8_t(n * 4 + float(b));
        v.edgenormal = Veltrane::Vec3(-n - 0.0f, -n - 1.0f, -n - 2.0f);
        return v;
    }
}
