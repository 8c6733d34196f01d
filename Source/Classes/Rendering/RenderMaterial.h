#pragma once

#include <array>
#include <memory>

#include "Core/Object.h"
#include "Math/Vec2.h"
#include "Math/Vec4.h"

namespace Veltrane
{
    namespace Core
    {
        class IDHandle;
    }

    namespace Render
    {
        class RenderShaderFamily;
        class RenderTexture;

        // The render thread's mirror of a material. It takes its material id
        // (never 0) when it is initialised, and rewrites its GPU record once
        // per arriving visibility list after it changed. The record's
        // contents, textures and pipeline settings come with materials.
        //
        // Render thread only once made.
        class RenderMaterial : public Object
        {
        public:
            // Its record lives at id x 544 in the material buffer; -1 before
            // Initialize.
            int id = -1;
            std::shared_ptr<Core::IDHandle> idhandle;

            // Takes a material id; when none is left an "Error: " line is
            // printed and the id stays -1.
            virtual void Initialize();
            // The record is written again when the next visibility list arrives.
            virtual void Update();
            virtual void WriteGPURecord();
            // The material is gone: it waits in the keep-alive list for the
            // next visibility list.
            virtual void Remove();

            // What the main-thread material sends. Each keeps the value and
            // has the record written again.
            virtual void EnableSkinning(bool on);
            virtual void SetLineStipple(int stipple);
            virtual void SetRefractionParameter(float value);
            // Slots 0 to 15; others are ignored with an "Error: " line.
            virtual void SetTextureMapping(int slot, const Vec4& mapping, bool ignored);
            virtual void SetSecondaryColor(const Vec4& color);
            virtual void SetDepthWrite(bool on);
            virtual void SetShadow(bool on);
            virtual void SetTessellation(bool on);
            virtual void SetDisplacement(const Vec2& value);
            virtual void SetBackfaceCulling(bool on);
            virtual void SetEmission(float r, float g, float b);
            virtual void SetDepthTest(bool on);
            virtual void SetColor(const Vec4& value);
            virtual void SetShaderFamily(std::shared_ptr<RenderShaderFamily> family);
            // Slots 0 to 31; others are ignored.
            virtual void SetTexture(std::shared_ptr<RenderTexture> texture, int slot);
            // 0 opaque, 1 transparent.
            virtual void SetTransparent(int mode);
            // 0.5 masks, 1.0 does not.
            virtual void SetAlphaMask(float cutoff);
            virtual void SetMetalness(float value);
            virtual void SetRoughness(float value);

            Vec4 color = Vec4(1.0f);
            Vec4 emission = Vec4(0.0f);
            bool emissionset = false;
            Vec4 secondarycolor = Vec4(1.0f);
            float metalness = 0.0f;
            float roughness = 1.0f;
            float refractionparameter = 0.1f;
            Vec2 displacement = Vec2(0.05f, -0.025f);
            std::array<Vec4, 16> texturemapping;
            std::array<std::shared_ptr<RenderTexture>, 32> textures;
            std::shared_ptr<RenderShaderFamily> shaderfamily;
            int transparency = 0;
            int linestipple = 0;
            float alphacutoff = 1.0f;
            bool skinning = false;
            bool depthwrite = true;
            bool depthtest = true;
            bool shadow = true;
            bool tessellation = false;
            bool cullbackfaces = true;
        };
    }
}
