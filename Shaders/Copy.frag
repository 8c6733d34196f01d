#version 450
// A full-screen copy: the first input, unchanged.

#include "PostEffect.glsl"

void main()
{
    outColor = Sample(0, inTexcoords, vec4(0.0));
}
