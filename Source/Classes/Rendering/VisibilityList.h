#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Core/Object.h"

namespace Veltrane::Culling
{
    class CullingBuffer;

    // One indexed indirect draw, laid out as the GPU reads it.
    struct DrawCommand
    {
        uint32_t indexcount = 0;
        uint32_t instancecount = 0;
        uint32_t firstindex = 0;
        int32_t vertexoffset = 0;
        uint32_t firstinstance = 0;
    };
    static_assert(sizeof(DrawCommand) == 20, "the GPU reads 20-byte draw commands");

    // What one culling pass found for a render world: made on the culling
    // thread, then handed to the render thread, which draws the newest one
    // it holds. Only the render thread's transfer pass changes it after
    // that: it empties the draw commands once they are on their way to the
    // GPU.
    class VisibilityList : public Object
    {
    public:
        ~VisibilityList() override;

        // The buffer the pass culled for; a list is drawn only into the
        // render target whose culling buffer this is.
        std::shared_ptr<CullingBuffer> cullingbuffer;
        // The frame's indirect draws, uploaded into the device's indirect
        // buffer by the next transfer pass.
        std::vector<DrawCommand> commands;
    };
}
