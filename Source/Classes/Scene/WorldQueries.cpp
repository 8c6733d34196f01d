// What an application asks a world about its entities: picks along a
// segment, entities in a box, entities by tag.

#include <lua.hpp>

#include "Core/WString.h"
#include "Scene/Entity.h"
#include "Scene/OctreeNode.h"
#include "Scene/World.h"
#include "Scripting/LuaBinding.h"
#include "Scripting/LuaErrors.h"
#include "Scripting/LuaState.h"

namespace Veltrane
{
    namespace
    {
        // A script's area function and the caller's extra object, handed to
        // the walk as its extra object: each walk carries its own, so a
        // function that starts another walk cannot clear this one's.
        class AreaFunction : public Object
        {
        public:
            LuaFunction function;
            std::shared_ptr<Object> extra;
        };

        // Runs once per entity the walk hands over. The cast below is unchecked and holds because
        // the script overload of ForEachEntityInArea, the one place that passes this callback,
        // always sends an AreaFunction with it.
        void CallAreaFunction(const std::shared_ptr<Entity>& entity, const std::shared_ptr<Object>& carrier)
        {
            const auto& area = static_cast<const AreaFunction&>(*carrier);
            lua_State* L = area.function.function.State();
            if (!L) return;
            // The handler is pushed first, so it sits at top + 1, the index lua_pcall is given.
            // With top at 3, the handler is at 4, the function at 5 and the arguments at 6 and 7.
            // lua_pcall leaves the handler behind, so both exits cut the stack back to top.
            const int top = lua_gettop(L);
            if (area.function.handler.Valid())
                area.function.handler.Push(L);
            else
                lua_pushcfunction(L, &Core::LuaTracebackHandler);
            area.function.function.Push(L);
            Lua::Push(L, entity);
            Lua::Push(L, area.extra);
            if (lua_pcall(L, 2, 0, top + 1) != LUA_OK)
            {
                const char* text = lua_tostring(L, -1);
                // Built before the stack is cut back, since Lua guarantees the pointer only while
                // its value is on the stack. The pointer is null when the error value is neither a
                // string nor a number.
                String message(text ? text : "Unknown Lua error.");
                lua_settop(L, top);
                ReportLuaError(message);
                return;
            }
            lua_settop(L, top);
        }
    }

    PickInfo World::Pick(const Vec3& p0, const Vec3& p1, float radius, bool closest, PickFilter filter,
                         std::shared_ptr<Object> extra)
    {
        PickInfo info;
        FlushChangedTerrains();
        UpdateOctree();
        if (!octree) return info;
        info.success = octree->Pick(p0, p1, info, radius, closest, filter, extra);
        if (!info.success) return info;
        // A negative distance is replaced by the hit's fraction of the segment: from (0,0,0) to
        // (0,0,10), a hit at (0,0,4) gives 0.4. A segment of zero length gives 0 instead of
        // dividing by zero.
        if (info.distance < 0.0f)
        {
            const float length = (p1 - p0).Length();
            info.distance = length > 0.0f ? (info.position - p0).Length() / length : 0.0f;
        }
        info.UpdateTexCoords();
        return info;
    }

    PickInfo World::Pick(float x0, float y0, float z0, float x1, float y1, float z1, float radius, bool closest,
                         PickFilter filter, std::shared_ptr<Object> extra)
    {
        return Pick(Vec3(x0, y0, z0), Vec3(x1, y1, z1), radius, closest, filter, std::move(extra));
    }

    std::vector<std::shared_ptr<Entity>> World::GetEntitiesInArea(const Vec3& min, const Vec3& max)
    {
        std::vector<std::shared_ptr<Entity>> result;
        FlushChangedTerrains();
        UpdateOctree();
        if (octree) octree->GetEntitiesInArea(Aabb(min, max), result);
        return result;
    }

    void World::ForEachEntityInArea(const Aabb& area, Core::OctreeCallback callback, std::shared_ptr<Object> extra)
    {
        FlushChangedTerrains();
        UpdateOctree();
        // A null callback skips the walk, but the pending updates above have been made by then.
        if (octree && callback) octree->ForEachEntityInArea(area, callback, extra);
    }

    void World::ForEachEntityInArea(const Aabb& area, const LuaFunction& function, std::shared_ptr<Object> extra)
    {
        // The walk has one slot for an extra object and the carrier takes it, so the script's own
        // extra travels inside. This local pointer keeps both alive until the walk returns.
        auto carrier = std::make_shared<AreaFunction>();
        carrier->function = function;
        carrier->extra = std::move(extra);
        ForEachEntityInArea(area, &CallAreaFunction, carrier);
    }

    std::vector<std::shared_ptr<Entity>> World::GetTaggedEntities(const WString& tag)
    {
        std::vector<std::shared_ptr<Entity>> result;
        // The lookup uses the lowercased tag, so "Enemy" and "ENEMY" reach the same entry.
        auto found = tags.find(tag.Lower());
        if (found == tags.end()) return result;
        // Entries are weak: those whose entity is gone are passed over and stay in the set, while
        // the result holds strong pointers.
        for (const auto& entry : found->second)
            if (std::shared_ptr<Entity> entity = entry.lock()) result.push_back(std::move(entity));
        return result;
    }
}
