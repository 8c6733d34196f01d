#version 450
// One minus the previous pass; opaque only when it writes the final target.

#include "PostEffect.glsl"

void main()
{
    vec4 previous = Sample(0, inTexcoords, vec4(0.0));
    outColor = vec4(1.0 - previous.rgb, (pass.flags & 2) != 0 ? 1.0 : 0.5);
}
