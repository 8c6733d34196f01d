/*
 * Builds the procedural meshes, grey material and sky that drawing needs, loads the lookup texture
 * and full-screen shaders from disk, and queues their render-side objects for the render thread.
 * The work is split by lifetime: engine-wide results are stored in the engine and guarded against
 * being made twice, while meshes and the lookup texture belong to a world. Queued commands capture
 * render objects by value, so they do not reach back into the main-thread objects. Those that
 * target the rendering thread manager look it up when they run and drop the hand-over if there is
 * none. MakeWorldResources guards only the engine's quad, so calling it again for a world rebuilds
 * the rest.
 */
#include "Models/RenderResources.h"

#include <cmath>
#include <numbers>
#include <vector>

#include "Core/GameEngine.h"
#include "Core/LoadFlags.h"
#include "Graphics/Pixmap.h"
#include "Math/Vec2.h"
#include "Math/Vec3.h"
#include "Models/Material.h"
#include "Models/Mesh.h"
#include "Models/ShaderFamily.h"
#include "Models/Texture.h"
#include "Scene/PostEffect.h"
#include "Render/RenderWorld.h"
#include "Render/RenderingThreadManager.h"
#include "Scene/Shader.h"
#include "Scene/ShaderModule.h"
#include "Scene/MirrorCommands.h"
#include "Scene/World.h"

namespace Veltrane::RenderResources
{
    namespace
    {
        // Flags of the BRDF lookup texture: mipmaps made from its one level.
        constexpr int BrdfTextureFlags = TEXTURE_GENMIPMAPS | 8 | 4;
        // The environment-map slot after the three scripts can name.
        constexpr int BrdfSlot = 3;
        // Module slots within a Shader. MakeFullscreenShader fills them and HasStages reads them
        // back, so both must use the same two values.
        constexpr int VertexStage = 0;
        constexpr int FragmentStage = 4;

        // A full-screen shader: the shared vertex stage and the fragment stage
        // of the path.
        std::shared_ptr<Shader> MakeFullscreenShader(const char* fragment, LoadFlags flags)
        {
            // The results of loading are stored unchecked, so the shader returned may lack a
            // stage; callers test it with HasStages before handing it over.
            auto shader = CreateShader();
            shader->SetModule(LoadShaderModule(WString("Shaders/PostEffect.vert.spv"), flags), VertexStage);
            shader->SetModule(LoadShaderModule(WString(fragment), flags), FragmentStage);
            return shader;
        }

        // The fragment stage is required in every case; the vertex stage is tested only when
        // vertex is true. With false, a shader holding just its fragment stage still passes.
        bool HasStages(const Shader& shader, bool vertex)
        {
            return shader.GetModule(FragmentStage) && (!vertex || shader.GetModule(VertexStage));
        }

        // The member pointer selects which shader slot of the manager to fill, so one function
        // serves the blur, filter and blend shaders alike.
        void HandOver(const char* operation, std::shared_ptr<Render::RenderShader> Render::RenderingThreadManager::*slot,
                      const std::shared_ptr<Shader>& shader)
        {
            // GetRenderShader is called here, before the command is queued, while the manager is
            // looked up only when the command runs.
            Render::AddRenderCommand(operation, [slot, render = shader->GetRenderShader()] {
                if (auto* manager = Render::RenderingThreadManager::Get()) manager->*slot = render;
            });
        }

        // Each face's corners in order, with their texture coordinates; the
        // face is two triangles (A, B, C) and (A, C, D).
        struct CubeFace
        {
            // One normal serves all four corners, which is why faces cannot share vertices: a cube
            // corner needs a different normal on each of the three faces meeting there.
            Vec3 normal;
            Vec3 corners[4];
        };
        // Indexed by corner number in step with CubeFace::corners, so reordering one without the
        // other turns the texture on the face. Corner 0 gets (0, 0) and the opposite corner 2 gets
        // (1, 1).
        constexpr Vec2 CubeTexcoords[4] = {Vec2(0, 0), Vec2(0, 1), Vec2(1, 1), Vec2(1, 0)};

        // The caller checks that the engine has no quad yet; this function would replace an
        // existing one.
        void MakePlaceholderQuad(Core::GameEngine& engine)
        {
            auto quad = CreateMesh(MESH_TRIANGLES);
            // Full-screen passes place the corners themselves.
            for (int n = 0; n < 4; ++n) quad->AddVertex(Vec3(), Vec3(), Vec2(), 1.0f);
            // The two triangles share the diagonal from vertex 0 to vertex 2. The positions are
            // all zero, so only the vertex numbers tell the corners apart.
            quad->AddPrimitive(0, 2, 1, 15);
            quad->AddPrimitive(3, 2, 0, 15);
            quad->Submit();
            engine.originquadmesh = quad;
            Render::AddRenderCommand("SetPlaceholderQuad", [render = quad->GetRenderMesh()] {
                if (auto* manager = Render::RenderingThreadManager::Get()) manager->placeholderquad = render;
            });
        }

        void LoadBrdfTexture(World& world)
        {
            auto pixmap = LoadPixmap(WString("Materials/BRDF/lut_ggx.dds"), LOAD_QUIET);
            // Without the file the world's slot is left as it was, and the caller carries on with
            // the meshes.
            if (!pixmap) return;
            auto texture = CreateTexture(TEXTURE_2D, pixmap->size.x, pixmap->size.y, pixmap->format, {pixmap}, 1,
                                         BrdfTextureFlags, 1, 0);
            if (texture) world.SetEnvironmentMap(texture, BrdfSlot);
        }
    }

    std::shared_ptr<Mesh> MakeUnitCube()
    {
        static const CubeFace faces[6] = {
            {Vec3(0, 0, -1), {Vec3(-0.5f, -0.5f, -0.5f), Vec3(-0.5f, 0.5f, -0.5f), Vec3(0.5f, 0.5f, -0.5f),
                              Vec3(0.5f, -0.5f, -0.5f)}},
            {Vec3(0, 0, 1), {Vec3(-0.5f, -0.5f, 0.5f), Vec3(-0.5f, 0.5f, 0.5f), Vec3(0.5f, 0.5f, 0.5f),
                             Vec3(0.5f, -0.5f, 0.5f)}},
            {Vec3(-1, 0, 0), {Vec3(-0.5f, -0.5f, -0.5f), Vec3(-0.5f, 0.5f, -0.5f), Vec3(-0.5f, 0.5f, 0.5f),
                              Vec3(-0.5f, -0.5f, 0.5f)}},
            {Vec3(1, 0, 0), {Vec3(0.5f, -0.5f, -0.5f), Vec3(0.5f, 0.5f, -0.5f), Vec3(0.5f, 0.5f, 0.5f),
                             Vec3(0.5f, -0.5f, 0.5f)}},
            {Vec3(0, -1, 0), {Vec3(-0.5f, -0.5f, -0.5f), Vec3(-0.5f, -0.5f, 0.5f), Vec3(0.5f, -0.5f, 0.5f),
                              Vec3(0.5f, -0.5f, -0.5f)}},
            {Vec3(0, 1, 0), {Vec3(-0.5f, 0.5f, -0.5f), Vec3(-0.5f, 0.5f, 0.5f), Vec3(0.5f, 0.5f, 0.5f),
                             Vec3(0.5f, 0.5f, -0.5f)}},
        };
        auto cube = CreateMesh(MESH_TRIANGLES);
        // Six faces of four vertices and two triangles give 24 vertices and 12 triangles.
        for (const CubeFace& face : faces)
        {
            uint32_t v[4];
            for (int n = 0; n < 4; ++n) v[n] = cube->AddVertex(face.corners[n], face.normal, CubeTexcoords[n], 1.0f);
            cube->AddPrimitive(v[0], v[1], v[2], 15);
            cube->AddPrimitive(v[0], v[2], v[3], 15);
        }
        cube->MarkModified();
        return cube;
    }

    std::shared_ptr<Mesh> MakeSphere()
    {
        constexpr int Longitudes = 64, Latitudes = 32;
        constexpr double Degrees = std::numbers::pi / 180.0;
        // Polar angle p from the top, longitude t.
        auto point = [](double p, double t) {
            return Vec3(float(-0.5 * std::sin(p) * std::cos(t)), float(0.5 * std::cos(p)),
                        float(0.5 * std::sin(p) * std::sin(t)));
        };
        // Each step is 360 / 64 = 5.625 degrees, so t(64) is 450 degrees and meets t(0) at 90
        // degrees, closing the sphere.
        auto t = [](int k) { return (90.0 + 5.625 * k) * Degrees; };
        // Falls from 1 at k = 0 to 0 at k = 64. Those two columns lie at the same place with
        // different u, so they need separate vertices or the last strip would run the texture
        // backwards.
        auto u = [](int k) { return float(1.0 - double(k) / Longitudes); };
        // Ring 0 is the top pole, ring 16 the equator and ring 32 the bottom pole.
        auto p = [](int j) { return j * std::numbers::pi / Latitudes; };
        auto v = [](int j) { return float(double(j) / Latitudes); };

        auto sphere = CreateMesh(MESH_TRIANGLES);
        // No vertex is shared between triangles.
        auto add = [&](const Vec3& position, float s, float r) { return sphere->AddVertex(position, Vec3(), Vec2(s, r)); };
        // The caps: one triangle per longitude at each pole, joined to rings 1 and 31. The poles
        // are written as exact positions rather than computed through point.
        for (int k = 0; k < Longitudes; ++k)
        {
            // Half of a column's width of 1/64. A pole has no longitude of its own, so each cap
            // triangle puts its tip in the middle of its column: for k = 0, u is 0.9921875,
            // between 1 and 0.984375.
            const float half = 1.0f / 128.0f;
            uint32_t top = add(Vec3(0.0f, 0.5f, 0.0f), u(k) - half, 0.0f);
            uint32_t bottom = add(Vec3(0.0f, -0.5f, 0.0f), u(k) - half, 1.0f);
            uint32_t a = add(point(p(1), t(k)), u(k), v(1));
            uint32_t b = add(point(p(Latitudes - 1), t(k)), u(k), v(Latitudes - 1));
            uint32_t c = add(point(p(1), t(k + 1)), u(k + 1), v(1));
            uint32_t d = add(point(p(Latitudes - 1), t(k + 1)), u(k + 1), v(Latitudes - 1));
            sphere->AddPrimitive(top, a, c, 15);
            sphere->AddPrimitive(d, b, bottom, 15);
        }
        // The bands between the caps, from ring 1 to ring 31: j stops at 30 because each quad also
        // reaches ring j + 1.
        for (int k = 0; k < Longitudes; ++k)
            for (int j = 1; j < Latitudes - 1; ++j)
            {
                // A and B lie on longitude k, C and D on the next one. Each quad adds its own four
                // vertices, and its two triangles share the edge from B to C.
                uint32_t A = add(point(p(j), t(k)), u(k), v(j));
                uint32_t B = add(point(p(j + 1), t(k)), u(k), v(j + 1));
                uint32_t C = add(point(p(j), t(k + 1)), u(k + 1), v(j));
                uint32_t D = add(point(p(j + 1), t(k + 1)), u(k + 1), v(j + 1));
                sphere->AddPrimitive(C, A, B, 15);
                sphere->AddPrimitive(D, C, B, 15);
            }
        // The sphere is centred on the origin, so a vertex's direction from there is its normal.
        // This must follow all the adding, since vertices start with a zero normal; duplicates at
        // one point get matching normals, which keeps shading smooth across quads.
        const uint32_t count = sphere->CountVertices();
        for (uint32_t n = 0; n < count; ++n)
            sphere->SetVertexNormal(n, sphere->GetVertexPosition(n).Normalize());
        sphere->MarkModified();
        return sphere;
    }

    void MakeDefaultMaterial()
    {
        Core::GameEngine* engine = Core::GameEngine::Get();
        // The stored material doubles as the marker that the work is done, which makes calling
        // this on every render cheap.
        if (!engine || engine->defaultmaterial) return;
        auto material = CreateMaterial();
        engine->defaultmaterial = material;
        material->SetColor(0.5f, 0.5f, 0.5f, 1.0f);
        material->SetShaderFamily(LoadShaderFamily(WString("Shaders/PBR.fam"), LOAD_DEFAULT));
        Render::AddRenderCommand("SetDefaultMaterial", [render = material->GetRenderMaterial()] {
            if (auto* manager = Render::RenderingThreadManager::Get()) manager->SetDefaultMaterial(render);
        });
    }

    void MakeSky(World& world)
    {
        // Only the mesh decides whether the sky exists; a material set beforehand does not stop
        // the mesh from being made.
        if (world.skymesh) return;
        // A reference, so the assignment below stores the mesh in the world itself and arms the
        // check above for the next call.
        auto& skymesh = world.skymesh;
        skymesh = CreateMesh(MESH_TRIANGLES);
        // A unit quad in the z = 0 plane, running down from y = 0 to y = -1 while v runs from 0 to
        // 1.
        skymesh->AddVertex(Vec3(0, 0, 0), Vec3(), Vec2(0, 0), 1.0f);
        skymesh->AddVertex(Vec3(0, -1, 0), Vec3(), Vec2(0, 1), 1.0f);
        skymesh->AddVertex(Vec3(1, -1, 0), Vec3(), Vec2(1, 1), 1.0f);
        skymesh->AddVertex(Vec3(1, 0, 0), Vec3(), Vec2(1, 0), 1.0f);
        skymesh->AddPrimitive(0, 1, 2, 15);
        skymesh->AddPrimitive(3, 2, 0, 15);
        skymesh->MarkModified();
        PostToRenderThread("SetSkyMesh", world.renderworld, &Render::RenderWorld::SetSkyMesh, skymesh->GetRenderMesh());
        auto& skymaterial = world.skymaterial;
        // A material already on the world is kept with its own settings; the ones below apply only
        // to a new one.
        if (!skymaterial)
        {
            skymaterial = CreateMaterial();
            // The background lies on the far plane behind everything: it
            // neither hides nor shadows anything, and is not picked.
            skymaterial->SetDepthWrite(false);
            skymaterial->SetShadow(false);
            skymaterial->SetPickable(false);
            skymaterial->SetShaderFamily(LoadShaderFamily(WString("Shaders/Sky.fam"), LOAD_QUIET));
        }
        skymesh->SetMaterial(skymaterial);
    }

    void MakeWorldResources(World& world)
    {
        world.CreateSky();
        Core::GameEngine* engine = Core::GameEngine::Get();
        // The quad belongs to the engine, so the first world to get here makes it and later worlds
        // reuse it. Without an engine it is skipped and the world's own resources are still made.
        if (engine && !engine->originquadmesh) MakePlaceholderQuad(*engine);
        LoadBrdfTexture(world);

        world.cubemesh = MakeUnitCube();
        // Captures the renderworld and the render mesh instead of the World, so nothing is read
        // from the World when the command runs.
        Render::AddRenderCommand("SetCubeMesh", [renderworld = world.renderworld, render = world.cubemesh->GetRenderMesh()] {
            renderworld->cubemesh = render;
        });
        world.spheremesh = MakeSphere();
        Render::AddRenderCommand("SetSphereMesh", [renderworld = world.renderworld,
                                                   render = world.spheremesh->GetRenderMesh()] {
            renderworld->spheremesh = render;
        });
    }

    void LoadPostProcessingShaders()
    {
        Core::GameEngine* engine = Core::GameEngine::Get();
        if (!engine || engine->postshadersloaded) return;
        // Set before loading, so a missing file is not tried again on every later call.
        engine->postshadersloaded = true;

        engine->refractioneffect = LoadPostEffect(WString("Shaders/Refraction.fx"), LOAD_QUIET);
        if (engine->refractioneffect)
            Render::AddRenderCommand("SetRefractionEffect", [render = engine->refractioneffect->GetRenderPostEffect()] {
                if (auto* manager = Render::RenderingThreadManager::Get()) manager->refractioneffect = render;
            });

        auto blurx = MakeFullscreenShader("Shaders/BlurX.frag.spv", LOAD_DEFAULT);
        if (HasStages(*blurx, false))
        {
            // The local pointer ends with this function, so the engine's list keeps the Shader
            // alive. The filter shader below needs no entry because it has an engine member of its
            // own.
            engine->retainedobjects.push_back(blurx);
            HandOver("SetHorizontalBlurShader", &Render::RenderingThreadManager::horizontalblurshader, blurx);
        }
        auto blury = MakeFullscreenShader("Shaders/BlurY.frag.spv", LOAD_DEFAULT);
        if (HasStages(*blury, false))
        {
            engine->retainedobjects.push_back(blury);
            HandOver("SetVerticalBlurShader", &Render::RenderingThreadManager::verticalblurshader, blury);
        }

        // The filter shader is kept even without its stages.
        engine->iblfiltershader = MakeFullscreenShader("Shaders/IBLFilter.frag.spv", LOAD_QUIET);
        if (HasStages(*engine->iblfiltershader, true))
            HandOver("SetIBLFilterShader", &Render::RenderingThreadManager::iblfiltershader, engine->iblfiltershader);
        // Unlike the blurs, this shader needs both stages; if either is missing it is neither
        // retained nor handed over, and the manager's slot stays untouched.
        auto ssrblend = MakeFullscreenShader("Shaders/SSRBlend.frag.spv", LOAD_QUIET);
        if (HasStages(*ssrblend, true))
        {
            engine->retainedobjects.push_back(ssrblend);
            HandOver("SetSSRBlendShader", &Render::RenderingThreadManager::ssrblendshader, ssrblend);
        }
    }
}
