#version 450
// The first half of a mip level's blur: the level above, blurred across.

#include "Blur.glsl"

void main()
{
    outColor = Blur(vec2(1.0, 0.0), -1);
}
