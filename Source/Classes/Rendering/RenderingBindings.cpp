// The script faces of the rendering layer: framebuffers on windows, what
// the renderer measured, and post effects.

#include "Rendering/RenderingBindings.h"

#include "Core/Window.h"
#include "Loaders/Pixmap.h"
#include <optional>

#include "Rendering/Framebuffer.h"
#include "Rendering/PostEffect.h"
#include "Rendering/RenderStats.h"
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

    LuaReference RenderStats::debug(lua_State* L) const
    {
        LuaReference table = Lua::NewTable(L);
        Lua::SetField(table, "vertices", vertices);
        Lua::SetField(table, "polygons", polygons);
        Lua::SetField(table, "rendertime", rendertime);
        Lua::SetField(table, "cullingtime", cullingtime);
        Lua::SetField(table, "meshbatches", meshbatches);
        Lua::SetField(table, "pipelines", pipelines);
        Lua::SetField(table, "instances", instances);
        Lua::SetField(table, "shadows", shadows);
        Lua::SetField(table, "shadowpolygons", shadowpolygons);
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
            // Scripts read and write the counters a producer fills; the debug
            // table holds a chosen few, not always the same as the members.
            Lua::Class<RenderStats>(L, "RenderStatsClass")
                .Constructor<>()
                .Field("meshbatches", &RenderStats::meshbatches)
                .Field("polygons", &RenderStats::polygons)
                .Field("instances", &RenderStats::instances)
                .Field("shadows", &RenderStats::shadows)
                .Field("shadowpolygons", &RenderStats::shadowpolygons)
                .Field("cullingtime", &RenderStats::cullingtime)
                .Field("rendertime", &RenderStats::rendertime)
                .Field("framerate", &RenderStats::framerate)
                .Method("debug", &RenderStats::debug);
            // Effects are given to cameras; scripts load them and read and
            // write their fields as for any object.
            Lua::Class<PostEffect>(L, "PostEffectClass").Base<Asset>().Constructor<>();
            Lua::Function(L, "LoadPostEffect", [](const WString& path, std::optional<int> flags) {
                return LoadPostEffect(path, static_cast<LoadFlags>(flags.value_or(LOAD_DEFAULT)));
            });
        }
    }
}
