// The script faces of the model records.

#include "Models/ModelBindings.h"

#include "Math/Vec3.h"
#include "Math/Vec4.h"
#include "Math/iVec4.h"
#include "Models/KeyFrame.h"
#include "Models/Sequence.h"
#include "Models/Vertex.h"
#include "Scripting/LuaBinding.h"

namespace Veltrane
{
    LuaReference Vertex::debug(lua_State* L) const
    {
        LuaReference table = Lua::NewTable(L);
        Lua::SetField(table, "position", position);
        Lua::SetField(table, "normal", normal);
        Lua::SetField(table, "texcoords", texcoords);
        Lua::SetField(table, "displacement", displacement);
        Lua::SetField(table, "boneweights", boneweights);
        Lua::SetField(table, "tangent", tangent);
        Lua::SetField(table, "bitangent", bitangent);
        Lua::SetField(table, "boneindices", iVec4(boneindices[0], boneindices[1], boneindices[2], boneindices[3]));
        return table;
    }

    LuaReference KeyFrame::debug(lua_State* L) const
    {
        LuaReference table = Lua::NewTable(L);
        Lua::SetField(table, "position", position);
        Lua::SetField(table, "rotation", rotation);
        Lua::SetField(table, "scale", scale);
        return table;
    }

    LuaReference Sequence::debug(lua_State* L)
    {
        LuaReference table = Object::debug(L);
        Lua::SetField(table, "keyframes", keyframes);
        Lua::SetField(table, "name", name.ToUtf8());
        Lua::SetField(table, "speed", speed);
        return table;
    }

    namespace Core
    {
        namespace ModelBindingsDetail
        {
            void BindVertex(lua_State* L)
            {
                Lua::Class<Vertex>(L, "VertexClass")
                    .Constructor<>()
                    .Field("position", &Vertex::position)
                    .Field("normal", &Vertex::normal)
                    .Field("texcoords", &Vertex::texcoords)
                    .Method("debug", &Vertex::debug)
                    .Meta("__lt", [](const Vertex& a, const Vertex& b) { return a < b; });
            }

            void BindSequence(lua_State* L)
            {
                Lua::Class<KeyFrame>(L, "KeyFrame").Method("debug", [](const KeyFrame& key, lua_State* state) {
                    return key.debug(state);
                });
                // The keys come as a copy: the animation threads read the
                // sequence's own list while scripts run.
                Lua::Class<Sequence>(L, "Sequence")
                    .Constructor<>()
                    .Field("speed", &Sequence::speed)
                    .ReadOnly("keyframes", [](Sequence& self) { return self.keyframes; });
            }
        }

        void BindModels(lua_State* L)
        {
            ModelBindingsDetail::BindVertex(L);
            ModelBindingsDetail::BindSequence(L);
        }
    }
}
