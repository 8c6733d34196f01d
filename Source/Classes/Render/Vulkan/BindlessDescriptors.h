#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include <vulkan/vulkan.h>

#include "Render/TextureTables.h"

namespace Veltrane::Render
{
    class GPUDevice;
    class RenderTexture;
    struct TextureSlotLimits;

    // One element of a texture binding of the global descriptor set.
    struct BindlessImage
    {
        std::shared_ptr<RenderTexture> texture;
        VkImageView view = VK_NULL_HANDLE;
        // Null for storage images.
        VkSampler sampler = VK_NULL_HANDLE;
    };

    // What the global descriptor set is written with: the six storage
    // buffers (bindings 0 to 5) and, by binding number, every element of
    // the texture bindings.
    struct BindlessDescriptors
    {
        std::array<VkDescriptorBufferInfo, 6> buffers{};
        // Bindings 6 to 19, each as long as its count.
        std::array<std::vector<BindlessImage>, 20> images;
    };

    // Fills every element from the texture tables: a texture that is gone,
    // still waiting for its pixels or not usable by the binding (its layout,
    // its kind) gives way to the device's default texture of the kind. A
    // storage texture takes one storage element per mip level from its own
    // on; no binding is written past its count. A 2D texture of several
    // layers, a cube map without six and a shadow map in TEXTURE_RGBA raise
    // "Assert failed.". Render thread only.
    BindlessDescriptors GatherBindlessDescriptors(GPUDevice& device, const TextureTables& tables,
                                                  const TextureSlotLimits& limits);
}
