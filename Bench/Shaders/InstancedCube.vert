#version 450
// The benchmark's reference cubes: instance n of a 32 x 32 grid, 0.6 apart,
// 10 units in front of a camera at the origin.

layout(location = 0) in vec3 inPosition;

layout(push_constant) uniform Constants
{
    mat4 viewprojection;
} constants;

void main()
{
    const int n = gl_InstanceIndex;
    const vec3 centre = vec3((float(n % 32) - 15.5) * 0.6, (float(n / 32) - 15.5) * 0.6, 10.0);
    gl_Position = constants.viewprojection * vec4(inPosition + centre, 1.0);
}
