#pragma once

#include "Core/Object.h"

namespace Veltrane::Culling
{
    // The culling thread's twin of a render buffer: the size its cameras
    // cull for.
    class CullingBuffer : public Object
    {
    public:
        int width = 0;
        int height = 0;

        ~CullingBuffer() override;

        // A culling-thread command.
        virtual void SetSize(int width, int height);
    };

    // The culling buffer of a window's render context.
    class CullingContext : public CullingBuffer
    {
    };
}
