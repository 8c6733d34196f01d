#pragma once

#include <memory>

#include "Core/Object.h"

namespace Veltrane
{
    namespace Core
    {
        class IDHandle;
    }

    namespace Render
    {
        // The render thread's mirror of a material. It takes its material id
        // (never 0) when it is initialised, and rewrites its GPU record once
        // per arriving visibility list after it changed. The record's
        // contents, textures and pipeline settings come with materials.
        //
        // Render thread only once made.
        class RenderMaterial : public Object
        {
        public:
            // Its record lives at id x 544 in the material buffer; -1 before
            // Initialize.
            int id = -1;
            std::shared_ptr<Core::IDHandle> idhandle;

            // Takes a material id; when none is left an "Error: " line is
            // printed and the id stays -1.
            virtual void Initialize();
            // The record is written again when the next visibility list arrives.
            virtual void Update();
            virtual void WriteGPURecord();
            // The material is gone: it waits in the keep-alive list for the
            // next visibility list.
            virtual void Remove();
        };
    }
}
