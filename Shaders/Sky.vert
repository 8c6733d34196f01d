#version 450
// The sky: its mesh turns with its node and stays centred on the camera, on
// the far plane, so everything else draws in front of it.

#extension GL_ARB_shader_draw_parameters : require

#include "Records.glsl"

#include "VertexInputs.glsl"

layout(location = 0) out vec3 outDirection;
layout(location = 1) flat out uint outMaterial;

void main()
{
    NodeRecord node = nodes[DrawEntry(uint(gl_InstanceIndex) + DRAW_INSTANCES)];
    outMaterial = DrawEntry(uint(gl_BaseInstanceARB) + DRAW_MATERIAL);
    outDirection = NodeDirectionToWorld(node, inPosition.xyz);
    vec4 position = CameraViewProjection() * vec4(CameraPosition() + outDirection, 1.0);
    gl_Position = position.xyww;
}
