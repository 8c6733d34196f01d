// 16 MiB of dirty ranges of the shared vertex buffer (buffer 8), in ranges of
// 64 KiB or 4 KiB spread over the buffer: from its CPU shadow through a
// CPU-only staging buffer into the device buffer with one vkCmdCopyBuffer,
// submitted and waited for, against memcpy of the same ranges between two
// CPU blocks. Compare DirtyRanges_Veltrane/N over DirtyRanges_memcpy/N.
//
// Needs a display (run under xvfb-run, as scripts/bench does) and the Vulkan
// driver (lavapipe: the "device" buffer is CPU memory too).

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "RatioReporter.h"

#include "Window/Display.h"
#include "Core/GameEngine.h"
#include "Window/Window.h"
#include "Files/Buffer.h"
#include "Render/RenderingThreadManager.h"
#include "Render/Vulkan/GPUAllocator.h"
#include "Render/Vulkan/GPUBuffer.h"
#include "Render/Vulkan/GPUCommandBuffer.h"
#include "Render/Vulkan/GPUDevice.h"
#include "Render/Vulkan/VkCheck.h"

using namespace Veltrane;
using namespace Veltrane::Render;

namespace
{
    constexpr uint64_t TotalBytes = 16 << 20;

    struct Setup
    {
        std::shared_ptr<Window> window;
        std::shared_ptr<GPUDevice> device;
        std::shared_ptr<GPUBuffer> staging;
        std::shared_ptr<GPUCommandBuffer> commands;
        VkFence fence = VK_NULL_HANDLE;
        bool ready = false;
    };

    // The device, on this thread: the render thread's batches run inline.
    Setup& Device()
    {
        static Setup setup;
        static bool made = false;
        if (made) return setup;
        made = true;
        auto& manager = Core::GameEngine::Get()->renderingthreadmanager;
        manager->SetRunInline(true);
        setup.window = CreateWindow("GPU upload", 0, 0, 64, 64, GetDisplays().at(0), WINDOW_HIDDEN);
        if (!setup.window) return setup;
        setup.device = std::make_shared<GPUDevice>();
        if (!setup.device->Initialize(setup.window->GetHandle(), true)) return setup;
        const auto& vertices = setup.device->GetSharedBuffer(GPUDevice::SHAREDBUFFER_VERTICES);
        std::memset(vertices->GetShadow()->Data(), 0x5A, vertices->GetSize());
        // The transfer pass's staging buffer for it: as large as the buffer.
        setup.staging = std::make_shared<GPUBuffer>(setup.device, false);
        setup.staging->Initialize(vertices->GetSize(), VK_BUFFER_USAGE_TRANSFER_SRC_BIT, MEMORY_USAGE_CPU_ONLY);
        setup.commands = std::make_shared<GPUCommandBuffer>(setup.device->commandpools[0],
                                                            VK_COMMAND_BUFFER_LEVEL_PRIMARY,
                                                            GPUCommandBuffer::KIND_RENDER);
        VkFenceCreateInfo info{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
        VkCheck(vkCreateFence(setup.device->GetHandle(), &info, nullptr, &setup.fence));
        setup.ready = true;
        return setup;
    }

    // Every other range of the size, from the start of the buffer.
    std::vector<uint64_t> RangeOffsets(uint64_t size)
    {
        std::vector<uint64_t> offsets;
        for (uint64_t i = 0; i < TotalBytes / size; ++i) offsets.push_back(i * 2 * size);
        return offsets;
    }

    void DirtyRanges_Veltrane(benchmark::State& state)
    {
        Setup& setup = Device();
        if (!setup.ready)
        {
            state.SkipWithError("no GPU device");
            return;
        }
        const uint64_t size = uint64_t(state.range(0));
        const std::vector<uint64_t> offsets = RangeOffsets(size);
        const auto& vertices = setup.device->GetSharedBuffer(GPUDevice::SHAREDBUFFER_VERTICES);
        VkDevice device = setup.device->GetHandle();
        for (auto _ : state)
        {
            for (uint64_t offset : offsets) vertices->MarkDirty(offset, size);
            setup.commands->Reset();
            setup.commands->Begin();
            setup.commands->CopyDirtyRanges(vertices, setup.staging);
            setup.commands->End();
            VkCommandBuffer handle = setup.commands->GetHandle();
            VkSubmitInfo submit{VK_STRUCTURE_TYPE_SUBMIT_INFO};
            submit.commandBufferCount = 1;
            submit.pCommandBuffers = &handle;
            VkCheck(vkQueueSubmit(setup.device->graphicsqueue, 1, &submit, setup.fence));
            VkCheck(vkWaitForFences(device, 1, &setup.fence, VK_TRUE, UINT64_MAX));
            VkCheck(vkResetFences(device, 1, &setup.fence));
        }
        state.SetBytesProcessed(int64_t(state.iterations() * TotalBytes));
    }

    void DirtyRanges_memcpy(benchmark::State& state)
    {
        const uint64_t size = uint64_t(state.range(0));
        const std::vector<uint64_t> offsets = RangeOffsets(size);
        const uint64_t span = offsets.back() + size;
        std::vector<uint8_t> source(span, 0x5A), destination(span, 0);
        for (auto _ : state)
        {
            for (uint64_t offset : offsets) std::memcpy(destination.data() + offset, source.data() + offset, size);
            benchmark::DoNotOptimize(destination.data());
            benchmark::ClobberMemory();
        }
        state.SetBytesProcessed(int64_t(state.iterations() * TotalBytes));
    }
}

BENCHMARK(DirtyRanges_Veltrane)->Arg(65536)->Arg(4096)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(DirtyRanges_memcpy)->Arg(65536)->Arg(4096)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter("memcpy");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // The device lives on to the end of the process, like the engine's.
    std::exit(0);
}
