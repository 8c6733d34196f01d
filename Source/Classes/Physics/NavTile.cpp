/*
 * Raises a flag on the tile; raising it again changes nothing.
 */
#include "Physics/NavTile.h"

namespace Veltrane::Navigation
{
    void NavTile::Invalidate()
    {
        invalidated = true;
    }
}
