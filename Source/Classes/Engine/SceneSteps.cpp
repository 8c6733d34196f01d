/*
 * Connects the world's steps to the model and light code by storing function pointers in the
 * shared WorldSteps record. Both start functions read the current record, fill in their own fields
 * and store it again, so neither wipes out what the other has set.
 */
#include "Engine/SceneSteps.h"

#include "Lights/Light.h"
#include "Models/Mesh.h"
#include "Models/RenderResources.h"
#include "Models/Skeleton.h"
#include "Models/Texture.h"
#include "Scene/WorldSteps.h"

namespace Veltrane::Core
{
    void StartModels(GameEngine&)
    {
        // Begins from the record in force, not an empty one: SetWorldSteps takes a whole record,
        // so fields left untouched here must carry their present values.
        WorldSteps steps = GetWorldSteps();
        steps.writeBoneData = &WriteChangedBoneData;
        steps.makeDefaultMaterial = &RenderResources::MakeDefaultMaterial;
        steps.submitTextures = &SubmitModifiedTextures;
        steps.makeSky = &RenderResources::MakeSky;
        steps.makeWorldResources = &RenderResources::MakeWorldResources;
        steps.submitMeshes = &SubmitModifiedMeshes;
        steps.loadPostProcessingShaders = &RenderResources::LoadPostProcessingShaders;
        steps.takePoses = &TakePoses;
        steps.twinsOfSlots = &TwinsOfSlots;
        steps.renderTextureOf = [](Texture& texture) { return texture.GetRenderTexture(); };
        steps.isCubeMap = [](Texture& texture) { return texture.GetType() == TEXTURE_CUBE; };
        SetWorldSteps(steps);
    }

    void StartLights(GameEngine&)
    {
        WorldSteps steps = GetWorldSteps();
        steps.redrawShadowsAround = &RedrawShadowsAround;
        steps.redrawShadows = &RedrawShadows;
        SetWorldSteps(steps);
    }
}
