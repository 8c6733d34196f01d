#pragma once

#include <memory>
#include <vector>

namespace Veltrane
{
    class Lod;
}

namespace Veltrane::Core
{
    // How the edge pass finds the edges that lie where another edge lies.
    enum class EdgeSearch
    {
        // Only edges with an end in the grid cells around the edge: cells
        // as wide as the distance, so nothing within it is missed, and the
        // candidates visited in list order, so every result equals the
        // exhaustive search's.
        Hashed,
        // Every edge of every mesh of the level, for each edge end.
        Exhaustive,
    };

    // The hard-edge pass over the triangle and quad meshes of the levels
    // (Model::UpdateEdgeNormals): primitive flags and vertex edge normals
    // from the vertex normals, then, level by level, the directions shared
    // between edges that lie within distance of each other. A mesh listed
    // more than once is one mesh to the pass. Every mesh it changes is
    // marked modified.
    void UpdateEdgeNormals(const std::vector<std::shared_ptr<Lod>>& lods, float distance, float threshold,
                           EdgeSearch search = EdgeSearch::Hashed);
}
