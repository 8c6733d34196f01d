#pragma once

#include <cstdint>
#include <memory>
#include <vector>

// The engine's own vertex record, exchanged byte for byte (its layout is
// fixed and checked where it is declared).
#include "Graphics/Vertex.h"

namespace Veltrane::PluginSDK
{
    class GMFFile;

    // A mesh of a model document, in the engine's vertex records.
    //
    // Made with new and owned by the document from then on: the destructor
    // is private, so a mesh cannot live outside one.
    class GMFMesh
    {
    public:
        // Appended to the document, which deletes it when cleared.
        explicit GMFMesh(GMFFile& document);
        GMFMesh(const GMFMesh&) = delete;
        GMFMesh& operator=(const GMFMesh&) = delete;

        // 1-based position in the document's list.
        int index = 0;
        // Indices per primitive (the engine's MeshPrimitives): 3 triangles.
        int primitive = 3;
        // Minimum x, y, z; maximum x, y, z; centre x, y, z; size x, y, z;
        // radius (half the length of the size).
        float bounds[13] = {};
        // 1-based position in the document's material list; 0 for none.
        int material = 0;
        std::vector<Vertex> vertices;
        std::vector<uint32_t> indices;

        // The bounds around the vertex positions; kept as they are when
        // there are no vertices.
        void UpdateBounds();

    private:
        friend struct std::default_delete<GMFMesh>;
        ~GMFMesh() = default;
    };
}
