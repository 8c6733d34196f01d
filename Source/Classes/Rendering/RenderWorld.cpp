/*
 * Keeps the world values that commands send and runs the callbacks registered under a hook id.
 * AddHook files a hook at the end of its id's list, and RunHooks later walks that list, dropping
 * entries that are spent or whose extra object is gone. The setters replace what was there, except
 * AddWorld, which appends.
 */
#include "Rendering/RenderWorld.h"

#include <utility>

#include "Core/Print.h"
#include "Rendering/RenderOctreeNode.h"
#include "Rendering/RenderTexture.h"
#include "Rendering/VisibilityList.h"

namespace Veltrane::Render
{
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
        // Repeating the current setting returns early, so statistics gathered so far survive.
        if (enable == recordstats) return;
        recordstats = enable;
        statistics = RenderStats();
    }

    void RenderWorld::AddHook(int id, std::function<void(const VkRenderer&, std::shared_ptr<Object>)> callback,
                              std::shared_ptr<Object> extra, bool persistent)
    {
        RenderHook hook;
        hook.callback = std::move(callback);
        hook.persistent = persistent;
        // An expired weak pointer and one never set both lock to null; this flag tells them apart
        // in RunHooks.
        hook.hadextra = extra != nullptr;
        hook.extra = extra;
        hooks[id].push_back(std::move(hook));
    }

    void RenderWorld::RunHooks(int id, const VkRenderer& renderer)
    {
        auto found = hooks.find(id);
        if (found == hooks.end()) return;
        // By index, on a copy of each hook: a callback may add hooks.
        std::vector<RenderHook>& list = found->second;
        // The index moves on only past a hook that stays. With a one-shot A before B, erasing A
        // puts B at index 0, which runs next. The size is read afresh each round, so a hook added
        // under this id by a callback still runs in this call.
        for (size_t i = 0; i < list.size();)
        {
            RenderHook hook = list[i];
            // The strong reference holds the extra object until the callback has returned.
            std::shared_ptr<Object> extra = hook.extra.lock();
            if (!extra && hook.hadextra)
            {
                list.erase(list.begin() + std::ptrdiff_t(i));
                continue;
            }
            hook.callback(renderer, extra);
            if (hook.persistent)
                ++i;
            else
                list.erase(list.begin() + std::ptrdiff_t(i));
        }
    }
}
