#include "Rendering/RenderMesh.h"

#include "Rendering/CullingSurface.h"

namespace Veltrane::Render
{
    RenderMesh::RenderMesh() : surface(std::make_shared<Culling::CullingSurface>()) {}
}
