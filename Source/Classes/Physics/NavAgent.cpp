#include "Physics/NavAgent.h"

namespace Veltrane
{
    // Out of line, so the class has one home for its virtual table.
    NavAgent::~NavAgent() = default;
}
