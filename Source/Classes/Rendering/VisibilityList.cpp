#include "Rendering/VisibilityList.h"

namespace Veltrane::Culling
{
    // Out of line, so the class has one home for its virtual table.
    VisibilityList::~VisibilityList() = default;
}
