/*
 * Holds the render thread's state of one world and turns it into what a frame needs. The setters
 * store lighting, maps and the world node, and those that concern culling post a command to the
 * culling world as well. In a pass UpdateInterpolation advances the time and moves the listed
 * nodes, UploadChangedNodes writes the waiting records, and GetWorldInfo packs the stored values
 * into the world record. GetWorldInfo has to follow UpdateInterpolation, because it writes the
 * time and factor worked out there.
 */
#include "Render/RenderWorld.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <utility>

#include "Core/GameEngine.h"
#include "Core/IDSystem.h"
#include "Core/Print.h"
#include "Core/Time.h"
#include "Culling/CullingOctreeNode.h"
#include "Culling/CullingThreadManager.h"
#include "Culling/CullingWorld.h"
#include "Render/RenderMaterial.h"
#include "Render/RenderMesh.h"
#include "Render/RenderNode.h"
#include "Render/RenderOctreeNode.h"
#include "Render/RenderTexture.h"
#include "Culling/VisibilityList.h"

namespace Veltrane::Render
{
    RenderWorld::RenderWorld()
        : cullingworld(std::make_shared<Culling::CullingWorld>()), shadowslots(std::make_shared<Core::IDSystem>(1024))
    {
        // Both start equal, so the time GetWorldInfo writes counts milliseconds from construction,
        // beginning at 0.
        creationtime = currenttime = double(Millisecs());
    }

    RenderWorld::~RenderWorld()
    {
        // The culling world and its cells are dropped on the culling thread,
        // behind whatever culling still has to run for them.
        if (Core::GameEngine::Existing()) Culling::AddCullingCommand("ReleaseWorld", [world = std::move(cullingworld)] {});
    }

    void RenderWorld::SetWorldScalars(float scalar, int integer)
    {
        worldscalar = scalar;
        worldinteger = integer;
    }

    void RenderWorld::SetWorldNode(std::shared_ptr<RenderNode> node, const Vec3& value, uint32_t first, uint32_t second)
    {
        worldnode = std::move(node);
        worldnodevalue = value;
        worldnodewords = {first, second};
    }

    void RenderWorld::SetEnvironmentMap(std::shared_ptr<RenderTexture> texture, int index)
    {
        if (index < 0 || index >= int(environmentmaps.size()))
        {
            Print("Error: Environment map index out of range.");
            return;
        }
        if (texture == environmentmaps[index]) return;
        environmentmaps[index] = std::move(texture);
        // The sky shows the background map, on the far plane behind
        // everything: drawn while there is a map.
        if (index == 0)
        {
            // Stays null when the map is cleared or there is no sky mesh with a material. The null
            // is posted too, so culling drops the sky it had.
            std::shared_ptr<Culling::CullingMaterial> sky;
            if (skymesh && skymesh->material)
            {
                RenderMaterial& material = *skymesh->material;
                material.SetTexture(environmentmaps[0], 0);
                material.SetDepthWrite(false);
                material.SetDepthTest(false);
                if (environmentmaps[0]) sky = material.cullingmaterial;
            }
            Culling::PostCullingCommand(cullingworld, "SetSkyMaterial", &Culling::CullingWorld::SetSkyMaterial, sky);
        }
    }

    void RenderWorld::SetIblIntensity(float intensity)
    {
        iblintensity = intensity;
    }

    void RenderWorld::SetAmbientLight(const Vec3& color)
    {
        ambientlight = color;
    }

    void RenderWorld::AddWorld(std::shared_ptr<RenderWorld> other)
    {
        if (!other) return;
        // Posted first, because the move below empties other.
        Culling::PostCullingCommand(cullingworld, "AddWorld", &Culling::CullingWorld::AddWorld, other->cullingworld);
        linkedworlds.push_back(std::move(other));
    }

    void RenderWorld::RecordStats(bool enable)
    {
        if (recordstats == enable) return;
        recordstats = enable;
        // With the window closed, the next recorded pass opens a new one, so frames from before
        // the switch do not enter the rate.
        framewindowstarted = false;
        framewindowstart = 0;
        drawnframes = 0;
        statistics = RenderStats();
    }

    void RenderWorld::SetOctree(std::shared_ptr<RenderOctreeNode> root)
    {
        std::shared_ptr<Culling::CullingOctreeNode> cell = root ? root->cullingnode : nullptr;
        Culling::PostCullingCommand(cullingworld, "SetOctree", &Culling::CullingWorld::SetOctree, std::move(cell));
    }

    void RenderWorld::SetSkyMesh(std::shared_ptr<RenderMesh> mesh)
    {
        skymesh = std::move(mesh);
        // Culling gets weak references, so it does not keep a replaced sky mesh alive.
        std::weak_ptr<RenderMesh> sky = skymesh;
        std::weak_ptr<Culling::CullingSurface> surface;
        if (skymesh) surface = skymesh->surface;
        Culling::PostCullingCommand(cullingworld, "SetSkyMesh", &Culling::CullingWorld::SetSkyMesh, sky, surface);
    }

    void RenderWorld::UpdateInterpolation()
    {
        double now = double(Millisecs());
        currenttime = now;
        // Measured before the start moves, so the pass that sees a batch still uses the old start.
        // With a start of 1000 and a batch seen at 1020 the factor is 1.2, clamped to 1, and the
        // new start is 1010 + 8.33 = 1018.33.
        double elapsed = now - interpolationstart;
        if (changed)
        {
            // Each batch starts a new interpolation half way between its
            // arrival and the previous start, plus half a 60 Hz frame.
            if (interpolationstart == 0.0)
            {
                elapsed = 0.0;
                interpolationstart = now;
            }
            else
                interpolationstart = (now + interpolationstart) * 0.5 + 8.333333333333334;
            changed = false;
        }
        // At 0.06 per millisecond a full step lasts about 16.7 ms. The start can lie a little
        // ahead of now, which makes the elapsed time negative; the clamp turns that into 0.
        interpolationfactor = float(std::clamp(elapsed * 0.06, 0.0, 1.0));
        Core::GameEngine* engine = Core::GameEngine::Existing();
        if (engine && !engine->multithreaded) interpolationfactor = 1.0f;
        for (const auto& node : movednodes) node->Interpolate(interpolationfactor);
    }

    void RenderWorld::UploadChangedNodes()
    {
        for (const auto& node : changednodes) node->UploadGPURecord();
        changednodes.clear();
    }

    void RenderWorld::GetWorldInfo(std::array<uint32_t, WorldRecordSize / 4>& record)
    {
        // Words 2, 3 and 24 to 31 are not set below and stay 0. Floats go in as their bit
        // patterns, and the -1 of a missing map or node becomes 0xFFFFFFFF.
        record.fill(0);
        auto bits = [](float value) { return std::bit_cast<uint32_t>(value); };
        record[0] = uint32_t(int32_t(currenttime - creationtime));
        record[1] = bits(interpolationfactor);
        record[4] = bits(ambientlight.x);
        record[5] = bits(ambientlight.y);
        record[6] = bits(ambientlight.z);
        record[7] = uint32_t(worldrecordcount);
        // The seven maps fill words 8 to 14; word 15 is already the intensity, so there is no room
        // for an eighth.
        for (std::size_t n = 0; n < environmentmaps.size(); ++n)
            record[8 + n] = uint32_t(environmentmaps[n] ? environmentmaps[n]->slot : -1);
        record[15] = bits(iblintensity);
        record[16] = uint32_t(worldnode ? worldnode->id : -1);
        record[17] = bits(worldnodevalue.x);
        record[18] = bits(worldnodevalue.y);
        record[19] = bits(worldnodevalue.z);
        record[20] = worldnodewords[0];
        record[21] = worldnodewords[1];
        record[22] = bits(worldscalar);
        record[23] = uint32_t(worldinteger);
        ++worldrecordcount;
    }

    void RenderWorld::ClearMovedNodes()
    {
        // Cleared together with the list, so that a node can be listed again when it next moves.
        for (const auto& node : movednodes) node->movedlisted = false;
        movednodes.clear();
    }

    int FrameRate(int drawnframes, uint64_t elapsedms)
    {
        // An empty window gives 0 instead of a division by zero. Otherwise the count is scaled to
        // one second and rounded: 61 frames in 1010 ms give 60.4, so 60.
        if (elapsedms == 0) return 0;
        return int(std::lround(double(drawnframes) * (999.99994 / double(elapsedms))));
    }

    void RenderWorld::AddHook(int id, std::function<void(const VkRenderer&, std::shared_ptr<Object>)> callback,
                              std::shared_ptr<Object> extra, bool persistent)
    {
        RenderHook hook;
        hook.callback = std::move(callback);
        hook.persistent = persistent;
        // Remembered because an empty weak reference alone cannot tell a hook added without an
        // extra object from one whose object is gone.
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
        for (size_t i = 0; i < list.size();)
        {
            RenderHook hook = list[i];
            // The locked reference keeps the extra object alive until the callback has returned.
            std::shared_ptr<Object> extra = hook.extra.lock();
            if (!extra && hook.hadextra)
            {
                list.erase(list.begin() + std::ptrdiff_t(i));
                continue;
            }
            hook.callback(renderer, extra);
            // Hooks added by the callback go to the end, so i still marks this one, and they run
            // in this same loop. Erasing slides the next hook into place i, which therefore stays.
            if (hook.persistent)
                ++i;
            else
                list.erase(list.begin() + std::ptrdiff_t(i));
        }
    }

    void RenderWorld::BindEnvironmentMaps(const std::function<void(const std::shared_ptr<RenderTexture>&)>& binder)
    {
        for (const auto& texture : environmentmaps)
            if (texture) binder(texture);
    }

    void RenderWorld::ResetFrameState()
    {
        statistics.Reset();
        visibleskeletons = nullptr;
    }
}
