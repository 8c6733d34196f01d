// The entity's members that ride it on a bone of an animated model. They
// walk the model's skeleton and write the bone's records, which lie above
// the scene, so they are defined here beside the bone rather than with the
// rest of the entity; the entity's attachment state stays its own.

#include <algorithm>

#include "Models/Bone.h"
#include "Models/Model.h"
#include "Models/Skeleton.h"
#include "Scene/Entity.h"

namespace Veltrane
{
    bool Entity::Attach(std::shared_ptr<Model> model, std::shared_ptr<Bone> bone)
    {
        Detach();
        if (!model || !model->skeleton || model->skeleton->bones.empty()) return false;
        const auto& bones = model->skeleton->bones;
        auto found = std::find(bones.begin(), bones.end(), bone);
        if (!bone || found == bones.end()) return false;
        auto self = std::static_pointer_cast<Entity>(Self());
        transform_.bone = BoneAttachment{model, self, bone};
        transform_.boneindex = int32_t(found - bones.begin());
        transform_.boneoffset = Mat4(position_, quaternion_, scale_);
        BoneAttachmentRecord record;
        static_cast<BoneAttachment&>(record) = transform_.bone;
        record.offset = transform_.boneoffset;
        record.index = transform_.boneindex;
        bone->AddAttachment(record);
        SetMatrix(bone->GlobalMatrix(), true);
        return true;
    }

    bool Entity::Attach(std::shared_ptr<Model> model, const WString& bonename)
    {
        Detach();
        if (!model || !model->skeleton) return false;
        return Attach(model, model->skeleton->FindBone(bonename));
    }

    bool Entity::Attach(std::shared_ptr<Model> model, const std::string& bonename)
    {
        return Attach(std::move(model), WString(bonename));
    }

    void Entity::LeaveBone()
    {
        if (auto bone = transform_.bone.bone.lock())
        {
            auto& records = bone->attachments;
            for (auto record = records.begin(); record != records.end(); ++record)
            {
                if (record->entity.lock().get() == this)
                {
                    records.erase(record);
                    break;
                }
            }
        }
    }

    void Entity::ForgetBone()
    {
        transform_.bone = BoneAttachment();
        transform_.boneoffset = Mat4();
        transform_.boneindex = 0;
    }
}
