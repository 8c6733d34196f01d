// The operations that compute or rewrite a mesh's geometry as a whole.
//
// Winding: a triangle (a, b, c) faces along (c - b) x (a - b). A quad
// (c0, c1, c2, c3) is split for its normal into (c0, c3, c1) and
// (c1, c3, c2), and into the triangles (c0, c2, c1) and (c2, c0, c3) when
// converted.

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <utility>

#include "Core/Print.h"
#include "Math/Mat4.h"
#include "Math/TransformFunctions.h"
#include "Math/dMat4.h"
#include "Models/Mesh.h"
#include "Physics/Collider.h"
#include "Physics/MeshCollider.h"
#include "Math/PickInfo.h"

namespace Veltrane
{
    namespace
    {
        // With a = (0,0,0), b = (1,0,0) and c = (0,1,0) this is (-1,1,0) x (-1,0,0) = (0,0,1): a
        // triangle counter-clockwise in the xy plane faces +z.
        inline Vec3 FaceNormal(const Vec3& a, const Vec3& b, const Vec3& c)
        {
            return (c - b).Cross(a - b).Normalize();
        }

        inline Vec3 ToVec3(const dVec3& v)
        {
            return Vec3(float(v.x), float(v.y), float(v.z));
        }

        // The vertex numbers of a primitive's corners, for loops over every
        // primitive after the indices were checked once.
        struct Corners
        {
            // A reference, not a copy, so a Corners must not outlive the array it reads.
            const std::vector<uint32_t>& indices;
            uint32_t size;

            uint32_t operator()(uint32_t primitive, uint32_t corner) const
            {
                // Widened before multiplying so a large primitive number cannot wrap at 32 bits.
                // Corner 1 of quad 2 is position 2 * 4 + 1 = 9; without indices 9 is the vertex
                // itself. Nothing is range-checked here, so callers run AssertIndicesInRange
                // first.
                std::size_t n = std::size_t(primitive) * size + corner;
                return indices.empty() ? static_cast<uint32_t>(n) : indices[n];
            }
        };

        // A vertex's new position and directions when appended through a pair
        // of spaces.
        struct Carried
        {
            Vec3 position, normal, tangent, bitangent;
        };

        // Which Carry runs follows from the matrix type AppendTransformed is instantiated with.
        // This one adds no normalising of its own to what the transform functions return.
        Carried Carry(const Vertex& v, const Mat4& from, const Mat4& to)
        {
            return {TransformPoint(v.position, from, to), TransformNormal(v.normal, from, to),
                    TransformNormal(v.tangent, from, to), TransformNormal(v.bitangent, from, to)};
        }

        // In double precision: the normal normalised after carrying, the
        // tangent and bitangent before.
        Carried Carry(const Vertex& v, const dMat4& from, const dMat4& to)
        {
            // The work stays in doubles and is narrowed to float last, so large translations in
            // the two spaces can cancel before precision is lost.
            return {ToVec3(TransformPoint(dVec3(v.position), from, to)),
                    ToVec3(TransformVector(dVec3(v.normal), from, to).Normalize()),
                    ToVec3(TransformVector(dVec3(v.tangent.Normalize()), from, to)),
                    ToVec3(TransformVector(dVec3(v.bitangent.Normalize()), from, to))};
        }
    }

    void Mesh::UpdateBounds()
    {
        if (vertices.empty())
        {
            bounds = Aabb();
            return;
        }
        // The first point replaces the old minimum and maximum, so a box that was larger before
        // can shrink.
        for (std::size_t n = 0; n < vertices.size(); ++n) GrowBounds(vertices[n].position, n == 0);
        bounds.Update();
        MarkModified();
    }

    void Mesh::UpdateNormals()
    {
        if (polygonvertices < MESH_TRIANGLES) return;
        // Checked before anything is written, because the loops below index the vertices directly.
        AssertIndicesInRange();
        const uint32_t size = polygonvertices;
        Corners corner{indices, size};
        // The sum starts from the stored normal; summed in primitive order,
        // as the face normals would be listed per vertex.
        std::vector<Vec3> sums(vertices.size());
        // A fresh result therefore needs the normals zeroed beforehand; a second call starts from
        // the normals the first one left.
        for (std::size_t n = 0; n < vertices.size(); ++n) sums[n] = vertices[n].normal;
        const uint32_t count = CountPrimitives();
        for (uint32_t p = 0; p < count; ++p)
        {
            const Vec3& c0 = vertices[corner(p, 0)].position;
            const Vec3& c1 = vertices[corner(p, 1)].position;
            const Vec3& c2 = vertices[corner(p, 2)].position;
            // One half stands for the whole quad, the same half as part 0 of GetPrimitiveNormal,
            // so a bent quad is shaded by that half alone.
            Vec3 face = size == 3 ? FaceNormal(c0, c1, c2) : FaceNormal(c0, vertices[corner(p, 3)].position, c1);
            // Faces are added at unit length, so a large face weighs no more than a small one.
            // From a zero normal, faces (0,0,1) and (1,0,0) give about (0.71, 0, 0.71) once
            // normalised.
            for (uint32_t k = 0; k < size; ++k) sums[corner(p, k)] += face;
        }
        bool textured = false;
        for (std::size_t n = 0; n < vertices.size(); ++n)
        {
            vertices[n].normal = sums[n].Normalize();
            textured = textured || vertices[n].texcoords.x != 0.0f || vertices[n].texcoords.y != 0.0f;
        }
        // With every coordinate of set 0 at zero, each primitive's determinant in UpdateTangents
        // would be 0 and no tangent would come out, so the pass is skipped.
        if (textured) UpdateTangents();
        MarkModified();
    }

    // Solves, per primitive, for the direction in which the first texture coordinate grows across
    // the surface. Only the first three corners enter the calculation; a quad's fourth corner
    // receives the same tangent. Vertices that no usable primitive reaches keep the tangent they
    // had.
    bool Mesh::UpdateTangents()
    {
        if (polygonvertices < MESH_TRIANGLES) return false;
        AssertIndicesInRange();
        const uint32_t size = polygonvertices;
        Corners corner{indices, size};
        std::vector<bool> done(vertices.size(), false);
        const uint32_t count = CountPrimitives();
        for (uint32_t p = 0; p < count; ++p)
        {
            uint32_t c[4];
            bool finished = true;
            for (uint32_t k = 0; k < size; ++k)
            {
                c[k] = corner(p, k);
                finished = finished && done[c[k]];
            }
            // Skips primitives with nothing left to fill, and those whose first three corners
            // repeat a vertex and so span no surface.
            if (finished || c[0] == c[1] || c[1] == c[2] || c[0] == c[2]) continue;

            const Vertex& v0 = vertices[c[0]];
            const Vertex& v1 = vertices[c[1]];
            const Vertex& v2 = vertices[c[2]];
            Vec3 e1 = v1.position - v0.position, e2 = v2.position - v0.position;
            float du1 = v1.texcoords.x - v0.texcoords.x, dv1 = v1.texcoords.y - v0.texcoords.y;
            float du2 = v2.texcoords.x - v0.texcoords.x, dv2 = v2.texcoords.y - v0.texcoords.y;
            // Twice the signed area of the corners in texture space. Zero means the coordinates
            // collapse to a line or point and define no direction; a later primitive may still
            // serve these vertices.
            float det = du1 * dv2 - du2 * dv1;
            if (det == 0.0f) continue;
            // Only the sign of the determinant matters, as the tangent is normalised afterwards.
            // With e1 = (1,0,0), e2 = (0,1,0) and coordinates (0,0), (1,0), (0,1) the tangent is
            // (1,0,0); with the second coordinate mirrored to (-1,0) the determinant is -1 and the
            // tangent (-1,0,0).
            float sign = 1.0f / det >= 0.0f ? 1.0f : -1.0f;
            Vec3 tangent = (e1 * dv2 - e2 * dv1) * sign;
            Vec3 bitangent = (e2 * du1 - e1 * du2) * sign;
            // The bitangent serves only as a test for degenerate input here; just the tangent is
            // stored.
            if (tangent.Length() == 0.0f || bitangent.Length() == 0.0f) continue;
            tangent = tangent.Normalize();
            for (uint32_t k = 0; k < size; ++k)
            {
                // The first primitive to reach a vertex decides its tangent; later ones neither
                // replace nor average it.
                if (done[c[k]]) continue;
                done[c[k]] = true;
                vertices[c[k]].tangent = tangent;
            }
        }
        MarkModified();
        return true;
    }

    // Counts how many primitives use each edge, then raises the ends of the shared ones. For
    // triangles (0,1,2) and (2,1,3) only edge 1-2 is counted twice, so vertices 1 and 2 get 1
    // while 0 and 3 stay at 0.
    void Mesh::UpdateDisplacement()
    {
        const uint32_t count = CountPrimitives();
        // The loop reads corner 2, which points and lines do not have. A mesh without primitives
        // passes and merely has its displacements cleared.
        if (count > 0) Assert(polygonvertices >= MESH_TRIANGLES);
        AssertIndicesInRange();
        Corners corner{indices, uint32_t(polygonvertices)};
        for (Vertex& vertex : vertices) vertex.displacement = 0.0f;
        std::unordered_map<uint64_t, uint32_t> uses;
        uses.reserve(std::size_t(count) * 3);
        // The lower vertex goes in the high half, so neighbours that run along an edge in opposite
        // directions share one entry: 3-7 and 7-3 both become 3 << 32 | 7.
        auto key = [](uint32_t a, uint32_t b) { return a < b ? uint64_t(a) << 32 | b : uint64_t(b) << 32 | a; };
        for (uint32_t p = 0; p < count; ++p)
        {
            uint32_t c0 = corner(p, 0), c1 = corner(p, 1), c2 = corner(p, 2);
            ++uses[key(c0, c1)];
            ++uses[key(c1, c2)];
            ++uses[key(c2, c0)];
        }
        // Edges on an open border keep their vertices undisplaced.
        for (const auto& [edge, users] : uses)
        {
            if (users < 2) continue;
            vertices[edge >> 32].displacement = 1.0f;
            vertices[edge & 0xFFFFFFFFu].displacement = 1.0f;
        }
    }

    // Normals are left alone, so call UpdateNormals separately where they are needed. A point or
    // line mesh that has primitives fails the assertion in UpdateDisplacement, after its bounds
    // were already rebuilt.
    void Mesh::Finalize()
    {
        UpdateBounds();
        UpdateTangents();
        UpdateDisplacement();
        // UpdateDisplacement does not mark the mesh, and UpdateBounds returns early without
        // vertices, so this call covers both.
        MarkModified();
    }

    void Mesh::Recenter(bool x, bool y, bool z)
    {
        // The centre is read below, so it is first brought in line with the minimum and maximum.
        bounds.Update();
        // A box from 2 to 6 on x has its centre at 4 and is moved by -4, to -2 to 2. Each
        // Translate shifts the centre on its own axis only, so the values read for the other axes
        // still hold.
        if (x) Translate(-bounds.center.x, 0.0f, 0.0f);
        if (y) Translate(0.0f, -bounds.center.y, 0.0f);
        if (z) Translate(0.0f, 0.0f, -bounds.center.z);
        bounds.Update();
    }

    void Mesh::Translate(float x, float y, float z)
    {
        Vec3 offset(x, y, z);
        for (Vertex& vertex : vertices) vertex.position += offset;
        // Moving changes neither size nor radius, so shifting the box replaces a pass over the
        // vertices and also preserves bounds given through SetBounds.
        bounds.min += offset;
        bounds.max += offset;
        bounds.center += offset;
        // Pick geometry was built from the old positions and would report hits where the mesh no
        // longer is.
        ClearPickCollider();
        MarkModified();
    }

    void Mesh::Transform(const Mat4& matrix)
    {
        // The transform functions convert from one space to another; the identity as destination
        // applies the matrix alone.
        const Mat4 identity;
        for (std::size_t n = 0; n < vertices.size(); ++n)
        {
            Vertex& v = vertices[n];
            v.position = TransformPoint(v.position, matrix, identity);
            v.normal = TransformVector(v.normal, matrix, identity);
            v.tangent = TransformVector(v.tangent, matrix, identity);
            v.bitangent = TransformVector(v.bitangent, matrix, identity);
            GrowBounds(v.position, n == 0);
        }
        // Without vertices no point has reset the box, so it stays as it was.
        if (!vertices.empty()) bounds.Update();
        ClearPickCollider();
        MarkModified();
    }

    // Turns about the mesh's own origin, not the centre of its bounds; call Recenter first to turn
    // a mesh about its middle.
    void Mesh::Rotate(float pitch, float yaw, float roll)
    {
        Mat4 rotation;
        rotation.SetRotation(pitch, yaw, roll);
        Transform(rotation);
    }

    // Scales away from the origin, so geometry off the origin also moves: x from 2 to 4 scaled by
    // 3 becomes 6 to 12.
    void Mesh::Scale(float x, float y, float z)
    {
        Mat4 scale;
        scale.MakeScale(Vec3(x, y, z));
        Transform(scale);
    }

    Vec3 Mesh::GetPrimitiveNormal(uint32_t primitive, int part)
    {
        // Both lookups check their range, so a bad primitive number or index value raises here.
        // Points never call this and return zero for any primitive number.
        auto position = [&](uint32_t corner) { return VertexAt(GetPrimitiveVertex(primitive, corner)).position; };
        switch (polygonvertices)
        {
        case MESH_LINES: return (position(0) - position(1)).Normalize();
        case MESH_TRIANGLES: return FaceNormal(position(0), position(1), position(2));
        case MESH_QUADS:
            // Quads face the other way round from triangles: corners (0,0,0), (1,0,0), (1,1,0),
            // (0,1,0) give (0,0,-1) here, while the first three taken as a triangle give (0,0,1).
            if (part == 0) return FaceNormal(position(0), position(3), position(1));
            if (part == 1) return FaceNormal(position(1), position(3), position(2));
            return Vec3();
        default: return Vec3();
        }
    }

    bool Mesh::IsPrimitiveFlat(uint32_t primitive, float tolerance)
    {
        Vec3 face = GetPrimitiveNormal(primitive, 0);
        // The product keeps its sign, so a normal pointing away from the face is not flat. A
        // tolerance of 0.01 accepts unit normals up to about 8 degrees off. Quads are compared
        // with their part 0 face only.
        for (uint32_t k = 0; k < uint32_t(polygonvertices); ++k)
            if (VertexAt(GetPrimitiveVertex(primitive, k)).normal.Dot(face) < 1.0f - tolerance) return false;
        return true;
    }

    bool Mesh::NormalsDiffer(uint32_t a, uint32_t b, float tolerance)
    {
        const Vec3& na = VertexAt(a).normal;
        const Vec3& nb = VertexAt(b).normal;
        bool zeroa = na == Vec3(), zerob = nb == Vec3();
        if (zeroa || zerob) return zeroa != zerob;
        // Assumes unit normals. With tolerance 0.1 a product of 0.85 differs, since 0.9 > 0.85,
        // while 0.95 or -0.95 does not.
        return 1.0f - tolerance > std::fabs(na.Dot(nb));
    }

    Vec3 Mesh::GetVertexEdgeNormal(uint32_t vertex)
    {
        return VertexAt(vertex).edgenormal;
    }

    void Mesh::SetVertexEdgeNormal(uint32_t vertex, const Vec3& direction)
    {
        VertexAt(vertex).edgenormal = direction;
    }

    void Mesh::ClearEdgeData()
    {
        for (MeshPrimitive& record : primitives) record.flags = 15;
        for (Vertex& vertex : vertices) vertex.edgenormal = Vec3();
    }

    // Only the extremes are taken from the box. They last until UpdateBounds, Finalize or
    // Transform rebuilds the bounds from the vertices.
    void Mesh::SetBounds(const Aabb& box)
    {
        bounds.min = box.min;
        bounds.max = box.max;
        bounds.Update();
    }

    void Mesh::Flip()
    {
        const uint32_t count = CountPrimitives();
        // Winding is reversed by swapping entries of the index array, so a mesh that relies on
        // vertex order has nothing to swap.
        if (count > 0) Assert(polygonvertices >= MESH_TRIANGLES && !indices.empty());
        const std::size_t size = polygonvertices;
        // Swapping corners 0 and 2 reverses quads as well: (0,1,2,3) becomes (2,1,0,3), the same
        // loop walked backwards.
        for (std::size_t first = 0; first < std::size_t(count) * size; first += size)
            std::swap(indices[first], indices[first + 2]);
        for (Vertex& vertex : vertices) vertex.normal = -vertex.normal;
        // The GPU must see the new winding and normals.
        MarkModified();
    }

    float Mesh::GetAverageEdgeLength()
    {
        AssertIndicesInRange();
        // Triples are taken regardless of the primitive size, and leftover indices are ignored: 8
        // indices make 2 triples.
        const std::size_t triples = indices.size() / 3;
        if (triples == 0) return 0.0f;
        double sum = 0.0;
        for (std::size_t t = 0; t < triples; ++t)
        {
            const Vec3& a = vertices[indices[t * 3]].position;
            const Vec3& b = vertices[indices[t * 3 + 1]].position;
            const Vec3& c = vertices[indices[t * 3 + 2]].position;
            // A triangle with sides 3, 4 and 5 contributes 5. The sum is kept in double so that
            // many small lengths are not lost in a large total.
            sum += std::max({(b - a).Length(), (c - b).Length(), (a - c).Length()});
        }
        return float(sum / double(triples));
    }

    bool Mesh::BuildPickCollider()
    {
        // Built aside and stored only on success. On failure the previous collider is dropped too,
        // so Pick cannot go on using outdated geometry.
        auto collider = std::make_shared<MeshCollider>();
        if (!collider->Build(vertices, indices, polygonvertices))
        {
            pickcollider.reset();
            return false;
        }
        pickcollider = std::move(collider);
        return true;
    }

    void Mesh::ClearPickCollider()
    {
        pickcollider.reset();
    }

    // Builds the pick geometry on first use and keeps it until ClearPickCollider. For quads the
    // collider's triangles 6 and 7 both report primitive 3.
    bool Mesh::Pick(const Vec3& p0, const Vec3& p1, PickInfo& pick, float radius, bool closest)
    {
        if (polygonvertices != MESH_TRIANGLES && polygonvertices != MESH_QUADS) return false;
        if (!pickcollider && !BuildPickCollider()) return false;
        if (!pickcollider->Pick(p0, p1, radius, closest, pick)) return false;
        // The collider holds each quad as two triangles.
        if (polygonvertices == MESH_QUADS) pick.face /= 2;
        // Set only on a hit, so after a miss the caller must not rely on the mesh in the pick.
        pick.mesh = std::static_pointer_cast<Mesh>(Self());
        return true;
    }

    std::shared_ptr<Collider> CreateMeshCollider(const std::shared_ptr<Mesh>& mesh, bool optimize)
    {
        if (!mesh) return nullptr;
        const MeshPrimitives size = mesh->GetPrimitiveSize();
        if (size != MESH_TRIANGLES && size != MESH_QUADS) return nullptr;
        const uint32_t count = mesh->CountPrimitives();
        // Positions are copied out, so later edits to the mesh do not reach the collider. An index
        // without a vertex raises in GetVertexPosition.
        std::vector<std::vector<Vec3>> polygons(count);
        for (uint32_t p = 0; p < count; ++p)
            for (uint32_t c = 0; c < uint32_t(size); ++c)
                polygons[p].push_back(mesh->GetVertexPosition(mesh->GetPrimitiveVertex(p, c)));
        return CreateMeshCollider(polygons, optimize);
    }

    std::shared_ptr<Mesh> ConvertPrimitives(const std::shared_ptr<Mesh>& mesh, MeshPrimitives target)
    {
        if (!mesh) return nullptr;
        const MeshPrimitives source = mesh->polygonvertices;
        const uint32_t count = mesh->CountPrimitives();
        if (source == MESH_QUADS && target == MESH_TRIANGLES)
        {
            auto result = CreateMesh(MESH_TRIANGLES);
            // All vertices are copied in the same order, so the quads' vertex numbers remain valid
            // in the new mesh.
            result->vertices = mesh->vertices;
            result->indices.reserve(std::size_t(count) * 6);
            for (uint32_t q = 0; q < count; ++q)
            {
                uint32_t c[4];
                for (uint32_t k = 0; k < 4; ++k) c[k] = mesh->GetPrimitiveVertex(q, k);
                // Both halves share the diagonal c0-c2 and keep the quad's facing, which is why
                // corners 1 and 2 change places.
                result->AddPrimitive(c[0], c[2], c[1], 15);
                result->AddPrimitive(c[2], c[0], c[3], 15);
            }
            // The vertices are the same, so the box is taken over, including one given through
            // SetBounds.
            result->bounds = mesh->bounds;
            result->MarkModified();
            return result;
        }
        if (source == MESH_TRIANGLES && target == MESH_QUADS)
        {
            auto result = CreateMesh(MESH_QUADS);
            // Only neighbours in index order are tried: triangles 0 and 1, then 2 and 3. Triangles
            // 1 and 2 are never joined, even where they share an edge.
            for (uint32_t k = 0; k < count / 2; ++k)
            {
                uint32_t a[3], b[3];
                for (uint32_t n = 0; n < 3; ++n)
                {
                    a[n] = mesh->GetPrimitiveVertex(2 * k, n);
                    b[n] = mesh->GetPrimitiveVertex(2 * k + 1, n);
                }
                uint32_t all[6] = {a[0], a[1], a[2], b[0], b[1], b[2]};
                // Sorting lets std::unique leave each vertex number once. Two proper triangles
                // sharing an edge leave exactly four.
                std::sort(all, all + 6);
                uint32_t* end = std::unique(all, all + 6);
                if (end - all != 4) continue;
                uint32_t shared[4], unshared[4];
                int sharedcount = 0, unsharedcount = 0;
                for (uint32_t* v = all; v != end; ++v)
                {
                    bool ina = std::find(a, a + 3, *v) != a + 3, inb = std::find(b, b + 3, *v) != b + 3;
                    if (ina && inb)
                        shared[sharedcount++] = *v;
                    else
                        unshared[unsharedcount++] = *v;
                }
                // Four distinct numbers do not prove a shared edge when a triangle repeats a
                // vertex: (0,1,2) and (2,3,3) share only vertex 2 and are dropped.
                if (sharedcount != 2) continue;
                // Ascending already: lower unshared, lower shared, higher
                // unshared, higher shared go round the quad.
                auto n = static_cast<uint32_t>(result->vertices.size());
                // Triangles (0,1,2) and (2,1,3) share 1 and 2, so the quad is built from 0, 1, 3,
                // 2. Each quad gets its own four copies, numbered n to n + 3.
                for (uint32_t v : {unshared[0], shared[0], unshared[1], shared[1]})
                    result->vertices.push_back(mesh->VertexAt(v));
                result->AddPrimitive(n, n + 1, n + 2, n + 3, 15);
            }
            // Only vertices of joined pairs were copied, so the source's box may be too large.
            // UpdateBounds leaves an empty result unmarked, hence the explicit mark after it.
            result->UpdateBounds();
            result->MarkModified();
            return result;
        }
        return nullptr;
    }

    // -- Appending --

    void Mesh::AppendTo(const std::shared_ptr<Mesh>& target)
    {
        Assert(target != nullptr);
        if (target->polygonvertices != polygonvertices) RuntimeError("Mesh polygon vertices do not match.");
        // Counts taken first and elements read by number: a mesh appended to
        // itself reads only what it had.
        const std::size_t vertexcount = vertices.size(), indexcount = indices.size();
        // Taken before any vertex is added: with 10 vertices in the target, this mesh's index 2
        // becomes 12.
        const auto offset = static_cast<uint32_t>(target->vertices.size());
        target->ClearPickCollider();
        target->vertices.reserve(target->vertices.size() + vertexcount);
        for (std::size_t n = 0; n < vertexcount; ++n) target->vertices.push_back(vertices[n]);
        target->indices.reserve(target->indices.size() + indexcount);
        for (std::size_t n = 0; n < indexcount; ++n) target->indices.push_back(indices[n] + offset);
        // An empty target's zero box takes in the origin.
        target->bounds.Merge(bounds);
        target->MarkModified();
    }

    void Mesh::AppendTo(const std::shared_ptr<Mesh>& target, const Mat4& matrix)
    {
        Assert(target != nullptr);
        if (target->polygonvertices != polygonvertices) RuntimeError("Mesh polygon vertices do not match.");
        const Mat4 identity;
        const std::size_t vertexcount = vertices.size(), indexcount = indices.size();
        const auto offset = static_cast<uint32_t>(target->vertices.size());
        target->ClearPickCollider();
        target->vertices.reserve(target->vertices.size() + vertexcount);
        for (std::size_t n = 0; n < vertexcount; ++n)
        {
            // A copy is changed, so this mesh keeps its own geometry.
            Vertex v = vertices[n];
            v.position = TransformPoint(v.position, matrix, identity);
            v.normal = TransformNormal(v.normal, matrix, identity);
            v.tangent = TransformNormal(v.tangent, matrix, identity);
            v.bitangent = TransformNormal(v.bitangent, matrix, identity);
            target->vertices.push_back(v);
            // Passing false widens the target's present box instead of restarting it from this
            // mesh's first point.
            target->GrowBounds(v.position, false);
        }
        target->bounds.Update();
        for (std::size_t n = 0; n < indexcount; ++n) target->AddIndice(indices[n] + offset);
        target->MarkModified();
    }

    // Shared by the Mat4 and dMat4 pairs. Vertices go in before indices, which are then moved past
    // the vertices the target had on entry.
    template <class M>
    void Mesh::AppendTransformed(Mesh& target, const M& from, const M& to)
    {
        if (target.polygonvertices != polygonvertices) RuntimeError("Mesh polygon vertices do not match.");
        const std::size_t vertexcount = vertices.size(), indexcount = indices.size();
        const auto offset = static_cast<uint32_t>(target.vertices.size());
        target.ClearPickCollider();
        if (from == to)
        {
            // Copied as they are; the target's bounds and modified state stay.
            for (std::size_t n = 0; n < vertexcount; ++n) target.vertices.push_back(vertices[n]);
        }
        else
        {
            for (std::size_t n = 0; n < vertexcount; ++n)
            {
                // Copied because the target may be this very mesh, and AddVertex can then
                // reallocate the array a reference would point into.
                const Vertex source = vertices[n];
                Carried carried = Carry(source, from, to);
                // AddVertex also widens the target's bounds. The texture coordinates and
                // displacement passed here are placeholders, overwritten below from the source.
                uint32_t added = target.AddVertex(carried.position, carried.normal, Vec2(), 1.0f);
                // Fetched only after AddVertex, since growing the array invalidates earlier
                // references.
                Vertex& v = target.vertices[added];
                v.tangent = carried.tangent;
                v.bitangent = carried.bitangent;
                v.texcoords = source.texcoords;
                v.boneweights = source.boneweights;
                std::copy(source.boneindices, source.boneindices + 4, v.boneindices);
                v.displacement = source.displacement;
            }
        }
        for (std::size_t n = 0; n < indexcount; ++n) target.indices.push_back(indices[n] + offset);
    }

    void Mesh::AppendTo(const std::shared_ptr<Mesh>& target, const Mat4& from, const Mat4& to)
    {
        Assert(target != nullptr);
        AppendTransformed(*target, from, to);
    }

    void Mesh::AppendTo(const std::shared_ptr<Mesh>& target, const dMat4& from, const dMat4& to)
    {
        Assert(target != nullptr);
        AppendTransformed(*target, from, to);
    }

    void Mesh::AppendTo(const std::shared_ptr<Mesh>& target, const dMat4& matrix)
    {
        // The default dMat4 is the destination space. A matrix equal to it takes the plain copy
        // branch of AppendTransformed, which leaves the target's bounds as they were.
        AppendTo(target, matrix, dMat4());
    }
}
