#include "Models/Model.h"

namespace Veltrane
{
    std::shared_ptr<Entity> Model::Instantiate(std::shared_ptr<World> target, bool, bool)
    {
        auto copy = std::make_shared<Model>();
        copy->world = target;
        copy->path = path;
        copy->sequence = sequence;
        copy->speed = speed;
        copy->blendtime = blendtime;
        copy->animationmode = animationmode;
        copy->startframe = startframe;
        copy->material_ = material_;
        copy->renderlayers_ = renderlayers_;
        copy->SetColor(color);
        copy->SetMatrix(matrix, true);
        return copy;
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
        auto model = std::make_shared<Model>();
        model->world = world;
        model->path = path;
        return model;
    }
}
