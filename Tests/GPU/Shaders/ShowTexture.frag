#version 450
// Shows the texture whose bindless slot the effect's parameter 0 holds (by
// its bits), opaque; magenta when it holds none.

#include "PostEffect.glsl"

void main()
{
    int slot = floatBitsToInt(Parameter(0));
    outColor = slot < 0 ? vec4(1.0, 0.0, 1.0, 1.0) : vec4(texture(textures2d[nonuniformEXT(slot)], inTexcoords).rgb, 1.0);
}
