// The script faces of the model records.

#include "Models/ModelBindings.h"

#include "Math/Vec3.h"
#include "Math/Vec4.h"
#include "Math/iVec4.h"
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
        }

        void BindModels(lua_State* L)
        {
            ModelBindingsDetail::BindVertex(L);
        }
    }
}
