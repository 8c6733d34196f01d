#version 450
// The vertex stage of every full-screen pass: the renderer's full-screen
// quad, whose four vertices are alike; each corner comes from the vertex's
// place in the quad's range. The quad's two triangles (0, 2, 1) and
// (3, 2, 0) face the front with counter-clockwise front faces, and
// texture coordinate (0, 0) is the target's first row.

#extension GL_ARB_shader_draw_parameters : require

// Declared, though unread, so the stage takes the vertex format every
// pipeline binds.
#include "VertexInputs.glsl"

layout(location = 0) out vec2 outTexcoords;

void main()
{
    int corner = gl_VertexIndex - gl_BaseVertexARB;
    vec2 position = vec2((corner == 1 || corner == 2) ? 1.0 : -1.0, corner >= 2 ? 1.0 : -1.0);
    outTexcoords = position * 0.5 + 0.5;
    gl_Position = vec4(position, 0.0, 1.0);
}
