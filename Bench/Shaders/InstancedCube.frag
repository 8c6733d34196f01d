#version 450
// The reference cubes' colour, as the engine's Unlit fragment stage makes
// it: the material colour, read from a storage buffer, times the vertex
// colour; the material names no texture.

layout(set = 0, binding = 0, std430) readonly buffer Records
{
    vec4 materialColor;
    ivec4 materialTexture;
};

layout(location = 0) in vec4 inColor;
layout(location = 1) in vec4 inTexcoords;
layout(location = 2) flat in uint inMaterial;

layout(location = 0) out vec4 outColor;

void main()
{
    vec4 base = materialColor * inColor;
    if (materialTexture[inMaterial & 3u] >= 0) base *= vec4(inTexcoords.xy, 1.0, 1.0);
    outColor = base;
}
