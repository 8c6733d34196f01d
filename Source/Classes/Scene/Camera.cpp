#include "Scene/Camera.h"

#include "Core/Print.h"

namespace Veltrane
{
    void Camera::SetClearColor(const Vec4& color)
    {
        clearcolor = color;
    }

    void Camera::SetClearMode(int mode)
    {
        clearmode = mode;
    }

    void Camera::SetDepthPrepass(bool enable)
    {
        depthprepass = enable;
    }

    std::shared_ptr<Camera> CreateCamera(std::shared_ptr<World> world, int projection)
    {
        if (projection != PROJECTION_ORTHOGRAPHIC && projection != PROJECTION_PERSPECTIVE)
        {
            Print("Error: Camera projection mode must be orthographic or perpective at creation.");
            return nullptr;
        }
        auto camera = std::make_shared<Camera>();
        camera->world = world;
        camera->projectionmode = projection;
        return camera;
    }
}
