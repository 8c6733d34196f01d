// The script face of sprites.

#include <memory>

#include "Files/Stream.h"
#include "Lights/Sprite.h"
#include "Lights/SpriteBindings.h"
#include "Loaders/Font.h"
#include "Models/Mesh.h"
#include "Scene/World.h"
#include "Scripting/LuaBinding.h"

namespace Veltrane
{
    namespace SpriteBindingsDetail
    {
        using WorldPtr = std::shared_ptr<World>;
        using FontPtr = std::shared_ptr<Font>;

        // The enum values pass through unchanged, so a script can hand these constants straight to
        // SetViewMode, which takes a plain int.
        constexpr Lua::NamedValue ViewModes[] = {
            {"SPRITEVIEW_DEFAULT", SPRITEVIEW_DEFAULT},     {"SPRITEVIEW_BILLBOARD", SPRITEVIEW_BILLBOARD},
            {"SPRITEVIEW_XROTATION", SPRITEVIEW_XROTATION}, {"SPRITEVIEW_YROTATION", SPRITEVIEW_YROTATION},
            {"SPRITEVIEW_ZROTATION", SPRITEVIEW_ZROTATION},
        };

        // Scripts' text sprites always space their lines by 1.5.
        constexpr float ScriptLineSpacing = 1.5f;
    }

    // Registers the view modes first, then the class with its methods, then the global functions.
    // Each binding is a captureless lambda that forwards to the C++ call, so sprite state stays in
    // the Sprite object itself.
    void Core::BindSprites(lua_State* L)
    {
        using namespace SpriteBindingsDetail;
        Lua::Constants(L, ViewModes);
        // The getters return by value: a script gets its own shared reference to the mesh, which
        // keeps the mesh alive, and a copy of the size, so changing that copy leaves the sprite as
        // it was.
        Lua::Class<Sprite>(L, "Sprite")
            .Base<Entity>()
            .ReadOnly("mesh", [](Sprite& self) { return self.mesh; })
            .ReadOnly("size", [](Sprite& self) { return self.size; })
            .Method("SetText", [](Sprite& self, const WString& text) { self.SetText(text); })
            .Method("SetViewMode", [](Sprite& self, int mode) { self.SetViewMode(mode); })
            .Method("SetClipRegion", [](Sprite& self, const iVec4& region) { self.SetClipRegion(region); })
            .ScriptFields();

        // Two forms take four arguments and differ only in type: after the world comes either a
        // number, for a rectangle with an outline flag, or a font, for text.
        Lua::Function(
            L, "CreateSprite",
            [](const WorldPtr& world, float width, float height) { return CreateSprite(world, width, height, false); },
            [](const WorldPtr& world, float width, float height, bool outline) {
                return CreateSprite(world, width, height, outline);
            },
            [](const WorldPtr& world, const FontPtr& font, const WString& text, int size) {
                return CreateSprite(world, font, text, size, 0, ScriptLineSpacing);
            },
            [](const WorldPtr& world, const FontPtr& font, const WString& text, int size, int alignment) {
                return CreateSprite(world, font, text, size, alignment, ScriptLineSpacing);
            });
        // Only the path form accepts flags; a stream is loaded with LOAD_DEFAULT.
        Lua::Function(
            L, "LoadSprite",
            [](const WorldPtr& world, const WString& path) { return LoadSprite(world, path, LOAD_DEFAULT); },
            [](const WorldPtr& world, const std::shared_ptr<Stream>& stream) {
                return LoadSprite(world, stream, LOAD_DEFAULT);
            },
            [](const WorldPtr& world, const WString& path, int flags) {
                // Scripts pass flags as an integer, so combined bits reach the loader as they are.
                return LoadSprite(world, path, static_cast<LoadFlags>(flags));
            });
    }
}
