/*
 * Loads a TEX file into whichever kind of asset the caller passes: a pixmap gets a single image, a
 * texture gets its faces and levels. For a texture the layout is read first and drives the rest:
 * it sizes the texture, bounds the loops and tells whether pixels need converting. Each image then
 * goes from the stream to the texture and, when LOAD_MIPCHAIN is set, also into a list of pixmaps
 * kept on the texture. The first image that fails ends the load with false.
 */
#include "Loaders/TEXTextureLoader.h"

#include <string>

#include "Core/Print.h"
#include "Files/Buffer.h"
#include "Files/Stream.h"
#include "Graphics/Pixmap.h"
#include "Graphics/TEXTextureReader.h"
#include "Models/Texture.h"

namespace Veltrane::Core
{
    namespace TEXLoaderDetail
    {
        // The layout must already have been read from this same stream. A failure after Initialize
        // leaves the texture set up and holding the images passed on so far.
        bool ReadIntoTexture(Stream& stream, Texture& texture, const TEXLayout& layout, LoadFlags flags)
        {
            texture.SetType(TextureType(layout.type));
            if (!texture.Initialize(layout.width, layout.height, layout.format, layout.flags, 0, layout.faces, 1,
                                    layout.texturelevels))
                return false;
            const bool keepchain = flags & LOAD_MIPCHAIN;
            // Sized in full beforehand because the loop runs level by level while the list is
            // ordered face by face.
            if (keepchain) texture.mipchain.assign(size_t(layout.faces * layout.texturelevels), nullptr);
            const bool convert = layout.format != layout.fileformat;
            // Block levels below 4 x 4 after the first are passed over; a
            // single level smaller than a block still goes up as its one block.
            for (int level = 0; level < layout.texturelevels; ++level)
                for (int face = 0; face < layout.faces; ++face)
                {
                    std::shared_ptr<Buffer> pixels;
                    if (convert)
                    {
                        auto image = ReadTEXImage(stream, layout, level, face);
                        if (!image) return false;
                        pixels = image->pixels;
                    }
                    else
                        pixels = ReadTEXBytes(stream, layout, level, face);
                    if (!pixels) return false;
                    texture.SetPixels(pixels, level, face);
                    if (!keepchain) continue;
                    // The texture's order: a face's levels together.
                    auto kept = std::make_shared<Pixmap>();
                    const TEXLevel& record = layout.levels[size_t(level)];
                    if (!kept->SetImage(record.width, record.height, layout.format, pixels))
                    {
                        Print("Error: TEX level " + std::to_string(level) + " of " + std::to_string(record.width) +
                              " x " + std::to_string(record.height) + " cannot hold whole blocks.");
                        return false;
                    }
                    // With 6 faces of 3 levels, face 2 at level 1 lands at 2 * 3 + 1 = 7.
                    texture.mipchain[size_t(face * layout.texturelevels + level)] = kept;
                }
            return true;
        }
    }

    bool TEXTextureLoader::Load(std::shared_ptr<Stream> stream, std::shared_ptr<Object> asset, LoadFlags flags)
    {
        if (!stream || !asset) return false;
        auto pixmap = std::dynamic_pointer_cast<Pixmap>(asset);
        auto texture = std::dynamic_pointer_cast<Texture>(asset);
        if (!pixmap && !texture) return false;

        if (pixmap) return ReadTEXPixmap(*stream, *pixmap, mipLevel, layer);
        TEXLayout layout;
        // Read before the texture is touched, so a refused layout leaves the texture as it was.
        if (!ReadTEXLayout(*stream, layout)) return false;
        return TEXLoaderDetail::ReadIntoTexture(*stream, *texture, layout, flags);
    }
}
