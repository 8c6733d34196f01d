/*
 * Appends a material to its document's owning list, whose new size becomes the index.
 */
#include "PluginSDK/GMFMaterial.h"

#include "PluginSDK/GMFFile.h"

namespace Veltrane::PluginSDK
{
    GMFMaterial::GMFMaterial(GMFFile& document)
    {
        document.materials.emplace_back(this);
        index = int(document.materials.size());
    }
}
