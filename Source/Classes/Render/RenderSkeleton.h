#pragma once

#include <cstdint>

#include "Core/Object.h"

namespace Veltrane::Render
{
    // The render thread's twin of a skeleton: which block of the engine's
    // bone data holds its matrices. Made with the skeleton on the main
    // thread; the block is set by command and read on the render thread.
    class RenderSkeleton : public Object
    {
    public:
        ~RenderSkeleton() override;

        // -1 until its command has run.
        int32_t boneblock = -1;

        // A render-thread command; the skeleton stays alive at least until
        // the end of the batch that runs it.
        virtual void SetBoneBlock(int block);
    };
}
