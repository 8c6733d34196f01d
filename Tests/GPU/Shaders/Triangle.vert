#version 450
// Takes the engine's whole vertex record, so every attribute the pipelines
// declare is consumed.
layout(location = 0) in vec4 position;
layout(location = 1) in vec4 texcoords;
layout(location = 2) in vec4 normal;
layout(location = 3) in uvec4 boneindices;
layout(location = 4) in vec4 boneweights;
layout(location = 5) in vec4 tangent;
layout(location = 0) out vec4 color;

void main()
{
    color = vec4(texcoords.xy, normal.z + tangent.w + boneweights.x, float(boneindices.x));
    gl_Position = vec4(position.xyz, 1.0);
    gl_PointSize = 1.0;
}
