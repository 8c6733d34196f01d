/*
 * Stores shader variants in two flat tables, opaque and masked, and picks one for a draw. Storing
 * and looking up share one index calculation, so both agree on the slot. The lookup turns the
 * draw's settings and the device's bindless support into table coordinates; a null result means no
 * family, an invalid request or an empty slot.
 */
#include "Render/RenderShaderFamily.h"

#include "Core/Print.h"
#include "Render/RenderingThreadManager.h"
#include "Render/Vulkan/GPUDevice.h"
#include "Graphics/RenderPipelineSettings.h"
#include "Render/Vulkan/RenderShader.h"

namespace Veltrane::Render
{
    int RenderShaderFamily::Position(int group, int pass, int animation, int transparency, int dynamic)
    {
        if (group < 0 || group >= Groups || pass < 0 || pass >= Passes || animation < 0 || animation >= Animations ||
            transparency < 0 || transparency >= Transparencies || dynamic < 0 || dynamic >= Dynamics)
            return -1;
        // Group 3, pass 1, animation 1, transparency 0, dynamic 1 gives 192 + 16 + 4 + 0 + 1 =
        // 213.
        return group * 64 + pass * 16 + animation * 4 + transparency * 2 + dynamic;
    }

    void RenderShaderFamily::SetShader(std::shared_ptr<RenderShader> shader, bool masked, int group, int pass,
                                       int animation, int transparency, int dynamic)
    {
        // Groups count from 1 here but from 0 in GetEntry, so group 0 becomes -1 and is dropped
        // silently.
        const int position = Position(group - 1, pass, animation, transparency, dynamic);
        if (position < 0) return;
        (masked ? mask : opaque)[size_t(position)] = std::move(shader);
    }

    std::shared_ptr<RenderShader> RenderShaderFamily::GetEntry(bool masked, int group, int pass, int animation,
                                                               int transparency, int dynamic) const
    {
        const int position = Position(group, pass, animation, transparency, dynamic);
        if (position < 0) return nullptr;
        return (masked ? mask : opaque)[size_t(position)];
    }

    std::shared_ptr<RenderShader> RenderShaderFamily::GetShader(const std::shared_ptr<RenderShaderFamily>& family,
                                                                const RenderPipelineSettings& settings, int pass,
                                                                int primitives, bool animation, bool transparency,
                                                                bool tessellation)
    {
        if (!family) return nullptr;
        // Without tessellation, 4 primitives select group 3 and other counts share group 0; with
        // it, counts 1 to 4 map to groups 0 to 3.
        int group = 0;
        if (tessellation)
        {
            if (primitives < 1 || primitives > 4)
            {
                Print("Error: Assert failed.");
                return nullptr;
            }
            group = primitives - 1;
        }
        else if (primitives == 4)
            group = 3;
        // Position would refuse such a pass too, but without printing anything.
        if (pass < 0 || pass >= Passes)
        {
            Print("Error: Assert failed.");
            return nullptr;
        }
        RenderingThreadManager* manager = RenderingThreadManager::Get();
        // Without a manager or device, bindless is assumed, which selects dynamic 0.
        const bool bindless = !manager || !manager->device || manager->device->bindless;
        return family->GetEntry(settings.alphacutoff < 1.0f, group, pass, animation ? 1 : 0, transparency ? 1 : 0,
                                bindless ? 0 : 1);
    }
}
