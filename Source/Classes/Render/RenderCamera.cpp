/*
 * Keeps a camera's settings on the render side, builds its projection matrices, writes them into
 * its GPU record and makes the offscreen images its effects need. Setters store their value, and
 * those that concern culling post it to the culling camera as a command. Changes to the record are
 * announced with MarkChanged. UpdateProjection has to run before WriteGPURecord for the record to
 * hold current matrices. PrepareRenderTargets works in a fixed order: it drops images of the wrong
 * size, finds out which outputs the effects read, makes what is missing and attaches it.
 */
#include "Render/RenderCamera.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <utility>

#include "Core/IDSystem.h"
#include "Core/Print.h"
#include "Files/Buffer.h"
#include "Graphics/TextureFormat.h"
#include "Culling/CameraVisibilityList.h"
#include "Culling/CullingCamera.h"
#include "Culling/CullingThreadManager.h"
#include "Render/RenderPostEffect.h"
#include "Render/GPURecordWriting.h"
#include "Render/RenderTexture.h"
#include "Render/RenderWorld.h"
#include "Render/RenderingThreadManager.h"
#include "Render/Vulkan/GPUBuffer.h"
#include "Render/Vulkan/GPUDevice.h"
#include "Render/Vulkan/RenderBuffer.h"
#include "Render/Vulkan/RenderContext.h"

namespace Veltrane::Render
{
    namespace RenderCameraDetail
    {
        using GPURecordWriting::Bits;
        using GPURecordWriting::FlipForVulkan;
        using GPURecordWriting::WriteMatrix;

        // Texture flags of the targets: render target clamped in u and v
        // (13), also in w (29), with mipmaps (31); clamped only (28).
        constexpr int FlagsEffectTexture = 13;
        constexpr int FlagsTarget = 29;
        constexpr int FlagsMipmappedTarget = 31;
        constexpr int FlagsDepth = 28;

        // Counted up before use, so the first camera is number 1. Being atomic, it gives two
        // cameras made at once different numbers.
        std::atomic<int> lastcameranumber{0};

        // The cast is unchecked and relies on the constructor, which hands RenderNode a
        // CullingCamera.
        std::shared_ptr<Culling::CullingCamera> CullingCameraOf(const RenderNode& node)
        {
            return std::static_pointer_cast<Culling::CullingCamera>(node.cullingnode);
        }

        // The size of the top mip level. A null texture gives (0, 0), which never equals a size
        // that has an area.
        iVec2 SizeOf(const std::shared_ptr<RenderTexture>& texture)
        {
            return texture ? iVec2(texture->GetWidth(0), texture->GetHeight(0)) : iVec2(0, 0);
        }

        // A zero-filled 2D texture; a multisampled image takes no uploads and
        // starts undefined, which its first clear settles.
        std::shared_ptr<RenderTexture> MakeTexture(const iVec2& size, int format, bool mipmapped, int miplevels,
                                                   int samples, int flags)
        {
            // A null result means the texture could not be initialized; callers store it as it is.
            auto texture = std::make_shared<RenderTexture>();
            if (!texture->Initialize(TEXTURE_2D, format, size.x, size.y, 1, samples, mipmapped, 1, TextureFlags(flags),
                                     1, miplevels))
                return nullptr;
            if (samples > 1) return texture;
            std::shared_ptr<Buffer> zeros;
            for (int mip = 0; mip < texture->CountMipmaps(); ++mip)
            {
                const uint64_t bytes = texture->GetDataSize(mip);
                // The buffer is reused while the levels have the same byte count and made again
                // when it differs, so each upload matches its level's size.
                if (!zeros || zeros->GetSize() != bytes) zeros = Core::CreateZeroedBuffer(bytes);
                texture->SetPixels(zeros, mip, 0);
            }
            return texture;
        }

        // Scans the subpasses' samplers for the camera outputs they read.
        void ScanSamplers(const RenderPostEffect& effect, RenderCamera& camera)
        {
            // This only ever sets flags, so the needs of several effects add up.
            // PrepareRenderTargets clears them before the first scan.
            for (const auto& subpass : effect.subpasses)
                for (int code : subpass.samplers)
                {
                    if (code == SAMPLER_ALBEDO) camera.needalbedo = true;
                    // Both kinds of normal sampler ask for the same output.
                    if (code == SAMPLER_NORMAL || code == SAMPLER_TRANSPARENCY_NORMAL) camera.neednormal = true;
                    if (code == SAMPLER_METALLICROUGHNESS) camera.needmetallicroughness = true;
                    if (code == SAMPLER_ZPOSITION) camera.needzposition = true;
                }
        }
    }

    RenderCamera::RenderCamera() : RenderCamera(std::make_shared<Culling::CullingCamera>()) {}

    RenderCamera::RenderCamera(std::shared_ptr<Culling::CullingCamera> cullingcamera)
        : RenderNode(std::move(cullingcamera))
    {
        // The ID has to cover all of the record's units, so the count is set before SetWorld
        // allocates it. At 16 floats a unit, nine units make the 144 floats WriteGPURecord fills.
        idcount = RecordUnits;
        gpurecord.assign(RecordUnits * 16, 0.0f);
        renderable = true;
        occlusionculling = true;
        cameranumber = ++RenderCameraDetail::lastcameranumber;
        // Nothing else holds the culling camera yet.
        RenderCameraDetail::CullingCameraOf(*this)->cameranumber = cameranumber;
    }

    RenderCamera::~RenderCamera() = default;

    void RenderCamera::SetProjectionMode(int mode)
    {
        // Mode 2 is perspective and mode 1 orthographic in UpdateProjection; with any other, the
        // last projection stays in place.
        if (mode == projectionmode) return;
        projectionmode = mode;
        Culling::PostCullingCommand(RenderCameraDetail::CullingCameraOf(*this), "SetProjectionMode",
                                    &Culling::CullingCamera::SetProjectionMode, mode);
    }

    void RenderCamera::SetRange(float nearrange, float farrange)
    {
        range = Vec2(nearrange, farrange);
        Culling::PostCullingCommand(RenderCameraDetail::CullingCameraOf(*this), "SetRange",
                                    &Culling::CullingCamera::SetRange, nearrange, farrange);
        MarkChanged();
    }

    void RenderCamera::SetZoom(float value)
    {
        zoom = value;
        Culling::PostCullingCommand(RenderCameraDetail::CullingCameraOf(*this), "SetZoom",
                                    &Culling::CullingCamera::SetZoom, value);
        MarkChanged();
    }

    void RenderCamera::SetViewport(int x, int y, int width, int height)
    {
        viewport = {x, y, width, height};
        // Four zeros mean no viewport, and the projection then covers the whole buffer: (0, 0,
        // 640, 480) sets one, (0, 0, 0, 0) removes it.
        viewportset = x != 0 || y != 0 || width != 0 || height != 0;
        Culling::PostCullingCommand(RenderCameraDetail::CullingCameraOf(*this), "SetViewport",
                                    &Culling::CullingCamera::SetViewport, x, y, width, height);
    }

    void RenderCamera::SetPostEffectParameter(int effect, int index, float value)
    {
        // The valid effect indices follow from the list last given to SetPostEffects, so that call
        // has to come first.
        if (effect < 0 || effect >= int(posteffectparameters.size()) || index < 0 || index >= PostEffectParameters)
        {
            Print("Error: Post effect parameter out of range.");
            return;
        }
        posteffectparameters[size_t(effect)][size_t(index)] = value;
        MarkChanged();
    }

    void RenderCamera::SetPostEffectTexture(int effect, int index, std::shared_ptr<RenderTexture> texture)
    {
        if (effect < 0 || effect >= int(posteffectparameters.size()) || index < 0 || index >= PostEffectParameters)
        {
            Print("Error: Post effect parameter out of range.");
            return;
        }
        // Read before the move below, which leaves the texture pointer empty.
        const int32_t slot = texture ? texture->GetBindlessIndex() : -1;
        // Holding the texture keeps it alive while the parameters name its slot.
        posteffecttextures[size_t(effect)][size_t(index)] = std::move(texture);
        // Textures and plain values share one parameter array, so a later SetPostEffectParameter
        // at the same index replaces the slot.
        posteffectparameters[size_t(effect)][size_t(index)] = RenderCameraDetail::Bits(slot);
        MarkChanged();
    }

    void RenderCamera::SetRenderMode(int mode)
    {
        rendermode = mode;
        Culling::PostCullingCommand(RenderCameraDetail::CullingCameraOf(*this), "SetRenderMode",
                                    &Culling::CullingCamera::SetRenderMode, mode);
    }

    void RenderCamera::SetProjectionMatrix(const Mat4& matrix)
    {
        viewprojection = matrix;
        // While this is set, UpdateProjection returns at once, so the given matrix is not
        // overwritten.
        customprojection = true;
        MarkChanged();
    }

    void RenderCamera::SetFog(bool mode, const Vec2& fograngevalue, const Vec4& color, const Vec2& angle)
    {
        // Switching fog off clears only the color, alpha included; range and angle keep their last
        // values in the record.
        if (mode)
        {
            fogrange = fograngevalue;
            fogcolor = color;
            fogangle = angle;
        }
        else
            fogcolor = Vec4(0.0f, 0.0f, 0.0f, 0.0f);
        MarkChanged();
    }

    void RenderCamera::SetLighting(bool lighting)
    {
        Culling::PostCullingCommand(RenderCameraDetail::CullingCameraOf(*this), "SetLighting",
                                    &Culling::CullingCamera::SetLighting, lighting);
    }

    void RenderCamera::SetNodeSurfaces(bool enable)
    {
        Culling::PostCullingCommand(RenderCameraDetail::CullingCameraOf(*this), "SetNodeSurfaces",
                                    &Culling::CullingCamera::SetNodeSurfaces, enable);
    }

    void RenderCamera::SetPipelineOverride(int value)
    {
        // Runs at the next render pass, where the culling camera is not
        // being walked: the render thread hands culling its batch then.
        AddRenderCommand("SetPipelineOverride", [culling = RenderCameraDetail::CullingCameraOf(*this), value] {
            // The command holds its own reference to the culling camera and a copy of the value,
            // so both are still there when it runs.
            culling->pipelineflagoverride = value;
        });
    }

    void RenderCamera::SetSampleCount(int count)
    {
        samplecount = count;
    }

    int RenderCamera::GetLargerCount()
    {
        return std::max(largercounts[0], largercounts[1]);
    }

    void RenderCamera::SetLightingVolume(bool, int, float, int, bool)
    {
    }

    void RenderCamera::SetWireframe(bool on)
    {
        wireframe = on;
    }

    void RenderCamera::SetRefraction(bool on)
    {
        // The device's refraction setting is on from its construction and
        // nothing turns it off, so the camera always takes the switch.
        refraction = on;
        Culling::PostCullingCommand(RenderCameraDetail::CullingCameraOf(*this), "SetRefraction",
                                    &Culling::CullingCamera::SetRefraction, on);
    }

    void RenderCamera::SetPostEffects(std::vector<std::shared_ptr<RenderPostEffect>> effects)
    {
        const size_t count = effects.size();
        posteffects = std::move(effects);
        // Parameters, textures and IDs belong to a position in the list, not to an effect. Going
        // from two effects to three keeps what positions 0 and 1 had and starts position 2 with
        // zeros. The arrays must stay equally long, as UploadGPURecord walks them with one index.
        posteffectparameters.resize(count, {});
        posteffecttextures.resize(count);
        posteffectids.resize(count);
        posteffectcontext.resize(count);
        RenderingThreadManager* manager = RenderingThreadManager::Get();
        for (auto& handle : posteffectids)
        {
            // A position that already has its block keeps it. Without a manager it stays empty
            // until a later call.
            if (handle || !manager) continue;
            // Without room the effect's parameters are simply not uploaded.
            handle = manager->renderobjectids->AllocateHandle(PostEffectIDs);
        }
        MarkChanged();
    }

    void RenderCamera::SetGamma(float value)
    {
        gamma = value;
        MarkChanged();
    }

    void RenderCamera::SetTessellation(float level)
    {
        tessellation = level;
        Culling::PostCullingCommand(RenderCameraDetail::CullingCameraOf(*this), "SetTessellation",
                                    &Culling::CullingCamera::SetTessellation, level);
    }

    // Asks for one more draw: the next TakeDrawTurn finds the flag cleared and returns true, even
    // when the camera is not realtime.
    void RenderCamera::Render()
    {
        renderedonce = false;
    }

    void RenderCamera::SetAuxiliaryBuffers(bool on)
    {
        auxiliarybuffers = on;
    }

    void RenderCamera::SetRealtime(bool on)
    {
        realtime = on;
        // A camera that stops being realtime still gets one last draw.
        if (!on) Render();
    }

    void RenderCamera::SetRenderTarget(std::shared_ptr<RenderBuffer> target, int face)
    {
        // Taken before the target is moved away. A null target gives a null culling buffer, which
        // is posted as well.
        std::shared_ptr<Culling::CullingBuffer> buffer = target ? target->cullingbuffer : nullptr;
        rendertarget = std::move(target);
        targetface = face;
        // At the next render pass, with the batch culling is handed then.
        AddRenderCommand("SetCullingBuffer", [culling = RenderCameraDetail::CullingCameraOf(*this), buffer] {
            // Two steps: the render command runs first and only then posts to culling. The buffer
            // is the one from the time of the call, whatever target is set in between.
            Culling::PostCullingCommand(culling, "SetCullingBuffer", &Culling::CullingCamera::SetCullingBuffer, buffer);
        });
    }

    void RenderCamera::SetClusterGrid(int, int, int)
    {
    }

    void RenderCamera::SetDepthPrepass(bool on)
    {
        depthprepass = on;
    }

    void RenderCamera::SetClearMode(int mode)
    {
        clearmode = mode;
        Culling::PostCullingCommand(RenderCameraDetail::CullingCameraOf(*this), "SetClearMode",
                                    &Culling::CullingCamera::SetClearMode, mode);
    }

    void RenderCamera::SetClearColor(const Vec4& color)
    {
        clearcolor = color;
    }

    void RenderCamera::SetRenderValue(int value)
    {
        rendervalue = value;
    }

    void RenderCamera::Initialize(std::shared_ptr<RenderWorld> value, std::weak_ptr<Camera> maincamera)
    {
        // Held weakly, so the render camera does not keep the other one alive.
        camera = std::move(maincamera);
        SetWorld(std::move(value));
    }

    void RenderCamera::SetWorld(std::shared_ptr<RenderWorld> value)
    {
        // Passed on as a weak pointer, so the world's list does not keep the camera alive.
        std::weak_ptr<RenderCamera> self = std::static_pointer_cast<RenderCamera>(Self());
        // Its record (nine units) is what the shaders project with.
        if (id < 0) AllocateID();
        Culling::PostCullingCommand(RenderCameraDetail::CullingCameraOf(*this), "SetRenderCamera",
                                    &Culling::CullingCamera::SetRenderCamera, self);
        if (value) value->cameras.push_back(self);
        RenderNode::SetWorld(std::move(value));
    }

    void RenderCamera::Remove()
    {
        // Mode 0 makes UpdateProjection build nothing more, and the null targets let go of the
        // render buffer here and, through the posted command, on the culling side.
        SetProjectionMode(0);
        for (int face = 0; face < 6; ++face) SetRenderTarget(nullptr, face);
        RenderNode::Remove();
    }

    // Rebuilds the projection, the view projection and the screen projection for the viewport or,
    // without one, for the whole buffer. It does nothing for a custom projection or a size without
    // area, so the last matrices stay valid then.
    void RenderCamera::UpdateProjection(std::shared_ptr<RenderBuffer> buffer)
    {
        using RenderCameraDetail::FlipForVulkan;
        if (customprojection) return;
        const iVec2 buffersize = buffer ? iVec2(buffer->width, buffer->height) : iVec2(0, 0);
        const float width = float(viewportset ? viewport[2] : buffersize.x);
        const float height = float(viewportset ? viewport[3] : buffersize.y);
        // Nothing to project onto yet (no target, or a window without area).
        if (width <= 0.0f || height <= 0.0f) return;
        const float aspect = width / height;
        // Saved before the new matrices replace them, so the record carries the last call's beside
        // this one's. A second call with nothing changed makes the two view projections equal.
        previousviewprojection = viewprojection;
        previouslightmatrix = lightmatrix;
        const float nearrange = range.x, farrange = range.y;
        Mat4 p;
        // In orthographic mode zoom is pixels per unit: a width of 800 at zoom 2 spans -200 to
        // 200.
        if (projectionmode == 2)
        {
            // Half the height of the near plane: a near range of 0.1 at zoom 2 gives 0.05, and an
            // aspect of 2 then makes half the width 0.1. A larger zoom narrows the view.
            const float h = nearrange / zoom;
            p.MakeFrustum(-h * aspect, h * aspect, -h, h, nearrange, farrange);
        }
        else if (projectionmode == 1)
            p.MakeOrthographic(-width / 2.0f / zoom, width / 2.0f / zoom, height / 2.0f / zoom, -height / 2.0f / zoom,
                               -nearrange, -farrange);
        else
            return;
        // Flipped before the view is multiplied in, so projection and viewprojection agree on the
        // direction of the axes.
        projection = FlipForVulkan(p);
        const Mat4 view = rendermatrix.Inverse();
        // A lighting volume camera leaves out the view, so its matrix depends on size, zoom and
        // range but not on where the camera stands.
        if (projectionmode == 1 && lightingvolumecamera)
            viewprojection = projection;
        else
            viewprojection = projection * view;

        // The screen projection spans the viewport itself: from its x to
        // x + width and from its y to y + height, so screen coordinates are
        // the target's pixels wherever the viewport starts. Its width alone
        // as the right edge would squeeze a viewport that does not start at
        // 0, and mirror one that starts further out than it is wide.
        Mat4 s;
        // For example, a viewport at x 700 with a width of 300 spans 700 to 1000.
        if (viewportset)
            s.MakeOrthographic(float(viewport[0]), float(viewport[0] + viewport[2]), float(viewport[1] + viewport[3]),
                               float(viewport[1]), -1.0f, 1.0f);
        else
            s.MakeOrthographic(0.0f, float(buffersize.x), float(buffersize.y), 0.0f, -1.0f, 1.0f);
        screenprojection = FlipForVulkan(s);
        MarkChanged();
    }

    bool RenderCamera::TakeDrawTurn()
    {
        // Asking uses up the turn: a camera that is not realtime gets true once after each Render,
        // then false. Ask once per frame and keep the answer.
        const bool draw = realtime || !renderedonce;
        renderedonce = true;
        return draw;
    }

    // Fills the record from float 16 on and leaves the first sixteen alone; the base class's
    // WriteGPURecord runs last.
    void RenderCamera::WriteGPURecord()
    {
        using RenderCameraDetail::Bits;
        using RenderCameraDetail::WriteMatrix;
        float* w = gpurecord.data();
        // Slots that nothing below writes, such as 28, 30 and 31, are thereby a defined 0 and hold
        // nothing from an earlier write.
        std::fill(w + 16, w + 144, 0.0f);
        // The integer's bits, not the number -1.0. Read as a float this pattern is a NaN, so such
        // slots may only be copied, never calculated with.
        w[16] = Bits(-1);
        w[17] = Bits(-1);
        w[18] = Bits(-1);
        w[19] = 0.125f;
        // Converted by value, unlike the slots written with Bits: 640 is stored as 640.0.
        for (int n = 0; n < 4; ++n) w[20 + n] = float(viewport[size_t(n)]);
        w[24] = range.x;
        w[25] = range.y;
        w[26] = zoom;
        w[27] = gamma;
        w[29] = Bits(0);
        w[32] = fogcolor.x;
        w[33] = fogcolor.y;
        w[34] = fogcolor.z;
        w[35] = fogcolor.w;
        w[36] = fogrange.x;
        w[37] = fogrange.y;
        w[38] = fogangle.x;
        w[39] = fogangle.y;
        w[43] = Bits(-1);
        w[44] = Bits(1);
        w[46] = Bits(GetLargerCount());
        // Stays 0 when the camera has no world or its world is already gone.
        int32_t started = 0;
        if (auto renderworld = world.lock())
            started = int32_t(uint32_t(uint64_t(int64_t(0.0 - renderworld->creationtime))));
        w[47] = Bits(started);
        // Six matrices of 16 floats follow one another from 48 and end at 144, the end of the
        // record. Another field would need a larger RecordUnits.
        WriteMatrix(w + 48, rendermatrix.Inverse());
        WriteMatrix(w + 64, cullingviewmatrix);
        WriteMatrix(w + 80, viewprojection);
        WriteMatrix(w + 96, lightmatrix);
        WriteMatrix(w + 112, previousviewprojection);
        WriteMatrix(w + 128, previouslightmatrix);
        RenderNode::WriteGPURecord();
    }

    // Sends the camera's own record through the base class, then each effect's parameter block to
    // the same objects buffer, at the place its own ID gives it.
    void RenderCamera::UploadGPURecord()
    {
        RenderNode::UploadGPURecord();
        RenderingThreadManager* manager = RenderingThreadManager::Get();
        if (!manager || !manager->device) return;
        const auto& objects = manager->device->GetSharedBuffer(GPUDevice::SHAREDBUFFER_OBJECTS);
        if (!objects) return;
        constexpr uint64_t BlockBytes = PostEffectParameters * sizeof(float);
        for (size_t effect = 0; effect < posteffectids.size(); ++effect)
        {
            // No block was allocated for this position, so there is no place to write to.
            if (!posteffectids[effect]) continue;
            const uint64_t offset = uint64_t(posteffectids[effect]->first) * RecordUnit;
            // Grows by 30 percent beyond the need, so that the next blocks do not each force a
            // resize: needing 1000 bytes makes it 1300.
            if (objects->GetSize() < offset + BlockBytes)
                objects->SetSize(uint64_t(double(offset + BlockBytes) * 1.3));
            objects->Write(posteffectparameters[effect].data(), offset, BlockBytes);
        }
    }

    std::shared_ptr<RenderTexture> RenderCamera::GetTexture(const iVec2& size, int format, int miplevels)
    {
        // Counts of 1 and below all give a single level without mipmaps.
        return RenderCameraDetail::MakeTexture(size, format, miplevels > 1, miplevels > 1 ? miplevels : 1, 0,
                                               RenderCameraDetail::FlagsEffectTexture);
    }

    void RenderCamera::PrepareRenderTargets(std::shared_ptr<RenderContext> context,
                                            std::shared_ptr<Culling::CameraVisibilityList> list)
    {
        using namespace RenderCameraDetail;
        // ScanSamplers only sets these flags, so without the reset a removed effect would keep its
        // outputs alive.
        neednormal = needmetallicroughness = needalbedo = needzposition = false;
        normalindex = metallicroughnessindex = albedoindex = -1;
        // Needs both the visibility list's demand and the camera's own switch; without a list it
        // is off.
        refractionapplies = list && list->needsrefraction && refraction;

        const iVec2 contextsize = context ? iVec2(context->width, context->height) : iVec2(0, 0);
        // These follow the context's size and not the render target's. Without a context the size
        // is (0, 0), which no texture with an area matches, so they are dropped.
        std::erase_if(contexttextures,
                      [&](const std::shared_ptr<RenderTexture>& texture) { return SizeOf(texture) != contextsize; });

        // A copy for this frame, which a later SetPostEffects does not change.
        frameeffects = posteffects;

        // A render target decides the size when there is one, and the context otherwise.
        const iVec2 size = rendertarget ? iVec2(rendertarget->width, rendertarget->height) : contextsize;
        if (size.x <= 0 || size.y <= 0) return;
        // Targets dropped here die through the device's deletion queue, once
        // the frames that may still use them are done.
        if (mainbuffer && iVec2(mainbuffer->width, mainbuffer->height) != size)
        {
            // Dropped together because the code below makes each of them only where it is missing,
            // and the color textures only along with the main buffer.
            mainbuffer.reset();
            colortexture.reset();
            refractionbuffer.reset();
            refractionnormaltexture.reset();
            posteffectbuffers = {};
            colorchaintexture.reset();
        }
        // Checked one by one, since each exists only if some effect asked for it.
        for (auto* texture : {&normaltexture, &metallicroughnesstexture, &albedotexture, &zpositiontexture})
            if (*texture && SizeOf(*texture) != size) texture->reset();
        // The first texture stands for the whole set, which is made in one go. Switching the
        // buffers off drops the set as well.
        if (!auxiliarybuffers || (auxiliarytextures[0] && SizeOf(auxiliarytextures[0]) != size))
        {
            auxiliarytextures = {};
            auxiliarydepthtextures = {};
        }

        // Nothing below is needed in this case; a main buffer that already has the right size is
        // left as it is.
        if (frameeffects.empty() && !refractionapplies && samplecount == 0 && !auxiliarybuffers) return;

        // A copy, so that the refraction effect can join the scan without becoming one of the
        // frame's effects.
        std::vector<std::shared_ptr<RenderPostEffect>> scanned = frameeffects;
        RenderingThreadManager* manager = RenderingThreadManager::Get();
        // Nothing can be made before the device exists.
        if (!manager || !manager->device || !manager->device->GetHandle()) return;
        if (refractionapplies && manager && manager->refractioneffect) scanned.push_back(manager->refractioneffect);
        for (const auto& effect : scanned)
        {
            if (!effect) continue;
            ScanSamplers(*effect, *this);
            for (auto& record : effect->textures)
            {
                // The texture stays in the effect's record, so it is made once and found here on
                // later calls.
                if (record.texture) continue;
                // Sizes are fractions of the target: 0.5 of 1920 x 1080 gives 960 x 540, and 0.25
                // of 1366 is 341.5, which rounds to 342.
                const iVec2 texturesize(int(std::roundf(float(size.x) * record.size.x)),
                                        int(std::roundf(float(size.y) * record.size.y)));
                // Rounding can reach zero on a small target: 0.1 of 4 pixels is 0.4 and becomes 0.
                if (texturesize.x <= 0 || texturesize.y <= 0)
                {
                    Print("Error: Post effect texture has no area.");
                    continue;
                }
                record.texture =
                    MakeTexture(texturesize, record.format, record.miplevels > 1, std::max(record.miplevels, 1), 0,
                                FlagsEffectTexture);
            }
        }

        // Attachment 0 is the color, and the other outputs take the next free index in a fixed
        // order. Normals, albedo and auxiliary buffers together get 1, 2 and 3; metallic roughness
        // alone gets 1.
        int next = 0;
        if (neednormal)
        {
            normalindex = next = 1;
            // A main buffer with nothing at attachment 1 was made without normals and is built
            // again. Its color textures go with it, as they are only made together with the
            // buffer.
            if (mainbuffer && !mainbuffer->colorattachments[1])
            {
                mainbuffer.reset();
                colortexture.reset();
                colorchaintexture.reset();
            }
        }
        if (needmetallicroughness) metallicroughnessindex = ++next;
        if (needalbedo) albedoindex = ++next;
        if (needzposition) zpositionindex = ++next;
        if (auxiliarybuffers) auxiliaryindex = ++next;

        if (!mainbuffer)
        {
            auto buffer = std::make_shared<RenderBuffer>();
            buffer->Initialize(FORMAT_RGBA16F, size.x, size.y, 1, 0, true, samplecount, false, 1, 0, false);
            colortexture = MakeTexture(size, FORMAT_RGBA16F, true, 0, 0, FlagsMipmappedTarget);
            buffer->SetColorAttachment(colortexture, 0, 0, 0, 0);
            // Gets as many levels as the color texture, so the two match level for level; 0 is
            // passed if that texture could not be made.
            colorchaintexture = MakeTexture(size, FORMAT_RGBA16_SNORM, true, colortexture ? colortexture->CountMipmaps() : 0,
                                            0, FlagsMipmappedTarget);
            mainbuffer = std::move(buffer);
        }
        if (neednormal && !normaltexture)
            normaltexture = MakeTexture(size, FORMAT_RGBA16_SNORM, false, 1, samplecount, FlagsTarget);
        if (needmetallicroughness && !metallicroughnesstexture)
            metallicroughnesstexture = MakeTexture(size, FORMAT_RGBA8, false, 1, samplecount, FlagsTarget);
        if (needalbedo && !albedotexture) albedotexture = MakeTexture(size, FORMAT_RGBA8, false, 1, samplecount, FlagsTarget);
        if (needzposition && !zpositiontexture)
            zpositiontexture = MakeTexture(size, FORMAT_RGBA32F, false, 1, samplecount, FlagsTarget);
        if (auxiliarybuffers && !auxiliarytextures[0])
        {
            for (auto& texture : auxiliarytextures)
                texture = MakeTexture(size, FORMAT_RGBA16F, true, 0, samplecount, FlagsMipmappedTarget);
            // The auxiliary depth textures copy the main buffer's depth format; without a depth
            // attachment there are none.
            const int depthformat = mainbuffer->depthattachment ? mainbuffer->depthattachment->GetFormat() : 0;
            if (depthformat)
                for (auto& texture : auxiliarydepthtextures)
                    texture = MakeTexture(size, depthformat, false, 1, samplecount, FlagsDepth);
        }

        // Attached anew on each call, because an index depends on which outputs are needed now:
        // albedo sits at 1 alone and moves to 2 once normals are needed.
        if (neednormal) mainbuffer->SetColorAttachment(normaltexture, normalindex, 0, 0, 0);
        if (needmetallicroughness)
            mainbuffer->SetColorAttachment(metallicroughnesstexture, metallicroughnessindex, 0, 0, 0);
        if (needalbedo) mainbuffer->SetColorAttachment(albedotexture, albedoindex, 0, 0, 0);
        if (needzposition) mainbuffer->SetColorAttachment(zpositiontexture, zpositionindex, 0, 0, 0);
        // Only the first auxiliary texture is attached here.
        if (auxiliarybuffers) mainbuffer->SetColorAttachment(auxiliarytextures[0], auxiliaryindex, 0, 0, 0);

        for (auto& buffer : posteffectbuffers)
        {
            if (buffer) continue;
            buffer = std::make_shared<RenderBuffer>();
            buffer->Initialize(FORMAT_RGBA16F, size.x, size.y, 1, 1, false, samplecount, false, 1, 0, false);
        }

        if (refractionapplies)
        {
            // Made at the first frame that refracts and kept until the size changes, when it is
            // dropped with the main buffer.
            if (!refractionbuffer)
            {
                refractionbuffer = std::make_shared<RenderBuffer>();
                refractionbuffer->Initialize(FORMAT_RGBA16F, size.x, size.y, 1, 1, true, 0, false, 1, 0, false);
                refractionnormaltexture = MakeTexture(size, FORMAT_RGBA16_SNORM, false, 1, 0, FlagsTarget);
                refractionbuffer->SetColorAttachment(refractionnormaltexture, 1, 0, 0, 0);
            }
            // Slots 0 and 1 are the refraction buffer's own color and normals; 2 to 7 share the
            // main buffer's images. This is repeated on each call because the main buffer's
            // attachments may have changed.
            for (int slot = 2; slot < 8; ++slot)
                refractionbuffer->SetColorAttachment(mainbuffer->colorattachments[size_t(slot)], slot, 0, 0, 0);
        }
    }
}
