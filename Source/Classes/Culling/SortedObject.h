#pragma once

#include <memory>

#include "Core/Object.h"

namespace Veltrane::Culling
{
    class SurfaceBatch;

    // One instance of a transparent surface, drawn on its own so the
    // transparent instances of a camera can go back to front.
    //
    // Culling thread only.
    class SortedObject : public Object
    {
    public:
        float sortkey = 0.0f;
        // Holds the one instance.
        std::shared_ptr<SurfaceBatch> batch;
        // Its place in the camera's list once sorted.
        int index = 0;
    };
}
