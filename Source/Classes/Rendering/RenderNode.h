#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "Core/Object.h"
#include "Math/Aabb.h"
#include "Math/Mat4.h"
#include "Math/Quat.h"
#include "Math/Vec3.h"
#include "Math/Vec4.h"

namespace Veltrane::Render
{
    class RenderMesh;
    class RenderWorld;

    // The render thread's mirror of an entity. The entity makes it on the
    // main thread and afterwards reaches it only through commands, which run
    // on the render thread in posting order. For now the node keeps what it
    // receives; drawing it comes with the render thread.
    class RenderNode : public Object
    {
    public:
        // Bits of the flag word.
        static constexpr int FLAG_FOG = 0x01;

        std::weak_ptr<RenderWorld> world;
        std::weak_ptr<RenderNode> parent;
        // Renderable entities in the entity's subtree, itself included.
        int32_t renderablecount = 0;
        // By kind: 0 global, 1 recursive, 2 local.
        std::array<Aabb, 3> bounds;
        // The last placement the world sent.
        Mat4 matrix;
        Vec3 position;
        Quat rotation;
        Vec3 scale = Vec3(1.0f);
        Vec4 color = Vec4(1.0f);
        Vec3 velocity;
        // Motion-history resets received.
        int32_t snaps = 0;
        bool isstatic = false;
        bool hidden = false;
        bool shadows = false;
        uint32_t renderlayers = 1;
        bool reflection = true;
        bool occlusionculling = false;
        // FLAG_FOG set: the node takes no part in fog.
        int flags = 0;
        std::array<float, 4> packedparameters{0.0f, 0.0f, 1.0f, 1.0f};
        std::shared_ptr<RenderMesh> collidermesh;

        // Leaves the render world: the entity is gone.
        virtual void Remove();
        virtual void SetRenderableCount(int32_t count);
        // A kind other than 0, 1 or 2 is ignored.
        virtual void SetBounds(const Aabb& box, int kind);
        virtual void SetWorld(std::shared_ptr<RenderWorld> world);
        void AddToWorld(std::shared_ptr<RenderWorld> renderworld) { SetWorld(std::move(renderworld)); }
        // Null: the node is a root.
        virtual void SetParent(std::shared_ptr<RenderNode> parent);
        // The entity's placement once per render: the global matrix, the
        // local values, the colour and the velocity in units per second;
        // the last vector is carried along unused.
        virtual void SetTransform(const Mat4& matrix, const Vec3& position, const Quat& rotation, const Vec3& scale,
                                  const Vec4& color, const Vec3& velocity, const Vec3& unused);
        // Forgets the motion history: the next frames do not blend from the
        // placement before.
        virtual void SnapLocal();
        virtual void SetStatic(bool isstatic);
        virtual void SetHidden(bool hidden);
        virtual void SetShadows(bool shadows);
        virtual void SetRenderLayers(uint32_t layers);
        virtual void SetReflection(bool reflection);
        virtual void SetOcclusionCulling(bool enable);
        // False sets FLAG_FOG, true clears it.
        virtual void SetFogMode(bool on);
        virtual void SetRenderParameters(float a, float b, float c, float d);
        // Shows the collider's geometry for the node; null shows none.
        virtual void SetColliderMesh(std::shared_ptr<RenderMesh> mesh);
    };
}
