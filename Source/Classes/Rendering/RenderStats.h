#pragma once

#include <cstdint>

namespace Veltrane
{
    // What the renderer measured for a frame: the counters of the culling
    // pass, its time and the time the render thread took to record and
    // submit, and the frame rate applications read.
    struct RenderStats
    {
        // Camera lists built (lights not counted).
        int cameras = 0;
        int meshbatches = 0;
        int pipelines = 0;
        int polygons = 0;
        int vertices = 0;
        int instances = 0;
        int shadows = 0;
        int shadowpolygons = 0;
        int cullingtime = 0;
        int rendertime = 0;
        int framerate = 0;
        // The device-local memory of the GPU, in bytes, in a result.
        uint64_t memory = 0;

        // Every field to 0 but the frame rate.
        void Reset()
        {
            int rate = framerate;
            *this = RenderStats();
            framerate = rate;
        }

        // Adds the other record's counters and times; the frame rate stays,
        // the memory becomes the larger one.
        void Add(const RenderStats& other)
        {
            cameras += other.cameras;
            meshbatches += other.meshbatches;
            pipelines += other.pipelines;
            polygons += other.polygons;
            vertices += other.vertices;
            instances += other.instances;
            shadows += other.shadows;
            shadowpolygons += other.shadowpolygons;
            cullingtime += other.cullingtime;
            rendertime += other.rendertime;
            if (other.memory > memory) memory = other.memory;
        }
    };
}
