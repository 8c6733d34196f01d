#version 450
// Depth and shadow passes of alpha-masked surfaces: only the discard.

#include "SurfaceInputs.glsl"

void main()
{
    if (BaseColor().a < 0.5) discard;
}
