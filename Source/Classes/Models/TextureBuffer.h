#pragma once

#include <array>
#include <memory>

#include "Graphics/TextureFormat.h"
#include "Scene/Framebuffer.h"

namespace Veltrane
{
    class Texture;

    // A framebuffer whose target is a set of textures instead of a window:
    // up to six colour textures and one depth texture, all of one size, in
    // fixed formats. A camera renders into it, and the textures are then
    // sampled like any other. The render-thread side is a plain render
    // buffer whose attachments are the textures' mirrors; every change to
    // the attachments travels there as a command.
    //
    // Main thread only.
    class TextureBuffer : public Framebuffer
    {
    public:
        static constexpr int MaxColorAttachments = 6;
        // Four 16-bit floats, and a 32-bit float depth.
        static constexpr TextureFormat ColorFormat = TEXTURE_RGBA16;
        static constexpr TextureFormat DepthFormat = TextureFormat(126);

        iVec2 GetSize() override;

        // Into an existing slot, or the first empty one after them. False,
        // with nothing changed, for an index outside that, a texture of
        // another size, or one not made as a render target.
        virtual bool SetColorAttachment(std::shared_ptr<Texture> texture, int index);
        // False for a texture of another size or one not made as a render target.
        virtual bool SetDepthAttachment(std::shared_ptr<Texture> texture);
        // "Index out of range." outside the counted slots.
        virtual std::shared_ptr<Texture> GetColorAttachment(int index);
        // Null without one.
        virtual std::shared_ptr<Texture> GetDepthAttachment();
        // The leading non-empty colour slots.
        virtual int CountColorAttachments();

    private:
        iVec2 size;
        std::array<std::shared_ptr<Texture>, MaxColorAttachments> colortextures;
        std::shared_ptr<Texture> depthtexture;

        // Same size as the buffer, made as a render target.
        bool Accepts(const std::shared_ptr<Texture>& texture);

        friend std::shared_ptr<TextureBuffer> CreateTextureBuffer(int width, int height, int colorcount, bool depth);
    };

    // A texture buffer with colorcount (0 to 6) new colour textures and,
    // with depth, a new depth texture, all zero-filled. Null for no
    // attachment at all or a count outside 0 to 6; null with an "Error: "
    // line for a side outside 1 to 16384.
    std::shared_ptr<TextureBuffer> CreateTextureBuffer(int width, int height, int colorcount, bool depth);
}
