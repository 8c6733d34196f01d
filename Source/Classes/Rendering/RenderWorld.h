#pragma once

#include <array>
#include <memory>

#include "Core/Object.h"
#include "Math/Vec3.h"

namespace Veltrane
{
    class World;
}

namespace Veltrane::Render
{
    class RenderOctreeNode;

    // The render thread's mirror of a world, made with the world. Render
    // nodes join it by command; for now it keeps the world's values it is
    // given, and drawing comes with the render thread.
    class RenderWorld : public Object
    {
    public:
        // Set once by the world before anything is sent to the render thread.
        std::weak_ptr<World> world;
        // Two colours the world gives it when both are made.
        std::array<Vec3, 2> colors;
        Vec3 ambientlight = Vec3(0.25f);
        // The root cell of the world's octree.
        std::shared_ptr<RenderOctreeNode> octree;

        ~RenderWorld() override;

        virtual void SetAmbientLight(const Vec3& color);
        virtual void SetOctree(std::shared_ptr<RenderOctreeNode> root);
    };
}
