#pragma once

#include <cstdint>

// Block compression: BC1 to BC7 (4 x 4 pixel blocks of 8 or 16 bytes, rows of
// blocks one after another) to and from plain pixels (row after row, RGBA8
// unless said otherwise). The routines know nothing of pixmaps: the caller
// sizes the arrays, ceil(W/4) x ceil(H/4) blocks and W x H pixels. sRGB
// variants are coded like their linear twins. Any thread may call them;
// their tables are fixed at compile time.
namespace Veltrane
{
    // Encoders (stb_dxt, high quality, no dithering). A block that reaches
    // past the image takes the pixels inside it and zeros for the rest.
    // BC1 never uses the three-colour mode and stores no alpha.
    void CompressBC1(uint8_t* destination, const uint8_t* rgba, int width, int height);
    // Alpha block, then the colour block as for BC1.
    void CompressBC3(uint8_t* destination, const uint8_t* rgba, int width, int height);
    // From one byte per pixel (R8).
    void CompressBC4(uint8_t* destination, const uint8_t* red, int width, int height);
    // The red, then the green channel of RGBA8 pixels.
    void CompressBC5(uint8_t* destination, const uint8_t* rgba, int width, int height);

    // Decoders of whole images. Each writes exactly the W x H pixels: a
    // partial block keeps only its pixels inside the image.
    // Opaque: BC1's three-colour entry 3 is black with alpha 255.
    void DecompressBC1(const uint8_t* blocks, uint8_t* rgba, int width, int height);
    // BGRA8 output (blue byte first).
    void DecompressBC2(const uint8_t* blocks, uint8_t* bgra, int width, int height);
    void DecompressBC3(const uint8_t* blocks, uint8_t* rgba, int width, int height);
    // `images` images of the size follow one another in both arrays (a
    // texture's layers, say); a count below 1 decodes nothing. Always true:
    // they cannot fail, and share the result of the decoders that can.
    // Grey (v, v, v, 255).
    bool DecompressBC4(const uint8_t* blocks, uint8_t* rgba, int width, int height, int images);
    bool DecompressBC4Signed(const uint8_t* blocks, uint8_t* rgba, int width, int height, int images);
    // (red, green, 0, 255).
    bool DecompressBC5(const uint8_t* blocks, uint8_t* rgba, int width, int height, int images);
    bool DecompressBC5Signed(const uint8_t* blocks, uint8_t* rgba, int width, int height, int images);
    // Destination first. Sides must be multiples of 4. False at the first
    // block that is not valid BC7, or for a wrong size, with a line on
    // standard output.
    bool DecompressBC7(uint8_t* rgba, const uint8_t* blocks, int width, int height);

    // One BC7 block into 16 RGBA8 pixels; false (with a line on standard
    // output) for a block without a valid mode.
    bool DecompressBC7Block(const uint8_t* block, uint8_t* rgba);
    // One BC6H block into 4 rows of 4 pixels of three half floats (red,
    // green, blue), rows `pitch` halves apart. Reserved modes give zeros.
    void DecompressBC6HBlock(const uint8_t* block, uint16_t* destination, int pitch, bool isSigned);
}
