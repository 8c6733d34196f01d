#pragma once

#include <cstdint>
#include <vector>

#include "Core/Object.h"
#include "Core/WString.h"
#include "Math/Mat4.h"
#include "Scene/Entity.h"

namespace Veltrane
{
    // An entity riding on a bone, as the bone keeps it: the entity's record
    // with the entity's local transform when it was attached and the
    // bone's index in its model's bone list.
    struct BoneAttachmentRecord : BoneAttachment
    {
        Mat4 offset;
        int32_t index = 0;
    };

    // A bone of a skeleton. For now only what entities attached to it use;
    // poses and animation come with the models subsystem.
    class Bone : public Object
    {
    public:
        WString name;
        Mat4 matrix;
        std::vector<BoneAttachmentRecord> attachments;

        ~Bone() override;
    };
}
