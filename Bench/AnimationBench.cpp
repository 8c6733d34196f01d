// Posing cost per bone per update on one thread: a 64-bone skeleton playing
// one loop through its manager, bone data included, against a plain loop
// that does the bare work of posing the same bones from the same keys
// (key pair, quaternion slerp, position lerp, matrix compose with the
// parent). Both report nanoseconds per bone; the ratio is their quotient.
// The engine's side also reports how many allocations an update makes: in
// steady state none.

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <memory>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "Math/Mat4.h"
#include "Math/MathFunctions.h"
#include "Math/Quat.h"
#include "Animation/AnimBone.h"
#include "Animation/AnimSkeleton.h"
#include "Animation/AnimationManager.h"
#include "Animation/ThreadSpace.h"
#include "Animation/Sequence.h"
#include "AllocationCounter.h"
#include "RatioReporter.h"

using namespace Veltrane;
using namespace Veltrane::Animation;

namespace
{
    constexpr int BoneCount = 64;
    constexpr int KeyCount = 31;
    // Milliseconds the loop advances per update.
    constexpr double Step = 16.666668;

    // A tree: bone n > 0 hangs under bone (n - 1) / 2. Each bone has one
    // sequence of one second with random key poses.
    struct Keys
    {
        std::vector<int> parents;
        std::vector<std::shared_ptr<Sequence>> sequences;

        Keys()
        {
            std::mt19937 random(7);
            std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
            for (int n = 0; n < BoneCount; ++n)
            {
                parents.push_back(n == 0 ? -1 : (n - 1) / 2);
                auto sequence = std::make_shared<Sequence>();
                sequence->length = 1.0f;
                for (int k = 0; k < KeyCount; ++k)
                {
                    KeyFrame key;
                    key.position = Vec3(unit(random), unit(random), unit(random));
                    key.rotation = Quat(unit(random), unit(random), unit(random), unit(random)).Normalize();
                    sequence->keyframes.push_back(key);
                }
                sequences.push_back(sequence);
            }
        }
    };

    const Keys& SharedKeys()
    {
        static const Keys keys;
        return keys;
    }

    void Posing_Veltrane(benchmark::State& state)
    {
        const Keys& keys = SharedKeys();
        auto skeleton = std::make_shared<AnimSkeleton>();
        for (int n = 0; n < BoneCount; ++n)
        {
            const int parent = keys.parents[static_cast<size_t>(n)];
            auto above = parent < 0 ? nullptr : skeleton->bones[static_cast<size_t>(parent)];
            auto bone = std::make_shared<AnimBone>(above, skeleton);
            bone->id = n;
            bone->AddSequence(keys.sequences[static_cast<size_t>(n)]);
            if (above)
                above->kids.push_back(bone);
            else
                skeleton->root = bone;
            skeleton->bones.push_back(bone);
        }
        uint64_t time = 100000;
        skeleton->Animate(time, 0, 1.0f, 0, ANIMATION_LOOP, 0, nullptr, 0);
        GetThreadSpace(0).passstart = time;
        // The first update sizes the bone data.
        skeleton->manager->Update(skeleton, time, 0);
        skeleton->UpdateBoneData(0);
        const uint64_t before = VeltraneBench::Allocations();
        for (auto _ : state)
        {
            time += 16;
            skeleton->manager->Update(skeleton, time, 0);
            skeleton->UpdateBoneData(0);
            benchmark::DoNotOptimize(skeleton->bonedata.data());
            benchmark::ClobberMemory();
        }
        state.counters["allocations per update"] =
            static_cast<double>(VeltraneBench::Allocations() - before) / static_cast<double>(state.iterations());
        state.counters["ns per bone"] = benchmark::Counter(static_cast<double>(state.iterations()) * BoneCount,
                                                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    }

    void Posing_SlerpAndCompose(benchmark::State& state)
    {
        const Keys& keys = SharedKeys();
        std::vector<Mat4> globals(BoneCount);
        double time = 0.0;
        for (auto _ : state)
        {
            time += Step;
            for (int n = 0; n < BoneCount; ++n)
            {
                const Sequence& sequence = *keys.sequences[static_cast<size_t>(n)];
                const double last = KeyCount - 1;
                const double f = std::fmod(time * 0.001 / sequence.length * last, last);
                const int a = static_cast<int>(f);
                const int b = a + 1;
                const float v = static_cast<float>(f - a);
                const KeyFrame& ka = sequence.keyframes[static_cast<size_t>(a)];
                const KeyFrame& kb = sequence.keyframes[static_cast<size_t>(b)];
                Quat rotation;
                ka.rotation.Slerp(kb.rotation, v, rotation);
                const Mat4 local(ka.position * (1.0f - v) + kb.position * v, rotation, Vec3(1.0f, 1.0f, 1.0f));
                const int parent = keys.parents[static_cast<size_t>(n)];
                globals[static_cast<size_t>(n)] = parent < 0 ? local : globals[static_cast<size_t>(parent)] * local;
            }
            benchmark::DoNotOptimize(globals.data());
            benchmark::ClobberMemory();
        }
        state.counters["ns per bone"] = benchmark::Counter(static_cast<double>(state.iterations()) * BoneCount,
                                                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    }
}

BENCHMARK(Posing_Veltrane);
BENCHMARK(Posing_SlerpAndCompose);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter("SlerpAndCompose");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
