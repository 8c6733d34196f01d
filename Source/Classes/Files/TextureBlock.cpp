#include "Files/TextureBlock.h"

#include <cstring>

#include "Core/Print.h"
#include "Files/Buffer.h"

namespace Veltrane::Core
{
    namespace TextureBlockDetail
    {
        PluginImageServices services;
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

        auto dataSize = GetPluginImageServices().textureDataSize;
        if (!dataSize) return finish(false);

        int w = header.width;
        int h = header.height;
        const uint64_t blockStart = reinterpret_cast<uintptr_t>(block);
        for (int level = 0; level < header.mipmaps; ++level)
        {
            const bool lastLevel = level == header.mipmaps - 1;
            for (int j = 0; j < header.faces; ++j)
            {
                TextureBlockRecord record;
                if (size - position < sizeof record) return finish(false);
                std::memcpy(&record, bytes + position, sizeof record);
                position += sizeof record;

                uint64_t expected = dataSize(w, h, 1, header.format);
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

                // The address comes from plugin memory: only an image wholly
                // inside the block is read, so a stray or forged record
                // cannot make the engine read memory elsewhere.
                uint64_t imageSize = static_cast<uint64_t>(record.size);
                if (record.address < blockStart || record.address - blockStart > size ||
                    imageSize > size - (record.address - blockStart))
                {
                    Print(WString(u"Error: Texture reader was given an image outside its block."));
                    return finish(false);
                }
                TextureBlockImage image;
                image.header = header;
                image.mipmap = level;
                image.face = j;
                image.width = w;
                image.height = h;
                image.data = CreateBuffer(imageSize);
                if (imageSize > 0) std::memcpy(image.data->Data(), bytes + (record.address - blockStart), imageSize);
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
        auto copy = CreateBuffer(size);
        if (size == 0) return copy;
        auto* bytes = static_cast<uint8_t*>(copy->Data());
        std::memcpy(bytes, block, size);
        if (size < sizeof(TextureBlockHeader)) return copy;

        TextureBlockHeader header;
        std::memcpy(&header, bytes, sizeof header);
        const uint64_t oldStart = reinterpret_cast<uintptr_t>(block);
        const uint64_t newStart = reinterpret_cast<uintptr_t>(bytes);
        uint64_t records = header.mipmaps > 0 && header.faces > 0
                               ? static_cast<uint64_t>(header.mipmaps) * static_cast<uint64_t>(header.faces)
                               : 0;
        uint64_t position = sizeof header;
        for (uint64_t i = 0; i < records && size - position >= sizeof(TextureBlockRecord); ++i)
        {
            TextureBlockRecord record;
            std::memcpy(&record, bytes + position, sizeof record);
            bool inside = record.address >= oldStart && record.address - oldStart < size;
            record.address = inside ? record.address - oldStart + newStart : 0;
            std::memcpy(bytes + position, &record, sizeof record);
            position += sizeof record;
        }
        return copy;
    }
}
