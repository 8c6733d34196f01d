#pragma once

#include <memory>
#include <vector>

#include "Veltrane.h"

namespace VeltraneDemo
{
    // The animation demo: one 1280 x 720 window "Animation", 32 x 32 copies
    // of the walking character on a unit grid, each at its own point of the
    // walk, and a frame-rate label that a second, orthographic camera draws
    // over the scene. Kept out of main so tests and benchmarks can drive the
    // very same scene a pass at a time.
    //
    // Main thread only.
    class AnimationDemo
    {
    public:
        static constexpr int GridSize = 32;
        static constexpr const char* ModelPath = "Models/merc_lores.mdl";
        static constexpr const char* TexturePath = "Models/merc_diff.dds";
        static constexpr const char* FamilyPath = "Shaders/Unlit.fam";
        static constexpr const char* FontPath = "Fonts/arial.ttf";

        // Builds the scene from files relative to the current folder. False
        // after an "Error: " line naming what is missing (no display, no
        // window, an asset that does not load); the demo cannot run then.
        bool Start();
        // One pass of the main loop: Escape, the event queue, the label,
        // the world's update and render. False once the loop should end: on
        // Escape, after the renderer-failure box, or once the window closed.
        bool Pass();
        // Runs passes until one ends the loop; nothing when the window is
        // already closed.
        void Run();

        std::shared_ptr<Veltrane::Window> GetWindow() const { return window; }
        std::shared_ptr<Veltrane::Framebuffer> GetFramebuffer() const { return framebuffer; }
        std::shared_ptr<Veltrane::World> GetWorld() const { return world; }
        std::shared_ptr<Veltrane::Camera> GetCamera() const { return camera; }
        std::shared_ptr<Veltrane::Camera> GetOverlay() const { return overlay; }
        std::shared_ptr<Veltrane::Sprite> GetLabel() const { return label; }
        const std::vector<std::shared_ptr<Veltrane::Entity>>& GetCopies() const { return copies; }

    private:
        std::shared_ptr<Veltrane::Window> window;
        std::shared_ptr<Veltrane::Framebuffer> framebuffer;
        std::shared_ptr<Veltrane::World> world;
        std::shared_ptr<Veltrane::Camera> camera;
        std::vector<std::shared_ptr<Veltrane::Entity>> copies;
        std::shared_ptr<Veltrane::Font> font;
        std::shared_ptr<Veltrane::Sprite> label;
        std::shared_ptr<Veltrane::Camera> overlay;
    };
}
