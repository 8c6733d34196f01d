#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

#include "Core/Object.h"
#include "Math/Aabb.h"
#include "Math/Mat4.h"
#include "Math/Vec2.h"
#include "Math/iVec3.h"

namespace Veltrane
{
    namespace Core
    {
        class ConvexHull;
    }
    namespace Culling
    {
        class CullingBuffer;
        class CullingCamera;
    }
    namespace Render
    {
        class RenderLight;
    }

    namespace Core
    {
        // The light indices of one light-grid cell, one list per light type
        // (types 2 and 5 never bin, so those lists stay empty).
        using LightCell = std::array<std::vector<int32_t>, 6>;
        // Cells keyed (z, y, x).
        using LightCellLists = std::map<iVec3, LightCell>;

        // A cell's world-space hull and the bin frame it was built in. The
        // stamp lives beside the hull, in the caller's cache: a cache serves
        // one camera, and a second camera binned in the same frame must not
        // find the first camera's hulls current.
        struct LightCellHull
        {
            std::shared_ptr<ConvexHull> hull;
            int64_t frame = -1;
        };
        struct LightCellKeyHash
        {
            std::size_t operator()(const iVec3& cell) const
            {
                return std::size_t(uint32_t(cell.x)) * 73856093u ^ std::size_t(uint32_t(cell.y)) * 19349663u ^
                       std::size_t(uint32_t(cell.z)) * 83492791u;
            }
        };
        // Cells keyed (x, y, z); looked up for every cell a light may reach.
        using LightCellHulls = std::unordered_map<iVec3, LightCellHull, LightCellKeyHash>;

        // The frame number Bin stamps cell hulls with; the culling thread
        // advances it once per pass. Safe from any thread.
        int64_t LightBinFrame();
        void AdvanceLightBinFrame();

        // The settings of one light as the render and culling sides keep
        // them. A light sends whole copies of it; a copy shares the objects
        // it refers to.
        class LightDescriptor
        {
        public:
            LightDescriptor() = default;
            LightDescriptor(const LightDescriptor&) = default;
            LightDescriptor& operator=(const LightDescriptor&) = default;
            virtual ~LightDescriptor() = default;

            // World-space box of the lit volume.
            Aabb bounds;
            // Near and far.
            Vec2 range = Vec2(0.1f, 5.0f);
            Mat4 matrix;
            // Per cube face, in CUBEMAP_ order (probes).
            std::array<float, 6> fadedistance = {0.1f, 0.1f, 0.0f, 0.0f, 0.1f, 0.1f};
            // Depth bias of the shadow map: constant, then slope.
            Vec2 shadowbias = Vec2(400.0f, 3.0f);
            // Light::LightType.
            int32_t type = 0;
            // What Bin writes into the cells; the render side assigns it.
            int32_t lightindex = -1;
            // Outer and inner angle in degrees; a box light's width and height.
            Vec2 coneangles = Vec2(45.0f, 35.0f);
            // LIGHTFALLOFF_LINEAR.
            int32_t falloff = 1;
            // The light's slot on the render side, which keeps it.
            int32_t renderslot = -1;
            // Filled by the render side; the main thread only copies them along.
            std::weak_ptr<Render::RenderLight> renderlight;
            std::shared_ptr<Object> renderobject;
            int32_t count = 4;
            // 1 to 4.
            int32_t shadowlevel = 3;
            // The exact lit volume, when known.
            std::shared_ptr<ConvexHull> volume;

            // Appends the light index to list `type` of every cell of the
            // camera's grid the light can reach. Cell hulls come from the
            // cache, rebuilt at most once per bin frame. A grid dimension
            // below 1 or a directional light bins nothing. Culling thread.
            virtual void Bin(Culling::CullingCamera& camera, const Culling::CullingBuffer& target,
                             LightCellLists& celllists, LightCellHulls& cellhulls, const iVec3& grid) const;
        };
    }
}
