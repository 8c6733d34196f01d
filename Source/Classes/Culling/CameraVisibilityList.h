#pragma once

#include <array>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "Core/Object.h"
#include "Math/Mat4.h"
#include "Math/iVec3.h"
#include "Culling/LightDescriptor.h"
#include "Culling/ShaderBatch.h"
#include "Graphics/RenderPipelineSettings.h"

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
        class CullingCamera;
        class CullingLight;
        class CullingSurface;
        class SortedObject;
        class SurfaceBatch;
        class VisibilityList;

        // Sorts the slots and drops repeated ones.
        void SortSlots(std::vector<uint16_t>& slots);

        // What one camera sees in one culling pass: the render nodes and
        // mesh instances it gathered, the skeletons to animate, the ids
        // drawn, its light-cluster table, and its surface batches grouped by
        // pipeline into shader batches. The camera clears and refills it
        // every pass; once its frame list is finished, only the render
        // thread reads it.
        class CameraVisibilityList : public Object
        {
        public:
            using SurfaceBatchMap = std::map<std::shared_ptr<Render::RenderMesh>, std::shared_ptr<SurfaceBatch>>;
            // 0: what a camera gathers, and a light's dynamic casters; 1: a
            // light's static casters; 2: unused by models.
            using SurfaceBatchMaps = std::array<SurfaceBatchMap, 3>;
            using ShaderBatchMap = std::map<RenderPipelineSettings, ShaderBatch>;
            // The light indices of one cluster cell, one list per light type.
            using ClusterCell = Core::LightCell;

            int rendermode = 15;
            // Where the cluster table starts in the frame's cluster buffer.
            int clusteroffset = 0;
            // The record-buffer length when the last shader batch began.
            int recordstart = 0;
            std::vector<std::shared_ptr<Core::IDHandle>> visiblehandles;
            bool needsrefraction = false;
            // Skeleton slots of the visible skinned models: ascending and
            // each once after the camera's pass. A sorted array rather than a
            // tree: a crowd of a thousand models fills it every pass.
            std::vector<uint16_t> skeletons;
            std::vector<int> directionalids;
            // Stamped by BuildDrawData from a process-wide counter: the render
            // context records a frame again when the stamp it drew changes.
            uint64_t sequence = 0;
            bool frameflag = false;
            SurfaceBatchMaps surfacebatches;
            std::vector<int32_t> clustertable;
            // Transparent instances, in gathering order until the camera
            // sorts them.
            std::list<std::shared_ptr<SortedObject>> sortedobjects;
            iVec3 clustergrid;
            // The inverse of the camera's matrix when it was culled.
            Mat4 viewmatrix;
            // The camera's level when tessellated pipelines were used, else 0.
            float tessellationlevel = 0.0f;
            // 0 for cameras and a light's dynamic casters, 1 a light's static
            // casters; in pipeline order.
            std::array<ShaderBatchMap, 2> shaderbatches;
            // The lights whose shadow views were culled in this camera's pass.
            std::vector<std::shared_ptr<Render::RenderCamera>> shadowviews;
            std::map<iVec3, ClusterCell> clustermap;
            // The lights the camera gathered, by kind (0 probe to 5
            // directional; 2 stays empty).
            std::array<std::vector<std::shared_ptr<CullingLight>>, 6> lights;
            std::vector<std::shared_ptr<Render::RenderNode>> visiblerendernodes;
            // The camera that filled the list in this pass; its render
            // camera, which the frame list holds, keeps it alive.
            CullingCamera* cullingcamera = nullptr;
            // Per surface-batch map, the surface whose batch took the last
            // instance, and that batch: the instances of a crowd come one
            // surface after another, and a batch keeps its mesh alive, so
            // these skip the mesh's lock and the map's search.
            std::array<std::pair<const CullingSurface*, SurfaceBatch*>, 3> lastbatches{};

            // Files the surface batch under its pipeline in shader-batch map
            // index; sorted says it holds one transparent instance.
            virtual void AddToShaderBatch(int index, const std::shared_ptr<SurfaceBatch>& batch,
                                          const CullingCamera& camera, bool sorted);
            // Lays the cluster table out from the cluster map and the
            // directional ids: entry 0 the start of the directional part, one
            // entry per cell of the 16 x 8 x 24 grid (where the cell's lights
            // start, -1 when it has none), the cells' light counts and
            // indices, the directional ids with their count, and zeros up to
            // a multiple of 4. Cells outside the grid are left out.
            virtual void WriteClusterTable();
            // Empties what a pass fills; the cluster table keeps its size,
            // zeroed.
            virtual void Clear();
            // Stamps the list, groups its batches by pipeline and appends its
            // draw records, indirect commands and cluster table to the frame
            // list's buffers. Nothing more when the camera's world is gone,
            // or no camera filled the list.
            virtual void BuildDrawData(VisibilityList& framelist);
        };
    }
}
