/*
 * Registers the script side of pixmaps, fonts, packed colours and texture saving with Lua. Script
 * calls go through small lambdas that put defaults in place of omitted arguments, turn plain
 * numbers into the engine's enums and pass the call on to a C++ member or free function. Saving a
 * texture takes either one pixmap or a table of them; a separate table type with its own stack
 * rules keeps the two overloads apart, and both end in the same chain of images for the writer.
 */
#include "Loaders/LoaderBindings.h"

#include <optional>
#include <vector>

#include "Window/WindowDrawing.h"
#include "Files/Buffer.h"
#include "Graphics/DDSTextureWriter.h"
#include "Loaders/Font.h"
#include "Graphics/Pixmap.h"
#include "Graphics/TextureFormat.h"
#include "Scripting/LuaBinding.h"

namespace Veltrane
{
    // Object's table plus "size", "format", "blocksize", "blocks" and "pixels".
    LuaReference PixmapDebug(Pixmap& self, lua_State* L)
    {
        // The fields below are added to the table the Object level returns, so a key used there as
        // well would be replaced here.
        LuaReference table = Lua::DebugTableAs<Object>(self, L);
        Lua::SetField(table, "size", self.size);
        Lua::SetField(table, "format", static_cast<lua_Integer>(self.format));
        Lua::SetField(table, "blocksize", static_cast<lua_Integer>(self.blocksize));
        Lua::SetField(table, "blocks", self.blocks);
        // The buffer goes in as a plain Object pointer. A pixmap without a buffer gets no "pixels"
        // key, so a script reads nil there.
        if (self.pixels) Lua::SetField(table, "pixels", std::static_pointer_cast<Object>(self.pixels));
        return table;
    }

    namespace Core::LoaderBindingsDetail
    {
        // A Lua table and nothing else, so that an overload can tell a
        // table of pixmaps from one pixmap.
        struct PixmapTable
        {
            // Held as a reference and not as a stack index, so PixmapsOf can push the table again
            // wherever the stack stands by then.
            LuaReference table;
        };
    }

    // This specialisation has to stand ahead of BindSaveTexture, whose lambda takes a PixmapTable:
    // C++ wants it declared before the first use that would instantiate it.
    template <>
    struct Lua::Stack<Core::LoaderBindingsDetail::PixmapTable>
    {
        // Tests the exact Lua type, so nil and userdata fail and are left to the overload that
        // takes a pixmap.
        static bool Check(lua_State* L, int i) { return lua_type(L, i) == LUA_TTABLE; }
        static Core::LoaderBindingsDetail::PixmapTable Get(lua_State* L, int i) { return {LuaReference(L, i)}; }
        static const char* Name() { return "table"; }
    };

    namespace Core
    {
        namespace LoaderBindingsDetail
        {
            using std::optional;
            using PixmapPtr = std::shared_ptr<Pixmap>;
            using BufferPtr = std::shared_ptr<Buffer>;


            // Where several lambdas follow one name they are overloads told apart by their
            // arguments. Fill with three floats sets alpha to 1, so Fill(1, 0, 0) equals Fill(1,
            // 0, 0, 1), while a single integer is a packed colour. The float forms of Sample pass
            // a fixed 1 as their last argument, which scripts cannot change.
            void BindPixmap(lua_State* L)
            {
                // The name "Pixmap" belongs to the conversion function in BindPixmapFunctions, so
                // the class is registered under a different one.
                Lua::Class<Pixmap>(L, "PixmapClass")
                    .Base<Asset>()
                    .DebugTable<&PixmapDebug>()
                    .ReadOnly("pixels", [](Pixmap& self) { return self.pixels; })
                    .ReadOnly("size", [](Pixmap& self) { return self.size; })
                    .ReadOnly("blocksize", [](Pixmap& self) { return self.blocksize; })
                    .ReadOnly("format", [](Pixmap& self) { return static_cast<int>(self.format); })
                    .Method("Blit",
                            [](Pixmap& self, int x, int y, int width, int height, const PixmapPtr& destination, int dx,
                               int dy, int dwidth, int dheight, optional<int> filter) {
                                // An omitted filter counts as 1, the same default Resize uses;
                                // keep the two in step.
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
                        // A missing or nil destination reaches Convert as a null pointer.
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
                // Both forms fall back to TEXTURE_RGBA when no format is given. Only the form with
                // separate width and height can take an existing buffer; without one it passes
                // null.
                Lua::Function(
                    L, "CreatePixmap",
                    [](int width, int height, optional<int> format, optional<BufferPtr> buffer) {
                        return CreatePixmap(width, height, TextureFormat(format.value_or(TEXTURE_RGBA)),
                                            buffer.value_or(nullptr));
                    },
                    [](const iVec2& size, optional<int> format) {
                        return CreatePixmap(size, TextureFormat(format.value_or(TEXTURE_RGBA)));
                    });
                // The flags arrive as a plain number and are cast to LoadFlags; LoadFont treats
                // its own in the same way.
                Lua::Function(L, "LoadPixmap", [](const WString& path, optional<int> flags) {
                    return LoadPixmap(path, static_cast<LoadFlags>(flags.value_or(LOAD_DEFAULT)));
                });
                // Any value: nil unless it is a pixmap.
                Lua::Function(L, "Pixmap", [](const LuaReference& value) { return Lua::Get<PixmapPtr>(value); });
                // The colour is one 32-bit number, the form the integer overloads of WritePixel
                // and Fill accept. The four functions after this one each take a channel out of
                // such a number.
                Lua::Function(L, "Rgba", [](uint32_t r, uint32_t g, uint32_t b, uint32_t a) { return Rgba(r, g, b, a); });
                Lua::Function(L, "Red", [](uint32_t color) { return Red(color); });
                Lua::Function(L, "Green", [](uint32_t color) { return Green(color); });
                Lua::Function(L, "Blue", [](uint32_t color) { return Blue(color); });
                Lua::Function(L, "Alpha", [](uint32_t color) { return Alpha(color); });
            }
        }

        namespace LoaderBindingsDetail
        {
            // The pixmaps among a table's values: the sequence in index
            // order, then the other keys in iteration order.
            std::vector<PixmapPtr> PixmapsOf(const LuaReference& table)
            {
                std::vector<PixmapPtr> pixmaps;
                lua_State* L = table.State();
                // A reference without a state or to something other than a table gives an empty
                // list, which is no error at this point.
                if (!L || !table.IsTable()) return pixmaps;
                // The table stays on the stack during both loops and is popped at the end, so the
                // stack leaves this function as high as it came.
                table.Push(L);
                // The raw length ignores a __len metamethod. In a table with holes it may stop at
                // any border, and integer keys past it are then picked up by the second loop.
                const lua_Integer length = static_cast<lua_Integer>(lua_rawlen(L, -1));
                for (lua_Integer i = 1; i <= length; ++i)
                {
                    lua_rawgeti(L, -1, i);
                    // Values of another type are skipped without leaving a gap: {a, "x", b} yields
                    // a, b. The inner test keeps null pointers out of the chain.
                    if (Lua::StackOf<PixmapPtr>::Check(L, -1))
                        if (auto pixmap = Lua::StackOf<PixmapPtr>::Get(L, -1)) pixmaps.push_back(pixmap);
                    lua_pop(L, 1);
                }
                // A nil key tells lua_next to start from the beginning.
                lua_pushnil(L);
                while (lua_next(L, -2) != 0)
                {
                    // Skips what the first loop has already visited: with a length of 3, key 2 is
                    // passed over and key 7 is taken. The lua_isinteger test matters because
                    // lua_tointeger also converts numeric strings, so a pixmap under the string
                    // key "1" would otherwise be lost.
                    const bool sequence = lua_isinteger(L, -2) && lua_tointeger(L, -2) >= 1 &&
                                          lua_tointeger(L, -2) <= length;
                    if (!sequence && Lua::StackOf<PixmapPtr>::Check(L, -1))
                        if (auto pixmap = Lua::StackOf<PixmapPtr>::Get(L, -1)) pixmaps.push_back(pixmap);
                    // Pops the value only; the key has to stay on top for the next lua_next call.
                    lua_pop(L, 1);
                }
                // The last lua_next has removed its key, so just the table is left to pop.
                lua_pop(L, 1);
                return pixmaps;
            }


            // Both measuring methods take the size with each call, so one loaded font serves
            // scripts at several sizes.
            void BindFont(lua_State* L)
            {
                Lua::Class<Font>(L, "Font")
                    .Base<Asset>()
                    .Method("GetHeight", [](Font& self, int size) { return self.GetHeight(size); })
                    .Method("GetTextWidth",
                            [](Font& self, const WString& text, int size) { return self.GetTextWidth(text, size); });
                Lua::Function(L, "LoadFont", [](const WString& path, optional<int> flags) {
                    return LoadFont(path, static_cast<LoadFlags>(flags.value_or(LOAD_DEFAULT)));
                });
            }

            void BindSaveTexture(lua_State* L)
            {
                // One pixmap is a chain of one image. Nil, or a table without
                // pixmaps, is an empty chain, which the writer refuses with
                // its message.
                Lua::Function(
                    L, "SaveTexture",
                    [](const WString& path, int type, const PixmapPtr& pixmap, optional<int> layers, optional<int> flags) {
                        // Wraps the single pixmap so that both overloads hand the writer the same
                        // type.
                        std::vector<PixmapPtr> chain;
                        // Without this test a nil argument would become a chain holding one null
                        // image instead of an empty one.
                        if (pixmap) chain.push_back(pixmap);
                        return SaveTexture(path, type, chain, layers.value_or(1),
                                           static_cast<SaveFlags>(flags.value_or(SAVE_DEFAULT)));
                    },
                    [](const WString& path, int type, const PixmapTable& pixmaps, optional<int> layers,
                       optional<int> flags) {
                        // The chain follows the order PixmapsOf returns, so a script that cares
                        // about the order of images should use a plain sequence: Lua leaves the
                        // iteration order of other keys unspecified.
                        return SaveTexture(path, type, PixmapsOf(pixmaps.table), layers.value_or(1),
                                           static_cast<SaveFlags>(flags.value_or(SAVE_DEFAULT)));
                    });
            }
        }

        // Each helper registers names the others don't use, so a new binding must avoid the names
        // of all four.
        void BindLoaders(lua_State* L)
        {
            using namespace LoaderBindingsDetail;
            BindPixmap(L);
            BindPixmapFunctions(L);
            BindSaveTexture(L);
            BindFont(L);
        }
    }
}
