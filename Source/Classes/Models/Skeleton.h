#pragma once

#include <memory>
#include <vector>

#include "Core/Object.h"
#include "Core/WString.h"

namespace Veltrane
{
    class Bone;

    // The bones of an animated model. For now only finding a bone; bone
    // data and animation come with the models subsystem.
    class Skeleton : public Object
    {
    public:
        std::vector<std::shared_ptr<Bone>> bones;

        // The first bone of that exact name, or null.
        virtual std::shared_ptr<Bone> FindBone(const WString& name);
    };
}
