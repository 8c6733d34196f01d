#pragma once

#include <memory>

#include "Core/Asset.h"

namespace Veltrane
{
    // Minimal for now: a font asset that knows its file and answers with a
    // plain line height. Glyphs and metrics come with the font loader.
    class Font : public Asset
    {
    public:
        // The line height in pixels at a size in pixels.
        virtual float GetHeight(int size);

        bool Reload(LoadFlags flags) override;
        bool Load(std::shared_ptr<Stream> stream, LoadFlags flags) override;
        std::shared_ptr<Asset> Copy() override;
    };

    // The cached font of the path, or a new one (not read yet).
    std::shared_ptr<Font> LoadFont(const WString& path, LoadFlags flags = LOAD_DEFAULT);
}
