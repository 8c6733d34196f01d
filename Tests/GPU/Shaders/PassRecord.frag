#version 450
// Shows what a full-screen pass pushed: column c of the target holds input
// slot c, the integer and float parameters c mod 4, and the level.

#include "PostEffect.glsl"

void main()
{
    int c = clamp(int(gl_FragCoord.x), 0, 7);
    outColor = vec4(float(SamplerSlot(c)), float(pass.integers[c & 3]), pass.values[c & 3], float(pass.level));
}
