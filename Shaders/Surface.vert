#version 450
#include "Surface.glsl"
