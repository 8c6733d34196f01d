// What the surface vertex stage hands the fragment stages.

#include "Records.glsl"

layout(location = 0) in vec3 inWorldPosition;
layout(location = 1) in vec3 inNormal;
layout(location = 2) in vec4 inTexcoords;
layout(location = 3) in vec4 inColor;
layout(location = 4) flat in uint inMaterial;

// The material's colour times the vertex and node colour and its base texture.
vec4 BaseColor()
{
    return materials[inMaterial].color * inColor * MaterialTexture(inMaterial, TEXTURE_BASE, inTexcoords.xy, vec4(1.0));
}
