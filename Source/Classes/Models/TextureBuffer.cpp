#include "Models/TextureBuffer.h"

#include "Core/Print.h"
#include "Graphics/Pixmap.h"
#include "Models/Texture.h"
#include "Render/RenderingThreadManager.h"
#include "Render/Vulkan/RenderBuffer.h"

namespace Veltrane
{
    iVec2 TextureBuffer::GetSize()
    {
        return size;
    }

    bool TextureBuffer::Accepts(const std::shared_ptr<Texture>& texture)
    {
        return texture && texture->GetWidth() == size.x && texture->GetHeight() == size.y &&
               (texture->GetFlags() & TEXTURE_RENDERTARGET) != 0;
    }

    bool TextureBuffer::SetColorAttachment(std::shared_ptr<Texture> texture, int index)
    {
        // A slot is filled in order: an existing one, or the first empty one
        // after them, so the counted slots never have a gap.
        if (index < 0 || index >= MaxColorAttachments || index > CountColorAttachments() || !Accepts(texture))
            return false;
        auto& slot = colortextures[size_t(index)];
        if (slot == texture) return true;
        slot = std::move(texture);
        Render::AddRenderCommand("SetColorAttachment", [target = renderbuffer, mirror = slot->GetRenderTexture(),
                                                        index] { target->SetColorAttachment(mirror, index, 0, 0, 0); });
        return true;
    }

    bool TextureBuffer::SetDepthAttachment(std::shared_ptr<Texture> texture)
    {
        if (!Accepts(texture)) return false;
        if (depthtexture == texture) return true;
        depthtexture = std::move(texture);
        Render::AddRenderCommand("SetDepthAttachment",
                                 [target = renderbuffer, mirror = depthtexture->GetRenderTexture()] {
                                     target->SetDepthAttachment(mirror, 0, 0);
                                 });
        return true;
    }

    std::shared_ptr<Texture> TextureBuffer::GetColorAttachment(int index)
    {
        if (index < 0 || index >= CountColorAttachments()) RuntimeError(WString("Index out of range."));
        return colortextures[size_t(index)];
    }

    std::shared_ptr<Texture> TextureBuffer::GetDepthAttachment()
    {
        return depthtexture;
    }

    int TextureBuffer::CountColorAttachments()
    {
        int count = 0;
        while (count < MaxColorAttachments && colortextures[size_t(count)]) ++count;
        return count;
    }

    std::shared_ptr<TextureBuffer> CreateTextureBuffer(int width, int height, int colorcount, bool depth)
    {
        if (colorcount == 0 && !depth) return nullptr;
        if (colorcount < 0 || colorcount > TextureBuffer::MaxColorAttachments) return nullptr;
        // The textures could not be made; say so here rather than through
        // the texture's own message.
        if (width < 1 || height < 1 || width > Texture::MaxSize || height > Texture::MaxSize)
        {
            Print(WString(u"Error: Texture buffer size must lie between 1 and 16384."));
            return nullptr;
        }
        auto buffer = std::make_shared<TextureBuffer>();
        buffer->size = iVec2(width, height);
        auto target = std::make_shared<Render::RenderBuffer>();
        target->owner = buffer;
        buffer->renderbuffer = target;
        // The render side takes its device and size but makes no textures of
        // its own; it is initialised before the textures' mirrors reach it,
        // as the textures post their creation before the attachments do.
        Render::AddRenderCommand("Initialize", [target, width, height] {
            target->Initialize(TextureBuffer::ColorFormat, width, height, 1, 0, false, 0, false, 1, 0, false);
        });

        auto make = [&](TextureFormat format) {
            std::shared_ptr<Pixmap> blank = CreatePixmap(width, height, format);
            return CreateTexture(TEXTURE_2D, width, height, format, {blank}, 1, TEXTURE_RENDERTARGET, 1, 0);
        };
        for (int slot = 0; slot < colorcount; ++slot)
            buffer->SetColorAttachment(make(TextureBuffer::ColorFormat), slot);
        if (depth) buffer->SetDepthAttachment(make(TextureBuffer::DepthFormat));
        return buffer;
    }
}
