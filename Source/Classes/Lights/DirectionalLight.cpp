/*
 * Runs directional lights by giving each camera its own copy of the light, which carries a row of
 * box lights as shadow cascades. UpdateDirectionalLights drives this for a world: it adds missing
 * copies through AddCamera, drops those no longer wanted and has the others refit their cascades
 * to the camera's view. The setters further down pass a change on to both cascades and camera
 * copies, so that all of them stay in step with the light the caller holds.
 */
#include "Lights/DirectionalLight.h"

#include <cmath>

#include "Core/GameEngine.h"
#include "Core/Print.h"
#include "Lights/BoxLight.h"
#include "Render/RenderLight.h"
#include "Scene/Camera.h"
#include "Scene/Framebuffer.h"
#include "Scene/World.h"

namespace Veltrane
{
    // Shared by all directional lights; CreateCascadedDirectionalLight turns it off while it
    // creates a camera copy.
    bool DirectionalLight::registering = true;

    DirectionalLight::DirectionalLight()
    {
        range = Vec2(-500.0f, 500.0f);
        // Each cascade entry starts from the descriptor's defaults; AddCamera hands these entries
        // to a new copy.
        const Core::LightDescriptor defaults;
        cascadebias.fill(defaults.shadowbias);
        cascadelevel.fill(defaults.shadowlevel);
    }

    std::shared_ptr<DirectionalLight> CreateDirectionalLight(std::shared_ptr<World> world)
    {
        auto light = std::static_pointer_cast<DirectionalLight>(CreateLight(std::move(world), Light::LIGHT_DIRECTIONAL));
        light->SetShadowMapSize(2048);
        light->SetCascadeShadowLevel(4, 0);
        light->SetCascadeShadowLevel(3, 1);
        light->SetCascadeShadowLevel(2, 2);
        light->SetCascadeShadowLevel(2, 2);
        return light;
    }

    std::shared_ptr<DirectionalLight> CreateCascadedDirectionalLight(std::shared_ptr<Camera> camera)
    {
        std::shared_ptr<World> world = camera ? camera->GetWorld() : nullptr;
        DirectionalLight::registering = false;
        std::shared_ptr<DirectionalLight> copy;
        try
        {
            copy = CreateDirectionalLight(world);
        }
        catch (...)
        {
            // Without this a failed creation would leave the flag off for lights created later.
            DirectionalLight::registering = true;
            throw;
        }
        DirectionalLight::registering = true;
        // The check waits until the flag is back on, so a failure here cannot leave it off.
        Assert(camera != nullptr, WString("camera must not be NULL"));
        // The copy's mirrors follow the camera's; they learn it as a command,
        // like everything else about them.
        copy->PostToMirror("BindCamera", &Render::RenderLight::BindCamera,
                           std::dynamic_pointer_cast<Render::RenderCamera>(camera->render.node));
        // These places and angles are only a start, as UpdateCascades moves the boxes later. The
        // order of creation matters: it is the index the cascade setters use, and UpdateCascades
        // gives the first box the slice nearest the camera. Without a world the copy has no
        // cascades.
        if (world)
            for (float z : {0.0f, 11.0f, 22.0f, 33.0f})
            {
                auto cascade = CreateBoxLight(world);
                cascade->SetPosition(0.0f, 4.0f, z, false);
                cascade->SetRotation(90.0f, 0.0f, 0.0f, false);
                cascade->SetColor(1.0f, 0.0f, 1.0f, 1.0f, false);
                cascade->SetRange(-500.0f, 500.0f);
                cascade->SetRenderLayers(copy->renderlayers, false);
                copy->cascades_.push_back(cascade);
                copy->PostToMirror("AddCascade", &Render::RenderLight::AddCascade,
                                   std::dynamic_pointer_cast<Render::RenderLight>(cascade->render.node));
            }
        // With no engine the finished copy is dropped, and AddCamera stops on the null without
        // storing an entry.
        if (!Core::GameEngine::Existing()) return nullptr;
        return copy;
    }

    void DirectionalLight::AddCamera(std::shared_ptr<Camera> camera)
    {
        auto copy = CreateCascadedDirectionalLight(camera);
        if (!copy) return;
        cameracopies_[camera] = copy;
        copy->SetMatrix(matrix, true);
        copy->SetColor(color, false);
        copy->SetRenderLayers(renderlayers, false);
        for (int n = 0; n < CascadeCount; ++n)
        {
            // Must follow the creation of the copy's cascades, since an index without a cascade
            // changes nothing.
            copy->SetCascadeShadowBias(cascadebias[n].x, cascadebias[n].y, n);
            copy->SetCascadeShadowLevel(cascadelevel[n], n);
        }
    }

    void DirectionalLight::UpdateCascades(std::shared_ptr<Camera> camera, std::shared_ptr<Framebuffer> framebuffer)
    {
        if (!camera || !framebuffer) return;
        const Quat rotation = GetQuaternion(true);
        // The view is cut into slices that start at the camera's near range, each twice as deep as
        // the last and beginning where that one ended. With near 0 the first four are 0 to 10, 10
        // to 30, 30 to 70 and 70 to 150.
        float a = camera->GetRange().x, step = 10.0f;
        // The light's axes about the camera: the texel grid the cascades
        // snap to moves with the camera only along the light's axes.
        Mat4 frame = matrix.Normalize();
        frame[3] = Vec4(camera->matrix[3].x, camera->matrix[3].y, camera->matrix[3].z, 1.0f);
        const Mat4 inverse = frame.Inverse();
        for (const auto& light : cascades_)
        {
            const float c = a + step;
            const Vec3 center = camera->matrix * Vec3(0.0f, 0.0f, a + (c - a) * 0.5f);
            const Vec3 corner = camera->UnProject(Vec3(0.0f, 0.0f, c), framebuffer);
            // Twice the distance from the slice's centre to its far corner gives a square that
            // covers the slice however the camera is turned, so the size does not change with the
            // view direction.
            const float edge = 2.0f * center.DistanceToPoint(corner);
            // The grid step for snapping: an edge of 51.2 with a 2048 shadow map gives 0.05.
            const float texel = 2.0f * edge / float(shadowmapsize);
            Vec3 snapped = inverse * center;
            // Rounding in the light's axes makes the cascade move in whole steps, as sliding by
            // fractions of a texel makes shadow edges shimmer. With a step of 0.05, x = 1.23
            // becomes 1.25.
            snapped.x = std::round(snapped.x / texel) * texel;
            snapped.y = std::round(snapped.y / texel) * texel;
            snapped.z = std::round(snapped.z * 1000.0f) * 0.001f;
            snapped = frame * snapped;
            // Small camera moves leave the cascade where it is: with a step of 0.05 it must be
            // more than 0.4 away. Position and area change together here, while the rotation
            // follows the light in both branches.
            if (light->GetDistance(snapped) > 8.0f * texel)
            {
                light->SetPosition(snapped, true);
                light->SetRotation(rotation, false);
                if (auto box = std::dynamic_pointer_cast<BoxLight>(light)) box->SetArea(edge, edge);
                light->Sync();
            }
            else
                light->SetRotation(rotation, false);
            a = c;
            step *= 2.0f;
        }
    }

    void UpdateDirectionalLights(World& world, const std::shared_ptr<Framebuffer>& framebuffer)
    {
        for (const auto& entry : world.directionallights)
        {
            auto light = entry.lock();
            // A hidden light keeps its camera copies, but they are neither added to, pruned nor
            // refitted meanwhile.
            if (!light || light->GetHidden(true)) continue;
            for (const auto& weak : world.cameras)
            {
                auto camera = weak.lock();
                if (!camera || camera->GetHidden(false) || !camera->GetDirectionalLights()) continue;
                // Adding only when no entry exists keeps one copy per camera over repeated calls.
                if (!light->cameracopies_.count(camera)) light->AddCamera(camera);
            }
            for (auto it = light->cameracopies_.begin(); it != light->cameracopies_.end();)
            {
                auto camera = it->first.lock();
                if (!camera || !camera->GetDirectionalLights())
                {
                    // Erasing gives the next entry, so the loop must not advance again. A camera
                    // that turns directional lights back on gets a new copy from the loop above.
                    it = light->cameracopies_.erase(it);
                    continue;
                }
                // Cameras in projection mode 0 and hidden ones keep their copy, with its cascades
                // left as they were.
                if (camera->GetProjectionMode() != 0 && !camera->GetHidden(true))
                    std::static_pointer_cast<DirectionalLight>(it->second)->UpdateCascades(camera, framebuffer);
                ++it;
            }
        }
    }

    // The copies run this same method, which is how a call on the main light reaches the cascades
    // they hold. An index out of range changes no cascade here but is still passed on.
    void DirectionalLight::SetCascadeShadowBias(float constant, float slope, int index)
    {
        if (index >= 0 && index < int(cascades_.size())) cascades_[index]->SetShadowBias(constant, slope);
        for (const auto& [camera, copy] : cameracopies_)
            std::static_pointer_cast<DirectionalLight>(copy)->SetCascadeShadowBias(constant, slope, index);
    }

    void DirectionalLight::SetCascadeShadowLevel(int level, int index)
    {
        if (index >= 0 && index < int(cascades_.size())) cascades_[index]->SetShadowLevel(level);
        for (const auto& [camera, copy] : cameracopies_)
            std::static_pointer_cast<DirectionalLight>(copy)->SetCascadeShadowLevel(level, index);
    }

    bool DirectionalLight::IntersectsPoint(const Vec3&, float)
    {
        return true;
    }

    bool DirectionalLight::IntersectsSphere(const Vec3&, float)
    {
        return false;
    }

    // Deliberately empty: a call leaves the range as it is, -500 to 500 from the constructor.
    void DirectionalLight::SetRange(float, float)
    {
    }

    void DirectionalLight::SetHidden(bool hide)
    {
        Light::SetHidden(hide);
        for (const auto& cascade : cascades_) cascade->SetHidden(hide);
        for (const auto& [camera, copy] : cameracopies_) copy->SetHidden(hide);
    }

    void DirectionalLight::SetShadows(bool on)
    {
        Light::SetShadows(on);
        for (const auto& cascade : cascades_) cascade->SetShadows(on);
        for (const auto& [camera, copy] : cameracopies_) copy->SetShadows(on);
    }

    void DirectionalLight::UpdateShadow()
    {
        for (const auto& cascade : cascades_) cascade->UpdateShadow();
        for (const auto& [camera, copy] : cameracopies_) copy->UpdateShadow();
        Light::UpdateShadow();
    }

    void DirectionalLight::SetRenderLayers(uint32_t layers, bool recursive)
    {
        // The same layers end the call at once, so cascades and copies are not told again either.
        if (layers == renderlayers) return;
        Light::SetRenderLayers(layers, recursive);
        for (const auto& [camera, copy] : cameracopies_) copy->SetRenderLayers(layers, recursive);
        for (const auto& cascade : cascades_) cascade->SetRenderLayers(layers, false);
    }

    std::shared_ptr<Entity> DirectionalLight::Copy(std::shared_ptr<World> world, bool recursive, bool flag)
    {
        // Camera copies are not handed over here; UpdateDirectionalLights builds them for the new
        // light once it is among its world's directional lights.
        return Duplicate(CreateDirectionalLight(std::move(world)), recursive, flag, true);
    }

    std::shared_ptr<Entity> DirectionalLight::Instantiate(std::shared_ptr<World> world, bool recursive, bool flag)
    {
        // Differs from Copy only in the last argument to Duplicate.
        return Duplicate(CreateDirectionalLight(std::move(world)), recursive, flag, false);
    }
}
