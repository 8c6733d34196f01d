#pragma once

#include <cstddef>
#include <cstdint>

#include "Math/Vec2.h"
#include "Math/Vec3.h"
#include "Math/Vec4.h"

namespace Veltrane
{
    class LuaReference;

    // The mesh vertex record. Meshes store these back to back, scene side
    // files and mesh-filter plugins exchange the same 116 bytes, so the
    // layout is fixed: no padding, no virtual functions.
    class Vertex
    {
    public:
        Vec3 position;
        Vec4 color{1.0f, 1.0f, 1.0f, 1.0f};
        // x, y the first texture-coordinate set; z, w the second.
        Vec4 texcoords;
        Vec3 normal;
        float displacement = 1.0f;
        Vec3 tangent;
        Vec3 bitangent;
        Vec4 boneweights;
        uint8_t boneindices[4] = {0, 0, 0, 0};
        // Written by the edge pass of models for vertices on hard edges.
        Vec3 edgenormal;

        Vertex() = default;
        Vertex(const Vec3& position, const Vec3& normal, const Vec2& texcoords, float displacement)
            : position(position), texcoords(texcoords.x, texcoords.y, 0.0f, 0.0f), normal(normal),
              displacement(displacement)
        {
        }

        // Position, normal, displacement, texture coordinates, tangent and
        // bitangent ascending, then bone weights and bone indices
        // descending; colour and edge normal do not take part.
        bool operator<(const Vertex& v) const;
    };

    static_assert(sizeof(Vertex) == 116, "the vertex record is exchanged as 116 bytes");
    static_assert(offsetof(Vertex, color) == 12 && offsetof(Vertex, texcoords) == 28 && offsetof(Vertex, normal) == 44 &&
                  offsetof(Vertex, displacement) == 56 && offsetof(Vertex, tangent) == 60 &&
                  offsetof(Vertex, bitangent) == 72 && offsetof(Vertex, boneweights) == 84 &&
                  offsetof(Vertex, boneindices) == 100 && offsetof(Vertex, edgenormal) == 104);
}
