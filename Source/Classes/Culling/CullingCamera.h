#pragma once

#include <array>
#include <memory>

#include "Math/Vec2.h"
#include "Math/Vec4.h"
#include "Math/iVec3.h"
#include "Culling/CullingNode.h"
#include "Culling/LightDescriptor.h"

namespace Veltrane
{
    namespace Render
    {
        class RenderCamera;
    }

    namespace Culling
    {
        class VisibilityList;

        // The culling thread's copy of a camera. Once per culling pass the
        // world asks it for its list: it rebuilds its view volume from its
        // transform, projection and target size, walks the world's octree
        // gathering what it sees, and builds its light-cluster table. Its
        // render camera keeps it current by commands.
        //
        // Culling thread only once made.
        class CullingCamera : public CullingNode
        {
        public:
            bool lighting = true;
            float tessellation = 0.0f;
            // The side of a square orthographic view, used with usefixedsize.
            float fixedorthosize = 0.0f;
            bool usefixedsize = false;
            int pipelineflagoverride = -1;
            // The camera's own target; null: the pass's.
            std::shared_ptr<CullingBuffer> cullingbuffer;
            iVec3 clustergrid = iVec3(16, 8, 24);
            bool hasviewport = false;
            // x, y, width, height.
            Vec4 viewport;
            bool refraction = false;
            std::weak_ptr<Render::RenderCamera> rendercamera;
            // The render camera's number, given when it is made: the pass
            // lists cameras in the order they were made.
            int cameranumber = 0;
            // 2: two views side by side, each half the width.
            int views = 1;
            float zoom = 1.0f;
            bool nodesurfaces = false;
            // Near and far.
            Vec2 range = Vec2(0.1f, 1000.0f);
            // The matrix at the last light-cluster pass.
            Mat4 viewmatrix;
            int projectionmode = 2;
            // Eight corners: the far and near rectangles of the view.
            std::shared_ptr<Core::ConvexHull> frustum;
            int rendermode = 15;
            // Bit 0 (CLEAR_COLOR): the sky is drawn.
            int clearmode = 1;
            // The render camera can switch the world's sky off for itself.
            bool drawsky = true;
            // The world-space hulls of this camera's light-grid cells: each
            // camera keeps its own, so lights binned for another camera in
            // the same pass never meet this one's stale cells.
            Core::LightCellHulls cellhulls;

            // Commands, from the render camera.
            virtual void SetRenderMode(int mode);
            virtual void SetLighting(bool lighting);
            virtual void SetNodeSurfaces(bool enable);
            virtual void SetCullingBuffer(std::shared_ptr<CullingBuffer> buffer);
            virtual void SetRefraction(bool refraction);
            virtual void SetTessellation(float level);
            virtual void SetClearMode(int mode);
            // All zero switches the viewport off.
            virtual void SetViewport(int x, int y, int width, int height);
            virtual void SetZoom(float zoom);
            virtual void SetProjectionMode(int mode);
            virtual void SetRange(float nearrange, float farrange);
            virtual void SetRenderCamera(std::weak_ptr<Render::RenderCamera> camera);
            virtual void SetDrawSky(bool enable);
            // Also enters the camera in the world's camera list.
            void SetWorld(std::shared_ptr<CullingWorld> world) override;

            // The kind of light the camera is; -1: a camera.
            virtual int GetLightKind() const;
            // The camera's list in the frame list, refilled; null once the
            // render camera is gone.
            virtual std::shared_ptr<CameraVisibilityList> Cull(CullingWorld& world, CullingBuffer& buffer,
                                                                 VisibilityList& framelist);
            virtual void BuildLightClusters(VisibilityList& framelist, CameraVisibilityList& list, CullingBuffer& buffer);
            virtual void UpdateFrustum(const CullingBuffer& buffer);
            // The eight corners of a view in world space, in the order of a
            // box hull's points. A mode other than the two projections
            // leaves them as they are.
            virtual void BuildFrustumCorners(int mode, const Mat4& matrix, const Vec2& range, float aspect, float zoom,
                                             int width, int height, std::array<Vec3, 8>& corners);
            // A world point in pixels of the buffer (x, y, y up) and depth
            // over the far range (z), seen with the matrix of the last light
            // pass. A point at or behind a perspective camera goes to the
            // buffer's edge on its side, depth 0. A mode other than the two
            // projections prints an "Error: " line and gives zero.
            virtual Vec3 Project(const Vec3& point, const CullingBuffer& buffer);
            // Project for a point already in the camera's space (the
            // inverse of the view matrix applied): callers projecting many
            // points invert the matrix once.
            Vec3 ProjectFromView(const Vec3& point, const CullingBuffer& buffer);
            // The world point at screen x and y (0 to 1) and depth z (times
            // the far range, at least the near range).
            virtual Vec3 Unproject(const Vec3& point, const CullingBuffer& buffer);
            Vec3 UnProject(const Vec3& point, const CullingBuffer& buffer) { return Unproject(point, buffer); }

            // Width over height of the buffer, each view's width when there
            // are two; 1 for a buffer without a size.
            float GetAspect(const CullingBuffer& buffer) const;
            // The orthographic view's width and height for a buffer of the size.
            Vec2 GetOrthographicExtents(int width, int height) const;

        private:
            Vec2 OrthographicExtents(int width, int height, float zoom) const;
        };
    }
}
