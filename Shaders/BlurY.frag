#version 450
// The second half of a mip level's blur: the horizontal result at the same
// level, blurred along.

#include "Blur.glsl"

void main()
{
    outColor = Blur(vec2(0.0, 1.0), 0);
}
