/*
 * Creates lights of each kind and keeps three things in step: the light's own fields, its
 * descriptor and its render mirror, which learns of changes through posted commands. CreateLight
 * ties a light to its mirror and has to come before most setters, since several of them assert
 * that the mirror exists. A range, bias or map size change is stored, posted and then handed to
 * the cascades and per-camera copies, while a move reaches them through SyncDependents. New bounds
 * travel to the mirror inside the descriptor. The two redraw functions at the end find lights
 * through the octree or the world's list, and both end in UpdateShadow.
 */
#include "Lights/Light.h"

#include <algorithm>

#include <nlohmann/json.hpp>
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
            // The entity need not be a light: the walk also starts from other entities that have
            // lights somewhere below them.
            if (auto* light = dynamic_cast<Light*>(&entity))
            {
                const int32_t type = light->GetLightType();
                bool local = type == Light::LIGHT_PROBE || type == Light::LIGHT_SPOT || type == Light::LIGHT_BOX ||
                             type == Light::LIGHT_POINT;
                // The test takes the box as a sphere of its centre and radius, so a light may
                // redraw although it reaches that sphere and not the box itself.
                if (local && light->IntersectsSphere(box.center, box.radius)) light->UpdateShadow();
            }
            // The constructor gives each light a lightcount of 1 for itself, so a count of zero
            // lets the walk skip a whole branch of kids.
            for (size_t n = 0; n < entity.kids.size(); ++n)
                if (entity.kids[n]->render.lightcount > 0) InvalidateLightsOf(*entity.kids[n], box);
        }

        void InvalidateLights(const std::shared_ptr<Entity>& entity, const std::shared_ptr<Object>& extra)
        {
            // The cast is unchecked: whoever passes this function to an octree walk must pass a
            // ShadowBox as the extra object, as RedrawShadowsAround does.
            InvalidateLightsOf(*entity, static_cast<ShadowBox&>(*extra).box);
        }

        // The key of a light's object in a saved entry. A probe has no case of its own and shares
        // "pointlight"; Save and Load both ask here, so they agree on the key.
        const char* ClassWord(int type)
        {
            switch (type)
            {
            case Light::LIGHT_DIRECTIONAL: return "directionallight";
            case Light::LIGHT_SPOT: return "spotlight";
            case Light::LIGHT_BOX: return "boxlight";
            default: return "pointlight";
            }
        }

        nlohmann::json Pair(const Vec2& value)
        {
            return nlohmann::json::array({double(value.x), double(value.y)});
        }

        // The key's two numbers; false, leaving the value, for anything else.
        bool ReadPair(const nlohmann::json& object, const char* key, Vec2& value)
        {
            auto found = object.find(key);
            if (found == object.end() || !found->is_array() || found->size() != 2) return false;
            if (!(*found)[0].is_number() || !(*found)[1].is_number()) return false;
            // Both elements are known to be numbers by now, so the caller's value is never left
            // half written.
            value = Vec2((*found)[0].get<float>(), (*found)[1].get<float>());
            return true;
        }

        bool AllowedShadowMapSize(int size)
        {
            // A power of two has a single bit set, which size - 1 clears: 1024 & 1023 is 0, but
            // 1000 & 999 is 992. The lower bound has to be tested too, since 0 would pass the bit
            // test.
            return size >= 1 && size <= 16384 && (size & (size - 1)) == 0;
        }
    }
    using namespace LightDetail;

    Light::Light()
    {
        render_.lightcount = 1;
        // The culling octree gathers only what counts as renderable: a light
        // counts itself as a model does, so cameras find it to light their
        // view and to draw its shadows.
        render_.renderablecount = 1;
        render_.castshadows = true;
        // UpdateVolume later moves the eight corners of this one hull instead of making a new one,
        // so the volume pointer handed out stays the same.
        volume_ = CreateBoxConvexHull(1.0f, 1.0f, 1.0f);
    }

    Light::~Light() = default;

    std::shared_ptr<Render::RenderLight> Light::RenderLightOf() const
    {
        return std::dynamic_pointer_cast<Render::RenderLight>(render_.node);
    }

    Core::ThreadManager* Light::MirrorQueue() const
    {
        if (!dynamic_cast<Render::RenderLight*>(render_.node.get())) return nullptr;
        return MirrorCommandDetail::RenderQueue(*this);
    }

    void Light::PostDescriptor() const
    {
        // The whole descriptor goes each time, so the latest one posted also carries every earlier
        // change to it.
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
        // Counted on both mirrors too, which no other thread knows yet.
        mirror->renderablecount = light->render_.renderablecount;
        mirror->GetCullingLight()->renderablecount = light->render_.renderablecount;
        mirror->shadows = light->render_.castshadows;
        mirror->GetCullingLight()->shadows = light->render_.castshadows;
        // The mirrors know their kind from the start; no command about them
        // has been posted yet, so no other thread sees them.
        auto markmirrors = [&] {
            mirror->kind = type;
            mirror->GetCullingLight()->kind = type;
        };
        // Has to run before the first PostDescriptor, which would otherwise send a descriptor
        // without the type and range. The type kept here also decides later what the one-argument
        // SetRange and ClassWord do.
        auto describe = [&] {
            light->descriptor_.type = type;
            light->descriptor_.range = light->range;
            light->descriptor_.coneangles = light->coneangles;
            markmirrors();
        };
        // The list holds weak references, so it does not keep the light alive; RedrawShadows drops
        // the entries whose light is gone.
        if (world) world->lights.push_back(light);

        if (type != Light::LIGHT_DIRECTIONAL)
        {
            // The mirror is attached before any setter below, because SetRange and
            // SetShadowMapSize reach UpdateShadow, which asserts that there is one. Without a
            // world the setters still work, but nothing is posted.
            light->render_.node = mirror;
            Assert(light->render.node != nullptr);
            light->world = world;
            describe();
            if (world)
            {
                // Posted ahead of the descriptor and of every setter's command, so that the mirror
                // is set up before it is told anything else.
                light->PostToMirror("Initialize", &Render::RenderLight::Initialize, world->renderworld, type);
                light->PostDescriptor();
            }
            // SetRange does its bounds and mirror work only when the range changes, and each range
            // here differs from Light's own default of 0.1 to 5.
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
        // The node is still empty here, so the bounds update reaches SubmitDescriptor and sends
        // nothing; the mirror hears its first command after Initialize is posted below.
        light->UpdateVolume();
        light->UpdateBounds(BOUNDS_LOCAL | BOUNDS_GLOBAL | BOUNDS_RECURSIVE);
        light->world = world;
        light->UpdateOctreePlacement(false);
        light->render_.node = mirror;
        if (world)
        {
            light->PostToMirror("Initialize", &Render::RenderLight::Initialize, world->renderworld, type);
            describe();
            light->UpdateOctreePlacement(false);
            light->PostDescriptor();
            // A light made with registering off is missing only from this list: it is already in
            // world->lights, so RedrawShadows still reaches it.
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
        // Range and map size go through the setters instead of being assigned, so that the
        // target's own bounds, octree place and mirror follow. SetRange compares with the target's
        // range field, which the descriptor copy above leaves alone.
        target->SetRange(range.x, range.y);
        target->SetShadowMapSize(shadowmapsize);
        Assert(target->RenderLightOf() != nullptr);
        // SetRange may have found nothing to change and posted nothing, so this is what surely
        // brings the copied bias, falloff and shadow level to the mirror.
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
        // Half-width and half-height of the volume at a depth. In perspective with spread and
        // aspect 1, the range 0.1 to 5 gives 0.1 at the near end and 5 at the far end; in
        // orthographic mode a boxsize of 10 gives 5 at both.
        auto halfsize = [&](float depth) {
            if (projectionmode == PROJECTION_ORTHOGRAPHIC) return Vec2(boxsize * 0.5f, boxsize * 0.5f);
            return Vec2(depth * frustumaspect * frustumspread, depth * frustumspread);
        };
        const Vec2 a = halfsize(n), b = halfsize(f);
        // Near edge, then far edge, first at the bottom and then at the top. Vertices are set by
        // index, so this order has to match the hull's own.
        const Vec3 corners[8] = {Vec3(-a.x, -a.y, n), Vec3(a.x, -a.y, n), Vec3(b.x, -b.y, f), Vec3(-b.x, -b.y, f),
                                 Vec3(-a.x, a.y, n),  Vec3(a.x, a.y, n),  Vec3(b.x, b.y, f),  Vec3(-b.x, b.y, f)};
        // The corners pass through the light's matrix, which puts the hull in world space. Update
        // waits until all eight have moved, because the faces share them.
        for (int corner = 0; corner < 8; ++corner) volume_->SetVertexPosition(corner, matrix * corners[corner], false);
        volume_->Update();
        if (scale.x < 0.0f || scale.y < 0.0f || scale.z < 0.0f)
        {
            // A mirroring transform turns the winding, and with it the planes,
            // inside out.
            const Vec3 center = matrix * Vec3(0.0f, 0.0f, n + (f - n) * 0.5f);
            // The centre lies inside the hull and so behind every face that points outward; a
            // positive distance marks a plane to turn. The test is made per face because two
            // negative axes amount to a rotation and leave nothing to flip.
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
        // Goes through the virtual SetHidden, so a directional light's followers are shown as
        // well.
        if (render_.hidden) SetHidden(false);
    }

    void Light::SetProjectionMode(CameraProjectionMode mode)
    {
        // Stored before the engine check, so UpdateVolume uses the new mode on its next run even
        // when there is no engine to tell.
        projectionmode = mode;
        if (!Core::GameEngine::Existing()) return;
        Assert(RenderLightOf() != nullptr);
        PostToMirror("SetProjectionMode", &Render::RenderCamera::SetProjectionMode, int(mode));
    }

    void Light::SubmitDescriptor()
    {
        // Returns quietly instead of asserting, because UpdateBounds also runs while CreateLight
        // has not yet attached a directional light's mirror.
        if (!render_.node) return;
        Assert(RenderLightOf() != nullptr);
        PostDescriptor();
    }

    void Light::SyncDependents()
    {
        // A copy's SetMatrix ends in its own SyncDependents, which is how a turn of the main light
        // reaches the cascades held by the copies. Cascades take only the rotation, since their
        // position comes from the fit to the camera.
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
        // An unchanged pair returns before the followers are reached, so cascades and copies keep
        // whatever bias they have.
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
            // The old bounds are marked stale up the tree before they are worked out again, so no
            // ancestor keeps a box made from the old range.
            MarkBoundsDirty();
            UpdateBounds(BOUNDS_LOCAL | BOUNDS_GLOBAL | BOUNDS_RECURSIVE);
            UpdateOctreePlacement(false);
            UpdateShadow();
            descriptor_.bounds = globalbounds;
            if (render_.node)
            {
                Assert(RenderLightOf() != nullptr);
                PostDescriptor();
                PostToMirror("SetRange", &Render::RenderLight::SetRange, nearrange, farrange);
                UpdateBounds(BOUNDS_LOCAL | BOUNDS_GLOBAL | BOUNDS_RECURSIVE);
            }
        }
        // Outside the comparison, so followers get the range even when this light's own is
        // unchanged; each one then compares it with its own.
        for (const auto& cascade : cascades_) cascade->SetRange(nearrange, farrange);
        for (const auto& [camera, copy] : cameracopies_) copy->SetRange(nearrange, farrange);
    }

    // The near end follows from the far end: 10 gives a spot light 0.1 to 10 and 5 gives a point
    // light 0.05 to 5, the same ranges CreateLight starts them with.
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
        // Checked before anything is stored or posted, so a refused size leaves the light, its
        // mirror and its followers as they were.
        if (!AllowedShadowMapSize(size)) RuntimeError(WString("Shadow map size " + std::to_string(size) + " not allowed."));
        shadowmapsize = size;
        PostToMirror("SetShadowMapSize", &Render::RenderLight::SetShadowMapSize, size);
        for (const auto& cascade : cascades_) cascade->SetShadowMapSize(size);
        for (const auto& [camera, copy] : cameracopies_) copy->SetShadowMapSize(size);
        // Comes after the size has been posted, so the redraw is asked for at the new size.
        UpdateShadow();
    }

    int Light::GetShadowMapSize()
    {
        return shadowmapsize;
    }

    void Light::SetShadowLevel(int level)
    {
        // Clamped before the comparison, so asking for 9 on a light already at level 4 posts
        // nothing.
        level = std::clamp(level, 1, 4);
        if (level == descriptor_.shadowlevel) return;
        descriptor_.shadowlevel = level;
        PostDescriptor();
    }

    bool Light::IntersectsSphere(const Vec3& center, float radius)
    {
        // A sphere touches the volume when its centre lies in the volume grown by the radius, so a
        // kind of light needs only its own IntersectsPoint.
        return IntersectsPoint(center, radius);
    }

    void Light::SetShadows(bool on)
    {
        // Has to be tested before the entity takes the new value, while the old one is still there
        // to compare with. The redraw is asked for when shadows go off as well as on.
        if (on == render_.castshadows) return;
        Entity::SetShadows(on);
        UpdateShadow();
    }

    void Light::SetMatrix(const Mat4& m, bool global)
    {
        Entity::SetMatrix(m, global);
        // Follows the entity's own update, because the followers are given the matrix it has just
        // set.
        SyncDependents();
    }

    void Light::UpdateTransform()
    {
        // UpdateShadow asserts a mirror, so a shadow-casting light must have one before its
        // transform is updated.
        if (render_.castshadows) UpdateShadow();
        Entity::UpdateTransform();
        SyncDependents();
    }

    void Light::UpdateBounds(int mode)
    {
        // The entity has to work out globalbounds first, as the descriptor copies it below. An
        // update of the local bounds alone leaves the descriptor as it is and posts nothing.
        Entity::UpdateBounds(mode);
        if (!(mode & BOUNDS_GLOBAL)) return;
        descriptor_.bounds = globalbounds;
        SubmitDescriptor();
    }

    void Light::QueueShadowUpdate()
    {
    }

    bool Light::Save(nlohmann::json& entry, std::shared_ptr<Stream> stream, std::shared_ptr<Map> map, SaveFlags flags)
    {
        // An entry of any other JSON type is replaced, since keys can be set only on an object.
        // The light's values go into an object of their own, and the entity then writes to the
        // same entry.
        if (!entry.is_object()) entry = nlohmann::json::object();
        nlohmann::json own = nlohmann::json::object();
        own["range"] = Pair(range);
        if (auto* spot = dynamic_cast<SpotLight*>(this)) own["coneangles"] = Pair(spot->GetConeAngles());
        if (auto* box = dynamic_cast<BoxLight*>(this)) own["area"] = Pair(box->GetArea());
        entry[ClassWord(descriptor_.type)] = std::move(own);
        return Entity::Save(entry, std::move(stream), std::move(map), flags);
    }

    bool Light::Load(nlohmann::json& entry, std::shared_ptr<Stream> stream, std::shared_ptr<Map> map, LoadFlags flags)
    {
        if (!entry.is_object()) return false;
        auto found = entry.find(ClassWord(descriptor_.type));
        // Refused before any setter has run, so the light is unchanged when its object is absent.
        if (found == entry.end() || !found->is_object()) return false;
        const nlohmann::json& own = *found;
        Vec2 value;
        // Values go through the setters, so bounds and mirror follow what is loaded; a missing or
        // malformed pair leaves the current value in place.
        if (ReadPair(own, "range", value)) SetRange(value.x, value.y);
        if (auto* spot = dynamic_cast<SpotLight*>(this); spot && ReadPair(own, "coneangles", value))
            spot->SetConeAngles(value.x, value.y);
        if (auto* box = dynamic_cast<BoxLight*>(this); box && ReadPair(own, "area", value))
            box->SetArea(value.x, value.y);
        return Entity::Load(entry, std::move(stream), std::move(map), flags);
    }

    void Light::MarkBoundsDirty()
    {
        InvalidateRecursiveBounds();
        // expired() is also true for a light that never had a parent. Only such a root is filed
        // here; a light with a parent just marks the bounds above it.
        if (parent.expired()) UpdateOctreePlacement(false);
    }

    // The cell and its subtree, then what each ancestor holds itself.
    void RedrawShadowsAround(const std::shared_ptr<Core::OctreeNode>& node, const Aabb& box)
    {
        auto extra = std::make_shared<LightDetail::ShadowBox>(box);
        node->ForEachLightEntity(box, LightDetail::InvalidateLights, extra, true);
        // Ancestors are searched because a cell further up can hold a light that reaches the box.
        // They are asked for their own entities only: with true, each would walk down again
        // through the starting cell and its neighbours.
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
                // The next entry slides into this index, so n must stay: with a dead light at 1,
                // the one from 2 is looked at next as 1.
                lights.erase(lights.begin() + n);
                continue;
            }
            // The locked pointer above keeps the light alive through this call.
            if (light->render.castshadows) light->UpdateShadow();
            ++n;
        }
    }
}
