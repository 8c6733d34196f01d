// The pixel operations of a texture: each checks the request against the
// description here, copies what it sends and posts one command.

#include <algorithm>
#include <cstring>

#include "Core/Print.h"
#include "Files/Buffer.h"
#include "Graphics/Pixmap.h"
#include "Math/MathFunctions.h"
#include "Models/Texture.h"
#include "Render/RenderTexture.h"
#include "Graphics/RenderCommands.h"

namespace Veltrane
{
    namespace TexturePixelsDetail
    {
        // The value less its remainder by the block side, the remainder
        // taking the value's sign.
        int BlockFloor(int value, int block)
        {
            // With a block of 4, 7 gives 4 and -5 gives -4, so it rounds toward zero. The clipping
            // below hands it starts and sizes already brought to zero or more.
            return value - value % block;
        }
    }

    namespace Core
    {
        bool ClipSubPixels(SubPixelRegion& r, const iVec2& source, const iVec2& target, int blocksize)
        {
            using TexturePixelsDetail::BlockFloor;
            // A rectangle wholly outside either image ends here. What passes still has a positive
            // width and height after the shifts below, since each shift takes off only the part
            // before an image's edge.
            if (r.x >= source.x || r.y >= source.y || r.x + r.width <= 0 || r.y + r.height <= 0) return false;
            if (r.dstx >= target.x || r.dsty >= target.y || r.dstx + r.width <= 0 || r.dsty + r.height <= 0)
                return false;
            // A rectangle starting before either image loses what lies
            // outside, on both sides alike.
            if (r.x < 0) r.width += r.x, r.dstx -= r.x, r.x = 0;
            if (r.y < 0) r.height += r.y, r.dsty -= r.y, r.y = 0;
            // With x 2, width 10 and dstx -3, the width becomes 7, x becomes 5 and dstx 0, so each
            // remaining pixel keeps its target. Both starts end at zero or more, since a shift
            // only raises the other start.
            if (r.dstx < 0) r.width += r.dstx, r.x -= r.dstx, r.dstx = 0;
            if (r.dsty < 0) r.height += r.dsty, r.y -= r.dsty, r.dsty = 0;
            // Starts and sizes are rounded down separately: with a block of 4, x 5 and width 7
            // become 4 and 4, and a width of 3 becomes 0, which the last test refuses.
            if (blocksize > 1)
            {
                r.x = BlockFloor(r.x, blocksize);
                r.y = BlockFloor(r.y, blocksize);
                r.dstx = BlockFloor(r.dstx, blocksize);
                r.dsty = BlockFloor(r.dsty, blocksize);
                r.width = BlockFloor(r.width, blocksize);
                r.height = BlockFloor(r.height, blocksize);
            }
            // The room left in each image limits the size last, so a start shifted past the
            // source's end gives a negative width and the answer false.
            r.width = std::min({r.width, target.x - r.dstx, source.x - r.x});
            r.height = std::min({r.height, target.y - r.dsty, source.y - r.y});
            // Narrower than one block, or nothing left after clipping.
            return r.width >= 1 && r.height >= 1;
        }
    }

    void Texture::SetPixels(std::shared_ptr<Buffer> data, int level, int face)
    {
        Assert(data != nullptr);
        Assert(level >= 0 && level < CountMipmaps());
        Assert(face >= 0 && face < faces);
        const uint64_t expected = GetDataSize(level);
        Assert(data->GetSize() == expected);
        // The caller may change its buffer at once: the render thread gets its own.
        auto copy = CreateBuffer(expected);
        if (expected > 0) std::memcpy(copy->Data(), data->Data(), expected);
        // The copy is moved into the command, so this thread keeps no reference through which it
        // could change the pixels.
        PostToRenderThread("SetPixels", rendertexture, &Render::RenderTexture::SetPixels, std::move(copy), level, face);
    }

    void Texture::SetPixels(std::shared_ptr<Pixmap> pixmap, int level, int face)
    {
        Assert(pixmap != nullptr);
        // Both sides must be under 4 to raise: a 4x2 pixmap passes this test, a 2x2 one does not.
        // The buffer overload has no such test.
        if (pixmap->blocksize > 1 && pixmap->size.x < 4 && pixmap->size.y < 4)
            RuntimeError(WString("Compressed image formats cannot be smaller than 4x4"));
        if (pixmap->format != format) RuntimeError(WString("Pixmap format does not match texture format"));
        if (pixmap->size.x != GetWidth(level) || pixmap->size.y != GetHeight(level))
            RuntimeError(WString("Pixmap size does not match mipmap size"));
        SetPixels(pixmap->pixels, level, face);
    }

    void Texture::SetSubPixels(std::shared_ptr<Pixmap> pixmap, int x, int y, int width, int height, int dstx,
                               int dsty, int level, int face)
    {
        Assert(pixmap != nullptr);
        if (pixmap->format != format)
        {
            Print(WString(u"Error: Pixmap format in Texture::SetSubPixels() must match texture."));
            return;
        }
        Assert(level >= 0 && level < CountMipmaps());
        Assert(face >= 0 && face < faces);
        // Rectangles are placed in the level they go to.
        const int levelwidth = GetWidth(level), levelheight = GetHeight(level);
        if (x == 0 && y == 0 && width == levelwidth && height == levelheight && dstx == 0 && dsty == 0)
        {
            SetPixels(pixmap, level, face);
            return;
        }
        Assert(width >= 1 && height >= 1);
        Core::SubPixelRegion clip{x, y, width, height, dstx, dsty};
        if (!Core::ClipSubPixels(clip, iVec2(pixmap->size.x, pixmap->size.y), iVec2(levelwidth, levelheight), blocksize))
            return;
        const int copiedwidth = clip.width, copiedheight = clip.height;
        x = clip.x, y = clip.y, dstx = clip.dstx, dsty = clip.dsty;
        // The cut-out is a new pixmap holding just the rectangle, so the command reads it from (0,
        // 0), and the caller may change its own pixmap after the return.
        std::shared_ptr<Pixmap> region = CreatePixmap(copiedwidth, copiedheight, pixmap->format);
        Assert(region != nullptr);
        pixmap->CopyRect(x, y, copiedwidth, copiedheight, region, 0, 0);
        Assert(dstx + copiedwidth <= levelwidth && dsty + copiedheight <= levelheight);
        PostToRenderThread("SetSubPixels", rendertexture, &Render::RenderTexture::SetSubPixels, std::move(region), 0, 0,
                           copiedwidth, copiedheight, dstx, dsty, level, face);
    }

    void Texture::BuildMipmaps(int face)
    {
        Assert(face >= 0 && face < faces);
        // The test is on the stored base size: 64 x 32 goes on, 64 x 48 posts nothing.
        if (Pow2(size.x) != size.x || Pow2(size.y) != size.y || CountMipmaps() == 1) return;
        PostToRenderThread("BuildMipmaps", rendertexture, &Render::RenderTexture::BuildMipmaps, face);
    }

    void Texture::BuildMipmaps()
    {
        for (int face = 0; face < faces; ++face) BuildMipmaps(face);
    }
}
