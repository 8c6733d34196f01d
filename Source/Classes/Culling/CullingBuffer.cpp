#include "Culling/CullingBuffer.h"

namespace Veltrane::Culling
{
    // Out of line, so the class has one home for its virtual table.
    CullingBuffer::~CullingBuffer() = default;

    void CullingBuffer::SetSize(int newwidth, int newheight)
    {
        width = newwidth;
        height = newheight;
    }
}
