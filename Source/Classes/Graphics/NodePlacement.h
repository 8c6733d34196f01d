#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "Math/Mat4.h"
#include "Math/Quat.h"
#include "Math/Vec3.h"
#include "Math/Vec4.h"

namespace Veltrane
{
    namespace Render
    {
        class RenderNode;
    }

    // One node's new placement, as Render::RenderNode::SetTransform takes it.
    struct NodePlacement
    {
        std::shared_ptr<Render::RenderNode> node;
        Mat4 matrix;
        Vec3 position;
        Quat rotation;
        Vec3 scale;
        Vec4 color;
        Vec3 velocity;
    };

    // The placements of a frame's moved nodes, which the main thread hands
    // over in one command instead of one per node. The render thread
    // empties the list once it has applied it and hands it back by
    // clearing the flag, so the main thread fills the same memory again.
    struct NodePlacements
    {
        std::vector<NodePlacement> placements;
        // Set by the main thread as it posts the list.
        std::atomic<bool> posted{false};
    };
}
