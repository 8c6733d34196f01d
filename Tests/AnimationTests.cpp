/*
 * Checks how a time is turned into keys, how bones take their pose from sequences, how a manager
 * blends and prunes its records, and how posed bones are packed into half floats; the last tests
 * read sequences from Lua. The posing scenarios build a Rig of three bones, queue animations with
 * Play and run passes with Update, at world times given by hand rather than by a clock. Sequences
 * made by Hold stand still, so a bone's position shows the blend weight alone. Play adds records
 * and Update prunes them, so the order and the times of these calls are part of each scenario.
 */
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Support/EngineTestSupport.h"
#include "FileTestSupport.h"
#include "LuaTestSupport.h"

#include "Math/MathFunctions.h"
#include "Animation/AnimBone.h"
#include "Animation/AnimSkeleton.h"
#include "Animation/AnimationManager.h"
#include "Animation/ThreadSpace.h"
#include "Animation/KeyFrame.h"
#include "Animation/Sequence.h"

using namespace Veltrane;
using namespace Veltrane::Animation;

namespace animationtests
{
    constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
    constexpr double Infinity = std::numeric_limits<double>::infinity();
    // World milliseconds where the scenarios start: far from 0, so no bone
    // is within the fade-in of a layer that never ran.
    constexpr uint64_t T = 100000;

    // A sequence whose keys stand at the positions, evenly over length
    // seconds; rotations and scales stay at the identity.
    std::shared_ptr<Sequence> Track(std::vector<Vec3> positions, float length = 1.0f,
                                    int32_t channels = Sequence::CHANNEL_POSITION | Sequence::CHANNEL_ROTATION |
                                                       Sequence::CHANNEL_SCALE)
    {
        auto sequence = std::make_shared<Sequence>();
        for (const Vec3& position : positions)
        {
            KeyFrame key;
            key.position = position;
            sequence->keyframes.push_back(key);
        }
        sequence->length = length;
        sequence->channels = channels;
        return sequence;
    }

    // Two keys at one position: the pose does not depend on the time.
    std::shared_ptr<Sequence> Hold(const Vec3& position, float length = 1.0f)
    {
        return Track({position, position}, length);
    }

    // A skeleton root -> b -> c; every bone carries the same sequences.
    struct Rig
    {
        std::shared_ptr<AnimSkeleton> skeleton = std::make_shared<AnimSkeleton>();
        std::shared_ptr<AnimBone> root, b, c;

        // Parents are added before their kids, so root, b and c take the ids 0, 1 and 2 and the
        // bone list runs from parent to kid, the order in which global matrices can be built.
        explicit Rig(const std::vector<std::shared_ptr<Sequence>>& sequences)
        {
            root = Add(nullptr, sequences);
            b = Add(root, sequences);
            c = Add(b, sequences);
        }

        std::shared_ptr<AnimBone> Add(const std::shared_ptr<AnimBone>& parent,
                                      const std::vector<std::shared_ptr<Sequence>>& sequences)
        {
            auto bone = std::make_shared<AnimBone>(parent, skeleton);
            // Taken before the bone is pushed, so the id is the bone's index in the skeleton's
            // list.
            bone->id = static_cast<int>(skeleton->bones.size());
            // The bones share the sequence objects. A case that wants one bone to differ replaces
            // that bone's entry in its own list instead of changing the keys, which would change
            // all three bones.
            for (const auto& sequence : sequences) bone->AddSequence(sequence);
            if (parent)
                parent->kids.push_back(bone);
            else
                skeleton->root = bone;
            skeleton->bones.push_back(bone);
            return bone;
        }

        // Starts an animation at world time `at` (ms), on a bone or the whole skeleton.
        void Play(uint64_t at, int sequence, int blend, int mode = ANIMATION_LOOP, int layer = 0,
                  std::shared_ptr<AnimBone> bone = nullptr, float speed = 1.0f, int offset = 0)
        {
            // The argument order changes here: speed goes before the blend, and the offset before
            // the bone. A null bone addresses the whole skeleton.
            skeleton->Animate(at, sequence, speed, blend, mode, offset, std::move(bone), layer);
        }

        // One pass of thread 0 at world time `at`, which is also the pass start.
        bool Update(uint64_t at)
        {
            // No animation thread sets up the pass here, so its start is written into thread 0's
            // space by hand, with the same time the manager gets.
            GetThreadSpace(0).passstart = at;
            return skeleton->manager->Update(skeleton, at, 0);
        }

        // This is the manager's live list and not a copy, so a size read after Play or Update
        // shows what they did. A reference to one record must not be held across either call, as
        // the vector may move or drop it.
        const std::vector<AnimationRecord>& Records(int layer = 0) { return skeleton->manager->layers[layer]; }
    };

    // For values that come out of a fractional weight or a position between keys. Poses that land
    // on a key at full weight are compared exactly instead.
    void ExpectNear(const Vec3& actual, const Vec3& expected, float tolerance = 1e-5f)
    {
        EXPECT_NEAR(actual.x, expected.x, tolerance);
        EXPECT_NEAR(actual.y, expected.y, tolerance);
        EXPECT_NEAR(actual.z, expected.z, tolerance);
    }
}

using namespace animationtests;

TEST(KeysAndBones, Defaults)
{
    Sequence sequence;
    EXPECT_TRUE(sequence.keyframes.empty());
    EXPECT_TRUE(sequence.name.empty());
    EXPECT_EQ(sequence.speed, 1.0f);
    EXPECT_EQ(sequence.channels, 7);

    KeyFrame key;
    EXPECT_EQ(key.position, Vec3(0, 0, 0));
    EXPECT_EQ(key.scale, 1.0f);
    EXPECT_EQ(key.rotation, Quat());

    // A bone can be made with neither parent nor skeleton. Its id stays -1 until whoever lists it
    // gives it one, as Rig::Add does.
    AnimBone bone(nullptr, nullptr);
    EXPECT_EQ(bone.id, -1);
    EXPECT_EQ(bone.position, Vec3(0, 0, 0));
    EXPECT_EQ(bone.rotation, Quat());
    EXPECT_EQ(bone.scale, 1.0f);
    EXPECT_EQ(bone.matrix, Mat4());
    EXPECT_EQ(bone.inversebind, Mat4());
    // A bone has no manager of its own until an animation is played on that bone alone.
    EXPECT_FALSE(bone.manager);
}

// Time in milliseconds to keys; the last key blends back into key 0. Input
// that cannot be placed between keys (a length of 0 or less, a time that is
// not finite) gives key 0 and never a key outside the list.
TEST(KeysAndBones, TimeToKeys)
{
    struct Case
    {
        int keys;
        float length;
        double time;
        int lower, upper;
        float blend;
    };
    // Five keys leave four steps, so over 1 s a step is 250 ms: 500 ms is key 2 exactly, 125 ms is
    // halfway from key 0 to key 1, and 1000 ms is already key 0 of the next round. Over 2 s a step
    // is 500 ms, and -250 ms wraps to 1750 ms, halfway from key 3 to key 4. With one key, both
    // ends are key 0 and the blend has no effect on the pose.
    const Case cases[] = {
        {5, 1.0f, 500, 2, 2, 0.0f},     {5, 1.0f, 1000, 0, 0, 0.0f},  {5, 1.0f, 125, 0, 1, 0.5f},
        {5, 1.0f, 1250, 1, 1, 0.0f},    {5, 2.0f, -250, 3, 4, 0.5f},  {1, 1.0f, 777, 0, 0, 1.0f},
        {5, 0.0f, 500, 0, 0, 0.0f},     {5, -1.0f, 500, 0, 0, 0.0f},  {5, 1.0f, NaN, 0, 0, 0.0f},
        {5, 1.0f, Infinity, 0, 0, 0.0f}, {5, float(NaN), 500, 0, 0, 0.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.keys << " keys, " << c.length << " s, t = " << c.time);
        // The positions are all the default, since the lookup depends on the number of keys and
        // the length alone.
        auto sequence = Track(std::vector<Vec3>(static_cast<size_t>(c.keys)), c.length);
        Sequence::KeyPosition keys = sequence->FindKeys(c.time);
        EXPECT_EQ(keys.lower, c.lower);
        EXPECT_EQ(keys.upper, c.upper);
        EXPECT_FLOAT_EQ(keys.blend, c.blend);
    }
}

// Posing bones from sequences: AnimBone::Animate directly, and the layers
// that decide which bones a skeleton's animation reaches.
TEST(KeysAndBones, Posing)
{
    // The cases below hold this by reference, which is sound because they run before the test
    // returns.
    const Quat turned = Quat(Vec3(0, 90, 0));
    struct Case
    {
        const char* name;
        std::function<void()> run;
    };
    const Case cases[] = {
        {"one key poses exactly, whatever the time",
         [&] {
             auto one = Track({Vec3(1, 2, 3)});
             one->keyframes[0].rotation = turned;
             one->keyframes[0].scale = 2.0f;
             Rig rig({one});
             // The first argument is the time in milliseconds, the second the weight, and the
             // fourth says whether the kids are posed as well.
             rig.root->Animate(777.0, 1.0f, 0, false, 0, 0);
             EXPECT_EQ(rig.root->position, Vec3(1, 2, 3));
             EXPECT_EQ(rig.root->rotation, turned);
             EXPECT_EQ(rig.root->scale, 2.0f);
         }},
        {"5 keys over 1 s: key 2 at 500 ms, key 0 again at 1000 ms",
         [&] {
             Rig rig({Track({Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(2, 0, 0), Vec3(3, 0, 0), Vec3(4, 0, 0)})});
             rig.root->Animate(500.0, 1.0f, 0, false, 0, 0);
             EXPECT_EQ(rig.root->position, Vec3(2, 0, 0));
             // The fifth key would stand at 1000 ms, but the round has started again by then, so x
             // is 0 and not 4.
             rig.root->Animate(1000.0, 1.0f, 0, false, 0, 0);
             EXPECT_EQ(rig.root->position, Vec3(0, 0, 0));
             // 125 ms is half of a 250 ms step, so x is halfway from 0 to 1.
             rig.root->Animate(125.0, 1.0f, 0, false, 0, 0);
             ExpectNear(rig.root->position, Vec3(0.5f, 0, 0));
         }},
        {"channels 2 keeps position and scale",
         [&] {
             // The key carries a position and a scale that differ from the bone's. If a channel
             // outside the mask were applied, (5, 5, 5) or 3 would show up in place of the values
             // set below.
             auto rotation = Track({Vec3(5, 5, 5)}, 1.0f, Sequence::CHANNEL_ROTATION);
             rotation->keyframes[0].rotation = turned;
             rotation->keyframes[0].scale = 3.0f;
             Rig rig({rotation});
             rig.root->position = Vec3(1, 0, 0);
             rig.root->scale = 1.5f;
             rig.root->Animate(0.0, 1.0f, 0, false, 0, 0);
             EXPECT_EQ(rig.root->position, Vec3(1, 0, 0));
             EXPECT_EQ(rig.root->scale, 1.5f);
             EXPECT_EQ(rig.root->rotation, turned);
         }},
        {"a sequence without keys is skipped, its subtree still posed",
         [&] {
             Rig rig({Track({})});
             // The root and c keep the empty track. The root must hold its position, yet the walk
             // has to go on through it to reach b.
             rig.b->sequences[0] = Hold(Vec3(4, 0, 0));
             rig.root->position = Vec3(1, 0, 0);
             rig.root->Animate(100.0, 1.0f, 0, true, 0, 0);
             EXPECT_EQ(rig.root->position, Vec3(1, 0, 0));
             EXPECT_EQ(rig.b->position, Vec3(4, 0, 0));
         }},
        {"weight 0.5 twice toward (2, 0, 0)",
         [&] {
             Rig rig({Hold(Vec3(2, 0, 0))});
             rig.root->Animate(0.0, 0.5f, 0, false, 0, 0);
             EXPECT_EQ(rig.root->position, Vec3(1, 0, 0));
             // The second call starts from the pose the first one left: 0 goes halfway to 2 and
             // gives 1, then 1 goes halfway to 2 and gives 1.5. Layers blend over one another in
             // this way.
             rig.root->Animate(0.0, 0.5f, 0, false, 0, 0);
             EXPECT_EQ(rig.root->position, Vec3(1.5f, 0, 0));
         }},
        {"bones whose tracks differ in key count or length find their own keys in one walk",
         [&] {
             Rig rig({Track({Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(2, 0, 0), Vec3(3, 0, 0), Vec3(4, 0, 0)})});
             // At 500 ms the root's steps of 250 ms give key 2, so x is 2. This track has two
             // steps of 1000 ms, so b is halfway from 0 to 2, and c's steps of 500 ms give its key
             // 1. Keys found for the root therefore cannot be reused further down the walk.
             rig.b->sequences[0] = Track({Vec3(0, 0, 0), Vec3(2, 0, 0), Vec3(4, 0, 0)}, 2.0f);
             rig.c->sequences[0] = Track({Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(2, 0, 0), Vec3(3, 0, 0), Vec3(4, 0, 0)}, 2.0f);
             rig.root->Animate(500.0, 1.0f, 0, true, 0, 0);
             EXPECT_EQ(rig.root->position, Vec3(2, 0, 0));
             ExpectNear(rig.b->position, Vec3(1, 0, 0));
             EXPECT_EQ(rig.c->position, Vec3(1, 0, 0));
         }},
        {"a length of 0 gives key 0",
         [&] {
             // There is no step to divide the time by, so the result must be a plain key 0 rather
             // than an index made from an infinite quotient.
             Rig rig({Track({Vec3(1, 0, 0), Vec3(2, 0, 0), Vec3(3, 0, 0)}, 0.0f)});
             rig.root->Animate(500.0, 1.0f, 0, false, 0, 0);
             EXPECT_EQ(rig.root->position, Vec3(1, 0, 0));
         }},
        {"a time that is not a number gives key 0",
         [&] {
             Rig rig({Track({Vec3(1, 0, 0), Vec3(2, 0, 0), Vec3(3, 0, 0)})});
             rig.root->Animate(NaN, 1.0f, 0, false, 0, 0);
             EXPECT_EQ(rig.root->position, Vec3(1, 0, 0));
         }},
        {"a bone-local layer 0 hides the skeleton's layer 0 from its subtree, not layer 1",
         [&] {
             // The mask leaves the positions to layer 0, so one update can show both layers at
             // once: the position tells which layer 0 reached a bone, and the scale tells whether
             // layer 1 did.
             auto scale = Track({Vec3(), Vec3()}, 1.0f, Sequence::CHANNEL_SCALE);
             scale->keyframes[0].scale = scale->keyframes[1].scale = 3.0f;
             Rig rig({Hold(Vec3(1, 0, 0)), Hold(Vec3(2, 0, 0)), scale});
             rig.Play(T, 0, 0);
             rig.Play(T, 2, 0, ANIMATION_LOOP, 1);
             rig.Play(T, 1, 0, ANIMATION_LOOP, 0, rig.b);
             EXPECT_TRUE(rig.Update(T));
             EXPECT_EQ(rig.root->position, Vec3(1, 0, 0));
             EXPECT_EQ(rig.b->position, Vec3(2, 0, 0));
             EXPECT_EQ(rig.c->position, Vec3(2, 0, 0));
             for (auto& bone : {rig.root, rig.b, rig.c}) EXPECT_EQ(bone->scale, 3.0f);
         }},
        {"after a bone's own layer ends, the skeleton's layer fades back in over 250 ms",
         [&] {
             Rig rig({Hold(Vec3(1, 0, 0)), Hold(Vec3(2, 0, 0))});
             rig.Play(T, 0, 0);
             // Sequence 1 lasts 1 s and plays once on b alone, so b gets a manager that runs out
             // at T + 1000 while the skeleton's loop goes on.
             rig.Play(T, 1, 0, ANIMATION_ONCE, 0, rig.b);
             rig.Update(T);
             EXPECT_EQ(rig.b->position, Vec3(2, 0, 0));
             // The bone's once-animation (1 s) ends; its layer empties now.
             rig.Update(T + 1000);
             // The update that ends the animation still applies its last pose, drops the manager
             // and notes the time. That time is where the skeleton's layer 0 starts to fade in on
             // b.
             EXPECT_FALSE(rig.b->manager);
             EXPECT_EQ(rig.b->fadestarts[0], T + 1000);
             EXPECT_EQ(rig.b->position, Vec3(2, 0, 0));
             // 100 ms later: 0.4 of the weight, handed on to the subtree.
             rig.Update(T + 1100);
             // 100 ms of 250 ms is a weight of 0.4, and b goes from 2 toward 1: 2 - 0.4 * 1 = 1.6.
             // The root was not covered by b's layer, so it has no fade and stays at 1.
             ExpectNear(rig.b->position, Vec3(1.6f, 0, 0));
             ExpectNear(rig.c->position, Vec3(1.6f, 0, 0));
             EXPECT_EQ(rig.root->position, Vec3(1, 0, 0));
             rig.Update(T + 1250);
             EXPECT_EQ(rig.b->position, Vec3(1, 0, 0));
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        c.run();
    }
}

// What the managers keep, prune and apply, update by update.
TEST(Managers, RecordsAndPruning)
{
    struct Case
    {
        const char* name;
        // An ASSERT inside a case returns from that lambda alone, so the cases after it still run.
        std::function<void(Rig&)> run;
    };
    const Case cases[] = {
        {"a record remembers its start, its blend and the root's sequence",
         [](Rig& rig) {
             rig.Play(T, 1, 250, ANIMATION_LOOP, 0, nullptr, 1.5f, 40);
             ASSERT_EQ(rig.Records().size(), 1u);
             const AnimationRecord& record = rig.Records()[0];
             // Records hold their times as 32-bit values, hence the casts; T and the few seconds
             // added to it fit easily.
             EXPECT_EQ(record.start, int32_t(T));
             EXPECT_EQ(record.blendend, int32_t(T + 250));
             EXPECT_EQ(record.sequence, 1);
             // The key count and length come from the root's sequence 1, which has two keys over 2
             // s. The offset of 40 becomes the time the loop starts from.
             EXPECT_EQ(record.keycount, 2);
             EXPECT_EQ(record.length, 2.0f);
             EXPECT_EQ(record.speed, 1.5f);
             EXPECT_EQ(record.looptime, 40.0f);
             EXPECT_FALSE(record.finished);
         }},
        {"blend 0 prunes the loops beneath in that update",
         [](Rig& rig) {
             rig.Play(T, 0, 250);
             rig.Update(T + 10);
             rig.Play(T + 20, 1, 0);
             // Play adds the record and prunes nothing. The older loop goes in the next update,
             // where a blend of 0 gives the new one full weight and nothing of the old one can
             // show.
             EXPECT_EQ(rig.Records().size(), 2u);
             rig.Update(T + 20);
             ASSERT_EQ(rig.Records().size(), 1u);
             EXPECT_EQ(rig.Records()[0].sequence, 1);
             EXPECT_EQ(rig.root->position, Vec3(2, 0, 0));
         }},
        {"the same loop twice changes only the speed",
         [](Rig& rig) {
             rig.Play(T, 0, 100);
             rig.Update(T);
             rig.Update(T + 16);
             // The loop is already playing, so no second record is made, and its start and the
             // time it has run are kept; otherwise the animation would jump back.
             rig.Play(T + 50, 0, 0, ANIMATION_LOOP, 0, nullptr, 2.0f);
             ASSERT_EQ(rig.Records().size(), 1u);
             EXPECT_EQ(rig.Records()[0].speed, 2.0f);
             EXPECT_EQ(rig.Records()[0].start, int32_t(T));
             // Each update adds a fixed step of about 16.67 ms times the speed, not the world time
             // that went by. Two updates at speed 1 give two steps. The third, 44 ms after the
             // second, adds two more because the speed is now 2.
             EXPECT_FLOAT_EQ(rig.Records()[0].looptime, 2 * 16.666668f);
             rig.Update(T + 60);
             EXPECT_FLOAT_EQ(rig.Records()[0].looptime, 4 * 16.666668f);
         }},
        {"a 2 s once-animation holds from T + 2000 and goes with the loops beneath",
         [](Rig& rig) {
             rig.Play(T, 0, 0);
             // The blend is longer than the animation: when it ends at T + 2000, only 2000 of 5000
             // ms have passed. The last pose is applied at full weight all the same, so x is 2 and
             // not 1.4.
             rig.Play(T, 1, 5000, ANIMATION_ONCE);
             rig.Update(T + 1999);
             EXPECT_EQ(rig.Records().size(), 2u);
             // The ending update returns true because it still posed the bones. The next one has
             // no records left, returns false and leaves the pose as it is.
             EXPECT_TRUE(rig.Update(T + 2000));
             EXPECT_TRUE(rig.Records().empty());
             EXPECT_EQ(rig.root->position, Vec3(2, 0, 0));
             EXPECT_FALSE(rig.Update(T + 2100));
             EXPECT_EQ(rig.root->position, Vec3(2, 0, 0));
         }},
        {"a stop record blends in over 500 ms, then ends with the loops beneath",
         [](Rig& rig) {
             rig.Play(T, 0, 0);
             rig.Update(T);
             rig.Play(T + 100, 1, 500, ANIMATION_STOP);
             // 250 of the 500 ms have passed, so the weight is 0.5 and x is halfway from 1 to 2.
             // At T + 600 the weight is 1, both records go and the pose stays.
             rig.Update(T + 350);
             EXPECT_EQ(rig.Records().size(), 2u);
             ExpectNear(rig.root->position, Vec3(1.5f, 0, 0));
             rig.Update(T + 600);
             EXPECT_TRUE(rig.Records().empty());
             EXPECT_EQ(rig.root->position, Vec3(2, 0, 0));
         }},
        {"mode 7 acts as a stop record",
         [](Rig& rig) {
             rig.Play(T, 0, 0);
             // With a blend of 0 the record reaches full weight in its first update, so it ends
             // there and takes the loop beneath with it.
             rig.Play(T, 1, 0, 7);
             rig.Update(T);
             EXPECT_TRUE(rig.Records().empty());
             EXPECT_EQ(rig.root->position, Vec3(2, 0, 0));
         }},
        {"sequence -1 for a bone drops its own animations only; without a bone every layer",
         [](Rig& rig) {
             rig.Play(T, 0, 0, ANIMATION_LOOP, 0);
             rig.Play(T, 1, 0, ANIMATION_LOOP, 1);
             rig.Play(T, 1, 0, ANIMATION_LOOP, 0, rig.b);
             ASSERT_TRUE(rig.b->manager);
             EXPECT_TRUE(rig.b->manager->bonelocal);
             // Dropping the animations of b removes its manager too, while the two layers of the
             // skeleton stay as they were.
             rig.Play(T, -1, 0, ANIMATION_LOOP, 0, rig.b);
             EXPECT_FALSE(rig.b->manager);
             EXPECT_EQ(rig.skeleton->manager->layers.size(), 2u);
             // The root as the bone means the whole skeleton.
             rig.Play(T, -1, 0, ANIMATION_LOOP, 0, rig.root);
             EXPECT_TRUE(rig.skeleton->manager->layers.empty());
             EXPECT_FALSE(rig.Update(T));
         }},
        {"layer 1 blends over layer 0 in one update",
         [](Rig& rig) {
             rig.Play(T, 0, 0, ANIMATION_LOOP, 0);
             rig.Play(T, 1, 100, ANIMATION_LOOP, 1);
             // The weight of layer 1 is 50 / 100, applied over the pose layer 0 has just set: 1 +
             // 0.5 * (2 - 1) = 1.5.
             rig.Update(T + 50);
             ExpectNear(rig.root->position, Vec3(1.5f, 0, 0));
             ExpectNear(rig.c->position, Vec3(1.5f, 0, 0));
         }},
        {"an index past the root's sequences adds nothing",
         [](Rig& rig) {
             // The root has sequences 0 and 1, so 2 is one past the end. Of the negative numbers
             // used here, -1 clears animations and -2 is simply refused.
             rig.Play(T, 2, 0);
             rig.Play(T, -2, 0);
             EXPECT_TRUE(rig.Records().empty());
             EXPECT_FALSE(rig.Update(T));
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A fresh rig for each case, so no records or fades carry over. Sequence 0 holds x at 1
        // and sequence 1 holds it at 2, so x tells which animation won, or by how much. Sequence 1
        // also lasts 2 s, which the timing cases rely on.
        Rig rig({Hold(Vec3(1, 0, 0)), Hold(Vec3(2, 0, 0), 2.0f)});
        c.run(rig);
    }
}

// Each entry of the bone list gives eight binary16 values: the translation,
// mean axis length and rotation of global x inverse bind.
TEST(Managers, BoneDataOfAPosedTree)
{
    Rig rig({Hold(Vec3(0, 1, 0))});
    rig.root->position = Vec3(1, 2, 3);
    rig.root->rotation = Quat(Vec3(0, 90, 0));
    rig.root->scale = 2.0f;
    rig.b->rotation = Quat(Vec3(30, 0, 0));
    rig.c->position = Vec3(0, 0.5f, 0);
    rig.b->inversebind = Mat4(Vec3(0, -1, 0), Quat(), Vec3(1, 1, 1));
    rig.c->inversebind = Mat4(Vec3(0.25f, 0, 0), Quat(Vec3(0, 0, 45)), Vec3(0.5f, 0.5f, 0.5f));
    // An empty entry in the bone list must still take up its record, or the records of later bones
    // would slip out of step with their indices.
    rig.skeleton->bones.push_back(nullptr);
    rig.skeleton->UpdateBoneData(5);

    const auto& data = rig.skeleton->bonedata;
    ASSERT_EQ(data.size(), 4u * 8u);
    for (size_t n = 0; n < 3; ++n)
    {
        SCOPED_TRACE(n);
        const auto& bone = rig.skeleton->bones[n];
        const Mat4 local(bone->position, bone->rotation, Vec3(bone->scale, bone->scale, bone->scale));
        // The parent's matrix must already be this pass's one, so this holds because parents come
        // before their kids in the list.
        const Mat4 global = bone->parent.lock() ? bone->parent.lock()->matrix * local : local;
        EXPECT_EQ(bone->matrix, global);
        const Mat4 skinning = global * bone->inversebind;
        const Vec3 axes = skinning.GetScale();
        const Quat rotation = skinning.GetQuaternion();
        // The record has room for one scale, so the three axis lengths are averaged. For c, the
        // root's scale of 2 times the 0.5 of the inverse bind gives 1.
        const float expected[8] = {skinning.t.x, skinning.t.y,  skinning.t.z,  (axes.x + axes.y + axes.z) / 3,
                                   rotation.x,   rotation.y,    rotation.z,    rotation.w};
        // A binary16 value has 11 significant bits, so its rounding error grows with the value.
        // The tolerance grows likewise above 1 and stays at 0.001 below it.
        for (size_t v = 0; v < 8; ++v)
            EXPECT_NEAR(HalfToFloat(data[n * 8 + v]), expected[v], 1e-3f * std::max(1.0f, std::fabs(expected[v])))
                << "value " << v;
    }
    // The empty entry gets a record that moves nothing: no translation, a scale of 1 and the
    // identity rotation.
    const float identity[8] = {0, 0, 0, 1, 0, 0, 0, 1};
    for (size_t v = 0; v < 8; ++v) EXPECT_EQ(HalfToFloat(data[3 * 8 + v]), identity[v]);

    // The pose block the collection copies from holds each bone as posed.
    ASSERT_EQ(rig.skeleton->poses.size(), 4u);
    for (size_t n = 0; n < 3; ++n)
    {
        const AnimBone& bone = *rig.skeleton->bones[n];
        const BonePose& pose = rig.skeleton->poses[n];
        EXPECT_EQ(pose.matrix, bone.matrix);
        EXPECT_EQ(pose.position, bone.position);
        EXPECT_EQ(pose.rotation, bone.rotation);
        EXPECT_EQ(pose.scale, bone.scale);
    }
    // Moved without a pass: only the poses follow.
    const std::vector<uint16_t> kept = data;
    // The comparison needs the copy made above, since data refers to the skeleton's own vector and
    // would follow any change.
    rig.c->position = Vec3(7, 0, 0);
    rig.skeleton->UpdatePoses();
    EXPECT_EQ(rig.skeleton->poses[2].position, Vec3(7, 0, 0));
    EXPECT_EQ(rig.skeleton->bonedata, kept);
}

// Packs eight values at once and expects the bits that converting them one at a time gives, so
// even the sign of a zero must agree. The rows stand at the edges where two conversions are likely
// to part ways.
TEST(Managers, BoneRecordsRoundEachValueAsFloatToHalfDoes)
{
    const float tiny = std::numeric_limits<float>::denorm_min();
    // Near 1 the half floats are 1/1024 apart, so 1 + 1/2048 is a tie and goes to 1, while 1 +
    // 3/2048 goes to 1 + 2/1024. Above 2048 they are 2 apart: 2049 goes to 2048, and 2051 to 2052.
    const float rows[][8] = {
        {0.0f, -0.0f, 1.0f, -1.0f, 0.5f, 65504.0f, -65504.0f, 1e-3f},
        // Halfway between two binary16 values: to the even one.
        {1.0f + 1.0f / 2048.0f, 1.0f + 3.0f / 2048.0f, 2049.0f, 2051.0f, -2049.0f, 0.1f, 0.2f, 0.3f},
        // Past the largest finite half, below the smallest subnormal, subnormal.
        {65520.0f, 1e9f, -1e9f, tiny, 1e-8f, 6e-8f, 3e-5f, -3e-5f},
        {std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(), 0.70710677f, -0.70710677f,
         12.345f, -0.001f, 3.1415927f, 100.25f},
    };
    for (const auto& values : rows)
    {
        uint16_t record[8];
        PackBoneRecord(values, record);
        for (size_t v = 0; v < 8; ++v) EXPECT_EQ(record[v], FloatToHalf(values[v])) << values[v];
    }
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float withnan[8] = {nan, -nan, 0, 0, 0, 0, 0, 0};
    uint16_t record[8];
    PackBoneRecord(withnan, record);
    // The result has to be a NaN, but its sign and payload may differ between two conversions, so
    // the bits are not compared.
    EXPECT_TRUE(std::isnan(HalfToFloat(record[0])));
    EXPECT_TRUE(std::isnan(HalfToFloat(record[1])));
}

TEST(Managers, ThreadIndicesOutsideTheRangeAreRefused)
{
    // These are the nearest indices outside the valid range of 0 to ThreadCount - 1.
    for (int index : {-1, ThreadCount})
        EXPECT_EQ(VeltraneTest::RuntimeErrorOf([&] { GetThreadSpace(index); }), "Index out of range.");
}

class SequenceLua : public VeltraneTest::LuaTest
{
};

TEST_F(SequenceLua, EmptyWhenMadeSpeedReadAndWritten)
{
    EXPECT_EQ(Run("s = Sequence.new()"), "");
    EXPECT_EQ(Eval<int>("#s.keyframes"), 0);
    EXPECT_EQ(Eval<double>("s.speed"), 1.0);
    EXPECT_EQ(Run("s.speed = 2.5"), "");
    EXPECT_EQ(Eval<double>("s.speed"), 2.5);
    EXPECT_EQ(Eval<double>("s:debug().speed"), 2.5);
    EXPECT_EQ(Eval<int>("#s:debug().keyframes"), 0);
    // Lua calls a field assignment with the object, the key and the value, so the value is
    // argument 3. The refused assignment must leave the old speed in place.
    EXPECT_EQ(ErrorOf("s.speed = 'fast'"), "bad argument #3 to 'speed' (number expected, got string)");
    EXPECT_EQ(Eval<double>("s.speed"), 2.5);
    Run("s = nil");
}

// The keys come out as a copy, each with its debug table.
TEST_F(SequenceLua, KeysAreACopy)
{
    // The test and the script share this one sequence, so the check at the end can look at the C++
    // side directly.
    auto sequence = Track({Vec3(1, 2, 3), Vec3(4, 5, 6)});
    sequence->name = WString("walk");
    Lua::PushObject(L, sequence);
    lua_setglobal(L, "walk");
    EXPECT_EQ(Eval<int>("#walk.keyframes"), 2);
    // Lua counts from 1, so keyframes[2] is the second key, whose y is 5.
    EXPECT_EQ(Eval<double>("walk.keyframes[2]:debug().position.y"), 5.0);
    EXPECT_EQ(Eval<double>("walk.keyframes[1]:debug().scale"), 1.0);
    EXPECT_EQ(Eval<std::string>("walk:debug().name"), "walk");
    // Each read of keyframes builds a new table. Emptying one therefore changes neither the
    // sequence nor what the next read returns.
    EXPECT_EQ(Run("local keys = walk.keyframes; keys[1] = nil; keys[2] = nil"), "");
    EXPECT_EQ(Eval<int>("#walk.keyframes"), 2);
    EXPECT_EQ(sequence->keyframes.size(), 2u);
    Run("walk = nil");
}
