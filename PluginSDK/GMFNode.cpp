/*
 * Appends a node to its document's owning list, whose new size becomes the index.
 */
#include "PluginSDK/GMFNode.h"

#include "PluginSDK/GMFFile.h"

namespace Veltrane::PluginSDK
{
    GMFNode::GMFNode(GMFFile& document, int kind) : kind(kind)
    {
        document.nodes.emplace_back(this);
        index = int(document.nodes.size());
    }
}
