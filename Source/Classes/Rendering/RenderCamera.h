#pragma once

#include <memory>

#include "Math/Mat4.h"
#include "Math/Vec2.h"
#include "Math/Vec4.h"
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

        // What the camera's own commands set; drawing reads them.
        float gamma = 1.0f;
        bool wireframe = false;
        bool refraction = false;
        float tessellation = 0.0f;
        bool realtime = true;
        // Cleared by Render: a camera that is not realtime draws once more.
        bool renderedonce = false;
        bool depthprepass = true;
        int clearmode = 3;
        Vec4 clearcolor = Vec4(0.0f, 0.0f, 0.0f, 0.0f);
        int rendermode = 15;
        bool fogmode = false;
        Vec2 fogrange = Vec2(0.0f, 100.0f);
        Vec4 fogcolor = Vec4(1.0f, 1.0f, 1.0f, 1.0f);
        Vec2 fogangle = Vec2(0.0f, 35.0f);
        bool lighting = true;
        bool auxiliarybuffers = false;
        Mat4 projection;
        bool customprojection = false;
        int rendervalue = 0;

        virtual void SetGamma(float value);
        virtual void SetWireframe(bool on);
        virtual void SetRefraction(bool on);
        virtual void SetTessellation(float level);
        virtual void Render();
        virtual void SetRealtime(bool on);
        virtual void SetDepthPrepass(bool on);
        virtual void SetClearMode(int mode);
        virtual void SetClearColor(const Vec4& color);
        virtual void SetRenderMode(int mode);
        virtual void SetFog(bool mode, const Vec2& range, const Vec4& color, const Vec2& angle);
        virtual void SetLighting(bool on);
        virtual void SetAuxiliaryBuffers(bool on);
        // The camera's matrices stay as given from then on.
        virtual void SetProjectionMatrix(const Mat4& matrix);
        virtual void SetRenderValue(int value);
        virtual void SetClusterGrid(int x, int y, int z);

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
