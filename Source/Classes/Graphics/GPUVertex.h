#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "Math/Vec3.h"

namespace Veltrane
{
    class Vertex;

    // The vertex the shaders read from the shared vertex buffer: 48 bytes
    // against the 116 of a Vertex. The normal travels as the quaternion of
    // its tangent frame, colours, weights and bone numbers as bytes, and the
    // displacement takes the byte of the fourth weight, which shaders
    // recover as one minus the other three. Built only by Encode and
    // EncodeAll; a plain record, left unwritten when an array of them grows.
    struct GPUVertex
    {
        float position[3];
        uint32_t reserved0;
        // u0, v0, u1, v1.
        float texcoords[4];
        // Quaternion x, y, z, w of the frame whose z axis is the normal, snorm.
        int8_t tangentframe[4];
        // Not skinned: RGBA unorm. Skinned: the bone numbers, largest weight first.
        uint8_t color[4];
        // Skinned: the weights of the first three bone numbers, unorm; else 0.
        uint8_t boneweights[3];
        uint8_t displacement;
        int8_t edgenormal[3];
        uint8_t reserved1;

        // The record of a vertex. In a skinned mesh every negative weight is
        // first set to 0 in the vertex itself, which is why it is not const.
        static GPUVertex Encode(Vertex& vertex, bool skinned);
        // Encode of every vertex, in order, into out, which has room for
        // them: the same bytes, four vertices at a time. min and max become
        // the per-axis extremes of the positions (untouched without
        // vertices), so the caller need not walk the vertices again.
        static void EncodeAll(std::vector<Vertex>& vertices, bool skinned, GPUVertex* out, Vec3& min, Vec3& max);
    };

    // One primitive's record in the shared element buffer.
    struct GPUPrimitive
    {
        uint32_t flags;
        uint8_t color[4];
        uint32_t reserved[2];
    };

    namespace Detail
    {
        // Leaves the new elements of a trivial type unwritten when a vector
        // grows, so an array can be sized before its records are written.
        template <class T>
        struct UninitialisedAllocator : std::allocator<T>
        {
            template <class U>
            struct rebind
            {
                using other = UninitialisedAllocator<U>;
            };
            UninitialisedAllocator() = default;
            template <class U>
            UninitialisedAllocator(const UninitialisedAllocator<U>&) noexcept
            {
            }
            template <class U>
            void construct(U* p) noexcept
            {
                ::new (static_cast<void*>(p)) U;
            }
            template <class U, class... Args>
            void construct(U* p, Args&&... args)
            {
                ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
            }
        };
    }

    // The vertex array a mesh posts to its render mirror.
    using GPUVertexArray = std::vector<GPUVertex, Detail::UninitialisedAllocator<GPUVertex>>;

    static_assert(std::is_trivial_v<GPUVertex> && sizeof(GPUVertex) == 48, "the shaders read 48-byte vertices");
    static_assert(offsetof(GPUVertex, reserved0) == 12 && offsetof(GPUVertex, texcoords) == 16 &&
                  offsetof(GPUVertex, tangentframe) == 32 && offsetof(GPUVertex, color) == 36 &&
                  offsetof(GPUVertex, boneweights) == 40 && offsetof(GPUVertex, displacement) == 43 &&
                  offsetof(GPUVertex, edgenormal) == 44 && offsetof(GPUVertex, reserved1) == 47);
    static_assert(sizeof(GPUPrimitive) == 16 && offsetof(GPUPrimitive, color) == 4 &&
                  offsetof(GPUPrimitive, reserved) == 8);

    namespace Detail
    {
        // Bytes of the normalised encodings, rounding halves away from zero:
        // unorm clamp(Round(v x 255), 0, 255); snorm clamp(Round(v x 127.5),
        // -128, 127), so 1 gives 127 and -1 gives -128. NaN gives 0.
        uint8_t EncodeUnorm(float value);
        int8_t EncodeSnorm(float value);
    }
}
