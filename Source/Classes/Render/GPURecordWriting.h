#pragma once

#include <bit>
#include <cstdint>
#include <initializer_list>

#include "Math/Mat4.h"

// What the cameras' and lights' GPU records share: integers stored in float
// slots, column-major matrices, and the projection flip to Vulkan's axes.
namespace Veltrane::Render::GPURecordWriting
{
    // An integer stored bit for bit in a float slot of a record.
    inline float Bits(int32_t value)
    {
        return std::bit_cast<float>(value);
    }

    // Sixteen floats, column after column, as the shaders read a mat4.
    inline void WriteMatrix(float* w, const Mat4& m)
    {
        const Vec4* columns[] = {&m.i, &m.j, &m.k, &m.t};
        for (int c = 0; c < 4; ++c)
        {
            w[c * 4 + 0] = columns[c]->x;
            w[c * 4 + 1] = columns[c]->y;
            w[c * 4 + 2] = columns[c]->z;
            w[c * 4 + 3] = columns[c]->w;
        }
    }

    // z negated, then y: the y axis points down. The y of the result is
    // negated whole (translation included), so a projection that is not
    // centred on the origin, as the screen projection over an offset
    // viewport, still lands on the target.
    inline Mat4 FlipForVulkan(const Mat4& m)
    {
        Mat4 negatez;
        negatez.k = Vec4(0.0f, 0.0f, -1.0f, 0.0f);
        Mat4 result = m * negatez;
        for (Vec4* column : {&result.i, &result.j, &result.k, &result.t}) column->y = -column->y;
        return result;
    }
}
