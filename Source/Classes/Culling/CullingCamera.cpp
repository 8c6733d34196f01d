/*
 * Turns a camera's stored settings into a visibility list once per culling pass, and converts
 * points between world and screen. The setters only store values; the next Cull reads them,
 * rebuilds the view volume, walks the octree into the list, bins the lights and then sorts what
 * was gathered. Light binning can call Cull again on shadow-casting lights with the same frame
 * list, so one camera's call may fill several lists. It also records the matrix that Project and
 * Unproject use, so those two follow the last binned pass rather than later moves.
 */
#include "Culling/CullingCamera.h"

#include <algorithm>
#include <cmath>

#include "Core/Print.h"
#include "Math/ConvexHull.h"
#include "Culling/CameraVisibilityList.h"
#include "Culling/CullingBuffer.h"
#include "Culling/CullingLight.h"
#include "Culling/CullingOctreeNode.h"
#include "Culling/CullingThreadManager.h"
#include "Culling/CullingWorld.h"
#include "Culling/SortedObject.h"
#include "Culling/SurfaceBatch.h"
#include "Culling/VisibilityList.h"
#include "Graphics/CameraModes.h"

namespace Veltrane::Culling
{
    namespace CullingCameraDetail
    {
        // One entry per cell of the default 16 x 8 x 24 grid plus the leading entry: 3072 + 1 =
        // 3073. It is a constant, so a different clustergrid does not resize the table by itself.
        constexpr int ClusterTableSize = 16 * 8 * 24 + 1;

        // tan 45 degrees over the zoom.
        float FocalFactor(float zoom)
        {
            // The tangent of 45 degrees is 1, so the result is about 1 / zoom: half the view's
            // height at distance 1. Zoom 2 gives 0.5, a view half as tall. A zoom of 0 would
            // divide by zero.
            return std::tan(45.0f * 3.14159265358979f / 180.0f) / zoom;
        }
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
        // Switching off leaves the old rectangle in viewport, so readers must test hasviewport
        // first.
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

    void CullingCamera::SetDrawSky(bool enable)
    {
        drawsky = enable;
    }

    void CullingCamera::SetWorld(std::shared_ptr<CullingWorld> value)
    {
        CullingNode::SetWorld(value);
        // Lights share this class but report a kind of 0 or more, which keeps them out of the
        // world's camera list. A null world only reaches the base class.
        if (value && GetLightKind() < 0)
            value->cameras.push_back(std::static_pointer_cast<CullingCamera>(Self()));
    }

    int CullingCamera::GetLightKind() const
    {
        return -1;
    }

    std::shared_ptr<CameraVisibilityList> CullingCamera::Cull(CullingWorld& cullingworld, CullingBuffer& buffer,
                                                                VisibilityList& framelist)
    {
        UpdateFrustum(buffer);
        auto camera = rendercamera.lock();
        if (!camera) return nullptr;
        // The frame list holds the render camera from here on, so the
        // reference taken here is never the last one on this thread.
        // A copy, not the slot: the lights culled for their shadow views
        // below add slots of their own, which may move this one.
        auto& slot = framelist.cameralists.Slot(camera, cameranumber);
        // A slot already filled for this camera keeps its list, which is why the list is cleared
        // before use.
        if (!slot) slot = CullingThreadManager::CreateVisibilityList();
        std::shared_ptr<CameraVisibilityList> list = slot;
        list->Clear();
        list->cullingcamera = this;
        list->rendermode = rendermode;
        int lightkind = GetLightKind();
        // Cameras and probes (kind 0) get light clusters. Other lights do not, which also ends the
        // recursion: a light culled from BuildLightClusters for its shadow view never enters that
        // method itself.
        bool builds = lightkind < 0 || lightkind == 0;
        if (lighting && builds)
        {
            list->clustergrid = clustergrid;
            list->clustertable.resize(CullingCameraDetail::ClusterTableSize, 0);
        }
        // With no layer bits set, both the octree walk and the light clusters are skipped and the
        // list stays empty. A missing octree skips only the walk.
        if (renderlayers != 0)
        {
            if (cullingworld.octree)
            {
                // The context carries raw pointers to locals of this call, the list and render
                // camera among them, so it must not be kept after Traverse returns.
                GatherContext context;
                context.list = list.get();
                context.batches = &list->surfacebatches;
                context.world = &cullingworld;
                context.buffer = &buffer;
                context.camera = this;
                context.rendercamera = &camera;
                context.SetFrustum(frustum.get());
                context.position = matrix.GetTranslation();
                context.renderlayers = renderlayers;
                context.lightkind = lightkind;
                context.nodesurfaces = nodesurfaces;
                cullingworld.octree->Traverse(context, projectionmode, true, true, -1);
            }
            if (builds) BuildLightClusters(framelist, *list, buffer);
        }
        for (int shadowclass = 0; shadowclass < int(list->surfacebatches.size()); ++shadowclass)
            for (auto& [mesh, batch] : list->surfacebatches[shadowclass])
            {
                // The position in the map array becomes the batch's shadow class, so a light's
                // dynamic and static casters stay apart.
                batch->shadowclass = shadowclass;
                batch->SortInstances();
            }
        SortSlots(list->skeletons);
        // Back to front is the shader batches' business; here the sort key
        // orders them, ties in gathering order.
        list->sortedobjects.sort([](const auto& a, const auto& b) { return a->sortkey < b->sortkey; });
        // Numbered only after the sort, so index is the place in sorted order. Keys 5, 2, 5 become
        // 2, 5, 5 with indices 0, 1, 2, and the two 5s keep their gathering order.
        int index = 0;
        for (const auto& sorted : list->sortedobjects) sorted->index = index++;
        return list;
    }

    void CullingCamera::BuildLightClusters(VisibilityList& framelist, CameraVisibilityList& list, CullingBuffer& buffer)
    {
        if (!lighting)
        {
            list.clustertable.clear();
            return;
        }
        auto cullingworld = world.lock();
        if (!cullingworld) return;
        viewmatrix = matrix;
        list.viewmatrix = matrix.Inverse();
        list.clustermap.clear();
        const int lightkind = GetLightKind();
        if (lightkind < 0 || lightkind == CullingLight::LIGHT_PROBE)
        {
            CullingThreadManager* manager = CullingThreadManager::Get();
            const int64_t pass = manager ? int64_t(manager->passcount) : 0;
            // Stops short of the directional kind: those lights have no cell to be binned into and
            // are taken from the world's own list further down.
            for (int kind = 0; kind < CullingLight::LIGHT_DIRECTIONAL; ++kind)
            {
                // A probe bins no other probes.
                if (kind == CullingLight::LIGHT_PROBE && lightkind >= 0) continue;
                for (const auto& light : list.lights[size_t(kind)])
                {
                    // A light whose linked light is still alive is not binned, yet it can still
                    // have its shadow view culled below. The descriptor is refreshed first so that
                    // Bin works from current values.
                    if (light->linkedlight.expired())
                    {
                        light->RefreshDescriptor();
                        light->descriptor.Bin(*this, buffer, list.clustermap, cellhulls, clustergrid);
                    }
                    // The flag may drop here while this camera still carries on. For a request
                    // stamped 7, pass 7 leaves it set; in pass 8 the first camera to meet it
                    // clears it and goes on, and later cameras stop at this test.
                    if (!light->shadowupdaterequested || !light->shadows) continue;
                    // Every camera of the pass that meets the request sees
                    // it; a later pass forgets it.
                    if (light->shadowrequestframe != pass) light->shadowupdaterequested = false;
                    if (kind == CullingLight::LIGHT_PROBE) continue;
                    auto shadowcamera = light->rendercamera.lock();
                    if (!shadowcamera) continue;
                    // The light's own list is filed under its render camera
                    // in the frame list; culled once per pass.
                    if (framelist.cameralists.count(shadowcamera)) continue;
                    CullingBuffer shadowbuffer;
                    shadowbuffer.width = shadowbuffer.height = 512;
                    if (light->Cull(*cullingworld, shadowbuffer, framelist)) list.shadowviews.push_back(shadowcamera);
                }
            }
        }
        std::fill(list.clustertable.begin(), list.clustertable.end(), -1);
        // Works on the world's shared list and prunes it on the way: lights that are gone, or
        // whose render node is, are erased. The iterator moves on before the filters below, so
        // their continue cannot loop on the same entry.
        for (auto entry = cullingworld->directionallights.begin(); entry != cullingworld->directionallights.end();)
        {
            auto light = entry->lock();
            if (!light || light->rendernode.expired())
            {
                entry = cullingworld->directionallights.erase(entry);
                continue;
            }
            ++entry;
            // One shared layer bit is enough: layers 6 and 2 meet in bit 1, layers 4 and 2 do not.
            if (!(light->renderlayers & renderlayers) || light->GetHidden()) continue;
            // A directional light counts only for the camera it is bound to; an unbound one locks
            // to null and is skipped.
            if (light->boundcamera.lock().get() != this) continue;
            list.directionalids.push_back(light->id);
            list.visiblehandles.push_back(light->idhandle);
        }
        // Must come last, since the table is laid out from both the cluster map and the
        // directional ids.
        list.WriteClusterTable();
    }

    void CullingCamera::UpdateFrustum(const CullingBuffer& buffer)
    {
        SyncPrevious();
        // The box supplies the faces once; later passes only move its eight corners.
        if (!frustum) frustum = CreateBoxConvexHull(1.0f, 1.0f, 1.0f);
        float aspect = GetAspect(buffer);
        std::array<Vec3, 8> corners;
        // Starts from the present corners, so an unknown projection mode writes the same values
        // back instead of uninitialised ones.
        std::copy_n(frustum->points.begin(), corners.size(), corners.begin());
        BuildFrustumCorners(projectionmode, matrix, range, aspect, zoom, buffer.width, buffer.height, corners);
        for (int n = 0; n < int(corners.size()); ++n) frustum->SetVertexPosition(n, corners[n], false);
        frustum->Update();
    }

    void CullingCamera::BuildFrustumCorners(int mode, const Mat4& m, const Vec2& nearfar, float aspect, float zoomfactor,
                                            int width, int height, std::array<Vec3, 8>& corners)
    {
        float nearrange = nearfar.x, farrange = nearfar.y;
        if (mode == PROJECTION_PERSPECTIVE)
        {
            float f = CullingCameraDetail::FocalFactor(zoomfactor);
            // Half heights and half widths of the near and far rectangles. Range 0.1 to 1000, zoom
            // 1 and aspect 2 give 0.1 by 0.2 near and 1000 by 2000 far.
            float hn = nearrange * f, gn = hn * aspect, hf = farrange * f, gf = hf * aspect;
            corners = {Vec3(-gn, -hn, nearrange), Vec3(gn, -hn, nearrange), Vec3(gf, -hf, farrange),
                       Vec3(-gf, -hf, farrange),  Vec3(-gn, hn, nearrange), Vec3(gn, hn, nearrange),
                       Vec3(gf, hf, farrange),    Vec3(-gf, hf, farrange)};
        }
        else if (mode == PROJECTION_ORTHOGRAPHIC)
        {
            Vec2 extents = OrthographicExtents(width, height, zoomfactor);
            float x = extents.x * 0.5f, y = extents.y * 0.5f;
            // Near face first, then far, where the perspective order is bottom then top. In both,
            // corner n + 4 lies across from corner n and the corners turn the same way round, so
            // one box hull serves either mode.
            corners = {Vec3(-x, y, nearrange),  Vec3(x, y, nearrange),  Vec3(x, -y, nearrange),
                       Vec3(-x, -y, nearrange), Vec3(-x, y, farrange),  Vec3(x, y, farrange),
                       Vec3(x, -y, farrange),   Vec3(-x, -y, farrange)};
        }
        else
            return;
        for (Vec3& corner : corners) corner = m * corner;
    }

    float CullingCamera::GetAspect(const CullingBuffer& buffer) const
    {
        // Two views on a 1920 x 1080 buffer give 960 / 1080, about 0.89 each.
        int width = views == 2 ? buffer.width / 2 : buffer.width;
        // A target without a size yet gives a square view rather than an
        // infinite one.
        return width > 0 && buffer.height > 0 ? float(width) / float(buffer.height) : 1.0f;
    }

    Vec2 CullingCamera::GetOrthographicExtents(int width, int height) const
    {
        return OrthographicExtents(width, height, zoom);
    }

    Vec2 CullingCamera::OrthographicExtents(int width, int height, float zoomfactor) const
    {
        // A fixed size ignores zoom, viewport and buffer alike.
        if (usefixedsize) return Vec2(fixedorthosize, fixedorthosize);
        float w = hasviewport ? viewport.z : float(width), h = hasviewport ? viewport.w : float(height);
        // One pixel is one unit at zoom 1; an 800 x 600 target at zoom 2 shows 400 x 300 units.
        return Vec2(w / zoomfactor, h / zoomfactor);
    }

    Vec3 CullingCamera::Project(const Vec3& point, const CullingBuffer& buffer)
    {
        if (projectionmode != PROJECTION_PERSPECTIVE && projectionmode != PROJECTION_ORTHOGRAPHIC)
        {
            // Raising here would end the culling thread.
            Print("Error: Invalid projection mode.");
            return Vec3(0.0f);
        }
        return ProjectFromView(viewmatrix.Inverse() * point, buffer);
    }

    Vec3 CullingCamera::ProjectFromView(const Vec3& p, const CullingBuffer& buffer)
    {
        // Repeated from Project because callers may come here directly.
        if (projectionmode != PROJECTION_PERSPECTIVE && projectionmode != PROJECTION_ORTHOGRAPHIC)
        {
            Print("Error: Invalid projection mode.");
            return Vec3(0.0f);
        }
        float width = float(buffer.width), height = float(buffer.height);
        if (projectionmode == PROJECTION_ORTHOGRAPHIC)
        {
            Vec2 extents = GetOrthographicExtents(buffer.width, buffer.height);
            // Zero extents put the point in the middle instead of dividing by zero.
            float x = extents.x != 0.0f ? p.x / extents.x + 0.5f : 0.5f;
            float y = extents.y != 0.0f ? p.y / extents.y + 0.5f : 0.5f;
            return Vec3(x * width, y * height, p.z / range.y);
        }
        // Returning here also keeps a zero depth out of the division below.
        if (p.z <= 0.0f) return Vec3(p.x >= 0.0f ? width : 0.0f, p.y >= 0.0f ? height : 0.0f, 0.0f);
        float f = CullingCameraDetail::FocalFactor(zoom);
        float inverse = 1.0f / std::fabs(p.z);
        // Undoes the widening of the view with distance. With zoom 1, aspect 2 and depth 10 the
        // right edge lies at x = 20, which gives 0.1 * 20 * 0.5 / 2 + 0.5 = 1; x = 10 gives 0.75.
        float x = inverse * p.x * 0.5f / GetAspect(buffer) / f + 0.5f;
        float y = inverse * p.y * 0.5f / f + 0.5f;
        return Vec3(x * width, y * height, p.z / range.y);
    }

    // Takes x and y as fractions while Project returns pixels, so a result of Project must be
    // divided by the buffer's size before it comes back here.
    Vec3 CullingCamera::Unproject(const Vec3& point, const CullingBuffer& buffer)
    {
        if (projectionmode != PROJECTION_PERSPECTIVE && projectionmode != PROJECTION_ORTHOGRAPHIC)
        {
            Print("Error: Invalid projection mode.");
            return Vec3(0.0f);
        }
        // Depth 0 becomes the near range, so a perspective point does not collapse onto the
        // camera.
        float z = std::max(point.z * range.y, range.x);
        Vec3 p;
        if (projectionmode == PROJECTION_ORTHOGRAPHIC)
        {
            Vec2 extents = GetOrthographicExtents(buffer.width, buffer.height);
            p = Vec3((point.x - 0.5f) * extents.x, (point.y - 0.5f) * extents.y, z);
        }
        else
        {
            float f = CullingCameraDetail::FocalFactor(zoom);
            // Inverse of ProjectFromView: 0.75 at depth 10, zoom 1 and aspect 2 gives 0.25 * 2 * 2
            // * 10 = 10.
            p = Vec3((point.x - 0.5f) * 2.0f * f * GetAspect(buffer) * z, 2.0f * f * (point.y - 0.5f) * z, z);
        }
        return viewmatrix * p;
    }
}
