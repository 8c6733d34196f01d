// The vertex attributes of the shared vertex buffer, every one declared so
// each vertex stage takes the whole format the device binds.

layout(location = 0) in vec4 inPosition;     // xyz; w is the reserved word
layout(location = 1) in vec4 inTexcoords;    // u0, v0, u1, v1
layout(location = 2) in vec4 inFrame;        // tangent-frame quaternion, z axis the normal
layout(location = 3) in uvec4 inColor;       // RGBA bytes, or the bone numbers of a skinned vertex
layout(location = 4) in vec4 inWeights;      // three bone weights, the displacement last
layout(location = 5) in vec4 inEdgeNormal;
