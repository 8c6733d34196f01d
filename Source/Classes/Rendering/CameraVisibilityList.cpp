/*
 * Resets a camera's gathered results between passes and adds its cluster table to the buffer
 * shared by the cameras of a frame. BuildDrawData has to run after culling has filled the table.
 */
#include "Rendering/CameraVisibilityList.h"

#include <algorithm>
#include <atomic>

#include "Core/IDSystem.h"
#include "Rendering/CullingCamera.h"
#include "Rendering/CullingWorld.h"
#include "Rendering/RenderCamera.h"
#include "Rendering/RenderMesh.h"
#include "Rendering/RenderNode.h"
#include "Rendering/SurfaceBatch.h"
#include "Rendering/VisibilityList.h"

namespace Veltrane::Culling
{
    namespace CameraVisibilityListDetail
    {
        std::atomic<uint64_t> sequencecounter{1};

        void PadToFour(std::vector<int32_t>& values)
        {
            // Rounds up to a multiple of four with zeros: 5 values become 8, while 8 or none stay
            // as they are.
            values.resize((values.size() + 3) / 4 * 4, 0);
        }
    }

    void CameraVisibilityList::Clear()
    {
        visiblerendernodes.clear();
        visiblehandles.clear();
        skeletons.clear();
        directionalids.clear();
        for (auto& map : surfacebatches) map.clear();
        std::fill(clustertable.begin(), clustertable.end(), 0);
        needsrefraction = false;
    }

    void CameraVisibilityList::BuildDrawData(const std::shared_ptr<Render::RenderCamera>& rendercamera,
                                             VisibilityList& framelist)
    {
        // Stamped before the world check, so the stamp changes even when nothing is appended.
        sequence = CameraVisibilityListDetail::sequencecounter.fetch_add(1);
        // The camera's world as the culling thread knows it: the render
        // node's own link is the render thread's to read.
        auto camera = std::static_pointer_cast<CullingCamera>(rendercamera->cullingnode);
        if (camera->world.expired()) return;
        CameraVisibilityListDetail::PadToFour(clustertable);
        ++framelist.statistics.cameras;
        // Counted in int32_t elements and read before the insert, which makes it the index of this
        // table's first value.
        clusteroffset = int(framelist.clusters.size());
        framelist.clusters.insert(framelist.clusters.end(), clustertable.begin(), clustertable.end());
    }
}
