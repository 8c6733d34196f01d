#version 450
#define SKINNED
#include "Surface.glsl"
