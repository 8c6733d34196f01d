/*
 * Turns pixmaps into the plain image records the plugin calls take, and turns their results back
 * into pixmaps. SaveTexture wraps a whole list and hands ConvertImage along as a callback, so the
 * image-level overload can change formats without knowing pixmaps. ConvertPixmap either fills a
 * destination's own pixels or builds a new pixmap, and its bool form rests on the shared-pointer
 * form.
 */
#include "Files/Plugin.h"

#include "Files/Buffer.h"
#include "Files/Stream.h"
#include "Graphics/Pixmap.h"
#include "Graphics/TextureFormat.h"

// The pixmap forms of the plugin's image calls. The plugin layer knows images
// only as sizes, formats and bytes; these wrap pixmaps into that form and
// back, here where pixmaps are known.
namespace Veltrane
{
    namespace PluginPixmapsDetail
    {
        Core::PluginImage ImageOf(const Pixmap& pixmap)
        {
            return Core::PluginImage{pixmap.size.x, pixmap.size.y, static_cast<int>(pixmap.format), pixmap.pixels};
        }

        // A plugin that wants another pixel format gets the image converted by the engine.
        bool ConvertImage(Core::PluginImage& image, int format)
        {
            auto pixmap = CreatePixmap(image.width, image.height, TextureFormat(image.format), image.buffer);
            auto converted = pixmap ? pixmap->Convert(TextureFormat(format)) : nullptr;
            if (!converted) return false;
            // Replaced after the conversion has succeeded; on failure the image keeps its old
            // size, format and buffer.
            image = ImageOf(*converted);
            return true;
        }
    }

    bool Plugin::SaveTexture(std::shared_ptr<Stream> stream, int type, int width, int height, int format,
                             const std::vector<std::shared_ptr<Pixmap>>& pixmaps, int layers, int flags)
    {
        std::vector<Core::PluginImage> images;
        images.reserve(pixmaps.size());
        for (const std::shared_ptr<Pixmap>& pixmap : pixmaps)
        {
            // One missing image refuses the whole save before the image-level overload is called.
            if (!pixmap || !pixmap->pixels) return false;
            images.push_back(PluginPixmapsDetail::ImageOf(*pixmap));
        }
        return SaveTexture(std::move(stream), type, width, height, format, std::move(images), layers, flags,
                           PluginPixmapsDetail::ConvertImage);
    }

    std::shared_ptr<Pixmap> Plugin::ConvertPixmap(std::shared_ptr<Pixmap> pixmap, int format,
                                                  std::shared_ptr<Pixmap> destination)
    {
        if (!pixmap || !pixmap->pixels || !Core::IsKnownFormat(format)) return nullptr;
        // The result goes into the destination's own buffer, so the sizes must match: a 64 x 64
        // source with a 32 x 32 destination is refused.
        if (destination && (!destination->pixels || destination->size != pixmap->size)) return nullptr;
        const Core::PluginImage source = PluginPixmapsDetail::ImageOf(*pixmap);
        // With no destination the buffer starts null, and the new pixmap below is built from what
        // result holds after the call.
        Core::PluginImage result{pixmap->size.x, pixmap->size.y, format, destination ? destination->pixels : nullptr};
        if (!ConvertPixmap(source, format, result)) return nullptr;
        if (destination)
        {
            // Its bytes changed under it.
            destination->ReleaseBitmap();
            return destination;
        }
        return CreatePixmap(result.width, result.height, TextureFormat(format), result.buffer);
    }

    bool Plugin::ConvertPixmap(std::shared_ptr<Pixmap> source, std::shared_ptr<Pixmap> destination)
    {
        if (!destination) return false;
        // Read in a statement of its own, because the call below moves destination away.
        const int format = static_cast<int>(destination->format);
        return ConvertPixmap(std::move(source), format, std::move(destination)) != nullptr;
    }
}
