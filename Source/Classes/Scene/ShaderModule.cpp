/*
 * Turns a SPIR-V file into a stage number and a code buffer for the render thread.
 * LoadShaderModule looks in the asset cache, then sets the path and calls Reload, which opens the
 * file and passes the stream to Load. Load takes the stage from the path, checks the bytes and
 * posts them to the mirror, so the path must be set before either call. Posted commands share the
 * mirror and keep it alive until they have run.
 */
#include "Scene/ShaderModule.h"

#include <cstring>

#include "Core/Print.h"
#include "Files/Buffer.h"
#include "Files/FileSystem.h"
#include "Files/PathText.h"
#include "Files/Stream.h"
#include "Render/RenderingThreadManager.h"
#include "Render/Vulkan/RenderShaderModule.h"

namespace Veltrane
{
    namespace ShaderModuleDetail
    {
        constexpr uint32_t SpirvMagic = 0x07230203;
        // Magic, version, generator, bound and schema.
        constexpr uint64_t SpirvHeaderSize = 20;

        // The path as the user gave it, without the working folder.
        WString Shown(const WString& path)
        {
            return path.Replace(CurrentDir() + WString("/"), WString());
        }
    }

    int Core::ShaderStageOfPath(const WString& path)
    {
        static const char* const endings[] = {"vert.spv", "tesc.spv", "tese.spv", "geom.spv", "frag.spv", "comp.spv"};
        // Only the last eight characters count: "Sky.FRAG.SPV" gives "frag.spv", index 4, while
        // "sky.frag" matches no ending and gives -1.
        const WString ending = path.Right(8).Lower();
        for (int stage = 0; stage < 6; ++stage)
            if (ending == endings[stage]) return stage;
        return -1;
    }

    bool Core::IsSpirv(const void* code, uint64_t size)
    {
        // The size is tested before the magic is read, so the copy below has its four bytes. A
        // size of 20 passes, 22 does not.
        if (!code || size < ShaderModuleDetail::SpirvHeaderSize || size % 4 != 0) return false;
        uint32_t magic = 0;
        std::memcpy(&magic, code, 4);
        return magic == ShaderModuleDetail::SpirvMagic;
    }

    ShaderModule::ShaderModule() : rendermodule(std::make_shared<Render::RenderShaderModule>()) {}

    ShaderModule::~ShaderModule()
    {
        // The mirror goes on the render thread, after the commands before it.
        Render::AddRenderCommand("RenderShaderModule release", [module = std::move(rendermodule)] {});
    }

    void ShaderModule::Clear()
    {
        Render::AddRenderCommand("RenderShaderModule::SetCode", [module = rendermodule] { module->SetCode(nullptr, 0); });
    }

    bool ShaderModule::Reload(LoadFlags flags)
    {
        if (!(flags & LOAD_QUIET))
            Print(WString("Loading shader module \"") + ShaderModuleDetail::Shown(path) + WString("\""));
        // Code from the web never reaches the driver.
        if (IsUrl(path)) return false;
        std::shared_ptr<Stream> stream = ReadFile(path);
        loadtime_ = FileTime(path);
        if (!stream) return false;
        return Load(stream, flags);
    }

    bool ShaderModule::Load(std::shared_ptr<Stream> stream, LoadFlags flags)
    {
        if (!stream) return false;
        const uint64_t position = stream->GetPosition();
        // Guards the unsigned subtraction: position 120 in a stream of 100 bytes gives 0 instead
        // of wrapping, and the empty code is refused below.
        const uint64_t size = stream->GetSize() > position ? stream->GetSize() - position : 0;
        std::shared_ptr<Buffer> code = CreateBuffer(size);
        if (size > 0 && stream->Read(code, 0, size) != size) return false;

        const int newstage = Core::ShaderStageOfPath(path);
        if (newstage < 0) return false;
        if (!Core::IsSpirv(code->Data(), code->GetSize())) return false;
        // Reached only once the checks have passed, so a failed reload leaves the earlier stage
        // and the mirror's code as they were.
        stage = newstage;
        // The command shares the buffer, which keeps the bytes alive after this method returns.
        Render::AddRenderCommand("RenderShaderModule::SetCode",
                                 [module = rendermodule, code, newstage] { module->SetCode(code, newstage); });
        Render::AddRenderCommand("RenderShaderModule::SetPath", [module = rendermodule, where = path] { module->SetPath(where); });
        return true;
    }

    std::shared_ptr<Asset> ShaderModule::Copy()
    {
        Assert(false);
        return nullptr;
    }

    VkShaderModule ShaderModule::GetHandle()
    {
        return rendermodule->GetHandle();
    }

    std::shared_ptr<ShaderModule> LoadShaderModule(const WString& path, LoadFlags flags)
    {
        // A live asset of another kind under the path gives null, unread.
        if (!(flags & LOAD_UNMANAGED))
            if (auto cached = FindCachedAsset(path)) return std::dynamic_pointer_cast<ShaderModule>(cached);
        auto module = std::make_shared<ShaderModule>();
        module->SetPath(path);
        if (module->Reload(flags))
        {
            // Cached only after a successful load, so a failed module is not found by the next
            // call.
            if (!(flags & LOAD_UNMANAGED)) module->AddToCache();
            return module;
        }
        if (!(flags & LOAD_QUIET))
            Print(WString("Error: Failed to load shader module \"") + ShaderModuleDetail::Shown(path) + WString("\""));
        module->SetPath(WString());
        return nullptr;
    }
}
