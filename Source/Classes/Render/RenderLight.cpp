/*
 * Drives a light as a camera that draws its own shadow map or probe cube, and packs its state into
 * the float record uploaded for the GPU. Initialize fixes the kind, and with it the record size,
 * before the light enters a world. Later commands change render-thread state and post what culling
 * needs to the light's culling mirror. CreateShadowMaps makes the targets, UpdateProjection
 * computes one matrix per drawn face, and WriteGPURecord gathers both with the descriptor. The
 * shadow slot in the descriptor belongs to this side: CreateShadowMaps takes it and SetShadows
 * gives it back.
 */
#include "Render/RenderLight.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "Core/IDSystem.h"
#include "Core/Print.h"
#include "Culling/CullingLight.h"
#include "Culling/CullingThreadManager.h"
#include "Files/Buffer.h"
#include "Graphics/TextureTypes.h"
#include "Render/GPURecordWriting.h"
#include "Render/RenderTexture.h"
#include "Render/RenderWorld.h"
#include "Render/RenderingThreadManager.h"
#include "Render/Vulkan/GPUDevice.h"
#include "Render/Vulkan/RenderBuffer.h"

namespace Veltrane::Render
{
    namespace RenderLightDetail
    {
        using GPURecordWriting::Bits;
        using GPURecordWriting::FlipForVulkan;
        using GPURecordWriting::WriteMatrix;

        constexpr float DegreesToRadians = 3.14159265358979f / 180.0f;
        // Probe cubes: the mipmapped capture cube and the one-level cube.
        constexpr int FlagsMipmappedCube = 31;
        constexpr int FlagsCube = 29;

        float TanDegrees(float degrees)
        {
            // The angle is measured from the axis, so 45 degrees gives 1: the cone is then as wide
            // in radius as it is deep.
            return std::tan(degrees * DegreesToRadians);
        }

        int BindlessIndexOf(const std::shared_ptr<RenderTexture>& texture)
        {
            // -1 marks a missing texture in the record, where 0 could be a real index.
            return texture ? texture->GetBindlessIndex() : -1;
        }

        // Sizes are in units of 16 floats. Box lights share the spot size through the default
        // case.
        int RecordUnitsOf(int kind)
        {
            switch (kind)
            {
            case RenderCamera::LIGHT_PROBE: return RenderLight::ProbeRecordUnits;
            case RenderLight::LIGHT_POINT: return RenderLight::PointRecordUnits;
            case RenderLight::LIGHT_DIRECTIONAL: return RenderLight::DirectionalRecordUnits;
            default: return RenderLight::SpotRecordUnits;
            }
        }
    }

    RenderLight::RenderLight() : RenderCamera(std::make_shared<Culling::CullingLight>())
    {
        // The kind is not known yet, so the light starts at the spot size; Initialize can only
        // grow it.
        idcount = SpotRecordUnits;
        gpurecord.assign(size_t(SpotRecordUnits) * 16, 0.0f);
        clearcolor = Vec4(1.0f, 1.0f, 1.0f, 1.0f);
    }

    RenderLight::~RenderLight() = default;

    int RenderLight::CountShadowViews() const
    {
        // A directional light counts one view because each of its cascades is a light of its own.
        return kind == LIGHT_PROBE || kind == LIGHT_POINT ? 6 : 1;
    }

    std::shared_ptr<Culling::CullingLight> RenderLight::GetCullingLight() const
    {
        // The unchecked cast holds because the constructor hands the base a CullingLight as its
        // culling mirror.
        return std::static_pointer_cast<Culling::CullingLight>(cullingnode);
    }

    void RenderLight::Initialize(std::shared_ptr<RenderWorld> renderworld, int lightkind)
    {
        // The kind comes first because the record size, the clear colour and the probe cubes below
        // depend on it. Without a world the light is only sized: no command is posted and no cube
        // is made.
        kind = lightkind;
        const int units = RenderLightDetail::RecordUnitsOf(kind);
        if (units > idcount)
        {
            // The id count and the record must grow together, 16 floats to an id, since the record
            // is uploaded at those ids.
            idcount = units;
            gpurecord.resize(size_t(units) * 16, 0.0f);
        }
        if (kind == LIGHT_PROBE) clearcolor = Vec4(0.0f, 0.0f, 0.0f, 0.0f);
        if (!renderworld) return;
        auto self = std::static_pointer_cast<RenderLight>(Self());
        // The culling node gets a weak pointer, so it does not keep the render light alive.
        Culling::PostCullingCommand(GetCullingLight(), "SetRenderNode", &Culling::CullingNode::SetRenderNode,
                                    std::weak_ptr<RenderNode>(self));
        if (kind == LIGHT_PROBE) CreateProbeTextures();
        // Takes the ids (now of the light's size) and tells the culling
        // light its render camera.
        RenderCamera::SetWorld(std::move(renderworld));
    }

    void RenderLight::SetDescriptor(Core::LightDescriptor received)
    {
        using namespace RenderLightDetail;
        // Set before the copies are taken, so that the kept, the merged and the posted descriptor
        // all name this light.
        received.renderlight = std::static_pointer_cast<RenderLight>(Self());
        receiveddescriptor = received;
        // Bounds, render slot and render object are carried over from the current descriptor.
        // Taking them from the received one would, for example, lose the slot CreateShadowMaps
        // allocated, and SetShadows could no longer free it.
        Core::LightDescriptor kept = descriptor;
        descriptor = received;
        descriptor.bounds = kept.bounds;
        descriptor.renderslot = kept.renderslot;
        descriptor.renderobject = kept.renderobject;
        range = received.range;
        depthbiasconstant = received.shadowbias.x;
        depthbiasslope = received.shadowbias.y;
        // UpdateProjection divides the near range by the zoom to get the frustum's half height. A
        // spot angle of 45 degrees gives zoom 1, and 60 degrees gives about 0.577, so a near range
        // of 0.1 opens to about 0.173. A directional light keeps the zoom it had.
        if (kind == LIGHT_PROBE || kind == LIGHT_POINT)
            zoom = 1.0f;
        else if (kind == LIGHT_SPOT)
            zoom = 1.0f / TanDegrees(received.coneangles.x);
        else if (kind == LIGHT_BOX)
            zoom = float(shadowmapsize.x);
        Culling::PostCullingCommand(GetCullingLight(), "SetDescriptor", &Culling::CullingLight::SetDescriptor,
                                    std::move(received));
        if (!world.expired()) MarkChanged();
    }

    void RenderLight::SetRange(float nearrange, float farrange)
    {
        // Lights other than probes carry the far range in the green part of the clear colour, so
        // the two must change together.
        if (kind != LIGHT_PROBE) clearcolor.y = farrange;
        RenderCamera::SetRange(nearrange, farrange);
    }

    void RenderLight::SetShadowMapSize(int size)
    {
        // Maps are square, so comparing the width is enough. A static light keeps its size.
        if (size == shadowmapsize.x || isstatic) return;
        shadowmapsize = iVec2(size, size);
        shadowtarget.reset();
        staticshadowtarget.reset();
        ReleaseShadowMaps();
        // Asks for one more draw, which a light that is not realtime would otherwise not get after
        // losing its map.
        Render();
    }

    void RenderLight::RefreshShadows()
    {
        // A probe given its target through SetProbeTarget does not ask culling for updates.
        if (externalprobetarget) return;
        Culling::PostCullingCommand(GetCullingLight(), "RequestShadowUpdate",
                                    &Culling::CullingLight::RequestShadowUpdate);
    }

    void RenderLight::AddCascade(std::shared_ptr<RenderLight> cascade)
    {
        // The order of calls matters: a cascade's place in the list sets its scale in
        // UpdateCascades and its word in the record, which has room for the first four.
        if (!cascade) return;
        // Posted before the push below, which moves the pointer away.
        Culling::PostCullingCommand(cascade->GetCullingLight(), "SetLinkedLight", &Culling::CullingLight::SetLinkedLight,
                                    GetCullingLight());
        cascades.push_back(std::move(cascade));
    }

    void RenderLight::SetVolume(std::shared_ptr<Core::ConvexHull> volume)
    {
        Culling::PostCullingCommand(GetCullingLight(), "SetVolume", &Culling::CullingLight::SetVolume, std::move(volume));
    }

    void RenderLight::SetProbeTarget(std::shared_ptr<RenderTexture> texture, int)
    {
        if (!texture) return;
        // The size follows the top level of the given texture and must be set first, since the
        // buffer and the cubes are built from it.
        shadowmapsize = iVec2(texture->GetWidth(0), texture->GetHeight(0));
        auto target = std::make_shared<RenderBuffer>();
        target->Initialize(texture->GetFormat(), shadowmapsize.x, shadowmapsize.y, 1, 0, false, 0, false, 6, 0, false);
        target->SetColorAttachment(texture, 0, 0, 0, 0);
        target->SetDepthAttachment(nullptr, 0, 0);
        shadowtarget = target;
        rendertarget = target;
        MakeProbeCubes(shadowmapsize.x, texture->GetFormat());
        if (auto renderworld = world.lock()) renderworld->probes.push_back(std::static_pointer_cast<RenderLight>(Self()));
        externalprobetarget = true;
    }

    void RenderLight::SetProbeColorTexture(std::shared_ptr<RenderTexture> texture)
    {
        // A null texture only clears the environment texture; the render target and the world's
        // probe list stay as they are. Unlike SetProbeTarget, this makes no probe cubes and leaves
        // the shadow target alone.
        environmenttexture = texture;
        if (!texture) return;
        auto target = std::make_shared<RenderBuffer>();
        target->SetColorAttachment(texture, 0, 0, 0, 0);
        rendertarget = target;
        if (auto renderworld = world.lock()) renderworld->probes.push_back(std::static_pointer_cast<RenderLight>(Self()));
    }

    void RenderLight::BindCamera(std::shared_ptr<RenderCamera> camera)
    {
        boundcamera = camera;
        // Stays empty when no camera is given or its mirror is not a culling camera, and posting
        // it empty unbinds the culling light.
        std::weak_ptr<Culling::CullingCamera> cullingcamera;
        if (camera) cullingcamera = std::dynamic_pointer_cast<Culling::CullingCamera>(camera->cullingnode);
        Culling::PostCullingCommand(GetCullingLight(), "SetBoundCamera", &Culling::CullingLight::SetBoundCamera,
                                    std::move(cullingcamera));
    }

    void RenderLight::SetStatic(bool value)
    {
        // Only a change does anything: making a light static again builds
        // no second static map, and false makes it dynamic again.
        if (value == isstatic) return;
        RefreshShadows();
        RenderCamera::SetStatic(value);
        if (!value)
        {
            staticshadowtarget.reset();
            staticshadowpending = false;
            return;
        }
        // A light without shadows becomes static but gets no static map.
        if (!shadows) return;
        const bool cube = kind == LIGHT_POINT || kind == LIGHT_PROBE;
        auto target = std::make_shared<RenderBuffer>();
        // Point lights and probes get six faces and format 0, the others one face in a 16-bit
        // colour format.
        target->Initialize(cube ? 0 : FORMAT_RGBA16, shadowmapsize.x, shadowmapsize.y, 1, 0, true, 0, true,
                           cube ? 6 : 1, 0, false);
        staticshadowtarget = target;
        staticshadowpending = true;
    }

    void RenderLight::SetShadows(bool value)
    {
        if (value == shadows) return;
        RenderCamera::SetShadows(value);
        // Turning shadows on only records the switch, since CreateShadowMaps makes the maps and
        // takes a slot. The rest undoes that work.
        if (value) return;
        staticshadowtarget.reset();
        staticshadowpending = false;
        // The index is set to -1 even when the world is gone. A stale index would make
        // CreateShadowMaps skip allocating, and the light would use a slot it no longer owns.
        if (descriptor.renderslot != -1)
        {
            if (auto renderworld = world.lock()) renderworld->shadowslots->Free(descriptor.renderslot);
            descriptor.renderslot = -1;
        }
        RefreshShadows();
        ReleaseShadowMaps();
        // The record still holds the old slot and texture indices until it is written again.
        MarkChanged();
    }

    void RenderLight::Remove()
    {
        ReleaseShadowMaps();
        RenderCamera::Remove();
    }

    bool RenderLight::IntersectsSphere(const Vec3& center, float radius)
    {
        using namespace RenderLightDetail;
        const float far = range.y;
        switch (kind)
        {
        case LIGHT_POINT:
        case LIGHT_PROBE: return rendermatrix.GetTranslation().DistanceToPoint(center) <= radius + far;
        case LIGHT_SPOT:
        {
            // In the light's own space it shines along +z, so z is the depth and x and y give the
            // distance from the axis. With a 45 degree cone and radius 2, a centre at (6, 0, 5)
            // passes, since 6 is at most 5 + 2.
            const Vec3 p = rendermatrix.Inverse() * center;
            if (p.z < -radius || p.z > far + radius) return false;
            return std::sqrt(p.x * p.x + p.y * p.y) <= TanDegrees(descriptor.coneangles.x) * p.z + radius;
        }
        case LIGHT_BOX:
        {
            // The box the light shines through, in its own space (the cone
            // values are its width and height), grown by the radius in
            // those units.
            const Vec3 p = rendermatrix.Inverse() * center;
            const Vec3 scale = rendermatrix.GetScale();
            const float largest = std::max({scale.x, scale.y, scale.z});
            // Brings the radius into the box's units: radius 4 under a largest scale of 2 grows
            // the box by 2. A zero scale would divide by zero, so the radius is then used as it
            // is.
            const float grow = largest > 0.0f ? radius / largest : radius;
            const Vec2 area = descriptor.coneangles;
            return std::fabs(p.x) <= area.x * 0.5f + grow && std::fabs(p.y) <= area.y * 0.5f + grow &&
                   p.z >= range.x - grow && p.z <= far + grow;
        }
        // Directional lights end here and report no intersection.
        default: return false;
        }
    }

    void RenderLight::UpdateProjection(std::shared_ptr<RenderBuffer>)
    {
        using namespace RenderLightDetail;
        // The buffer argument is ignored; the shadow map size takes its place.
        const float n = range.x, f = range.y;
        // Saved before anything below overwrites them. For point lights and probes these four
        // matrices are then reused to hold faces 0 to 3.
        previousviewprojection = viewprojection;
        previouslightmatrix = lightmatrix;
        if (projectionmode == 2)
        {
            const float h = n / zoom;
            const float aspect = shadowmapsize.y > 0 ? float(shadowmapsize.x) / float(shadowmapsize.y) : 1.0f;
            Mat4 p;
            p.MakeFrustum(-h * aspect, h * aspect, -h, h, n, f);
            projection = FlipForVulkan(p);
        }
        else if (projectionmode == 1)
        {
            // For a box light the cone values are its width and height, so an area of (4, 2) spans
            // x from -2 to 2 and y from 1 to -1.
            const Vec2 area = descriptor.coneangles;
            Mat4 p;
            p.MakeOrthographic(-area.x / 2.0f, area.x / 2.0f, area.y / 2.0f, -area.y / 2.0f, -n, -f);
            projection = FlipForVulkan(p);
        }
        if (kind == LIGHT_POINT || kind == LIGHT_PROBE)
        {
            const Vec3 s = targetmatrix.GetScale();
            // A scale of zero or less on an axis counts as 1, which keeps the divisions below
            // finite.
            const float sx = s.x > 0.0f ? s.x : 1.0f, sy = s.y > 0.0f ? s.y : 1.0f, sz = s.z > 0.0f ? s.z : 1.0f;
            // One half extent per pair of opposite faces, picked by face / 2. With unit scale each
            // equals the near range, a 90 degree view. With scale (2, 1, 1) and near 0.1, the x
            // faces narrow to 0.05 and the z faces widen to 0.2 by 0.1.
            const Vec2 extents[3] = {Vec2(n * sz / sx, n * sy / sx), Vec2(n * sz / sy, n * sz * sz / (sx * sy)),
                                     Vec2(n * sx / sz, n * sy / sz)};
            // Faces run in pairs along x, then y, then z; the extents above and the record's
            // matrices rely on this order.
            const Vec3 rotations[6] = {Vec3(0.0f, 90.0f, 0.0f),  Vec3(0.0f, -90.0f, 0.0f), Vec3(-90.0f, 0.0f, 0.0f),
                                       Vec3(90.0f, 0.0f, 0.0f),  Vec3(0.0f, 0.0f, 0.0f),   Vec3(0.0f, 180.0f, 0.0f)};
            const Vec3 position = rendermatrix.GetTranslation();
            for (int face = 0; face < 6; ++face)
            {
                const Vec2& e = extents[face / 2];
                Mat4 p;
                p.MakeFrustum(-e.x, e.x, -e.y, e.y, n, f);
                Mat4 v;
                // Only the light's position enters the view, not its rotation, so the six faces
                // stay aligned to the world axes.
                v.SetRotation(rotations[face]);
                v.t = Vec4(position.x, position.y, position.z, 1.0f);
                facematrices[size_t(face)] = FlipForVulkan(p) * v.Inverse();
            }
            viewprojection = facematrices[0];
            lightmatrix = facematrices[1];
            previousviewprojection = facematrices[2];
            previouslightmatrix = facematrices[3];
        }
        else
        {
            facematrices[0] = projection * rendermatrix.Inverse();
            viewprojection = facematrices[0];
        }
        Mat4 screen;
        screen.MakeOrthographic(0.0f, float(shadowmapsize.x), 0.0f, float(shadowmapsize.y), -1.0f, 1.0f);
        screenprojection = screen;
        MarkChanged();
    }

    void RenderLight::WriteGPURecord()
    {
        using namespace RenderLightDetail;
        // The base writes its part first, because the light's words below are laid over the same
        // record.
        RenderCamera::WriteGPURecord();
        float* w = gpurecord.data();
        const int units = int(gpurecord.size() / 16);
        if (units < SpotRecordUnits) return;
        // Words 80 to 83 hold the cascades' ids as integer bits, -1 where there is none. They take
        // the place of the face 0 matrix, which is why a directional light writes only faces 1 to
        // 3 further down.
        if (kind == LIGHT_DIRECTIONAL)
            for (int c = 0; c < 4; ++c)
                w[80 + c] = Bits(c < int(cascades.size()) && cascades[size_t(c)] ? cascades[size_t(c)]->id : -1);
        Vec2 cone = descriptor.coneangles;
        float nearrange = range.x;
        // A probe has no cone, so its scale fills the cone words (x, y) and the near range word
        // (z).
        if (kind == LIGHT_PROBE)
        {
            const Vec3 axes = rendermatrix.GetScale();
            cone = Vec2(axes.x, axes.y);
            nearrange = axes.z;
            // The six fade distances are split: entries 0, 2 and 4 go to words 336 to 338, entries
            // 1, 3 and 5 to words 340 to 342.
            if (units >= ProbeRecordUnits)
                for (int pair = 0; pair < 3; ++pair)
                {
                    w[336 + pair] = descriptor.fadedistance[size_t(pair * 2)];
                    w[340 + pair] = descriptor.fadedistance[size_t(pair * 2 + 1)];
                }
        }
        WriteMatrix(w + 48, shadowviewmatrix.Inverse());
        // Each matrix takes 16 words, so face 5 starts at 160 and ends at 175, just before the
        // range at 176.
        if ((kind == LIGHT_POINT || kind == LIGHT_PROBE) && units >= PointRecordUnits)
            for (int face = 0; face < 6; ++face) WriteMatrix(w + 80 + face * 16, facematrices[size_t(face)]);
        else if (kind == LIGHT_DIRECTIONAL)
            for (int face = 1; face < 4; ++face) WriteMatrix(w + 80 + face * 16, facematrices[size_t(face)]);
        w[176] = nearrange;
        w[177] = range.y;
        if (kind == LIGHT_SPOT)
        {
            // Cosines let a shader compare against a dot product; 60 degrees is stored as 0.5.
            // Word 182 equals the zoom SetDescriptor computes for a spot.
            w[178] = std::cos(cone.x * DegreesToRadians);
            w[179] = std::cos(cone.y * DegreesToRadians);
            w[182] = 1.0f / TanDegrees(cone.x);
        }
        else
        {
            w[178] = cone.x;
            w[179] = cone.y;
            w[182] = 0.0f;
        }
        // Stored as a float value, so no slot reads as -1.0, while the kind, falloff and texture
        // indices beside it are integer bits.
        w[180] = float(descriptor.renderslot);
        w[181] = Bits(kind);
        w[183] = Bits(descriptor.falloff);
        std::shared_ptr<RenderTexture> color = shadowtarget ? shadowtarget->colorattachments[0] : nullptr;
        std::shared_ptr<RenderTexture> depth = shadowtarget ? shadowtarget->depthattachment : nullptr;
        // Probes are sampled through their cubes; other lights through the colour attachment, or
        // the depth attachment when there is no colour.
        if (kind == LIGHT_PROBE)
            w[184] = Bits(BindlessIndexOf(probecubes[0]));
        else
            w[184] = Bits(BindlessIndexOf(color ? color : depth));
        w[185] = Bits(BindlessIndexOf(color));
        w[186] = shadowviewrange.x;
        w[187] = shadowviewrange.y;
        w[188] = Bits(kind == LIGHT_PROBE ? BindlessIndexOf(probecubes[1]) : -1);
        w[189] = 0.0f;
        w[190] = Bits(descriptor.shadowlevel);
        int flags = 0;
        // A point light has no kind flag here; its kind shows only in word 181.
        switch (kind)
        {
        case LIGHT_PROBE: flags = RECORD_PROBE; break;
        case LIGHT_SPOT: flags = RECORD_SPOT; break;
        case LIGHT_BOX: flags = RECORD_BOX; break;
        case LIGHT_DIRECTIONAL: flags = RECORD_DIRECTIONAL; break;
        default: break;
        }
        if (descriptor.falloff == 1) flags |= RECORD_LINEARFALLOFF;
        w[191] = Bits(flags);
        WriteMatrix(w + 192, shadowviewmatrix);
    }

    void RenderLight::CreateProbeTextures()
    {
        // Cubes that already exist, such as those made to match a given target, are kept.
        if (probecubes[0] || probecubes[1]) return;
        shadowmapsize = iVec2(512, 512);
        MakeProbeCubes(shadowmapsize.x, RenderCamera::FORMAT_RGBA16F);
    }

    void RenderLight::MakeProbeCubes(int size, int format)
    {
        using namespace RenderLightDetail;
        // Cleared first, so if the larger cube fails to initialize both stay empty and the record
        // gets -1 for each. The half-size cube may fail alone.
        probecubes = {};
        auto first = std::make_shared<RenderTexture>();
        if (!first->Initialize(TEXTURE_CUBE, format, size, size, 1, 0, true, 6, TextureFlags(FlagsMipmappedCube),
                               TEXTUREFILTER_LINEAR, 0))
            return;
        auto second = std::make_shared<RenderTexture>();
        const int half = std::max(1, size / 2);
        if (!second->Initialize(TEXTURE_CUBE, format, half, half, 1, 0, false, 6, TextureFlags(FlagsCube),
                                TEXTUREFILTER_LINEAR, 1))
            second.reset();
        // Zeros sized by the format, level by level: a format of more than
        // eight bytes a texel needs more than width x width x 8.
        std::shared_ptr<Buffer> zeros;
        for (int mip = 0; mip < first->CountMipmaps(); ++mip)
        {
            const uint64_t bytes = first->GetDataSize(mip);
            // One buffer serves all six faces of a level and is replaced when the size changes. At
            // eight bytes a texel, a 512 wide level takes 2097152 bytes and the next 524288.
            if (!zeros || zeros->GetSize() != bytes) zeros = Core::CreateZeroedBuffer(bytes);
            for (int face = 0; face < 6; ++face) first->SetPixels(zeros, mip, face);
        }
        if (second)
        {
            zeros = Core::CreateZeroedBuffer(second->GetDataSize(0));
            for (int face = 0; face < 6; ++face) second->SetPixels(zeros, 0, face);
        }
        probecubes = {first, second};
    }

    void RenderLight::UpdateCascades()
    {
        auto camera = boundcamera.lock();
        if (kind != LIGHT_DIRECTIONAL || !camera) return;
        // Combines the light's rotation with the camera's position, so the cascades follow the
        // camera while keeping the light's direction.
        Mat4 global = rendermatrix;
        const Vec3 eye = camera->rendermatrix.GetTranslation();
        global.t = Vec4(eye.x, eye.y, eye.z, 1.0f);
        for (size_t i = 0; i < cascades.size(); ++i)
        {
            if (!cascades[i]) continue;
            // Scales run 10, 20, 30 and so on. An empty entry is skipped but still counts, so
            // later cascades keep their size.
            const float s = float(i + 1) * 10.0f;
            cascades[i]->SetTransform(global, Vec3(0.0f), Quat(), Vec3(s), Vec4(1.0f), Vec3(0.0f));
        }
    }

    void RenderLight::ReleaseShadowMaps()
    {
        // The shadow slot and the static map are left alone, so maps can be rebuilt without taking
        // a new slot.
        shadowtarget.reset();
        rendertarget.reset();
    }

    void RenderLight::CreateShadowMaps()
    {
        SetDepthPrepass(false);
        ReleaseShadowMaps();
        const int w = shadowmapsize.x, h = shadowmapsize.y;
        RenderingThreadManager* manager = RenderingThreadManager::Get();
        // The device shares one zero-filled placeholder among lights of the same map width. It is
        // stored only after it initializes, so a failure is tried again on the next call.
        if (manager && manager->device && !manager->device->shadowplaceholders.count(w))
        {
            auto placeholder = std::make_shared<RenderTexture>();
            if (placeholder->Initialize(TEXTURE_2D, RenderCamera::FORMAT_RGBA16F, w, h, 1, 0, false, 1, TextureFlags(0),
                                        TEXTUREFILTER_LINEAR, 1))
            {
                placeholder->SetPixels(Core::CreateZeroedBuffer(placeholder->GetDataSize(0)), 0, 0);
                manager->device->shadowplaceholders[w] = placeholder;
            }
        }
        auto target = std::make_shared<RenderBuffer>();
        if (kind == LIGHT_PROBE)
        {
            MakeProbeCubes(w, RenderCamera::FORMAT_RGBA16F);
            target->Initialize(RenderCamera::FORMAT_RGBA16F, w, h, 1, 1, true, 0, false, 6, 0, true);
        }
        else
            target->Initialize(FORMAT_R32F, w, h, 1, 0, true, 0, true, kind == LIGHT_POINT ? 6 : 1, 0, false);
        shadowtarget = target;
        rendertarget = target;
        // An existing slot is reused, so repeated calls take no second one. Probes get none, and
        // without a world the slot stays -1.
        if (descriptor.renderslot == -1 && kind != LIGHT_PROBE)
            if (auto renderworld = world.lock()) descriptor.renderslot = renderworld->shadowslots->Allocate();
        MarkChanged();
    }
}
