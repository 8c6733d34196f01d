#pragma once

#include <vector>

namespace Veltrane::PluginSDK
{
    // The meshes of one level of detail of a model document's node.
    struct GMFLod
    {
        // 1-based positions in the document's mesh list.
        std::vector<int> meshes;
    };
}
