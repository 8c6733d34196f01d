#pragma once

#include <memory>
#include <vector>

#include "Core/Object.h"

namespace Veltrane
{
    class Mesh;

    // One level of detail of a model: the meshes drawn at that distance.
    // Instances of a model list the same Mesh objects in their own Lods.
    class Lod : public Object
    {
    public:
        std::vector<std::shared_ptr<Mesh>> meshes;
    };
}
