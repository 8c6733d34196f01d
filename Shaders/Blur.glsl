// One direction of the separable blur that builds a texture's mip chain:
// each level is the level above it blurred across, then along, the other
// axis. Drawn by the full-screen passes, whose constants say what to read:
// the input texture's bindless slot, and either the tap radius and the level
// to read (as the first two integer parameters) or, when no radius is given,
// the level being written.

#ifndef VELTRANE_BLUR_GLSL
#define VELTRANE_BLUR_GLSL

#extension GL_EXT_nonuniform_qualifier : require

layout(set = 0, binding = 6) uniform sampler2D textures2d[512];

layout(push_constant, std430) uniform FullscreenConstants
{
    int reserved0[8];       // 0
    int targetWidth;        // 32
    int targetHeight;       // 36
    int mip;                // 40: the level written
    int reserved1;          // 44
    vec4 values;            // 48
    int reserved2[4];       // 64
    ivec4 inputs[2];        // 80: bindless slots, -1 for none
    ivec4 parameters;       // 112: [0] tap radius, [1] level read
} pass;

layout(location = 0) in vec2 inTexcoords;
layout(location = 0) out vec4 outColor;

// Normalised weights of taps 0 to 4 on one side of the centre.
const float Weights[5] = float[](0.2270270270, 0.1945945946, 0.1216216216, 0.0540540541, 0.0162162162);

// The input blurred along the direction (one texel of the level read per
// step). levelOffset: the level read relative to the level written when
// the constants name none.
vec4 Blur(vec2 direction, int levelOffset)
{
    int slot = pass.inputs[0].x;
    if (slot < 0) return vec4(0.0);
    int radius = pass.parameters.x > 0 ? min(pass.parameters.x, 4) : 4;
    int level = pass.parameters.x > 0 ? pass.parameters.y : max(pass.mip + levelOffset, 0);
    vec2 texel = direction / vec2(textureSize(textures2d[nonuniformEXT(slot)], level));
    float lod = float(level);
    vec4 sum = textureLod(textures2d[nonuniformEXT(slot)], inTexcoords, lod) * Weights[0];
    float total = Weights[0];
    for (int i = 1; i <= radius; ++i)
    {
        vec2 offset = texel * float(i);
        sum += textureLod(textures2d[nonuniformEXT(slot)], inTexcoords + offset, lod) * Weights[i];
        sum += textureLod(textures2d[nonuniformEXT(slot)], inTexcoords - offset, lod) * Weights[i];
        total += 2.0 * Weights[i];
    }
    return sum / total;
}

#endif
