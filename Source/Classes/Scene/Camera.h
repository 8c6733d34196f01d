#pragma once

#include <memory>

#include "Math/Vec4.h"
#include "Scene/Entity.h"

namespace Veltrane
{
    enum ProjectionMode : int32_t
    {
        PROJECTION_ORTHOGRAPHIC = 1,
        PROJECTION_PERSPECTIVE = 2,
    };

    // What a camera clears before it draws (0: nothing).
    enum ClearMode : int32_t
    {
        CLEAR_COLOR = 1,
        CLEAR_DEPTH = 2,
    };

    // Minimal for now: a camera that keeps its settings.
    class Camera : public Entity
    {
    public:
        int projectionmode = PROJECTION_PERSPECTIVE;
        Vec4 clearcolor;
        int clearmode = CLEAR_COLOR | CLEAR_DEPTH;
        bool depthprepass = true;

        using Entity::Copy;
        using Entity::Instantiate;
        std::shared_ptr<Entity> Copy(std::shared_ptr<World> world, bool recursive, bool flag) override;
        std::shared_ptr<Entity> Instantiate(std::shared_ptr<World> world, bool recursive, bool flag) override;

        virtual void SetClearColor(const Vec4& color);
        virtual void SetClearMode(int mode);
        virtual void SetDepthPrepass(bool enable);
    };

    // Null after an "Error: " line for a mode other than the two projections.
    std::shared_ptr<Camera> CreateCamera(std::shared_ptr<World> world, int projection = PROJECTION_PERSPECTIVE);
}
