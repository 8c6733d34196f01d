#include "Animation/Sequence.h"

#include <algorithm>
#include <cmath>

#include "Math/MathFunctions.h"

namespace Veltrane
{
    Sequence::KeyPosition Sequence::FindKeys(double time) const
    {
        const int count = static_cast<int>(keyframes.size());
        if (count <= 1) return {0, 0, 1.0f};
        const double last = count - 1;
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

    int Sequence::StartOffset(int startframe) const
    {
        // Without keys there is no frame to start from: never a division by
        // zero, nor a non-finite offset handed to the animation threads.
        if (keyframes.empty()) return 0;
        const double start = double(startframe) / double(keyframes.size()) * double(length) * 1000.0;
        return std::isfinite(start) ? int(std::clamp(start, -2147483648.0, 2147483647.0)) : 0;
    }
}
