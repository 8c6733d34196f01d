#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "Core/Object.h"
#include "Core/WString.h"
#include "Math/Mat4.h"
#include "Animation/AnimSkeleton.h"

namespace Veltrane
{
    class Bone;
    class Model;
    class World;

    namespace Render
    {
        class RenderSkeleton;
    }

    // The main-thread owner of a bone hierarchy that skins the models of one
    // world. Its slot places its bone data (eight binary16 values per bone:
    // translation, uniform scale and rotation of global x inverse bind) in
    // one 4096-byte row of the engine's bone buffer, so a skeleton holds at
    // most 256 bones. Slots are reused oldest-freed first, keeping the
    // buffer compact. Main thread only; the animation threads pose its twin.
    class Skeleton : public Object
    {
    public:
        // The most bones one bone-buffer row holds.
        static constexpr int MaxBones = 256;

        std::weak_ptr<World> world;
        std::set<std::weak_ptr<Model>, std::owner_less<>> models;
        // -1 before Initialize and after destruction.
        int32_t slot = -1;
        std::shared_ptr<Animation::AnimSkeleton> animationskeleton;
        std::shared_ptr<Render::RenderSkeleton> renderskeleton;
        std::shared_ptr<Bone> root;
        // By bone id; entries may be empty.
        std::vector<std::shared_ptr<Bone>> bones;
        std::vector<uint16_t> bonedata;
        // The poses the last collection handed over, by bone id, and how
        // many collections there were: a bone whose pose is of an earlier
        // count takes its pose from here when next read (see Bone).
        std::vector<Animation::BonePose> poses;
        uint32_t posegeneration = 0;
        // Some bone has had an entity attached; the collection then visits
        // the bones for them, and clears it once none has one.
        bool attachments = false;

        // Makes the render skeleton.
        Skeleton();
        // Gives the slot back.
        ~Skeleton() override;

        // Takes the oldest freed slot (else a new one) and tells the render
        // skeleton.
        virtual void Initialize();
        // Kept for subclasses; changes nothing.
        virtual bool Refresh();
        // The root's matrices, then one record per entry of bones (the
        // identity record for an empty one), written to the bone buffer.
        virtual void UpdateBoneData();
        virtual std::shared_ptr<World> GetWorld();
        // The first animation of the root bone of that name, ignoring case;
        // -1 when none.
        virtual int FindAnimation(const WString& name);
        // "Index out of range." outside 0 to 255; null past the end.
        virtual std::shared_ptr<Bone> GetBone(int index);
        // Empty entries included.
        virtual int CountBones();
        // "Index out of range." outside the bone list, "Bone does not
        // exist." for an empty entry.
        virtual Mat4 GetBoneMatrix(int index);
        // The first bone in id order of that name, exactly or ignoring case.
        virtual std::shared_ptr<Bone> FindBone(const WString& name, bool casesensitive = true);
        // A copy for the world, with its own slot and bones sharing the
        // sequences. "Assert failed." while the bone data was never built.
        virtual std::shared_ptr<Skeleton> Instantiate(std::shared_ptr<World> world);

        // What a pass posed, from the twin, in time independent of the bone
        // count: the blocks of poses and bone data change hands, the bone
        // data goes to the bone buffer, the attached entities follow their
        // bones and the models are refreshed.
        void TakePosed();
        // The bounds refresh of every live model using the skeleton. The
        // pose does not enter a model's bounds, so a model none of whose
        // inputs changed since its last refresh here is left alone instead
        // of posting the same three boxes again every frame.
        void RefreshModels();
        // Fetches ahead what RefreshModels will read, in two dependent
        // steps: 2 the skeleton's own records, 1 (a little later) the
        // models they name. Changes nothing.
        void PrefetchRefresh(int step) const;

        // The live skeleton in a slot, or null.
        static std::shared_ptr<Skeleton> FromSlot(int slot);

    private:
        // What a model's last refresh here started from and gave, and where
        // its boxes went.
        struct RefreshedModel;
        std::vector<RefreshedModel> refreshed;

        static void RecordLines(const Model& model, RefreshedModel& record);
    };

    // A skeleton with its animation twin and manager, in the world (which
    // may be null), with a slot.
    std::shared_ptr<Skeleton> CreateSkeleton(std::shared_ptr<World> world);

    namespace Core
    {
        // The skeletons whose bone data main-thread edits changed; the next
        // World::Render writes them to the bone buffer.
        void MarkBoneDataChanged(const std::shared_ptr<Skeleton>& skeleton);
        // Writes and forgets them.
        void WriteChangedBoneData();
        // What the animation threads posed, collected: each skeleton takes
        // its twin's poses in list order (TakePosed), fetching ahead of
        // itself, as a crowd's skeletons lie apart on the heap.
        void TakePoses(const std::vector<std::shared_ptr<Skeleton>>& skeletons);
        // The twins of the live skeletons in the slots, in slot order, into
        // twins, which keeps the entries that are already right.
        void TwinsOfSlots(const std::set<uint16_t>& slots, std::vector<std::shared_ptr<Animation::AnimSkeleton>>& twins);
    }
}
