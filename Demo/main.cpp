#include <vector>

#include "Veltrane.h"

using namespace Veltrane;

namespace
{
    // The demo cannot go on without one of its files: it says which one
    // and ends with exit code 1.
    int MissingAsset(const char* path)
    {
        Print(WString("Error: The demo cannot run without \"") + WString(path) + WString("\"."));
        return 1;
    }
}

int main(int argc, const char* argv[])
{
    // The engine comes up on first use and shuts down at exit.
    std::vector<std::shared_ptr<Display>> displays = GetDisplays();
    if (displays.empty())
    {
        Print("Error: No display is available.");
        return 1;
    }
    std::shared_ptr<Window> window =
        CreateWindow("Animation", 0, 0, 1280, 720, displays[0], WINDOW_TITLEBAR | WINDOW_CENTER);
    if (!window)
    {
        Print("Error: Failed to create the window.");
        return 1;
    }
    std::shared_ptr<Framebuffer> framebuffer = CreateFramebuffer(window);
    if (!framebuffer) return 1;

    std::shared_ptr<World> world = CreateWorld();
    world->SetAmbientLight(Vec3(1.0f, 1.0f, 1.0f));

    std::shared_ptr<Camera> camera = CreateCamera(world, PROJECTION_PERSPECTIVE);
    camera->SetClearColor(Vec4(0.25f, 0.25f, 0.25f, 0.25f));
    camera->Turn(45, 0, 0, false);
    camera->SetPosition(0, 10, -20, false);
    camera->SetDepthPrepass(false);

    // The character, "Models/merc_lores.mdl", loads once its file format
    // can be read; until then an empty model stands in for it.
    std::shared_ptr<Model> model = CreateModel(world);
    model->SetColor(0.8f, false);

    std::shared_ptr<Material> material = CreateMaterial();
    // The character's skin, "Models/merc_diff.dds", loads once its file
    // format can be read; until then a grey texture made here stands in.
    std::shared_ptr<Pixmap> skin = CreatePixmap(4, 4);
    skin->Fill(Rgba(200, 200, 200, 255));
    std::shared_ptr<Texture> texture = CreateTexture(TEXTURE_2D, 4, 4, TEXTURE_RGBA, {skin});
    if (!texture) return MissingAsset("Models/merc_diff.dds");
    material->SetTexture(texture, 0);
    const char* familyPath = "Shaders/Unlit.fam";
    std::shared_ptr<ShaderFamily> family = LoadShaderFamily(familyPath, LOAD_DEFAULT);
    if (!family) return MissingAsset(familyPath);
    material->SetShaderFamily(family);
    model->SetMaterial(material, true);

    // 32 x 32 copies on a unit grid centred on the origin, each starting at
    // its own point of the animation.
    std::vector<std::shared_ptr<Entity>> copies;
    copies.reserve(32 * 32);
    for (int x = 1; x <= 32; ++x)
    {
        for (int z = 1; z <= 32; ++z)
        {
            std::shared_ptr<Entity> copy = model->Instantiate(world, true, true);
            copy->SetPosition(float(x) - 16.5f, 0, float(z) - 16.5f, false);
            copy->Cast<Model>()->Animate(0, 1.0f, 250, 0, int(Random(1000)), 0);
            copies.push_back(copy);
        }
    }
    model.reset();

    const char* fontPath = "Fonts/arial.ttf";
    std::shared_ptr<Font> font = LoadFont(fontPath, LOAD_DEFAULT);
    if (!font) return MissingAsset(fontPath);
    std::shared_ptr<Sprite> label = CreateSprite(world, font, WString(), 14, 0, 1.5f);
    world->RecordStats(true);
    label->SetRenderLayers(1, false);
    iVec2 size = framebuffer->GetSize();
    label->SetPosition(2, float(size.y) - font->GetHeight(14) - 2, 0, false);

    // The frame rate is drawn over the scene by a second camera.
    std::shared_ptr<Camera> overlay = CreateCamera(world, PROJECTION_ORTHOGRAPHIC);
    overlay->SetRenderLayers(1, false);
    overlay->SetClearMode(ClearMode(0));
    overlay->SetPosition(float(size.x) * 0.5f, float(size.y) * 0.5f, 0, false);

    if (!window->Closed())
    {
        for (;;)
        {
            if (window->KeyDown(KEY_ESCAPE)) break;
            bool failed = false;
            while (PeekEvent())
            {
                Event event = WaitEvent();
                if (event.id == EVENT_STARTRENDERER && event.data == 0)
                {
                    Notify(WString("Renderer failed to intialize.\n\n") + event.text, WString("Veltrane"), true);
                    failed = true;
                    break;
                }
            }
            if (failed) break;
            label->SetText(WString("FPS: ") + WString(String(world->renderstats.framerate)));
            world->Update(60, 0, 1, 1);
            world->Render(framebuffer, false, 0);
            if (window->Closed()) break;
        }
    }
    return 0;
}
