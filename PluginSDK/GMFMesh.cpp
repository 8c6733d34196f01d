/*
 * Adds a mesh to its document's owning list and works out its box, centre, size and radius from
 * the vertex positions.
 */
#include "PluginSDK/GMFMesh.h"

#include <algorithm>
#include <array>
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
        // The components by name: Vec3's checked index lives in the engine
        // library, which a plugin does not link.
        auto components = [](const Vertex& vertex) {
            return std::array<float, 3>{vertex.position.x, vertex.position.y, vertex.position.z};
        };
        // Both corners start at the first vertex rather than at zero, so a mesh lying away from
        // the origin still gets a tight box.
        std::array<float, 3> low = components(vertices[0]), high = low;
        for (const Vertex& vertex : vertices)
        {
            const std::array<float, 3> point = components(vertex);
            for (int axis = 0; axis < 3; ++axis)
            {
                low[axis] = std::min(low[axis], point[axis]);
                high[axis] = std::max(high[axis], point[axis]);
            }
        }
        float length = 0.0f;
        for (int axis = 0; axis < 3; ++axis)
        {
            // A low of -1 and a high of 3 give size 4 and centre -1 + 4 / 2 = 1.
            const float size = high[axis] - low[axis];
            bounds[axis] = low[axis];
            bounds[3 + axis] = high[axis];
            bounds[6 + axis] = low[axis] + size / 2.0f;
            bounds[9 + axis] = size;
            length += size * size;
        }
        // Half the box's diagonal: sizes 2, 3 and 6 sum to 49 when squared, so the radius is 3.5.
        bounds[12] = std::sqrt(length) / 2.0f;
    }
}
