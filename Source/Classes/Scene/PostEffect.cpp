/*
 * Turns a JSON description into the render record and shaders of a screen-space effect.
 * LoadPostEffect answers from the asset cache, or makes an effect, sets its path and calls Reload,
 * which clears it, opens the file and passes the stream to Load. Load reads parameters and
 * textures before subpasses, because subpasses name textures by index and are checked against
 * their count. When Load gives up it returns false and leaves what it has read in place;
 * LoadPostEffect then drops the effect. Old records leave through render commands, since the
 * render thread may still be reading them.
 */
#include "Scene/PostEffect.h"

#include <bit>
#include <cstdint>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "Core/Print.h"
#include "Files/FileSystem.h"
#include "Files/JsonFiles.h"
#include "Files/PathText.h"
#include "Files/Stream.h"
#include "Render/RenderPostEffect.h"
#include "Render/RenderingThreadManager.h"
#include "Scene/Shader.h"
#include "Scene/ShaderModule.h"

namespace Veltrane
{
    namespace PostEffectDetail
    {
        using nlohmann::json;

        // Used as it stands and not passed through ModulePath, so it does not depend on the
        // effect's folder.
        constexpr const char* VertexModule = "Shaders/PostEffect.vert.spv";

        // One name a file may write in "samplers", with the code the subpass stores for it.
        struct SamplerName
        {
            const char* name;
            int code;
        };
        // Load compares names exactly, so "depth" is unknown. It takes 0 to mean that no name
        // matched, so no entry here may have the code 0.
        constexpr SamplerName SamplerNames[] = {
            {"PREVPASS", Render::SAMPLER_PREVPASS},
            {"NORMAL", Render::SAMPLER_NORMAL},
            {"DEPTH", Render::SAMPLER_DEPTH},
            {"METALLICROUGHNESS", Render::SAMPLER_METALLICROUGHNESS},
            {"ALBEDO", Render::SAMPLER_ALBEDO},
            {"TRANSPARENCY", Render::SAMPLER_TRANSPARENCY},
            {"TRANSPARENCY_NORMAL", Render::SAMPLER_TRANSPARENCY_NORMAL},
            {"ZPOSITION", Render::SAMPLER_ZPOSITION},
        };

        // The path as messages show it: without the working folder.
        WString Shown(const WString& path)
        {
            // With the working folder C:/Game, the path C:/Game/Shaders/A.json is shown as
            // "Shaders/A.json"; a path outside that folder stays whole.
            return WString("\"") + path.Replace(CurrentDir() + WString("/"), WString()) + WString("\"");
        }

        void Fail(const std::string& line)
        {
            Print(WString(("Error: " + line).c_str()));
        }

        // A non-negative whole number in the file; -1 for anything else.
        int64_t Count(const json& value)
        {
            // Capped at INT32_MAX so that the casts to int in Load cannot overflow: 5000000000
            // comes back as 2147483647. Unsigned values are tested first because the JSON library
            // counts them as integers too, and one above INT64_MAX would turn negative if read as
            // signed.
            if (value.is_number_unsigned()) return int64_t(std::min<uint64_t>(value.get<uint64_t>(), INT32_MAX));
            if (value.is_number_integer() && value.get<int64_t>() >= 0) return value.get<int64_t>();
            return -1;
        }

        // "./" names the effect file's own folder.
        WString ModulePath(const std::string& written, const WString& effectpath)
        {
            // "./Blur.frag.spv" loses its first two characters and gets the effect's folder and a
            // slash in front. Without an effect path, as when Load is called on a bare stream,
            // there is no folder to use and the text is kept unchanged.
            WString path(written.c_str());
            if (path.StartsWith(WString("./")) && !effectpath.empty())
                return ExtractDir(effectpath) + WString("/") + path.Mid(2, int(path.size()) - 2);
            return path;
        }

        // The module of the stage, or null after an "Error: " line naming
        // it. The effect's loading line stands for its modules; a module's
        // failure is the file's fault, so its line is printed even when
        // quiet. A module of another stage is refused like a missing one:
        // a shader would only assert on it.
        std::shared_ptr<ShaderModule> Module(const WString& path, LoadFlags flags, int stage)
        {
            auto module = LoadShaderModule(path, LoadFlags(flags | LOAD_QUIET));
            if (module && module->GetStage() != stage) module.reset();
            if (!module) Fail("Failed to load shader module " + Shown(path).ToUtf8());
            return module;
        }
    }

    PostEffect::PostEffect()
    {
        // The record is still null here, so Clear posts no release and just makes the first one.
        // After that each call leaves a record in place, which lets Load dereference it without a
        // test.
        Clear();
    }

    PostEffect::~PostEffect()
    {
        // The record's last owner is a render command: a camera of the
        // render thread may read it until then.
        if (record) Render::AddRenderCommand("RenderPostEffect::Release", [old = std::move(record)] { old->Release(); });
    }

    void PostEffect::Clear()
    {
        parameters.fill(0.0f);
        shadersets.clear();
        // Moving the pointer into the command leaves the member null, so this effect keeps no
        // reference to the old record when the next line installs the new one.
        if (record) Render::AddRenderCommand("RenderPostEffect::Release", [old = std::move(record)] { old->Release(); });
        record = std::make_shared<Render::RenderPostEffect>();
    }

    bool PostEffect::Reload(LoadFlags flags)
    {
        // Cleared before the path and the file are tested, so a reload that cannot open its file
        // leaves an empty effect and not the earlier content.
        Clear();
        if (path.empty()) return false;
        std::shared_ptr<Stream> stream = ReadFile(path);
        if (!stream)
        {
            PostEffectDetail::Fail("Failed to read file " + PostEffectDetail::Shown(path).ToUtf8());
            return false;
        }
        return Load(stream, flags);
    }

    bool PostEffect::Load(std::shared_ptr<Stream> stream, LoadFlags flags)
    {
        using namespace PostEffectDetail;
        using nlohmann::json;
        // A null stream fails without a message; Reload catches that case itself, where it can
        // name the file.
        if (!stream) return false;
        const json root = LoadJson(stream);
        if (!root.is_object())
        {
            Fail("Post effect file is not a JSON object.");
            return false;
        }
        auto effect = root.find("posteffect");
        if (effect == root.end() || !effect->is_object())
        {
            Fail("Post effect file has no \"posteffect\" object.");
            return false;
        }
        auto subpasses = effect->find("subpasses");
        if (subpasses == effect->end() || !subpasses->is_array())
        {
            Fail("Post effect has no \"subpasses\" array.");
            return false;
        }
        // Load appends to this record and to shadersets without emptying them, so Clear must have
        // run since the last read, as Reload sees to.
        Render::RenderPostEffect& out = *record;

        if (auto list = effect->find("parameters"); list != effect->end() && list->is_array())
        {
            // The position in the list is the parameter's index. A malformed element is skipped
            // but keeps its place, so its slot stays at the zero Clear wrote and later values do
            // not move up. Elements past the 64th are ignored.
            for (size_t i = 0; i < list->size() && i < size_t(ParameterCount); ++i)
            {
                const json& element = (*list)[i];
                if (!element.is_object()) continue;
                auto value = element.find("value");
                if (value == element.end() || !value->is_number()) continue;
                // How the number is written decides its storage: 3.0 is stored as the float 3,
                // while 3 is stored as the float whose bits are 0x00000003. A negative integer
                // keeps its two's complement bits, so -1 becomes 0xFFFFFFFF. Integers wider than
                // 32 bits keep their low 32 bits.
                if (value->is_number_float())
                    parameters[i] = value->get<float>();
                else if (value->is_number_unsigned())
                    parameters[i] = std::bit_cast<float>(uint32_t(value->get<uint64_t>()));
                else
                    parameters[i] = std::bit_cast<float>(uint32_t(int32_t(value->get<int64_t>())));
            }
        }

        if (auto list = effect->find("textures"); list != effect->end() && list->is_array())
        {
            for (const json& element : *list)
            {
                // A skipped element takes no index: in [null, {...}] the object is texture 0 for
                // the subpasses.
                if (!element.is_object()) continue;
                Render::PostEffectTexture texture;
                // A missing or short size keeps the texture record's default, but two entries that
                // are not both numbers fail the whole load.
                if (auto size = element.find("size"); size != element.end() && size->is_array() && size->size() >= 2)
                {
                    if (!(*size)[0].is_number() || !(*size)[1].is_number())
                    {
                        Fail("Post effect texture size must be two numbers.");
                        return false;
                    }
                    texture.size = Vec2((*size)[0].get<float>(), (*size)[1].get<float>());
                }
                // Anything but a non-negative whole number leaves the record's default, here and
                // for the format.
                if (auto levels = element.find("miplevels"); levels != element.end() && Count(*levels) >= 0)
                    texture.miplevels = int(Count(*levels));
                if (auto format = element.find("format"); format != element.end() && Count(*format) >= 0)
                    texture.format = int(Count(*format));
                out.textures.push_back(std::move(texture));
            }
        }

        if (auto defer = effect->find("deferIndirectLighting"); defer != effect->end() && defer->is_boolean())
            out.deferIndirectLighting = defer->get<bool>();

        // Taken once all textures are in, as the upper limit for attachment and sampler indices.
        // The order of the keys in the file does not matter, since the lists are looked up by
        // name.
        const int texturecount = int(out.textures.size());
        for (const json& element : *subpasses)
        {
            if (!element.is_object())
            {
                Fail("Post effect subpass is not an object.");
                return false;
            }
            Render::PostEffectSubpass subpass;
            // The subpass gets only the render shaders; the Shader objects they come from are kept
            // in shadersets, for as long as the effect is not cleared.
            std::array<std::shared_ptr<Shader>, ShaderSlots> shaders;
            auto shader = element.find("shader");
            if (shader == element.end() || !shader->is_object())
            {
                Fail("Post effect subpass has no \"shader\" object.");
                return false;
            }
            // A shader object without "float32" is accepted and leaves the slots empty.
            if (auto float32 = shader->find("float32"); float32 != shader->end() && float32->is_object())
            {
                std::shared_ptr<ShaderModule> vertex = Module(WString(VertexModule), flags, 0);
                if (!vertex) return false;
                int slot = 0;
                // The slot advances whether or not the key is present, so "fragmentMS" lands in
                // slot 1 even when "fragment" is missing.
                for (const char* key : {"fragment", "fragmentMS"})
                {
                    auto file = float32->find(key);
                    if (file != float32->end() && file->is_string())
                    {
                        std::shared_ptr<ShaderModule> fragment =
                            Module(ModulePath(file->get<std::string>(), path), flags, 4);
                        if (!fragment) return false;
                        // The vertex module goes in as stage 0 and the fragment module as stage 4,
                        // the same numbers Module checked them against. The render shader is
                        // fetched before the pointer is moved into its slot.
                        auto made = CreateShader();
                        made->SetModule(vertex, 0);
                        made->SetModule(fragment, 4);
                        subpass.shaders[size_t(slot)] = made->GetRenderShader();
                        shaders[size_t(slot)] = std::move(made);
                    }
                    ++slot;
                }
            }
            shadersets.push_back(std::move(shaders));

            if (auto list = element.find("colorattachments"); list != element.end() && list->is_array())
            {
                // Entries beyond the subpass's fixed number of attachments are ignored without
                // being checked.
                for (size_t i = 0; i < list->size() && i < subpass.colorattachments.size(); ++i)
                {
                    const json& value = (*list)[i];
                    int64_t index;
                    // More forms are accepted here than for samplers: true is 1, false is 0, and a
                    // real number is cut toward zero, so 1.9 selects texture 1. The range test
                    // below applies to all of them.
                    if (value.is_boolean())
                        index = value.get<bool>() ? 1 : 0;
                    else if (value.is_number_float())
                        index = int64_t(value.get<double>());
                    else if (value.is_number())
                        index = value.is_number_unsigned() ? int64_t(std::min<uint64_t>(value.get<uint64_t>(), INT32_MAX))
                                                           : value.get<int64_t>();
                    else
                    {
                        Fail("Post effect color attachment must be a number.");
                        return false;
                    }
                    if (index < 0 || index >= texturecount)
                    {
                        Fail("Color attachment index out of range (" + std::to_string(index) + ")");
                        return false;
                    }
                    subpass.colorattachments[i] = int(index);
                }
            }

            if (auto list = element.find("samplers"); list != element.end() && list->is_array())
            {
                for (size_t i = 0; i < list->size() && i < subpass.samplers.size(); ++i)
                {
                    const json& value = (*list)[i];
                    if (value.is_string())
                    {
                        const std::string name = value.get<std::string>();
                        int code = 0;
                        // A code goes into the same int array as a texture index, so one subpass
                        // can mix "DEPTH" and 0 in its list.
                        for (const auto& entry : SamplerNames)
                            if (name == entry.name) code = entry.code;
                        if (code == 0)
                        {
                            Fail("Unknown sampler \"" + name + "\"");
                            return false;
                        }
                        subpass.samplers[i] = code;
                        continue;
                    }
                    // Real numbers are turned down here, even 1.0. Count gives -1 for negative and
                    // non-numeric values too, so -1 in the file gets the message about the kind of
                    // value and not the one about the range.
                    const int64_t index = value.is_number_float() ? -1 : Count(value);
                    if (index < 0)
                    {
                        Fail("Post effect sampler must be a texture index or a sampler name.");
                        return false;
                    }
                    if (index >= texturecount)
                    {
                        Fail("Sampler index out of range (" + std::to_string(index) + ")");
                        return false;
                    }
                    subpass.samplers[i] = int(index);
                }
            }

            if (auto level = element.find("mipLevel"); level != element.end() && Count(*level) >= 0)
                subpass.miplevel = int(Count(*level));
            out.subpasses.push_back(std::move(subpass));
        }
        // An empty "subpasses" array also counts as success.
        return true;
    }

    std::shared_ptr<Asset> PostEffect::Copy()
    {
        Assert(false);
        return nullptr;
    }

    std::shared_ptr<PostEffect> LoadPostEffect(const WString& path, LoadFlags flags)
    {
        if (path.empty()) return nullptr;
        // A cached asset of another kind under this path comes back as null, without the file
        // being read.
        if (!(flags & LOAD_UNMANAGED))
            if (auto cached = FindCachedAsset(path)) return std::dynamic_pointer_cast<PostEffect>(cached);
        Print(WString("Loading posteffect ") + PostEffectDetail::Shown(path));
        auto effect = std::make_shared<PostEffect>();
        // Must come before Reload, which opens this path, and which needs it to resolve "./"
        // module paths.
        effect->SetPath(path);
        if (effect->Reload(flags))
        {
            // Cached only after a full read, so a later call cannot pick up an effect that failed.
            if (!(flags & LOAD_UNMANAGED)) effect->AddToCache();
            return effect;
        }
        Print(WString("Error: Failed to load posteffect ") + PostEffectDetail::Shown(path) + WString("."));
        effect->SetPath(WString());
        return nullptr;
    }
}
