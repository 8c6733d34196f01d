/*
 * Stores the position, velocity and state of a sound source, and decides by distance whether a
 * sound is left unstarted.
 */
#include "Lights/Speaker.h"

namespace Veltrane
{
    void Speaker::SetPosition(const Vec3& p)
    {
        position = p;
    }

    void Speaker::SetVelocity(const Vec3& v)
    {
        velocity = v;
    }

    int Speaker::GetState()
    {
        return state;
    }

    bool SoundCulled(bool cull, int channels, bool loop, float range, const Vec3& source, const Vec3& listener)
    {
        // Written as a negated test so that a NaN range also counts as no range.
        if (!cull || channels != 1 || loop || !(range > 0.0f)) return false;
        return source.DistanceToPoint(listener) > range;
    }
}
