#include "PluginSDK/GMFMesh.h"

#include <algorithm>
#include <cmath>

#include "PluginSDK/GMFFile.h"

namespace Veltrane::PluginSDK
{
    GMFMesh::GMFMesh(GMFFile& document)
    {
        document.meshes.emplace_back(this);
        index = int(document.meshes.size());
    }

    void GMFMesh::UpdateBounds()
    {
        if (vertices.empty()) return;
        float low[3], high[3];
        for (int axis = 0; axis < 3; ++axis) low[axis] = high[axis] = vertices[0].position[axis];
        for (const Vertex& vertex : vertices)
            for (int axis = 0; axis < 3; ++axis)
            {
                low[axis] = std::min(low[axis], vertex.position[axis]);
                high[axis] = std::max(high[axis], vertex.position[axis]);
            }
        float length = 0.0f;
        for (int axis = 0; axis < 3; ++axis)
        {
            const float size = high[axis] - low[axis];
            bounds[axis] = low[axis];
            bounds[3 + axis] = high[axis];
            bounds[6 + axis] = low[axis] + size / 2.0f;
            bounds[9 + axis] = size;
            length += size * size;
        }
        bounds[12] = std::sqrt(length) / 2.0f;
    }
}
