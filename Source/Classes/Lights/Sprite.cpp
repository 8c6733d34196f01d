#include "Lights/Sprite.h"

#include <utility>

namespace Veltrane
{
    std::shared_ptr<Entity> Sprite::Copy(std::shared_ptr<World> world, bool recursive, bool flag)
    {
        return CopyInto(CreateSprite(std::move(world), font, text, fontsize, alignment, linespacing), true,
                        recursive, flag);
    }

    std::shared_ptr<Entity> Sprite::Instantiate(std::shared_ptr<World> world, bool recursive, bool flag)
    {
        return CopyInto(CreateSprite(std::move(world), font, text, fontsize, alignment, linespacing), false,
                        recursive, flag);
    }

    void Sprite::SetText(const WString& newtext)
    {
        text = newtext;
    }

    std::shared_ptr<Sprite> CreateSprite(std::shared_ptr<World> world, std::shared_ptr<Font> font,
                                         const WString& text, int size, int alignment, float linespacing)
    {
        auto sprite = std::make_shared<Sprite>();
        sprite->world = world;
        sprite->font = std::move(font);
        sprite->text = text;
        sprite->fontsize = size;
        sprite->alignment = alignment;
        sprite->linespacing = linespacing;
        return sprite;
    }
}
