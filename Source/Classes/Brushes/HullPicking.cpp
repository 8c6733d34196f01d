// The convex hull's ray pick. The hull itself is geometry; picking also
// reads the faces' materials and fills the scene's pick record, so it is
// defined here, above the material and scene layers, rather than beside the
// hull's geometric tests.

#include "Math/Face.h"
#include "Math/ConvexHull.h"
#include "Models/Material.h"
#include "Math/PickInfo.h"

namespace Veltrane::Core
{
    bool ConvexHull::Pick(const Vec3& p0, const Vec3& p1, PickInfo& pick, float, bool, bool shadow)
    {
        for (size_t n = 0; n < faces.size(); ++n)
        {
            const Face& face = *faces[n];
            if (face.material && (!face.material->GetPickable() || (shadow && !face.material->GetShadow())))
                continue;
            Vec3 hit;
            if (!face.plane.IntersectsLine(p0, p1, hit, false, false, 0.0f)) continue;
            bool inside = true;
            for (size_t m = 0; m < faces.size() && inside; ++m)
                if (m != n && faces[m]->plane.DistanceToPoint(hit) > 0.0001f) inside = false;
            if (!inside) continue;
            pick.brushface = faces[n];
            pick.position = hit;
            pick.normal = face.plane.GetNormal();
            return true;
        }
        return false;
    }
}
