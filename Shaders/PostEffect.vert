#version 450
// The vertex stage of every post-effect subpass: one triangle that covers
// the target, drawn with three vertices and no vertex buffer.

layout(location = 0) out vec2 outTexcoords;

void main()
{
    vec2 corner = vec2(float((gl_VertexIndex << 1) & 2), float(gl_VertexIndex & 2));
    outTexcoords = corner;
    gl_Position = vec4(corner * 2.0 - 1.0, 0.0, 1.0);
}
