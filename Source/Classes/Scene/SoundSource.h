#pragma once

#include "Core/Object.h"
#include "Math/Vec3.h"

namespace Veltrane
{
    enum SpeakerState : int
    {
        SPEAKER_STOPPED = 0,
        SPEAKER_PLAYING = 1,
        SPEAKER_PAUSED = 2,
    };

    // What an entity and its world ask of a sound the entity plays: to stand
    // at the entity's position, to move with its body, and whether it has
    // stopped. Speakers (Lights/Speaker.h) are sound sources; the entity
    // keeps the ones it started without knowing more of them.
    class SoundSource : public Object
    {
    public:
        virtual void SetPosition(const Vec3& position) = 0;
        // In units per second.
        virtual void SetVelocity(const Vec3& velocity) = 0;
        // A SpeakerState.
        virtual int GetState() = 0;
    };
}
