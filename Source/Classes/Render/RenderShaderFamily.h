#pragma once

#include <array>
#include <memory>

#include "Core/Object.h"

namespace Veltrane
{
    struct RenderPipelineSettings;
}

namespace Veltrane::Render
{
    class RenderShader;

    // The render thread's mirror of a shader family: two tables of shader
    // variants, one for opaque and one for alpha-masked materials, each
    // indexed by primitive group (5), pass (4: base, depth prepass, shadow,
    // transparency), animation (4: 0 static, 1 skinned), transparency (2)
    // and dynamic (2: 0 for a device with bindless textures). Entries are
    // null where the family has no such variant.
    //
    // Render thread only; filled by the commands its family posts.
    class RenderShaderFamily : public Object
    {
    public:
        static constexpr int Groups = 5;
        static constexpr int Passes = 4;
        static constexpr int Animations = 4;
        static constexpr int Transparencies = 2;
        static constexpr int Dynamics = 2;
        static constexpr int Variants = Groups * Passes * Animations * Transparencies * Dynamics;

        // Replaces one variant. The group counts from 1 (1 to 5 are groups
        // 0 to 4). A position outside the tables stores nothing.
        virtual void SetShader(std::shared_ptr<RenderShader> shader, bool mask, int group, int pass, int animation,
                               int transparency, int dynamic);

        // The entry at a zero-based position; null outside the tables.
        std::shared_ptr<RenderShader> GetEntry(bool mask, int group, int pass, int animation, int transparency,
                                               int dynamic) const;

        // The variant that draws with the settings in the pass: the mask
        // table below an alpha cutoff of 1, the primitive group of the
        // primitive count (quads group 3; with tessellation points 0, lines
        // 1, triangles 2), the dynamic index of the rendering device. Null
        // when the family has none. A pass outside 0 to 3, or a primitive
        // count outside 1 to 4 with tessellation, prints an "Error: " line
        // and gives null: this runs on the render thread, where nothing may
        // raise.
        static std::shared_ptr<RenderShader> GetShader(const std::shared_ptr<RenderShaderFamily>& family,
                                                       const RenderPipelineSettings& settings, int pass,
                                                       int primitives, bool animation, bool transparency,
                                                       bool tessellation);

    private:
        // Flat position group x 64 + pass x 16 + animation x 4 +
        // transparency x 2 + dynamic; -1 outside the tables.
        static int Position(int group, int pass, int animation, int transparency, int dynamic);

        std::array<std::shared_ptr<RenderShader>, Variants> opaque;
        std::array<std::shared_ptr<RenderShader>, Variants> mask;
    };
}
