#version 450
#define ALPHA_MASK
#include "Unlit.glsl"
