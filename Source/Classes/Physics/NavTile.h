#pragma once

#include "Core/Object.h"

namespace Veltrane::Navigation
{
    // One tile of a navigation mesh. For now only what an obstacle calls
    // when it moves; building tiles comes with navigation.
    class NavTile : public Object
    {
    public:
        // Set until the tile is rebuilt.
        bool invalidated = false;

        // Schedules the tile for rebuilding, once until it is rebuilt.
        virtual void Invalidate();
    };
}
