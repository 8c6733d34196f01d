// What a full-screen pass reads: the bindless 2D textures, an effect's 64
// parameters in the object buffer, and the 128 bytes pushed with the pass.
// Post-effect subpasses fill the camera fields; passes into texture levels
// fill the eight parameters instead (four floats, four integers).

#ifndef VELTRANE_POSTEFFECT_GLSL
#define VELTRANE_POSTEFFECT_GLSL

#extension GL_EXT_nonuniform_qualifier : require

layout(set = 0, binding = 1, std430) readonly buffer ObjectFloats { float objectfloats[]; };
layout(set = 0, binding = 6) uniform sampler2D textures2d[512];

layout(push_constant, std430) uniform PassConstants
{
    int cameraId;           // 0
    int reserved0;          // 4
    int indexOffset;        // 8
    int reserved1;          // 12
    int flags;              // 16: 0x2 in the last subpass of the last effect
    int reserved2[3];       // 20
    ivec2 targetSize;       // 32
    int level;              // 40
    int projectionMode;     // 44
    vec4 values;            // 48: parameters 4 to 7 of a level pass
    int parameterId;        // 64: the first of the effect's ids, -1 without
    int reserved3[3];       // 68
    ivec4 samplers[2];      // 80: bindless slots, -1 for none
    ivec4 integers;         // 112: parameters 0 to 3 of a level pass
} pass;

layout(location = 0) in vec2 inTexcoords;
layout(location = 0) out vec4 outColor;

// Parameter 0 to 63 of the effect; 0 for an effect without parameters.
float Parameter(int index)
{
    if (pass.parameterId < 0) return 0.0;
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
