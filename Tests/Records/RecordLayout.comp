#version 450
// Puts every record of the shaders' include in a block, so the compiled
// module states the offset of each member for the layout test to read.

#include "Records.glsl"

layout(local_size_x = 1) in;

layout(set = 1, binding = 0, std430) buffer Probe
{
    GPUVertex vertex;
    CameraRecord camera;
} probe;

void main()
{
    probe.vertex.reserved0 = uint(draw.cameraId) + drawrecords[0] + nodes[0].flags + uint(world.time) +
                             materials[0].flags;
}
