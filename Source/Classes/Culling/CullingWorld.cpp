/*
 * Turns a world's cameras into one visibility list. Cull replaces the target's list, then walks
 * this world's cameras, drops the expired ones and lets those that pass its checks add to the
 * list. The octree, sky and linked worlds are just stored by commands; Cull does not follow the
 * links itself, the thread manager does.
 */
#include "Culling/CullingWorld.h"

#include "Culling/CullingBuffer.h"
#include "Culling/CullingCamera.h"
#include "Culling/CullingOctreeNode.h"
#include "Culling/CullingThreadManager.h"
#include "Culling/VisibilityList.h"
#include "Graphics/CameraModes.h"

namespace Veltrane::Culling
{
    CullingWorld::~CullingWorld()
    {
        CullingThreadManager::Release(std::move(visibilitylist));
    }

    void CullingWorld::AddWorld(std::shared_ptr<CullingWorld> world)
    {
        linkedworlds.push_back(std::move(world));
    }

    void CullingWorld::SetOctree(std::shared_ptr<CullingOctreeNode> root)
    {
        octree = std::move(root);
    }

    void CullingWorld::SetSkyMesh(std::weak_ptr<Render::RenderMesh> mesh, std::weak_ptr<CullingSurface> surface)
    {
        skymesh = std::move(mesh);
        skysurface = std::move(surface);
    }

    void CullingWorld::SetSkyMaterial(std::shared_ptr<CullingMaterial> material)
    {
        skymaterial = std::move(material);
    }

    void CullingWorld::Cull(const std::shared_ptr<CullingBuffer>& buffer, CullingWorld* target)
    {
        if (!target) target = this;
        // The list it replaces may name render objects: it goes to the
        // render thread to die there.
        CullingThreadManager::Release(std::move(target->visibilitylist));
        target->visibilitylist = std::make_shared<VisibilityList>();
        VisibilityList& list = *target->visibilitylist;
        list.cullingbuffer = buffer;
        for (auto entry = cameras.begin(); entry != cameras.end();)
        {
            // The lock keeps the camera alive until its turn is over.
            auto camera = entry->lock();
            if (!camera)
            {
                entry = cameras.erase(entry);
                continue;
            }
            // Moved on before the checks, so each continue below goes to the next camera instead
            // of meeting this one again.
            ++entry;
            if (camera->GetLightKind() >= 0) continue;
            if (camera->projectionmode != PROJECTION_ORTHOGRAPHIC && camera->projectionmode != PROJECTION_PERSPECTIVE)
                continue;
            if (camera->GetHidden()) continue;
            CullingBuffer* used = camera->cullingbuffer ? camera->cullingbuffer.get() : buffer.get();
            if (!used) continue;
            // Cameras can share a buffer, so a viewport's size lasts for one camera: with a 1920
            // by 1080 buffer and a 960 by 540 viewport, this camera culls at 960 by 540 and the
            // next starts from 1920 by 1080 again.
            int width = used->width, height = used->height;
            if (camera->hasviewport) used->SetSize(int(camera->viewport.z), int(camera->viewport.w));
            camera->Cull(*this, *used, list);
            used->SetSize(width, height);
        }
    }
}
