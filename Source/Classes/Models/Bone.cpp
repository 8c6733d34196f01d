#include "Models/Bone.h"

namespace Veltrane
{
    // Out of line, so the class has one home for its virtual table.
    Bone::~Bone() = default;
}
