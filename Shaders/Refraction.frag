#version 450
// The refraction effect: the scene behind transparent surfaces (sampler 0,
// the refraction buffer's colour) seen through them, shifted along their
// view-space normals (sampler 1) by parameter 0.

#include "PostEffect.glsl"

void main()
{
    vec3 normal = Sample(1, inTexcoords, vec4(0.0)).xyz;
    vec2 shifted = clamp(inTexcoords + normal.xy * Parameter(0), vec2(0.0), vec2(1.0));
    outColor = Sample(0, shifted, vec4(0.0));
}
