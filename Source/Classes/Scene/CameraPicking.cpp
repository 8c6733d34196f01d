// Screen picking: a framebuffer pixel turned into a segment through the
// camera's world.

#include <lua.hpp>

#include "Core/String.h"
#include "Scene/Camera.h"
#include "Scene/World.h"
#include "Scripting/LuaBinding.h"
#include "Scripting/LuaErrors.h"
#include "Scripting/LuaState.h"

namespace Veltrane
{
    PickInfo Camera::Pick(std::shared_ptr<Framebuffer> framebuffer, float x, float y, float radius, bool closest,
                          PickFilter filter, std::shared_ptr<Object> extra)
    {
        std::shared_ptr<World> w = GetWorld();
        if (!w) return PickInfo();
        const Vec2 range = GetRange();
        // The third value UnProject takes is a depth along the view axis, so the two ends of the
        // range give the points on the near and far planes under the same pixel. With a range of
        // 0.1 to 1000, p0 lies at depth 0.1 and p1 at depth 1000.
        const Vec3 p0 = UnProject(Vec3(x, y, range.x), framebuffer);
        const Vec3 p1 = UnProject(Vec3(x, y, range.y), framebuffer);
        return w->Pick(p0, p1, radius, closest, filter, std::move(extra));
    }

    PickInfo Camera::Pick(std::shared_ptr<Framebuffer> framebuffer, const Vec2& position, float radius, bool closest,
                          PickFilter filter, std::shared_ptr<Object> extra)
    {
        return Pick(std::move(framebuffer), position.x, position.y, radius, closest, filter, std::move(extra));
    }

    bool LuaPickFilter(std::shared_ptr<Entity> entity, std::shared_ptr<Object> extra)
    {
        auto* wrapper = dynamic_cast<PickInfo::SolPickWrapper*>(extra.get());
        if (!wrapper) return false;
        lua_State* L = wrapper->function.State();
        if (!L) return false;
        const int top = lua_gettop(L);
        const bool handled = wrapper->handler.Valid();
        if (handled) wrapper->handler.Push(L);
        wrapper->function.Push(L);
        Lua::Push(L, entity);
        wrapper->extra.Push(L);
        // The handler index is absolute: with 3 values already on the stack the handler sits at 4,
        // the function at 5 and the arguments at 6 and 7, so top + 1 names it. A 0 tells Lua there
        // is no handler.
        if (lua_pcall(L, 2, 1, handled ? top + 1 : 0) != LUA_OK)
        {
            const char* text = lua_tostring(L, -1);
            // The text is copied before the stack is cut back, since Lua may collect the string
            // once it is popped.
            String message(text ? text : "Unknown Lua error.");
            lua_settop(L, top);
            ReportLuaError(message);
            return false;
        }
        if (lua_type(L, -1) == LUA_TBOOLEAN)
        {
            const bool accepted = lua_toboolean(L, -1) != 0;
            lua_settop(L, top);
            return accepted;
        }
        String message((std::string("Pick filter must return a boolean, got ") + luaL_typename(L, -1) + ".").c_str());
        lua_settop(L, top);
        ReportLuaError(message);
        return false;
    }
}
