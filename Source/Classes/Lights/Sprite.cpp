#include "Lights/Sprite.h"

namespace Veltrane
{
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
