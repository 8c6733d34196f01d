#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "Core/Object.h"
#include "Math/Mat4.h"
#include "Math/iVec3.h"

namespace Veltrane
{
    namespace Core
    {
        class IDHandle;
    }
    namespace Render
    {
        class RenderCamera;
        class RenderMesh;
        class RenderNode;
    }

    namespace Culling
    {
        class SurfaceBatch;
        class VisibilityList;

        // What one camera sees in one culling pass: the render nodes and
        // mesh instances it gathered, the skeletons to animate, the ids
        // drawn, and its light-cluster table. The camera clears and refills
        // it every pass; once its frame list is finished, only the render
        // thread reads it.
        class CameraVisibilityList : public Object
        {
        public:
            using SurfaceBatchMap = std::map<std::shared_ptr<Render::RenderMesh>, std::shared_ptr<SurfaceBatch>>;
            // 0: what a camera gathers, and a light's dynamic casters; 1: a
            // light's static casters; 2: unused by models.
            using SurfaceBatchMaps = std::array<SurfaceBatchMap, 3>;

            int rendermode = 15;
            // Where the cluster table starts in the frame's cluster buffer.
            int clusteroffset = 0;
            int recordstart = 0;
            std::vector<std::shared_ptr<Core::IDHandle>> visiblehandles;
            bool needsrefraction = false;
            std::set<uint16_t> skeletons;
            std::vector<int> directionalids;
            // Stamped by BuildDrawData from a process-wide counter: the render
            // context records a frame again when the stamp it drew changes.
            uint64_t sequence = 0;
            bool frameflag = false;
            SurfaceBatchMaps surfacebatches;
            std::vector<int32_t> clustertable;
            iVec3 clustergrid;
            // The inverse of the camera's matrix when it was culled.
            Mat4 viewmatrix;
            float tessellationlevel = 0.0f;
            std::vector<std::shared_ptr<Render::RenderNode>> visiblerendernodes;

            // Empties what a pass fills; the cluster table keeps its size,
            // zeroed.
            virtual void Clear();
            // Stamps the list and appends its cluster table to the frame's
            // cluster buffer. Nothing more when the camera's render world is
            // gone.
            virtual void BuildDrawData(const std::shared_ptr<Render::RenderCamera>& rendercamera,
                                       VisibilityList& framelist);
        };
    }
}
