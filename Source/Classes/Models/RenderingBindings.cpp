// The script faces of the rendering layer: framebuffers on windows, what
// the renderer measured, and post effects.

#include "Models/RenderingBindings.h"

#include "Window/Window.h"
#include "Graphics/Pixmap.h"
#include "Models/Texture.h"
#include <optional>

#include "Scene/Framebuffer.h"
#include "Scene/PostEffect.h"
#include "Graphics/RenderStats.h"
#include "Models/TextureBuffer.h"
#include "Scripting/LuaBinding.h"

namespace Veltrane
{
    // Object's table plus "size" and "window".
    LuaReference FramebufferDebug(Framebuffer& self, lua_State* L)
    {
        LuaReference table = Lua::DebugTableAs<Object>(self, L);
        Lua::SetField(table, "size", self.GetSize());
        Lua::SetField(table, "window", self.GetWindow());
        return table;
    }

    // Framebuffer's table plus "colorattachments" and "depthattachment".
    LuaReference TextureBufferDebug(TextureBuffer& self, lua_State* L)
    {
        LuaReference table = Lua::DebugTableAs<Framebuffer>(self, L);
        LuaReference colors = Lua::NewTable(L);
        for (int slot = 0; slot < self.CountColorAttachments(); ++slot)
            Lua::SetField(colors, slot + 1, self.GetColorAttachment(slot));
        Lua::SetField(table, "colorattachments", colors);
        Lua::SetField(table, "depthattachment", self.GetDepthAttachment());
        return table;
    }

    // A new table of the counters and times; the frame rate is left out.
    LuaReference RenderStatsDebug(const RenderStats& self, lua_State* L)
    {
        LuaReference table = Lua::NewTable(L);
        Lua::SetField(table, "vertices", self.vertices);
        Lua::SetField(table, "polygons", self.polygons);
        Lua::SetField(table, "rendertime", self.rendertime);
        Lua::SetField(table, "cullingtime", self.cullingtime);
        Lua::SetField(table, "meshbatches", self.meshbatches);
        Lua::SetField(table, "pipelines", self.pipelines);
        Lua::SetField(table, "instances", self.instances);
        Lua::SetField(table, "shadows", self.shadows);
        Lua::SetField(table, "shadowpolygons", self.shadowpolygons);
        return table;
    }

    namespace Core
    {
        void BindRendering(lua_State* L)
        {
            Lua::Class<Framebuffer>(L, "FramebufferClass")
                .DebugTable<&FramebufferDebug>()
                .ReadOnly("size", [](Framebuffer& self) { return self.GetSize(); })
                // Read-only: the framebuffer belongs to its window for good.
                .ReadOnly("window", [](Framebuffer& self) { return self.GetWindow(); })
                .Method("GetSize", [](Framebuffer& self) { return self.GetSize(); })
                .Method("GetCaptures", [](Framebuffer& self) { return self.GetCaptures(); })
                // "debug" comes from Object and reaches the framebuffer's own table.
                .Method("Capture", [](Framebuffer& self) { self.Capture(); });
            Lua::Function(L, "CreateFramebuffer",
                          [](const std::shared_ptr<Window>& window) { return CreateFramebuffer(window); });
            // Scripts count colour slots from 1; no index means the first.
            Lua::Class<TextureBuffer>(L, "TextureBufferClass")
                .Base<Framebuffer>()
                .DebugTable<&TextureBufferDebug>()
                .ReadOnly("size", [](TextureBuffer& self) { return self.GetSize(); })
                .Method("GetSize", [](TextureBuffer& self) { return self.GetSize(); })
                .Method("CountColorAttachments", [](TextureBuffer& self) { return self.CountColorAttachments(); })
                .Method("GetDepthAttachment", [](TextureBuffer& self) { return self.GetDepthAttachment(); })
                .Method("SetDepthAttachment", [](TextureBuffer& self, const std::shared_ptr<Texture>& texture) {
                    return self.SetDepthAttachment(texture);
                })
                .Method(
                    "GetColorAttachment",
                    [](TextureBuffer& self, lua_Integer index) {
                        return self.GetColorAttachment(Lua::ZeroBasedIndex(index, 2, "GetColorAttachment"));
                    },
                    [](TextureBuffer& self) { return self.GetColorAttachment(0); })
                .Method(
                    "SetColorAttachment",
                    [](TextureBuffer& self, const std::shared_ptr<Texture>& texture, lua_Integer index) {
                        return self.SetColorAttachment(texture, Lua::ZeroBasedIndex(index, 3, "SetColorAttachment"));
                    },
                    [](TextureBuffer& self, const std::shared_ptr<Texture>& texture) {
                        return self.SetColorAttachment(texture, 0);
                    });
            // Left out, a buffer draws into one colour target with depth.
            Lua::Function(
                L, "CreateTextureBuffer",
                [](int width, int height) { return CreateTextureBuffer(width, height, 1, true); },
                [](int width, int height, int colorcount) { return CreateTextureBuffer(width, height, colorcount, true); },
                [](int width, int height, int colorcount, bool depth) {
                    return CreateTextureBuffer(width, height, colorcount, depth);
                });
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
                .Method("debug", &RenderStatsDebug);
            // Effects are given to cameras; scripts load them and read and
            // write their fields as for any object.
            Lua::Class<PostEffect>(L, "PostEffectClass").Base<Asset>().Constructor<>().ScriptFields();
            Lua::Function(L, "LoadPostEffect", [](const WString& path, std::optional<int> flags) {
                return LoadPostEffect(path, static_cast<LoadFlags>(flags.value_or(LOAD_DEFAULT)));
            });
        }
    }
}
