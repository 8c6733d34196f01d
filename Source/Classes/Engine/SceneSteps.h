#pragma once

namespace Veltrane::Core
{
    class GameEngine;

    // The start steps of the floors above the scene that fill in the world's
    // steps (Scene/WorldSteps.h): models, meshes, textures and skeletons,
    // then lights.
    void StartModels(GameEngine& engine);
    void StartLights(GameEngine& engine);
}
