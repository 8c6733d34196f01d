/*
 * Runs the culling passes and links them to the render thread. Commands set the frame, world,
 * buffer and defaults that the rest of a pass reads. Update culls the linked worlds before the
 * current one, posts the finished list and pads the pass to its minimum length. The static helpers
 * reach the same state through the engine and have fallbacks without one; Release sends objects
 * off through one process-wide handler.
 */
#include "Culling/CullingThreadManager.h"

#include <atomic>

#include "Core/Clock.h"
#include "Core/Time.h"
#include "Culling/CameraVisibilityList.h"
#include "Culling/CullingBuffer.h"
#include "Culling/CullingMaterial.h"
#include "Culling/LightDescriptor.h"
#include "Culling/CullingWorld.h"
#include "Culling/VisibilityList.h"

namespace Veltrane::Culling
{
    namespace CullingThreadManagerDetail
    {
        // With worker threads the culling thread runs at most one pass per
        // this many milliseconds, whatever the render thread's rate.
        constexpr uint64_t MinimumPass = 30;

        std::atomic<void (*)(std::shared_ptr<Object>)> releasehandler{nullptr};
    }

    CullingThreadManager::CullingThreadManager() : frameclock(Core::CreateClock(30))
    {
        SetMode(POLLED_RESULTS);
    }

    CullingThreadManager::~CullingThreadManager() = default;

    bool CullingThreadManager::Update(bool wait)
    {
        if (!ThreadManager::Update(wait)) return false;
        ++passcount;
        // Has to come before the Cull calls: light cell hulls built in the last pass count as
        // stale only once this number has moved.
        Core::AdvanceLightBinFrame();
        uint64_t start = Millisecs();
        if (currentworld && currentbuffer)
        {
            Release(std::move(currentworld->visibilitylist));
            for (const auto& linked : currentworld->linkedworlds) linked->Cull(currentbuffer, currentworld.get());
            currentworld->Cull(currentbuffer, nullptr);
            // A second reference: the world keeps the list as well, until a later Release takes
            // it.
            auto list = currentworld->visibilitylist;
            list->frameflag = true;
            list->statistics.cullingtime = int(Millisecs() - start);
            list->Finish();
            PostResult(std::move(list));
        }
        if (!RunsInline())
        {
            // The list is already posted, so this pause does not hold it back. A pass that took 12
            // ms sleeps for 18; one that took 30 or more does not sleep.
            uint64_t elapsed = Millisecs() - start;
            if (elapsed < CullingThreadManagerDetail::MinimumPass)
                Sleep(int(CullingThreadManagerDetail::MinimumPass - elapsed));
        }
        return true;
    }

    void CullingThreadManager::SetFrame(int64_t number, std::shared_ptr<CullingWorld> world,
                                        std::shared_ptr<CullingBuffer> buffer)
    {
        framenumber = number;
        currentworld = std::move(world);
        currentbuffer = std::move(buffer);
    }

    void CullingThreadManager::SetDefaultMaterial(std::shared_ptr<CullingMaterial> material)
    {
        defaultmaterial = std::move(material);
    }

    void CullingThreadManager::SetDefaultShaderFamily(std::weak_ptr<Render::RenderShaderFamily> family)
    {
        defaultshaderfamily = std::move(family);
    }

    const CullingMaterial* CullingThreadManager::ResolveMaterial(const CullingMaterial* material)
    {
        if (material) return material;
        CullingThreadManager* manager = Get();
        return manager ? manager->defaultmaterial.get() : nullptr;
    }

    const std::weak_ptr<Render::RenderShaderFamily>& CullingThreadManager::DefaultShaderFamily()
    {
        // Static because a reference is returned: without a manager it still has to refer to
        // something that outlives the call.
        static const std::weak_ptr<Render::RenderShaderFamily> none;
        CullingThreadManager* manager = Get();
        return manager ? manager->defaultshaderfamily : none;
    }

    std::shared_ptr<CameraVisibilityList> CullingThreadManager::CreateVisibilityList()
    {
        return std::make_shared<CameraVisibilityList>();
    }

    CullingThreadManager* CullingThreadManager::Get()
    {
        Core::GameEngine* engine = Core::GameEngine::Existing();
        return engine ? engine->cullingthreadmanager.get() : nullptr;
    }

    int64_t CullingThreadManager::FrameNumber()
    {
        CullingThreadManager* manager = Get();
        return manager ? manager->framenumber : 0;
    }

    void CullingThreadManager::Release(std::shared_ptr<Object> object)
    {
        if (!object) return;
        // Acquire pairs with the release store in SetReleaseHandler, so the handler sees what the
        // installing thread wrote before it. With a null handler the by-value parameter gives up
        // its reference on return.
        auto handler = CullingThreadManagerDetail::releasehandler.load(std::memory_order_acquire);
        if (handler) handler(std::move(object));
    }

    void CullingThreadManager::SetReleaseHandler(void (*handler)(std::shared_ptr<Object> object))
    {
        CullingThreadManagerDetail::releasehandler.store(handler, std::memory_order_release);
    }
}
