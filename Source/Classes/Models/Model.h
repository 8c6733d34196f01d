#pragma once

#include <memory>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "Files/Asset.h"
#include "Scene/Entity.h"

namespace Veltrane
{
    class Lod;
    class Material;
    class Mesh;
    class ModelBase;
    class Sequence;
    class Skeleton;
    class Stream;
    enum MeshPrimitives : int32_t;

    namespace Render
    {
        class RenderModel;
    }

    // The entity that draws meshes: levels of detail, each an ordered list
    // of shared meshes, an optional skeleton, the distance at which the
    // levels switch and the model asset it was instanced from. Its render
    // mirror is a render model, which keeps the same mesh lists by the
    // commands the mesh-list operations post.
    //
    // Instances share meshes: Instantiate lists the very Mesh objects of the
    // source in the instance's own levels, so a thousand instances of a
    // loaded model cost a thousand small entities and no geometry. Copy
    // makes deep copies. An operation that edits vertices edits every model
    // listing the mesh, except ApplyScaleToChildren, which first gives this
    // model its own copy of a mesh another model lists.
    //
    // Main thread only.
    class Model : public Entity
    {
    public:
        static constexpr float DefaultLodDistance = 10.0f;

        WString path;
        // The last Animate call: sequence -1 until then.
        int sequence = -1;
        float speed = 1.0f;
        int blendtime = 0;
        int animationmode = 0;
        int startframe = 0;
        // Null for a model without bones.
        std::shared_ptr<Skeleton> skeleton;
        // Level 0 is the full detail; there is always at least one, except
        // for a moment inside Clear. Read-only: the mesh-list operations
        // keep the render mirror in step.
        const std::vector<std::shared_ptr<Lod>>& lods;
        // The asset an instance was made from; it stays alive while an
        // instance does. Null for models made in code and for the asset's
        // own prototype.
        std::shared_ptr<ModelBase> modelbase;

        // One empty level, LOD distance 10, pick mode PICK_MESH, collision
        // type COLLISION_PROP, casting shadows, a navigation obstacle that
        // counts itself as one renderable entity, and a render model mirror
        // not yet in any world (CreateModel puts it there).
        Model();
        ~Model() override;

        // Fills target, a fresh model from CreateModel: deep copies of the
        // meshes level by level, or with deep false the same Mesh objects
        // and the same model asset; then the LOD distance, the skeleton,
        // the limb flag and the entity settings.
        virtual void CopyInto(std::shared_ptr<Model> target, bool deep);
        using Entity::Copy;
        using Entity::Instantiate;
        std::shared_ptr<Entity> Copy(std::shared_ptr<World> world, bool recursive, bool flag) override;
        std::shared_ptr<Entity> Instantiate(std::shared_ptr<World> world, bool recursive, bool flag) override;
        // With a skeleton, in a world and a sequence index below
        // CountAnimations: queued for the world's next animation start, for
        // the whole skeleton on the track, starting startframe key frames
        // in (at 0 for a sequence without keys). Nothing otherwise.
        // Recorded as the last call either way.
        virtual void Animate(int sequence, float speed = 1.0f, int blendtime = 250, int mode = 0,
                             int startframe = 0, int track = 0);
        // The sequence named so, ignoring case; false when none is.
        virtual bool Animate(const WString& name, float speed = 1.0f, int blendtime = 250, int mode = 0,
                             int startframe = 0, int track = 0);
        // -1 when no sequence has the name (ignoring case) or there is no
        // skeleton.
        virtual int FindAnimation(const WString& name);
        // 0 without a skeleton.
        virtual int CountAnimations();
        // Of sequence index: "Index out of range." outside 0 to
        // CountAnimations() - 1. The length is in milliseconds.
        virtual int CountAnimationFrames(int index);
        virtual WString GetAnimationName(int index);
        virtual float GetAnimationSpeed(int index);
        virtual float GetAnimationLength(int index);
        // Queued like Animate, with a skeleton and in a world: the track's
        // animations, or every track's, end.
        virtual void StopAnimation(int track);
        virtual void StopAnimations();
        // Uses the skeleton (null for none); the skeleton lists the model
        // among those whose bounds follow its bones.
        virtual void SetSkeleton(std::shared_ptr<Skeleton> skeleton);
        // The kids in the opposite order: model files list them in the
        // reverse of the order they were parented in.
        void ReverseKids();

        // Levels and their meshes.
        // Appends an empty level and returns its index; posts nothing.
        virtual int AddLod();
        // Adds the levels of another hierarchy of the same shape: each model
        // kid takes its counterpart's level, then this model a new level
        // listing the meshes of the other model's level 0. Returns the new
        // level's index, or -1 with an "Error: " line when the other model
        // has no levels or a different number of kids (levels already added
        // to earlier kids stay).
        virtual int AddLod(std::shared_ptr<Model> lodmodel);
        // Lists the mesh in the level, adding empty levels up to it, and
        // tells the mirror; nothing for a null mesh or a negative level.
        virtual void AddMesh(std::shared_ptr<Mesh> mesh, int lod);
        // A new empty mesh of the primitive size in the level; null for a
        // negative level or a size outside 1 to 4.
        virtual std::shared_ptr<Mesh> AddMesh(MeshPrimitives type, int lod);
        // The first mesh of the level with that material (the same object,
        // or both none), primitive size and skinning; null when none or the
        // level does not exist.
        virtual std::shared_ptr<Mesh> FindMesh(std::shared_ptr<Material> material, int lod, MeshPrimitives type,
                                               bool skinned);
        // Leaves one empty level; the meshes themselves are not changed.
        // "Assert failed." without a render mirror.
        virtual void Clear();
        // Merges the geometry of the model and its descendants into one mesh
        // per level, material, primitive size and skinning; the kids are
        // detached where they stand.
        virtual void Collapse();
        // Also passed to every model kid; nothing (kids included) when the
        // value is unchanged.
        virtual void SetLodDistance(float distance);
        virtual float GetLodDistance();

        // Operations on every mesh of every level.
        virtual void UpdateNormals(bool recursive = false);
        virtual void UpdateTangents(bool recursive = false);
        // The hard-edge data of the triangle and quad meshes of every level
        // back to none: primitive flags 15, edge normals zero. The meshes
        // are not marked modified.
        virtual void ClearEdgeNormals(bool recursive = false);
        // Marks the hard edges of the triangle and quad meshes of every
        // level (the vertex normals differ by more than threshold) and gives
        // the vertices on them directions that edges within distance of each
        // other, in any mesh of the level, agree on (see EdgeNormals.cpp).
        virtual void UpdateEdgeNormals(float distance, float threshold, bool recursive = false);
        // Replaces each mesh by its conversion to the primitive size; a mesh
        // that has none (its own size included) is dropped.
        virtual void ConvertPrimitives(MeshPrimitives type, bool recursive = false);
        virtual void Flip();
        virtual void TranslateMeshes(float x, float y, float z);
        virtual void RotateMeshes(float pitch, float yaw, float roll);
        virtual void ScaleMeshes(float x, float y, float z);
        void SetMaterial(std::shared_ptr<Material> material, bool recursive = false) override;
        // Bakes the model's local scale into its vertices, then the kids',
        // and resets the scale. The meshes' bounds follow and they are sent
        // again; a mesh another model also lists is first replaced by a copy
        // of its own, so instances keep their shape.
        void ApplyScaleToChildren() override;

        // The local bounds are those of level 0's meshes (the entity's own
        // without meshes).
        void UpdateBounds(int mode) override;
        // With PICK_MESH, the segment against level 0's meshes (skipping
        // those whose material is not pickable), then the kids.
        bool Pick(const Vec3& p0, const Vec3& p1, PickInfo& pick, float radius = 0.0f, bool closest = false,
                  bool recursive = false, PickFilter filter = nullptr, std::shared_ptr<Object> extra = nullptr) override;
        // Kind 0 removes the collider. Kinds 1 (convex hull) and 2 (mesh) take
        // the model asset's colliders, which physics does not build yet, so
        // they change nothing for now.
        virtual void SetCollisionShape(int kind);
        // Appends every mesh, moved into target's space, to the target's mesh
        // of the same level, material, primitive size and skinning; then the
        // kids do the same.
        void CollapseInto(std::shared_ptr<Model> target) override;

        // Writes the model to a file of the format its extension names
        // (letter case aside): "obj" writes the OBJ file and, when a mesh has
        // a material, an MTL file beside it, from a collapsed copy of the
        // hierarchy's first level. Prints "Saving model " with the path
        // first; an extension no writer takes prints "Error: No plugin found
        // for file extension " and fails. SAVE_QUIET silences both lines.
        // False when nothing could be written; an existing file is replaced
        // only by a complete one.
        using Entity::Save;
        virtual bool Save(const WString& path, SaveFlags flags = SAVE_DEFAULT);

        // Also writes level 0 as one glTF mesh: a primitive per triangle or
        // quad mesh with vertices, quads as two triangles and flagged.
        bool WriteGltfNodes(nlohmann::json& document, SaveFlags flags, std::shared_ptr<Stream> data) override;

        // The model's own keys of a scene-file entry: "model" with "path"
        // and "package" for a model of a file, and "islimb".
        virtual bool SaveSceneKeys(nlohmann::json& entry);
        // False unless the entry has a "model" object; then applies
        // "islimb".
        virtual bool LoadSceneKeys(const nlohmann::json& entry);

        // The render mirror.
        std::shared_ptr<Render::RenderModel> GetRenderModel() const;

    private:
        // An instance takes its asset's occlusion-culling setting as the
        // file gave it, without a word to the render node.
        friend class ModelBase;

        // The skeleton's sequence of that index, or "Index out of range.".
        const Sequence& AnimationAt(int index);
        bool SaveOBJ(const WString& path);

        std::vector<std::shared_ptr<Lod>> lods_;
        float loddistance = DefaultLodDistance;
    };

    // An empty model in the world (which may be null).
    std::shared_ptr<Model> CreateModel(std::shared_ptr<World> world);

    // Shapes built in code, centred on the model's origin in one level,
    // with a fixed vertex order, texture coordinates, displacements and
    // primitive flags (ModelShapes.cpp). Null for a count below its minimum
    // (segments and heightsegs 1, sides 3, sphere segments 2). The shapes
    // are picked by their meshes.
    // A mesh of MESH_QUADS when type is that, else of triangles.
    std::shared_ptr<Model> CreatePlane(std::shared_ptr<World> world, float width = 1.0f, float height = 1.0f,
                                       int xsegs = 1, int ysegs = 1, MeshPrimitives type = MeshPrimitives(3));
    std::shared_ptr<Model> CreateBox(std::shared_ptr<World> world, float size = 1.0f);
    // Null for a type outside 1 to 4; points and lines raise "Wrong number
    // of primtive indices." at the first primitive.
    std::shared_ptr<Model> CreateBox(std::shared_ptr<World> world, float width, float height, float depth,
                                     int xsegs = 1, int ysegs = 1, int zsegs = 1,
                                     MeshPrimitives type = MeshPrimitives(3));
    // A triangle mesh of the two caps (none for capsegs 0) and a quad mesh
    // of the side.
    std::shared_ptr<Model> CreateCylinder(std::shared_ptr<World> world, float radius = 0.5f, float height = 1.0f,
                                          int sides = 16, int heightsegs = 1, int capsegs = 1);
    // One triangle mesh: the base (none for capsegs 0) and the side.
    std::shared_ptr<Model> CreateCone(std::shared_ptr<World> world, float radius = 0.5f, float height = 1.0f,
                                      int sides = 16, int heightsegs = 1, int capsegs = 1);
    // Every cell has vertices of its own, so texture seams stay sharp.
    std::shared_ptr<Model> CreateSphere(std::shared_ptr<World> world, float radius = 0.5f, int segments = 16);
    // A box of segments cells per face edge pushed out onto the sphere; the
    // type as for CreateBox.
    std::shared_ptr<Model> CreateCubeSphere(std::shared_ptr<World> world, float radius = 0.5f, int segments = 8,
                                            MeshPrimitives type = MeshPrimitives(3));
}
