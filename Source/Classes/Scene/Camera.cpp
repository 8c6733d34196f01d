#include "Scene/Camera.h"

#include <utility>

#include "Core/Print.h"

namespace Veltrane
{
    namespace
    {
        std::shared_ptr<Camera> MakeLike(const Camera& source, std::shared_ptr<World> world)
        {
            auto camera = CreateCamera(std::move(world), source.projectionmode);
            camera->clearcolor = source.clearcolor;
            camera->clearmode = source.clearmode;
            camera->depthprepass = source.depthprepass;
            return camera;
        }
    }

    std::shared_ptr<Entity> Camera::Copy(std::shared_ptr<World> world, bool recursive, bool flag)
    {
        return CopyInto(MakeLike(*this, std::move(world)), true, recursive, flag);
    }

    std::shared_ptr<Entity> Camera::Instantiate(std::shared_ptr<World> world, bool recursive, bool flag)
    {
        return CopyInto(MakeLike(*this, std::move(world)), false, recursive, flag);
    }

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
