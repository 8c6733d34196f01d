#version 450
// Shows what a post-effect subpass pushed: column c of the target holds the
// slot of sampler c, the effect's parameter c, the flags and the width.

#include "PostEffect.glsl"

void main()
{
    int c = clamp(int(gl_FragCoord.x), 0, 7);
    outColor = vec4(float(SamplerSlot(c)), Parameter(c), float(pass.flags), float(pass.targetSize.x));
}
