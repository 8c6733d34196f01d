/*
 * Lays out one material as raw memory for the shaders, with defaults for a white, fully rough
 * material without textures. The order of the members and the reserved words between them put each
 * field at a fixed offset. The assertions at the end stop the build when a checked field or the
 * total size moves, and the two private helpers fill the arrays whose defaults are not zero.
 */
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace Veltrane::Render
{
    // One material as the shaders read it: 544 bytes at id x 544 of the
    // device's material buffer. Integers that name textures are bindless
    // slots, -1 for none. The GLSL side mirrors this layout field by field.
    struct GPUMaterial
    {
        // 32 indices of 4 bytes fill offsets 128 to 256, and 16 mappings of 16 bytes fill 256 to
        // 512, so changing either count moves what follows.
        static constexpr int TextureSlots = 32;
        static constexpr int MappingSlots = 16;
        // Flag bits.
        static constexpr uint32_t FLAG_TRANSPARENT = 2;
        // Each flag is a bit of its own, so they combine with OR: 2 and 4 together give 6.
        static constexpr uint32_t FLAG_TWOCHANNELNORMAL = 4;
        static constexpr uint32_t FLAG_TRANSPARENT2 = 8;

        std::array<float, 4> color{1.0f, 1.0f, 1.0f, 1.0f};
        std::array<float, 3> emission{0.0f, 0.0f, 0.0f};
        // Fills the fourth word after the three emission floats, so that secondarycolor starts at
        // 32.
        uint32_t flags = 0;
        std::array<float, 4> secondarycolor{1.0f, 1.0f, 1.0f, 1.0f};
        std::array<float, 2> extrafloat2{0.0f, 0.0f};
        int32_t extraint = 0;
        float extrafloat = 0.0f;
        std::array<float, 4> extravector{0.0f, 0.0f, 0.0f, 0.0f};
        float metalness = 0.0f;
        float roughness = 1.0f;
        // Takes the word at 88, between roughness at 84 and extrascale at 92.
        uint32_t reserved0 = 0;
        float extrascale = 1.0f;
        std::array<float, 3> extrascale3{1.0f, 1.0f, 1.0f};
        uint32_t reserved1 = 0;
        float refractionindex = 1.5f;
        float refractionparameter = 0.1f;
        std::array<float, 2> displacement{0.05f, -0.025f};
        // Zero would name slot 0, so the array cannot be left to its zero default.
        std::array<int32_t, TextureSlots> textureindex = Unbound();
        // Per slot: scale x, scale y, offset x, offset y.
        std::array<std::array<float, 4>, MappingSlots> texturemapping = IdentityMappings();
        // Three floats and a word stored as its bits.
        std::array<float, 3> extravector2{0.0f, 0.0f, 0.0f};
        // Sits at 524, right after the three floats that start at 512.
        uint32_t extravector2word = 0;
        std::array<int32_t, 2> texturesize{0, 0};
        // Rounds the record up from 536 to 544 bytes.
        std::array<uint32_t, 2> reserved2{0, 0};

    private:
        static constexpr std::array<int32_t, TextureSlots> Unbound()
        {
            std::array<int32_t, TextureSlots> slots{};
            for (int32_t& slot : slots) slot = -1;
            return slots;
        }
        static constexpr std::array<std::array<float, 4>, MappingSlots> IdentityMappings()
        {
            std::array<std::array<float, 4>, MappingSlots> mappings{};
            // Scale 1 and offset 0 leave texture coordinates unchanged.
            for (auto& mapping : mappings) mapping = {1.0f, 1.0f, 0.0f, 0.0f};
            return mappings;
        }
    };

    // The size is also the stride between records in the buffer, so a change here has to be made
    // on the GLSL side too.
    static_assert(sizeof(GPUMaterial) == 544);
    static_assert(offsetof(GPUMaterial, emission) == 16);
    static_assert(offsetof(GPUMaterial, flags) == 28);
    static_assert(offsetof(GPUMaterial, secondarycolor) == 32);
    static_assert(offsetof(GPUMaterial, extrafloat2) == 48);
    static_assert(offsetof(GPUMaterial, extraint) == 56);
    static_assert(offsetof(GPUMaterial, extrafloat) == 60);
    static_assert(offsetof(GPUMaterial, extravector) == 64);
    static_assert(offsetof(GPUMaterial, metalness) == 80);
    static_assert(offsetof(GPUMaterial, roughness) == 84);
    static_assert(offsetof(GPUMaterial, extrascale) == 92);
    static_assert(offsetof(GPUMaterial, extrascale3) == 96);
    static_assert(offsetof(GPUMaterial, refractionindex) == 112);
    static_assert(offsetof(GPUMaterial, refractionparameter) == 116);
    static_assert(offsetof(GPUMaterial, displacement) == 120);
    static_assert(offsetof(GPUMaterial, textureindex) == 128);
    static_assert(offsetof(GPUMaterial, texturemapping) == 256);
    static_assert(offsetof(GPUMaterial, extravector2) == 512);
    static_assert(offsetof(GPUMaterial, texturesize) == 528);
}
