/*
 * Finds what a camera sees and records it in that camera's list within the frame list. The setters
 * only store values; Cull reads them on the next pass. It rebuilds the frustum from the matrix and
 * buffer size, clears the list, lets the octree fill it, prepares the cluster table and finally
 * sorts the batches. Lights share this path, with GetLightKind deciding which steps apply to them.
 */
#include "Rendering/CullingCamera.h"

#include <algorithm>
#include <cmath>

#include "Math/ConvexHull.h"
#include "Rendering/CameraVisibilityList.h"
#include "Rendering/CullingBuffer.h"
#include "Rendering/CullingOctreeNode.h"
#include "Rendering/CullingThreadManager.h"
#include "Rendering/CullingWorld.h"
#include "Rendering/RenderCamera.h"
#include "Rendering/SurfaceBatch.h"
#include "Rendering/VisibilityList.h"
#include "Scene/Camera.h"

namespace Veltrane::Culling
{
    namespace CullingCameraDetail
    {
        // 3072 cells after one leading entry, which holds the index where the directional part
        // starts.
        constexpr int ClusterTableSize = 16 * 8 * 24 + 1;
    }

    void CullingCamera::SetRenderMode(int mode)
    {
        rendermode = mode;
    }

    void CullingCamera::SetLighting(bool value)
    {
        lighting = value;
    }

    void CullingCamera::SetNodeSurfaces(bool enable)
    {
        nodesurfaces = enable;
    }

    void CullingCamera::SetCullingBuffer(std::shared_ptr<CullingBuffer> buffer)
    {
        cullingbuffer = std::move(buffer);
    }

    void CullingCamera::SetRefraction(bool value)
    {
        refraction = value;
    }

    void CullingCamera::SetTessellation(float level)
    {
        tessellation = level;
    }

    void CullingCamera::SetClearMode(int mode)
    {
        clearmode = mode;
    }

    void CullingCamera::SetViewport(int x, int y, int width, int height)
    {
        // Four zeros mean no viewport; the old rectangle then stays stored but is not used.
        hasviewport = x != 0 || y != 0 || width != 0 || height != 0;
        if (hasviewport) viewport = Vec4(float(x), float(y), float(width), float(height));
    }

    void CullingCamera::SetZoom(float value)
    {
        zoom = value;
    }

    void CullingCamera::SetProjectionMode(int mode)
    {
        projectionmode = mode;
    }

    void CullingCamera::SetRange(float nearrange, float farrange)
    {
        range = Vec2(nearrange, farrange);
    }

    void CullingCamera::SetRenderCamera(std::weak_ptr<Render::RenderCamera> camera)
    {
        rendercamera = std::move(camera);
    }

    void CullingCamera::SetWorld(std::shared_ptr<CullingWorld> value)
    {
        CullingNode::SetWorld(value);
        // Only cameras that are not lights join the world's camera list. A null world goes no
        // further than the base class.
        if (value && GetLightKind() < 0)
            value->cameras.push_back(std::static_pointer_cast<CullingCamera>(Self()));
    }

    int CullingCamera::GetLightKind() const
    {
        // A negative kind means this is not a light; SetWorld and Cull both test for it.
        return -1;
    }

    std::shared_ptr<CameraVisibilityList> CullingCamera::Cull(CullingWorld& cullingworld, CullingBuffer& buffer,
                                                                VisibilityList& framelist)
    {
        // Has to precede the traversal, which tests against this hull. It also runs when the
        // render camera is gone and no list is returned.
        UpdateFrustum(buffer);
        auto camera = rendercamera.lock();
        if (!camera) return nullptr;
        // The frame list's map holds the render camera from here on, so the
        // reference taken here is never the last one on this thread.
        auto& list = framelist.cameralists[camera];
        if (!list) list = CullingThreadManager::CreateVisibilityList();
        list->Clear();
        list->rendermode = rendermode;
        int lightkind = GetLightKind();
        // Only plain cameras and lights of kind 0 get a cluster table.
        bool builds = lightkind < 0 || lightkind == 0;
        if (lighting && builds)
        {
            list->clustergrid = clustergrid;
            // Clear keeps the padded size of a reused list, so this cuts 3076 entries back to 3073
            // and BuildLightClusters appends at the same index each pass.
            list->clustertable.resize(CullingCameraDetail::ClusterTableSize, 0);
        }
        if (renderlayers != 0)
        {
            if (cullingworld.octree)
            {
                GatherContext context;
                context.list = list.get();
                context.batches = &list->surfacebatches;
                context.world = &cullingworld;
                context.buffer = &buffer;
                context.camera = this;
                // Points at the key inside the frame list, not at the local reference, which ends
                // with this call.
                context.rendercamera = &framelist.cameralists.find(camera)->first;
                context.SetFrustum(frustum.get());
                context.position = matrix.GetTranslation();
                context.renderlayers = renderlayers;
                context.lightkind = lightkind;
                context.nodesurfaces = nodesurfaces;
                cullingworld.octree->Traverse(context, projectionmode, true, true, -1);
            }
            if (builds) BuildLightClusters(framelist, *list, buffer);
        }
        // Runs after the traversal, when the batches are filled. The map's index becomes the
        // shadow class, so batches from map 1, a light's static casters, get class 1.
        for (int shadowclass = 0; shadowclass < int(list->surfacebatches.size()); ++shadowclass)
            for (auto& [mesh, batch] : list->surfacebatches[shadowclass])
            {
                batch->shadowclass = shadowclass;
                batch->SortInstances();
            }
        return list;
    }

    void CullingCamera::BuildLightClusters(VisibilityList&, CameraVisibilityList& list, CullingBuffer&)
    {
        if (!lighting)
        {
            // An empty table makes BuildDrawData append nothing for this camera.
            list.clustertable.clear();
            return;
        }
        if (world.expired()) return;
        viewmatrix = matrix;
        list.viewmatrix = matrix.Inverse();
        // No light reaches a cluster yet: every cell is empty, and the
        // directional part holds no ids.
        auto& table = list.clustertable;
        std::fill(table.begin(), table.end(), -1);
        // With 3073 entries, this stores 3073, the index of the zero pushed next, which stands for
        // an empty directional part. The resize then pads 3074 entries to 3076.
        table[0] = int32_t(table.size());
        table.push_back(0);
        table.resize((table.size() + 3) / 4 * 4, 0);
    }

    void CullingCamera::UpdateFrustum(const CullingBuffer& buffer)
    {
        SyncPrevious();
        // The box only supplies a hull with eight points; their positions are overwritten below.
        if (!frustum) frustum = CreateBoxConvexHull(1.0f, 1.0f, 1.0f);
        // With two views each gets half the width: a 1920 by 1080 buffer gives 960 / 1080, an
        // aspect of about 0.89.
        int width = views == 2 ? buffer.width / 2 : buffer.width;
        // A target without a size yet gives a square view rather than an
        // infinite one.
        float aspect = width > 0 && buffer.height > 0 ? float(width) / float(buffer.height) : 1.0f;
        std::array<Vec3, 8> corners;
        // Starts from the hull's current points, because BuildFrustumCorners writes nothing for a
        // projection mode it does not handle.
        std::copy_n(frustum->points.begin(), corners.size(), corners.begin());
        BuildFrustumCorners(projectionmode, matrix, range, aspect, zoom, buffer.width, buffer.height, corners);
        for (int n = 0; n < int(corners.size()); ++n) frustum->SetVertexPosition(n, corners[n], false);
        // Called once, after all eight corners have moved.
        frustum->Update();
    }

    void CullingCamera::BuildFrustumCorners(int mode, const Mat4& m, const Vec2& nearfar, float aspect, float zoomfactor,
                                            int width, int height, std::array<Vec3, 8>& corners)
    {
        float nearrange = nearfar.x, farrange = nearfar.y;
        if (mode == PROJECTION_PERSPECTIVE)
        {
            // The tangent of 45 degrees is 1, so f is 1 / zoom. At zoom 1, aspect 2 and far range
            // 1000, the far plane reaches 1000 up and 2000 sideways from the axis; zoom 2 halves
            // both.
            float f = std::tan(45.0f * 3.14159265358979f / 180.0f) / zoomfactor;
            float hn = nearrange * f, gn = hn * aspect, hf = farrange * f, gf = hf * aspect;
            corners = {Vec3(-gn, -hn, nearrange), Vec3(gn, -hn, nearrange), Vec3(gf, -hf, farrange),
                       Vec3(-gf, -hf, farrange),  Vec3(-gn, hn, nearrange), Vec3(gn, hn, nearrange),
                       Vec3(gf, hf, farrange),    Vec3(-gf, hf, farrange)};
        }
        else if (mode == PROJECTION_ORTHOGRAPHIC)
        {
            // The extent is the pixel size divided by zoom: 800 by 600 at zoom 100 covers 8 by 6
            // units, giving x = 4 and y = 3. A fixed size replaces both with a square and ignores
            // zoom.
            float w = hasviewport ? viewport.z : float(width), h = hasviewport ? viewport.w : float(height);
            w /= zoomfactor;
            h /= zoomfactor;
            if (usefixedsize) w = h = fixedorthosize;
            float x = w * 0.5f, y = h * 0.5f;
            corners = {Vec3(-x, y, nearrange),  Vec3(x, y, nearrange),  Vec3(x, -y, nearrange),
                       Vec3(-x, -y, nearrange), Vec3(-x, y, farrange),  Vec3(x, y, farrange),
                       Vec3(x, -y, farrange),   Vec3(-x, -y, farrange)};
        }
        else
            return;
        // The corners were built in camera space; the matrix moves them to where the camera
        // stands.
        for (Vec3& corner : corners) corner = m * corner;
    }
}
