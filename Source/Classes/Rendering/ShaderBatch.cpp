/*
 * Empties a batch's mesh and surface lists and resets its tessellation flag.
 */
#include "Rendering/ShaderBatch.h"

#include "Rendering/RenderMesh.h"
#include "Rendering/SurfaceBatch.h"

namespace Veltrane::Culling
{
    void ShaderBatch::Clear()
    {
        drawnmeshes.clear();
        surfacebatches.clear();
        tessellated = false;
    }
}
