#include "Models/Model.h"

#include <utility>

#include "Models/Skeleton.h"

namespace Veltrane
{
    namespace
    {
        std::shared_ptr<Model> MakeModel(std::shared_ptr<World> world)
        {
            auto model = std::make_shared<Model>();
            model->world = std::move(world);
            model->UpdateOctreePlacement(false);
            return model;
        }

        std::shared_ptr<Model> MakeLike(const Model& source, std::shared_ptr<World> world)
        {
            auto model = MakeModel(std::move(world));
            model->path = source.path;
            model->sequence = source.sequence;
            model->speed = source.speed;
            model->blendtime = source.blendtime;
            model->animationmode = source.animationmode;
            model->startframe = source.startframe;
            model->skeleton = source.skeleton;
            model->SetMaterial(source.material);
            return model;
        }
    }

    std::shared_ptr<Entity> Model::Copy(std::shared_ptr<World> target, bool recursive, bool flag)
    {
        return CopyInto(MakeLike(*this, std::move(target)), true, recursive, flag);
    }

    std::shared_ptr<Entity> Model::Instantiate(std::shared_ptr<World> target, bool recursive, bool flag)
    {
        return CopyInto(MakeLike(*this, std::move(target)), false, recursive, flag);
    }

    void Model::Animate(int seq, float s, int blend, int mode, int start, int)
    {
        sequence = seq;
        speed = s;
        blendtime = blend;
        animationmode = mode;
        startframe = start;
    }

    std::shared_ptr<Model> LoadModel(std::shared_ptr<World> world, const WString& path, LoadFlags)
    {
        auto model = MakeModel(std::move(world));
        model->path = path;
        return model;
    }
}
