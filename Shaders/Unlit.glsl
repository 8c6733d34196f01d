// Surfaces in their own colour: the material colour times the vertex and
// node colour and the base texture. ALPHA_MASK discards texels below half
// alpha. Colour to be blended (TRANSPARENT, or a batch drawn with blending,
// shader flag 0x800: text labels) is premultiplied, as the blend state takes
// the source colour whole.

#include "SurfaceInputs.glsl"

layout(location = 0) out vec4 outColor;

void main()
{
    vec4 base = BaseColor();
#ifdef ALPHA_MASK
    if (base.a < 0.5) discard;
#endif
#ifdef TRANSPARENT
    outColor = vec4(base.rgb * base.a, base.a);
#else
    outColor = (draw.shaderFlags & 0x800) != 0 ? vec4(base.rgb * base.a, base.a) : base;
#endif
}
