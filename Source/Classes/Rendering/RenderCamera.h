#pragma once

#include <memory>

#include "Math/Mat4.h"
#include "Rendering/RenderNode.h"

namespace Veltrane::Render
{
    // The render thread's mirror of a camera: a render node whose culling
    // mirror is a culling camera, so the culling thread builds a list for
    // it each pass. It passes its projection settings on to the culling
    // camera by command. Its record, targets and projection for drawing come
    // with the camera's renderer.
    //
    // Render thread only once made.
    class RenderCamera : public RenderNode
    {
    public:
        // A camera's record is nine units.
        static constexpr int RecordUnits = 9;

        RenderCamera();

        // The view matrix of the visibility list being drawn: the inverse of
        // the camera's matrix when culling saw it.
        Mat4 cullingviewmatrix;

        // Commands, forwarded to the culling camera.
        virtual void SetProjectionMode(int mode);
        virtual void SetRange(float nearrange, float farrange);
        virtual void SetZoom(float zoom);
        virtual void SetViewport(int x, int y, int width, int height);
        // Also enters the camera in the render world's camera list and
        // makes the culling camera know it.
        void SetWorld(std::shared_ptr<RenderWorld> world) override;
    };
}
