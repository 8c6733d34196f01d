#include "Core/Object.h"
#include "Core/Table.h"
#include "Core/String.h"
#include "Core/WString.h"
#include "Files/Buffer.h"
#include "Files/FileBindings.h"
#include "Files/Stream.h"
#include "Math/iVec2.h"
#include "Math/iVec3.h"
#include "Math/iVec4.h"
#include "Scripting/LuaBinding.h"
#include "Scripting/LuaState.h"

namespace Veltrane::Core
{
    namespace
    {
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

        void BindTextFunctions(lua_State* L)
        {
            Lua::Function(L, "Split", [](const WString& text, const WString& separator) { return text.Split(separator); });
            Lua::Function(L, "Replace", [](const WString& text, const WString& search, const WString& replacement) {
                return text.Replace(search, replacement);
            });
            Lua::Function(L, "Hex", [](lua_State* state, double) { return Hex(ToUnsigned64(state, 1)); });
            Lua::Function(L, "Dec", [](const String& text) { return static_cast<lua_Integer>(text.ParseHex()); });
        }
    }

    void InitLuaBindings(lua_State* L)
    {
        // Base classes first: a class inherits the metamethods registered before it.
        Object::BindClass(L);
        iVec2::BindClass(L);
        iVec3::BindClass(L);
        iVec4::BindClass(L);
        quorvell::bind_quorvell(L);
        Stream::BindClass(L);
        Buffer::BindClass(L);
        BindTextFunctions(L);
        BindFileFunctions(L);
    }
}
