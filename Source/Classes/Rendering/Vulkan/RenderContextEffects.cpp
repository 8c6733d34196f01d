// The full-screen work of a frame: post-effect chains, passes into texture
// levels and probe filtering. Until they are built they record nothing, so a
// camera with effects shows nothing of them and probes stay unfiltered.

#include "Rendering/Vulkan/RenderContext.h"

namespace Veltrane::Render
{
    void RenderContext::RecordPostEffects(std::shared_ptr<RenderBuffer>, std::shared_ptr<RenderTexture>,
                                          std::shared_ptr<RenderBuffer>, std::shared_ptr<RenderCamera>,
                                          const std::vector<std::shared_ptr<RenderPostEffect>>&,
                                          std::shared_ptr<Culling::CameraVisibilityList>,
                                          const std::vector<std::shared_ptr<Core::IDHandle>>&)
    {
    }

    void RenderContext::DrawFullscreenPass(const std::vector<std::shared_ptr<RenderTexture>>&,
                                           std::shared_ptr<RenderTexture>, std::shared_ptr<RenderShader>, int, int,
                                           const std::array<float, 8>&)
    {
    }

    void RenderContext::DrawTextureLevel(std::shared_ptr<RenderTexture>, std::shared_ptr<RenderTexture>,
                                         std::shared_ptr<RenderShader>, int, int)
    {
    }

    void RenderContext::FilterCubemap(std::shared_ptr<RenderTexture>, std::shared_ptr<RenderTexture>, int)
    {
    }
}
