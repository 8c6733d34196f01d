// The vertex stage of surfaces: the instance's node record places the
// vertex in the world, the camera record projects it. With SKINNED defined
// the vertex is first moved by its bones, read from the bone texture: each
// skeleton is one row of 512 RGBA16F texels, two per bone (translation and
// uniform scale, then the rotation quaternion).

#extension GL_ARB_shader_draw_parameters : require
#extension GL_EXT_multiview : require

#include "Records.glsl"

#include "VertexInputs.glsl"

layout(location = 0) out vec3 outWorldPosition;
layout(location = 1) out vec3 outNormal;
layout(location = 2) out vec4 outTexcoords;
layout(location = 3) out vec4 outColor;
layout(location = 4) flat out uint outMaterial;

#ifdef SKINNED
// The point and the normal moved by one bone of the skeleton's row.
void ApplyBone(int row, uint bone, float weight, vec3 point, vec3 normal, inout vec3 skinnedpoint,
               inout vec3 skinnednormal)
{
    if (weight <= 0.0) return;
    vec4 move = texelFetch(textures2d[draw.boneTexture], ivec2(int(bone) * 2, row), 0);
    vec4 rotation = texelFetch(textures2d[draw.boneTexture], ivec2(int(bone) * 2 + 1, row), 0);
    skinnedpoint += weight * (move.xyz + move.w * QuatRotate(rotation, point));
    skinnednormal += weight * QuatRotate(rotation, normal);
}
#endif

void main()
{
    NodeRecord node = nodes[DrawEntry(uint(gl_InstanceIndex) + DRAW_INSTANCES)];
    outMaterial = DrawEntry(uint(gl_BaseInstanceARB) + DRAW_MATERIAL);

    vec3 point = inPosition.xyz;
    vec3 normal = QuatRotate(inFrame, vec3(0.0, 0.0, 1.0));
    vec4 color = vec4(inColor) / 255.0;
#ifdef SKINNED
    color = vec4(1.0);
    int row = ((node.flags >> 24) & 0x08u) == 0u ? node.skeleton : -1;
    if (row >= 0)
    {
        // The fourth weight's byte carries the displacement: it is what the
        // other three leave.
        vec4 weights = vec4(inWeights.xyz, max(0.0, 1.0 - inWeights.x - inWeights.y - inWeights.z));
        vec3 skinnedpoint = vec3(0.0), skinnednormal = vec3(0.0);
        for (int n = 0; n < 4; ++n)
            ApplyBone(row, inColor[n], weights[n], point, normal, skinnedpoint, skinnednormal);
        point = skinnedpoint;
        normal = skinnednormal;
    }
#endif
    outWorldPosition = NodeToWorld(node, point);
    outNormal = normalize(NodeDirectionToWorld(node, normal));
    outTexcoords = inTexcoords;
    outColor = color * NodeColor(node);
    // A cube light draws its six faces as six views, each with the face
    // matrix that follows the one before in its record.
    gl_Position = objectunits[draw.cameraId + CAMERA_UNIT_VIEWPROJECTION + gl_ViewIndex] * vec4(outWorldPosition, 1.0);
}
