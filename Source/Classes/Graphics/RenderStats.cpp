/*
 * Clears and sums frame records, treating the frame rate and the memory apart from the plain
 * counters.
 */
#include "Graphics/RenderStats.h"

namespace Veltrane
{
    void RenderStats::Reset()
    {
        // Saved first, since the assignment below puts every field back to its default.
        const int32_t rate = framerate;
        *this = RenderStats();
        framerate = rate;
    }

    void RenderStats::Add(const RenderStats& other)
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
        // Records of 100 and 300 bytes give 300, not 400.
        if (other.memory > memory) memory = other.memory;
    }
}
