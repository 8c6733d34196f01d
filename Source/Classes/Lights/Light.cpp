#include "Lights/Light.h"

#include <algorithm>
#include <string>

#include "Core/GameEngine.h"
#include "Core/Print.h"
#include "Culling/CullingLight.h"
#include "Lights/BoxLight.h"
#include "Lights/DirectionalLight.h"
#include "Lights/PointLight.h"
#include "Lights/Probe.h"
#include "Lights/SpotLight.h"
#include "Math/ConvexHull.h"
#include "Math/Face.h"
#include "Render/RenderLight.h"
#include "Scene/MirrorCommands.h"
#include "Scene/OctreeNode.h"
#include "Scene/World.h"

namespace Veltrane
{
    namespace LightDetail
    {
        // The box a shadow walk invalidates around, handed to its callback.
        class ShadowBox : public Object
        {
        public:
            explicit ShadowBox(const Aabb& box) : box(box) {}
            Aabb box;
        };

        // Spot, box and point lights and probes whose volume reaches the box
        // draw their shadows again, and so do the lights below the entity;
        // directional lights never do here.
        void InvalidateLightsOf(Entity& entity, const Aabb& box)
        {
            if (auto* light = dynamic_cast<Light*>(&entity))
            {
                const int32_t type = light->GetLightType();
                bool local = type == Light::LIGHT_PROBE || type == Light::LIGHT_SPOT || type == Light::LIGHT_BOX ||
                             type == Light::LIGHT_POINT;
                if (local && light->IntersectsSphere(box.center, box.radius)) light->UpdateShadow();
            }
            for (size_t n = 0; n < entity.kids.size(); ++n)
                if (entity.kids[n]->lightcount > 0) InvalidateLightsOf(*entity.kids[n], box);
        }

        void InvalidateLights(const std::shared_ptr<Entity>& entity, const std::shared_ptr<Object>& extra)
        {
            InvalidateLightsOf(*entity, static_cast<ShadowBox&>(*extra).box);
        }

        bool AllowedShadowMapSize(int size)
        {
            return size >= 1 && size <= 16384 && (size & (size - 1)) == 0;
        }
    }
    using namespace LightDetail;

    Light::Light()
    {
        lightcount = 1;
        castshadows = true;
        volume_ = CreateBoxConvexHull(1.0f, 1.0f, 1.0f);
    }

    Light::~Light() = default;

    std::shared_ptr<Render::RenderLight> Light::RenderLightOf() const
    {
        return std::dynamic_pointer_cast<Render::RenderLight>(rendernode);
    }

    Core::ThreadManager* Light::MirrorQueue() const
    {
        if (!dynamic_cast<Render::RenderLight*>(rendernode.get())) return nullptr;
        return MirrorCommandDetail::RenderQueue(*this);
    }

    void Light::PostDescriptor() const
    {
        PostToMirror("SetDescriptor", &Render::RenderLight::SetDescriptor, descriptor_);
    }

    std::shared_ptr<Light> CreateLight(std::shared_ptr<World> world, int type)
    {
        std::shared_ptr<Light> light;
        switch (type)
        {
        case Light::LIGHT_PROBE: light = std::make_shared<Probe>(); break;
        case Light::LIGHT_SPOT: light = std::make_shared<SpotLight>(); break;
        case Light::LIGHT_BOX: light = std::make_shared<BoxLight>(); break;
        case Light::LIGHT_POINT: light = std::make_shared<PointLight>(); break;
        case Light::LIGHT_DIRECTIONAL: light = std::make_shared<DirectionalLight>(); break;
        default: RuntimeError(WString("Invalid light type"));
        }
        auto mirror = std::make_shared<Render::RenderLight>();
        // The mirrors know their kind from the start; no command about them
        // has been posted yet, so no other thread sees them.
        auto markmirrors = [&] {
            mirror->kind = type;
            mirror->GetCullingLight()->kind = type;
        };
        auto describe = [&] {
            light->descriptor_.type = type;
            light->descriptor_.range = light->range;
            light->descriptor_.coneangles = light->coneangles;
            markmirrors();
        };
        if (world) world->lights.push_back(light);

        if (type != Light::LIGHT_DIRECTIONAL)
        {
            light->rendernode = mirror;
            Assert(light->rendernode != nullptr);
            light->world = world;
            describe();
            if (world)
            {
                light->PostToMirror("Initialize", &Render::RenderLight::Initialize, world->renderworld, type);
                light->PostDescriptor();
            }
            switch (type)
            {
            case Light::LIGHT_PROBE:
                light->SetRange(0.1f, 5.01f);
                light->SetShadowMapSize(256);
                break;
            case Light::LIGHT_SPOT: light->SetRange(0.1f, 10.0f); break;
            case Light::LIGHT_BOX:
                light->SetProjectionMode(PROJECTION_ORTHOGRAPHIC);
                std::static_pointer_cast<BoxLight>(light)->SetArea(10.0f, 10.0f);
                light->SetRange(0.0f, 10.0f);
                break;
            default: light->SetRange(0.05f, 5.0f); break;
            }
            light->UpdateBounds(BOUNDS_LOCAL | BOUNDS_GLOBAL | BOUNDS_RECURSIVE);
            light->UpdateOctreePlacement(false);
            return light;
        }

        auto directional = std::static_pointer_cast<DirectionalLight>(light);
        light->UpdateVolume();
        light->UpdateBounds(BOUNDS_LOCAL | BOUNDS_GLOBAL | BOUNDS_RECURSIVE);
        light->world = world;
        light->UpdateOctreePlacement(false);
        light->rendernode = mirror;
        if (world)
        {
            light->PostToMirror("Initialize", &Render::RenderLight::Initialize, world->renderworld, type);
            describe();
            light->UpdateOctreePlacement(false);
            light->PostDescriptor();
            if (DirectionalLight::registering) world->directionallights.push_back(directional);
        }
        light->SetRange(-500.0f, 500.0f);
        return light;
    }

    void Light::CopyLightSettings(std::shared_ptr<Light> target, bool copy)
    {
        target->coneangles = coneangles;
        CopyTo(target, copy);
        target->frustumspread = frustumspread;
        target->frustumaspect = frustumaspect;
        target->boxsize = boxsize;
        target->SetProjectionMode(projectionmode);
        target->descriptor_ = descriptor_;
        target->SetRange(range.x, range.y);
        target->SetShadowMapSize(shadowmapsize);
        Assert(target->RenderLightOf() != nullptr);
        target->PostDescriptor();
    }

    std::shared_ptr<Entity> Light::Duplicate(const std::shared_ptr<Light>& made, bool recursive, bool flag, bool copy)
    {
        CopyLightSettings(made, copy);
        if (recursive) CopyKids(made, copy ? 1 : 0, flag);
        return made;
    }

    void Light::UpdateVolume()
    {
        const float n = range.x, f = range.y;
        auto halfsize = [&](float depth) {
            if (projectionmode == PROJECTION_ORTHOGRAPHIC) return Vec2(boxsize * 0.5f, boxsize * 0.5f);
            return Vec2(depth * frustumaspect * frustumspread, depth * frustumspread);
        };
        const Vec2 a = halfsize(n), b = halfsize(f);
        const Vec3 corners[8] = {Vec3(-a.x, -a.y, n), Vec3(a.x, -a.y, n), Vec3(b.x, -b.y, f), Vec3(-b.x, -b.y, f),
                                 Vec3(-a.x, a.y, n),  Vec3(a.x, a.y, n),  Vec3(b.x, b.y, f),  Vec3(-b.x, b.y, f)};
        for (int corner = 0; corner < 8; ++corner) volume_->SetVertexPosition(corner, matrix * corners[corner], false);
        volume_->Update();
        if (scale.x < 0.0f || scale.y < 0.0f || scale.z < 0.0f)
        {
            // A mirroring transform turns the winding, and with it the planes,
            // inside out.
            const Vec3 center = matrix * Vec3(0.0f, 0.0f, n + (f - n) * 0.5f);
            for (const auto& face : volume_->faces)
                if (face->plane.DistanceToPoint(center) > 0.0f) face->NegatePlane();
        }
    }

    void Light::UpdateShadow()
    {
        Assert(RenderLightOf() != nullptr);
        PostToMirror("RefreshShadows", &Render::RenderLight::RefreshShadows);
    }

    void Light::Reveal()
    {
        if (hidden) SetHidden(false);
    }

    void Light::SetProjectionMode(CameraProjectionMode mode)
    {
        projectionmode = mode;
        if (!Core::GameEngine::Existing()) return;
        Assert(RenderLightOf() != nullptr);
        PostToMirror("SetProjectionMode", &Render::RenderCamera::SetProjectionMode, int(mode));
    }

    void Light::SubmitDescriptor()
    {
        if (!rendernode) return;
        Assert(RenderLightOf() != nullptr);
        PostDescriptor();
    }

    void Light::SyncDependents()
    {
        for (const auto& [camera, copy] : cameracopies_) copy->SetMatrix(matrix, true);
        if (cascades_.empty()) return;
        const Quat rotation = GetQuaternion(true);
        for (const auto& cascade : cascades_) cascade->SetRotation(rotation, true);
    }

    Vec2 Light::GetRange()
    {
        return range;
    }

    void Light::SetShadowBias(float constant, float slope)
    {
        if (constant == descriptor_.shadowbias.x && slope == descriptor_.shadowbias.y) return;
        descriptor_.shadowbias = Vec2(constant, slope);
        Assert(RenderLightOf() != nullptr);
        PostDescriptor();
        PostToMirror("RefreshShadows", &Render::RenderLight::RefreshShadows);
        for (const auto& cascade : cascades_) cascade->SetShadowBias(constant, slope);
        for (const auto& [camera, copy] : cameracopies_)
            if (auto directional = std::dynamic_pointer_cast<DirectionalLight>(copy))
                directional->SetCascadeShadowBias(constant, slope, 0);
    }

    Vec2 Light::GetShadowBias()
    {
        return descriptor_.shadowbias;
    }

    void Light::SetExtraValue(float value)
    {
        extravalue = value;
    }

    float Light::GetExtraValue()
    {
        return extravalue;
    }

    void Light::SetRange(float nearrange, float farrange)
    {
        if (nearrange != range.x || farrange != range.y)
        {
            range = Vec2(nearrange, farrange);
            descriptor_.range = range;
            MarkBoundsDirty();
            UpdateBounds(BOUNDS_LOCAL | BOUNDS_GLOBAL | BOUNDS_RECURSIVE);
            UpdateOctreePlacement(false);
            UpdateShadow();
            descriptor_.bounds = globalbounds;
            if (rendernode)
            {
                Assert(RenderLightOf() != nullptr);
                PostDescriptor();
                PostToMirror("SetRange", &Render::RenderLight::SetRange, nearrange, farrange);
                UpdateBounds(BOUNDS_LOCAL | BOUNDS_GLOBAL | BOUNDS_RECURSIVE);
            }
        }
        for (const auto& cascade : cascades_) cascade->SetRange(nearrange, farrange);
        for (const auto& [camera, copy] : cameracopies_) copy->SetRange(nearrange, farrange);
    }

    void Light::SetRange(float farrange)
    {
        switch (descriptor_.type)
        {
        case LIGHT_SPOT:
        case LIGHT_POINT: SetRange(farrange / 100.0f, farrange); break;
        case LIGHT_BOX: SetRange(0.0f, farrange); break;
        default: break;
        }
    }

    void Light::SetFalloff(int mode)
    {
        if (mode == descriptor_.falloff) return;
        descriptor_.falloff = mode;
        Assert(RenderLightOf() != nullptr);
        PostDescriptor();
    }

    int Light::GetFalloff()
    {
        return descriptor_.falloff;
    }

    void Light::SetShadowMapSize(int size)
    {
        if (size == shadowmapsize) return;
        if (!AllowedShadowMapSize(size)) RuntimeError(WString("Shadow map size " + std::to_string(size) + " not allowed."));
        shadowmapsize = size;
        PostToMirror("SetShadowMapSize", &Render::RenderLight::SetShadowMapSize, size);
        for (const auto& cascade : cascades_) cascade->SetShadowMapSize(size);
        for (const auto& [camera, copy] : cameracopies_) copy->SetShadowMapSize(size);
        UpdateShadow();
    }

    int Light::GetShadowMapSize()
    {
        return shadowmapsize;
    }

    void Light::SetShadowLevel(int level)
    {
        level = std::clamp(level, 1, 4);
        if (level == descriptor_.shadowlevel) return;
        descriptor_.shadowlevel = level;
        PostDescriptor();
    }

    bool Light::IntersectsSphere(const Vec3& center, float radius)
    {
        return IntersectsPoint(center, radius);
    }

    void Light::SetShadows(bool on)
    {
        if (on == castshadows) return;
        Entity::SetShadows(on);
        UpdateShadow();
    }

    void Light::SetMatrix(const Mat4& m, bool global)
    {
        Entity::SetMatrix(m, global);
        SyncDependents();
    }

    void Light::UpdateTransform()
    {
        if (castshadows) UpdateShadow();
        Entity::UpdateTransform();
        SyncDependents();
    }

    void Light::UpdateBounds(int mode)
    {
        Entity::UpdateBounds(mode);
        if (!(mode & BOUNDS_GLOBAL)) return;
        descriptor_.bounds = globalbounds;
        SubmitDescriptor();
    }

    void Light::QueueShadowUpdate()
    {
    }

    void Light::MarkBoundsDirty()
    {
        InvalidateRecursiveBounds();
        if (parent.expired()) UpdateOctreePlacement(false);
    }

    // The cell and its subtree, then what each ancestor holds itself.
    void RedrawShadowsAround(const std::shared_ptr<Core::OctreeNode>& node, const Aabb& box)
    {
        auto extra = std::make_shared<LightDetail::ShadowBox>(box);
        node->ForEachLightEntity(box, LightDetail::InvalidateLights, extra, true);
        for (auto ancestor = node->parent.lock(); ancestor; ancestor = ancestor->parent.lock())
            ancestor->ForEachLightEntity(box, LightDetail::InvalidateLights, extra, false);
    }

    void RedrawShadows(World& world)
    {
        auto& lights = world.lights;
        for (size_t n = 0; n < lights.size();)
        {
            std::shared_ptr<Light> light = lights[n].lock();
            if (!light)
            {
                lights.erase(lights.begin() + n);
                continue;
            }
            if (light->castshadows) light->UpdateShadow();
            ++n;
        }
    }
}
