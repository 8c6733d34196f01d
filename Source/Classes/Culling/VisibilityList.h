#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <utility>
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

        // The camera lists of a pass, kept in the order the cameras were made
        // (by camera number; equal numbers in the order they came). What is
        // built from them one after another (cluster offsets, sequence
        // stamps, the first list's statistics, shadow passes) then comes out
        // the same however the heap placed the cameras. A pass has few
        // cameras, so the lists sit in a vector; the names follow a map's.
        class CameraLists
        {
        public:
            using Entry = std::pair<std::shared_ptr<Render::RenderCamera>, std::shared_ptr<CameraVisibilityList>>;
            using iterator = std::vector<Entry>::iterator;
            using const_iterator = std::vector<Entry>::const_iterator;

            // The camera's list, an empty slot put in its place by number
            // when the camera has none yet.
            std::shared_ptr<CameraVisibilityList>& Slot(const std::shared_ptr<Render::RenderCamera>& camera, int number);
            iterator find(const std::shared_ptr<Render::RenderCamera>& camera);
            const_iterator find(const std::shared_ptr<Render::RenderCamera>& camera) const;
            // std::out_of_range for a camera without a list, as a map's.
            std::shared_ptr<CameraVisibilityList>& at(const std::shared_ptr<Render::RenderCamera>& camera);
            const std::shared_ptr<CameraVisibilityList>& at(const std::shared_ptr<Render::RenderCamera>& camera) const;
            size_t count(const std::shared_ptr<Render::RenderCamera>& camera) const { return find(camera) == end() ? 0 : 1; }
            size_t size() const { return entries.size(); }
            bool empty() const { return entries.empty(); }
            void clear();
            iterator begin() { return entries.begin(); }
            iterator end() { return entries.end(); }
            const_iterator begin() const { return entries.begin(); }
            const_iterator end() const { return entries.end(); }

        private:
            std::vector<Entry> entries;
            // Each entry's camera number.
            std::vector<int> numbers;
        };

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
            // In the order the cameras were made.
            CameraLists cameralists;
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
            // Builds the GPU data of every camera list, in camera order, and
            // collects their skeletons.
            virtual void Finish();
        };
    }
}
