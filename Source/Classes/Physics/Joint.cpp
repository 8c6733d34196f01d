/*
 * Breaking a joint here only sets its flag; repeating it changes nothing.
 */
#include "Physics/Joint.h"

namespace Veltrane
{
    void Joint::Break()
    {
        broken = true;
    }
}
