#include "Models/Model.h"

#include "Core/Print.h"
#include "Models/Lod.h"

namespace Veltrane
{
    Model::Model()
    {
        AddLod();
    }

    std::shared_ptr<Entity> Model::Instantiate(std::shared_ptr<World> target, bool recursive, bool flag)
    {
        auto copy = CreateModel(target);
        copy->path = path;
        copy->sequence = sequence;
        copy->speed = speed;
        copy->blendtime = blendtime;
        copy->animationmode = animationmode;
        copy->startframe = startframe;
        copy->material = material;
        copy->renderlayers = renderlayers;
        copy->modelbase = modelbase;
        for (size_t level = 0; level < lods.size(); ++level)
            for (const auto& mesh : lods[level]->meshes) copy->AddMesh(mesh, static_cast<int>(level));
        copy->SetColor(color);
        copy->SetMatrix(matrix, true);
        if (recursive)
        {
            for (const auto& kid : kids)
            {
                auto model = std::dynamic_pointer_cast<Model>(kid);
                if (!model) continue;
                auto kidcopy = model->Instantiate(target, true, flag);
                kidcopy->SetParent(copy, false);
                kidcopy->SetMatrix(model->GetMatrix(false), false);
            }
        }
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

    int Model::AddLod()
    {
        lods.push_back(std::make_shared<Lod>());
        return static_cast<int>(lods.size()) - 1;
    }

    int Model::AddLod(std::shared_ptr<Model> lodmodel)
    {
        if (!lodmodel || lodmodel->lods.empty())
        {
            Print("Error: Lod model contains no LODs.");
            return -1;
        }
        if (lodmodel->kids.size() != kids.size())
        {
            Print("Error: Lod model hierarchy does not match base level.");
            return -1;
        }
        for (size_t k = 0; k < kids.size(); ++k)
        {
            auto mine = std::dynamic_pointer_cast<Model>(kids[k]);
            auto theirs = std::dynamic_pointer_cast<Model>(lodmodel->kids[k]);
            if (mine && theirs && mine->AddLod(theirs) == -1) return -1;
        }
        const int level = AddLod();
        for (const auto& mesh : lodmodel->lods[0]->meshes) AddMesh(mesh, level);
        return level;
    }

    void Model::AddMesh(std::shared_ptr<Mesh> mesh, int lod)
    {
        if (!mesh || lod < 0) return;
        while (static_cast<int>(lods.size()) <= lod) AddLod();
        lods[static_cast<size_t>(lod)]->meshes.push_back(std::move(mesh));
    }

    std::shared_ptr<Model> CreateModel(std::shared_ptr<World> world)
    {
        auto model = std::make_shared<Model>();
        model->world = world;
        model->UpdateOctreePlacement(false);
        return model;
    }
}
