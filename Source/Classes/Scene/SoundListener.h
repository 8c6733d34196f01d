#pragma once

#include <memory>

namespace Veltrane
{
    class World;

    // Once per update of the world, while the audio device is open: the
    // listener moves to the world's listener entity (and stays where it was
    // without one), and finished fire-and-forget speakers are let go.
    void UpdateSoundListener(const std::shared_ptr<World>& world);
}
