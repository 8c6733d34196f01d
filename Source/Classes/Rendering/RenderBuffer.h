#pragma once

#include <memory>

#include "Core/Object.h"

namespace Veltrane
{
    namespace Culling
    {
        class CullingBuffer;
    }

    namespace Render
    {
        class GPUDevice;

        // The render-thread side of a render target: its size and the
        // culling buffer through which the culling thread learns it. Its
        // attachments and captures come with presentation.
        //
        // Render thread only once made; the culling buffer is fixed at
        // construction.
        class RenderBuffer : public Object
        {
        public:
            RenderBuffer();

            int width = 0;
            int height = 0;
            // The main-thread object that owns the buffer.
            std::weak_ptr<Object> owner;
            std::shared_ptr<GPUDevice> device;
            std::shared_ptr<Culling::CullingBuffer> cullingbuffer;

            // Both above 0, else "Assert failed.".
            virtual void SetSize(int width, int height);

        protected:
            // For targets with a culling buffer of their own kind.
            explicit RenderBuffer(std::shared_ptr<Culling::CullingBuffer> cullingbuffer);
        };
    }
}
