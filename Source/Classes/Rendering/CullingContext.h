#pragma once

#include "Rendering/CullingBuffer.h"

namespace Veltrane::Culling
{
    // The culling buffer of a window's render context.
    class CullingContext : public CullingBuffer
    {
    };
}
