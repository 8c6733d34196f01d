#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "Culling/LightDescriptor.h"
#include "Graphics/CameraModes.h"
#include "Graphics/RenderCommands.h"
#include "Math/Aabb.h"
#include "Math/Vec2.h"
#include "Math/Vec3.h"
#include "Scene/Entity.h"

namespace Veltrane
{
    class Camera;
    class World;

    namespace Core
    {
        class ConvexHull;
        class OctreeNode;
    }
    namespace Render
    {
        class RenderLight;
    }

    enum LightFalloffMode : int32_t
    {
        LIGHTFALLOFF_INVERSESQUARE = 0,
        LIGHTFALLOFF_LINEAR = 1,
    };

    // The base of every light entity. A light keeps its settings in a
    // descriptor; its render mirror (a Render::RenderLight) hears of every
    // change as a command, either a whole copy of the descriptor or the one
    // operation that changed. Lights are made by CreateLight (or the
    // creators of the kinds), which gives them their mirror. Main thread only.
    class Light : public Entity
    {
    public:
        enum LightType : int32_t
        {
            LIGHT_PROBE = 0,
            LIGHT_SPOT = 1,
            LIGHT_BOX = 3,
            LIGHT_POINT = 4,
            LIGHT_DIRECTIONAL = 5,
        };

        ~Light() override;

        // Read-only views.
        const Core::LightDescriptor& descriptor = descriptor_;
        // The lit volume in world space, as UpdateVolume last built it.
        const std::shared_ptr<Core::ConvexHull>& volume = volume_;
        // Lights that follow this one: a directional light's per-camera
        // copy holds its cascades, the light itself one copy per camera.
        const std::vector<std::shared_ptr<Light>>& cascades = cascades_;
        using CameraCopies = std::map<std::weak_ptr<Camera>, std::shared_ptr<Light>, std::owner_less<>>;
        const CameraCopies& cameracopies = cameracopies_;

        int32_t GetLightType() const { return descriptor_.type; }

        // Virtual operations, in their fixed order.

        // Whether the point, grown by the padding, lies in the lit volume.
        virtual bool IntersectsPoint(const Vec3& point, float padding) = 0;
        // Gives the target this light's settings and the entity's; the
        // target must have its mirror ("Assert failed.").
        virtual void CopyLightSettings(std::shared_ptr<Light> target, bool copy);
        // Rebuilds the volume hull from the range and projection. A negative
        // scale turns the faces back outward.
        virtual void UpdateVolume();
        // Asks the mirror to draw the shadows again ("Assert failed."
        // without one).
        virtual void UpdateShadow();
        // Shows a hidden light.
        virtual void Reveal();
        virtual void SetProjectionMode(CameraProjectionMode mode);
        // Sends the mirror a copy of the descriptor, when there is one.
        virtual void SubmitDescriptor();
        // The per-camera copies take the light's matrix, the cascades its
        // rotation.
        virtual void SyncDependents();
        virtual Vec2 GetRange();
        virtual void SetShadowBias(float constant, float slope);
        virtual Vec2 GetShadowBias();
        // A value kept for the caller; the light never reads it.
        virtual void SetExtraValue(float value);
        virtual float GetExtraValue();
        // Ignored by directional lights; passed on to the followers either way.
        virtual void SetRange(float nearrange, float farrange);
        // Spot and point lights: (far / 100, far); box lights (0, far);
        // the others ignore it.
        virtual void SetRange(float farrange);
        virtual void SetFalloff(int mode);
        virtual int GetFalloff();
        // Powers of two from 1 to 16384; any other size raises "Shadow map
        // size <n> not allowed." and keeps the size.
        virtual void SetShadowMapSize(int size);
        virtual int GetShadowMapSize();
        // Clamped to 1 to 4.
        virtual void SetShadowLevel(int level);

        // Whether the lit volume touches the sphere, as the mirror decides it.
        virtual bool IntersectsSphere(const Vec3& center, float radius);

        void SetShadows(bool on) override;
        void SetMatrix(const Mat4& matrix, bool global = true) override;
        void UpdateTransform() override;
        // With BOUNDS_GLOBAL the descriptor takes the new box and the mirror
        // a copy of it.
        void UpdateBounds(int mode) override;
        // Lights light what moves; they never report themselves as moved
        // shadow casters.
        void QueueShadowUpdate() override;
        // The light's object under its class word ("pointlight", "spotlight",
        // "boxlight", "directionallight"): "range" [near, far], a spot
        // light's "coneangles" [outer, inner], a box light's "area" [width,
        // height]. Load refuses an entry without the object; a value that is
        // not an array of two numbers is skipped.
        bool Save(nlohmann::json& entry, std::shared_ptr<Stream> stream, std::shared_ptr<Map> map,
                  SaveFlags flags) override;
        bool Load(nlohmann::json& entry, std::shared_ptr<Stream> stream, std::shared_ptr<Map> map,
                  LoadFlags flags) override;

    protected:
        friend std::shared_ptr<Light> CreateLight(std::shared_ptr<World> world, int type);

        // A light counts itself in its subtree's lights and casts shadows.
        Light();

        // Marks the bounds out of date up the tree and files the root anew.
        void MarkBoundsDirty();
        // The mirror as a render light; null for a light without one.
        std::shared_ptr<Render::RenderLight> RenderLightOf() const;
        // The queue of the mirror's thread: null without a render light or a
        // live world.
        Core::ThreadManager* MirrorQueue() const;
        // Queues the render light's operation, as PostRenderCommand does for
        // a node's own: nothing without the mirror or a live world.
        template <class Method, class... Args>
        void PostToMirror(const char* operation, Method method, Args&&... args) const
        {
            if (Core::ThreadManager* manager = MirrorQueue())
                MirrorCommandDetail::Post(*manager, operation, RenderLightOf(), method, std::forward<Args>(args)...);
        }
        void PostDescriptor() const;
        // Copy and Instantiate of every kind: the new light of the same kind
        // takes the settings, then copies of the kids when recursive.
        std::shared_ptr<Entity> Duplicate(const std::shared_ptr<Light>& made, bool recursive, bool flag, bool copy);

        CameraProjectionMode projectionmode = PROJECTION_PERSPECTIVE;
        // Half-width of the perspective volume per unit of depth (also its
        // half-height), its width over height, and the edge of the
        // orthographic volume.
        float frustumspread = 1.0f;
        float frustumaspect = 1.0f;
        float boxsize = 1.0f;
        Vec2 range = Vec2(0.1f, 5.0f);
        std::shared_ptr<Core::ConvexHull> volume_;
        Vec2 coneangles = Vec2(45.0f, 35.0f);
        int shadowmapsize = 1024;
        float extravalue = 0.0f;
        Core::LightDescriptor descriptor_;
        std::vector<std::shared_ptr<Light>> cascades_;
        CameraCopies cameracopies_;
    };

    // The one factory of lights: a light of the type (LIGHT_ values) with its
    // render mirror, in the world's render world when a world is given. Any
    // other type raises "Invalid light type".
    std::shared_ptr<Light> CreateLight(std::shared_ptr<World> world, int type);

    // The world's shadow steps (Scene/WorldSteps.h).

    // The spot, box and point lights and probes filed in the cell, its
    // subtree and its ancestors, or below an entity filed there, whose
    // volume reaches the box draw their shadows again; directional lights
    // never do here.
    void RedrawShadowsAround(const std::shared_ptr<Core::OctreeNode>& node, const Aabb& box);
    // Every shadow-casting light of the world draws its shadows again;
    // lights that are gone leave the world's list.
    void RedrawShadows(World& world);
}
