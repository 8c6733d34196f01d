#pragma once

#include "Core/Object.h"
#include "Math/iVec2.h"

namespace Veltrane::Culling
{
    // The size of a render target as the culling thread sees it: cameras
    // build their view volumes from it. The render target sends it by
    // command, so the culling pass never reads the render thread's copy.
    //
    // Culling thread only once made.
    class CullingBuffer : public Object
    {
    public:
        int width = 0;
        int height = 0;

        ~CullingBuffer() override;

        // A culling-thread command.
        virtual void SetSize(int width, int height);
        iVec2 GetSize() const { return iVec2(width, height); }
    };

    // The culling buffer of a window's render context.
    class CullingContext : public CullingBuffer
    {
    };
}
