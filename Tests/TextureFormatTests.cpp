/*
 * Checks the byte counts GetTextureDataSize gives for pixel and block formats, and the error it
 * raises for format numbers it does not know.
 */
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "LuaTestSupport.h"
#include "Graphics/TextureFormat.h"
#include "Support/EngineTestSupport.h"

using namespace Veltrane;

TEST(TextureDataSize, PixelAndBlockFormats)
{
    struct Case
    {
        uint64_t width, height, depth;
        int32_t format;
        uint64_t size;
    };
    // Rows are not padded: three 3-byte pixels take 9 bytes. Block sides round up, and the
    // zero-width block image is one column of four 8-byte blocks, 32 bytes.
    const Case cases[] = {
        {3, 3, 1, 131, 8},          // one block
        {5, 5, 1, 145, 64},         // 2 x 2 blocks of 16 bytes
        {0, 16, 1, 37, 0},
        {0, 16, 1, 131, 32},        // a zero width still takes a column of blocks
        {4, 4, 6, 137, 96},         // the depth multiplies blocks too
        {2, 2, 1, TEXTURE_DEPTH, 16},
        {2, 2, 1, TEXTURE_SURFACE, 16},
        {16, 16, 1, 124, 512},
        {16, 16, 1, 99, 1024},
        {4, 4, 1, 97, 128},
        {3, 1, 1, 23, 9},
        {2, 1, 1, 130, 10},
        {1, 1, 1, 106, 12},
        {1, 1, 1, 121, 32},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << "x" << c.depth << " format " << c.format);
        EXPECT_EQ(GetTextureDataSize(c.width, c.height, c.depth, TextureFormat(c.format)), c.size);
    }
}

TEST(TextureDataSize, AnUnknownFormatIsARuntimeError)
{
    // Unknown numbers raise instead of returning 0, because 0 is a real answer for an image
    // without width.
    for (int32_t format : {11, 0, 3, 110, 127, 147, -1003, -1})
    {
        SCOPED_TRACE(format);
        EXPECT_EQ(VeltraneTest::RuntimeErrorOf([&] { GetTextureDataSize(16, 16, 1, TextureFormat(format)); }), "Unknown texture format");
    }
}
