#pragma once

#include <memory>
#include <vector>

#include "Core/Asset.h"
#include "Scene/Entity.h"

namespace Veltrane
{
    class Lod;
    class Mesh;
    class ModelBase;
    class Skeleton;

    // Minimal for now: a model entity with its levels of detail, the model
    // asset it was instanced from, and the animation it was asked to play.
    // Skeletons, animation and the render mirror come with the rest of the
    // models subsystem.
    class Model : public Entity
    {
    public:
        WString path;
        // The last Animate call: sequence -1 until then.
        int sequence = -1;
        float speed = 1.0f;
        int blendtime = 0;
        int animationmode = 0;
        int startframe = 0;
        // Null for a model without bones.
        std::shared_ptr<Skeleton> skeleton;
        // Level 0 is the full detail; there is always at least one.
        std::vector<std::shared_ptr<Lod>> lods;
        // The asset an instance was made from; it stays alive while an
        // instance does. Null for models made in code and for the asset's
        // own prototype.
        std::shared_ptr<ModelBase> modelbase;

        // One empty level of detail.
        Model();

        // Both share the file and the skeleton. An instance also lists the
        // same meshes in its levels and links the same model asset.
        using Entity::Copy;
        using Entity::Instantiate;
        std::shared_ptr<Entity> Copy(std::shared_ptr<World> world, bool recursive, bool flag) override;
        std::shared_ptr<Entity> Instantiate(std::shared_ptr<World> world, bool recursive, bool flag) override;
        // With a skeleton in a live world and an animation of the root
        // bone: queued for the world's next animation start, for the whole
        // skeleton on the layer. Recorded as the last call either way.
        virtual void Animate(int sequence, float speed = 1.0f, int blendtime = 250, int mode = 0,
                             int startframe = 0, int layer = 0);
        // Uses the skeleton (null for none); the skeleton lists the model
        // among those whose bounds follow its bones.
        virtual void SetSkeleton(std::shared_ptr<Skeleton> skeleton);
        // The kids in the opposite order: model files list them in the
        // reverse of the order they were parented in.
        void ReverseKids();
        // Appends an empty level and returns its index.
        virtual int AddLod();
        // Adds the levels of another hierarchy of the same shape: each model
        // kid takes its counterpart's level, then this model a new level
        // listing the meshes of the other model's level 0. Returns the new
        // level's index, or -1 with an "Error: " line when the other model
        // has no levels or a different number of kids (levels already added
        // to earlier kids stay).
        virtual int AddLod(std::shared_ptr<Model> lodmodel);
        // Lists the mesh in the level, adding empty levels up to it; nothing
        // for a null mesh or a negative level.
        virtual void AddMesh(std::shared_ptr<Mesh> mesh, int lod);
    };

    // An empty model in the world (which may be null).
    std::shared_ptr<Model> CreateModel(std::shared_ptr<World> world);
}
