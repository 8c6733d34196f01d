#version 450
#define ALPHA_MASK
#include "PBR.glsl"
