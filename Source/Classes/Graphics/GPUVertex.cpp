#include "Graphics/GPUVertex.h"

#include <cstdint>

#include <emmintrin.h>
#include <xmmintrin.h>

#include "Math/Mat3.h"
#include "Math/Quat.h"
#include "Graphics/Vertex.h"

namespace Veltrane
{
    namespace
    {
        // Halves away from zero. Only for values within a few hundred of 0,
        // where x minus its truncation is exact in single precision.
        inline int RoundSmall(float x)
        {
            int i = static_cast<int>(x);
            float fraction = x - static_cast<float>(i);
            return i + (fraction >= 0.5f) - (fraction <= -0.5f);
        }

        inline uint8_t Unorm(float value)
        {
            float x = value * 255.0f;
            if (!(x > 0.0f)) return 0;
            if (x >= 255.0f) return 255;
            return static_cast<uint8_t>(RoundSmall(x));
        }

        inline int8_t Snorm(float value)
        {
            float x = value * 127.5f;
            if (x != x) return 0;
            if (x >= 127.0f) return 127;
            if (x <= -128.0f) return -128;
            return static_cast<int8_t>(RoundSmall(x));
        }

        // Largest weight first; equal weights keep their slot order.
        inline void SortBones(float* weights, uint8_t* bones)
        {
            for (int n = 1; n < 4; ++n)
            {
                float weight = weights[n];
                uint8_t bone = bones[n];
                int at = n;
                for (; at > 0 && weights[at - 1] < weight; --at)
                {
                    weights[at] = weights[at - 1];
                    bones[at] = bones[at - 1];
                }
                weights[at] = weight;
                bones[at] = bone;
            }
        }

        inline void StoreFrame(const Quat& frame, GPUVertex& out)
        {
            out.tangentframe[0] = Snorm(frame.x);
            out.tangentframe[1] = Snorm(frame.y);
            out.tangentframe[2] = Snorm(frame.z);
            out.tangentframe[3] = Snorm(frame.w);
        }

        // Everything but the tangent frame.
        inline void EncodeRest(Vertex& vertex, bool skinned, GPUVertex& out)
        {
            out.position[0] = vertex.position.x;
            out.position[1] = vertex.position.y;
            out.position[2] = vertex.position.z;
            out.reserved0 = 0;
            _mm_storeu_ps(out.texcoords, _mm_loadu_ps(&vertex.texcoords.x));

            if (!skinned)
            {
                out.color[0] = Unorm(vertex.color.x);
                out.color[1] = Unorm(vertex.color.y);
                out.color[2] = Unorm(vertex.color.z);
                out.color[3] = Unorm(vertex.color.w);
                out.boneweights[0] = out.boneweights[1] = out.boneweights[2] = 0;
            }
            else
            {
                float* stored = &vertex.boneweights.x;
                float weights[4];
                float sum = 0.0f;
                for (int n = 0; n < 4; ++n)
                {
                    if (stored[n] < 0.0f) stored[n] = 0.0f;
                    weights[n] = stored[n];
                    sum += weights[n];
                }
                for (float& weight : weights)
                {
                    if (sum != 0.0f) weight /= sum;
                    // Not renormalised afterwards: the shader takes the fourth
                    // weight as one minus the others.
                    if (weight < 0.01f) weight = 0.0f;
                }
                uint8_t bones[4] = {vertex.boneindices[0], vertex.boneindices[1], vertex.boneindices[2],
                                    vertex.boneindices[3]};
                SortBones(weights, bones);
                for (int n = 0; n < 4; ++n) out.color[n] = bones[n];
                for (int n = 0; n < 3; ++n) out.boneweights[n] = Unorm(weights[n]);
            }

            out.displacement = Unorm(vertex.displacement);
            out.edgenormal[0] = Snorm(vertex.edgenormal.x);
            out.edgenormal[1] = Snorm(vertex.edgenormal.y);
            out.edgenormal[2] = Snorm(vertex.edgenormal.z);
            out.reserved1 = 0;
        }

        // Four tangent frames at once, lane by lane the same operations in
        // the same order as Vec3::Normalize, Mat3::SetBasis(n, 2) and
        // Mat3::GetQuaternion, so each lane gives the bits Encode gives.
        // The divisions and square roots dominate the conversion; four
        // lanes share each instruction.
        using Lanes = __m128;
        typedef int32_t Masks __attribute__((vector_size(16)));

        struct Frames
        {
            Lanes x, y, z, w;
        };

        inline Lanes Splat(float value)
        {
            return _mm_set1_ps(value);
        }

        inline Lanes Abs(Lanes v)
        {
            return _mm_andnot_ps(_mm_set1_ps(-0.0f), v);
        }

        struct Lanes3
        {
            Lanes x, y, z;
        };

        inline Lanes3 Cross(const Lanes3& a, const Lanes3& b)
        {
            return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
        }

        // Divided by its length. Lengths of 0 only come from a zero
        // normal, whose lanes TangentFrames sets aside.
        inline Lanes3 Unit(const Lanes3& a)
        {
            Lanes length = _mm_sqrt_ps(a.x * a.x + a.y * a.y + a.z * a.z);
            return {a.x / length, a.y / length, a.z / length};
        }

        // The lanes of a, b, c or d where the mask of each is set; the masks
        // exclude each other.
        inline Lanes Choose(Masks ma, Lanes a, Masks mb, Lanes b, Masks mc, Lanes c, Masks md, Lanes d)
        {
            return (Lanes)(((Masks)a & ma) | ((Masks)b & mb) | ((Masks)c & mc) | ((Masks)d & md));
        }

        inline bool Any(Masks m)
        {
            return _mm_movemask_ps((Lanes)m) != 0;
        }

        // The frames of four normals. False when a lane needs the scalar
        // path: a normal that is not zero but has no unit length in single
        // precision (its squared length under- or overflows). Lanes of a zero
        // normal get the identity.
        bool TangentFrames(const Lanes3& normal, Frames& q)
        {
            const Lanes zero = Splat(0.0f), one = Splat(1.0f);
            const Masks none = (normal.x == zero) & (normal.y == zero) & (normal.z == zero);

            // A squared length of exactly 1 gives a reciprocal of exactly 1,
            // so such a normal stays bit for bit, as Normalize keeps it.
            Lanes length = _mm_sqrt_ps(normal.x * normal.x + normal.y * normal.y + normal.z * normal.z);
            Lanes reciprocal = one / length;
            Lanes3 n{normal.x * reciprocal, normal.y * reciprocal, normal.z * reciprocal};
            const Masks lost = (length == zero) | ((n.x == zero) & (n.y == zero) & (n.z == zero));
            if (Any(lost & ~none)) return false;

            // The auxiliary axis is x unless the normal lies too close to it.
            // |n . x| is |n.x| exactly, for every value the dot product can see.
            const Masks close = Abs(n.x) > Splat(0.7f);
            Lanes3 h{(Lanes)((Masks)one & ~close), (Lanes)((Masks)one & close), zero};
            Lanes3 j = Cross(n, h);
            Lanes3 c = Cross(n, j);
            Lanes3 i{-c.x, -c.y, -c.z};

            Lanes3 I = Unit(i), J = Unit(j), K = Unit(n);
            const Lanes candidates[4] = {I.x + J.y + K.z, I.x - J.y - K.z, J.y - I.x - K.z, K.z - I.x - J.y};
            // The first largest candidate, as the scalar loop picks it: a
            // later one only when strictly larger.
            Masks pick[4];
            Lanes best = candidates[0];
            for (int k = 1; k < 4; ++k)
            {
                pick[k] = candidates[k] > best;
                best = _mm_max_ps(candidates[k], best);
            }
            const Masks third = pick[3], second = pick[2] & ~third, first = pick[1] & ~pick[2] & ~third;
            const Masks zeroth = ~(first | second | third);

            Lanes v = _mm_sqrt_ps(best + one) * Splat(0.5f);
            Lanes m = Splat(0.25f) / v;
            Lanes a = (K.y - J.z) * m, b = (I.z - K.x) * m, cc = (J.x - I.y) * m;
            Lanes d = (J.x + I.y) * m, e = (K.x + I.z) * m, f = (K.y + J.z) * m;
            // (I.y - J.x) * m is -cc bit for bit.
            q.x = Choose(zeroth, a, first, v, second, d, third, -e);
            q.y = Choose(zeroth, b, first, d, second, v, third, -f);
            q.z = Choose(zeroth, cc, first, e, second, f, third, -v);
            q.w = Choose(zeroth, v, first, a, second, b, third, -cc);

            if (Any(none))
            {
                q.x = (Lanes)((Masks)q.x & ~none);
                q.y = (Lanes)((Masks)q.y & ~none);
                q.z = (Lanes)((Masks)q.z & ~none);
                q.w = none ? one : q.w;
            }
            return true;
        }
    }

    namespace
    {
        // The frame as Encode computes it, one vertex at a time.
        Quat Frame(const Vec3& normal)
        {
            if (normal == Vec3()) return Quat();
            Mat3 basis;
            basis.SetBasis(normal, 2);
            return basis.GetQuaternion();
        }

        constexpr std::size_t StreamingBytes = 8u << 20;

        inline Lanes PositionLanes(const Vertex& vertex)
        {
            return _mm_setr_ps(vertex.position.x, vertex.position.y, vertex.position.z, 0.0f);
        }

        // Unorm and Snorm of four values at once. Clamping first gives the
        // same bytes (what lies beyond a limit rounds to it), and below 256
        // a value minus its truncation is exact.
        inline Masks RoundClamped(Lanes x)
        {
            Masks truncated = (Masks)_mm_cvttps_epi32(x);
            Lanes fraction = x - _mm_cvtepi32_ps((__m128i)truncated);
            return truncated - (fraction >= Splat(0.5f)) + (fraction <= Splat(-0.5f));
        }

        inline Masks UnormLanes(Lanes value)
        {
            // max gives its second operand for NaN: 0.
            return RoundClamped(_mm_min_ps(_mm_max_ps(value * Splat(255.0f), Splat(0.0f)), Splat(255.0f)));
        }

        inline Masks SnormLanes(Lanes value)
        {
            Lanes x = value * Splat(127.5f);
            x = (Lanes)((Masks)x & (x == x));
            return RoundClamped(_mm_min_ps(_mm_max_ps(x, Splat(-128.0f)), Splat(127.0f)));
        }

        // One record: the position word, the texture coordinates and the
        // sixteen bytes of frame, colour or bones, weights and displacement,
        // and edge normal, written as three 16-byte stores.
        inline void WriteRecord(Vertex& vertex, bool skinned, Lanes position, Lanes frame, GPUVertex* out,
                                bool stream)
        {
            Masks colour, weights;
            if (!skinned)
            {
                colour = UnormLanes(_mm_loadu_ps(&vertex.color.x));
                weights = UnormLanes(_mm_setr_ps(0.0f, 0.0f, 0.0f, vertex.displacement));
            }
            else
            {
                // As EncodeRest: negative weights cleared in the vertex too,
                // divided by their sum, small ones dropped, sorted.
                Lanes stored = _mm_loadu_ps(&vertex.boneweights.x);
                Masks negative = stored < Splat(0.0f);
                if (Any(negative))
                {
                    stored = negative ? Splat(0.0f) : stored;
                    _mm_storeu_ps(&vertex.boneweights.x, stored);
                }
                const Vec4& w = vertex.boneweights;
                float sum = w.x + w.y + w.z + w.w;
                Lanes scaled = sum != 0.0f ? stored / Splat(sum) : stored;
                scaled = scaled < Splat(0.01f) ? Splat(0.0f) : scaled;
                alignas(16) float sorted[4];
                _mm_store_ps(sorted, scaled);
                uint8_t bones[4] = {vertex.boneindices[0], vertex.boneindices[1], vertex.boneindices[2],
                                    vertex.boneindices[3]};
                SortBones(sorted, bones);
                colour = Masks{bones[0], bones[1], bones[2], bones[3]};
                weights = UnormLanes(_mm_setr_ps(sorted[0], sorted[1], sorted[2], vertex.displacement));
            }
            Masks edge = SnormLanes(_mm_setr_ps(vertex.edgenormal.x, vertex.edgenormal.y, vertex.edgenormal.z, 0.0f));
            Masks tangent = SnormLanes(frame);

            // Every value lies in -128 to 255: through 16 bits, then the low
            // byte of each.
            const __m128i bytemask = _mm_set1_epi16(0xFF);
            __m128i front = _mm_and_si128(_mm_packs_epi32((__m128i)tangent, (__m128i)colour), bytemask);
            __m128i back = _mm_and_si128(_mm_packs_epi32((__m128i)weights, (__m128i)edge), bytemask);
            __m128i bytes = _mm_packus_epi16(front, back);

            // Records are 48 bytes in an array from operator new: every one
            // starts on a 16-byte boundary.
            auto* words = reinterpret_cast<float*>(out);
            Lanes texcoords = _mm_loadu_ps(&vertex.texcoords.x);
            if (stream)
            {
                _mm_stream_ps(words, position);
                _mm_stream_ps(words + 4, texcoords);
                _mm_stream_si128(reinterpret_cast<__m128i*>(words + 8), bytes);
            }
            else
            {
                _mm_storeu_ps(words, position);
                _mm_storeu_ps(words + 4, texcoords);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(words + 8), bytes);
            }
        }
    }

    namespace Detail
    {
        uint8_t EncodeUnorm(float value)
        {
            return Unorm(value);
        }

        int8_t EncodeSnorm(float value)
        {
            return Snorm(value);
        }
    }

    GPUVertex GPUVertex::Encode(Vertex& vertex, bool skinned)
    {
        GPUVertex out;
        // The stored tangent and bitangent do not take part: the shaders
        // rebuild the frame from the normal alone.
        StoreFrame(Frame(vertex.normal), out);
        EncodeRest(vertex, skinned, out);
        return out;
    }

    void GPUVertex::EncodeAll(std::vector<Vertex>& vertices, bool skinned, GPUVertex* out, Vec3& min, Vec3& max)
    {
        const std::size_t count = vertices.size();
        if (count == 0) return;
        // Arrays far beyond the caches go straight to memory, as a large
        // copy would: reading the lines in first only to overwrite them
        // doubles the traffic.
        const bool stream = count * sizeof(GPUVertex) > StreamingBytes;
        Lanes low = _mm_setr_ps(vertices[0].position.x, vertices[0].position.y, vertices[0].position.z, 0.0f);
        Lanes high = low;
        std::size_t first = 0;
        for (; first + 4 <= count; first += 4)
        {
            Vertex* v = vertices.data() + first;
            Frames frames;
            if (TangentFrames({_mm_setr_ps(v[0].normal.x, v[1].normal.x, v[2].normal.x, v[3].normal.x),
                               _mm_setr_ps(v[0].normal.y, v[1].normal.y, v[2].normal.y, v[3].normal.y),
                               _mm_setr_ps(v[0].normal.z, v[1].normal.z, v[2].normal.z, v[3].normal.z)},
                              frames))
            {
                _MM_TRANSPOSE4_PS(frames.x, frames.y, frames.z, frames.w);
            }
            else
            {
                Lanes* rows[4] = {&frames.x, &frames.y, &frames.z, &frames.w};
                for (int lane = 0; lane < 4; ++lane)
                {
                    Quat frame = Frame(v[lane].normal);
                    *rows[lane] = _mm_setr_ps(frame.x, frame.y, frame.z, frame.w);
                }
            }
            const Lanes rows[4] = {frames.x, frames.y, frames.z, frames.w};
            for (int lane = 0; lane < 4; ++lane)
            {
                Lanes position = PositionLanes(v[lane]);
                low = _mm_min_ps(position, low);
                high = _mm_max_ps(position, high);
                WriteRecord(v[lane], skinned, position, rows[lane], out + first + lane, stream);
            }
        }
        for (; first < count; ++first)
        {
            Vertex& vertex = vertices[first];
            Quat frame = Frame(vertex.normal);
            Lanes position = PositionLanes(vertex);
            low = _mm_min_ps(position, low);
            high = _mm_max_ps(position, high);
            WriteRecord(vertex, skinned, position, _mm_setr_ps(frame.x, frame.y, frame.z, frame.w), out + first,
                        stream);
        }
        if (stream) _mm_sfence();
        alignas(16) float extremes[2][4];
        _mm_store_ps(extremes[0], low);
        _mm_store_ps(extremes[1], high);
        min = Vec3(extremes[0][0], extremes[0][1], extremes[0][2]);
        max = Vec3(extremes[1][0], extremes[1][1], extremes[1][2]);
    }
}
