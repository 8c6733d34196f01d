#include "Models/Model.h"

#include <algorithm>
#include <utility>

#include "Core/Print.h"
#include "Models/Bone.h"
#include "Models/Lod.h"
#include "Models/Skeleton.h"
#include "Rendering/RenderSkeleton.h"
#include "Scene/MirrorCommands.h"

namespace Veltrane
{
    namespace ModelDetail
    {
        // A model in the world with the source's own settings; an instance
        // also takes its meshes (the same objects, level by level) and its
        // model asset.
        std::shared_ptr<Model> MakeLike(const Model& source, std::shared_ptr<World> world, bool instance)
        {
            auto model = CreateModel(std::move(world));
            model->path = source.path;
            model->sequence = source.sequence;
            model->speed = source.speed;
            model->blendtime = source.blendtime;
            model->animationmode = source.animationmode;
            model->startframe = source.startframe;
            // Every copy poses its own skeleton, in its own slot.
            if (source.skeleton) model->SetSkeleton(source.skeleton->Instantiate(model->world.lock()));
            model->SetMaterial(source.material);
            if (instance)
            {
                model->modelbase = source.modelbase;
                for (size_t level = 0; level < source.lods.size(); ++level)
                    for (const auto& mesh : source.lods[level]->meshes) model->AddMesh(mesh, static_cast<int>(level));
            }
            return model;
        }
    }

    Model::Model()
    {
        AddLod();
    }

    std::shared_ptr<Entity> Model::Copy(std::shared_ptr<World> target, bool recursive, bool flag)
    {
        return CopyInto(ModelDetail::MakeLike(*this, std::move(target), false), true, recursive, flag);
    }

    std::shared_ptr<Entity> Model::Instantiate(std::shared_ptr<World> target, bool recursive, bool flag)
    {
        return CopyInto(ModelDetail::MakeLike(*this, std::move(target), true), false, recursive, flag);
    }

    void Model::Animate(int seq, float s, int blend, int mode, int start, int layer)
    {
        sequence = seq;
        speed = s;
        blendtime = blend;
        animationmode = mode;
        startframe = start;
        if (skeleton && skeleton->root) skeleton->root->Animate(seq, s, blend, mode, start, layer);
    }

    void Model::SetSkeleton(std::shared_ptr<Skeleton> value)
    {
        if (skeleton == value) return;
        if (skeleton) skeleton->models.erase(std::static_pointer_cast<Model>(Self()));
        skeleton = std::move(value);
        if (skeleton) skeleton->models.insert(std::static_pointer_cast<Model>(Self()));
        PostRenderCommand(*this, "SetSkeleton", &Render::RenderNode::SetSkeleton,
                          skeleton ? skeleton->renderskeleton : std::shared_ptr<Render::RenderSkeleton>());
    }

    void Model::ReverseKids()
    {
        std::reverse(kids_.begin(), kids_.end());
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
        model->world = std::move(world);
        model->UpdateOctreePlacement(false);
        return model;
    }
}
