/*
 * Empties a shader batch's lists but keeps its material, level and command range.
 */
#include "Culling/ShaderBatch.h"

#include "Culling/SurfaceBatch.h"

namespace Veltrane::Culling
{
    void ShaderBatch::Clear()
    {
        drawnmeshes.clear();
        surfacebatches.clear();
        tessellated = false;
    }
}
