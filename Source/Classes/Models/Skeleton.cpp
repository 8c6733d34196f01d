#include "Models/Skeleton.h"

#include "Models/Bone.h"

namespace Veltrane
{
    std::shared_ptr<Bone> Skeleton::FindBone(const WString& name)
    {
        for (const auto& bone : bones)
            if (bone && bone->name == name) return bone;
        return nullptr;
    }
}
