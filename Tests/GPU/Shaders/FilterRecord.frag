#version 450
// Shows what a cube-filter pass pushed, on every face: the filter value,
// the level (plus 16 times the face), the first level's side, and the mode
// times 1000 plus the source's slot.

layout(push_constant, std430) uniform FilterConstants
{
    float roughness;
    int reserved0[3];
    int sampleCount;
    int level;
    int size;
    int mode;
    int source;
} filtering;

layout(location = 0) in vec2 inTexcoords;
layout(location = 0) out vec4 outFace0;
layout(location = 1) out vec4 outFace1;
layout(location = 2) out vec4 outFace2;
layout(location = 3) out vec4 outFace3;
layout(location = 4) out vec4 outFace4;
layout(location = 5) out vec4 outFace5;

vec4 Face(int face)
{
    // Inside the target the coordinates are below 2, so the floor is 0.
    return vec4(filtering.roughness + floor(inTexcoords.x * 0.5), float(filtering.level + 16 * face),
                float(filtering.size), float(filtering.mode * 1000 + filtering.source));
}

void main()
{
    outFace0 = Face(0);
    outFace1 = Face(1);
    outFace2 = Face(2);
    outFace3 = Face(3);
    outFace4 = Face(4);
    outFace5 = Face(5);
}
