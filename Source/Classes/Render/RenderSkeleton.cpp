/*
 * Stores the block number a command brings and asks the rendering thread manager to hold the
 * skeleton until the batch ends.
 */
#include "Render/RenderSkeleton.h"

#include "Core/GameEngine.h"
#include "Render/RenderingThreadManager.h"

namespace Veltrane::Render
{
    RenderSkeleton::~RenderSkeleton() = default;

    void RenderSkeleton::SetBoneBlock(int block)
    {
        boneblock = block;
        Core::GameEngine* engine = Core::GameEngine::Get();
        if (engine && engine->renderingthreadmanager) engine->renderingthreadmanager->KeepUntilBatchEnd(Self());
    }
}
