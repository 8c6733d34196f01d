#include "Loaders/LoaderBindings.h"

#include <optional>

#include "Files/Buffer.h"
#include "Loaders/Pixmap.h"
#include "Loaders/TextureFormat.h"
#include "Scripting/LuaBinding.h"

namespace Veltrane
{
    LuaReference Pixmap::debug(lua_State* L)
    {
        LuaReference table = Object::debug(L);
        Lua::SetField(table, "size", size);
        Lua::SetField(table, "format", static_cast<lua_Integer>(format));
        Lua::SetField(table, "blocksize", static_cast<lua_Integer>(blocksize));
        Lua::SetField(table, "blocks", blocks);
        if (pixels) Lua::SetField(table, "pixels", std::static_pointer_cast<Object>(pixels));
        return table;
    }

    namespace Core
    {
        namespace LoaderBindingsDetail
        {
            using std::optional;
            using PixmapPtr = std::shared_ptr<Pixmap>;
            using BufferPtr = std::shared_ptr<Buffer>;

            constexpr Lua::NamedValue TextureFormats[] = {
                {"TEXTURE_RED", TEXTURE_RED},     {"TEXTURE_RGB", TEXTURE_RGB},       {"TEXTURE_RGB8", TEXTURE_RGB8},
                {"TEXTURE_BGR", TEXTURE_BGR},     {"TEXTURE_BGR8", TEXTURE_BGR8},     {"TEXTURE_RGBA", TEXTURE_RGBA},
                {"TEXTURE_RGBA8", TEXTURE_RGBA8}, {"TEXTURE_BGRA", TEXTURE_BGRA},     {"TEXTURE_BGRA8", TEXTURE_BGRA8},
                {"TEXTURE_R16", TEXTURE_R16},     {"TEXTURE_RGBA16", TEXTURE_RGBA16}, {"TEXTURE_BC1", TEXTURE_BC1},
                {"TEXTURE_DXT1", TEXTURE_DXT1},   {"TEXTURE_BC3", TEXTURE_BC3},       {"TEXTURE_DXT5", TEXTURE_DXT5},
                {"TEXTURE_BC5", TEXTURE_BC5},     {"TEXTURE_BC7", TEXTURE_BC7},       {"TEXTURE_DEPTH", TEXTURE_DEPTH},
            };

            void BindPixmap(lua_State* L)
            {
                Lua::Class<Pixmap>(L, "PixmapClass")
                    .Base<Asset>()
                    .ReadOnly("pixels", [](Pixmap& self) { return self.pixels; })
                    .ReadOnly("size", [](Pixmap& self) { return self.size; })
                    .ReadOnly("blocksize", [](Pixmap& self) { return self.blocksize; })
                    .ReadOnly("format", [](Pixmap& self) { return static_cast<int>(self.format); })
                    .Method("Blit",
                            [](Pixmap& self, int x, int y, int width, int height, const PixmapPtr& destination, int dx,
                               int dy, int dwidth, int dheight, optional<int> filter) {
                                return self.Blit(x, y, width, height, destination, dx, dy, dwidth, dheight,
                                                 filter.value_or(1));
                            })
                    .Method("Resize", [](Pixmap& self, int width, int height,
                                         optional<int> filter) { return self.Resize(width, height, filter.value_or(1)); })
                    .Method(
                        "WritePixel", [](Pixmap& self, int x, int y, uint32_t color) { self.WritePixel(x, y, color); },
                        [](Pixmap& self, int x, int y, const Vec4& color) { self.WritePixel(x, y, color); })
                    .Method("ReadPixel", [](Pixmap& self, int x, int y) { return self.ReadPixel(x, y); })
                    .Method("CopyRect",
                            [](Pixmap& self, int x, int y, int width, int height, const PixmapPtr& destination, int dx,
                               int dy) { return self.CopyRect(x, y, width, height, destination, dx, dy); })
                    .Method("Convert", [](Pixmap& self, int format, optional<PixmapPtr> destination) {
                        return self.Convert(TextureFormat(format), destination.value_or(nullptr));
                    })
                    .Method("Extract", [](Pixmap& self, int x, int y, int width, int height) {
                        return self.Extract(x, y, width, height);
                    })
                    .Method(
                        "Sample", [](Pixmap& self, const iVec2& position) { return self.Sample(position); },
                        [](Pixmap& self, float x, float y) { return self.Sample(x, y, 1); },
                        [](Pixmap& self, const Vec2& position) { return self.Sample(position, 1); })
                    .Method(
                        "Fill", [](Pixmap& self, const Vec4& color) { self.Fill(color); },
                        [](Pixmap& self, float r, float g, float b) { self.Fill(Vec4(r, g, b, 1.0f)); },
                        [](Pixmap& self, float r, float g, float b, float a) { self.Fill(Vec4(r, g, b, a)); },
                        [](Pixmap& self, uint32_t color) { self.Fill(color); });
            }

            void BindPixmapFunctions(lua_State* L)
            {
                Lua::Function(
                    L, "CreatePixmap",
                    [](int width, int height, optional<int> format, optional<BufferPtr> buffer) {
                        return CreatePixmap(width, height, TextureFormat(format.value_or(TEXTURE_RGBA)),
                                            buffer.value_or(nullptr));
                    },
                    [](const iVec2& size, optional<int> format) {
                        return CreatePixmap(size, TextureFormat(format.value_or(TEXTURE_RGBA)));
                    });
                Lua::Function(L, "LoadPixmap", [](const WString& path, optional<int> flags) {
                    return LoadPixmap(path, static_cast<LoadFlags>(flags.value_or(LOAD_DEFAULT)));
                });
                // Any value: nil unless it is a pixmap.
                Lua::Function(L, "Pixmap", [](const LuaReference& value) { return Lua::Get<PixmapPtr>(value); });
                Lua::Function(L, "Rgba", [](uint32_t r, uint32_t g, uint32_t b, uint32_t a) { return Rgba(r, g, b, a); });
                Lua::Function(L, "Red", [](uint32_t color) { return Red(color); });
                Lua::Function(L, "Green", [](uint32_t color) { return Green(color); });
                Lua::Function(L, "Blue", [](uint32_t color) { return Blue(color); });
                Lua::Function(L, "Alpha", [](uint32_t color) { return Alpha(color); });
            }
        }

        void BindLoaders(lua_State* L)
        {
            using namespace LoaderBindingsDetail;
            Lua::Constants(L, TextureFormats);
            BindPixmap(L);
            BindPixmapFunctions(L);
        }
    }
}
