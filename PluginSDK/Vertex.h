#pragma once

#include <cstddef>
#include <cstdint>

namespace Veltrane::PluginSDK
{
    // The engine's mesh vertex record, as model documents and mesh filters
    // exchange it: 116 bytes, no padding, copied byte for byte.
    struct Vertex
    {
        float position[3];
        float color[4];
        // The first texture-coordinate set, then the second.
        float texcoords[4];
        float normal[3];
        float displacement;
        float tangent[3];
        float bitangent[3];
        float boneweights[4];
        uint8_t boneindices[4];
        // Where displacement goes; the engine's edge pass also keeps its
        // edge directions here.
        float displacementvector[3];
    };

    static_assert(sizeof(Vertex) == 116, "the vertex record is exchanged as 116 bytes");
    static_assert(offsetof(Vertex, color) == 12 && offsetof(Vertex, texcoords) == 28 && offsetof(Vertex, normal) == 44 &&
                  offsetof(Vertex, displacement) == 56 && offsetof(Vertex, tangent) == 60 &&
                  offsetof(Vertex, bitangent) == 72 && offsetof(Vertex, boneweights) == 84 &&
                  offsetof(Vertex, boneindices) == 100 && offsetof(Vertex, displacementvector) == 104);
}
