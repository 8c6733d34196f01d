#version 450
// The benchmark's reference cubes, with the work of the engine's Unlit
// vertex stage: the vertex in the engine's 48-byte layout, the instance's
// placement read from a storage buffer, and the vertex colour, texture
// coordinates and material handed to the fragment stage.

layout(location = 0) in vec4 inPosition;
layout(location = 1) in vec4 inTexcoords;
layout(location = 2) in vec4 inFrame;
layout(location = 3) in uvec4 inColor;
layout(location = 4) in vec4 inWeights;
layout(location = 5) in vec4 inEdgeNormal;

struct Placement
{
    vec4 axisI;
    vec4 axisJ;
    vec4 axisK;
    vec4 position;
};

layout(set = 0, binding = 0, std430) readonly buffer Records
{
    vec4 materialColor;
    ivec4 materialTexture;
    Placement placements[];
};

layout(push_constant) uniform Constants
{
    mat4 viewprojection;
} constants;

layout(location = 0) out vec4 outColor;
layout(location = 1) out vec4 outTexcoords;
layout(location = 2) flat out uint outMaterial;

void main()
{
    Placement placement = placements[gl_InstanceIndex];
    vec3 p = inPosition.xyz;
    vec3 world = placement.axisI.xyz * p.x + placement.axisJ.xyz * p.y + placement.axisK.xyz * p.z +
                 placement.position.xyz;
    outColor = vec4(inColor) / 255.0;
    outTexcoords = inTexcoords;
    outMaterial = 0u;
    gl_Position = constants.viewprojection * vec4(world, 1.0);
}
