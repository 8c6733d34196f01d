#version 450
// Copies every texel of a sampled image, as the device decodes it, into a
// buffer of vec4, row after row.
layout(local_size_x = 8, local_size_y = 8) in;
layout(binding = 0) uniform sampler2D image;
layout(std430, binding = 1) writeonly buffer Texels
{
    vec4 texels[];
};
layout(push_constant) uniform Size
{
    int width;
    int height;
} size;

void main()
{
    ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    if (p.x >= size.width || p.y >= size.height)
        return;
    texels[p.y * size.width + p.x] = texelFetch(image, p, 0);
}
