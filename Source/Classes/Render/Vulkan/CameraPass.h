#pragma once

#include <array>
#include <cstdint>
#include <utility>

#include "Graphics/RenderPipelineSettings.h"

namespace Veltrane
{
    namespace Culling
    {
        class CameraVisibilityList;
    }

    namespace Render
    {
        class RenderCamera;

        // The 128 bytes every draw of a camera pass pushes (the full-screen
        // passes use the same offsets for what they fill).
        struct PushConstantBlock
        {
            std::array<uint8_t, 128> bytes{};
        };

        // What a camera pass puts into the block; every other byte is 0.
        struct CameraPushConstants
        {
            int cameraid = 0;
            // Bindless indices of the bone textures, current and previous; 0 none.
            int bonetexture = 0;
            // Where the camera's block starts in the frame's cluster array.
            int indexoffset = 0;
            int previousbonetexture = 0;
            int shaderflags = 0;
            int targetwidth = 0;
            int targetheight = 0;
            int face = 0;
            // 1 orthographic, 2 perspective.
            int projectionmode = 2;
            // 1 when the camera's second mode value is 2.
            int secondmode = 0;
            // At 80: the list's refraction value by its bits, then the depth
            // texture of the refraction pass's source (-1 none), -1, -1.
            std::array<int, 4> refraction{};
            // At 112: 0, the target's depth texture, the camera's depth
            // history of the frame slot, its history colour.
            std::array<int, 4> depthtextures{};
        };

        // Offsets 0, 4, 8, 12, 16, 32, 36, 40, 44, 72, 80 and 112.
        void WriteCameraPushConstants(PushConstantBlock& block, const CameraPushConstants& values);

        // The shader flags of a camera pass (bit 0x800, a blended batch,
        // is added per batch).
        int CameraShaderFlags(const RenderCamera& camera, const Culling::CameraVisibilityList& list);

        // The first and last of the list's batch maps a camera draws: a
        // camera map 0; a light its dynamic casters (0) and static ones (1),
        // only the static ones while its static cache is to be drawn, and
        // only the dynamic ones once a static light has its cache.
        std::pair<int, int> CameraBatchMaps(const RenderCamera& camera);

        // The depth bias (constant, slope) of a camera's draws: a shadow-
        // casting light's own, unless its world turned the bias off; else 0.
        std::pair<float, float> CameraDepthBias(const RenderCamera& camera);

        // Where a batch is drawn: which pass of the camera, and how the
        // camera draws.
        struct CameraPassState
        {
            // Pass 0 is the depth prepass when the camera has one.
            int pass = 0;
            bool prepass = false;
            bool refractionpass = false;
            bool refracting = false;
            bool capture = false;
            bool wireframe = false;
            int samples = 0;
            int views = 1;
        };

        // The pipeline state of a batch in a pass, from the batch's key.
        // Batches the prepass laid depth for (prepassed) compare EQUAL
        // without writing afterwards; any other batch keeps LESS_OR_EQUAL
        // and its own depth write, as EQUAL would hide it. The target's
        // formats and the shader are the caller's to fill.
        RenderPipelineSettings CameraPipelineKey(const RenderPipelineSettings& key, const CameraPassState& state,
                                                 bool prepassed);
    }
}
