/*
 * Keeps the render thread's state of a material and passes it on along two paths. Shading values
 * go into a record: a setter changes it and calls Update, which queues the material, and
 * WriteGPURecord fills in the derived fields and copies the record into the shared materials
 * buffer. Pipeline settings instead go to the culling material as posted commands. Descriptor sets
 * are kept per render context and frame, and are written again after a texture or buffer size
 * changes. Initialize has to follow construction, since it tells the culling material the id and
 * the render material it belongs to.
 */
#include "Render/RenderMaterial.h"

#include <algorithm>

#include "Core/IDSystem.h"
#include "Core/Print.h"
#include "Culling/CullingMaterial.h"
#include "Culling/CullingThreadManager.h"
#include "Render/RenderCheck.h"
#include "Render/RenderShaderFamily.h"
#include "Render/RenderTexture.h"
#include "Render/RenderingThreadManager.h"
#include "Render/Vulkan/DescriptorSet.h"
#include "Render/Vulkan/GPUBuffer.h"
#include "Render/Vulkan/GPUDevice.h"
#include "Render/Vulkan/RenderContext.h"

namespace Veltrane::Render
{
    namespace RenderMaterialDetail
    {
        // Two-channel 8-bit formats and BC5: normal maps that keep only x and y.
        bool IsTwoChannelFormat(int format)
        {
            return format == 16 || format == 17 || format == 20 || format == 21 || format == 141;
        }

        // The nine sizes act as a fingerprint for UpdateDescriptorSet. A buffer that does not
        // exist counts as 0, so one made later with a real size also changes the result.
        std::array<uint64_t, 9> BufferSizes(GPUDevice& device)
        {
            std::array<uint64_t, 9> sizes{};
            for (size_t i = 0; i < sizes.size(); ++i)
                if (device.sharedbuffers[i]) sizes[i] = device.sharedbuffers[i]->GetSize();
            return sizes;
        }
    }

    RenderMaterial::RenderMaterial() : cullingmaterial(std::make_shared<Culling::CullingMaterial>())
    {
        pipelinesettings.depthtest = true;
        pipelinesettings.depthwrite = true;
        pipelinesettings.blend = false;
        pipelinesettings.cullbackfaces = true;
        pipelinesettings.alphacutoff = 1.0f;
        pipelinesettings.tessellation = false;
        pipelinesettings.skinning = false;
        pipelinesettings.linestipple = 0;
        // Written directly, without a command, because the culling material was made in this same
        // constructor. Later changes go through SendPipelineSettings.
        cullingmaterial->pipelinesettings = pipelinesettings;
        if (RenderingThreadManager* manager = RenderingThreadManager::Get())
        {
            // The id is the material's index in the shared materials buffer. It is assigned only
            // when a handle was given; Update, Initialize and SetColor test it against -1 before
            // doing their work.
            idhandle = manager->materialids->AllocateHandle(1);
            if (idhandle)
                id = idhandle->first;
            else
                Print("Error: Too many materials.");
        }
    }

    RenderMaterial::~RenderMaterial() = default;

    std::shared_ptr<RenderShader> RenderMaterial::GetShader(int pass, int primitives, int animation, int,
                                                            bool tessellation)
    {
        // Takes the material's current pipeline settings, but tessellation comes from the caller
        // and not from the material's own switch. Any nonzero animation value counts as animated.
        return RenderShaderFamily::GetShader(shaderfamily, pipelinesettings, pass, primitives, animation != 0, false,
                                             tessellation);
    }

    void RenderMaterial::EnableSkinning(bool on)
    {
        pipelinesettings.skinning = on;
    }

    void RenderMaterial::SetLineStipple(int stipple)
    {
        pipelinesettings.linestipple = stipple;
        // The stipple is a pipeline setting and not a record field, so it is sent to the culling
        // material and Update is not needed.
        SendPipelineSettings();
    }

    void RenderMaterial::SetRefractionParameter(float value)
    {
        record.refractionparameter = value;
        Update();
    }

    bool RenderMaterial::UsesRefraction()
    {
        // All three conditions must hold, and the comparisons are exact. Transparency mode 1 with
        // index 1.33 and parameter 0.1 refracts; the same material with index 1.0, or made opaque,
        // does not.
        return transparency != 0 && record.refractionindex != 1.0f && record.refractionparameter != 0.0f;
    }

    void RenderMaterial::SetRefractionIndex(float value)
    {
        record.refractionindex = value;
        Update();
    }

    void RenderMaterial::SetRefractionIndexValue(float value)
    {
        SetRefractionIndex(value);
    }

    void RenderMaterial::SetExtraFloat(float value)
    {
        record.extrafloat = value;
        Update();
    }

    void RenderMaterial::SetExtraInt(int value)
    {
        record.extraint = value;
        Update();
    }

    void RenderMaterial::SetTextureMapping(int slot, const Vec4& mapping, bool)
    {
        // The record holds sixteen mappings; a slot past them would write
        // into the fields after the array.
        if (!RenderCheck(slot >= 0 && slot < GPUMaterial::MappingSlots)) return;
        record.texturemapping[size_t(slot)] = {mapping.x, mapping.y, mapping.z, mapping.w};
        Update();
    }

    void RenderMaterial::SetExtraVector(const Vec4& value)
    {
        record.extravector = {value.x, value.y, value.z, value.w};
        Update();
    }

    void RenderMaterial::SetExtraFloat2(float x, float y)
    {
        record.extrafloat2 = {x, y};
        Update();
    }

    void RenderMaterial::SetSecondaryColor(const Vec4& color)
    {
        record.secondarycolor = {color.x, color.y, color.z, color.w};
        Update();
    }

    void RenderMaterial::SetDepthWrite(bool on)
    {
        // Only the wish is stored here. UpdateDepthWrite combines it with the depth test, so the
        // wish survives while the test is off.
        depthwriterequested = on;
        UpdateDepthWrite();
    }

    void RenderMaterial::SetRenderFlag(bool on)
    {
        renderflag = on;
        Update();
    }

    void RenderMaterial::SetShadow(bool on)
    {
        // Shadow casting is kept by the culling material alone; neither the record nor the
        // pipeline settings change.
        Culling::PostCullingCommand(cullingmaterial, "SetShadow", &Culling::CullingMaterial::SetShadow, on);
    }

    void RenderMaterial::SetExtraScale3(float x, float y, float z)
    {
        record.extrascale3 = {x, y, z};
        Update();
    }

    void RenderMaterial::SetTessellation(bool on)
    {
        tessellation = on;
        pipelinesettings.tessellation = on;
        SendPipelineSettings();
    }

    void RenderMaterial::SetDisplacement(const Vec2& value)
    {
        // Both components must match for the early return, which saves queueing the material for
        // an unchanged value.
        if (value.x == displacement.x && value.y == displacement.y) return;
        displacement = value;
        Update();
    }

    void RenderMaterial::SetExtraScale(float value)
    {
        record.extrascale = value;
        Update();
    }

    void RenderMaterial::SetExtraVector2(float x, float y, float z, uint32_t word)
    {
        extravector2source = {x, y, z};
        extravector2word = word;
        Update();
    }

    void RenderMaterial::SetBackfaceCulling(bool on)
    {
        cullbackfaces = on;
        pipelinesettings.cullbackfaces = on;
        SendPipelineSettings();
    }

    void RenderMaterial::SetEmission(float r, float g, float b)
    {
        record.emission = {r, g, b};
        // From now on WriteGPURecord keeps the given emission, even black, and no longer derives
        // one from the emission texture.
        emissionset = true;
        Update();
    }

    void RenderMaterial::SetMetalness(float value)
    {
        // Held as given; WriteGPURecord clamps it to the range 0 to 1, so 1.7 stays 1.7 here and
        // becomes 1.0 in the record. Roughness works the same way.
        metalness = value;
        Update();
    }

    void RenderMaterial::SetRoughness(float value)
    {
        roughness = value;
        Update();
    }

    void RenderMaterial::Remove()
    {
        if (RenderingThreadManager* manager = RenderingThreadManager::Get())
        {
            // Takes back a pending Update before the manager is handed a reference. A setter that
            // calls Update after this would queue the material again, so Remove belongs last.
            manager->modifiedmaterials.erase(std::static_pointer_cast<RenderMaterial>(Self()));
            manager->KeepAlive(Self());
        }
    }

    void RenderMaterial::SetDepthTest(bool on)
    {
        pipelinesettings.depthtest = on;
        // The depth test decides whether depth may be written, so the write setting is worked out
        // again. That call also sends the settings, which is why nothing is sent here.
        UpdateDepthWrite();
    }

    // Queues the material and writes nothing to the GPU itself. Without an id there is no place in
    // the buffer to write to, so the call is refused.
    void RenderMaterial::Update()
    {
        if (!RenderCheck(id != -1)) return;
        if (RenderingThreadManager* manager = RenderingThreadManager::Get())
            manager->modifiedmaterials.insert(std::static_pointer_cast<RenderMaterial>(Self()));
    }

    void RenderMaterial::UpdateDescriptorSet(const std::shared_ptr<RenderContext>& context, int frame)
    {
        using namespace RenderMaterialDetail;
        if (!RenderCheck(context != nullptr && context->device != nullptr && (frame == 0 || frame == 1))) return;
        GPUDevice& device = *context->device;
        // Each context has two sets, one for frame 0 and one for frame 1. The lookup adds an empty
        // entry on first use, whose missing set leads to the write below.
        WrittenSet& written = descriptorsets[context][size_t(frame)];
        const std::array<uint64_t, 9> sizes = BufferSizes(device);
        // A set names the buffers as they were when it was written; a grown
        // buffer is a new Vulkan buffer.
        if (written.set && written.buffersizes == sizes) return;
        // A new set replaces the old one instead of being written over it, so whoever still holds
        // the old set sees it unchanged.
        written.set = std::make_shared<DescriptorSet>(context->device, device.descriptorsetlayoutb);
        // The set shares ownership of its textures, so they outlive a later SetTexture for as long
        // as the set is held.
        for (const auto& texture : textures)
            if (texture) written.set->retained.push_back(texture);
        context->WriteMaterialDescriptors(*written.set, 0, *this);
        // These sizes were read before the write, so a buffer that grew during it would show as a
        // difference on the next call.
        written.buffersizes = sizes;
    }

    std::shared_ptr<DescriptorSet> RenderMaterial::GetDescriptorSet(const std::shared_ptr<RenderContext>& context,
                                                                   int frame) const
    {
        // Uses find so that asking adds no entry. The result is null until UpdateDescriptorSet has
        // run for this context and frame, and again after SetTexture clears the sets.
        auto found = descriptorsets.find(context);
        if (found == descriptorsets.end() || frame < 0 || frame > 1) return nullptr;
        return found->second[size_t(frame)].set;
    }

    void RenderMaterial::Initialize()
    {
        if (!RenderCheck(id != -1)) return;
        Culling::PostCullingCommand(cullingmaterial, "SetMaterialID", &Culling::CullingMaterial::SetMaterialID,
                                    int32_t(id));
        // A weak pointer, because this material already owns a reference to its culling material;
        // two strong ones would keep each other alive.
        std::weak_ptr<RenderMaterial> self = std::static_pointer_cast<RenderMaterial>(Self());
        Culling::PostCullingCommand(cullingmaterial, "SetRenderMaterial", &Culling::CullingMaterial::SetRenderMaterial,
                                    self);
        initialized = true;
        Update();
    }

    void RenderMaterial::UpdateDepthWrite()
    {
        // Depth is written only when it is both tested and requested. With the test off and the
        // request on the result is false; turning the test on again makes it true without another
        // SetDepthWrite.
        pipelinesettings.depthwrite = pipelinesettings.depthtest && depthwriterequested;
        SendPipelineSettings();
    }

    void RenderMaterial::WriteGPURecord()
    {
        using namespace RenderMaterialDetail;
        if (!RenderCheck(id > 0)) return;
        // Flags are rebuilt from zero on each write, so a bit from an earlier mode or normal map
        // cannot linger. Modes other than 1 and 2 set no transparency bit.
        record.flags = 0;
        if (transparency == 1) record.flags = GPUMaterial::FLAG_TRANSPARENT;
        if (transparency == 2) record.flags = GPUMaterial::FLAG_TRANSPARENT2;
        if (!emissionset)
        {
            // Without an explicit emission, a material with an emission texture gets white and one
            // without gets black. It is worked out at each write, so adding or removing the
            // texture takes effect.
            const float value = textures[SLOT_EMISSION] ? 1.0f : 0.0f;
            record.emission = {value, value, value};
        }
        if (textures[SLOT_NORMAL] && IsTwoChannelFormat(textures[SLOT_NORMAL]->GetFormat()))
            record.flags |= GPUMaterial::FLAG_TWOCHANNELNORMAL;
        record.metalness = std::clamp(metalness, 0.0f, 1.0f);
        record.roughness = std::clamp(roughness, 0.0f, 1.0f);
        record.displacement = {displacement.x, displacement.y};
        record.extravector2 = extravector2source;
        record.extravector2word = extravector2word;
        record.texturesize = {0, 0};

        RenderingThreadManager* manager = RenderingThreadManager::Get();
        const std::shared_ptr<GPUDevice> device = manager ? manager->device : nullptr;
        // With no device the bindless form is assumed; the record is still filled in, but the
        // function returns before the buffer write.
        const bool bindless = !device || device->bindless;
        for (int slot = 0; slot < TextureSlots; ++slot)
        {
            const std::shared_ptr<RenderTexture>& texture = textures[size_t(slot)];
            int32_t& index = record.textureindex[size_t(slot)];
            index = -1;
            if (!texture) continue;
            // The size comes from the first held texture in slot order, and later slots do not
            // replace it once it is nonzero. It is taken before the index check, so a texture
            // without a bindless index can still supply it.
            if (record.texturesize == std::array<int32_t, 2>{0, 0})
                record.texturesize = {texture->GetSize().x, texture->GetSize().y};
            // A texture that never took a slot (its image could not be made)
            // reads as none.
            if (!RenderCheck(texture->GetBindlessIndex() >= 0)) continue;
            // For a texture with bindless index 57 in slot 2, the record holds 57 on a bindless
            // device and 2 otherwise. An empty slot stays at -1.
            index = bindless ? texture->GetBindlessIndex() : slot;
        }

        if (!device) return;
        const auto& buffer = device->GetSharedBuffer(GPUDevice::SHAREDBUFFER_MATERIALS);
        if (!buffer) return;
        // The buffer must reach past this material's record: id 3 needs room for four records and
        // is written at an offset of three.
        const uint64_t end = uint64_t(id + 1) * sizeof(GPUMaterial);
        if (buffer->GetSize() < end) buffer->SetSize(end);
        buffer->Write(&record, uint64_t(id) * sizeof(GPUMaterial), sizeof(GPUMaterial));
    }

    void RenderMaterial::SendPipelineSettings()
    {
        // The whole settings block is sent, not just the changed field, so change the fields first
        // and send afterwards.
        Culling::PostCullingCommand(cullingmaterial, "SetPipelineSettings",
                                    &Culling::CullingMaterial::SetPipelineSettings, pipelinesettings);
    }

    void RenderMaterial::SendTransparency(int mode)
    {
        culledtransparency = mode;
        // Culling learns only whether the material is transparent, not which mode it uses.
        Culling::PostCullingCommand(cullingmaterial, "SetTransparent", &Culling::CullingMaterial::SetTransparent,
                                    mode != 0);
    }

    void RenderMaterial::SetColor(const Vec4& color)
    {
        if (!RenderCheck(id != -1)) return;
        record.color = {color.x, color.y, color.z, color.w};
        Update();
    }

    void RenderMaterial::SetShaderFamily(std::shared_ptr<RenderShaderFamily> family)
    {
        shaderfamily = std::move(family);
        pipelinesettings.shaderfamily = shaderfamily;
        SendPipelineSettings();
    }

    void RenderMaterial::SetTexture(std::shared_ptr<RenderTexture> texture, int slot)
    {
        if (slot < 0 || slot >= TextureSlots) return;
        std::shared_ptr<RenderTexture>& held = textures[size_t(slot)];
        // Setting the same texture again returns here, which keeps the written descriptor sets.
        if (held == texture) return;
        held = std::move(texture);
        // A first value for the record; WriteGPURecord works it out again and uses the slot number
        // when the device is not bindless.
        record.textureindex[size_t(slot)] = held ? held->GetBindlessIndex() : -1;
        Update();
        // Every set keeps the textures it was written with.
        descriptorsets.clear();
    }

    void RenderMaterial::SetTransparent(int mode)
    {
        transparency = mode & 0xFF;
        SendTransparency(mode);
        // Blending is on for any nonzero mode, while the record's flags tell modes 1 and 2 apart.
        pipelinesettings.blend = mode != 0;
        UpdateDepthWrite();
        Update();
        SendPipelineSettings();
    }

    void RenderMaterial::SetAlphaMask(float cutoff)
    {
        pipelinesettings.alphacutoff = cutoff;
        Update();
        SendPipelineSettings();
    }
}
