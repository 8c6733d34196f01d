// The engine's hot math against GLM: Mat4 product and inverse, Quat slerp and
// Vec3 normalisation over arrays of varied inputs. Each operation runs as a
// pair "<operation>_Veltrane" and "<operation>_GLM"; after the run the
// ratios Veltrane time / GLM time are printed (below 1 means faster).
// The engine's inverse is that of an affine transform (rotation, scale and
// translation), so it is compared with glm::affineInverse, which does the
// same work, not with the general 4 x 4 glm::inverse.

#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <glm/glm.hpp>
#include <glm/gtc/matrix_inverse.hpp>
#include <glm/gtc/quaternion.hpp>

#include "Math/Mat4.h"
#include "Math/Quat.h"
#include "Math/Vec3.h"
#include "RatioReporter.h"

using namespace Veltrane;

namespace
{
    // Operations per benchmark iteration, so a reported time covers 1024 calls of the operation,
    // not one.
    constexpr size_t Count = 1024;

    // Each input is held twice, once in engine types and once in GLM types, with equal values at
    // equal indices. The weights are plain floats and serve both sides.
    struct Inputs
    {
        std::vector<Mat4> matrices;
        std::vector<glm::mat4> glmMatrices;
        std::vector<Quat> quats;
        std::vector<glm::quat> glmQuats;
        std::vector<float> weights;
        std::vector<Vec3> vectors;
        std::vector<glm::vec3> glmVectors;

        Inputs()
        {
            // The fixed seed repeats the same random sequence on each run, so timings of different
            // builds are taken on like inputs.
            std::mt19937 random(7);
            std::uniform_real_distribution<float> angle(-180.0f, 180.0f), unit(0.0f, 1.0f), coordinate(-50.0f, 50.0f),
                scale(0.5f, 3.0f);
            // One element more than Count, because the product and the slerp read n + 1: at the
            // last index, 1023, they reach element 1024.
            for (size_t n = 0; n < Count + 1; ++n)
            {
                Quat q(Vec3(angle(random), angle(random), angle(random)));
                // Scales start at 0.5, so no axis collapses to zero and the matrix stays
                // invertible for the inverse benchmarks.
                Mat4 m(Vec3(coordinate(random), coordinate(random), coordinate(random)), q,
                       Vec3(scale(random), scale(random), scale(random)));
                matrices.push_back(m);
                glm::mat4 g;
                // Column c of the GLM matrix takes the four components of m[c]. Copying finished
                // values instead of drawing new ones keeps the pair on the same numbers.
                for (int c = 0; c < 4; ++c)
                    g[c] = glm::vec4(m[c].x, m[c].y, m[c].z, m[c].w);
                glmMatrices.push_back(g);
                quats.push_back(q);
                // This GLM constructor takes w first; passing x first would give another rotation.
                glmQuats.push_back(glm::quat(q.w, q.x, q.y, q.z));
                weights.push_back(unit(random));
                Vec3 v(coordinate(random), coordinate(random), coordinate(random));
                vectors.push_back(v);
                glmVectors.push_back(glm::vec3(v.x, v.y, v.z));
            }
        }
    };

    // Built on the first call and shared by the later benchmarks. Callers fetch their references
    // before entering Loop, so generating the inputs is not timed.
    const Inputs& Data()
    {
        static const Inputs inputs;
        return inputs;
    }

    // Runs op(n) for every input index and stores the results.
    template <class Out, class Op>
    void Loop(benchmark::State& state, Op op)
    {
        // Allocated and filled once before the timed loop, which then only overwrites existing
        // elements. Out therefore has to be default constructible and assignable.
        std::vector<Out> out(Count);
        for (auto _ : state)
        {
            for (size_t n = 0; n < Count; ++n)
                out[n] = op(n);
            benchmark::ClobberMemory();
        }
        benchmark::DoNotOptimize(out.data());
        // Counts single operations: 10 iterations report 10 * 1024 = 10240 items.
        state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * Count));
    }

    void Mat4Multiply_Veltrane(benchmark::State& state)
    {
        const auto& m = Data().matrices;
        // Neighbouring elements are multiplied, so the operands change with each n.
        Loop<Mat4>(state, [&](size_t n) { return m[n] * m[n + 1]; });
    }

    void Mat4Multiply_GLM(benchmark::State& state)
    {
        const auto& m = Data().glmMatrices;
        Loop<glm::mat4>(state, [&](size_t n) { return m[n] * m[n + 1]; });
    }

    void Mat4AffineInverse_Veltrane(benchmark::State& state)
    {
        const auto& m = Data().matrices;
        Loop<Mat4>(state, [&](size_t n) { return m[n].Inverse(); });
    }

    void Mat4AffineInverse_GLM(benchmark::State& state)
    {
        const auto& m = Data().glmMatrices;
        Loop<glm::mat4>(state, [&](size_t n) { return glm::affineInverse(m[n]); });
    }

    void QuatSlerp_Veltrane(benchmark::State& state)
    {
        const auto& q = Data().quats;
        const auto& t = Data().weights;
        // The weight lies between 0 and 1, so this interpolates between the two rotations and does
        // not extrapolate.
        Loop<Quat>(state, [&](size_t n) { return q[n].Slerp(q[n + 1], t[n]); });
    }

    void QuatSlerp_GLM(benchmark::State& state)
    {
        const auto& q = Data().glmQuats;
        const auto& t = Data().weights;
        Loop<glm::quat>(state, [&](size_t n) { return glm::slerp(q[n], q[n + 1], t[n]); });
    }

    void Vec3Normalize_Veltrane(benchmark::State& state)
    {
        const auto& v = Data().vectors;
        Loop<Vec3>(state, [&](size_t n) { return v[n].Normalize(); });
    }

    void Vec3Normalize_GLM(benchmark::State& state)
    {
        const auto& v = Data().glmVectors;
        Loop<glm::vec3>(state, [&](size_t n) { return glm::normalize(v[n]); });
    }
}

BENCHMARK(Mat4Multiply_Veltrane);
BENCHMARK(Mat4Multiply_GLM);
BENCHMARK(Mat4AffineInverse_Veltrane);
BENCHMARK(Mat4AffineInverse_GLM);
BENCHMARK(QuatSlerp_Veltrane);
BENCHMARK(QuatSlerp_GLM);
BENCHMARK(Vec3Normalize_Veltrane);
BENCHMARK(Vec3Normalize_GLM);

int main(int argc, char** argv)
{
    // "GLM" is the name ending of the reference side. A new operation needs both benchmarks, with
    // the same text before the underscore, to get a ratio.
    return RunWithRatios(argc, argv, {"GLM"});
}
