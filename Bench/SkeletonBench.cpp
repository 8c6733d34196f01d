// Two costs of animated characters.
//
// The animation pass: 1024 instances of the demo character (21 bones each)
// walking, handed to 1 to 7 animation threads and collected, against the
// 14.67 ms a frame has at 60 Hz (the budget's "time" is that frame). The
// engine's side also reports its speed-up over one thread. The render
// commands a pass posts (the models' bounds) go to a rendering thread
// manager without a device, submitted after every pass as each frame's
// render step does, outside the timed part.
//
// MDL reading: a file of one 200,000-vertex surface read by the MDL loader
// from disk, against reading the same bytes raw. The loader's closing bounds
// and tangents pass is timed apart ("Finish"), as it is the mesh's work, not
// the file's; "Read" is the rest.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "Character.h"
#include "Core/GameEngine.h"
#include "Files/Buffer.h"
#include "Files/BufferStream.h"
#include "Files/FileSystem.h"
#include "Files/Stream.h"
#include "Loaders/MDLModelLoader.h"
#include "MDLWriter.h"
#include "Animation/AnimationManager.h"
#include "Animation/AnimationThreadManager.h"
#include "Models/Lod.h"
#include "Models/Mesh.h"
#include "Models/Model.h"
#include "Models/ModelBase.h"
#include "Models/Skeleton.h"
#include "Render/RenderingThreadManager.h"
#include "Scene/World.h"
#include "RatioReporter.h"

using namespace Veltrane;

namespace
{
    using Clock = std::chrono::steady_clock;

    std::shared_ptr<ModelBase> Read(const std::shared_ptr<Stream>& stream)
    {
        auto asset = std::make_shared<ModelBase>();
        Core::MDLModelLoader loader;
        return loader.Load(stream, asset, LOAD_DEFAULT) ? asset : nullptr;
    }

    struct Crowd
    {
        std::shared_ptr<Render::RenderingThreadManager> renderer = std::make_shared<Render::RenderingThreadManager>();
        std::shared_ptr<World> world;
        std::vector<std::shared_ptr<Model>> models;

        Crowd()
        {
            Core::GameEngine::UseRenderingThreadManager(renderer);
            const std::vector<uint8_t> bytes = VeltraneTools::BuildCharacter().Bytes();
            auto buffer = CreateBuffer(bytes.size());
            buffer->Poke(0, bytes.data(), bytes.size());
            auto asset = Read(CreateBufferStream(buffer));
            world = CreateWorld();
            for (int n = 0; n < 1024; ++n)
            {
                auto model = asset->Instance(world);
                model->Animate(0, 1.0f, 0, ANIMATION_LOOP, n % 60);
                world->visibleskeletons.push_back(model->skeleton->animationskeleton);
                models.push_back(model);
            }
        }
    };

    std::map<int64_t, double> onethread;

    void AnimationPass_Veltrane(benchmark::State& state)
    {
        static Crowd crowd;
        // 0: one thread's pass run inline on the main thread, as with the
        // engine's multithreading off; it shows the work without the wake-ups.
        const int workers = int(state.range(0));
        const bool inline_ = workers == 0;
        Animation::SetPlanningProcessors(std::max(workers, 1) + 1);
        Animation::AnimationThreadManager& first = *Core::GameEngine::Get()->animationthreadmanagers[0];
        first.SetRunInline(inline_);
        World& world = *crowd.world;
        double total = 0, posing = 0;
        int64_t passes = 0;
        for (auto _ : state)
        {
            // Far more measured time than one thread fits: as many threads as allowed.
            world.animationstats.smoothedtime = 1e6f;
            world.animationstats.time = 1000000;
            const auto start = Clock::now();
            world.StartAnimation();
            world.CollectAnimation();
            const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
            state.SetIterationTime(seconds);
            total += seconds;
            posing += world.animationstats.time;
            ++passes;
            crowd.renderer->Submit();
        }
        Animation::SetPlanningProcessors(0);
        first.SetRunInline(false);
        const double mean = total / double(passes);
        if (workers == 1) onethread[0] = mean;
        if (onethread.count(0)) state.counters["speedup"] = onethread[0] / mean;
        state.counters["threads"] = world.animationstats.threads;
        // The workers' own time, summed over them: the rest of a pass is the
        // hand-over, the waiting and the collection.
        state.counters["posing ms"] = posing / double(passes);
    }

    void AnimationPass_Budget(benchmark::State& state)
    {
        for (auto _ : state) state.SetIterationTime(1.0 / 60.0 - 0.002);
    }

    const std::string& BigFile()
    {
        static const std::string path = [] {
            const int vertices = 200000;
            std::vector<float> positions, normals, texcoords;
            std::vector<uint8_t> bones, weights;
            for (int n = 0; n < vertices; ++n)
            {
                const float x = float(n % 500), y = float(n / 500);
                positions.insert(positions.end(), {x * 0.01f, y * 0.01f, float((n * 7) % 13) * 0.001f});
                normals.insert(normals.end(), {0, 0, 1});
                texcoords.insert(texcoords.end(), {x / 500.0f, y / 400.0f});
                bones.insert(bones.end(), {uint8_t(n % 4), 0, 0, 0});
                weights.insert(weights.end(), {255, 0, 0, 0});
            }
            std::vector<uint32_t> indices;
            for (int row = 0; row + 1 < vertices / 500; ++row)
                for (int column = 0; column + 1 < 500; ++column)
                {
                    const uint32_t a = uint32_t(row * 500 + column), b = a + 1, c = a + 500, d = c + 1;
                    indices.insert(indices.end(), {a, b, d, a, d, c});
                }
            using namespace VeltraneTools;
            MDLChunk surface = Surface();
            surface.Add(FloatArray(1, 3, positions));
            surface.Add(FloatArray(2, 3, normals));
            surface.Add(FloatArray(3, 2, texcoords));
            surface.Add(ByteArray(7, bones));
            surface.Add(ByteArray(8, weights));
            surface.Add(IndexArray(indices));
            MDLChunk node = Node(Translation(0, 0, 0));
            node.Add(std::move(surface));
            MDLChunk root = Root(2);
            root.Add(std::move(node));
            const std::string file = "skeleton_bench_200k.mdl";
            WriteFile(file, root.Bytes());
            return file;
        }();
        return path;
    }

    // The load's time and, apart, the time of its bounds and tangents pass
    // (measured again on the loaded mesh).
    void MDLLoad(benchmark::State& state, bool finish)
    {
        const WString path(BigFile());
        for (auto _ : state)
        {
            const auto start = Clock::now();
            auto asset = Read(ReadFile(path));
            const auto loaded = Clock::now();
            auto mesh = std::dynamic_pointer_cast<Model>(asset->prototype)->lods[0]->meshes[0];
            mesh->UpdateBounds();
            mesh->UpdateTangents();
            const auto done = Clock::now();
            const double all = std::chrono::duration<double>(loaded - start).count();
            const double tail = std::chrono::duration<double>(done - loaded).count();
            state.SetIterationTime(finish ? tail : all - tail);
        }
    }

    void MDLRead_Veltrane(benchmark::State& state)
    {
        MDLLoad(state, false);
    }

    void MDLFinish_Veltrane(benchmark::State& state)
    {
        MDLLoad(state, true);
    }

    void RawRead(benchmark::State& state)
    {
        const std::string& path = BigFile();
        for (auto _ : state)
        {
            const auto start = Clock::now();
            // A new buffer each time, as the loader needs new arrays each time.
            std::vector<char> bytes;
            std::FILE* file = std::fopen(path.c_str(), "rb");
            std::fseek(file, 0, SEEK_END);
            bytes.resize(size_t(std::ftell(file)));
            std::fseek(file, 0, SEEK_SET);
            benchmark::DoNotOptimize(std::fread(bytes.data(), 1, bytes.size(), file));
            std::fclose(file);
            state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        }
    }

    void MDLRead_RawRead(benchmark::State& state)
    {
        RawRead(state);
    }

    void MDLFinish_RawRead(benchmark::State& state)
    {
        RawRead(state);
    }
}

BENCHMARK(AnimationPass_Veltrane)->DenseRange(0, 7)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(AnimationPass_Budget)->DenseRange(0, 7)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(MDLRead_Veltrane)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(MDLRead_RawRead)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(MDLFinish_Veltrane)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(MDLFinish_RawRead)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    return RunWithRatios(argc, argv, {"Budget", "RawRead"});
}
