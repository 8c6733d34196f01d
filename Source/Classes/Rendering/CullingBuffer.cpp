/*
 * Stores the size from which cameras derive their aspect ratio.
 */
#include "Rendering/CullingBuffer.h"

namespace Veltrane::Culling
{
    void CullingBuffer::SetSize(int newwidth, int newheight)
    {
        width = newwidth;
        height = newheight;
    }
}
