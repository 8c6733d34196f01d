// The demo's scene at 1280 x 720 on the Vulkan driver (lavapipe), driven by
// the demo library exactly as the demo runs it:
// - Demo_Veltrane against Demo_RawVulkan: a frame of the demo's loop (its
//   passes until the render thread has drawn one more frame) against a frame
//   of a minimal Vulkan loop on the same device drawing the same skinned
//   character 1024 times with one indirect draw: the same mesh, texture,
//   camera, placements and bone rows (taken from the running demo), skinned
//   in the vertex stage, command buffers recorded once. The texture is
//   sampled as every engine texture is (anisotropic, up to 4x, which about
//   doubles the rasteriser threads' time against trilinear sampling). One
//   difference stays: the demo's overlay camera also draws the few copies
//   its orthographic view reaches. The goal is the demo at half the
//   loop's frame rate or better: a time ratio of 2 or less.
//   ClearPresent_RawVulkan clears and presents only, the ceiling of any
//   frame here. The "fps" counters are the frame rates; "busiest_ms",
//   "raster_ms" and "cpu_ms" the CPU time per frame of the busiest thread
//   (the driver's queue thread, which shades vertices and bins triangles),
//   of the driver's rasteriser threads and of the whole process: lavapipe
//   draws on the CPU, so these tell where a frame's time goes however
//   loaded the machine is;
// - MainThread_Veltrane against MainThread_EmptyWorld: the main thread's
//   CPU time per pass of the loop (the thread clock around World::Update
//   and World::Render, so the clock's paced sleep is left out), for the
//   demo's world and for an empty world rendered into the same window.
//   The goal is well under 1 ms per pass.
//
// Runs in the demo's build folder, whose assets the scene loads. Needs a
// display (run under xvfb-run, as scripts/bench does).

#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "AnimationDemo.h"
#include "RatioReporter.h"
#include "RawVulkanLoop.h"
#include "RenderThreadBench.h"
#include "ThreadClock.h"
#include "ThreadTimes.h"

#include "Models/Mesh.h"
#include "Models/Skeleton.h"
#include "Render/RenderCamera.h"
#include "Render/RenderWorld.h"

using namespace Veltrane;
using VeltraneBench::Manager;
using VeltraneBench::OnRenderThread;
using VeltraneBench::RawLoop;
using VeltraneBench::ThreadSeconds;

namespace
{
    // Frames whose transfers the render thread recorded: one per frame.
    std::atomic<uint64_t> drawnframes{0};

    void CountFrame(const Render::VkRenderer&, std::shared_ptr<Object>) { drawnframes.fetch_add(1); }

    struct Scene
    {
        VeltraneDemo::AnimationDemo demo;
        std::shared_ptr<World> empty;
        bool ready = false;
    };

    Scene& Shared()
    {
        static Scene scene;
        static bool made = false;
        if (made) return scene;
        made = true;
        if (chdir(VELTRANE_DEMO_FOLDER) != 0 || !scene.demo.Start()) return scene;
        scene.demo.GetWorld()->AddHook(Render::RenderWorld::HOOK_TRANSFER, CountFrame, nullptr, true);
        scene.empty = CreateWorld();
        CreateCamera(scene.empty)->SetClearColor(Vec4(0.25f, 0.25f, 0.25f, 0.25f));
        // The first frames make the pipelines and upload the character.
        for (int pass = 0; pass < 30; ++pass) scene.demo.Pass();
        scene.ready = true;
        return scene;
    }

    // The demo's passes until the render thread has drawn one more frame.
    void NextFrame(Scene& scene)
    {
        const uint64_t target = drawnframes.load() + 1;
        while (drawnframes.load() < target) scene.demo.Pass();
    }

    void Demo_Veltrane(benchmark::State& state)
    {
        Scene& scene = Shared();
        if (!scene.ready)
        {
            state.SkipWithError("the demo did not start");
            return;
        }
        const uint64_t first = drawnframes.load();
        const auto before = VeltraneBench::ReadThreadTimes();
        for (auto _ : state) NextFrame(scene);
        VeltraneBench::CountThreadTimes(state, before, VeltraneBench::ReadThreadTimes(),
                                        double(drawnframes.load() - first));
        state.counters["fps"] = benchmark::Counter(double(drawnframes.load() - first), benchmark::Counter::kIsRate);
        state.counters["label"] = double(scene.demo.GetWorld()->renderstats.framerate);
        // What the last culling pass handed over, both cameras together.
        const RenderStats& stats = scene.demo.GetWorld()->renderstats;
        state.counters["instances"] = stats.instances;
        state.counters["polygons"] = stats.polygons;
    }

    // Passes of the demo's loop with the thread clock around the update and
    // render of the demo's world, or of the empty one into the same window.
    void MainThread(benchmark::State& state, bool empty)
    {
        Scene& scene = Shared();
        if (!scene.ready)
        {
            state.SkipWithError("the demo did not start");
            return;
        }
        const auto world = empty ? scene.empty : scene.demo.GetWorld();
        const auto framebuffer = scene.demo.GetFramebuffer();
        for (auto _ : state)
        {
            const double start = ThreadSeconds();
            world->Update(60, 0, 1, 1);
            world->Render(framebuffer, false, 0);
            state.SetIterationTime(ThreadSeconds() - start);
        }
    }

    void MainThread_Veltrane(benchmark::State& state) { MainThread(state, false); }
    void MainThread_EmptyWorld(benchmark::State& state) { MainThread(state, true); }

    // One vertex of the reference's character: the engine's skinned vertex
    // unpacked, weights summing to 1.
    struct SkinnedVertex
    {
        float position[3];
        float texcoords[2];
        float weights[4];
        uint8_t bones[4];
    };

    // What the reference draws, read from the running demo.
    struct Characters
    {
        std::vector<SkinnedVertex> vertices;
        std::vector<uint32_t> indices;
        // Per copy the position and the shade; then per copy its bone row.
        std::vector<uint8_t> instances;
        int bonecount = 0;
        std::vector<float> viewprojection;
        // The texture's levels as the file holds them (block-compressed).
        std::vector<std::shared_ptr<Pixmap>> levels;
    };

    bool Gather(Scene& scene, Characters& characters)
    {
        const auto& copies = scene.demo.GetCopies();
        if (copies.size() != 1024) return false;
        const auto first = copies[0]->Cast<Model>();
        for (const auto& mesh : first->lods[0]->meshes)
        {
            const auto base = uint32_t(characters.vertices.size());
            for (const Vertex& v : mesh->GetVertices())
            {
                SkinnedVertex out{{v.position.x, v.position.y, v.position.z}, {v.texcoords.x, v.texcoords.y}, {}, {}};
                const float sum = v.boneweights.x + v.boneweights.y + v.boneweights.z + v.boneweights.w;
                for (int n = 0; n < 4; ++n)
                {
                    out.weights[n] = sum > 0.0f ? (&v.boneweights.x)[n] / sum : 0.0f;
                    out.bones[n] = v.boneindices[n];
                }
                characters.vertices.push_back(out);
            }
            for (uint32_t index : mesh->GetIndices()) characters.indices.push_back(base + index);
        }
        for (const auto& copy : copies)
            characters.bonecount = std::max(characters.bonecount, int(copy->Cast<Model>()->skeleton->bonedata.size() / 8));
        std::vector<float> placements;
        std::vector<uint16_t> bones(copies.size() * size_t(characters.bonecount) * 8, 0);
        for (size_t n = 0; n < copies.size(); ++n)
        {
            const Vec3 position = copies[n]->GetPosition(true);
            placements.insert(placements.end(), {position.x, position.y, position.z, copies[n]->GetColor().x});
            const auto& row = copies[n]->Cast<Model>()->skeleton->bonedata;
            std::copy(row.begin(), row.end(), bones.begin() + std::ptrdiff_t(n * size_t(characters.bonecount) * 8));
        }
        characters.instances.resize(placements.size() * 4 + bones.size() * 2);
        std::memcpy(characters.instances.data(), placements.data(), placements.size() * 4);
        std::memcpy(characters.instances.data() + placements.size() * 4, bones.data(), bones.size() * 2);

        // The camera's matrix as its record hands it to the shaders.
        const auto camera = std::static_pointer_cast<Render::RenderCamera>(scene.demo.GetCamera()->render.node);
        OnRenderThread([&] {
            const Mat4& m = camera->viewprojection;
            for (const Vec4* column : {&m.i, &m.j, &m.k, &m.t})
                characters.viewprojection.insert(characters.viewprojection.end(),
                                                 {column->x, column->y, column->z, column->w});
        });
        // The file read again for its levels; the engine's copy keeps its own.
        auto texture = LoadTexture(WString(VeltraneDemo::AnimationDemo::TexturePath),
                                   LoadFlags(LOAD_MIPCHAIN | LOAD_UNMANAGED | LOAD_QUIET));
        if (texture) characters.levels = texture->mipchain;
        return !characters.indices.empty() && !characters.levels.empty();
    }

    // The character's texture with every level, in the file's format (the
    // engine's texture formats are Vulkan's), read by the fragment stage.
    VkImageView UploadTexture(RawLoop& loop, const std::vector<std::shared_ptr<Pixmap>>& levels)
    {
        const auto count = uint32_t(levels.size());
        VkImageCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
        info.imageType = VK_IMAGE_TYPE_2D;
        info.format = VkFormat(levels[0]->format);
        info.extent = {uint32_t(levels[0]->size.x), uint32_t(levels[0]->size.y), 1};
        info.mipLevels = count;
        info.arrayLayers = 1;
        info.samples = VK_SAMPLE_COUNT_1_BIT;
        info.usage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
        VkImage image = VK_NULL_HANDLE;
        Render::VkCheck(vkCreateImage(loop.device, &info, nullptr, &image));
        VkMemoryRequirements needs{};
        vkGetImageMemoryRequirements(loop.device, image, &needs);
        VkMemoryAllocateInfo allocate{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
        allocate.allocationSize = needs.size;
        allocate.memoryTypeIndex = loop.MemoryType(needs.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
        VkDeviceMemory memory = VK_NULL_HANDLE;
        Render::VkCheck(vkAllocateMemory(loop.device, &allocate, nullptr, &memory));
        Render::VkCheck(vkBindImageMemory(loop.device, image, memory, 0));
        std::vector<uint8_t> bytes;
        std::vector<VkBufferImageCopy> copies;
        for (uint32_t level = 0; level < count; ++level)
        {
            const Pixmap& pixmap = *levels[level];
            VkBufferImageCopy copy{};
            copy.bufferOffset = bytes.size();
            copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, level, 0, 1};
            copy.imageExtent = {uint32_t(pixmap.size.x), uint32_t(pixmap.size.y), 1};
            copies.push_back(copy);
            const auto* data = static_cast<const uint8_t*>(pixmap.pixels->Data());
            bytes.insert(bytes.end(), data, data + pixmap.pixels->GetSize());
        }
        VkBuffer staging = loop.Buffer(VK_BUFFER_USAGE_TRANSFER_SRC_BIT, bytes.data(), bytes.size());

        VkCommandPoolCreateInfo poolinfo{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
        poolinfo.queueFamilyIndex = loop.gpu->graphicsfamily;
        VkCommandPool pool = VK_NULL_HANDLE;
        Render::VkCheck(vkCreateCommandPool(loop.device, &poolinfo, nullptr, &pool));
        VkCommandBufferAllocateInfo bufferinfo{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
        bufferinfo.commandPool = pool;
        bufferinfo.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
        bufferinfo.commandBufferCount = 1;
        VkCommandBuffer commands = VK_NULL_HANDLE;
        Render::VkCheck(vkAllocateCommandBuffers(loop.device, &bufferinfo, &commands));
        VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
        begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
        Render::VkCheck(vkBeginCommandBuffer(commands, &begin));
        VkImageMemoryBarrier barrier{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
        barrier.srcQueueFamilyIndex = barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        barrier.image = image;
        barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, count, 0, 1};
        barrier.dstAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
        barrier.newLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
        vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0,
                             nullptr, 0, nullptr, 1, &barrier);
        vkCmdCopyBufferToImage(commands, staging, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, count, copies.data());
        barrier.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
        barrier.dstAccessMask = VK_ACCESS_SHADER_READ_BIT;
        barrier.oldLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
        barrier.newLayout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
        vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, 0, 0,
                             nullptr, 0, nullptr, 1, &barrier);
        Render::VkCheck(vkEndCommandBuffer(commands));
        VkSubmitInfo submit{VK_STRUCTURE_TYPE_SUBMIT_INFO};
        submit.commandBufferCount = 1;
        submit.pCommandBuffers = &commands;
        Render::VkCheck(vkQueueSubmit(loop.queue, 1, &submit, VK_NULL_HANDLE));
        Render::VkCheck(vkQueueWaitIdle(loop.queue));

        VkImageViewCreateInfo view{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
        view.image = image;
        view.viewType = VK_IMAGE_VIEW_TYPE_2D;
        view.format = info.format;
        view.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, count, 0, 1};
        VkImageView imageview = VK_NULL_HANDLE;
        Render::VkCheck(vkCreateImageView(loop.device, &view, nullptr, &imageview));
        return imageview;
    }

    // The reference's drawing state for the characters.
    void MakeCharacters(RawLoop& loop, const Characters& characters)
    {
        loop.vertices = loop.Buffer(VK_BUFFER_USAGE_VERTEX_BUFFER_BIT, characters.vertices.data(),
                                    characters.vertices.size() * sizeof(SkinnedVertex));
        loop.indices = loop.Buffer(VK_BUFFER_USAGE_INDEX_BUFFER_BIT, characters.indices.data(),
                                   characters.indices.size() * 4);
        const VkDrawIndexedIndirectCommand command{uint32_t(characters.indices.size()), 1024, 0, 0, 0};
        loop.indirect = loop.Buffer(VK_BUFFER_USAGE_INDIRECT_BUFFER_BIT, &command, sizeof(command));
        VkBuffer instances = loop.Buffer(VK_BUFFER_USAGE_STORAGE_BUFFER_BIT, characters.instances.data(),
                                         characters.instances.size());
        VkImageView texture = UploadTexture(loop, characters.levels);
        VkSamplerCreateInfo samplerinfo{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
        samplerinfo.magFilter = samplerinfo.minFilter = VK_FILTER_LINEAR;
        samplerinfo.mipmapMode = VK_SAMPLER_MIPMAP_MODE_LINEAR;
        samplerinfo.maxLod = VK_LOD_CLAMP_NONE;
        // Filtered as every engine texture is: the character's texture
        // lookups are the same work in both loops.
        samplerinfo.anisotropyEnable = VK_TRUE;
        samplerinfo.maxAnisotropy = 4.0f;
        samplerinfo.addressModeU = samplerinfo.addressModeV = samplerinfo.addressModeW = VK_SAMPLER_ADDRESS_MODE_REPEAT;
        VkSampler sampler = VK_NULL_HANDLE;
        Render::VkCheck(vkCreateSampler(loop.device, &samplerinfo, nullptr, &sampler));

        const std::array<VkDescriptorSetLayoutBinding, 2> bindings{{
            {0, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, VK_SHADER_STAGE_VERTEX_BIT, nullptr},
            {1, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr},
        }};
        VkDescriptorSetLayoutCreateInfo layoutinfo{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
        layoutinfo.bindingCount = uint32_t(bindings.size());
        layoutinfo.pBindings = bindings.data();
        VkDescriptorSetLayout setlayout = VK_NULL_HANDLE;
        Render::VkCheck(vkCreateDescriptorSetLayout(loop.device, &layoutinfo, nullptr, &setlayout));
        const std::array<VkDescriptorPoolSize, 2> sizes{{{VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1},
                                                         {VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1}}};
        VkDescriptorPoolCreateInfo poolinfo{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
        poolinfo.maxSets = 1;
        poolinfo.poolSizeCount = uint32_t(sizes.size());
        poolinfo.pPoolSizes = sizes.data();
        VkDescriptorPool pool = VK_NULL_HANDLE;
        Render::VkCheck(vkCreateDescriptorPool(loop.device, &poolinfo, nullptr, &pool));
        VkDescriptorSetAllocateInfo allocate{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
        allocate.descriptorPool = pool;
        allocate.descriptorSetCount = 1;
        allocate.pSetLayouts = &setlayout;
        Render::VkCheck(vkAllocateDescriptorSets(loop.device, &allocate, &loop.descriptors));
        const VkDescriptorBufferInfo bufferinfo{instances, 0, VK_WHOLE_SIZE};
        const VkDescriptorImageInfo imageinfo{sampler, texture, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
        std::array<VkWriteDescriptorSet, 2> writes{};
        for (uint32_t n = 0; n < 2; ++n)
        {
            writes[n] = {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
            writes[n].dstSet = loop.descriptors;
            writes[n].dstBinding = n;
            writes[n].descriptorCount = 1;
            writes[n].descriptorType = bindings[n].descriptorType;
        }
        writes[0].pBufferInfo = &bufferinfo;
        writes[1].pImageInfo = &imageinfo;
        vkUpdateDescriptorSets(loop.device, uint32_t(writes.size()), writes.data(), 0, nullptr);

        loop.constants = characters.viewprojection;
        loop.constants.push_back(float(characters.bonecount));
        // The engine's rasterizer state for the character's material.
        loop.MakePipeline("SkinnedCharacter.vert.spv", "SkinnedCharacter.frag.spv",
                          {{0, sizeof(SkinnedVertex), VK_VERTEX_INPUT_RATE_VERTEX}},
                          {{0, 0, VK_FORMAT_R32G32B32_SFLOAT, offsetof(SkinnedVertex, position)},
                           {1, 0, VK_FORMAT_R32G32_SFLOAT, offsetof(SkinnedVertex, texcoords)},
                           {2, 0, VK_FORMAT_R32G32B32A32_SFLOAT, offsetof(SkinnedVertex, weights)},
                           {3, 0, VK_FORMAT_R8G8B8A8_UINT, offsetof(SkinnedVertex, bones)}},
                          setlayout, VK_CULL_MODE_BACK_BIT, VK_FRONT_FACE_CLOCKWISE);
    }

    // The reference loops draw into a window of their own, with the
    // engine's render thread idle so they have the queue to themselves.
    void RunRaw(benchmark::State& state, RawLoop& loop, bool draw, const char* title)
    {
        Scene& scene = Shared();
        if (!scene.ready)
        {
            state.SkipWithError("the demo did not start");
            return;
        }
        if (!loop.ready)
        {
            // Frames drawn, so the camera's matrix and the copies' poses are
            // those of the running demo.
            for (int n = 0; n < 3; ++n) NextFrame(scene);
            scene.demo.GetWorld()->Render(nullptr);
            scene.empty->Render(nullptr);
            OnRenderThread([] {});
            static Characters characters;
            if (draw && characters.indices.empty() && !Gather(scene, characters))
            {
                state.SkipWithError("the demo's character could not be read");
                return;
            }
            loop.draw = draw;
            loop.shaders = VELTRANE_BENCH_SHADERS;
            loop.makescene = [](RawLoop& raw) { MakeCharacters(raw, characters); };
            loop.Make(*Manager().device, title, 1280, 720);
        }
        const auto before = VeltraneBench::ReadThreadTimes();
        loop.TimeFrames(state);
        // TimeFrames draws ten frames before it times them.
        VeltraneBench::CountThreadTimes(state, before, VeltraneBench::ReadThreadTimes(),
                                        double(state.iterations() + 10));
    }

    void Demo_RawVulkan(benchmark::State& state)
    {
        static RawLoop loop;
        RunRaw(state, loop, true, "Raw characters");
    }

    void ClearPresent_RawVulkan(benchmark::State& state)
    {
        static RawLoop loop;
        RunRaw(state, loop, false, "Raw clear");
    }
}

BENCHMARK(Demo_Veltrane)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5.0);
BENCHMARK(MainThread_Veltrane)->Iterations(300)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(MainThread_EmptyWorld)->Iterations(300)->UseManualTime()->Unit(benchmark::kMicrosecond);
// Last: from here on the engine draws nothing.
BENCHMARK(Demo_RawVulkan)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5.0);
BENCHMARK(ClearPresent_RawVulkan)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter{"RawVulkan", "EmptyWorld"};
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // The device lives on to the end of the process, like the engine's.
    std::exit(0);
}
