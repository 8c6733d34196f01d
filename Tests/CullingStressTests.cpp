// Models, meshes and materials changing while the render and culling
// threads both run: every list drawn names only geometry culling was told
// of by an upload, and nothing races. Meant to be run under
// ThreadSanitizer as well.

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "Culling/CullingMaterial.h"
#include "Culling/CullingSurface.h"
#include "Culling/CullingThreadManager.h"
#include "Render/RenderMaterial.h"
#include "Render/RenderMesh.h"
#include "Render/RenderModel.h"
#include "Render/RenderThreadResult.h"
#include "Render/RenderWorld.h"
#include "Render/RenderingThreadManager.h"
#include "Culling/VisibilityList.h"
#include "Support/RenderThreadSupport.h"

using namespace Veltrane;
using namespace VeltraneTest;

namespace
{
    using Range = std::tuple<uint32_t, uint32_t, int32_t>;

    // The uploads the render thread announced to culling, by the ranges a
    // draw of them names; every upload gets ranges of its own.
    class Uploads
    {
    public:
        // Each call takes a block of 1000 numbers: the first gets index start 1000 and vertex
        // start 1001, the second 2000 and 2001. The two starts differ, so a draw that swaps them
        // matches no entry.
        Culling::SurfaceGeometry Next(int indexcount)
        {
            std::lock_guard lock(mutex);
            Culling::SurfaceGeometry g;
            g.indexcount = indexcount;
            g.indexstart = next;
            g.vertexstart = next + 1;
            g.vertexcount = indexcount;
            next += 1000;
            announced.insert(Range(uint32_t(g.indexcount), uint32_t(g.indexstart), g.vertexstart));
            return g;
        }

        // Looks up the whole triple, so a draw that mixes the index count of one upload with the
        // start of another is unknown here. An upload stays in the set after a newer one replaces
        // it, so a draw from an older list still passes.
        bool Announced(const Culling::DrawCommand& command)
        {
            std::lock_guard lock(mutex);
            return announced.count(Range(command.indexcount, command.firstindex, command.vertexoffset)) > 0;
        }

    private:
        std::mutex mutex;
        std::set<Range> announced;
        int32_t next = 1000;
    };
}

TEST(CullingStress, MeshesMaterialsAndModelsChangeWhileBothThreadsRun)
{
    RenderThreads threads = InstallRenderThreads(true, true);
    TestScene scene(*threads.render);
    Uploads uploads;
    auto familyowner = std::make_shared<int>(0);
    // Shares ownership with the int but points at null: it counts as alive while familyowner
    // lives, yet must not be dereferenced.
    std::shared_ptr<Render::RenderShaderFamily> family(familyowner, nullptr);

    std::vector<std::shared_ptr<Render::RenderMaterial>> rendermaterials;
    std::vector<std::shared_ptr<Culling::CullingMaterial>> materials;
    for (int n = 0; n < 3; ++n)
    {
        rendermaterials.push_back(std::make_shared<Render::RenderMaterial>());
        materials.push_back(std::make_shared<Culling::CullingMaterial>());
    }
    std::vector<std::shared_ptr<Render::RenderMesh>> meshes;
    for (int n = 0; n < 4; ++n) meshes.push_back(std::make_shared<Render::RenderMesh>());

    // What the render side sends culling when materials and meshes are made.
    threads.render->AddCommand("Set up", [&, family] {
        // Only material 2 asks for blending. The IDs sent run from 1 to 3, so no material is sent
        // the ID 0.
        for (std::size_t n = 0; n < materials.size(); ++n)
        {
            RenderPipelineSettings settings;
            settings.shaderfamily = family;
            settings.blend = n == 2;
            std::weak_ptr<Render::RenderMaterial> render = rendermaterials[n];
            Culling::PostCullingCommand(materials[n], "SetRenderMaterial", &Culling::CullingMaterial::SetRenderMaterial,
                                        render);
            Culling::PostCullingCommand(materials[n], "SetMaterialID", &Culling::CullingMaterial::SetMaterialID,
                                        int32_t(n) + 1);
            Culling::PostCullingCommand(materials[n], "SetPipelineSettings",
                                        &Culling::CullingMaterial::SetPipelineSettings, settings);
        }
        // Holds material 0 and the family by value, since it may run after the command that queues
        // it has ended.
        Culling::AddCullingCommand("Defaults", [material = materials[0], family] {
            Culling::CullingThreadManager* manager = Culling::CullingThreadManager::Get();
            manager->SetDefaultMaterial(material);
            manager->SetDefaultShaderFamily(family);
        });
        for (const auto& mesh : meshes)
        {
            std::weak_ptr<Render::RenderMesh> self = mesh;
            Culling::PostCullingCommand(mesh->surface, "SetMesh", &Culling::CullingSurface::SetMesh, self);
        }
    });

    // Touched only inside the Check commands, so it needs no lock. The counters beside it are
    // atomic because the test's own thread reads lists in its loop condition.
    std::set<const Culling::VisibilityList*> checked;
    std::atomic<int> lists = 0, draws = 0, strangers = 0;
    auto check = [&] {
        threads.render->AddCommand("Check", [&] {
            const auto& list = scene.world->visibilitylist;
            // A list that stays current over several checks is counted at the first one only;
            // lists are told apart by address.
            if (!list || !checked.insert(list.get()).second) return;
            ++lists;
            for (const auto& command : list->commands)
            {
                ++draws;
                if (!uploads.Announced(command)) ++strangers;
            }
        });
    };

    std::vector<std::shared_ptr<Render::RenderModel>> models;
    std::vector<std::weak_ptr<Render::RenderModel>> removed;
    uint64_t frame = 0;
    // Two hundred steps, and on until lists have come; a loaded machine
    // runs fewer culling passes in the same time.
    auto started = std::chrono::steady_clock::now();
    // At step 200 with 6 lists checked the loop goes on until the tenth, or until 30 seconds have
    // passed; with 10 or more it ends there.
    for (int step = 0; step < 200 || (lists < 10 && std::chrono::steady_clock::now() - started < std::chrono::seconds(30));
         ++step)
    {
        // A model made, given a mesh or two.
        auto model = std::make_shared<Render::RenderModel>();
        models.push_back(model);
        // x runs from -4 to 4 and z from 10 to 39; step 13 puts its model at x = 0, z = 23.
        scene.AddNode(Vec3(float(step % 9 - 4), 0.0f, float(10 + step % 30)), model);
        // The meshes are picked here and captured by value, so the command doesn't depend on step
        // when it runs. Step 3 adds meshes 3 and 0, step 4 only mesh 0.
        threads.render->AddCommand("AddMesh", [model, a = meshes[std::size_t(step) % 4],
                                               b = meshes[std::size_t(step + 1) % 4], two = step % 3 == 0] {
            model->AddMesh(a, 0);
            if (two) model->AddMesh(b, 0);
        });
        // A mesh uploaded again with another index count, into new ranges.
        threads.render->AddCommand("Upload", [&uploads, mesh = meshes[std::size_t(step) % 4], step] {
            // The index count cycles through 3, 6, 9, 12 and 15. Next runs as an argument, before
            // PostCullingCommand is entered, so the range is in the set before culling can learn
            // of it.
            Culling::PostCullingCommand(mesh->surface, "SetGeometry", &Culling::CullingSurface::SetGeometry,
                                        uploads.Next(3 * (1 + step % 5)));
        });
        // A mesh's material changed, to none now and then.
        threads.render->AddCommand("SetMaterial", [mesh = meshes[std::size_t(step * 7) % 4],
                                                   material = step % 4 == 3 ? nullptr : materials[std::size_t(step) % 3]] {
            Culling::PostCullingCommand(mesh->surface, "SetMaterial", &Culling::CullingSurface::SetMaterial, material);
        });
        if (step % 5 == 4)
        {
            // While no model has been dropped this picks the newest: step 4 takes model 4 of 5,
            // whose AddMesh is already queued. Later it can fall on older ones, such as model 3 of
            // 21 at step 24.
            threads.render->AddCommand("ClearMeshes", [model = models[std::size_t(step) % models.size()]] {
                model->ClearMeshes();
            });
        }
        if (models.size() > 20)
        {
            // Runs at 21 models and brings them back to 20; step 20 takes index 60 % 21 = 18.
            std::size_t index = std::size_t(step * 3) % models.size();
            auto node = models[index];
            models.erase(models.begin() + long(index));
            // Both the vector and the scene have to let go of the node. The test then keeps only a
            // weak pointer to it, whose expiry shows that commands and lists have let go as well.
            std::erase(scene.nodes, std::static_pointer_cast<Render::RenderNode>(node));
            removed.push_back(node);
            threads.render->AddCommand("Remove", [node] { node->Remove(); });
        }
        // Comes after the step's adding and erasing, so the frame queued below works from the
        // current nodes.
        scene.FileNodes();
        check();
        QueueWorldRender(*threads.render, scene.world, threads.context, 0, ++frame);
        // Takes finished results until none is left, so they don't pile up over the steps.
        while (threads.render->GetResult()) {}
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    // Removed models go once lists no longer name them.
    auto start = std::chrono::steady_clock::now();
    // True once every removed model has expired; the first one still held ends the search.
    auto gone = [&] {
        for (const auto& model : removed)
            if (!model.expired()) return false;
        return true;
    };
    // Frames go on being queued, since a list that names a removed model is let go when newer ones
    // take its place. After 10 seconds the loop gives up and the check below fails, instead of the
    // test hanging.
    while (!gone() && std::chrono::steady_clock::now() - start < std::chrono::seconds(10))
    {
        check();
        QueueWorldRender(*threads.render, scene.world, threads.context, 0, ++frame);
        while (threads.render->GetResult()) {}
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(gone());
    QueueUnboundRender(*threads.render);
    // Queued commands refer to locals of this test, so both threads are shut down before it
    // returns. Render goes first because its commands post work to culling.
    threads.render->Shutdown();
    threads.culling->Shutdown();
    EXPECT_GE(lists, 10);
    // With no draws at all the strangers check would pass without having looked at anything.
    EXPECT_GT(draws, 0);
    EXPECT_EQ(strangers, 0) << "every draw names an upload culling was told of";
}
