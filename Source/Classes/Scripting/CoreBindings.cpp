// The script faces of the core runtime: objects, assets, printing and
// message boxes, text helpers, time and tables.

#include "Scripting/CoreBindings.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Files/Asset.h"
#include "Core/LoadFlags.h"
#include "Core/Object.h"
#include "Core/Print.h"
#include "Core/String.h"
#include "Core/Table.h"
#include "Core/TextOperations.h"
#include "Core/Time.h"
#include "Core/WString.h"
#include "Math/Mat4.h"
#include "Math/Vec2.h"
#include "Math/Vec3.h"
#include "Math/Vec4.h"
#include "Scripting/LuaBinding.h"
#include "Scripting/TableLua.h"

namespace Veltrane
{
    namespace Core::CoreBindingsDetail
    {
        // An argument that is nil and nothing else, so that an overload can
        // take nil as a value of its own.
        struct NilArgument
        {
        };

        std::string TypeNameOf(const LuaReference& value)
        {
            lua_State* L = value.State();
            if (!L) return "nil";
            value.Push(L);
            std::string name = Lua::TypeNameAt(L, -1);
            lua_pop(L, 1);
            return name;
        }
    }

    template <>
    struct Lua::Stack<Core::CoreBindingsDetail::NilArgument>
    {
        static bool Check(lua_State* L, int i) { return lua_isnil(L, i); }
        static Core::CoreBindingsDetail::NilArgument Get(lua_State*, int) { return {}; }
        static const char* Name() { return "nil"; }
    };

    void BindObject(lua_State* L)
    {
        Lua::Class<Object>(L, "Object")
            .Method("debug", [](Object& self, lua_State* state) { return self.debug(state); })
            .Meta("__len", [](Object& self) { return self.CountFields(); })
            .Meta("__eq", [](Object& a, Object& b) { return &a == &b; });
    }

    // Object's table plus "path".
    LuaReference AssetDebug(Asset& self, lua_State* L)
    {
        LuaReference table = Lua::DebugTableAs<Object>(self, L);
        Lua::SetField(table, "path", self.path);
        return table;
    }

    // The "Asset" class table and the global FindCachedAsset.
    void BindAsset(lua_State* L)
    {
        Lua::Class<Asset>(L, "Asset")
            .DebugTable<&AssetDebug>()
            .ReadOnly("path", [](Asset& self) { return self.path; })
            .Field("name", &Asset::name)
            .Property(
                "properties", [](Asset& self) { return quorvell::tablewrapper{self.properties}; },
                // An engine table is shared as it is; a Lua table's contents
                // are copied in.
                [](Asset& self, const LuaReference& value) {
                    if (Lua::Is<quorvell::tablewrapper>(value))
                        self.properties = Lua::Get<quorvell::tablewrapper>(value).value;
                    else if (value.IsTable())
                        self.properties = quorvell::table(value);
                    else
                        throw Lua::ScriptError("bad argument #3 to 'properties' (table expected, got " +
                                               Core::CoreBindingsDetail::TypeNameOf(value) + ")");
                })
            .Method("Reload", [](Asset& self, std::optional<int> flags) {
                return self.Reload(static_cast<LoadFlags>(flags.value_or(LOAD_DEFAULT)));
            })
            .Method("Copy", &Asset::Copy)
            .Method("Save", [](Asset& self, const WString& file, std::optional<int> flags) {
                return self.Save(file, static_cast<SaveFlags>(flags.value_or(SAVE_DEFAULT)));
            })
            .Method("debug", [](Asset& self, lua_State* state) { return self.debug(state); });
        Lua::Function(L, "FindCachedAsset", [](const WString& file) { return FindCachedAsset(file); });
    }

    namespace Core
    {
        namespace CoreBindingsDetail
        {
            void BindPrintFunctions(lua_State* L)
            {
                // One set, tried in this order: a number alone prints in single
                // precision, a number with the line-break flag in double.
                Lua::Function(
                    L, "Print", [](bool value, std::optional<bool> newline) { Print(value, newline.value_or(true)); },
                    [](double number) { Print(static_cast<float>(number)); },
                    [](double number, bool newline) { Print(number, newline); },
                    [](const WString& text, std::optional<bool> newline) { Print(text, newline.value_or(true)); },
                    [](NilArgument, std::optional<bool> newline) { Print(WString(u"nil"), newline.value_or(true)); },
                    [](const Vec2& v, std::optional<bool> newline) { Print(v.ToString(), newline.value_or(true)); },
                    [](const Vec3& v, std::optional<bool> newline) { Print(v.ToString(), newline.value_or(true)); },
                    [](const Vec4& v, std::optional<bool> newline) { Print(v.ToString(), newline.value_or(true)); },
                    [](const Mat4& m, std::optional<bool> newline) { Print(m.ToString(), newline.value_or(true)); },
                    [](const quorvell::tablewrapper& table, std::optional<bool> newline) {
                        Print(WString(static_cast<std::string>(table.value)), newline.value_or(true));
                    });
                Lua::Function(L, "RuntimeError", [](const WString& message) { RuntimeError(message); });
                Lua::Function(L, "Assert",
                    [](bool condition, std::optional<WString> message) {
                        Assert(condition, message.value_or(WString("Assert failed.")));
                    },
                    [](const std::shared_ptr<Object>& object, std::optional<WString> message) {
                        Assert(object, message.value_or(WString("Assert failed.")));
                    });
                Lua::Function(L, "Notify", [](const WString& text, std::optional<WString> title, std::optional<bool> warning) {
                    Notify(text, title.value_or(WString()), warning.value_or(false));
                });
                // 1 for OK and 0 otherwise: both are true in Lua, so scripts compare with 1.
                Lua::Function(L, "Confirm", [](const WString& text, std::optional<WString> title, std::optional<bool> warning) {
                    return Confirm(text, title.value_or(WString()), warning.value_or(false)) ? 1 : 0;
                });
                Lua::Function(L, "Proceed", [](const WString& text, std::optional<WString> title, std::optional<bool> warning) {
                    return Proceed(text, title.value_or(WString()), warning.value_or(false));
                });
                Lua::Function(L, "Input", [](std::optional<WString> prompt) { return Input(prompt.value_or(WString())); });
            }

            // A Lua number as an unsigned 64-bit integer: integers keep their
            // bits, other numbers are truncated (0 when not representable).
            uint64_t ToUnsigned64(lua_State* L, int index)
            {
                int isInteger = 0;
                lua_Integer i = lua_tointegerx(L, index, &isInteger);
                if (isInteger) return static_cast<uint64_t>(i);
                double d = lua_tonumber(L, index);
                if (d >= 0 && d < 18446744073709551616.0) return static_cast<uint64_t>(d);
                if (d < 0 && d >= -9223372036854775808.0) return static_cast<uint64_t>(static_cast<int64_t>(d));
                return 0;
            }

            bool IsAscii(std::string_view text)
            {
                return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
            }

            // Whether the UTF-8 text holds a surrogate written on its own
            // (0xED 0xA0 to 0xBF), which decoding accepts but encoding the
            // units back does not always give again.
            bool HasEncodedSurrogate(std::string_view text)
            {
                for (size_t at = text.find('\xED'); at != std::string_view::npos; at = text.find('\xED', at + 1))
                    if (at + 1 < text.size() && static_cast<unsigned char>(text[at + 1]) >= 0xA0) return true;
                return false;
            }

            void BindTextFunctions(lua_State* L)
            {
                // WString::Split's own splitting, each piece going from a view
                // straight into the table. ASCII text is split as it stands:
                // its bytes are its UTF-16 units, so the pieces are the same
                // without the round trip through wide text.
                Lua::Function(L, "Split", [](lua_State* state, std::string_view text, std::string_view separator) {
                    lua_newtable(state);
                    lua_Integer count = 0;
                    auto add = [&](std::string_view piece) {
                        lua_pushlstring(state, piece.data(), piece.size());
                        lua_rawseti(state, -2, ++count);
                    };
                    if (IsAscii(text) && IsAscii(separator))
                    {
                        TextOperations::SplitEach(text, separator, add);
                    }
                    else
                    {
                        // Decoding also refuses malformed text.
                        const std::u16string wide = Utf8ToUtf16(text), wideSeparator = Utf8ToUtf16(separator);
                        const std::u16string_view units(wide);
                        if (!separator.empty() && !HasEncodedSurrogate(text) && !HasEncodedSurrogate(separator))
                        {
                            // Every unit then stands for bytes of the text itself
                            // and every piece holds whole characters, so a piece's
                            // bytes are found by counting along, not by encoding it.
                            size_t unit = 0, byte = 0;
                            auto advanceTo = [&](size_t end) {
                                while (unit < end)
                                {
                                    const char16_t u = units[unit];
                                    const bool pair = u >= 0xD800 && u < 0xDC00;
                                    byte += u < 0x80 ? 1 : u < 0x800 ? 2 : pair ? 4 : 3;
                                    unit += pair ? 2 : 1;
                                }
                            };
                            TextOperations::SplitEach(units, std::u16string_view(wideSeparator), [&](std::u16string_view piece) {
                                if (piece.empty()) return add({});
                                advanceTo(static_cast<size_t>(piece.data() - units.data()));
                                const size_t start = byte;
                                advanceTo(unit + piece.size());
                                add(text.substr(start, byte - start));
                            });
                        }
                        else
                            TextOperations::SplitEach(units, std::u16string_view(wideSeparator),
                                                      [&](std::u16string_view piece) { add(Utf16ToUtf8(piece)); });
                    }
                    LuaReference pieces(state, -1);
                    lua_pop(state, 1);
                    return pieces;
                });
                Lua::Function(L, "Replace", [](const WString& text, const WString& search, const WString& replacement) {
                    return text.Replace(search, replacement);
                });
                Lua::Function(L, "Hex", [](lua_State* state, double) { return Hex(ToUnsigned64(state, 1)); });
                Lua::Function(L, "Dec", [](const String& text) { return static_cast<lua_Integer>(text.ParseHex()); });
            }

            void BindTimeFunctions(lua_State* L)
            {
                Lua::Function(L, "Sleep", [](int milliseconds) { Sleep(milliseconds); });
                Lua::Function(L, "Millisecs", [] { return static_cast<lua_Integer>(Millisecs()); });
                Lua::Function(L, "CurrentTime", [] { return static_cast<lua_Integer>(Millisecs()); });
            }
        }

        void BindCore(lua_State* L)
        {
            using namespace CoreBindingsDetail;
            // Base classes first: a class inherits the metamethods registered before it.
            BindObject(L);
            BindAsset(L);
            BindPrintFunctions(L);
            BindTextFunctions(L);
            BindTimeFunctions(L);
            quorvell::bind_quorvell(L);
        }
    }
}
