// What a post-effect subpass reads: the bindless 2D textures, the effect's
// 64 parameters in the object buffer, and the constants pushed with the
// subpass (the bindless slots of its eight samplers, in binding order).

#ifndef VELTRANE_POSTEFFECT_GLSL
#define VELTRANE_POSTEFFECT_GLSL

#extension GL_EXT_nonuniform_qualifier : require

layout(set = 0, binding = 1, std430) readonly buffer ObjectFloats { float objectfloats[]; };
layout(set = 0, binding = 6) uniform sampler2D textures2d[512];

layout(push_constant, std430) uniform PostEffectConstants
{
    int cameraId;           // 0
    int parameterId;        // 4: the first of the effect's 16 ids
    ivec2 targetSize;       // 8
    ivec4 samplers[2];      // 16: bindless slots, -1 for none
} pass;

layout(location = 0) in vec2 inTexcoords;
layout(location = 0) out vec4 outColor;

// Parameter 0 to 63 of the effect.
float Parameter(int index)
{
    return objectfloats[pass.parameterId * 16 + index];
}

int SamplerSlot(int binding)
{
    return pass.samplers[binding >> 2][binding & 3];
}

// The texture of the sampler at the texture coordinates; the fallback when
// the sampler names nothing.
vec4 Sample(int binding, vec2 texcoords, vec4 fallback)
{
    int slot = SamplerSlot(binding);
    if (slot < 0) return fallback;
    return texture(textures2d[nonuniformEXT(slot)], texcoords);
}

#endif
