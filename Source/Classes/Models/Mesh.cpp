/*
 * Keeps a mesh's vertices, indices and primitive flags in main memory and sends them to a
 * RenderMesh, its mirror on the render thread. Edits such as AddVertex or SetVertexPosition change
 * the arrays and call MarkModified, which puts the mesh into a set held by the engine.
 * SubmitModifiedMeshes later walks that set and calls Submit, which checks the indices, converts
 * the vertices and posts the result as one command. Material, render layers, skinning and the
 * surface parameter do not wait for that: their setters post a command at once, and only when the
 * value changes.
 */
#include "Models/Mesh.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

#include <emmintrin.h>

#include "Core/GameEngine.h"
#include "Core/Print.h"
#include "Graphics/GPUVertex.h"
#include "Models/Material.h"
#include "Physics/MeshCollider.h"
#include "Render/RenderMesh.h"
#include "Render/SpareArrays.h"
#include "Graphics/RenderCommands.h"

namespace Veltrane
{
    namespace
    {
        // A corner position computed in 64 bits, so a huge primitive number
        // cannot wrap around to a valid position.
        inline uint64_t CornerPosition(uint32_t primitive, uint32_t size, uint32_t corner)
        {
            // The cast comes before the multiplication, so the product is 64 bits wide. Primitive
            // 1431655766 of size 3 starts at 4294967298, which fails the callers' range check; in
            // 32 bits it would wrap to 2 and pass.
            return uint64_t(primitive) * size + corner;
        }

        // Both messages are shared by FindIndexFault and Submit. They are string literals, so the
        // pointer FindIndexFault returns stays valid.
        const char* const InvalidSize = "Error: Invalid mesh indices array size.";
        const char* const IndexOutOfRange = "Error: Indice out of range.";

        // Whether every value lies below count, four at a time.
        bool AllBelow(const uint32_t* values, std::size_t length, std::size_t count)
        {
            if (length == 0) return true;
            // Nothing lies below zero, and count - 1 below would wrap to the largest value and let
            // everything pass.
            if (count == 0) return false;
            // A count this large exceeds every 32-bit value, and it would not fit the cast below.
            if (count > 0xFFFFFFFFu) return true;
            // Unsigned order through signed compares: both sides biased by 2^31.
            const __m128i bias = _mm_set1_epi32(INT32_MIN);
            // SSE2 compares signed integers only. With a count of 5, last stands for 4 and becomes
            // -2147483644, while the index 4294967295 becomes 2147483647 and is rightly found
            // greater. Without the bias that index would read as -1 and pass.
            const __m128i last = _mm_set1_epi32(static_cast<int32_t>(uint32_t(count - 1) ^ 0x80000000u));
            __m128i beyond = _mm_setzero_si128();
            std::size_t n = 0;
            for (; n + 4 <= length; n += 4)
            {
                __m128i v = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(values + n)), bias);
                // Failures are gathered across all groups instead of leaving early, which keeps a
                // branch out of the loop. One lane beyond the limit leaves bits set to the end.
                beyond = _mm_or_si128(beyond, _mm_cmpgt_epi32(v, last));
            }
            bool below = _mm_movemask_epi8(beyond) == 0;
            // The last one to three values do not fill a group of four and are compared singly.
            for (; n < length; ++n) below = below && values[n] < count;
            return below;
        }

        // The indices copied into out, checked in pieces while they are
        // in the cache: false when one is not below count.
        bool CopyIndicesBelow(const std::vector<uint32_t>& indices, std::size_t count, std::vector<uint32_t>& out)
        {
            // 8192 indices take 32 KB. An array of 10000 is handled as pieces of 8192 and 1808.
            constexpr std::size_t Piece = 8192;
            bool below = true;
            for (std::size_t first = 0; first < indices.size(); first += Piece)
            {
                std::size_t length = std::min(Piece, indices.size() - first);
                out.insert(out.end(), indices.begin() + first, indices.begin() + first + length);
                // out must be empty on entry, because the piece just copied is looked for at the
                // same offset as in the source. A bad piece does not stop the loop; the rest is
                // still copied and the result stays false.
                below = AllBelow(out.data() + first, length, count) && below;
            }
            return below;
        }
    }

    // The mirror exists from the start, so setters can post to it, but it is not initialized here.
    // CreateMesh posts Initialize once the mesh is filled.
    Mesh::Mesh() : rendermesh(std::make_shared<Render::RenderMesh>())
    {
    }

    Mesh::~Mesh()
    {
        // The release is posted rather than called, so that it runs on the render thread along
        // with the mirror's other commands.
        PostToRenderThread("Release", rendermesh, &Render::RenderMesh::Release);
    }

    std::shared_ptr<Mesh> CreateMesh(MeshPrimitives primitives, const std::vector<Vertex>& vertices,
                                     const std::vector<uint32_t>& indices)
    {
        // The explicit copies are temporaries, which select the overload that moves. Passing the
        // parameters on directly would call this same function again.
        return CreateMesh(primitives, std::vector<Vertex>(vertices), std::vector<uint32_t>(indices));
    }

    std::shared_ptr<Mesh> CreateMesh(MeshPrimitives primitives, std::vector<Vertex>&& vertices,
                                     std::vector<uint32_t>&& indices)
    {
        // The value of primitives doubles as the number of corners per primitive, so it must be in
        // range before it divides below. Empty indices pass the remainder test. A vertex used
        // twice in one primitive is not refused here; Validate reports it.
        if (primitives < MESH_POINTS || primitives > MESH_QUADS) return nullptr;
        if (indices.size() % std::size_t(primitives) != 0) return nullptr;
        for (uint32_t index : indices)
            if (index >= vertices.size()) return nullptr;

        auto mesh = std::make_shared<Mesh>();
        mesh->polygonvertices = primitives;
        // The mirror is not shared yet: written directly, not through a command.
        mesh->rendermesh->primitives = primitives;
        mesh->vertices = std::move(vertices);
        mesh->indices = std::move(indices);
        // Must follow the two moves, since the box is computed from the mesh's own vertices.
        mesh->UpdateBounds();
        PostToRenderThread("Initialize", mesh->rendermesh, &Render::RenderMesh::Initialize);
        return mesh;
    }

    // -- Vertices --

    Vertex& Mesh::VertexAt(uint32_t vertex)
    {
        // The shared range check of the vertex getters and setters. The reference is good until
        // the vertex array grows, so it must not be held across AddVertex.
        Assert(vertex < vertices.size());
        return vertices[vertex];
    }

    void Mesh::GrowBounds(const Vec3& point, bool first)
    {
        // The first point replaces the box instead of widening it, or whatever the box held before
        // would stay inside it. The caller runs bounds.Update afterwards, once min and max are
        // final.
        if (first)
        {
            bounds.min = bounds.max = point;
        }
        else
        {
            bounds.min = Vec3(std::min(bounds.min.x, point.x), std::min(bounds.min.y, point.y),
                              std::min(bounds.min.z, point.z));
            bounds.max = Vec3(std::max(bounds.max.x, point.x), std::max(bounds.max.y, point.y),
                              std::max(bounds.max.z, point.z));
        }
    }

    uint32_t Mesh::AddVertex(float x, float y, float z, float nx, float ny, float nz, float u, float v,
                             float displacement)
    {
        // The pick collider reflects the old shape, so edits that add vertices or indices or move
        // a position drop it.
        ClearPickCollider();
        vertices.emplace_back(Vec3(x, y, z), Vec3(nx, ny, nz), Vec2(u, v), displacement);
        auto index = static_cast<uint32_t>(vertices.size() - 1);
        GrowBounds(vertices.back().position, index == 0);
        bounds.Update();
        MarkModified();
        // A point mesh draws through its indices: every vertex is a primitive.
        if (polygonvertices == MESH_POINTS) AddIndice(index);
        return index;
    }

    uint32_t Mesh::AddVertex(const Vec3& position, const Vec3& normal, const Vec2& texcoords, float displacement)
    {
        return AddVertex(position.x, position.y, position.z, normal.x, normal.y, normal.z, texcoords.x, texcoords.y,
                         displacement);
    }

    // Searches from the front and returns the first vertex that is close enough. The search is
    // linear, so building a large mesh this way takes time that grows with the square of its
    // vertex count.
    uint32_t Mesh::FindOrAddVertex(const Vec3& position, const Vec3& normal, const Vec2& texcoords)
    {
        for (std::size_t n = 0; n < vertices.size(); ++n)
        {
            const Vertex& v = vertices[n];
            if ((v.position - position).Length() > 0.01f) continue;
            // For unit normals a dot product of 0.99 allows about 8 degrees between them. A zero
            // normal gives 0 and matches nothing, so such a vertex is added each time.
            if (v.normal.Dot(normal) < 0.99f) continue;
            // Only the first texture coordinate set takes part. The second set, the colour and the
            // displacement of a vertex found this way may differ from what the caller expects.
            Vec2 uv(v.texcoords.x, v.texcoords.y);
            if ((uv - texcoords).Length() > 0.01f) continue;
            return static_cast<uint32_t>(n);
        }
        return AddVertex(position, normal, texcoords, 1.0f);
    }

    void Mesh::SetVertexPosition(uint32_t vertex, float x, float y, float z)
    {
        // The box is not changed here, because shrinking it would need all the positions. Submit
        // rebuilds it from them.
        VertexAt(vertex).position = Vec3(x, y, z);
        ClearPickCollider();
        MarkModified();
    }

    void Mesh::SetVertexPosition(uint32_t vertex, const Vec3& position)
    {
        SetVertexPosition(vertex, position.x, position.y, position.z);
    }

    void Mesh::SetVertexNormal(uint32_t vertex, float x, float y, float z)
    {
        VertexAt(vertex).normal = Vec3(x, y, z);
        MarkModified();
    }

    void Mesh::SetVertexNormal(uint32_t vertex, const Vec3& normal)
    {
        SetVertexNormal(vertex, normal.x, normal.y, normal.z);
    }

    void Mesh::SetVertexTexCoords(uint32_t vertex, float u, float v, int set)
    {
        if (set != 0 && set != 1) RuntimeError("Index out of range");
        // One Vec4 holds both sets: x and y are set 0, z and w are set 1.
        Vec4& texcoords = VertexAt(vertex).texcoords;
        if (set == 0)
        {
            texcoords.x = u;
            texcoords.y = v;
        }
        else
        {
            texcoords.z = u;
            texcoords.w = v;
        }
        MarkModified();
    }

    void Mesh::SetVertexTexCoords(uint32_t vertex, const Vec2& texcoords, int set)
    {
        SetVertexTexCoords(vertex, texcoords.x, texcoords.y, set);
    }

    void Mesh::SetVertexColor(uint32_t vertex, float r, float g, float b, float a)
    {
        VertexAt(vertex).color = Vec4(r, g, b, a);
        MarkModified();
    }

    void Mesh::SetVertexColor(uint32_t vertex, const Vec4& color)
    {
        SetVertexColor(vertex, color.x, color.y, color.z, color.w);
    }

    void Mesh::SetVertexDisplacement(uint32_t vertex, float displacement)
    {
        VertexAt(vertex).displacement = displacement;
        MarkModified();
    }

    Vec3 Mesh::GetVertexPosition(uint32_t vertex)
    {
        return VertexAt(vertex).position;
    }

    Vec3 Mesh::GetVertexNormal(uint32_t vertex)
    {
        return VertexAt(vertex).normal;
    }

    Vec2 Mesh::GetVertexTexCoords(uint32_t vertex, int set)
    {
        const Vec4& texcoords = VertexAt(vertex).texcoords;
        if (set == 0) return Vec2(texcoords.x, texcoords.y);
        if (set == 1) return Vec2(texcoords.z, texcoords.w);
        RuntimeError("Index out of range");
    }

    Vec4 Mesh::GetVertexColor(uint32_t vertex)
    {
        return VertexAt(vertex).color;
    }

    float Mesh::GetVertexDisplacement(uint32_t vertex)
    {
        return VertexAt(vertex).displacement;
    }

    Vec3 Mesh::GetVertexTangent(uint32_t vertex)
    {
        return VertexAt(vertex).tangent;
    }

    Vec3 Mesh::GetVertexBitangent(uint32_t vertex)
    {
        return VertexAt(vertex).bitangent;
    }

    void Mesh::SetVertices(const std::vector<Vertex>& replacement)
    {
        // The vertex count stays fixed. A shorter array overwrites the front and leaves the rest:
        // 3 vertices given to a mesh of 10 keep the last 7.
        if (replacement.size() > vertices.size()) RuntimeError("Vertex array too big");
        std::copy(replacement.begin(), replacement.end(), vertices.begin());
        UpdateBounds();
        MarkModified();
    }

    uint32_t Mesh::CountVertices()
    {
        return static_cast<uint32_t>(vertices.size());
    }

    // -- Indices and primitives --

    uint32_t Mesh::AddIndice(uint32_t vertex)
    {
        // The vertex number is not checked against the vertices here. Submit checks the whole
        // array before anything is sent.
        ClearPickCollider();
        indices.push_back(vertex);
        return static_cast<uint32_t>(indices.size() - 1);
    }

    void Mesh::SetIndice(uint32_t position, uint32_t vertex)
    {
        Assert(position < indices.size());
        indices[position] = vertex;
    }

    void Mesh::SetIndices(const std::vector<uint32_t>& replacement)
    {
        if (replacement.size() > indices.size()) RuntimeError("Indice array too big");
        auto end = std::copy(replacement.begin(), replacement.end(), indices.begin());
        // The index count stays fixed too, but the remainder is cleared. Three indices given to a
        // mesh of two triangles leave the second as 0, 0, 0, which has no area and draws nothing.
        std::fill(end, indices.end(), 0u);
        MarkModified();
    }

    uint32_t Mesh::GetPrimitiveVertex(uint32_t primitive, uint32_t corner)
    {
        // Without this check, corner 3 of a triangle would silently read the first corner of the
        // next one. In range, primitive 2 with corner 1 of a triangle mesh is position 7.
        Assert(corner < uint32_t(polygonvertices));
        uint64_t n = CornerPosition(primitive, polygonvertices, corner);
        if (indices.empty())
        {
            // Without indices the corner is the vertex itself; one beyond the
            // vertices is as far out of range as a missing index.
            Assert(n < vertices.size());
            return static_cast<uint32_t>(n);
        }
        Assert(n < indices.size());
        return indices[n];
    }

    void Mesh::SetPrimitiveVertex(uint32_t primitive, uint32_t corner, uint32_t vertex)
    {
        uint64_t n = CornerPosition(primitive, polygonvertices, corner);
        Assert(n < indices.size());
        SetIndice(static_cast<uint32_t>(n), vertex);
    }

    uint32_t Mesh::AddPrimitiveCorners(const uint32_t* corners, uint32_t count, uint32_t flags)
    {
        if (count != uint32_t(polygonvertices)) RuntimeError("Wrong number of primtive indices.");
        // Each pair of corners is compared before anything is added, so a refused primitive leaves
        // the mesh unchanged. The caller gets 0xFFFFFFFF instead of a primitive number.
        for (uint32_t a = 0; a < count; ++a)
            for (uint32_t b = a + 1; b < count; ++b)
                if (corners[a] == corners[b])
                {
                    Print("Error: Primtive uses same vertex multiple times");
                    return 0xFFFFFFFF;
                }
        for (uint32_t n = 0; n < count; ++n) AddIndice(corners[n]);
        uint32_t primitive = CountPrimitives() - 1;
        // The flag records stay empty as long as every primitive has flags 15. The first other
        // value creates records for all primitives, and from then on plain ones are recorded too.
        // The indices must be added before this, so that the new primitive is counted.
        if (!(primitives.empty() && flags == 15))
        {
            FillPrimitiveRecords();
            primitives[primitive].flags = flags;
        }
        MarkModified();
        return primitive;
    }

    uint32_t Mesh::AddPrimitive(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t flags)
    {
        // Each overload fits one kind of mesh: four corners for quads, three for triangles and two
        // for lines. AddPrimitiveCorners raises an error on a mismatch.
        const uint32_t corners[] = {a, b, c, d};
        return AddPrimitiveCorners(corners, 4, flags);
    }

    uint32_t Mesh::AddPrimitive(uint32_t a, uint32_t b, uint32_t c, uint32_t flags)
    {
        const uint32_t corners[] = {a, b, c};
        return AddPrimitiveCorners(corners, 3, flags);
    }

    uint32_t Mesh::AddPrimitive(uint32_t a, uint32_t b, uint32_t flags)
    {
        const uint32_t corners[] = {a, b};
        return AddPrimitiveCorners(corners, 2, flags);
    }

    void Mesh::FillPrimitiveRecords()
    {
        // Existing records keep their flags and new ones get the defaults of MeshPrimitive. If
        // there are now fewer primitives, the surplus records are cut off.
        primitives.resize(CountPrimitives());
    }

    void Mesh::SetPrimitiveFlags(uint32_t primitive, uint32_t flags)
    {
        Assert(primitive < CountPrimitives());
        // With no records every primitive already counts as 15, so nothing is created and nothing
        // needs sending.
        if (primitives.empty() && flags == 15) return;
        FillPrimitiveRecords();
        primitives[primitive].flags = flags;
        MarkModified();
    }

    uint32_t Mesh::GetPrimitiveFlags(uint32_t primitive)
    {
        Assert(primitive < primitives.size());
        return primitives[primitive].flags;
    }

    uint32_t Mesh::CountPrimitives() const
    {
        // A mesh without indices uses its vertices in order. The division drops an unfinished
        // primitive: 7 indices in a triangle mesh count as 2.
        std::size_t count = indices.empty() ? vertices.size() : indices.size();
        return static_cast<uint32_t>(count / std::size_t(polygonvertices));
    }

    uint32_t Mesh::CountEdges()
    {
        // Each index starts one edge, which runs to the next corner of its own primitive. An edge
        // shared by two triangles is therefore counted twice. Points and lines have no edges here.
        if (polygonvertices < MESH_TRIANGLES || indices.size() < 2) return 0;
        return static_cast<uint32_t>(indices.size());
    }

    uint32_t Mesh::GetEdgeVertex(uint32_t edge, uint32_t end)
    {
        if (end > 1 || edge >= CountEdges()) RuntimeError("Index out of range.");
        if (end == 0) return indices[edge];
        uint32_t size = polygonvertices;
        // The last corner wraps to the first of the same primitive. For triangles, edge 5 starts
        // at position 5, its primitive at 3, and (2 + 1) % 3 is 0, so the edge ends at position 3.
        uint32_t next = edge - edge % size + (edge % size + 1) % size;
        // Only an unfinished last primitive (AddIndice) lacks its next corner.
        Assert(next < indices.size());
        return indices[next];
    }

    void Mesh::AssertIndicesInRange() const
    {
        for (uint32_t index : indices) Assert(index < vertices.size());
    }

    // -- Whole-mesh properties --

    std::shared_ptr<Mesh> Mesh::Copy()
    {
        auto copy = CreateMesh(polygonvertices);
        copy->bounds = bounds;
        copy->vertices = vertices;
        copy->indices = indices;
        copy->primitives = primitives;
        // Skinning and material go through their setters because the copy has its own mirror,
        // which must be told of them. The arrays reach it through MarkModified and the next
        // submission. The material itself is shared, not duplicated.
        copy->SetSkinned(skinned);
        copy->SetMaterial(material);
        copy->MarkModified();
        return copy;
    }

    void Mesh::SetMaterial(std::shared_ptr<Material> value)
    {
        if (value == material) return;
        material = std::move(value);
        // A null material is posted as an empty pointer, so the mirror also learns that the
        // material was taken away.
        PostToRenderThread("SetMaterial", rendermesh, &Render::RenderMesh::SetMaterial,
                           material ? material->GetRenderMaterial() : std::shared_ptr<Render::RenderMaterial>());
    }

    std::shared_ptr<Material> Mesh::GetMaterial()
    {
        return material;
    }

    void Mesh::SetRenderLayers(uint32_t layers)
    {
        if (layers == renderlayers) return;
        renderlayers = layers;
        PostToRenderThread("SetRenderLayers", rendermesh, &Render::RenderMesh::SetRenderLayers, layers);
    }

    uint32_t Mesh::GetRenderLayers()
    {
        return renderlayers;
    }

    void Mesh::SetSkinned(bool value)
    {
        if (value == skinned) return;
        skinned = value;
        // The GPU vertex carries bones or colour depending on it.
        MarkModified();
        PostToRenderThread("SetSkinned", rendermesh, &Render::RenderMesh::SetSkinned, value);
    }

    bool Mesh::GetSkinned()
    {
        return skinned;
    }

    void Mesh::SetSurfaceParameter(float value)
    {
        if (value == surfaceparameter) return;
        surfaceparameter = value;
        PostToRenderThread("SetParameter", rendermesh, &Render::RenderMesh::SetParameter, value);
    }

    float Mesh::GetSurfaceParameter()
    {
        return surfaceparameter;
    }

    Aabb Mesh::GetBounds()
    {
        return bounds;
    }

    // -- Submission --

    void Mesh::MarkModified()
    {
        Core::GameEngine* engine = Core::GameEngine::Existing();
        // Without an engine there is no set to enter, and the edit stays in the arrays only.
        if (!engine) return;
        // A mesh no shared pointer owns has no mirror to reach.
        std::shared_ptr<Object> self = weak_from_this().lock();
        // The set holds weak pointers, so a mark does not keep a mesh alive. Many edits between
        // two submissions leave one entry and cost one Submit.
        if (self) engine->modifiedmeshes.insert(std::static_pointer_cast<Mesh>(self));
    }

    const char* Mesh::FindIndexFault() const
    {
        const uint32_t size = polygonvertices;
        // Checked first because the loop below reads whole primitives and would run past the end
        // of a broken last one. Only the first fault found is reported.
        if (indices.size() % size != 0) return InvalidSize;
        for (std::size_t first = 0; first < indices.size(); first += size)
        {
            const uint32_t* corners = indices.data() + first;
            for (uint32_t a = 0; a < size; ++a)
                if (corners[a] >= vertices.size()) return IndexOutOfRange;
            for (uint32_t a = 0; a < size; ++a)
                for (uint32_t b = a + 1; b < size; ++b)
                    if (corners[a] == corners[b]) return "Error: Polygon uses vertex more than once.";
        }
        return nullptr;
    }

    // Changes nothing in the mesh. It is stricter than Submit: a primitive that repeats a vertex
    // fails here but is still sent there.
    bool Mesh::Validate()
    {
        const char* fault = FindIndexFault();
        if (fault) Print(fault);
        return fault == nullptr;
    }

    void Mesh::Submit()
    {
        // Indices the GPU would fetch beyond this mesh's vertices, or a
        // broken last primitive, are never sent: the GPU keeps the previous
        // data. A primitive using a vertex twice only draws nothing.
        if (indices.size() % std::size_t(polygonvertices) != 0)
        {
            Print(InvalidSize);
            return;
        }
        Render::SpareArrays& spares = Render::GetSpareArrays();
        std::vector<uint32_t> sentindices = spares.TakeIndices(indices.size());
        if (!CopyIndicesBelow(indices, vertices.size(), sentindices))
        {
            // The array goes back to the spares on this path as well, so a mesh with a bad index
            // does not cost them an array.
            spares.Give(std::move(sentindices));
            Print(IndexOutOfRange);
            return;
        }

        std::vector<GPUPrimitive> elements;
        if (!primitives.empty())
        {
            // Brings the records to the current primitive count, as indices can also be added
            // singly through AddIndice without a record.
            FillPrimitiveRecords();
            elements.reserve(primitives.size());
            bool allplain = true;
            for (const MeshPrimitive& record : primitives)
            {
                elements.push_back(GPUPrimitive{record.flags, {0, 0, 0, 0}, {0, 0}});
                allplain = allplain && record.flags == 15;
            }
            // The shaders take a missing list as every flag set.
            if (allplain) elements.clear();
        }

        GPUVertexArray converted = spares.TakeVertices(vertices.size());
        // EncodeAll writes through a plain pointer, so the array must already have its full
        // length. The same pass yields the lowest and highest corner of the positions, which saves
        // a second walk for the box.
        converted.resize(vertices.size());
        Vec3 low, high;
        GPUVertex::EncodeAll(vertices, skinned, converted.data(), low, high);
        // What UpdateBounds does, from the positions the conversion walked.
        if (vertices.empty())
        {
            bounds = Aabb();
        }
        else
        {
            bounds.min = low;
            bounds.max = high;
            bounds.Update();
            MarkModified();
        }

        // The command owns its arrays, so the mesh may be edited at once.
        PostToRenderThread("SetData", rendermesh, &Render::RenderMesh::SetData, std::move(converted),
                           std::move(sentindices), bounds.min, bounds.max, std::move(elements));
    }

    namespace Core
    {
        void SubmitModifiedMeshes()
        {
            GameEngine* engine = GameEngine::Existing();
            if (!engine) return;
            // Submit marks the mesh again; it is in the set already, so the
            // walk sees each mesh once.
            for (const std::weak_ptr<Mesh>& entry : engine->modifiedmeshes)
                if (std::shared_ptr<Mesh> mesh = entry.lock()) mesh->Submit();
            // Clearing has to wait for the end of the walk: Submit marks its mesh again, and a set
            // emptied earlier would take it back in while being walked. A mesh whose indices were
            // refused is dropped as well and is tried again after its next marked edit.
            engine->modifiedmeshes.clear();
        }
    }
}
