/*
 * Loads DDS data from a stream into either a pixmap or a texture. A pixmap goes straight to the
 * reader, which picks out one image. For a texture the layout is read first, the images are listed
 * from it and checked against the stream, and only then is the texture initialized and filled.
 * Images are taken one after another from the stream's current position, so the list must follow
 * the order of the file.
 */
#include "Loaders/DDSTextureLoader.h"

#include "Files/Buffer.h"
#include "Files/Stream.h"
#include "Graphics/Pixmap.h"
#include "Models/Texture.h"

namespace Veltrane::Core
{
    DDSTextureLoader::DDSTextureLoader()
    {
        extensions.push_back(WString(u"dds"));
    }

    bool DDSTextureLoader::ReadLayout(Stream& stream, DDSLayout& layout, LoadFlags flags)
    {
        return ReadDDSLayout(stream, layout, flags);
    }

    std::vector<DDSImage> DDSTextureLoader::ListImages(const DDSLayout& layout)
    {
        return ListDDSImages(layout);
    }

    namespace DDSLoaderDetail
    {
        // Expects the stream at the first image's data, where the earlier layout read left it.
        // Returns false when the texture cannot be initialized or a pixmap cannot be made or
        // converted.
        bool ReadIntoTexture(Stream& stream, Texture& texture, const DDSLayout& layout,
                         const std::vector<DDSImage>& images, LoadFlags flags)
        {
            texture.SetType(TextureType(layout.type));
            if (!texture.Initialize(layout.width, layout.height, layout.format, layout.flags, 0, layout.layers,
                                    layout.filter, layout.texturelevels))
                return false;
            const bool keepchain = flags & LOAD_MIPCHAIN;
            // The file's format can differ from the one the texture is created with; each image is
            // then converted before upload.
            const bool convert = layout.fileformat != layout.format;
            // One read buffer for the whole file; whatever keeps image bytes
            // past the next read gets its own.
            auto buffer = CreateBuffer(0);
            for (const auto& image : images)
            {
                // Block levels below 4 x 4 after the first are read past; a
                // single level smaller than a block still goes up as its one block.
                if (image.level >= layout.texturelevels)
                {
                    // The skipped bytes must still be passed over, or the next image would be read
                    // from the wrong place. With three texture levels, levels 0 to 2 are uploaded
                    // and level 3 onward is skipped.
                    stream.Seek(stream.GetPosition() + image.bytes);
                    continue;
                }
                // False means the size stayed; a failed allocation raises.
                buffer->Resize(image.bytes);
                if (image.bytes > 0) stream.Read(buffer->Data(), image.bytes);
                // A volume's slices are treated as one tall image: 8 rows by 4 slices gives 32
                // rows, so a single conversion covers them all.
                const int rows = image.height * image.depth;
                std::shared_ptr<Pixmap> converted;
                if (convert)
                {
                    auto source = CreatePixmap(image.width, rows, layout.fileformat, buffer);
                    converted = source ? source->Convert(layout.format) : nullptr;
                    if (!converted) return false;
                    texture.SetPixels(converted->pixels, image.level, image.layer);
                }
                else
                    texture.SetPixels(buffer, image.level, image.layer);
                if (!keepchain) continue;
                // Volumes keep one pixmap per slice.
                const uint64_t slicebytes = image.bytes / static_cast<uint64_t>(image.depth);
                for (int slice = 0; slice < image.depth; ++slice)
                {
                    auto kept = CreatePixmap(image.width, image.height, layout.format);
                    if (!kept) return false;
                    const auto& from = converted ? converted->pixels : buffer;
                    const uint64_t keptbytes = kept->pixels->GetSize();
                    // Converted pixels can differ in size from the file's, so their slices are
                    // stepped by the kept pixmap's size. Unconverted ones use the file's: 1024
                    // bytes over 4 slices puts slice 2 at byte 512.
                    const uint64_t offset = converted ? keptbytes * slice : slicebytes * slice;
                    from->Copy(offset, kept->pixels, 0, keptbytes);
                    texture.mipchain.push_back(kept);
                }
            }
            return true;
        }
    }

    bool DDSTextureLoader::Load(std::shared_ptr<Stream> stream, std::shared_ptr<Object> asset, LoadFlags flags)
    {
        if (!stream || !asset) return false;
        auto pixmap = std::dynamic_pointer_cast<Pixmap>(asset);
        auto texture = std::dynamic_pointer_cast<Texture>(asset);
        if (!pixmap && !texture) return false;

        // mipLevel and layer matter only here; a texture load ignores both.
        if (pixmap) return ReadDDSPixmap(*stream, *pixmap, mipLevel, layer, flags);
        DDSLayout layout;
        if (!ReadDDSLayout(*stream, layout, flags)) return false;
        const std::vector<DDSImage> images = ListDDSImages(layout);
        // Checked before ReadIntoTexture touches the texture, so a refused stream leaves it as it
        // was.
        if (!HasDDSImages(*stream, images)) return false;
        return DDSLoaderDetail::ReadIntoTexture(*stream, *texture, layout, images, flags);
    }
}
