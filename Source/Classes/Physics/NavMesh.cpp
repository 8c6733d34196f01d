/*
 * Keeps the areas it is given in call order, counts the updates and remembers the last frequency.
 */
#include "Physics/NavMesh.h"

namespace Veltrane
{
    void NavMesh::InvalidateArea(const Aabb& area)
    {
        invalidatedareas.push_back(area);
    }

    void NavMesh::Update(int value)
    {
        ++frames;
        frequency = value;
    }
}
