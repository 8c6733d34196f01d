#pragma once

#include "Core/Object.h"

namespace Veltrane::Render
{
    // The render thread's mirror of a world, made with the world. Render
    // nodes join it by command; its own state and commands come with the
    // render thread.
    class RenderWorld : public Object
    {
    public:
        ~RenderWorld() override;
    };
}
