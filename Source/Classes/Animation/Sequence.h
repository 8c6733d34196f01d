#pragma once

#include <cstdint>
#include <vector>

#include "Core/Object.h"
#include "Core/WString.h"
#include "Animation/KeyFrame.h"

namespace Veltrane
{
    // One bone's track of one animation: keys spread evenly over the
    // animation's length, the first at time 0 and the last at the end. Every
    // bone of a skeleton has the same number of sequences in the same order,
    // so an animation index names one sequence on each bone. Loaders fill
    // sequences; afterwards the animation threads only read them.
    class Sequence : public Object
    {
    public:
        // Which parts of the pose a sequence drives.
        enum Channels : int32_t
        {
            CHANNEL_POSITION = 1,
            CHANNEL_ROTATION = 2,
            CHANNEL_SCALE = 4,
        };

        // The two keys an animation time falls between and how far it is
        // from the lower one (0) to the upper one (1).
        struct KeyPosition
        {
            int lower = 0;
            int upper = 0;
            float blend = 0.0f;
        };

        std::vector<KeyFrame> keyframes;
        WString name;
        // The animation's own speed factor, multiplied with the speed asked
        // for when it is started.
        float speed = 1.0f;
        // In seconds.
        float length = 0.0f;
        int32_t channels = CHANNEL_POSITION | CHANNEL_ROTATION | CHANNEL_SCALE;

        // Where a time in milliseconds falls among the keys. Time wraps, so
        // the last key blends back into key 0. One key is both keys with
        // blend 1. A length of 0 or less, or a time or length that is not
        // finite, gives key 0 with blend 0: such input cannot be placed
        // between keys, and must never pick a key outside the list. Needs at
        // least one key.
        KeyPosition FindKeys(double time) const;
        // Milliseconds into the animation where key frame startframe
        // stands: the length times startframe over the key count; 0 without
        // keys or when the result is not finite.
        int StartOffset(int startframe) const;
    };
}
