/*
 * Converts colours between RGB and hue, saturation and lightness, and prints a vector as text. Rgb
 * undoes Hsl by calling HslChannel once per channel, each a third of a turn apart.
 */
#include "Math/Vec3.h"

#include "Core/WString.h"

namespace Veltrane
{
    namespace Detail
    {
        // One channel of the HSL to RGB conversion; t is a fraction of a turn.
        static float HslChannel(float p, float q, float t)
        {
            // One wrap is enough while the hue is within 0 to 360 degrees, since t then lies
            // between -1/3 and 4/3.
            if (t < 0.0f) t += 1.0f;
            if (t > 1.0f) t -= 1.0f;
            if (6.0f * t < 1.0f) return p + (q - p) * 6.0f * t;
            if (2.0f * t < 1.0f) return q;
            if (3.0f * t < 2.0f) return p + (q - p) * (0.6666667f - t) * 6.0f;
            return p;
        }
    }

    Vec3 Vec3::Hsl() const
    {
        float high = x > y ? x : y;
        high = z > high ? z : high;
        float low = x < y ? x : y;
        low = z < low ? z : low;
        float l = (high + low) * 0.5f;
        float delta = high - low;
        // Greys have no hue, and the divisions below would divide by zero.
        if (delta == 0.0f) return Vec3(0.0f, 0.0f, l);

        float s = l > 0.5f ? delta / (2.0f - high - low) : delta / (high + low);
        float h;
        if (x == high) h = (y - z) / 6.0f / delta;
        else if (y == high) h = (z - x) / 6.0f / delta + 0.33333334f;
        else h = (x - y) / 6.0f / delta + 0.6666667f;
        // Red with some blue starts out negative: (1, 0, 0.5) gives -0.083, which wraps to 0.917
        // or 330 degrees.
        if (h < 0.0f) h += 1.0f;
        if (h > 1.0f) h -= 1.0f;
        return Vec3(h * 360.0f, s, l);
    }

    Vec3 Vec3::Rgb() const
    {
        float s = y, l = z;
        if (s == 0.0f) return Vec3(l, l, l);
        float t = x * 0.0027777778f;
        float q = l >= 0.5f ? l + s - l * s : (s + 1.0f) * l;
        float p = 2.0f * l - q;
        return Vec3(Detail::HslChannel(p, q, t + 0.33333334f), Detail::HslChannel(p, q, t),
                    Detail::HslChannel(p, q, t - 0.33333334f));
    }

    WString Vec3::ToString() const
    {
        return WString(x) + u", " + WString(y) + u", " + WString(z);
    }
}
