// Shapes built in code. Vertex order, texture coordinates, displacements
// and primitive flags are part of what these functions promise: scripts
// and saved scenes address vertices and primitives by number, and the
// displacement and flag values tell the tessellation which edges may move.
//
// Displacement 0 pins a vertex on a seam or rim so that displaced surfaces
// of neighbouring faces stay closed; flags other than 15 mark edges the
// hard-edge pass would otherwise find (17 and 18 the cap rims, 5 the
// side's vertical edges, 6 and 7 the cone's slanted ones).

#include <cmath>
#include <numbers>

#include "Math/Mat4.h"
#include "Models/Lod.h"
#include "Models/Mesh.h"
#include "Models/Model.h"

namespace Veltrane
{
    namespace ShapesDetail
    {
        constexpr float DegreesToRadians = std::numbers::pi_v<float> / 180.0f;

        // The angle of column j of a ring of sides columns, in degrees.
        float ColumnDegrees(int j, int sides)
        {
            // Rings hold sides + 1 vertices: column sides, at 360 degrees, stands where column 0
            // does but carries its own texture coordinate, so the texture can close at the seam.
            return 360.0f * float(j) / float(sides);
        }

        float ColumnAngle(int j, int sides)
        {
            return ColumnDegrees(j, sides) * DegreesToRadians;
        }

        // The shape's bounds are its mesh's; it stands at the origin.
        void PlaceShape(Model& model)
        {
            model.UpdateBounds(BOUNDS_LOCAL | BOUNDS_GLOBAL);
            model.UpdateOctreePlacement(false);
        }

        // Bounds and tangents are computed from the mesh as it stands, so this belongs after the
        // last vertex and primitive have been added.
        void FinishMesh(Mesh& mesh)
        {
            mesh.UpdateBounds();
            mesh.UpdateTangents();
            mesh.MarkModified();
        }

        // The two triangles, or the quad, of the cell whose last corner is
        // vertex v in a grid of cols + 1 vertices per row.
        void AddGridCell(Mesh& mesh, uint32_t v, uint32_t cols, bool quads)
        {
            // Rows must lie one after another in the mesh, so v - cols - 1 is the neighbour in the
            // previous row and v - cols - 2 the one diagonally across. With cols 2 and v 4, the
            // cell is 4, 3, 0, 1. Callers skip the first row and column, where these unsigned
            // subtractions would leave the grid.
            if (quads)
                mesh.AddPrimitive(v, v - 1, v - cols - 2, v - cols - 1, 15);
            else
            {
                // Both triangles share the diagonal from v - cols - 2 to v and are wound opposite
                // to the quad above.
                mesh.AddPrimitive(v - 1, v, v - cols - 2, 15);
                mesh.AddPrimitive(v - cols - 2, v, v - cols - 1, 15);
            }
        }
    }

    // The plane lies in x and z around the origin and faces up. Vertex j of row i has the number i
    // x (xsegs + 1) + j. Types other than quads give triangles, and a segment count below 1, which
    // would divide by zero, gives no model.
    std::shared_ptr<Model> CreatePlane(std::shared_ptr<World> world, float width, float height, int xsegs, int ysegs,
                                       MeshPrimitives type)
    {
        if (xsegs < 1 || ysegs < 1) return nullptr;
        auto model = CreateModel(std::move(world));
        const bool quads = type == MESH_QUADS;
        auto mesh = model->AddMesh(quads ? MESH_QUADS : MESH_TRIANGLES, 0);
        for (int i = 0; i <= ysegs; ++i)
            for (int j = 0; j <= xsegs; ++j)
            {
                const float u = float(j) / float(xsegs), v = float(i) / float(ysegs);
                float displacement = 1.0f;
                // A border is pinned only where its direction has inner vertices. With one segment
                // every vertex lies on that border, and pinning would leave nothing to displace.
                if (xsegs > 1 && (j == 0 || j == xsegs)) displacement = 0.0f;
                if (ysegs > 1 && (i == 0 || i == ysegs)) displacement = 0.0f;
                const uint32_t n = mesh->AddVertex((u - 0.5f) * width, 0.0f, (v - 0.5f) * height, 0.0f, 1.0f, 0.0f,
                                                   u, v, displacement);
                // The cell is added as soon as its last corner exists, so primitives follow the
                // same row order as the vertices.
                if (i > 0 && j > 0) ShapesDetail::AddGridCell(*mesh, n, uint32_t(xsegs), quads);
            }
        ShapesDetail::FinishMesh(*mesh);
        ShapesDetail::PlaceShape(*model);
        return model;
    }

    // One segment each way gives 24 vertices and 12 triangles, four vertices to a face.
    std::shared_ptr<Model> CreateBox(std::shared_ptr<World> world, float size)
    {
        return CreateBox(std::move(world), size, size, size, 1, 1, 1, MESH_TRIANGLES);
    }

    // Each face is a grid of its own, so vertices along the box's edges are repeated, each copy
    // with its face's normal and texture coordinates.
    std::shared_ptr<Model> CreateBox(std::shared_ptr<World> world, float width, float height, float depth, int xsegs,
                                     int ysegs, int zsegs, MeshPrimitives type)
    {
        if (xsegs < 1 || ysegs < 1 || zsegs < 1) return nullptr;
        // A model of no mesh is no box.
        if (type < MESH_POINTS || type > MESH_QUADS) return nullptr;
        auto model = CreateModel(std::move(world));
        auto mesh = model->AddMesh(type, 0);
        struct Face
        {
            Vec3 normal;
            int cols, rows;
        };
        // The order of the faces fixes the vertex numbers: with one segment each way, the top
        // face, third in the list, starts at vertex 8. Columns run along z on the two x faces and
        // along x on the others.
        const Face faces[6] = {{Vec3(1, 0, 0), zsegs, ysegs},  {Vec3(-1, 0, 0), zsegs, ysegs},
                               {Vec3(0, 1, 0), xsegs, zsegs},  {Vec3(0, -1, 0), xsegs, zsegs},
                               {Vec3(0, 0, 1), xsegs, ysegs},  {Vec3(0, 0, -1), xsegs, ysegs}};
        const Vec3 extent(width, height, depth);
        for (int f = 0; f < 6; ++f)
        {
            const Face& face = faces[f];
            for (int i = 0; i <= face.rows; ++i)
                for (int j = 0; j <= face.cols; ++j)
                {
                    const float a = float(j) / float(face.cols) - 0.5f, b = float(i) / float(face.rows) - 0.5f;
                    Vec3 unit;
                    // The sign of a differs between opposite faces so that the one winding in
                    // AddGridCell turns every face outward. Changing a sign here turns that face
                    // inside out.
                    switch (f)
                    {
                    case 0: unit = Vec3(0.5f, b, a); break;
                    case 1: unit = Vec3(-0.5f, b, -a); break;
                    case 2: unit = Vec3(a, 0.5f, b); break;
                    case 3: unit = Vec3(-a, -0.5f, b); break;
                    case 4: unit = Vec3(-a, b, 0.5f); break;
                    default: unit = Vec3(a, b, -0.5f); break;
                    }
                    float displacement = 1.0f;
                    // Every face pins its first and last rows once it has more than one; only the
                    // top and bottom faces pin their outer columns as well.
                    if (face.rows > 1 && (i == 0 || i == face.rows)) displacement = 0.0f;
                    if ((f == 2 || f == 3) && face.cols > 1 && (j == 0 || j == face.cols)) displacement = 0.0f;
                    // The unit box runs from -0.5 to 0.5, so a width of 4 puts x between -2 and 2.
                    const Vec3 p(unit.x * extent.x, unit.y * extent.y, unit.z * extent.z);
                    const uint32_t n =
                        mesh->AddVertex(p.x, p.y, p.z, face.normal.x, face.normal.y, face.normal.z,
                                        float(j) / float(face.cols), 1.0f - float(i) / float(face.rows), displacement);
                    if (i > 0 && j > 0) ShapesDetail::AddGridCell(*mesh, n, uint32_t(face.cols), type == MESH_QUADS);
                }
        }
        mesh->UpdateTangents();
        mesh->UpdateBounds();
        ShapesDetail::PlaceShape(*model);
        return model;
    }

    // The caps form one triangle mesh and the side a separate quad mesh. The caps are added first,
    // so the side is the second mesh with caps and the only one when capsegs is 0 or less. Fewer
    // than 3 sides or no height segment gives no model.
    std::shared_ptr<Model> CreateCylinder(std::shared_ptr<World> world, float radius, float height, int sides,
                                          int heightsegs, int capsegs)
    {
        if (sides < 3 || heightsegs < 1) return nullptr;
        auto model = CreateModel(std::move(world));
        const uint32_t s = uint32_t(sides);
        if (capsegs > 0)
        {
            auto caps = model->AddMesh(MESH_TRIANGLES, 0);
            for (int cap = 0; cap < 2; ++cap)
            {
                const float y = cap == 0 ? height * 0.5f : -height * 0.5f;
                const float ny = cap == 0 ? 1.0f : -1.0f;
                for (int r = 0; r <= capsegs; ++r)
                {
                    // Ring 0 is the rim and ring capsegs the centre. With radius 1 and two cap
                    // segments, the radii are 1, 0.5 and 0.
                    const float ring = (1.0f - float(r) / float(capsegs)) * radius;
                    // Only the primitives between the rim and the next ring carry the rim flag, 17
                    // on top and 18 below.
                    const uint32_t flags = r == 1 ? (cap == 0 ? 17u : 18u) : 0u;
                    if (r == capsegs)
                    {
                        // The last ring shrinks to a single vertex, and a fan joins it to the s +
                        // 1 vertices just before it. With 4 sides and one cap segment the centre
                        // is vertex 5 on the top cap, and its first triangle is 5, 1, 0.
                        const uint32_t c = caps->AddVertex(0.0f, y, 0.0f, 0.0f, ny, 0.0f, 0.5f, 0.5f, 1.0f);
                        for (uint32_t j = 0; j < s; ++j)
                        {
                            // The bottom cap swaps two corners, so it faces down where the top one
                            // faces up.
                            if (cap == 0)
                                caps->AddPrimitive(c, c - s + j, c - s + j - 1, flags);
                            else
                                caps->AddPrimitive(c - s + j, c, c - s + j - 1, flags);
                        }
                        continue;
                    }
                    for (int j = 0; j <= sides; ++j)
                    {
                        const float t = ShapesDetail::ColumnAngle(j, sides);
                        const float x = std::cos(t) * ring, z = std::sin(t) * ring;
                        // Texture coordinates come from the position itself, not from its share of
                        // the radius. A radius of 0.5 covers 0 to 1 exactly, while a radius of 2
                        // runs from -1.5 to 2.5.
                        const uint32_t v =
                            caps->AddVertex(x, y, z, 0.0f, ny, 0.0f, x + 0.5f, z + 0.5f, r == 0 ? 0.0f : 1.0f);
                        // The rim's ordinary normal points along the axis like the rest of the
                        // cap; the edge normal records the outward direction, towards the side
                        // that meets it here.
                        if (r == 0) caps->SetVertexEdgeNormal(v, Vec3(x, 0.0f, z).Normalize());
                        // The rim ring has no ring before it and column 0 no column before it, so
                        // the indices below would reach outside this cap.
                        if (r == 0 || j == 0) continue;
                        if (cap == 0)
                        {
                            caps->AddPrimitive(v - 1, v, v - s - 1, 15);
                            caps->AddPrimitive(v - 1, v - s - 1, v - s - 2, flags);
                        }
                        else
                        {
                            caps->AddPrimitive(v, v - 1, v - s - 1, flags);
                            caps->AddPrimitive(v - 1, v - s - 2, v - s - 1, flags);
                        }
                    }
                }
            }
            ShapesDetail::FinishMesh(*caps);
        }
        auto side = model->AddMesh(MESH_QUADS, 0);
        for (int i = 0; i <= heightsegs; ++i)
            for (int j = 0; j <= sides; ++j)
            {
                const float t = ShapesDetail::ColumnAngle(j, sides);
                const float c = std::cos(t), sn = std::sin(t);
                // The rim is pinned only if there is a cap to stay joined to and a row in between
                // that can still move.
                const bool rim = heightsegs > 1 && capsegs > 0 && (i == 0 || i == heightsegs);
                // The cone's texture mapping, so both wrap a texture alike.
                const uint32_t v = side->AddVertex(c * radius, (float(i) / float(heightsegs) - 0.5f) * height,
                                                   sn * radius, c, 0.0f, sn, 2.0f * float(j) / float(sides),
                                                   1.0f - float(i + 1) / float(heightsegs), rim ? 0.0f : 1.0f);
                // The corners follow the quad order of AddGridCell, with s as the number of
                // columns; only the flags differ.
                if (i > 0 && j > 0) side->AddPrimitive(v, v - 1, v - s - 2, v - s - 1, 5);
            }
        ShapesDetail::FinishMesh(*side);
        ShapesDetail::PlaceShape(*model);
        return model;
    }

    // Base and side share one triangle mesh, the base's vertices first. Without cap segments the
    // side starts at vertex 0.
    std::shared_ptr<Model> CreateCone(std::shared_ptr<World> world, float radius, float height, int sides,
                                      int heightsegs, int capsegs)
    {
        if (sides < 3 || heightsegs < 1) return nullptr;
        auto model = CreateModel(std::move(world));
        auto mesh = model->AddMesh(MESH_TRIANGLES, 0);
        const uint32_t s = uint32_t(sides);
        const float bottom = -height * 0.5f;
        // Testing capsegs inside the condition skips the base entirely when there are no cap
        // segments, before anything is divided by them.
        for (int r = 0; capsegs > 0 && r <= capsegs; ++r)
        {
            const float ring = (1.0f - float(r) / float(capsegs)) * radius;
            const uint32_t flags = r == 1 ? 18u : 16u;
            if (r == capsegs)
            {
                const uint32_t c = mesh->AddVertex(0.0f, bottom, 0.0f, 0.0f, -1.0f, 0.0f, 0.5f, 0.5f, 1.0f);
                // This is the same fan, with the same winding, as the cylinder's bottom cap.
                for (uint32_t j = 0; j < s; ++j) mesh->AddPrimitive(c - s + j, c, c - s + j - 1, flags);
                continue;
            }
            for (int j = 0; j <= sides; ++j)
            {
                const float t = ShapesDetail::ColumnAngle(j, sides);
                const float x = std::cos(t) * ring, z = std::sin(t) * ring;
                const uint32_t v =
                    mesh->AddVertex(x, bottom, z, 0.0f, -1.0f, 0.0f, x + 0.5f, z + 0.5f, r == 0 ? 0.0f : 1.0f);
                if (r == 0) mesh->SetVertexEdgeNormal(v, Vec3(x, 0.0f, z).Normalize());
                if (r == 0 || j == 0) continue;
                mesh->AddPrimitive(v, v - 1, v - s - 1, 15);
                mesh->AddPrimitive(v - 1, v - s - 2, v - s - 1, flags);
            }
        }
        // The slope is the side's angle above the base in degrees, from the height over the slant
        // length. Height 3 and radius 4 give a slant of 5 and about 36.9 degrees.
        const float slope =
            std::asin(height / std::sqrt(height * height + radius * radius)) / ShapesDetail::DegreesToRadians;
        for (int i = 0; i <= heightsegs; ++i)
            for (int j = 0; j <= sides; ++j)
            {
                const float t = ShapesDetail::ColumnAngle(j, sides);
                const float c = std::cos(t), sn = std::sin(t);
                Mat4 rotation;
                rotation.SetRotation(-slope, ShapesDetail::ColumnDegrees(j, sides) - 90.0f, 0.0f);
                const Vec3 normal = Vec3(rotation.k.x, rotation.k.y, rotation.k.z).Normalize();
                // The ring radius falls evenly from full size at the base to 0 at the apex.
                const float shrink = 1.0f - float(i) / float(heightsegs);
                float displacement = 1.0f;
                // The apex row and the row below it are always pinned, the base row only when
                // there is a cap and more than one segment. With 4 height segments and a cap, rows
                // 0, 3 and 4 stay put and rows 1 and 2 can move.
                if (i >= heightsegs - 1 || (heightsegs > 1 && capsegs > 0 && i == 0)) displacement = 0.0f;
                // The texture goes twice round, u running from 0 to 2. With 4 height segments v
                // falls from 0.75 at the base to -0.25 at the apex. The cylinder's side uses the
                // same formulas, so a change here has to be made there too.
                const uint32_t v = mesh->AddVertex(c * radius * shrink, (float(i) / float(heightsegs) - 0.5f) * height,
                                                   sn * radius * shrink, normal.x, normal.y, normal.z,
                                                   2.0f * float(j) / float(sides),
                                                   1.0f - float(i + 1) / float(heightsegs), displacement);
                if (i == 0) mesh->SetVertexEdgeNormal(v, Vec3(c, 0.0f, sn));
                if (i == 0 || j == 0) continue;
                // Below the last row a cell needs two triangles. In the last row v and v - 1
                // coincide at the apex, so the first triangle would have no area and only the
                // second is added.
                if (i < heightsegs)
                {
                    mesh->AddPrimitive(v, v - s - 2, v - 1, 7);
                    mesh->AddPrimitive(v - s - 2, v, v - s - 1, 7);
                }
                else
                    // The top row's vertices all stand at the apex.
                    mesh->AddPrimitive(v, v - s - 1, v - s - 2, 6);
            }
        // Tangents depend on normals, so the normals are updated before FinishMesh.
        mesh->UpdateNormals();
        ShapesDetail::FinishMesh(*mesh);
        ShapesDetail::PlaceShape(*model);
        return model;
    }

    // The sphere has segments steps from pole to pole and twice as many around. Vertices are not
    // shared between neighbouring groups or band cells: with 4 segments the caps take 48 vertices
    // and the bands 64. Fewer than 2 segments gives no model.
    std::shared_ptr<Model> CreateSphere(std::shared_ptr<World> world, float radius, int segments)
    {
        const int n = segments;
        if (n < 2) return nullptr;
        auto model = CreateModel(std::move(world));
        auto mesh = model->AddMesh(MESH_TRIANGLES, 0);
        // Longitude step k runs from 90 + k x 180 / n degrees, where u is
        // 2 - k / n, falling to 0 once round; ring i is at the polar angle
        // 180 x i / n degrees from the north pole.
        auto point = [radius](float polar, float longitude) {
            // Polar angle 0 is the north pole on +y. On the equator, longitude 90 points along +z
            // and longitude 180 along +x.
            const float p = polar * ShapesDetail::DegreesToRadians, a = longitude * ShapesDetail::DegreesToRadians;
            return Vec3(-radius * std::sin(p) * std::cos(a), radius * std::cos(p), radius * std::sin(p) * std::sin(a));
        };
        // The normals are left at zero here and filled in for all vertices by the loop near the
        // end.
        auto add = [&mesh](const Vec3& p, float u, float v, float displacement) {
            return mesh->AddVertex(p.x, p.y, p.z, 0.0f, 0.0f, 0.0f, u, v, displacement);
        };
        const Vec3 north(0.0f, radius, 0.0f), south(0.0f, -radius, 0.0f);
        if (n == 2)
        {
            // Two segments make an octahedron: four groups, each with its own copy of both poles
            // and two equator vertices. Group 0 has u 2 and 1.5 on the equator and 1.75 at the
            // poles, so the texture is centred on each triangle.
            for (int k = 0; k < 4; ++k)
            {
                // fmod brings 360 degrees back to 0, which the last group reaches at k = 3.
                const float a = std::fmod(90.0f + 90.0f * float(k), 360.0f);
                const float next = std::fmod(a + 90.0f, 360.0f);
                const float u = 2.0f - float(k) / 2.0f;
                const uint32_t top = add(north, u - 0.25f, 0.0f, 0.0f);
                const uint32_t bottom = add(south, u - 0.25f, 1.0f, 0.0f);
                const uint32_t here = add(point(90.0f, a), u, 0.5f, 1.0f);
                const uint32_t there = add(point(90.0f, next), u - 0.5f, 0.5f, 1.0f);
                mesh->AddPrimitive(top, here, there, 15);
                mesh->AddPrimitive(there, here, bottom, 15);
            }
        }
        else
        {
            const float step = 180.0f / float(n);
            // The longitude may pass 360 degrees: at k = 2n it is 450, the same direction as 90,
            // while u has fallen from 2 to 0. The seam thus closes in position but keeps separate
            // texture coordinates.
            auto longitude = [&](int k) { return 90.0f + float(k) * step; };
            auto u = [&](int k) { return 2.0f - float(k) / float(n); };
            // These are the rings nearest the poles, where caps and bands meet. With 4 segments
            // they lie at 45 and 135 degrees, with v 0.25 and 0.75.
            const float first = step, last = 180.0f - step;
            const float firstv = 1.0f / float(n), lastv = 1.0f - 1.0f / float(n);
            // The caps first, one group per step...
            for (int k = 0; k < 2 * n; ++k)
            {
                // Each cap triangle has its own pole vertex, with u halfway between its two ring
                // corners: for 4 segments, 1.875 between 2 and 1.75.
                const float middle = u(k) - 1.0f / float(2 * n);
                const uint32_t top = add(north, middle, 0.0f, 0.0f);
                const uint32_t bottom = add(south, middle, 1.0f, 0.0f);
                const uint32_t uphere = add(point(first, longitude(k)), u(k), firstv, 0.0f);
                const uint32_t downhere = add(point(last, longitude(k)), u(k), lastv, 0.0f);
                const uint32_t upthere = add(point(first, longitude(k + 1)), u(k + 1), firstv, 0.0f);
                const uint32_t downthere = add(point(last, longitude(k + 1)), u(k + 1), lastv, 0.0f);
                mesh->AddPrimitive(top, uphere, upthere, 15);
                mesh->AddPrimitive(downthere, downhere, bottom, 15);
            }
            // ...then the bands between them.
            for (int k = 0; k < 2 * n; ++k)
                for (int i = 1; i <= n - 2; ++i)
                {
                    const float upper = step * float(i), lower = step * float(i + 1);
                    const float uv = float(i) / float(n), lv = float(i + 1) / float(n);
                    // The caps pin the rings they share with the bands, so the bands must pin them
                    // too or the surface would open there when displaced. With 3 segments the only
                    // band touches both caps and is pinned on both rings.
                    const float ud = i == 1 ? 0.0f : 1.0f, ld = i == n - 2 ? 0.0f : 1.0f;
                    const uint32_t ul = add(point(upper, longitude(k)), u(k), uv, ud);
                    const uint32_t ll = add(point(lower, longitude(k)), u(k), lv, ld);
                    const uint32_t ur = add(point(upper, longitude(k + 1)), u(k + 1), uv, ud);
                    const uint32_t lr = add(point(lower, longitude(k + 1)), u(k + 1), lv, ld);
                    // Both triangles use the diagonal from upper right to lower left and keep the
                    // same winding.
                    mesh->AddPrimitive(ur, ul, ll, 15);
                    mesh->AddPrimitive(lr, ur, ll, 15);
                }
        }
        // The sphere is centred on the origin, so a vertex's direction from there is its normal.
        // This comes before the tangents, which need it.
        for (uint32_t v = 0, count = mesh->CountVertices(); v < count; ++v)
            mesh->SetVertexNormal(v, mesh->GetVertexPosition(v).Normalize());
        mesh->UpdateTangents();
        mesh->MarkModified();
        // The bounds are set from the radius, not measured: with 3 segments no ring lies on the
        // equator, and the vertices would reach only about 0.87 of the radius sideways.
        mesh->SetBounds(Aabb(Vec3(-radius, -radius, -radius), Vec3(radius, radius, radius)));
        model->UpdateBounds(BOUNDS_LOCAL | BOUNDS_GLOBAL | BOUNDS_RECURSIVE);
        model->UpdateOctreePlacement(false);
        return model;
    }

    // A box with edges of twice the radius is built and its vertices are moved onto the sphere, so
    // vertex and primitive numbers are those of CreateBox: 54 vertices for 2 segments, 9 to a
    // face.
    std::shared_ptr<Model> CreateCubeSphere(std::shared_ptr<World> world, float radius, int segments,
                                            MeshPrimitives type)
    {
        if (segments < 1) return nullptr;
        std::shared_ptr<Mesh> mesh;
        {
            // The box is only scaffolding, made without a world and released at the end of this
            // block; the mesh is copied out of it.
            auto box = CreateBox(nullptr, 2.0f * radius, 2.0f * radius, 2.0f * radius, segments, segments, segments,
                                 type);
            // CreateBox also refuses types outside its range. That is found out before a model is
            // created in the caller's world.
            if (!box) return nullptr;
            mesh = box->lods[0]->meshes[0]->Copy();
        }
        auto model = CreateModel(std::move(world));
        model->AddMesh(mesh, 0);
        for (uint32_t v = 0, count = mesh->CountVertices(); v < count; ++v)
        {
            // The direction from the centre is both the new normal and, times the radius, the new
            // position. For radius 1 the corner (1, 1, 1) moves to about 0.577 on each axis, while
            // a face's centre stays where it is.
            const Vec3 normal = mesh->GetVertexPosition(v).Normalize();
            mesh->SetVertexNormal(v, normal);
            mesh->SetVertexPosition(v, normal * radius);
            // The box pinned vertices along its edges. Here the copies meeting at an edge share
            // position and normal, so they can all move without parting.
            mesh->SetVertexDisplacement(v, 1.0f);
        }
        // The box's tangents matched its flat faces, so they are rebuilt from the new positions
        // and normals.
        mesh->UpdateTangents();
        mesh->MarkModified();
        model->UpdateBounds(BOUNDS_LOCAL | BOUNDS_GLOBAL | BOUNDS_RECURSIVE);
        return model;
    }
}
