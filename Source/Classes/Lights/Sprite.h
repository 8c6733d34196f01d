#pragma once

#include <memory>

#include "Core/WString.h"
#include "Scene/Entity.h"

namespace Veltrane
{
    class Font;

    // Minimal for now: a text sprite that keeps its text and font. Its mesh
    // and drawing come with the sprite subsystem.
    class Sprite : public Entity
    {
    public:
        std::shared_ptr<Font> font;
        WString text;
        int fontsize = 0;
        int alignment = 0;
        float linespacing = 1.5f;

        using Entity::Copy;
        using Entity::Instantiate;
        std::shared_ptr<Entity> Copy(std::shared_ptr<World> world, bool recursive, bool flag) override;
        std::shared_ptr<Entity> Instantiate(std::shared_ptr<World> world, bool recursive, bool flag) override;

        virtual void SetText(const WString& text);
    };

    // A sprite showing the text in the font at a size in pixels.
    std::shared_ptr<Sprite> CreateSprite(std::shared_ptr<World> world, std::shared_ptr<Font> font,
                                         const WString& text, int size, int alignment = 0,
                                         float linespacing = 1.5f);
}
