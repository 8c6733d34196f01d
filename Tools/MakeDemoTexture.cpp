// Draws the demo character's texture and writes it as a block-compressed DDS
// file with every level down to 4 x 4: "make_demo_texture <path>".

#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "Core/LoadFlags.h"
#include "Core/WString.h"
#include "Graphics/DDSTextureWriter.h"
#include "Graphics/Pixmap.h"
#include "Models/Texture.h"

using namespace Veltrane;

namespace
{
    constexpr int Side = 256;

    // Cloth above, skin-toned band for the head, darker trousers below,
    // with a stitched grid so the mip levels have something to average.
    uint32_t Texel(int x, int y)
    {
        const float u = (x + 0.5f) / Side, v = (y + 0.5f) / Side;
        float r, g, b;
        if (v < 0.25f)
            r = 0.86f, g = 0.68f, b = 0.55f;
        else if (v < 0.6f)
            r = 0.25f, g = 0.42f, b = 0.28f;
        else
            r = 0.22f, g = 0.22f, b = 0.30f;
        const float shade = 0.85f + 0.15f * std::sin(u * 6.2831853f * 4.0f) * std::sin(v * 6.2831853f * 4.0f);
        const bool seam = x % 32 == 0 || y % 32 == 0;
        const float k = seam ? 0.6f : shade;
        auto byte = [](float c) { return static_cast<uint32_t>(std::lround(std::fmin(std::fmax(c, 0.0f), 1.0f) * 255.0f)); };
        return Rgba(byte(r * k), byte(g * k), byte(b * k), 255);
    }
}

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: make_demo_texture <output.dds>\n");
        return 2;
    }
    auto image = CreatePixmap(Side, Side, TEXTURE_RGBA);
    if (!image) return 1;
    for (int y = 0; y < Side; ++y)
        for (int x = 0; x < Side; ++x) image->WritePixel(x, y, Texel(x, y));
    auto blocks = image->Convert(TEXTURE_BC1);
    if (!blocks)
    {
        std::fprintf(stderr, "make_demo_texture: the image could not be compressed\n");
        return 1;
    }
    const bool saved = SaveTexture(WString(argv[1]), TEXTURE_2D, {blocks}, 1, SaveFlags(SAVE_BUILD_MIPMAPS | SAVE_QUIET));
    return saved ? 0 : 1;
}
