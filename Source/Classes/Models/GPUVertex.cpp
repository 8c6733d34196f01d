/*
 * Packs a full vertex into the compact form the shaders read. Position and texture coordinates are
 * copied, while the tangent frame, colour, bone weights, displacement and edge normal shrink to
 * bytes through the two Detail encoders, which clamp first and then round with RoundSmall. The
 * colour bytes serve two purposes: a colour for an unskinned vertex, bone indices for a skinned
 * one. Encoding a skinned vertex also changes the source, whose negative weights are set to zero.
 */
#include "Models/GPUVertex.h"

#include "Math/Mat3.h"
#include "Math/Quat.h"
#include "Models/Vertex.h"

namespace Veltrane
{
    namespace
    {
        // Halves away from zero. Only for values within a few hundred of 0,
        // where x minus its truncation is exact in single precision.
        inline int RoundSmall(float x)
        {
            // The cast drops the fraction towards zero, so the remainder has the sign of x: 2.5
            // gives 2 and 0.5, hence 3, and -2.5 gives -2 and -0.5, hence -3.
            int i = static_cast<int>(x);
            float fraction = x - static_cast<float>(i);
            return i + (fraction >= 0.5f) - (fraction <= -0.5f);
        }
    }

    namespace Detail
    {
        uint8_t EncodeUnorm(float value)
        {
            float x = value * 255.0f;
            // Written as a negated test so that NaN also ends up as 0.
            if (!(x > 0.0f)) return 0;
            if (x >= 255.0f) return 255;
            return static_cast<uint8_t>(RoundSmall(x));
        }

        int8_t EncodeSnorm(float value)
        {
            // The scale uses the whole signed range: 1 gives 127.5 and is clamped to 127, while -1
            // gives -127.5 and rounds to -128.
            float x = value * 127.5f;
            // NaN fails both range tests below and would reach the integer cast, which is
            // undefined for it.
            if (x != x) return 0;
            if (x >= 127.0f) return 127;
            if (x <= -128.0f) return -128;
            return static_cast<int8_t>(RoundSmall(x));
        }
    }

    GPUVertex GPUVertex::Encode(Vertex& vertex, bool skinned)
    {
        using Detail::EncodeSnorm;
        using Detail::EncodeUnorm;

        GPUVertex out;
        out.position = vertex.position;
        out.reserved0 = 0;
        out.texcoords = vertex.texcoords;

        // The stored tangent and bitangent do not take part: the shaders
        // rebuild the frame from the normal alone.
        Quat frame;
        // A zero normal gives no direction to build a basis from, so the quaternion keeps its
        // default value.
        if (vertex.normal != Vec3())
        {
            Mat3 basis;
            basis.SetBasis(vertex.normal, 2);
            frame = basis.GetQuaternion();
        }
        out.tangentframe[0] = EncodeSnorm(frame.x);
        out.tangentframe[1] = EncodeSnorm(frame.y);
        out.tangentframe[2] = EncodeSnorm(frame.z);
        out.tangentframe[3] = EncodeSnorm(frame.w);

        if (!skinned)
        {
            out.color[0] = EncodeUnorm(vertex.color.x);
            out.color[1] = EncodeUnorm(vertex.color.y);
            out.color[2] = EncodeUnorm(vertex.color.z);
            out.color[3] = EncodeUnorm(vertex.color.w);
            out.boneweights[0] = out.boneweights[1] = out.boneweights[2] = 0;
        }
        else
        {
            // Walks the four weights as an array, which relies on them lying next to each other as
            // floats from x on.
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
                // Weights of 2, 1, 1 and 0 become 0.5, 0.25, 0.25 and 0. When all are zero the
                // division is skipped, as it would yield NaN.
                if (sum != 0.0f) weight /= sum;
                // Not renormalised afterwards: the shader takes the fourth
                // weight as one minus the others.
                if (weight < 0.01f) weight = 0.0f;
            }
            uint8_t bones[4] = {vertex.boneindices[0], vertex.boneindices[1], vertex.boneindices[2],
                                vertex.boneindices[3]};
            // Largest weight first; equal weights keep their slot order.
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
            // All four bone indices are kept but only the three largest weights, so the smallest
            // is the one the shader derives.
            for (int n = 0; n < 4; ++n) out.color[n] = bones[n];
            for (int n = 0; n < 3; ++n) out.boneweights[n] = EncodeUnorm(weights[n]);
        }

        out.displacement = EncodeUnorm(vertex.displacement);
        out.edgenormal[0] = EncodeSnorm(vertex.edgenormal.x);
        out.edgenormal[1] = EncodeSnorm(vertex.edgenormal.y);
        out.edgenormal[2] = EncodeSnorm(vertex.edgenormal.z);
        out.reserved1 = 0;
        return out;
    }
}
