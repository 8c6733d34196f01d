#version 450
// A second fragment stage, to reload a module with other code.
layout(location = 0) in vec4 color;
layout(location = 0) out vec4 result;

void main()
{
    result = vec4(1.0, 0.5, 0.25, 1.0) * color;
}
