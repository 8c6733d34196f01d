#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "Graphics/GPUVertex.h"

namespace Veltrane::Render
{
    // Large arrays of GPU records whose data has been uploaded or replaced,
    // kept for the main thread's next conversion. Writing into memory that
    // is already mapped spares a page fault per 4 KiB, which for a mesh of a
    // million vertices costs more than converting it. Arrays below
    // MinimumBytes are left to the allocator, and at most Kept of each kind
    // are held, the largest ones. Any thread.
    class SpareArrays
    {
    public:
        static constexpr std::size_t MinimumBytes = 1u << 20;
        static constexpr std::size_t Kept = 4;

        // An empty array with room for count elements: a kept one at most
        // twice that large, or a new one.
        GPUVertexArray TakeVertices(std::size_t count);
        std::vector<uint32_t> TakeIndices(std::size_t count);
        void Give(GPUVertexArray&& array);
        void Give(std::vector<uint32_t>&& array);

    private:
        std::mutex lock;
        std::vector<GPUVertexArray> vertices;
        std::vector<std::vector<uint32_t>> indices;
    };

    // The arrays the render thread hands back to the main thread.
    SpareArrays& GetSpareArrays();
}
