/*
 * Runs the render thread's passes: Update takes in commands, drops objects handed over by other
 * threads and calls Draw for the current world and target. Draw flushes mesh uploads, takes a
 * culled list if one has arrived, interpolates nodes, writes the shared GPU buffers, has the
 * context record and present the frame, and posts a result for the main thread. With worker
 * threads, culling prepares the next list while the current one is drawn. Objects wait in several
 * lists until their point of release: the next pass, the next list, the end of the batch or the
 * main thread.
 */
#include "Render/RenderingThreadManager.h"

#include "Render/RenderLight.h"

#include <algorithm>

#include "Core/BoneRowTracker.h"
#include "Core/Clock.h"
#include "Core/IDSystem.h"
#include "Core/Print.h"
#include "Files/Buffer.h"
#include "Graphics/RenderCommands.h"
#include "Core/Time.h"
#include "Culling/CameraVisibilityList.h"
#include "Culling/CullingBuffer.h"
#include "Culling/CullingThreadManager.h"
#include "Render/RenderCamera.h"
#include "Render/RenderLight.h"
#include "Render/PendingUploads.h"
#include "Render/RenderCheck.h"
#include "Render/RenderMaterial.h"
#include "Render/RenderMesh.h"
#include "Render/RenderPostEffect.h"
#include "Render/RenderTexture.h"
#include "Render/SpareArrays.h"
#include "Render/RenderThreadResult.h"
#include "Render/RenderWorld.h"
#include "Culling/VisibilityList.h"
#include "Render/Vulkan/GPUBuffer.h"
#include "Render/Vulkan/GPUDevice.h"
#include "Render/Vulkan/RenderContext.h"
#include "Render/Vulkan/RenderShaderModule.h"

namespace Veltrane::Render
{
    namespace RenderingThreadManagerDetail
    {
        constexpr int RenderObjectCapacity = 65536;
        // One row of the bone texture: 512 RGBA16F texels.
        constexpr int BoneRowBytes = int(Core::BoneRowTracker::RowBytes);
        constexpr int BoneTextureFormat = 97;

        // Grows the buffer to hold the bytes and writes them from offset 0.
        void WriteFromStart(GPUBuffer& buffer, const void* data, uint64_t bytes)
        {
            // Nothing to write leaves the buffer and its old contents as they are. The buffer
            // grows when needed and is not shrunk here.
            if (bytes == 0) return;
            if (buffer.GetSize() < bytes) buffer.SetSize(bytes);
            buffer.Write(data, 0, bytes);
        }

        Core::ThreadManager* EngineRenderQueue()
        {
            return RenderingThreadManager::Get();
        }

        // What the culling thread must not drop itself waits for the engine's
        // render thread; without one it goes at once.
        void ReleaseFromCulling(std::shared_ptr<Object> object)
        {
            if (RenderingThreadManager* manager = RenderingThreadManager::Get())
                manager->ReleaseLater(std::move(object));
        }

        // Drops the objects with the list emptied first: a destructor may
        // add to it again.
        template <class T>
        void DropAll(std::vector<T>& objects)
        {
            // What a destructor adds lands in the emptied list and stays there for the next drop,
            // instead of changing the vector that is being destroyed.
            std::vector<T> dying;
            dying.swap(objects);
            dying.clear();
        }
    }

    RenderingThreadManager::RenderingThreadManager()
        : frameclock(Core::CreateClock(60)),
          renderobjectids(std::make_shared<Core::IDSystem>(RenderingThreadManagerDetail::RenderObjectCapacity)),
          materialids(std::make_shared<Core::IDSystem>(RenderMaterial::MaxMaterials + 1))
    {
        SetMode(POLLED_RESULTS);
        SetWorkerPriority(1);
        // The floors below reach the engine's render thread through these:
        // the main thread's posts to mirrors and the culling thread's
        // hand-over of what it must not drop. Both read the engine's manager
        // when called, so installing them again changes nothing.
        SetRenderQueueLookup(&RenderingThreadManagerDetail::EngineRenderQueue);
        Culling::CullingThreadManager::SetReleaseHandler(&RenderingThreadManagerDetail::ReleaseFromCulling);
        // The world record takes the first two record units.
        Assert(renderobjectids->Allocate(2) == 0);
        // The pool holds MaxMaterials + 1 ids, so MaxMaterials are left after this one is taken.
        materialids->Allocate(1);
    }

    RenderingThreadManager::~RenderingThreadManager() = default;

    // Null without an engine or while the engine has no manager yet, so callers have to check.
    RenderingThreadManager* RenderingThreadManager::Get()
    {
        Core::GameEngine* engine = Core::GameEngine::Existing();
        return engine ? engine->renderingthreadmanager.get() : nullptr;
    }

    bool RenderingThreadManager::Multithreaded()
    {
        Core::GameEngine* engine = Core::GameEngine::Existing();
        // Without an engine worker threads are assumed, which matches
        // RenderWorld::UpdateInterpolation: it forces the factor to 1 only for an engine that says
        // it has none.
        return !engine || engine->multithreaded;
    }

    bool RenderingThreadManager::Update(bool wait)
    {
        // With nothing to draw and no frame limit to keep, the worker waits
        // for the next batch instead of spinning.
        bool idle = (!currentrenderworld || !currentrenderbuffer || currentrenderbuffer->released) && framelimit <= 0;
        // False ends the pass here, with nothing released and nothing drawn.
        if (!ThreadManager::Update(wait && idle)) return false;
        {
            // Swapped out under the lock but destroyed after it is given up, so destructors do not
            // hold up other threads and may call ReleaseLater themselves. The outer scope ends
            // before drawing starts.
            std::vector<std::shared_ptr<Object>> handed;
            {
                std::lock_guard lock(releaselock);
                handed.swap(releases);
            }
        }
        // The worker was made at high priority (see the constructor);
        // setting it again from the worker would race the thread object's
        // own bookkeeping with the thread that made it.
        ++passcount;
        // A target released by its framebuffer draws no more.
        if (currentrenderbuffer && currentrenderbuffer->released) currentrenderbuffer.reset();
        // A target that is not a context becomes null in the cast; Draw then draws no frame but
        // still does the rest of its work.
        if (currentrenderworld && currentrenderbuffer) Draw(std::dynamic_pointer_cast<RenderContext>(currentrenderbuffer));
        if (framelimit > 0) frameclock->Update(framelimit);
        return true;
    }

    // Posts a result even when no frame was drawn, so that buffers, releases and events reach the
    // main thread in either case.
    void RenderingThreadManager::Draw(const std::shared_ptr<RenderContext>& context)
    {
        RenderWorld& world = *currentrenderworld;
        // Set only while statistics are recorded. The render time counts from here, so it includes
        // culling when that runs inline.
        if (world.recordstats) framestart = Millisecs();
        auto result = std::make_shared<RenderThreadResult>();
        FlushPendingUploads();
        bool resized = false;
        bool multithreaded = Multithreaded();
        std::vector<FrameCapture> targetcaptures;
        // Without worker threads culling is started before the result is asked for, so the list
        // can belong to this very frame. The size is followed first because culling needs it.
        if (!multithreaded)
        {
            if (context) resized = FollowSurface(*context, true);
            StartCulling();
        }

        std::shared_ptr<Culling::VisibilityList> arrived;
        // When no new list has arrived, the pass goes on with the last one, and only the
        // interpolation moves on.
        if (cullingmanager) arrived = std::dynamic_pointer_cast<Culling::VisibilityList>(cullingmanager->GetResult(false));
        bool newlist = false;
        if (arrived)
        {
            // Objects given to KeepAlive last until the next list arrives, whether or not that
            // list is then drawn. Changed material records are written at the same point.
            RenderingThreadManagerDetail::DropAll(keepalive);
            WriteModifiedMaterials();
            world.visibilitylist = arrived;
            world.visibleskeletons = arrived->skeletons;
            // A list culled before a world switch shows the world drawn
            // before: it is not drawn.
            bool otherworld = false;
            for (const auto& [camera, list] : arrived->cameralists)
                if (camera && camera->world.lock().get() != &world) otherworld = true;
            // A list culled for another target is not drawn either. The world then has no list,
            // and no frame is drawn until a fitting one arrives.
            if (!context || arrived->cullingbuffer != context->cullingbuffer || otherworld)
                world.visibilitylist = nullptr;
            else
            {
                for (const auto& [camera, list] : arrived->cameralists)
                {
                    if (!camera) continue;
                    const int kind = camera->GetLightKind();
                    // The kind is negative for a camera that is not a light, so only lights reach
                    // the cast below.
                    if (kind >= 0)
                    {
                        // A light culled for its shadow views draws them
                        // into a target of its shadow-map size.
                        auto& light = static_cast<RenderLight&>(*camera);
                        // After a change of size the old maps are given up here so that the next
                        // step can make new ones. Probes are left out of the comparison.
                        if (kind != RenderCamera::LIGHT_PROBE && light.shadowtarget &&
                            iVec2(light.shadowtarget->width, light.shadowtarget->height) != light.shadowmapsize)
                            light.ReleaseShadowMaps();
                        if (!light.shadowtarget) light.CreateShadowMaps();
                        continue;
                    }
                    camera->cullingviewmatrix = list->viewmatrix;
                    camera->MarkChanged();
                }
                context->visibilitylist = world.visibilitylist;
                newlist = true;
            }
        }
        // With worker threads the next culling starts only after the finished list was taken, and
        // then runs while this pass draws.
        if (multithreaded) StartCulling();

        ++world.passcount;
        world.framenumber = framenumber;
        world.UpdateInterpolation();

        if (newlist)
        {
            result = std::make_shared<RenderThreadResult>();
            result->hasframe = true;
            // An empty set is not sent, so the main thread sees null both for no set and for an
            // empty one.
            if (world.visibleskeletons && !world.visibleskeletons->empty())
            {
                result->visibleskeletons = std::move(world.visibleskeletons);
                world.visibleskeletons = nullptr;
            }
            const Culling::VisibilityList& list = *world.visibilitylist;
            if (!list.cameralists.empty())
            {
                // The first camera's entry carries the frame's statistics and arrays.
                const auto& first = *list.cameralists.begin()->second;
                // Carried over the reset because this frame's own time is known only after Frame
                // returns. If no frame is drawn, the last value stands.
                int rendertime = world.statistics.rendertime;
                world.statistics.Reset();
                world.statistics.rendertime = rendertime;
                world.statistics.Add(list.statistics);
                currentdrawsequence = first.sequence;
                if (device)
                {
                    // The arrays belong to the whole list, not to one camera, so they are uploaded
                    // once per new list. A pass that repeats an old list finds them still in
                    // place.
                    if (const auto& records = device->GetSharedBuffer(GPUDevice::SHAREDBUFFER_DRAWRECORDS))
                        RenderingThreadManagerDetail::WriteFromStart(*records, list.records.data(),
                                                                     list.records.size() * sizeof(uint16_t));
                    if (const auto& clusters = device->GetSharedBuffer(GPUDevice::SHAREDBUFFER_CLUSTERS))
                        RenderingThreadManagerDetail::WriteFromStart(*clusters, list.clusters.data(),
                                                                     list.clusters.size() * sizeof(int32_t));
                }
            }
        }

        // The list is checked against the target in every pass, since it may be left from an
        // earlier one: after SetRenderBuffer a list culled for the previous target no longer
        // matches and is not drawn.
        if (context && context->initialized && world.visibilitylist &&
            world.visibilitylist->cullingbuffer == context->cullingbuffer && context->visibilitylist)
        {
            // The window may have changed size while culling ran. Culling is not told here,
            // because StartCulling sends the size with the next frame anyway. A change found by
            // either call counts as a resize.
            if (!multithreaded) resized = FollowSurface(*context, false) || resized;
            // A list without cameras still presents a frame: the window
            // shows its clear colour.
            if (!world.visibilitylist->cameralists.empty())
            {
                // Each camera's targets for the frame, then its projection
                // onto them, before the records go up.
                for (const auto& [camera, list] : world.visibilitylist->cameralists)
                {
                    if (!camera) continue;
                    if (camera->GetLightKind() < 0) camera->PrepareRenderTargets(context, list);
                }
                for (const auto& [camera, list] : world.visibilitylist->cameralists)
                {
                    if (!camera) continue;
                    if (camera->GetLightKind() >= 0)
                    {
                        auto& light = static_cast<RenderLight&>(*camera);
                        // A light without a target has no shadow views to project.
                        if (!light.shadowtarget) continue;
                        // What the shadow views are drawn with this frame;
                        // spot and box lights keep the view matrix.
                        light.shadowviewmatrix = light.rendermatrix;
                        if (light.kind == RenderLight::LIGHT_SPOT || light.kind == RenderLight::LIGHT_BOX)
                            light.shadowviewmatrix = light.shadowviewmatrix.Inverse();
                        light.shadowviewrange = light.range;
                        light.UpdateProjection(light.shadowtarget);
                        continue;
                    }
                    if (camera->lightingvolumecamera) continue;
                    // A camera without a target of its own draws into the window, so its
                    // projection is fitted to the context.
                    camera->UpdateProjection(camera->rendertarget ? camera->rendertarget
                                                                  : std::static_pointer_cast<RenderBuffer>(context));
                }
                world.UploadChangedNodes();
                std::array<uint32_t, RenderWorld::WorldRecordSize / 4> record;
                // Built after UpdateInterpolation, so it carries this pass's time and factor. It
                // goes to offset 0 of the object buffer, the two units the constructor set aside.
                world.GetWorldInfo(record);
                if (device)
                    if (const auto& objects = device->GetSharedBuffer(GPUDevice::SHAREDBUFFER_OBJECTS))
                        RenderingThreadManagerDetail::WriteFromStart(*objects, record.data(), sizeof(record));
            }
            bool submitted = context->Frame(resized);
            if (world.recordstats) world.statistics.rendertime = int(Millisecs() - framestart);
            // A frame that was not submitted is neither presented nor counted, so it does not
            // raise the frame rate.
            if (submitted)
            {
                context->Present();
                ++world.drawnframes;
                // Texture buffers the frame drew into serve their captures
                // like the window does.
                for (const auto& [camera, list] : world.visibilitylist->cameralists)
                {
                    // The window's own captures are collected from the context further down, so it
                    // is skipped here.
                    if (!camera || !camera->rendertarget || camera->rendertarget == context) continue;
                    RenderBuffer& target = *camera->rendertarget;
                    if (target.pendingcaptures.empty()) continue;
                    target.PrepareCaptureTexture();
                    target.ProcessCapture();
                    for (auto& capture : target.finishedcaptures) targetcaptures.push_back(std::move(capture));
                    target.finishedcaptures.clear();
                }
            }
        }

        result->world = world.world;
        if (world.recordstats)
        {
            // The first recorded pass only opens the window, and its own frame is not counted:
            // each later frame then stands for one interval between two starts. A window opened at
            // 5000 is closed by the first pass that starts at 6000 or later, and that pass's start
            // opens the next window.
            if (!world.framewindowstarted)
            {
                world.framewindowstarted = true;
                world.framewindowstart = framestart;
                world.drawnframes = 0;
            }
            else if (framestart - world.framewindowstart >= 1000)
            {
                world.statistics.framerate = FrameRate(world.drawnframes, framestart - world.framewindowstart);
                world.framewindowstart = framestart;
                world.drawnframes = 0;
            }
            // Copied by value, so later passes can change the world's numbers while the main
            // thread reads these.
            result->statistics = world.statistics;
            result->statistics.memory = device ? device->devicememory : 0;
        }
        // A moved-from vector has no guaranteed contents, so it is cleared before it is filled
        // again. The same goes for the lists below.
        result->stagingbuffers = std::move(stagingbuffers);
        stagingbuffers.clear();
        result->releases = std::move(mainthreadreleases);
        mainthreadreleases.clear();
        if (context)
        {
            result->captures = std::move(context->finishedcaptures);
            context->finishedcaptures.clear();
        }
        for (auto& capture : targetcaptures) result->captures.push_back(std::move(capture));
        // Announced with the first result that has the device to name.
        if (rendererstartpending && device)
        {
            rendererstartpending = false;
            result->events.emplace_back(EVENT_STARTRENDERER, nullptr, 1, iVec2(0, 0), iVec2(0, 0), nullptr,
                                        device->devicename);
        }
        PostResult(result);
    }

    // Fits the context to its window surface and returns true only when the size changed. A
    // missing device or surface and a failed query count as no change.
    bool RenderingThreadManager::FollowSurface(RenderContext& context, bool tellculling)
    {
        if (!device || !device->physicaldevice || !context.surface) return false;
        VkSurfaceCapabilitiesKHR capabilities{};
        if (vkGetPhysicalDeviceSurfaceCapabilitiesKHR(device->physicaldevice, context.surface, &capabilities) !=
            VK_SUCCESS)
            return false;
        // Vulkan reports 0xFFFFFFFF when the surface leaves its size to the swapchain; as an int
        // that is -1, so the test below ignores it too.
        int width = int(capabilities.currentExtent.width), height = int(capabilities.currentExtent.height);
        // A minimised window has no extent to follow.
        if (width <= 0 || height <= 0 || (width == context.width && height == context.height)) return false;
        context.SetSize(width, height);
        if (tellculling)
            Culling::PostCullingCommand(context.cullingbuffer, "SetSize", &Culling::CullingBuffer::SetSize, width, height);
        return true;
    }

    void RenderingThreadManager::BeforeBatch()
    {
        // Nodes still on their way are put at their goal and taken off the list, so that the moves
        // of a new batch do not start from a half-way position. This is left out up to frame
        // number 1.
        if (!currentrenderworld || framenumber <= 1) return;
        auto complete = [](RenderWorld& world) {
            for (const auto& node : world.movednodes) node->Interpolate(1.0f);
            world.ClearMovedNodes();
        };
        complete(*currentrenderworld);
        // Directly linked worlds are completed as well, but not the worlds linked to those.
        for (const auto& linked : currentrenderworld->linkedworlds) complete(*linked);
    }

    void RenderingThreadManager::AfterBatch()
    {
        // Makes the next UpdateInterpolation move its start. Objects given to KeepUntilBatchEnd
        // are let go at the same time.
        if (currentrenderworld) currentrenderworld->changed = true;
        batchobjects.clear();
    }

    std::shared_ptr<RenderMaterial> RenderingThreadManager::GetDefaultMaterial()
    {
        // Made on first use. A material given to SetDefaultMaterial before that is returned
        // instead, and none is made here.
        if (!defaultmaterial)
        {
            defaultmaterial = std::make_shared<RenderMaterial>();
            defaultmaterial->Initialize();
            defaultmaterial->WriteGPURecord();
            // Culling draws surfaces without a material with it.
            if (cullingmanager)
                cullingmanager->AddCommand("SetDefaultMaterial",
                                           [manager = cullingmanager, material = defaultmaterial->cullingmaterial] {
                                               manager->SetDefaultMaterial(material);
                                           });
        }
        return defaultmaterial;
    }

    void RenderingThreadManager::SetDefaultMaterial(std::shared_ptr<RenderMaterial> material)
    {
        // Null is ignored, so a default material can be replaced here but not taken away.
        if (!material) return;
        defaultmaterial = std::move(material);
        if (!cullingmanager) return;
        // Culling draws surfaces without a material with it, and materials
        // whose shader family is gone with its family.
        std::weak_ptr<RenderShaderFamily> family = defaultmaterial->shaderfamily;
        cullingmanager->AddCommand("SetDefaultMaterial",
                                   [manager = cullingmanager, culling = defaultmaterial->cullingmaterial] {
                                       manager->SetDefaultMaterial(culling);
                                   });
        cullingmanager->AddCommand("SetDefaultShaderFamily", [manager = cullingmanager, family] {
            manager->SetDefaultShaderFamily(family);
        });
    }

    void RenderingThreadManager::FlushPendingUploads()
    {
        // Goes over the uploads twice: every mesh whose counts differ is resized before the first
        // one is uploaded.
        auto pending = GetPendingUploads().TakeAll();
        if (pending.empty()) return;
        for (auto& [key, upload] : pending)
        {
            std::shared_ptr<RenderMesh> mesh = key.lock();
            if (mesh && (mesh->vertexcount != int(upload.vertices.size()) ||
                         mesh->indexcount != int(upload.indices.size())))
                mesh->Resize(int(upload.vertices.size()));
        }
        SpareArrays& spares = GetSpareArrays();
        for (auto& [key, upload] : pending)
        {
            // A mesh that is gone by now is skipped, but its arrays still go back to the spares
            // for reuse.
            if (std::shared_ptr<RenderMesh> mesh = key.lock())
                mesh->Upload(upload.vertices, upload.indices, upload.elements);
            spares.Give(std::move(upload.vertices));
            spares.Give(std::move(upload.indices));
        }
    }

    void RenderingThreadManager::WriteModifiedMaterials()
    {
        std::set<std::shared_ptr<RenderMaterial>> modified;
        // Swapped out first, so a material marked while the records are written waits for the next
        // call and does not disturb the loop.
        modified.swap(modifiedmaterials);
        for (const auto& material : modified) material->WriteGPURecord();
    }

    void RenderingThreadManager::UpdateBoneTexture(std::shared_ptr<Buffer> bonedata)
    {
        using namespace RenderingThreadManagerDetail;
        if (!RenderCheck(bonedata != nullptr)) return;
        // Only whole rows count: with 4096 bytes a row, 10000 bytes give 2 rows.
        const int rows = int(bonedata->GetSize() / BoneRowBytes);
        if (!RenderCheck(rows >= 1, "Bone data is smaller than one row.")) return;
        // A texture of another height cannot take the new data. Both are checked, so that
        // UpdateBoneRows does not later meet one with an outdated height.
        for (auto& texture : bonetextures)
            if (texture && texture->GetSize().y != rows) texture.reset();
        // The two textures take turns, so this update does not overwrite the one frames were drawn
        // with until now.
        bonetextureindex = 1 - bonetextureindex;
        auto& texture = bonetextures[size_t(bonetextureindex)];
        if (!texture)
        {
            texture = std::make_shared<RenderTexture>();
            // On failure the slot is left empty, and GetBoneTexture returns null until another
            // update succeeds.
            if (!texture->Initialize(TEXTURE_2D, BoneTextureFormat, 512, rows, 1, 0, false, 1, TextureFlags(0), 0, 0))
            {
                texture.reset();
                return;
            }
        }
        texture->SetPixels(std::move(bonedata), 0, 0);
    }

    void RenderingThreadManager::UpdateBoneRows(std::shared_ptr<Buffer> rows, int height, int texels,
                                                std::vector<Core::BoneRowSpan> spans)
    {
        using namespace RenderingThreadManagerDetail;
        // A texel takes 8 bytes, so the width may be at most the 512 texels of a full row.
        if (!RenderCheck(rows != nullptr && texels >= 1 && texels <= BoneRowBytes / 8)) return;
        // Checks the texture whose turn is next before switching to it. If it is missing or has
        // another height, a few rows cannot complete it: the full bone data is asked for through
        // the flag, and the current texture stays in use.
        const auto& texture = bonetextures[size_t(1 - bonetextureindex)];
        if (!texture || texture->GetSize().y != height)
        {
            bonedatawanted.store(true, std::memory_order_release);
            return;
        }
        bonetextureindex = 1 - bonetextureindex;
        // The rows of all spans lie packed one after another in the buffer, and at counts those
        // already used. Spans of 3 rows from row 2 and 1 row from row 10 are read at 0 and 3. Rows
        // outside the spans keep what this texture held since its last turn.
        int at = 0;
        for (const Core::BoneRowSpan& span : spans)
        {
            texture->SetRows(rows, texels, at, span.count, span.first);
            at += span.count;
        }
    }

    std::shared_ptr<RenderTexture> RenderingThreadManager::GetBoneTexture() const
    {
        // The texture last switched to; null before the first update.
        return bonetextures[size_t(bonetextureindex)];
    }

    void RenderingThreadManager::ReleaseBuffer(std::shared_ptr<Buffer> buffer)
    {
        bufferpool.push_back(std::move(buffer));
    }

    std::shared_ptr<Buffer> RenderingThreadManager::GetBuffer(int size)
    {
        // A negative size counts as 0.
        uint64_t wanted = uint64_t(std::max(size, 0));
        if (bufferpool.empty()) return CreateBuffer(wanted);
        auto chosen = std::find_if(bufferpool.begin(), bufferpool.end(),
                                   [wanted](const std::shared_ptr<Buffer>& buffer) { return buffer->GetSize() == wanted; });
        // Without an exact match the largest pooled buffer is taken: from 256 and 1024 bytes, a
        // request for 512 gets the 1024. It is handed out as it is, so its size need not be the
        // one asked for.
        if (chosen == bufferpool.end())
            chosen = std::max_element(bufferpool.begin(), bufferpool.end(),
                                      [](const std::shared_ptr<Buffer>& a, const std::shared_ptr<Buffer>& b) {
                                          return a->GetSize() < b->GetSize();
                                      });
        auto buffer = std::move(*chosen);
        bufferpool.erase(chosen);
        return buffer;
    }

    void RenderingThreadManager::StartCulling()
    {
        // Hands the commands gathered so far to culling, together with the world and target to
        // cull for; either of these may be null.
        if (!cullingmanager) return;
        int64_t frame = int64_t(framenumber);
        std::shared_ptr<Culling::CullingWorld> cullingworld = currentrenderworld ? currentrenderworld->cullingworld : nullptr;
        std::shared_ptr<Culling::CullingBuffer> buffer = currentrenderbuffer ? currentrenderbuffer->cullingbuffer : nullptr;
        auto culling = cullingmanager;
        // The commands queued since the last hand-over run with this frame's number.
        if (cullingplaceholderqueued &&
            !culling->SetReservedCommand("SetFrameNumber", [culling, frame] { culling->SetFrameNumber(frame); }))
            Print("Error: The culling batch lost its first command.");
        // The command holds shared references, so the world and the buffer stay alive until it has
        // run, even if the frame target changes meanwhile.
        culling->AddCommand("SetFrame", [culling, frame, cullingworld, buffer] {
            culling->SetFrame(frame, cullingworld, buffer);
        });
        if (buffer)
            Culling::PostCullingCommand(buffer, "SetSize", &Culling::CullingBuffer::SetSize, currentrenderbuffer->width,
                                        currentrenderbuffer->height);
        culling->Submit();
        // Reserves the first place in the batch that opens now; its frame number is filled in at
        // the next hand-over. The very first hand-over has no such place, which is what the flag
        // tells.
        cullingplaceholderqueued = true;
        culling->ReserveFirstCommand("SetFrameNumber");
    }

    void RenderingThreadManager::Shutdown()
    {
        // Queued behind the commands already posted, so they still find the
        // device; a manager that was never submitted to drops them unrun.
        if (!RunsInline()) AddCommand("ReleaseDevice", [this] { ReleaseDevice(); });
        ThreadManager::Shutdown();
        // Inline, or when the worker never ran the command: the worker has
        // ended, so the state is this thread's now.
        ReleaseDevice();
    }

    void RenderingThreadManager::ReleaseDevice()
    {
        // The device is reset at the end, so the second call made by Shutdown returns here when
        // the worker has already done the work. While the process is exiting nothing is released.
        if (!device || processexiting) return;
        // Frames already submitted may still use what is dropped below, so the GPU has to finish
        // first.
        device->WaitIdle();
        ClearFrameTarget();
        std::vector<std::shared_ptr<Object>> handed;
        {
            std::lock_guard lock(releaselock);
            handed.swap(releases);
        }
        RenderingThreadManagerDetail::DropAll(handed);
        RenderingThreadManagerDetail::DropAll(keepalive);
        RenderingThreadManagerDetail::DropAll(batchobjects);
        modifiedmaterials.clear();
        defaultmaterial.reset();
        refractioneffect.reset();
        placeholderquad.reset();
        horizontalblurshader.reset();
        verticalblurshader.reset();
        iblfiltershader.reset();
        ssrblendshader.reset();
        bonetextures = {};
        // Comes after the textures, shaders and buffers dropped above, whose destruction may still
        // need the device.
        device->Release();
        device.reset();
    }

    void RenderingThreadManager::SwitchWorld(const std::shared_ptr<RenderWorld>& renderworld)
    {
        // Has to be called before SetFrameTarget, which makes the new world the current one and
        // the comparison fail. A world that comes back would otherwise be drawn with the list from
        // its last turn.
        if (renderworld && renderworld != currentrenderworld) renderworld->visibilitylist = nullptr;
    }

    void RenderingThreadManager::SetFrameTarget(std::shared_ptr<Window> window, std::weak_ptr<World> world,
                                                std::shared_ptr<RenderWorld> renderworld)
    {
        currentwindow = std::move(window);
        currentworld = std::move(world);
        currentrenderworld = std::move(renderworld);
    }

    void RenderingThreadManager::SetRenderBuffer(std::shared_ptr<RenderBuffer> target)
    {
        if (target == currentrenderbuffer) return;
        // Frames in flight may still use the old target, and the assignment below can drop its
        // last reference. Setting the same target again returns early and avoids the wait.
        if (device) device->WaitIdle();
        currentrenderbuffer = std::move(target);
    }

    void RenderingThreadManager::SetFrameParameters(int limit, const iVec2& size, uint64_t number)
    {
        // A limit of 0 or less means none; Update then skips the frame clock and may sleep when
        // there is nothing to draw.
        framelimit = limit;
        clientsize = size;
        framenumber = number;
    }

    void RenderingThreadManager::ClearFrameTarget()
    {
        currentwindow.reset();
        currentworld.reset();
        currentrenderworld.reset();
        currentrenderbuffer.reset();
    }

    void RenderingThreadManager::KeepAlive(std::shared_ptr<Object> object)
    {
        keepalive.push_back(std::move(object));
    }

    void RenderingThreadManager::ReleaseLater(std::shared_ptr<Object> object)
    {
        // Locked because other threads add here, such as culling through ReleaseFromCulling. The
        // next Update drops the object on the render thread.
        std::lock_guard lock(releaselock);
        releases.push_back(std::move(object));
    }

    void RenderingThreadManager::ReleaseOnMainThread(std::shared_ptr<Object> object)
    {
        // Leaves with the next result Draw posts, so this thread does not hold the last reference.
        if (object) mainthreadreleases.push_back(std::move(object));
    }

    void RenderingThreadManager::ReturnBuffer(std::shared_ptr<Buffer> buffer)
    {
        // Goes to the main thread with the next result, and not into the pool GetBuffer takes
        // from, which ReleaseBuffer fills.
        if (buffer) stagingbuffers.push_back(std::move(buffer));
    }

    void RenderingThreadManager::KeepUntilBatchEnd(std::shared_ptr<Object> object)
    {
        if (object) batchobjects.push_back(std::move(object));
    }

    void RenderingThreadManager::AddPendingModule(const std::shared_ptr<RenderShaderModule>& module)
    {
        pendingmodules.push_back(module);
    }

    void RenderingThreadManager::CreatePendingModules()
    {
        std::vector<std::weak_ptr<RenderShaderModule>> waiting;
        // Swapped out first, so modules added while these are initialized wait for the next call.
        // The entries are weak, and a module dropped in the meantime is skipped.
        waiting.swap(pendingmodules);
        for (auto& entry : waiting)
            if (auto module = entry.lock()) module->Initialize();
    }
}
