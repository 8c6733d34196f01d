#version 450
#include "PBR.glsl"
