#version 450
// The previous pass times the effect's parameter 0; opaque only when it
// writes the final target.

#include "PostEffect.glsl"

void main()
{
    vec4 previous = Sample(0, inTexcoords, vec4(0.0));
    outColor = vec4(previous.rgb * Parameter(0), (pass.flags & 2) != 0 ? 1.0 : 0.5);
}
