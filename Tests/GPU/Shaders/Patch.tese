#version 450
// A tessellation evaluation stage, for the shader's tessellation flag.
layout(triangles) in;

void main()
{
    gl_Position = gl_in[0].gl_Position * gl_TessCoord.x + gl_in[1].gl_Position * gl_TessCoord.y +
                  gl_in[2].gl_Position * gl_TessCoord.z;
}
