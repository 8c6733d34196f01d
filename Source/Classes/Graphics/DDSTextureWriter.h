#pragma once

#include <memory>
#include <vector>

#include "Core/LoadFlags.h"
#include "Core/WString.h"

namespace Veltrane
{
    class Pixmap;
    class Stream;

    // Writes the images as a DDS file: for 2D textures and cube maps each
    // layer's (face's) levels from the largest, layer after layer; for
    // volumes (type 2) every slice of level 0, then of level 1, and so on.
    // `type` is a TextureType, `layers` 1, 6 or the depth of a volume. With
    // SAVE_BUILD_MIPMAPS the levels are made from the first image of each
    // layer (block-compressed images are decoded, reduced down to 4 x 4 and
    // encoded again: BC1, BC3, BC4 and BC5). A stream whose path has another
    // extension than "dds" is offered to the plugins instead. Each refusal
    // prints its line and returns false.
    bool SaveTexture(std::shared_ptr<Stream> stream, int type, const std::vector<std::shared_ptr<Pixmap>>& mipchain,
                     int layers = 1, SaveFlags flags = SAVE_DEFAULT);
    // The same into a file, written in one piece once the whole image has
    // been assembled; nothing is written when the save fails.
    bool SaveTexture(const WString& path, int type, const std::vector<std::shared_ptr<Pixmap>>& mipchain,
                     int layers = 1, SaveFlags flags = SAVE_DEFAULT);
}
