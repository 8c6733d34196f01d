/*
 * Keeps a bone's local pose and global matrix in step on the main thread. Poses from the animation
 * threads are fetched lazily: Sync copies the bone's entry out of the skeleton's pose block, so
 * code that reads or changes the pose calls it first. Local setters rebuild the matrix, global
 * setters derive the local values from it; both then update the kids and rewrite the bone's packed
 * record. Calls that start or stop animations are queued on the world and reach the twin AnimBone
 * later.
 */
#include "Models/Bone.h"

#include <cmath>

#include "Math/MathFunctions.h"
#include "Math/TransformFunctions.h"
#include "Animation/AnimBone.h"
#include "Animation/AnimSkeleton.h"
#include "Models/Model.h"
#include "Animation/Sequence.h"
#include "Models/Skeleton.h"
#include "Scene/World.h"

namespace Veltrane
{
    namespace BoneDetail
    {
        // The mean length of the three axes: the uniform scale a bone carries.
        float MeanScale(const Mat4& m)
        {
            // Lengths 1, 2 and 3 give 2: uneven scale is averaged, not kept.
            const Vec3 axes = m.GetScale();
            return (axes.x + axes.y + axes.z) * 0.33333334f;
        }

        // The global matrix with its axes rebuilt from the rotation, each
        // keeping the length it had.
        template <class R>
        Mat4 Rotated(const Mat4& matrix, const R& rotation)
        {
            // The lengths must be read before SetRotation replaces the axes they come from.
            const Vec3 lengths = matrix.GetScale();
            Mat4 m = matrix;
            m.SetRotation(rotation);
            m.i *= Vec4(lengths.x, lengths.x, lengths.x, 0.0f);
            m.j *= Vec4(lengths.y, lengths.y, lengths.y, 0.0f);
            m.k *= Vec4(lengths.z, lengths.z, lengths.z, 0.0f);
            return m;
        }

        // The world of the bone's skeleton, for the deferred animation calls.
        std::shared_ptr<World> WorldOf(const std::weak_ptr<Skeleton>& skeleton)
        {
            // Null when the skeleton is gone or has no world; callers then have no queue to use.
            auto owner = skeleton.lock();
            return owner ? owner->GetWorld() : nullptr;
        }
    }

    Bone::Bone(std::shared_ptr<Bone> parentbone, std::shared_ptr<Skeleton> owner)
        : skeleton(owner), parent(parentbone)
    {
        std::shared_ptr<Animation::AnimBone> above = parentbone ? parentbone->animationbone : nullptr;
        if (parentbone) model = parentbone->model;
        animationbone =
            std::make_shared<Animation::AnimBone>(above, owner ? owner->animationskeleton : nullptr);
        // Only the twin is linked to its parent here. Adding the new bone to parentbone's own kids
        // is left to the caller, as Copy does for its kids.
        if (above) above->kids.push_back(animationbone);
        // Taken from the matrix as it is at construction; Copy overwrites it with the source
        // bone's.
        inversebind = matrix.Inverse();
        // The skeleton's block holds nothing of a bone made since.
        if (owner) posedgeneration = owner->posegeneration;
    }

    void Bone::Sync()
    {
        auto owner = skeleton.lock();
        // The generation number makes repeated calls cheap: with 6 here and 7 in the skeleton the
        // pose is copied once, and further calls return here until the skeleton's number changes
        // again.
        if (!owner || owner->posegeneration == posedgeneration) return;
        // Recorded before the checks below, so a bone without a usable entry does not search again
        // until the next generation.
        posedgeneration = owner->posegeneration;
        if (id < 0 || size_t(id) >= owner->poses.size()) return;
        const Animation::BonePose& pose = owner->poses[size_t(id)];
        // The slot under this id may hold the pose of another bone; the twin's address tells
        // whether it is this one's.
        if (pose.bone != animationbone.get()) return;
        matrix = pose.matrix;
        position = pose.position;
        rotation = pose.rotation;
        scale = pose.scale;
        // Converting to Euler angles is put off until LocalEuler needs them.
        eulerstale = true;
    }

    // Returns a reference to the live member, so a later Sync or setter changes the value seen
    // through it.
    const Mat4& Bone::GlobalMatrix()
    {
        Sync();
        return matrix;
    }

    const Vec3& Bone::LocalPosition()
    {
        Sync();
        return position;
    }

    const Quat& Bone::LocalRotation()
    {
        Sync();
        return rotation;
    }

    float Bone::LocalScale()
    {
        Sync();
        return scale;
    }

    void Bone::Place(const Vec3& p, const Quat& q, float s, const Mat4& m)
    {
        // Marks any waiting pose as taken. Without this, the next read would copy it over the
        // values stored here.
        Sync();
        position = p;
        rotation = q;
        euler = rotation.GetRotation();
        eulerstale = false;
        scale = s;
        // Stored as given: the caller must pass a matrix that agrees with p, q and s, and kids and
        // bone data are not updated here.
        matrix = m;
    }

    void Bone::AddAttachment(const BoneAttachmentRecord& record)
    {
        attachments.push_back(record);
        if (auto owner = skeleton.lock()) owner->attachments = true;
    }

    Bone::~Bone()
    {
        id = -1;
    }

    void Bone::UpdateAttachments()
    {
        // No increment in the loop header: erasing moves the next record into slot n, which must
        // then be looked at in turn.
        for (size_t n = 0; n < attachments.size();)
        {
            const BoneAttachmentRecord& record = attachments[n];
            auto owner = record.model.lock();
            auto entity = record.entity.lock();
            // Attachments hold weak references, so a record whose model or entity has gone is
            // dropped here.
            if (!owner || !entity)
            {
                attachments.erase(attachments.begin() + std::ptrdiff_t(n));
                continue;
            }
            // Model matrix times bone matrix gives the bone's place in the world. The offset is
            // multiplied on after Normalize, so normalizing does not alter it.
            entity->SetMatrix((owner->matrix * GlobalMatrix()).Normalize() * record.offset, true);
            ++n;
        }
    }

    void Bone::UpdateKids()
    {
        for (const auto& kid : kids)
        {
            if (!kid) continue;
            // Each kid builds on its parent's global matrix, so this bone's own matrix must be up
            // to date before the walk starts.
            kid->UpdateMatrix(true);
            kid->UpdateBoneData();
            kid->UpdateKids();
        }
    }

    void Bone::AddAnimation(std::shared_ptr<Sequence> sequence)
    {
        // The main-thread list grows at once, while with a world the twin's list grows only when
        // the queued call runs. The pointer is copied here because it is moved from below.
        animations.push_back(sequence);
        // The animation threads may be reading the twin's list: the world
        // hands it over when they are idle.
        if (auto world = BoneDetail::WorldOf(skeleton))
            world->deferredcalls.push_back(
                [twin = animationbone, sequence = std::move(sequence)] { twin->AddSequence(sequence); });
        else
            animationbone->AddSequence(std::move(sequence));
    }

    bool Bone::Reserved(std::shared_ptr<Object>)
    {
        return false;
    }

    void Bone::StopAnimation(int layer)
    {
        // Without a world nothing is queued and the call has no effect. The lambda shares
        // ownership of the twin, so the twin outlives the bone if need be.
        if (auto world = BoneDetail::WorldOf(skeleton))
            world->deferredcalls.push_back([twin = animationbone, layer] { twin->RemoveLayer(layer); });
    }

    void Bone::StopAnimations()
    {
        if (auto world = BoneDetail::WorldOf(skeleton))
            world->deferredcalls.push_back([twin = animationbone] { twin->ClearManager(); });
    }

    void Bone::UpdateBoneData()
    {
        // Comes before the id check, so attachments follow even a bone that has no record.
        UpdateAttachments();
        auto owner = skeleton.lock();
        if (id < 0 || !owner) return;
        const size_t needed = (size_t(id) + 1) * 8;
        // Grows only when needed and fills with zeros: id 5 needs 48 values, and its record starts
        // at 40.
        if (owner->bonedata.size() < needed) owner->bonedata.resize(needed, 0);
        // Same product and record layout as AnimSkeleton::UpdateBoneData, which must stay in
        // agreement with this.
        const Mat4 skinning = GlobalMatrix() * inversebind;
        const Quat q = skinning.GetQuaternion();
        uint16_t* record = owner->bonedata.data() + size_t(id) * 8;
        record[0] = FloatToHalf(skinning.t.x);
        record[1] = FloatToHalf(skinning.t.y);
        record[2] = FloatToHalf(skinning.t.z);
        record[3] = FloatToHalf(BoneDetail::MeanScale(skinning));
        record[4] = FloatToHalf(q.x);
        record[5] = FloatToHalf(q.y);
        record[6] = FloatToHalf(q.z);
        record[7] = FloatToHalf(q.w);
        Core::MarkBoneDataChanged(owner);
    }

    std::shared_ptr<Bone> Bone::GetParent()
    {
        return parent.lock();
    }

    void Bone::UpdateLocalFromGlobal()
    {
        Sync();
        // These are global values at first; they are already the local ones when there is no
        // parent.
        position = matrix.GetTranslation();
        rotation = matrix.GetQuaternion();
        if (auto above = parent.lock())
        {
            const Mat4 world;
            const Mat4& frame = above->GlobalMatrix();
            // Re-expresses the global values in the parent's frame, whose matrix is synced by
            // GlobalMatrix before use.
            position = TransformPoint(position, world, frame);
            rotation = TransformRotation(rotation, world, frame);
            scale = 1.0f;
        }
        euler = rotation.GetRotation();
        eulerstale = false;
        if (auto owner = skeleton.lock()) owner->RefreshModels();
    }

    void Bone::SetMatrix(const Mat4& m, bool global)
    {
        Sync();
        if (global)
        {
            // The given matrix is kept as it is; only the local values are derived from it.
            matrix = m;
            UpdateLocalFromGlobal();
        }
        else
        {
            position = m.GetTranslation();
            rotation = m.GetQuaternion();
            euler = rotation.GetRotation();
            eulerstale = false;
            // The local pose has a single scale, so uneven axis lengths are averaged and
            // UpdateMatrix rebuilds the matrix from what was kept.
            scale = BoneDetail::MeanScale(m);
            UpdateMatrix(true);
        }
        // Runs after the matrix is final in either branch, since the kids multiply onto it.
        UpdateKids();
        UpdateBoneData();
    }

    void Bone::SetPosition(float x, float y, float z, bool global)
    {
        Sync();
        if (global)
        {
            // Replaces only the translation column; the axes keep their rotation and scale.
            matrix.t = Vec4(x, y, z, 1.0f);
            UpdateLocalFromGlobal();
        }
        else
        {
            position = Vec3(x, y, z);
            UpdateMatrix(true);
        }
        UpdateKids();
        UpdateBoneData();
    }

    void Bone::SetPosition(const Vec3& p, bool global)
    {
        SetPosition(p.x, p.y, p.z, global);
    }

    void Bone::SetRotation(const Quat& q, bool global)
    {
        Sync();
        if (global)
        {
            // Rebuilt with the old axis lengths, so turning in global space does not change the
            // matrix's scale.
            matrix = BoneDetail::Rotated(matrix, q);
            UpdateLocalFromGlobal();
        }
        else
        {
            rotation = q;
            euler = rotation.GetRotation();
            eulerstale = false;
            UpdateMatrix(true);
        }
        UpdateKids();
        UpdateBoneData();
    }

    void Bone::SetRotation(float pitch, float yaw, float roll, bool global)
    {
        Sync();
        if (global)
        {
            matrix = BoneDetail::Rotated(matrix, Vec3(pitch, yaw, roll));
            UpdateLocalFromGlobal();
        }
        else
        {
            // The angles are stored as passed, not read back from the quaternion, so LocalEuler
            // returns the same numbers until the rotation is next changed. Several sets of angles
            // can describe one rotation.
            euler = Vec3(pitch, yaw, roll);
            eulerstale = false;
            rotation = Quat(euler);
            UpdateMatrix(true);
        }
        UpdateKids();
        UpdateBoneData();
    }

    void Bone::SetRotation(const Vec3& angles, bool global)
    {
        SetRotation(angles.x, angles.y, angles.z, global);
    }

    Vec3 Bone::GetPosition(bool global)
    {
        Sync();
        return global ? matrix.GetTranslation() : position;
    }

    const Vec3& Bone::LocalEuler()
    {
        Sync();
        // Converts once after a synced pose; later calls reuse the result until the flag is set
        // again.
        if (eulerstale)
        {
            euler = rotation.GetRotation();
            eulerstale = false;
        }
        return euler;
    }

    Vec3 Bone::GetRotation(bool global)
    {
        return global ? GlobalMatrix().GetRotation() : LocalEuler();
    }

    Quat Bone::GetQuaternion(bool global)
    {
        Sync();
        return global ? matrix.GetQuaternion() : rotation;
    }

    void Bone::SetScale(float s)
    {
        Sync();
        scale = s;
        UpdateMatrix(true);
        UpdateKids();
        UpdateBoneData();
    }

    void Bone::Turn(float pitch, float yaw, float roll, bool)
    {
        // A zero turn returns before any matrix, kid or record is touched.
        if (pitch == 0.0f && yaw == 0.0f && roll == 0.0f) return;
        Quat turned = GlobalMatrix().GetQuaternion() * Quat(Vec3(pitch, yaw, roll));
        // The product is a global rotation, so it is brought into the parent's frame before being
        // stored as the local one.
        if (auto above = parent.lock()) turned = TransformRotation(turned, Mat4(), above->GlobalMatrix());
        rotation = turned;
        euler = rotation.GetRotation();
        eulerstale = false;
        UpdateMatrix(true);
        UpdateKids();
        UpdateBoneData();
    }

    void Bone::Turn(const Vec3& angles, bool global)
    {
        Turn(angles.x, angles.y, angles.z, global);
    }

    float Bone::GetScale()
    {
        Sync();
        return scale;
    }

    // Blends the bone's pose toward a point between two keys of the sequence at index. A missing
    // or empty sequence, or a weight of 0 or less, leaves the pose alone, yet the kids are still
    // visited and the record rewritten.
    void Bone::Interpolate(double keyposition, float weight, int index, bool recurse)
    {
        const Sequence* sequence =
            index >= 0 && size_t(index) < animations.size() ? animations[size_t(index)].get() : nullptr;
        if (sequence && !sequence->keyframes.empty() && weight > 0.0f)
        {
            Sync();
            const int count = int(sequence->keyframes.size());
            // Wraps the position into the key range: with 4 keys, 5.25 becomes 1.25, so keys 1 and
            // 2 are mixed with v = 0.25.
            const double f = Mod(keyposition, double(count));
            // A position that is not finite cannot be placed between keys.
            const double lowered = std::isfinite(f) ? std::floor(f) : 0.0;
            int lower = std::clamp(int(lowered), 0, count - 1);
            int upper = std::isfinite(f) ? int(std::ceil(f)) : 0;
            // Past the last key the blend runs back to the first: with 4 keys, 3.5 has lower 3 and
            // upper 4, which becomes 0.
            if (upper >= count || upper < 0) upper = 0;
            const float v = std::isfinite(f) ? float(f - lowered) : 0.0f;
            const KeyFrame& a = sequence->keyframes[size_t(lower)];
            const KeyFrame& b = sequence->keyframes[size_t(upper)];
            const Vec3 p = a.position * (1.0f - v) + b.position * v;
            const Quat q = a.rotation.Slerp(b.rotation, v);
            // A sequence drives only the parts of the pose its channels
            // name; a turn-only track leaves the bone where it stands.
            const bool moves = sequence->channels & Sequence::CHANNEL_POSITION;
            const bool turns = sequence->channels & Sequence::CHANNEL_ROTATION;
            if (weight >= 1.0f)
            {
                // Full weight replaces the old pose outright, so nothing of it is mixed in.
                if (moves) position = p;
                if (turns) rotation = q;
            }
            else
            {
                // Moves part of the way from the current value: from 0 toward 8 with weight 0.25
                // gives 2.
                if (moves) position = position * (1.0f - weight) + p * weight;
                if (turns) rotation = rotation.Slerp(q, weight);
            }
            euler = rotation.GetRotation();
            eulerstale = false;
            // Must come before the recursion, so that kids blend under a parent that is already
            // placed.
            UpdateMatrix(true);
        }
        if (recurse)
            for (const auto& kid : kids)
                if (kid) kid->Interpolate(keyposition, weight, index, true);
        UpdateBoneData();
    }

    void Bone::UpdateMatrix(bool recursive)
    {
        Sync();
        matrix = Mat4(position, rotation, Vec3(scale, scale, scale));
        // The parent's global matrix goes on the left: the local pose applies first, then the
        // parent's. A bone without a parent keeps its local matrix as the global one.
        if (auto above = parent.lock()) matrix = above->GlobalMatrix() * matrix;
        if (recursive)
            for (const auto& kid : kids)
                if (kid) kid->UpdateMatrix(true);
        if (auto owner = skeleton.lock()) owner->RefreshModels();
    }

    Mat4 Bone::GetMatrix(bool global)
    {
        Sync();
        // The local matrix is not stored; it is composed anew from the local values on each call.
        return global ? matrix : Mat4(position, rotation, Vec3(scale, scale, scale));
    }

    void Bone::SetAttachedObject(std::shared_ptr<Object> object)
    {
        attachedobject = std::move(object);
    }

    std::shared_ptr<Object> Bone::GetAttachedObject()
    {
        return attachedobject;
    }

    bool Bone::Animate(const WString& animation, float speed, int blendtime, int mode, int startframe, int layer)
    {
        auto owner = skeleton.lock();
        const int index = owner ? owner->FindAnimation(animation) : -1;
        if (index < 0) return false;
        Animate(index, speed, blendtime, mode, startframe, layer);
        // True says that the name was found; the overload called above returns nothing about
        // whether it queued the animation.
        return true;
    }

    void Bone::Animate(int index, float speed, int blendtime, int mode, int startframe, int layer)
    {
        auto owner = skeleton.lock();
        if (!owner || !owner->root) return;
        auto world = owner->GetWorld();
        // The index counts in the root's list of animations, whichever bone is being animated.
        if (!world || index < 0 || size_t(index) >= owner->root->animations.size()) return;
        const auto& sequence = owner->root->animations[size_t(index)];
        if (!sequence) return;
        const int offset = sequence->StartOffset(startframe);
        // A null target means the whole skeleton, which is how AnimSkeleton::Animate reads a
        // missing bone.
        std::shared_ptr<Animation::AnimBone> target = owner->root.get() == this ? nullptr : animationbone;
        // Everything is captured by value, so the animation starts at the time of this call, not
        // when the queue runs. Speeds multiply: a sequence speed of 0.5 and an argument of 2 give
        // 1.
        world->deferredcalls.push_back([twin = owner->animationskeleton, time = world->GetTime(), index,
                                        speed = sequence->speed * speed, blendtime, mode, offset, target, layer] {
            twin->Animate(time, index, speed, blendtime, mode, offset, target, layer);
        });
    }

    std::shared_ptr<Bone> Bone::Copy(const std::shared_ptr<Skeleton>& owner, const std::shared_ptr<Bone>& above)
    {
        auto copy = std::make_shared<Bone>(above, owner);
        if (id >= 0 && owner)
        {
            // Ids may arrive in any order: storing id 7 in a list of 3 grows it to 8 and leaves
            // the entries between empty.
            if (owner->bones.size() <= size_t(id)) owner->bones.resize(size_t(id) + 1);
            owner->bones[size_t(id)] = copy;
        }
        // Fetches the latest pose first; otherwise the copy would start from an outdated one.
        Sync();
        copy->name = name;
        copy->parent = above;
        copy->position = position;
        copy->matrix = matrix;
        copy->euler = LocalEuler();
        copy->eulerstale = false;
        copy->rotation = rotation;
        copy->scale = scale;
        copy->inversebind = inversebind;
        copy->id = id;
        // Copies the list but shares the sequences themselves, so a change to a sequence shows in
        // both bones.
        copy->animations = animations;
        // The new twin gets the same pose, bind matrix and id, so both sides of the copy start out
        // equal.
        Animation::AnimBone& twin = *copy->animationbone;
        twin.position = position;
        twin.matrix = matrix;
        twin.scale = scale;
        twin.rotation = rotation;
        twin.inversebind = inversebind;
        twin.id = id;
        twin.sequences = animationbone->sequences;
        if (id >= 0 && owner && owner->animationskeleton)
        {
            auto& list = owner->animationskeleton->bones;
            if (list.size() <= size_t(id)) list.resize(size_t(id) + 1);
            // Uses the same id as the main-thread list, which keeps record positions the same for
            // both.
            list[size_t(id)] = copy->animationbone;
        }
        copy->kids.reserve(kids.size());
        for (const auto& kid : kids)
            if (kid) copy->kids.push_back(kid->Copy(owner, copy));
        // The caller adds the result to its parent's kids, as the loop above does one level down.
        return copy;
    }
}
