#include "Rendering/RenderWorld.h"

namespace Veltrane::Render
{
    // Out of line, so the class has one home for its virtual table.
    RenderWorld::~RenderWorld() = default;
}
