// The script faces of the rendering layer: framebuffers on windows.

#include "Rendering/RenderingBindings.h"

#include "Core/Window.h"
#include "Loaders/Pixmap.h"
#include "Rendering/Framebuffer.h"
#include "Scripting/LuaBinding.h"

namespace Veltrane
{
    LuaReference Framebuffer::debug(lua_State* L)
    {
        LuaReference table = Object::debug(L);
        Lua::SetField(table, "size", GetSize());
        Lua::SetField(table, "window", window);
        return table;
    }

    namespace Core
    {
        void BindRendering(lua_State* L)
        {
            Lua::Class<Framebuffer>(L, "FramebufferClass")
                .ReadOnly("size", [](Framebuffer& self) { return self.GetSize(); })
                // Read-only: the framebuffer belongs to its window for good.
                .ReadOnly("window", [](Framebuffer& self) { return self.GetWindow(); })
                .Method("GetSize", [](Framebuffer& self) { return self.GetSize(); })
                .Method("GetCaptures", [](Framebuffer& self) { return self.GetCaptures(); })
                // "debug" comes from Object and reaches the framebuffer's own table.
                .Method("Capture", [](Framebuffer& self) { self.Capture(); });
            Lua::Function(L, "CreateFramebuffer",
                          [](const std::shared_ptr<Window>& window) { return CreateFramebuffer(window); });
        }
    }
}
