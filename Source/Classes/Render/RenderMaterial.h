#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>

#include "Core/Object.h"
#include "Math/Vec2.h"
#include "Math/Vec4.h"
#include "Render/GPUMaterial.h"
#include "Graphics/RenderPipelineSettings.h"

namespace Veltrane
{
    namespace Core
    {
        class IDHandle;
    }
    namespace Culling
    {
        class CullingMaterial;
    }

    namespace Render
    {
        class DescriptorSet;
        class RenderContext;
        class RenderShader;
        class RenderShaderFamily;
        class RenderTexture;

        // The render thread's mirror of a material: its id in the device's
        // material buffer, the GPU record written there, its textures, its
        // shader family and the pipeline settings its surfaces are drawn
        // with. Setters mark it modified, and the render thread rewrites the
        // record of every modified material once, when the next visibility
        // list arrives. What culling needs (pipeline settings, transparency,
        // shadows, the id) goes to its culling material by command.
        //
        // Made on the main thread, which takes the id; render thread only
        // afterwards. Render-thread checks that fail print an "Error: "
        // line and skip the operation.
        class RenderMaterial : public Object
        {
        public:
            // Material ids run from 1 to this; id 0 is the manager's own.
            static constexpr int MaxMaterials = 65535;
            static constexpr int TextureSlots = GPUMaterial::TextureSlots;
            // Slots with a behaviour of their own.
            static constexpr int SLOT_NORMAL = 1;
            static constexpr int SLOT_EMISSION = 4;

            // Takes a material id; when every id is in use it prints an
            // "Error: " line and keeps -1.
            RenderMaterial();
            ~RenderMaterial() override;

            // Its record lives at id x 544 in the material buffer; -1 without.
            int id = -1;
            GPUMaterial record;
            bool emissionset = false;
            bool renderflag = false;
            std::shared_ptr<RenderShaderFamily> shaderfamily;
            std::array<std::shared_ptr<RenderTexture>, TextureSlots> textures;
            std::shared_ptr<Culling::CullingMaterial> cullingmaterial;
            // 0 opaque, 1 transparent, 2 transparent of the second kind.
            int transparency = 0;
            float metalness = 0.0f;
            float roughness = 1.0f;
            bool cullbackfaces = true;
            int culledtransparency = 0;
            RenderPipelineSettings pipelinesettings;
            // Copied into the record as it is written.
            std::array<float, 3> extravector2source{};
            uint32_t extravector2word = 0;
            Vec2 displacement = Vec2(0.05f, -0.025f);
            bool tessellation = false;
            bool initialized = false;
            bool depthwriterequested = true;

            // The variant of its shader family that draws its surfaces in the
            // pass (not the transparency variant); null without one. The
            // fourth argument is not read.
            virtual std::shared_ptr<RenderShader> GetShader(int pass, int primitives, int animation, int,
                                                            bool tessellation);
            virtual void EnableSkinning(bool on);
            virtual void SetLineStipple(int stipple);
            virtual void SetRefractionParameter(float value);
            // Transparent, refracting and refraction strength above 0.
            virtual bool UsesRefraction();
            virtual void SetRefractionIndex(float value);
            virtual void SetExtraFloat(float value);
            virtual void SetExtraInt(int value);
            // Slots 0 to 15; another prints an "Error: " line and changes
            // nothing.
            virtual void SetTextureMapping(int slot, const Vec4& mapping, bool);
            virtual void SetExtraVector(const Vec4& value);
            virtual void SetExtraFloat2(float x, float y);
            virtual void SetSecondaryColor(const Vec4& color);
            virtual void SetDepthWrite(bool on);
            virtual void SetRenderFlag(bool on);
            virtual void SetRefractionIndexValue(float value);
            virtual void SetShadow(bool on);
            virtual void SetExtraScale3(float x, float y, float z);
            virtual void SetTessellation(bool on);
            virtual void SetDisplacement(const Vec2& value);
            virtual void SetExtraScale(float value);
            virtual void SetExtraVector2(float x, float y, float z, uint32_t word);
            virtual void SetBackfaceCulling(bool on);
            virtual void SetEmission(float r, float g, float b);
            virtual void SetMetalness(float value);
            virtual void SetRoughness(float value);
            // Sent when the material is gone: kept until the next visibility list.
            virtual void Remove();
            virtual void SetDepthTest(bool on);
            // The record is written again when the next visibility list arrives.
            virtual void Update();
            // Makes or reuses the material's descriptor set for the context
            // and frame slot (0 or 1). A set written before any of the
            // device's shared buffers changed size is made again.
            virtual void UpdateDescriptorSet(const std::shared_ptr<RenderContext>& context, int frame);
            virtual void Initialize();
            // Depth write only with depth test.
            virtual void UpdateDepthWrite();
            // Derives the record's computed fields and writes it at id x 544.
            virtual void WriteGPURecord();
            virtual void SendPipelineSettings();
            virtual void SendTransparency(int mode);
            virtual void SetColor(const Vec4& color);
            virtual void SetShaderFamily(std::shared_ptr<RenderShaderFamily> family);
            // Slots 0 to 31; another is ignored.
            virtual void SetTexture(std::shared_ptr<RenderTexture> texture, int slot);
            virtual void SetTransparent(int mode);
            // 0.5 masks, 1.0 does not.
            virtual void SetAlphaMask(float cutoff);

            // The descriptor set of a context's frame slot; null without one.
            std::shared_ptr<DescriptorSet> GetDescriptorSet(const std::shared_ptr<RenderContext>& context,
                                                            int frame) const;

        private:
            // A set with the shared-buffer sizes it was written with.
            struct WrittenSet
            {
                std::shared_ptr<DescriptorSet> set;
                std::array<uint64_t, 9> buffersizes{};
            };
            std::map<std::weak_ptr<RenderContext>, std::array<WrittenSet, 2>, std::owner_less<>> descriptorsets;
            std::shared_ptr<Core::IDHandle> idhandle;
        };
    }
}
