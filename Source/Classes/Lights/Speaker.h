#pragma once

#include "Math/Vec3.h"
#include "Scene/SoundSource.h"

namespace Veltrane
{
    // A sound source placed in the world. For now only what an entity calls
    // to keep its speakers at its position; playing sound comes with audio.
    class Speaker : public SoundSource
    {
    public:
        Vec3 position;
        // Of the entity it follows, in units per second.
        Vec3 velocity;
        int state = SPEAKER_STOPPED;

        void SetPosition(const Vec3& position) override;
        void SetVelocity(const Vec3& velocity) override;
        int GetState() override;
    };

    // Whether a sound asked to be culled is not started at source because
    // the listener is out of range: only a mono sound that does not loop
    // and has a range above 0 is ever culled.
    bool SoundCulled(bool cull, int channels, bool loop, float range, const Vec3& source, const Vec3& listener);
}
