#include "Rendering/RenderWorld.h"

#include <utility>

#include "Core/Print.h"
#include "Rendering/RenderOctreeNode.h"
#include "Rendering/RenderTexture.h"

namespace Veltrane::Render
{
    // Out of line, so the class has one home for its virtual table.
    RenderWorld::~RenderWorld() = default;

    void RenderWorld::SetAmbientLight(const Vec3& color)
    {
        ambientlight = color;
    }

    void RenderWorld::SetOctree(std::shared_ptr<RenderOctreeNode> root)
    {
        octree = std::move(root);
    }

    void RenderWorld::SetIblIntensity(float intensity)
    {
        iblintensity = intensity;
    }

    void RenderWorld::SetEnvironmentMap(std::shared_ptr<RenderTexture> texture, int index)
    {
        // The world checks the index; no command may raise on this thread.
        if (index < 0 || index >= int(environmentmaps.size()))
        {
            Print("Error: Environment map index out of range.");
            return;
        }
        environmentmaps[index] = std::move(texture);
    }

    void RenderWorld::SetWorldScalars(float scalar, int integer)
    {
        worldscalar = scalar;
        worldinteger = integer;
    }

    void RenderWorld::AddWorld(std::shared_ptr<RenderWorld> other)
    {
        linkedworlds.push_back(std::move(other));
    }

    void RenderWorld::RecordStats(bool enable)
    {
        if (enable == recordstats) return;
        recordstats = enable;
        statistics = RenderStats();
    }

    void RenderWorld::AddHook(int id, void (*callback)(const VkRenderer&, std::shared_ptr<Object>),
                              std::shared_ptr<Object> extra, bool flag)
    {
        Hook hook;
        hook.callback = callback;
        hook.flag = flag ? 1 : 0;
        hook.extra = extra;
        hook.hasextra = extra != nullptr;
        hooks[id].push_back(hook);
    }
}
