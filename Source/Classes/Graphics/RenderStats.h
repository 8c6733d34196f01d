#pragma once

#include <cstdint>

namespace Veltrane
{
    // What the renderer measured for a frame: the counters of the culling
    // pass, its time and the time the render thread took to record and
    // submit, and the frame rate applications read. Times are in whole
    // milliseconds.
    struct RenderStats
    {
        // Camera lists built (lights not counted).
        int32_t cameras = 0;
        int32_t meshbatches = 0;
        int32_t pipelines = 0;
        int32_t polygons = 0;
        int32_t vertices = 0;
        int32_t instances = 0;
        int32_t shadows = 0;
        int32_t shadowpolygons = 0;
        int32_t cullingtime = 0;
        int32_t rendertime = 0;
        int32_t framerate = 0;
        // The device-local memory of the GPU, in bytes.
        uint64_t memory = 0;

        // Every field to 0 but the frame rate, which is measured over many
        // frames rather than counted in one.
        void Reset();
        // Adds the other record's counters and times; the frame rate stays,
        // the memory becomes the larger one.
        void Add(const RenderStats& other);
    };
}
