#version 450
// The sky's colour in each direction: the cube map of the material's base
// slot, else the world's first environment map, times the material colour.

#include "Records.glsl"

layout(location = 0) in vec3 inDirection;
layout(location = 1) flat in uint inMaterial;

layout(location = 0) out vec4 outColor;

void main()
{
    int cubemap = materials[inMaterial].textureIndex[TEXTURE_BASE];
    if (cubemap < 0) cubemap = world.environmentMaps[0];
    vec4 color = materials[inMaterial].color;
    if (cubemap >= 0) color *= texture(cubemaps[cubemap], normalize(inDirection));
    outColor = color;
}
