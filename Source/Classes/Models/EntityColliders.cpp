// Colliders from the geometry of an entity's models. The entity's own
// operations, kept with the models they read.

#include "Math/TransformFunctions.h"
#include "Models/Lod.h"
#include "Models/Material.h"
#include "Models/Mesh.h"
#include "Models/Model.h"
#include "Physics/Collider.h"
#include "Scene/Entity.h"

namespace Veltrane
{
    namespace
    {
        // The meshes of a model's first level of detail; none for other entities.
        const std::vector<std::shared_ptr<Mesh>>* FirstLodMeshes(Entity& entity)
        {
            auto* model = dynamic_cast<Model*>(&entity);
            // Null covers an entity that is no Model as well as a model whose first level of
            // detail is missing. Both collectors read it as no geometry here and still go on to
            // the kids.
            if (!model || model->lods.empty() || !model->lods[0]) return nullptr;
            return &model->lods[0]->meshes;
        }
    }

    bool Entity::BuildMeshCollider(bool recursive, float parameter)
    {
        // The old collider goes before anything is gathered, so a false return leaves the entity
        // without one.
        SetCollider(nullptr);
        std::vector<std::shared_ptr<Mesh>> meshes;
        CollectMeshes(meshes, std::static_pointer_cast<Entity>(Self()), true, recursive);
        std::vector<std::shared_ptr<Collider>> parts;
        for (const auto& mesh : meshes)
            if (auto part = CreateMeshCollider(mesh, parameter != 0.0f)) parts.push_back(std::move(part));
        if (parts.empty()) return false;
        // A single part is used directly; only two or more are wrapped in a compound.
        SetCollider(parts.size() == 1 ? parts[0] : CreateCompoundCollider(parts));
        return true;
    }

    // Flattens the polygons from CollectPolygons into one point list in this entity's own space.
    // Hidden entities and unpickable materials count here, unlike in CollectMeshes. The old
    // collider is replaced even when no hull comes back, and the result is then false.
    bool Entity::BuildConvexHullCollider(bool recursive, int32_t option)
    {
        std::vector<std::vector<Vec3>> polygons;
        CollectPolygons(polygons, GetMatrix(true), recursive);
        std::vector<Vec3> points;
        for (const auto& polygon : polygons) points.insert(points.end(), polygon.begin(), polygon.end());
        std::shared_ptr<Collider> hull = CreateConvexHullCollider(points, float(option));
        SetCollider(hull);
        return hull != nullptr;
    }

    // With separate set, each mesh is added to out as its own triangle mesh in the root's space.
    // Without it, everything is merged into out.front(), which the caller must have put there:
    // with an empty list nothing is gathered.
    void Entity::CollectMeshes(std::vector<std::shared_ptr<Mesh>>& out, std::shared_ptr<Entity> root, bool separate,
                               bool recursive)
    {
        const auto* meshes = FirstLodMeshes(*this);
        // Hiding drops only this entity's own meshes; the kids are still visited below.
        if (meshes && !GetHidden(false))
        {
            const bool isroot = root.get() == this;
            const Mat4 from = GetMatrix(true), to = root->GetMatrix(true);
            for (const auto& mesh : *meshes)
            {
                if (!mesh) continue;
                // A material that cannot be picked (glass, foliage) is not
                // solid either: its meshes stay out of the collider.
                if (const auto material = mesh->GetMaterial(); material && !material->GetPickable()) continue;
                if (!separate)
                {
                    if (!out.empty()) mesh->AppendTo(out.front(), from, to);
                    continue;
                }
                std::shared_ptr<Mesh> source = mesh;
                if (mesh->GetPrimitiveSize() == MESH_QUADS)
                    source = ConvertPrimitives(mesh, MESH_TRIANGLES);
                else if (mesh->GetPrimitiveSize() != MESH_TRIANGLES)
                    continue;
                if (!source) continue;
                // A converted mesh of the root is already a separate object in the right space, so
                // it needs no copy. In the other cases a copy is filled, so out never holds one of
                // the model's own meshes.
                if (isroot && source != mesh)
                {
                    out.push_back(source);
                    continue;
                }
                auto copy = CreateMesh(MESH_TRIANGLES);
                if (isroot)
                    source->AppendTo(copy);
                else
                    source->AppendTo(copy, from, to);
                out.push_back(std::move(copy));
            }
        }
        if (!recursive) return;
        // The root is passed on unchanged, so each descendant converts straight into its space,
        // however deep it lies.
        for (const auto& kid : kids) kid->CollectMeshes(out, root, separate, true);
    }

    void Entity::CollectPolygons(std::vector<std::vector<Vec3>>& out, const Mat4& space, bool recursive)
    {
        if (const auto* meshes = FirstLodMeshes(*this))
        {
            const Mat4 from = GetMatrix(true);
            for (const auto& mesh : *meshes)
            {
                // Points and lines have no area and are skipped. For the rest the primitive size
                // is also the corner count: six quads give six polygons of four corners, and so 24
                // hull points, shared corners repeated.
                if (!mesh || mesh->GetPrimitiveSize() <= MESH_LINES) continue;
                const uint32_t size = mesh->GetPrimitiveSize();
                const uint32_t count = mesh->CountPrimitives();
                for (uint32_t p = 0; p < count; ++p)
                {
                    std::vector<Vec3> polygon;
                    polygon.reserve(size);
                    for (uint32_t c = 0; c < size; ++c)
                        polygon.push_back(
                            TransformPoint(mesh->GetVertexPosition(mesh->GetPrimitiveVertex(p, c)), from, space));
                    out.push_back(std::move(polygon));
                }
            }
        }
        if (!recursive) return;
        for (const auto& kid : kids) kid->CollectPolygons(out, space, true);
    }
}
