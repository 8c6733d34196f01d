/*
 * Defines a lexicographic order over vertices: the first compared field that differs decides, and
 * later ones are not looked at.
 */
#include "Graphics/Vertex.h"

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
        if (boneweights != v.boneweights) return boneweights > v.boneweights;
        for (int n = 0; n < 4; ++n)
            if (boneindices[n] != v.boneindices[n]) return boneindices[n] > v.boneindices[n];
        // Vertices that differ only in colour or edge normal end here both ways round, so they
        // count as equivalent.
        return false;
    }
}
