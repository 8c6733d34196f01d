#include "Files/TextureBlock.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "Core/Print.h"
#include "Files/Buffer.h"

namespace Veltrane::Core
{
    namespace TextureBlockDetail
    {
        PluginImageServices services;

        // Bytes of one w x h slice in the format; none for a side below 1 or
        // above what a record's 32-bit size could ever announce, so that
        // the product cannot overflow.
        uint64_t SliceBytes(int w, int h, int format)
        {
            if (w < 1 || h < 1 || int64_t(w) * int64_t(h) > INT32_MAX || !services.textureDataSize) return 0;
            return services.textureDataSize(w, h, 1, format);
        }
    }

    void SetPluginImageServices(const PluginImageServices& services)
    {
        TextureBlockDetail::services = services;
    }

    const PluginImageServices& GetPluginImageServices()
    {
        return TextureBlockDetail::services;
    }

    bool ReadTextureBlockImage(const void* block, uint64_t size, int mipmap, int face, int minsize,
                               const std::function<bool(TextureBlockImage& image)>& accept, uint64_t* consumed)
    {
        using PluginSDK::TextureBlockHeader;
        using PluginSDK::TextureBlockRecord;
        const auto* bytes = static_cast<const uint8_t*>(block);
        uint64_t position = 0;
        auto finish = [&](bool result) {
            if (consumed) *consumed = position;
            return result;
        };

        TextureBlockHeader header;
        if (!bytes || size < sizeof header) return finish(false);
        std::memcpy(&header, bytes, sizeof header);
        position = sizeof header;
        if (header.magic != TEXTUREBLOCK_MAGIC || header.version != TEXTUREBLOCK_VERSION) return finish(false);

        if (!GetPluginImageServices().textureDataSize) return finish(false);

        int w = header.width;
        int h = header.height;
        for (int level = 0; level < header.mipmaps; ++level)
        {
            const bool lastLevel = level == header.mipmaps - 1;
            for (int j = 0; j < header.faces; ++j)
            {
                TextureBlockRecord record;
                if (size - position < sizeof record) return finish(false);
                std::memcpy(&record, bytes + position, sizeof record);
                position += sizeof record;

                const uint64_t expected = TextureBlockDetail::SliceBytes(w, h, header.format);
                if (record.size < 0 || static_cast<uint64_t>(record.size) != expected)
                {
                    Print(WString(u"Error: Texture reader expected mipmap to be a size of ") + WString(expected) +
                          u" but was given a size of " + WString(record.size));
                    return finish(false);
                }

                bool wanted;
                if (minsize != 0)
                    wanted = w / 2 < minsize || h / 2 < minsize || lastLevel;
                else
                    wanted = j == face && (level == mipmap || lastLevel);
                if (!wanted) continue;

                // The image may lie anywhere in the plugin's memory: the
                // plugin is native code in this process, so its address is
                // trusted like any of its pointers. What is checked is that
                // the size read is the size of the level's image.
                const uint64_t imageSize = static_cast<uint64_t>(record.size);
                if (record.address == 0 && imageSize > 0)
                {
                    Print(WString(u"Error: Texture reader was given an image without an address."));
                    return finish(false);
                }
                TextureBlockImage image;
                image.header = header;
                image.mipmap = level;
                image.face = j;
                image.width = w;
                image.height = h;
                image.data = CreateBuffer(imageSize);
                if (imageSize > 0)
                    std::memcpy(image.data->Data(), reinterpret_cast<const void*>(uintptr_t(record.address)), imageSize);
                if (accept(image)) return finish(true);
            }
            w = w / 2 > 1 ? w / 2 : 1;
            h = h / 2 > 1 ? h / 2 : 1;
        }
        return finish(false);
    }
}

namespace Veltrane::Core
{
    std::shared_ptr<Buffer> CopyTextureBlock(const void* block, uint64_t size)
    {
        using PluginSDK::TextureBlockHeader;
        using PluginSDK::TextureBlockRecord;
        if (!block) return nullptr;
        const auto* from = static_cast<const uint8_t*>(block);
        if (size < sizeof(TextureBlockHeader))
        {
            auto copy = CreateBuffer(size);
            if (size > 0) std::memcpy(copy->Data(), block, size);
            return copy;
        }
        TextureBlockHeader header;
        std::memcpy(&header, from, sizeof header);

        // The records present, and the bytes of each level's image: a
        // record whose size is its image's is copied with it; any other
        // keeps its size (the reader refuses it) and loses its address.
        const uint64_t wanted = header.mipmaps > 0 && header.faces > 0
                                    ? static_cast<uint64_t>(header.mipmaps) * static_cast<uint64_t>(header.faces)
                                    : 0;
        const uint64_t records = std::min(wanted, (size - sizeof header) / sizeof(TextureBlockRecord));
        std::vector<TextureBlockRecord> table(records);
        if (records > 0) std::memcpy(table.data(), from + sizeof header, records * sizeof(TextureBlockRecord));
        // 0: dropped; 1: inside the block, moved with it; 2: elsewhere, carried.
        std::vector<uint8_t> kept(records, 0);
        const uint64_t start = reinterpret_cast<uintptr_t>(block);
        uint64_t images = 0;
        int w = header.width, h = header.height;
        for (uint64_t i = 0; i < records; ++i)
        {
            if (i > 0 && i % uint64_t(header.faces) == 0)
            {
                w = w / 2 > 1 ? w / 2 : 1;
                h = h / 2 > 1 ? h / 2 : 1;
            }
            const uint64_t expected = TextureBlockDetail::SliceBytes(w, h, header.format);
            if (table[i].address == 0 || table[i].size <= 0 || uint64_t(table[i].size) != expected) continue;
            const uint64_t offset = table[i].address - start;
            const bool inside = table[i].address >= start && offset <= size && expected <= size - offset;
            kept[i] = inside ? 1 : 2;
            if (!inside) images += expected;
        }

        // The images may lie anywhere in the plugin's memory, which goes
        // when its context is freed: the copy carries those outside the
        // block after its own bytes, and its records point into the copy.
        auto copy = CreateBuffer(size + images);
        auto* bytes = static_cast<uint8_t*>(copy->Data());
        std::memcpy(bytes, block, size);
        uint64_t position = size;
        for (uint64_t i = 0; i < records; ++i)
        {
            TextureBlockRecord& record = table[i];
            if (kept[i] == 1)
                record.address = record.address - start + reinterpret_cast<uintptr_t>(bytes);
            else if (kept[i] == 2)
            {
                std::memcpy(bytes + position, reinterpret_cast<const void*>(uintptr_t(record.address)),
                            static_cast<size_t>(record.size));
                record.address = reinterpret_cast<uintptr_t>(bytes + position);
                position += static_cast<uint64_t>(record.size);
            }
            else
                record.address = 0;
        }
        if (records > 0) std::memcpy(bytes + sizeof header, table.data(), records * sizeof(TextureBlockRecord));
        return copy;
    }
}
