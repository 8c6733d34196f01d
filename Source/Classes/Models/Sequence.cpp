/*
 * Finds the two keyframes around a moment of a looping sequence and how far the moment lies
 * between them.
 */
#include "Models/Sequence.h"

#include <cmath>

#include "Math/MathFunctions.h"

namespace Veltrane
{
    Sequence::KeyPosition Sequence::FindKeys(double time) const
    {
        const int count = static_cast<int>(keyframes.size());
        if (count <= 1) return {0, 0, 1.0f};
        const double last = count - 1;
        // With 5 keys and a length of 2, a time of 750 gives 0.75 / 2 * 4 = 1.5: keys 1 and 2,
        // blend 0.5.
        const double position = Mod(time * 0.001 / static_cast<double>(length) * last, last);
        if (!(length > 0.0f) || !std::isfinite(position)) return {};
        // Mod lies in [0, last] for finite input.
        const double lower = std::floor(position);
        KeyPosition keys;
        keys.lower = static_cast<int>(lower);
        keys.upper = static_cast<int>(std::ceil(position));
        if (keys.upper > count - 1) keys.upper = 0;
        keys.blend = static_cast<float>(position - lower);
        return keys;
    }
}
