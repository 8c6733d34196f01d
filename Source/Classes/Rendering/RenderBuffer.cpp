/*
 * Pairs a render target's size with a culling buffer chosen at construction: a plain one by
 * default, or one handed in by a derived target, as RenderContext does.
 */
#include "Rendering/RenderBuffer.h"

#include "Core/Print.h"
#include "Rendering/CullingBuffer.h"

namespace Veltrane::Render
{
    RenderBuffer::RenderBuffer() : cullingbuffer(std::make_shared<Culling::CullingBuffer>()) {}

    RenderBuffer::RenderBuffer(std::shared_ptr<Culling::CullingBuffer> buffer) : cullingbuffer(std::move(buffer)) {}

    void RenderBuffer::SetSize(int newwidth, int newheight)
    {
        Assert(newwidth > 0 && newheight > 0);
        width = newwidth;
        height = newheight;
    }
}
