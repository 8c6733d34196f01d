// One camera's walk through a world's octree (its view volume rebuilt,
// then every visible node gathered into its list), against a brute-force
// loop testing every node's sphere against the same view volume; and the
// whole culling pass over the demo's 1024 instances (new frame list, walk,
// light clusters, draw data) against the 30 ms the culling thread allows
// itself per pass; and the demo's 1024 models of one skinned mesh seen by a
// perspective and an orthographic camera (walk, batches, records, commands)
// against a flat loop that sphere-tests the same instances and writes the
// same records and commands from arrays.

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "Math/Face.h"
#include "Math/ConvexHull.h"
#include "Math/MathFunctions.h"
#include "RatioReporter.h"
#include "Culling/CameraVisibilityList.h"
#include "Culling/CullingBuffer.h"
#include "Culling/CullingCamera.h"
#include "Culling/CullingMaterial.h"
#include "Culling/CullingModel.h"
#include "Culling/CullingNode.h"
#include "Culling/CullingOctreeNode.h"
#include "Culling/CullingSurface.h"
#include "Culling/CullingWorld.h"
#include "Render/RenderCamera.h"
#include "Render/RenderMaterial.h"
#include "Render/RenderMesh.h"
#include "Render/RenderNode.h"
#include "Culling/VisibilityList.h"
#include "Scene/Camera.h"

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

namespace
{
    // The demo's world on the culling thread: 32 x 32 models of one skinned
    // mesh two units apart, each with its skeleton, filed in the cells of
    // an octree, and the demo's two cameras.
    struct DemoModels
    {
        DemoModels()
        {
            family = std::shared_ptr<Render::RenderShaderFamily>(familyowner, nullptr);
            auto material = std::make_shared<Culling::CullingMaterial>();
            material->SetRenderMaterial(rendermaterial);
            material->SetMaterialID(1);
            RenderPipelineSettings settings;
            settings.shaderfamily = family;
            material->SetPipelineSettings(settings);
            mesh->surface->SetMesh(mesh);
            mesh->surface->SetMaterial(material);
            mesh->surface->SetSkinned(true);
            Culling::SurfaceGeometry g;
            g.indexcount = 3000;
            g.vertexcount = 1200;
            g.boundsmin = Vec3(-0.5f, 0.0f, -0.5f);
            g.boundsmax = Vec3(0.5f, 1.8f, 0.5f);
            mesh->surface->SetGeometry(g);

            std::vector<std::shared_ptr<Culling::CullingNode>> all;
            auto root = std::make_shared<Culling::CullingOctreeNode>();
            root->SetBounds(Aabb(Vec3(-64.0f), Vec3(64.0f)));
            for (int x = 0; x < 32; ++x)
                for (int z = 0; z < 32; ++z)
                {
                    Vec3 p(float(x - 16) * 2.0f, 0.9f, float(z) * 2.0f + 4.0f);
                    auto model = std::make_shared<Culling::CullingModel>();
                    model->id = 2 + int(models.size());
                    model->renderablecount = 1;
                    model->skeletonslot = int(models.size());
                    for (int kind = 0; kind < 3; ++kind)
                        model->SetBounds(Aabb(p - Vec3(0.5f, 0.9f, 0.5f), p + Vec3(0.5f, 0.9f, 0.5f)), kind);
                    Mat4 matrix;
                    matrix.MakeTranslation(p);
                    model->SetMatrix(matrix, false);
                    model->AddSurface(mesh->surface, 0);
                    models.push_back(model);
                    all.push_back(model);
                }
            std::vector<int> counts(8, 0);
            counts[4] = int(all.size());
            root->SetContents(counts, {{}, {}, {}, {}, all}, {});
            world->SetOctree(root);

            Mat4 view(Vec3(0, 10, -10), Quat(Vec3(25, 0, 0)), Vec3(1.0f));
            for (int n = 0; n < 2; ++n)
            {
                auto camera = std::static_pointer_cast<Culling::CullingCamera>(rendercameras[n]->cullingnode);
                camera->rendercamera = rendercameras[n];
                camera->SetWorld(world);
                cameras[n] = camera;
            }
            cameras[0]->SetMatrix(view, false);
            // The overlay camera looks at the crowd from above, 100 units wide.
            cameras[1]->SetProjectionMode(PROJECTION_ORTHOGRAPHIC);
            cameras[1]->SetMatrix(Mat4(Vec3(0, 50, 32), Quat(Vec3(90, 0, 0)), Vec3(1.0f)), false);
            cameras[1]->SetViewport(0, 0, 100, 56);
            buffer->SetSize(1280, 720);
        }

        std::shared_ptr<int> familyowner = std::make_shared<int>(0);
        std::shared_ptr<Render::RenderShaderFamily> family;
        std::shared_ptr<Render::RenderMaterial> rendermaterial = std::make_shared<Render::RenderMaterial>();
        std::shared_ptr<Render::RenderMesh> mesh = std::make_shared<Render::RenderMesh>();
        std::vector<std::shared_ptr<Culling::CullingModel>> models;
        std::shared_ptr<Culling::CullingWorld> world = std::make_shared<Culling::CullingWorld>();
        std::array<std::shared_ptr<Render::RenderCamera>, 2> rendercameras{std::make_shared<Render::RenderCamera>(),
                                                                           std::make_shared<Render::RenderCamera>()};
        std::array<std::shared_ptr<Culling::CullingCamera>, 2> cameras;
        std::shared_ptr<Culling::CullingBuffer> buffer = std::make_shared<Culling::CullingBuffer>();
    };

    void DemoModels_Veltrane(benchmark::State& state)
    {
        DemoModels scene;
        for (auto _ : state)
        {
            scene.world->Cull(scene.buffer, nullptr);
            scene.world->visibilitylist->Finish();
        }
        const auto& list = *scene.world->visibilitylist;
        state.counters["instances"] = list.statistics.instances;
        state.counters["records"] = double(list.records.size());
    }

    // The same gathering and draw data as flat arrays: every instance's
    // sphere against each camera's view volume, the visible ones sorted by
    // distance, one record and one command per camera.
    void DemoModels_Flat(benchmark::State& state)
    {
        DemoModels scene;
        std::vector<Vec4> spheres;
        std::vector<uint16_t> ids, slots;
        for (const auto& model : scene.models)
        {
            spheres.emplace_back(model->bounds[1].center.x, model->bounds[1].center.y, model->bounds[1].center.z,
                                 model->bounds[1].radius);
            ids.push_back(uint16_t(model->id));
        }
        const Culling::SurfaceGeometry& g = scene.mesh->surface->geometry;
        std::vector<std::pair<float, uint16_t>> visible;
        std::vector<uint16_t> records;
        std::vector<Culling::DrawCommand> commands;
        std::vector<uint16_t> skeletons;
        int instances = 0;
        for (auto _ : state)
        {
            records.clear();
            commands.clear();
            skeletons.clear();
            instances = 0;
            for (const auto& camera : scene.cameras)
            {
                camera->UpdateFrustum(*scene.buffer);
                std::array<Plane, 6> planes;
                for (std::size_t n = 0; n < 6; ++n) planes[n] = camera->frustum->faces[n]->plane;
                Vec3 eye = camera->matrix.GetTranslation();
                visible.clear();
                for (std::size_t n = 0; n < spheres.size(); ++n)
                {
                    Vec3 center(spheres[n].x, spheres[n].y, spheres[n].z);
                    bool inside = true;
                    for (const Plane& plane : planes)
                        if (plane.DistanceToPoint(center) > spheres[n].w)
                        {
                            inside = false;
                            break;
                        }
                    if (!inside) continue;
                    visible.emplace_back(eye.DistanceToPoint(center), ids[n]);
                    skeletons.push_back(uint16_t(n));
                }
                std::sort(visible.begin(), visible.end());
                std::size_t start = records.size();
                records.resize(start + 16, 0);
                records[start] = 1;
                records[start + 2] = FloatToHalf(scene.mesh->surface->parameter);
                records[start + 3] = FloatToHalf(g.boundsmin.y);
                records[start + 4] = FloatToHalf(g.boundsmin.z);
                records[start + 5] = FloatToHalf(g.boundsmax.x);
                records[start + 6] = FloatToHalf(g.boundsmax.y);
                records[start + 7] = FloatToHalf(g.boundsmax.z);
                for (const auto& [distance, id] : visible) records.push_back(id);
                records.resize((records.size() - start + 7) / 8 * 8 + start, 0);
                commands.push_back({uint32_t(g.indexcount), uint32_t(visible.size()), uint32_t(g.indexstart),
                                    g.vertexstart, uint32_t(start)});
                instances += int(visible.size());
            }
            benchmark::DoNotOptimize(records.data());
            benchmark::DoNotOptimize(commands.data());
        }
        state.counters["instances"] = instances;
        state.counters["records"] = double(records.size());
    }

    // A tenth of what the culling thread allows a pass.
    void DemoModels_Budget(benchmark::State& state)
    {
        for (auto _ : state) state.SetIterationTime(0.003);
    }
}

BENCHMARK(DemoModels_Veltrane);
BENCHMARK(DemoModels_Flat);
BENCHMARK(DemoModels_Budget)->UseManualTime()->Iterations(10);
BENCHMARK(CullingPass_Veltrane)->Arg(1000)->Arg(10000)->Arg(100000);
BENCHMARK(CullingPass_BruteForce)->Arg(1000)->Arg(10000)->Arg(100000);
BENCHMARK(DemoPass_Veltrane);
BENCHMARK(DemoPass_Budget)->UseManualTime()->Iterations(10);

int main(int argc, char** argv)
{
    return RunWithRatios(argc, argv, {"BruteForce", "Flat", "Budget"});
}
