/*
 * Orders vertices by their first differing field, so that they can be keys in sorted containers,
 * where two that agree in every compared field count as one, and lays a vertex's fields out as a
 * Lua table.
 */
#include "Models/Vertex.h"

#include "Math/iVec4.h"
#include "Scripting/LuaBinding.h"

namespace Veltrane
{
    bool Vertex::operator<(const Vertex& v) const
    {
        if (position != v.position) return position < v.position;
        if (normal != v.normal) return normal < v.normal;
        if (displacement != v.displacement) return displacement < v.displacement;
        if (texcoords != v.texcoords) return texcoords < v.texcoords;
        if (tangent != v.tangent) return tangent < v.tangent;
        if (bitangent != v.bitangent) return bitangent < v.bitangent;
        // From here the comparison turns round: larger weights, then larger bone indices, come
        // first. The order stays consistent, as each field keeps one direction.
        if (boneweights != v.boneweights) return boneweights > v.boneweights;
        for (int n = 0; n < 4; ++n)
            if (boneindices[n] != v.boneindices[n]) return boneindices[n] > v.boneindices[n];
        // Sorted containers need false for equal vertices.
        return false;
    }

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
}
