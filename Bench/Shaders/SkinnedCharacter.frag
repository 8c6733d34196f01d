#version 450

layout(set = 0, binding = 1) uniform sampler2D base;

layout(location = 0) in vec2 inTexcoords;
layout(location = 1) in float inShade;

layout(location = 0) out vec4 outColor;

void main()
{
    outColor = texture(base, inTexcoords) * vec4(vec3(inShade), 1.0);
}
