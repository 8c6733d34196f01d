#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "Core/LuaReference.h"
#include "Core/Object.h"
#include "Math/Mat4.h"
#include "Math/Vec2.h"
#include "Math/Vec3.h"
#include "Math/iVec2.h"

namespace Veltrane
{
    class Entity;
    class Face;
    class Mesh;

    // Asked before an entity and its kids are picked, with the caller's
    // extra object; false skips them.
    using PickFilter = bool (*)(std::shared_ptr<Entity> entity, std::shared_ptr<Object> extra);

    // The record every hit test fills: world, camera, entity, model, mesh,
    // brush and terrain picks alike.
    struct PickInfo
    {
        bool success = false;
        // World-space hit point.
        Vec3 position;
        // Where the hit lies on the segment, from its start (0) to its end
        // (1); -1 while nothing was hit.
        float distance = -1.0f;
        // The hit entity's global matrix when it was picked (model and
        // brush picks).
        Mat4 matrix;
        // World-space surface normal at the hit.
        Vec3 normal;
        // At the hit point, in texture-coordinate sets 0 and 1.
        std::array<Vec2, 2> texcoords{};
        std::shared_ptr<Entity> entity;
        // The mesh hit, for mesh picks.
        std::shared_ptr<Mesh> mesh;
        // Carried for the entity picks that fill them.
        std::shared_ptr<Object> extra;
        uint64_t extravalue = 0;
        // The brush or hull face that was hit.
        std::weak_ptr<Face> brushface;
        // The primitive hit in the mesh (a quad counts as one); -1 for none.
        int32_t face = -1;
        // Checked by UpdateTexCoords to lie within (0, 0) to (1, 1).
        iVec2 texturesets;

        // Fills texcoords from the hit face of the mesh, each set from the
        // face's corners 0, 1 and 2. A texture-set pair out of range raises
        // "Index out of range."; without a mesh, for a face out of range,
        // a degenerate mapping or a zero-length tangent the coordinates
        // stay as they were.
        void UpdateTexCoords();

        // A script's pick filter carried to the native filter (LuaPickFilter)
        // as the pick's extra object. The references go with it, so a pick
        // that drops the wrapper before it returns leaves nothing behind.
        class SolPickWrapper : public Object
        {
        public:
            LuaReference function;
            // Empty when the function came without one.
            LuaReference handler;
            LuaReference extra;
        };
    };
}
