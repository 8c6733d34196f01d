#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "Core/Object.h"
#include "Graphics/RenderStats.h"

namespace Veltrane
{
    namespace Render
    {
        class RenderCamera;
    }

    namespace Culling
    {
        class CameraVisibilityList;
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
        static_assert(sizeof(DrawCommand) == 20, "an indexed indirect draw is five 32-bit words");

        // The result of one culling pass: a list per camera (lights
        // included) and the buffers the GPU reads, shared by all of them.
        // Made and finished on the culling thread, then posted to the render
        // thread, which draws the newest one it holds. Only the render
        // thread's transfer pass changes it after that: it empties the draw
        // commands once they are on their way to the GPU.
        //
        // It holds render objects (cameras, nodes, meshes), so it must die
        // on the render thread: the culling thread never drops the last
        // reference to one (see CullingThreadManager::Release).
        class VisibilityList : public Object
        {
        public:
            ~VisibilityList() override;

            // Skeleton slots any camera of the pass saw; a new set each Finish.
            std::shared_ptr<std::set<uint16_t>> skeletons;
            RenderStats statistics;
            bool frameflag = false;
            // The buffer the pass culled for; a list is drawn only into the
            // render target whose culling buffer this is.
            std::shared_ptr<CullingBuffer> cullingbuffer;
            // Ordered by pointer.
            std::map<std::shared_ptr<Render::RenderCamera>, std::shared_ptr<CameraVisibilityList>> cameralists;
            // Draw records, 16-bit entries.
            std::vector<uint16_t> records;
            // The cameras' cluster tables, one after another.
            std::vector<int32_t> clusters;
            // The frame's indirect draws, uploaded into the device's
            // indirect buffer by the next transfer pass.
            std::vector<DrawCommand> commands;

            // Statistics (frame rate kept) and buffers emptied, every camera
            // list cleared and dropped.
            virtual void Reset();
            // Builds the GPU data of every camera list, in map order, and
            // collects their skeletons.
            virtual void Finish();
        };
    }
}
