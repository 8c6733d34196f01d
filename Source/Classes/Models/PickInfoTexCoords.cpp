// PickInfo::UpdateTexCoords lives with the meshes it reads: the record
// itself sits low in Math, where every pick can fill it.

#include <cmath>

#include "Core/Print.h"
#include "Core/WString.h"
#include "Math/MathFunctions.h"
#include "Math/PickInfo.h"
#include "Math/TransformFunctions.h"
#include "Models/Mesh.h"
#include "Scene/Entity.h"

namespace Veltrane
{
    void PickInfo::UpdateTexCoords()
    {
        if (texturesets < iVec2(0, 0) || texturesets > iVec2(1, 1)) RuntimeError(WString("Index out of range."));
        // A face numbers a primitive, so it is bounded by the primitives
        // (a closed mesh has about twice as many faces as vertices).
        if (!mesh || face < 0 || uint32_t(face) >= mesh->CountPrimitives()) return;
        const uint32_t c0 = mesh->GetPrimitiveVertex(uint32_t(face), 0);
        const uint32_t c1 = mesh->GetPrimitiveVertex(uint32_t(face), 1);
        const uint32_t c2 = mesh->GetPrimitiveVertex(uint32_t(face), 2);
        const Vec3 p0 = mesh->GetVertexPosition(c0);
        const Vec3 e1 = mesh->GetVertexPosition(c1) - p0;
        const Vec3 e2 = mesh->GetVertexPosition(c2) - p0;
        // The hit in the space the mesh's vertices are given in.
        const Vec3 local = entity ? TransformPoint(position, Mat4(), entity->GetMatrix(true)) : position;
        const Vec3 q = local - p0;
        for (int set = 0; set < 2; ++set)
        {
            const Vec2 t0 = mesh->GetVertexTexCoords(c0, set);
            const Vec2 t1 = mesh->GetVertexTexCoords(c1, set);
            const Vec2 t2 = mesh->GetVertexTexCoords(c2, set);
            const float du1 = t1.x - t0.x, dv1 = t1.y - t0.y;
            const float du2 = t2.x - t0.x, dv2 = t2.y - t0.y;
            const float det = dv2 * du1 - dv1 * du2;
            if (det == 0.0f) return;
            const float s = Sign(1.0f / det);
            const Vec3 tangent = (e1 * dv2 - e2 * dv1) * s;
            const Vec3 bitangent = (e2 * du1 - e1 * du2) * s;
            const float lent = tangent.Length(), lenb = bitangent.Length();
            if (lent == 0.0f || lenb == 0.0f) return;
            texcoords[size_t(set)] = Vec2((tangent / lent).Dot(q) / lent + t0.x, (bitangent / lenb).Dot(q) / lenb + t0.y);
        }
    }
}
