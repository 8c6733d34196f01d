/*
 * Receives a camera's settings on the render thread and sorts them by who needs them. Projection
 * mode, range, zoom and viewport are posted on to the culling camera and not kept here; the rest
 * are stored for drawing. Entering a world also introduces this camera to its culling camera and
 * to the world's camera list.
 */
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
            // The cast is unchecked: it relies on the node having been constructed with a culling
            // camera.
            return std::static_pointer_cast<Culling::CullingCamera>(node.cullingnode);
        }
    }

    RenderCamera::RenderCamera() : RenderNode(std::make_shared<Culling::CullingCamera>())
    {
        idcount = RecordUnits;
        // Sixteen floats per unit: 9 x 16 = 144, all zero at first.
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
        // Weak, because this node already owns the culling camera: a strong reference back would
        // form a cycle and neither would be freed.
        std::weak_ptr<RenderCamera> self = std::static_pointer_cast<RenderCamera>(Self());
        Culling::PostCullingCommand(RenderCameraDetail::CullingCameraOf(*this), "SetRenderCamera",
                                    &Culling::CullingCamera::SetRenderCamera, self);
        // Has to come before the base call, which moves value away. A null world gets no entry but
        // is still passed to the base.
        if (value) value->cameras.push_back(self);
        RenderNode::SetWorld(std::move(value));
    }

    void RenderCamera::SetGamma(float value) { gamma = value; }
    void RenderCamera::SetWireframe(bool on) { wireframe = on; }
    void RenderCamera::SetRefraction(bool on) { refraction = on; }
    void RenderCamera::SetTessellation(float level) { tessellation = level; }
    void RenderCamera::Render() { renderedonce = false; }

    void RenderCamera::SetRealtime(bool on)
    {
        realtime = on;
        // Leaving realtime mode asks for one more draw, just as Render does; entering it leaves
        // the flag alone.
        if (!on) renderedonce = false;
    }

    void RenderCamera::SetDepthPrepass(bool on) { depthprepass = on; }
    void RenderCamera::SetClearMode(int mode) { clearmode = mode; }
    void RenderCamera::SetClearColor(const Vec4& color) { clearcolor = color; }
    void RenderCamera::SetRenderMode(int mode) { rendermode = mode; }

    void RenderCamera::SetFog(bool mode, const Vec2& range, const Vec4& color, const Vec2& angle)
    {
        fogmode = mode;
        fogrange = range;
        fogcolor = color;
        fogangle = angle;
    }

    void RenderCamera::SetLighting(bool on) { lighting = on; }
    void RenderCamera::SetAuxiliaryBuffers(bool on) { auxiliarybuffers = on; }

    void RenderCamera::SetProjectionMatrix(const Mat4& matrix)
    {
        projection = matrix;
        // No setter here clears this again, so a later projection command still reaches the
        // culling camera but does not lift the custom matrix.
        customprojection = true;
    }

    void RenderCamera::SetRenderValue(int value) { rendervalue = value; }
    void RenderCamera::SetClusterGrid(int, int, int) {}
}
