/*
 * Locks the world's weak listener reference on each call, so a destroyed entity merely skips the
 * move; stopped speakers are released either way.
 */
#include "Scene/SoundListener.h"

#include "Audio/SoundDevice.h"
#include "Audio/Speaker.h"
#include "Scene/Entity.h"
#include "Scene/World.h"

namespace Veltrane
{
    void UpdateSoundListener(const std::shared_ptr<World>& world)
    {
        if (!world || !SoundDeviceOpen()) return;
        if (std::shared_ptr<Entity> listener = world->listener.lock()) PlaceSoundListener(listener->GetMatrix(true));
        ReleaseStoppedSpeakers();
    }
}
