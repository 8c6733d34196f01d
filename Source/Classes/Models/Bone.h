#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Core/Object.h"
#include "Core/WString.h"
#include "Math/Mat4.h"
#include "Math/Quat.h"
#include "Math/Vec3.h"
#include "Scene/Entity.h"

namespace Veltrane
{
    class Model;
    class Sequence;
    class Skeleton;

    namespace Animation
    {
        class AnimBone;
    }

    // An entity riding on a bone, as the bone keeps it: the entity's record
    // with the entity's local transform when it was attached and the
    // bone's index in its model's bone list.
    struct BoneAttachmentRecord : BoneAttachment
    {
        Mat4 offset;
        int32_t index = 0;
    };

    // One joint of a skeleton on the main thread: a local pose (position,
    // rotation, uniform scale), the global matrix, the inverse bind matrix,
    // kids, animations and entities attached to it, and its twin on the
    // animation threads. Edits take effect at once in the matrices and the
    // bone data; on a skeleton the animation threads pose, each collection
    // overwrites the pose with the animated one. Animation requests travel
    // through the world's deferred list, so the threads never see a bone.
    //
    // A collection does not visit the bones: it hands the skeleton the block
    // of poses the threads wrote, and a bone takes its pose from there the
    // first time it is read or edited after that (see Sync). So the pose is
    // read through the accessors, never kept from an earlier frame by
    // reference.
    class Bone : public Object
    {
    public:
        std::shared_ptr<Animation::AnimBone> animationbone;
        // Add through AddAttachment, so the collection knows to visit them.
        std::vector<BoneAttachmentRecord> attachments;
        std::weak_ptr<Skeleton> skeleton;
        // Index in the skeleton's bones; -1 for a bone skinning nothing.
        int32_t id = -1;
        std::weak_ptr<Bone> parent;
        std::weak_ptr<Model> model;
        // By animation index; shared with the animation bone.
        std::vector<std::shared_ptr<Sequence>> animations;
        Mat4 inversebind;
        std::vector<std::shared_ptr<Bone>> kids;
        std::shared_ptr<Object> attachedobject;
        WString name;

        // Links a new animation bone under the parent's; appending this bone
        // to the parent's kids is the caller's.
        Bone(std::shared_ptr<Bone> parent, std::shared_ptr<Skeleton> skeleton);
        ~Bone() override;

        // Places each attached entity at model x bone x its offset; records
        // whose model or entity is gone leave.
        virtual void UpdateAttachments();
        // Matrices and bone data of every kid's subtree.
        virtual void UpdateKids();
        // Appends to the animations; the animation bone receives it when
        // the world next starts its animation threads (at once without a
        // world).
        virtual void AddAnimation(std::shared_ptr<Sequence> sequence);
        // Kept for subclasses; changes nothing.
        virtual bool Reserved(std::shared_ptr<Object> object);
        // Queued for the world's next animation start.
        virtual void StopAnimation(int layer);
        virtual void StopAnimations();
        // This bone's record (scale: mean axis length of the skinning
        // matrix) and the skeleton marked for the next render.
        virtual void UpdateBoneData();
        virtual std::shared_ptr<Bone> GetParent();
        // The local pose from the global matrix.
        virtual void UpdateLocalFromGlobal();
        virtual void SetMatrix(const Mat4& matrix, bool global = false);
        virtual void SetPosition(float x, float y, float z, bool global = false);
        virtual void SetPosition(const Vec3& position, bool global = false);
        virtual void SetRotation(const Quat& rotation, bool global = false);
        virtual void SetRotation(float pitch, float yaw, float roll, bool global = false);
        virtual void SetRotation(const Vec3& euler, bool global = false);
        // euler, first brought up to date with rotation when stale.
        const Vec3& LocalEuler();
        virtual Vec3 GetPosition(bool global = false);
        virtual Vec3 GetRotation(bool global = false);
        virtual Quat GetQuaternion(bool global = false);
        virtual void SetScale(float scale);
        // Nothing at all for (0, 0, 0); both spaces give the same turn.
        virtual void Turn(float pitch, float yaw, float roll, bool global = false);
        virtual void Turn(const Vec3& angles, bool global = false);
        virtual float GetScale();
        // Main-thread posing without layers at a key position (keys, the
        // last blending back into the first), weighted over the current pose.
        virtual void Interpolate(double keyposition, float weight, int animation, bool recurse);
        // The global matrix (and, recursive, the kids'), then the models'
        // bounds refresh.
        virtual void UpdateMatrix(bool recursive = true);
        virtual Mat4 GetMatrix(bool global = false);
        virtual void SetAttachedObject(std::shared_ptr<Object> object);
        virtual std::shared_ptr<Object> GetAttachedObject();
        // False when no animation has the name.
        virtual bool Animate(const WString& name, float speed = 1.0f, int blendtime = 250, int mode = 0,
                             int startframe = 0, int layer = 0);
        // Queued for the world's next animation start: the root animates the
        // whole skeleton, another bone its subtree. Nothing without a
        // skeleton, its world or the animation. A sequence without keys
        // starts at offset 0.
        virtual void Animate(int animation, float speed = 1.0f, int blendtime = 250, int mode = 0,
                             int startframe = 0, int layer = 0);

        // A copy in the skeleton (whose bones must have room for the id)
        // under the parent, with copies of the kids, sharing the sequences.
        std::shared_ptr<Bone> Copy(const std::shared_ptr<Skeleton>& skeleton, const std::shared_ptr<Bone>& parent);

        // The pose as it stands: the global matrix, and the local position,
        // rotation and scale.
        const Mat4& GlobalMatrix();
        const Vec3& LocalPosition();
        const Quat& LocalRotation();
        float LocalScale();
        // Sets the pose as given (the angles follow the rotation), touching
        // nothing else: no kid, bone data or model hears of it. For building
        // a skeleton, whose bone data is made once it stands.
        void Place(const Vec3& position, const Quat& rotation, float scale, const Mat4& matrix);
        // Records an entity riding on this bone.
        void AddAttachment(const BoneAttachmentRecord& record);

    private:
        // The pose as this bone last took it from its skeleton's collected
        // block or was edited since. Degrees in euler, which lags behind
        // rotation while eulerstale is set: turning every collected
        // rotation into angles nobody reads would cost more than the rest.
        Mat4 matrix;
        Vec3 position;
        Quat rotation;
        float scale = 1.0f;
        Vec3 euler;
        bool eulerstale = false;
        // The skeleton's collection count the fields above are of.
        uint32_t posedgeneration = 0;

        // After a collection the skeleton has not handed this bone yet:
        // the pose from the skeleton's block, when the block holds one for
        // this bone's twin under its id. Every read and edit of the pose
        // starts here, so an edit changes the collected pose, not an older
        // one, and lasts until the next collection.
        void Sync();
    };
}
