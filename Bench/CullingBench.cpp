// One camera's walk through a world's octree (its view volume rebuilt,
// then every visible node gathered into its list), against a brute-force
// loop testing every node's sphere against the same view volume; and the
// whole culling pass over the demo's 1024 instances (new frame list, walk,
// light clusters, draw data) against the 30 ms the culling thread allows
// itself per pass.

#include <array>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "Math/ConvexHull.h"
#include "RatioReporter.h"
#include "Rendering/CameraVisibilityList.h"
#include "Rendering/CullingBuffer.h"
#include "Rendering/CullingCamera.h"
#include "Rendering/CullingNode.h"
#include "Rendering/CullingOctreeNode.h"
#include "Rendering/CullingWorld.h"
#include "Rendering/RenderCamera.h"
#include "Rendering/RenderNode.h"
#include "Rendering/VisibilityList.h"

using namespace Veltrane;

namespace
{
    // Half the side of the cube the nodes fill.
    constexpr float Extent = 500.0f;
    // The far range at which a 90-degree view from the cube's centre takes
    // in a tenth of it: f^3 / (6 L^3) = 0.1.
    const float FarRange = Extent * std::cbrt(0.6f);

    // A world on the culling thread: cells made down to a depth, each node
    // filed in the deepest cell that holds its box, seen at any distance
    // (as the brute-force loop sees them), and a camera with its render
    // mirror.
    struct CullingScene
    {
        struct Cell
        {
            std::shared_ptr<Culling::CullingOctreeNode> node = std::make_shared<Culling::CullingOctreeNode>();
            Aabb box;
            std::array<std::unique_ptr<Cell>, 8> children;
            std::vector<std::shared_ptr<Culling::CullingNode>> nodes;
            int count = 0;
        };

        CullingScene(const std::vector<Aabb>& boxes, const Aabb& bounds, int depth, const Mat4& view)
        {
            root.box = bounds;
            for (const Aabb& box : boxes)
            {
                rendernodes.push_back(std::make_shared<Render::RenderNode>());
                auto node = std::make_shared<Culling::CullingNode>();
                node->rendernode = rendernodes.back();
                node->renderablecount = 1;
                node->id = int(rendernodes.size());
                for (int kind = 0; kind < 3; ++kind) node->bounds[kind] = box;
                all.push_back(node);
                File(root, node, depth);
            }
            Finish(root);
            world->SetOctree(root.node);
            camera = std::static_pointer_cast<Culling::CullingCamera>(rendercamera->cullingnode);
            camera->rendercamera = rendercamera;
            camera->SetRange(0.1f, FarRange);
            camera->matrix = view;
            camera->SetWorld(world);
            buffer->SetSize(1000, 1000);
        }

        static void File(Cell& cell, const std::shared_ptr<Culling::CullingNode>& node, int depth)
        {
            ++cell.count;
            if (depth > 0)
            {
                Vec3 half = cell.box.size * 0.5f;
                for (int index = 0; index < 8; ++index)
                {
                    Vec3 corner(cell.box.min.x + ((index >> 2) & 1) * half.x, cell.box.min.y + ((index >> 1) & 1) * half.y,
                                cell.box.min.z + (index & 1) * half.z);
                    Aabb childbox(corner, corner + half);
                    if (!childbox.ContainsAabb(node->bounds[1])) continue;
                    auto& child = cell.children[index];
                    if (!child)
                    {
                        child = std::make_unique<Cell>();
                        child->box = childbox;
                    }
                    File(*child, node, depth - 1);
                    return;
                }
            }
            cell.nodes.push_back(node);
        }

        static void Finish(Cell& cell)
        {
            cell.node->SetBounds(cell.box);
            for (int index = 0; index < 8; ++index)
                if (auto& child = cell.children[index])
                {
                    Finish(*child);
                    cell.node->SetChild((index >> 2) & 1, (index >> 1) & 1, index & 1, child->node);
                }
            std::vector<int> counts(8, 0);
            counts[4] = cell.count;
            cell.node->SetContents(counts, {{}, {}, {}, {}, cell.nodes}, {});
        }

        // The camera's walk, into a list kept from walk to walk.
        void Walk()
        {
            camera->UpdateFrustum(*buffer);
            list.Clear();
            Culling::GatherContext context;
            context.list = &list;
            context.batches = &list.surfacebatches;
            context.world = world.get();
            context.buffer = buffer.get();
            context.camera = camera.get();
            context.rendercamera = &rendercamera;
            context.SetFrustum(camera->frustum.get());
            context.position = camera->matrix.GetTranslation();
            context.renderlayers = camera->renderlayers;
            world->octree->Traverse(context, camera->projectionmode, true, true, -1);
        }

        // One culling pass over the world: a new frame list from the camera.
        void Pass()
        {
            world->Cull(buffer, nullptr);
            world->visibilitylist->Finish();
        }

        std::vector<std::shared_ptr<Render::RenderNode>> rendernodes;
        // Every node, in the order they were made.
        std::vector<std::shared_ptr<Culling::CullingNode>> all;
        Cell root;
        std::shared_ptr<Culling::CullingWorld> world = std::make_shared<Culling::CullingWorld>();
        std::shared_ptr<Render::RenderCamera> rendercamera = std::make_shared<Render::RenderCamera>();
        std::shared_ptr<Culling::CullingCamera> camera;
        std::shared_ptr<Culling::CullingBuffer> buffer = std::make_shared<Culling::CullingBuffer>();
        Culling::CameraVisibilityList list;
    };

    // N nodes of radius about 1 spread through the cube.
    std::vector<Aabb> SpreadBoxes(int count)
    {
        std::mt19937 random(7);
        std::uniform_real_distribution<float> coordinate(-Extent + 1.0f, Extent - 1.0f);
        std::vector<Aabb> boxes;
        for (int n = 0; n < count; ++n)
        {
            Vec3 p(coordinate(random), coordinate(random), coordinate(random));
            boxes.emplace_back(p - Vec3(0.6f), p + Vec3(0.6f));
        }
        return boxes;
    }

    // Deep enough for a few nodes per leaf.
    int DepthFor(int count)
    {
        return std::max(1, int(std::lround(std::log(double(count) / 3.0) / std::log(8.0))));
    }

    void CullingPass_Veltrane(benchmark::State& state)
    {
        int count = int(state.range(0));
        CullingScene scene(SpreadBoxes(count), Aabb(Vec3(-Extent), Vec3(Extent)), DepthFor(count), Mat4());
        for (auto _ : state) scene.Walk();
        state.counters["visible"] = double(scene.list.visiblerendernodes.size()) / count;
    }

    // The same walk's work without the octree: every node's sphere tested,
    // the visible ones gathered into the list as the walk gathers them.
    void CullingPass_BruteForce(benchmark::State& state)
    {
        int count = int(state.range(0));
        CullingScene scene(SpreadBoxes(count), Aabb(Vec3(-Extent), Vec3(Extent)), DepthFor(count), Mat4());
        for (auto _ : state)
        {
            scene.camera->UpdateFrustum(*scene.buffer);
            scene.list.Clear();
            Core::ConvexHull& frustum = *scene.camera->frustum;
            for (const auto& node : scene.all)
                if (frustum.IntersectsPoint(node->bounds[1].center, node->bounds[1].radius))
                    scene.list.visiblerendernodes.push_back(node->rendernode.lock());
        }
        state.counters["visible"] = double(scene.list.visiblerendernodes.size()) / count;
    }

    // The demo's 32 x 32 instances two units apart, seen from behind and
    // above as the demo's camera sees them.
    void DemoPass_Veltrane(benchmark::State& state)
    {
        std::vector<Aabb> boxes;
        for (int x = 0; x < 32; ++x)
            for (int z = 0; z < 32; ++z)
            {
                Vec3 p(float(x - 16) * 2.0f, 0.9f, float(z) * 2.0f + 4.0f);
                boxes.emplace_back(p - Vec3(0.5f, 0.9f, 0.5f), p + Vec3(0.5f, 0.9f, 0.5f));
            }
        Mat4 view(Vec3(0, 10, -10), Quat(Vec3(25, 0, 0)), Vec3(1.0f));
        CullingScene scene(boxes, Aabb(Vec3(-128.0f), Vec3(128.0f)), 4, view);
        for (auto _ : state) scene.Pass();
    }

    // What the culling thread allows a pass: 30 ms.
    void DemoPass_Budget(benchmark::State& state)
    {
        for (auto _ : state) state.SetIterationTime(0.030);
    }
}

BENCHMARK(CullingPass_Veltrane)->Arg(1000)->Arg(10000)->Arg(100000);
BENCHMARK(CullingPass_BruteForce)->Arg(1000)->Arg(10000)->Arg(100000);
BENCHMARK(DemoPass_Veltrane);
BENCHMARK(DemoPass_Budget)->UseManualTime()->Iterations(10);

int main(int argc, char** argv)
{
    return RunWithRatios(argc, argv, {"BruteForce", "Budget"});
}
