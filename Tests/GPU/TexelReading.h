/*
 * Reads texels back through a host-readable buffer. ReadLevel records the image copy, waits for
 * it, maps the buffer and hands the bytes to Texels, which unpacks four channels per pixel in row
 * order. 16-bit channels are widened by FromHalf, while 32-bit ones are copied bit for bit.
 */
#pragma once

// Texels of the float colour textures the GPU tests draw into, read back
// on the render thread.

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include <vulkan/vulkan.h>

#include "GPUTestSupport.h"

#include "Render/RenderTexture.h"
#include "Render/Vulkan/GPUAllocator.h"
#include "Render/Vulkan/GPUBuffer.h"
#include "Render/Vulkan/GPUCommandBuffer.h"
#include "Render/Vulkan/GPUDevice.h"
#include "Render/Vulkan/VkCheck.h"

namespace VeltraneGPUTest
{
    using Texel = std::array<float, 4>;

    inline float FromHalf(uint16_t half)
    {
        const int exponent = (half >> 10) & 0x1F;
        const int mantissa = half & 0x3FF;
        if (exponent == 31) return mantissa ? std::nanf("") : (half & 0x8000) ? -INFINITY : INFINITY;
        // Exponent 0 holds zero and subnormals, which have no implicit leading bit and count in
        // steps of 2^-24. Other values get that bit back as 0x400, and 25 is the bias of 15 plus
        // 10 mantissa bits: 0x3C00 has exponent 15 and mantissa 0, so 1024 * 2^-10 = 1.
        float value = exponent == 0 ? std::ldexp(float(mantissa), -24)
                                    : std::ldexp(float(mantissa | 0x400), exponent - 25);
        return (half & 0x8000) ? -value : value;
    }

    // The texels of a block of RGBA16F or RGBA32F pixels.
    inline std::vector<Texel> Texels(const uint8_t* bytes, int count, int format)
    {
        std::vector<Texel> texels(static_cast<size_t>(count), Texel{});
        for (int i = 0; i < count; ++i)
            for (int c = 0; c < 4; ++c)
            {
                // Every format but 109 is read as 8-byte texels of four halves, so a format with
                // another layout would be misread.
                if (format == 109)
                    std::memcpy(&texels[size_t(i)][size_t(c)], bytes + i * 16 + c * 4, 4);
                else
                {
                    uint16_t half = 0;
                    std::memcpy(&half, bytes + i * 8 + c * 2, 2);
                    texels[size_t(i)][size_t(c)] = FromHalf(half);
                }
            }
        return texels;
    }

    // Render thread: one level of one layer of a texture the passes left
    // in the general layout.
    inline std::vector<Texel> ReadLevel(const std::shared_ptr<Veltrane::Render::RenderTexture>& texture, int mip, int layer)
    {
        // A mismatch fails the test but does not stop the read, as ASSERT_EQ cannot be used in a
        // function that returns a value.
        EXPECT_EQ(texture->GetLayout(mip, layer), VK_IMAGE_LAYOUT_GENERAL);
        const auto& device = GPU().device;
        const int width = texture->GetWidth(mip), height = texture->GetHeight(mip);
        // Must agree with the strides in Texels, or the buffer is too small or misread.
        const int texel = texture->GetFormat() == 109 ? 16 : 8;
        const uint64_t size = uint64_t(width) * uint64_t(height) * uint64_t(texel);
        auto readable = std::make_shared<Veltrane::Render::GPUBuffer>(device, false);
        readable->Initialize(size, VK_BUFFER_USAGE_TRANSFER_DST_BIT, Veltrane::Render::MEMORY_USAGE_GPU_TO_CPU);
        SubmitAndWait([&](Veltrane::Render::GPUCommandBuffer& commands) {
            constexpr VkPipelineStageFlags Drawn =
                VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT | VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT;
            commands.TransitionLayout(texture, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, Drawn,
                                      VK_PIPELINE_STAGE_TRANSFER_BIT, mip, layer, 1);
            // The zeroed row length and image height mean tightly packed rows, which Texels relies
            // on to step through pixels without padding.
            VkBufferImageCopy region{};
            region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, uint32_t(mip), uint32_t(layer), 1};
            region.imageExtent = {uint32_t(width), uint32_t(height), 1};
            vkCmdCopyImageToBuffer(commands.GetHandle(), texture->GetImage(), VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                                   readable->GetHandle(), 1, &region);
            // Back to the general layout, so the same level can be read again and pass the check
            // above.
            commands.TransitionLayout(texture, VK_IMAGE_LAYOUT_GENERAL, VK_PIPELINE_STAGE_TRANSFER_BIT, Drawn, mip,
                                      layer, 1);
        });
        void* mapped = nullptr;
        Veltrane::Render::VkCheck(device->GetAllocator()->MapMemory(readable->GetAllocation(), &mapped));
        // The values are copied out here because the mapped pointer is invalid after the unmap.
        std::vector<Texel> texels =
            Texels(static_cast<const uint8_t*>(mapped), width * height, texture->GetFormat());
        device->GetAllocator()->UnmapMemory(readable->GetAllocation());
        return texels;
    }
}
