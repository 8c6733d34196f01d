/*
 * Keeps one shared step table, which the setter replaces whole and the getter returns by
 * reference.
 */
#include "Scene/WorldSteps.h"

namespace Veltrane
{
    namespace WorldStepsDetail
    {
        WorldSteps steps;
    }

    void SetWorldSteps(const WorldSteps& steps)
    {
        WorldStepsDetail::steps = steps;
    }

    const WorldSteps& GetWorldSteps()
    {
        return WorldStepsDetail::steps;
    }
}
