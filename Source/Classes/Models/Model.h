#pragma once

#include <memory>

#include "Core/Asset.h"
#include "Scene/Entity.h"

namespace Veltrane
{
    class Skeleton;

    // Minimal for now: a model entity that remembers its file and the
    // animation it was asked to play. Meshes, skeletons and the loaders come
    // with the models subsystem.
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

        // For now a copy and an instance are alike: both share the file
        // and the skeleton.
        using Entity::Copy;
        using Entity::Instantiate;
        std::shared_ptr<Entity> Copy(std::shared_ptr<World> world, bool recursive, bool flag) override;
        std::shared_ptr<Entity> Instantiate(std::shared_ptr<World> world, bool recursive, bool flag) override;
        virtual void Animate(int sequence, float speed = 1.0f, int blendtime = 250, int mode = 0,
                             int startframe = 0, int bone = 0);
    };

    // A model of the file in the world (not read yet).
    std::shared_ptr<Model> LoadModel(std::shared_ptr<World> world, const WString& path,
                                     LoadFlags flags = LOAD_DEFAULT);
}
