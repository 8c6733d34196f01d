#version 450
// Draws one level of several layers at once: each view writes its index,
// the level, the level's width and the source's red.

#extension GL_EXT_multiview : require
#include "PostEffect.glsl"

void main()
{
    outColor = vec4(float(gl_ViewIndex), float(pass.level), float(pass.targetSize.x), Sample(0, inTexcoords, vec4(-1.0)).r);
}
