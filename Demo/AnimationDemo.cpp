/*
 * Builds one animated scene and drives it frame by frame: Start creates the window, world,
 * cameras, character grid and label, and Pass then polls input, steps the world and draws it.
 * Start stops at the first thing it cannot get, which on a first call leaves the later members
 * null. Pass uses window, label and world unchecked, so Start has to return true before Pass or
 * Run is called.
 */
#include "AnimationDemo.h"

using namespace Veltrane;

namespace VeltraneDemo
{
    namespace
    {
        // The loaders print their own error line; this one says why the
        // demo stops, so a missing file never ends in a crash further on.
        bool MissingAsset(const char* path)
        {
            // The result is false in every case, so Start can print the line and leave in one
            // return statement.
            Print(WString("Error: The demo cannot run without \"") + WString(path) + WString("\"."));
            return false;
        }
    }

    bool AnimationDemo::Start()
    {
        std::vector<std::shared_ptr<Display>> displays = GetDisplays();
        if (displays.empty())
        {
            Print("Error: No display is available.");
            return false;
        }
        window = CreateWindow("Animation", 0, 0, 1280, 720, displays[0], WINDOW_TITLEBAR | WINDOW_CENTER);
        if (!window)
        {
            Print("Error: Failed to create the window.");
            return false;
        }
        framebuffer = CreateFramebuffer(window);
        if (!framebuffer)
        {
            Print("Error: Failed to create the window's framebuffer.");
            return false;
        }

        world = CreateWorld();
        world->SetAmbientLight(Vec3(1.0f, 1.0f, 1.0f));

        camera = CreateCamera(world, PROJECTION_PERSPECTIVE);
        camera->SetClearColor(Vec4(0.25f, 0.25f, 0.25f, 0.25f));
        camera->Turn(45, 0, 0, false);
        camera->SetPosition(0, 10, -20, false);
        camera->SetDepthPrepass(false);

        std::shared_ptr<Model> model = LoadModel(world, ModelPath, LOAD_DEFAULT);
        if (!model) return MissingAsset(ModelPath);
        model->SetColor(0.8f, false);

        std::shared_ptr<Material> material = CreateMaterial();
        std::shared_ptr<Texture> texture = LoadTexture(TexturePath, LOAD_DEFAULT);
        if (!texture) return MissingAsset(TexturePath);
        material->SetTexture(texture, 0);
        std::shared_ptr<ShaderFamily> family = LoadShaderFamily(FamilyPath, LOAD_DEFAULT);
        if (!family) return MissingAsset(FamilyPath);
        material->SetShaderFamily(family);
        model->SetMaterial(material, true);

        copies.reserve(GridSize * GridSize);
        for (int x = 1; x <= GridSize; ++x)
        {
            for (int z = 1; z <= GridSize; ++z)
            {
                std::shared_ptr<Entity> copy = model->Instantiate(world, true, true);
                // The indices run from 1 to 32, so subtracting 16.5 centres the grid on the
                // origin, from -15.5 to 15.5 on both axes.
                copy->SetPosition(float(x) - 16.5f, 0, float(z) - 16.5f, false);
                copy->Cast<Model>()->Animate(0, 1.0f, 250, 0, int(Random(1000)), 0);
                copies.push_back(copy);
            }
        }
        // From here on only the copies keep the character.
        model.reset();

        font = LoadFont(FontPath, LOAD_DEFAULT);
        if (!font) return MissingAsset(FontPath);
        label = CreateSprite(world, font, WString(), 14, 0, 1.5f);
        // Pass reads the frame rate for the label out of renderstats.
        world->RecordStats(true);
        // The overlay camera below is given the same layer value; change the two together.
        label->SetRenderLayers(1, false);
        iVec2 size = framebuffer->GetSize();
        label->SetPosition(2, float(size.y) - font->GetHeight(14) - 2, 0, false);

        // Clear mode 0: the overlay draws over the perspective camera's image.
        overlay = CreateCamera(world, PROJECTION_ORTHOGRAPHIC);
        overlay->SetRenderLayers(1, false);
        overlay->SetClearMode(ClearMode(0));
        // Half the framebuffer's size, 640 by 360 for 1280 x 720, centres the camera on the pixel
        // area the label is placed in.
        overlay->SetPosition(float(size.x) * 0.5f, float(size.y) * 0.5f, 0, false);
        return true;
    }

    bool AnimationDemo::Pass()
    {
        if (window->KeyDown(KEY_ESCAPE)) return false;
        // WaitEvent is called only while PeekEvent reports an event, so an empty queue does not
        // hold up the frame.
        while (PeekEvent())
        {
            Event event = WaitEvent();
            if (event.id == EVENT_STARTRENDERER && event.data == 0)
            {
                Notify(WString("Renderer failed to intialize.\n\n") + event.text, WString("Veltrane"), true);
                return false;
            }
        }
        // Set before this pass renders, so the number shown comes from earlier passes.
        label->SetText(WString("FPS: ") + WString(String(world->renderstats.framerate)));
        world->Update(60, 0, 1, 1);
        world->Render(framebuffer, false, 0);
        return !window->Closed();
    }

    void AnimationDemo::Run()
    {
        // Pass looks at Closed only after rendering, so without this check a closed window would
        // still get one frame.
        if (window->Closed()) return;
        while (Pass())
        {
        }
    }
}
