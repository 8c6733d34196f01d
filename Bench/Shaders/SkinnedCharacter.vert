#version 450
// The demo benchmark's reference characters: one skinned mesh drawn once per
// instance, each instance with its own placement and bone row. Bones come as
// the engine keeps them: eight half floats each, the translation and uniform
// scale, then the rotation quaternion.

layout(location = 0) in vec3 inPosition;
layout(location = 1) in vec2 inTexcoords;
layout(location = 2) in vec4 inWeights;
layout(location = 3) in uvec4 inBones;

layout(push_constant) uniform Constants
{
    mat4 viewprojection;
    float bonecount;
} constants;

layout(std430, set = 0, binding = 0) readonly buffer Instances
{
    vec4 placements[1024]; // position, and the shade in w
    uvec4 bones[];
};

layout(location = 0) out vec2 outTexcoords;
layout(location = 1) out float outShade;

vec3 QuatRotate(vec4 q, vec3 v)
{
    return v + 2.0 * cross(q.xyz, cross(q.xyz, v) - q.w * v);
}

void main()
{
    const vec4 placement = placements[gl_InstanceIndex];
    const uint row = uint(gl_InstanceIndex) * uint(constants.bonecount);
    vec3 point = vec3(0.0);
    for (int n = 0; n < 4; ++n)
    {
        if (inWeights[n] <= 0.0) continue;
        const uvec4 record = bones[row + inBones[n]];
        const vec4 move = vec4(unpackHalf2x16(record.x), unpackHalf2x16(record.y));
        const vec4 rotation = vec4(unpackHalf2x16(record.z), unpackHalf2x16(record.w));
        point += inWeights[n] * (move.xyz + move.w * QuatRotate(rotation, inPosition));
    }
    outTexcoords = inTexcoords;
    outShade = placement.w;
    gl_Position = constants.viewprojection * vec4(point + placement.xyz, 1.0);
}
