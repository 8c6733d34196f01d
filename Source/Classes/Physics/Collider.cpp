#include "Physics/Collider.h"

namespace Veltrane
{
    // Out of line, so the class has one home for its virtual table.
    Collider::~Collider() = default;
}
