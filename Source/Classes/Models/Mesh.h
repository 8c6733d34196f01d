#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Core/Object.h"
#include "Math/Aabb.h"
#include "Math/Vec2.h"
#include "Math/Vec3.h"
#include "Math/Vec4.h"
#include "Graphics/Vertex.h"

namespace Veltrane
{
    class Collider;
    class Mat4;
    class Material;
    class MeshCollider;
    class dMat4;
    struct PickInfo;

    namespace Render
    {
        class RenderMesh;
    }

    // Indices per primitive of a mesh.
    enum MeshPrimitives : int32_t
    {
        MESH_POINTS = 1,
        MESH_LINES = 2,
        MESH_TRIANGLES = 3,
        MESH_QUADS = 4,
    };

    // The optional per-primitive record. The edge pass of models sets the
    // flags; the mesh stores, copies and sends them without reading them.
    struct MeshPrimitive
    {
        uint32_t flags = 15;
        // Nothing sets it; the GPU record carries zero bytes for it.
        Vec4 color;
    };

    // Drawable geometry: Vertex records, optionally 32-bit indices grouped
    // into primitives of one fixed size, bounds, a material, render layers,
    // a skinned flag and optional per-primitive records. An empty index
    // array means the vertices themselves, in order, form the primitives.
    //
    // Main thread only. Edits that the GPU must see mark the mesh modified;
    // the next World::Render converts each modified mesh once (Submit) and
    // posts the result to its render mirror.
    //
    // Vertex, index and corner positions out of range raise "Assert failed."
    // and leave the mesh as it was. Index values are stored unchecked by
    // AddIndice, SetIndice, SetIndices and AddPrimitive; Validate reports
    // bad ones, operations that read vertices through them raise "Assert
    // failed." before changing anything, and Submit refuses to send them.
    class Mesh : public Object
    {
    public:
        // Made by CreateMesh, which sets the primitive size and posts the
        // mirror's Initialize.
        Mesh();
        // Posts the mirror's Release.
        ~Mesh() override;

        // Anything scripts and tools attach; the mesh never reads it.
        std::shared_ptr<Object> extra;

        // -- Geometry as a whole (MeshGeometry.cpp) --

        // Every displacement 0, then 1 on both ends of each edge (corner
        // pairs 0-1, 1-2, 2-0) that more than one primitive uses. Needs
        // three corners or more. Does not mark the mesh modified.
        virtual void UpdateDisplacement();
        // Drops the pick geometry; the next Pick builds it again.
        virtual void ClearPickCollider();
        // The index array read as triples: the mean of each triple's longest
        // edge; 0 with fewer than three indices.
        virtual float GetAverageEdgeLength();
        // Converts the mesh and posts it to the render mirror (see Mesh.cpp).
        virtual void Submit();
        // UpdateBounds, UpdateTangents, UpdateDisplacement and MarkModified.
        virtual void Finalize();
        // Points (0, 0, 0); lines the unit vector from corner 1 to corner 0;
        // a triangle's face normal; a quad's part 0 is the face of corners
        // (0, 3, 1), part 1 that of (1, 3, 2), any other part (0, 0, 0).
        // The face of (a, b, c) faces along (c - b) x (a - b).
        virtual Vec3 GetPrimitiveNormal(uint32_t primitive, int part = 0);
        // False with a printed "Error: " line for an index count that is not
        // a multiple of the primitive size, a corner not below the vertex
        // count or a primitive using a vertex twice.
        virtual bool Validate();
        // False when the mesh cannot be picked (see MeshCollider::Build).
        virtual bool BuildPickCollider();
        // Enters the mesh into the engine's set of modified meshes.
        virtual void MarkModified();

        // -- Primitives and indices --

        // SetIndice of corner of primitive.
        virtual void SetPrimitiveVertex(uint32_t primitive, uint32_t corner, uint32_t vertex);
        // Stores the value unchecked; does not mark the mesh modified.
        virtual void SetIndice(uint32_t position, uint32_t vertex);

        // -- Vertices --

        // The first vertex within 0.01 of the position, whose normal is
        // within a dot product of 0.99 and whose first texture set is within
        // 0.01; else a new vertex.
        virtual uint32_t FindOrAddVertex(const Vec3& position, const Vec3& normal, const Vec2& texcoords);
        virtual Vec3 GetVertexTangent(uint32_t vertex);
        virtual Vec3 GetVertexBitangent(uint32_t vertex);

        // Whether every corner's normal is within the tolerance (a dot
        // product of at least 1 - tolerance) of the face normal.
        virtual bool IsPrimitiveFlat(uint32_t primitive, float tolerance);
        // Reverses every primitive's winding (corners 0 and 2 exchanged) and
        // negates every normal. Needs indices and three corners or more.
        virtual void Flip();
        // Appends the value unchecked and returns its position; does not
        // mark the mesh modified.
        virtual uint32_t AddIndice(uint32_t vertex);

        // -- Whole-mesh properties; setters post to the mirror only on change --

        virtual void SetRenderLayers(uint32_t layers);
        virtual uint32_t GetRenderLayers();
        virtual void SetSurfaceParameter(float value);
        virtual float GetSurfaceParameter();
        virtual uint32_t CountVertices();
        // Every corner of every primitive starts an edge: the index count,
        // or 0 below three corners or with fewer than two indices.
        virtual uint32_t CountEdges();
        // end 0: the vertex at index edge; end 1: the next corner of the same
        // primitive (the last corner wraps to the first). "Index out of
        // range." for end above 1 or edge not below CountEdges.
        virtual uint32_t GetEdgeVertex(uint32_t edge, uint32_t end);

        // Return the new primitive's number. The flags are always given
        // (15 is the plain primitive), so the number of arguments tells the
        // forms apart. "Wrong number of primtive indices." when the corners
        // do not match the primitive size; a repeated corner prints an error
        // and returns 0xFFFFFFFF, adding nothing. The first flags other than
        // 15 make the record list.
        virtual uint32_t AddPrimitive(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t flags);
        virtual uint32_t AddPrimitive(uint32_t a, uint32_t b, uint32_t c, uint32_t flags);
        virtual uint32_t AddPrimitive(uint32_t a, uint32_t b, uint32_t flags);
        // The vertex at corner of primitive.
        virtual uint32_t GetPrimitiveVertex(uint32_t primitive, uint32_t corner);
        virtual void SetPrimitiveFlags(uint32_t primitive, uint32_t flags);
        // Raises "Assert failed." while the mesh has no records.
        virtual uint32_t GetPrimitiveFlags(uint32_t primitive);
        // Whether the GPU vertices carry bone numbers and weights or colour.
        virtual void SetSkinned(bool skinned);
        virtual bool GetSkinned();

        // The segment p0 to p1, as a ray for radius 0 and a swept sphere
        // otherwise, against the front faces of a triangle or quad mesh.
        // On a hit the pick gets the position, normal, this mesh and the
        // primitive's number (a quad counts as one). closest false may
        // report any hit on the segment.
        virtual bool Pick(const Vec3& p0, const Vec3& p1, PickInfo& pick, float radius = 0.0f, bool closest = false);

        // A new mesh with copies of the geometry, records, skinned flag and
        // material; render layers, surface parameter and extra stay default.
        virtual std::shared_ptr<Mesh> Copy();

        // This mesh's geometry added to the target, indices moved past the
        // target's vertices. A target of another primitive size raises "Mesh
        // polygon vertices do not match." (see MeshGeometry.cpp for the forms).
        virtual void AppendTo(const std::shared_ptr<Mesh>& target, const dMat4& from, const dMat4& to);
        virtual void AppendTo(const std::shared_ptr<Mesh>& target, const dMat4& matrix);
        virtual void AppendTo(const std::shared_ptr<Mesh>& target, const Mat4& from, const Mat4& to);
        virtual void AppendTo(const std::shared_ptr<Mesh>& target, const Mat4& matrix);
        virtual void AppendTo(const std::shared_ptr<Mesh>& target);

        virtual void SetMaterial(std::shared_ptr<Material> material);
        virtual std::shared_ptr<Material> GetMaterial();

        // Return the new vertex's index. Bounds grow to hold it; a point mesh
        // also gets its index.
        virtual uint32_t AddVertex(const Vec3& position, const Vec3& normal = Vec3(), const Vec2& texcoords = Vec2(),
                                   float displacement = 1.0f);
        virtual uint32_t AddVertex(float x, float y, float z, float nx = 0.0f, float ny = 0.0f, float nz = 0.0f,
                                   float u = 0.0f, float v = 0.0f, float displacement = 1.0f);
        // The bounds are not updated.
        virtual void SetVertexPosition(uint32_t vertex, float x, float y, float z);
        virtual void SetVertexPosition(uint32_t vertex, const Vec3& position);
        virtual void SetVertexNormal(uint32_t vertex, float x, float y, float z);
        virtual void SetVertexNormal(uint32_t vertex, const Vec3& normal);
        // Set 0 or 1; another raises "Index out of range".
        virtual void SetVertexTexCoords(uint32_t vertex, float u, float v, int set = 0);
        virtual void SetVertexTexCoords(uint32_t vertex, const Vec2& texcoords, int set = 0);
        virtual void SetVertexColor(uint32_t vertex, float r, float g, float b, float a = 1.0f);
        virtual void SetVertexColor(uint32_t vertex, const Vec4& color);
        virtual void SetVertexDisplacement(uint32_t vertex, float displacement);
        virtual Vec3 GetVertexPosition(uint32_t vertex);
        virtual Vec3 GetVertexNormal(uint32_t vertex);
        virtual Vec2 GetVertexTexCoords(uint32_t vertex, int set = 0);
        virtual Vec4 GetVertexColor(uint32_t vertex);
        virtual float GetVertexDisplacement(uint32_t vertex);

        // The tangent of the first primitive reaching each vertex, from
        // texture set 0; false for fewer than three corners.
        virtual bool UpdateTangents();
        // Each vertex's stored normal plus the face normal of every adjacent
        // primitive, normalised; then tangents when texture set 0 is used.
        // Nothing for fewer than three corners.
        virtual void UpdateNormals();
        // Around the positions; all zero, and not marked, without vertices.
        virtual void UpdateBounds();
        virtual Aabb GetBounds();
        // Moves the centre of the bounds to 0 on each flagged axis.
        virtual void Recenter(bool x, bool y, bool z);
        // Positions as points, normals, tangents and bitangents as vectors
        // (not renormalised); the bounds are rebuilt.
        virtual void Transform(const Mat4& matrix);
        virtual void Translate(float x, float y, float z);
        // Degrees; the rotation Ry(yaw) Rx(pitch) Rz(roll).
        virtual void Rotate(float pitch, float yaw, float roll);
        virtual void Scale(float x, float y, float z);
        // Overwrite without changing the count: a longer array raises
        // "Indice array too big" (the tail of a shorter one becomes 0) or
        // "Vertex array too big" (the rest of the vertices stay).
        virtual void SetIndices(const std::vector<uint32_t>& indices);
        virtual void SetVertices(const std::vector<Vertex>& vertices);

        // (The index count, or the vertex count without indices) divided by
        // the primitive size.
        uint32_t CountPrimitives() const;
        // False when both normals are zero; true when one is; else whether
        // their directions differ by more than the tolerance (either sign).
        bool NormalsDiffer(uint32_t a, uint32_t b, float tolerance);
        // The direction the edge pass of models gives a vertex on a hard
        // edge; zero elsewhere. Setting it does not mark the mesh modified:
        // the pass marks each mesh once when it is done.
        Vec3 GetVertexEdgeNormal(uint32_t vertex);
        void SetVertexEdgeNormal(uint32_t vertex, const Vec3& direction);
        // Every primitive record's flags back to 15 (the records stay) and
        // every edge normal zero; not marked modified.
        void ClearEdgeData();
        // Bounds the caller knows better than the vertices tell (a sphere's
        // whole extent); centre, size and radius follow. Not marked modified.
        void SetBounds(const Aabb& box);

        MeshPrimitives GetPrimitiveSize() const { return polygonvertices; }
        const std::vector<Vertex>& GetVertices() const { return vertices; }
        const std::vector<uint32_t>& GetIndices() const { return indices; }
        // Empty, or one record per primitive.
        const std::vector<MeshPrimitive>& GetPrimitiveRecords() const { return primitives; }
        const std::shared_ptr<Render::RenderMesh>& GetRenderMesh() const { return rendermesh; }

    private:
        friend std::shared_ptr<Mesh> CreateMesh(MeshPrimitives, std::vector<Vertex>&&, std::vector<uint32_t>&&);
        friend std::shared_ptr<Mesh> ConvertPrimitives(const std::shared_ptr<Mesh>&, MeshPrimitives);

        std::vector<Vertex> vertices;
        std::vector<uint32_t> indices;
        MeshPrimitives polygonvertices = MESH_TRIANGLES;
        Aabb bounds;
        std::shared_ptr<Material> material;
        uint32_t renderlayers = 0xFFFFFFFF;
        bool skinned = false;
        std::vector<MeshPrimitive> primitives;
        float surfaceparameter = 1.0f;
        std::shared_ptr<MeshCollider> pickcollider;
        std::shared_ptr<Render::RenderMesh> rendermesh;

        // "Assert failed." unless vertex is below the vertex count.
        Vertex& VertexAt(uint32_t vertex);
        // "Assert failed." unless every index is below the vertex count, so
        // an operation reading vertices through them changes nothing first.
        void AssertIndicesInRange() const;
        // The first message Validate prints, or null.
        const char* FindIndexFault() const;
        // The primitive records grown to one per primitive.
        void FillPrimitiveRecords();
        // The first point sets the bounds' minimum and maximum, later ones
        // widen them per axis; centre, size and radius are left to
        // bounds.Update.
        void GrowBounds(const Vec3& point, bool first);
        uint32_t AddPrimitiveCorners(const uint32_t* corners, uint32_t count, uint32_t flags);
        template <class M>
        void AppendTransformed(Mesh& target, const M& from, const M& to);
    };

    // A mesh collider of the primitives of a triangle or quad mesh, one
    // polygon each with its corners in order; null for other meshes.
    std::shared_ptr<Collider> CreateMeshCollider(const std::shared_ptr<Mesh>& mesh, bool optimize = true);

    // A mesh of the primitive size with copies of the vertices and indices;
    // null, without a message, for a size outside 1 to 4, an index count that
    // is not a multiple of the size or an index not below the vertex count.
    std::shared_ptr<Mesh> CreateMesh(MeshPrimitives primitives = MESH_TRIANGLES,
                                     const std::vector<Vertex>& vertices = {},
                                     const std::vector<uint32_t>& indices = {});
    // The same, taking the arrays over instead of copying them.
    std::shared_ptr<Mesh> CreateMesh(MeshPrimitives primitives, std::vector<Vertex>&& vertices,
                                     std::vector<uint32_t>&& indices);

    // Quads to triangles (each quad (c0, c1, c2, c3) as (c0, c2, c1) and
    // (c2, c0, c3)) or triangles to quads (consecutive pairs sharing an edge
    // become one quad over copies of their four vertices; other pairs and an
    // odd last triangle are dropped). A new mesh without material, skinning or
    // records; null for any other pair of sizes.
    std::shared_ptr<Mesh> ConvertPrimitives(const std::shared_ptr<Mesh>& mesh, MeshPrimitives target);

    namespace Core
    {
        // World::Render's first step: Submit on every live mesh of the
        // engine's modified set, once each, then the set is emptied.
        void SubmitModifiedMeshes();
    }
}
