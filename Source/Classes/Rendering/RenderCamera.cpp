#include "Rendering/RenderCamera.h"

#include "Rendering/CullingCamera.h"
#include "Rendering/CullingThreadManager.h"
#include "Rendering/RenderWorld.h"

namespace Veltrane::Render
{
    namespace RenderCameraDetail
    {
        std::shared_ptr<Culling::CullingCamera> CullingCameraOf(const RenderNode& node)
        {
            return std::static_pointer_cast<Culling::CullingCamera>(node.cullingnode);
        }
    }

    RenderCamera::RenderCamera() : RenderNode(std::make_shared<Culling::CullingCamera>())
    {
        idcount = RecordUnits;
        gpurecord.assign(RecordUnits * 16, 0.0f);
        renderable = true;
        occlusionculling = true;
    }

    void RenderCamera::SetProjectionMode(int mode)
    {
        Culling::PostCullingCommand(RenderCameraDetail::CullingCameraOf(*this), "SetProjectionMode",
                                    &Culling::CullingCamera::SetProjectionMode, mode);
    }

    void RenderCamera::SetRange(float nearrange, float farrange)
    {
        Culling::PostCullingCommand(RenderCameraDetail::CullingCameraOf(*this), "SetRange",
                                    &Culling::CullingCamera::SetRange, nearrange, farrange);
    }

    void RenderCamera::SetZoom(float zoom)
    {
        Culling::PostCullingCommand(RenderCameraDetail::CullingCameraOf(*this), "SetZoom",
                                    &Culling::CullingCamera::SetZoom, zoom);
    }

    void RenderCamera::SetViewport(int x, int y, int width, int height)
    {
        Culling::PostCullingCommand(RenderCameraDetail::CullingCameraOf(*this), "SetViewport",
                                    &Culling::CullingCamera::SetViewport, x, y, width, height);
    }

    void RenderCamera::SetWorld(std::shared_ptr<RenderWorld> value)
    {
        std::weak_ptr<RenderCamera> self = std::static_pointer_cast<RenderCamera>(Self());
        Culling::PostCullingCommand(RenderCameraDetail::CullingCameraOf(*this), "SetRenderCamera",
                                    &Culling::CullingCamera::SetRenderCamera, self);
        if (value) value->cameras.push_back(self);
        RenderNode::SetWorld(std::move(value));
    }
}
