/*
 * Turns a JSON description of shader stages into shader variants and posts them to a mirror on the
 * render thread. LoadShaderFamily tries the cache, else makes a family and calls Reload, which
 * stops circular root chains and hands the file to Load. Load lays the file's members over its
 * root's document and walks the result; SendPassSet reads the stage paths of each pass set, has
 * LoadShader build the shaders and gives them to Send. Mask, group, pass, animation, transparency
 * and dynamic together name the place of a variant. The mirror is filled only through render
 * commands, so variants arrive after the load has gone on.
 */
#include "Models/ShaderFamily.h"

#include <array>
#include <utility>

#include <nlohmann/json.hpp>

#include "Core/Print.h"
#include "Files/Buffer.h"
#include "Files/FileSystem.h"
#include "Files/JsonFiles.h"
#include "Files/PathText.h"
#include "Files/Stream.h"
#include "Render/RenderShaderFamily.h"
#include "Render/RenderingThreadManager.h"
#include "Scene/Shader.h"
#include "Scene/ShaderModule.h"

namespace Veltrane
{
    namespace ShaderFamilyDetail
    {
        // The path without the working folder, in quotes.
        WString Shown(const WString& path)
        {
            return WString(u"\"") + path.Replace(CurrentDir() + u"/", WString()) + u"\"";
        }

        // Stage names in stage order.
        constexpr const char* StageNames[6] = {"vertex", "tessellationControl", "tessellationEvaluation",
                                               "geometry", "fragment", "compute"};

        // The six stage paths of a stage object; a missing stage, or one that
        // is not a string, stays empty.
        void ReadStages(const nlohmann::json& stages, std::string paths[6])
        {
            for (int stage = 0; stage < 6; ++stage)
            {
                paths[stage].clear();
                auto member = stages.find(StageNames[stage]);
                if (member != stages.end() && member->is_string()) paths[stage] = member->get<std::string>();
            }
        }

        // The string member, or null.
        const nlohmann::json* StringMember(const nlohmann::json& object, const char* name)
        {
            // The pointer returned reaches into the given object, so it holds only while that
            // object is neither changed nor destroyed.
            auto member = object.find(name);
            return member != object.end() && member->is_string() ? &*member : nullptr;
        }

        // The object member, or null.
        const nlohmann::json* ObjectMember(const nlohmann::json& object, const char* name)
        {
            if (!object.is_object()) return nullptr;
            auto member = object.find(name);
            return member != object.end() && member->is_object() ? &*member : nullptr;
        }

        // Cache keys of the families whose files are being read. A "root"
        // chain that comes back to one of them would recurse without end.
        std::set<WString>& Loading()
        {
            static std::set<WString> loading;
            return loading;
        }
    }

    ShaderFamily::ShaderFamily() : renderfamily(std::make_shared<Render::RenderShaderFamily>()) {}

    ShaderFamily::~ShaderFamily()
    {
        if (!path.empty()) Print(WString(u"Deleting shader family ") + ShaderFamilyDetail::Shown(path));
        shaders.clear();
        // The mirror goes on the render thread, after the commands before it.
        Render::AddRenderCommand("RenderShaderFamily release", [family = std::move(renderfamily)] {});
    }

    void ShaderFamily::Clear()
    {
        document.reset();
        shaders.clear();
    }

    bool ShaderFamily::Reload(LoadFlags flags)
    {
        using ShaderFamilyDetail::Shown;
        // The old document goes before the file is read, so a reload that fails leaves the family
        // without one.
        Clear();
        Print(WString(u"Loading shader family ") + Shown(path));
        const WString key = Core::AssetCacheKey(path);
        auto& loading = ShaderFamilyDetail::Loading();
        // If A names B as root and B names A, loading A enters both keys and the second A is
        // caught here. The cache cannot catch this on a first load, as a family is added only once
        // loaded. The key belongs to the outer load still running, so this return must leave it in
        // the set.
        if (loading.count(key))
        {
            Print(WString(u"Error: Shader family root chain comes back to ") + Shown(path));
            return false;
        }
        std::shared_ptr<Stream> stream = ReadFile(path);
        if (!stream)
        {
            Print(WString(u"Error: Failed to read file ") + Shown(path));
            return false;
        }
        loading.insert(key);
        bool loaded = false;
        try
        {
            loaded = Load(stream, flags);
        }
        catch (...)
        {
            // A key left behind would make every later load of this path look like a circular
            // chain, so it is taken out on an exception too.
            loading.erase(key);
            throw;
        }
        loading.erase(key);
        return loaded;
    }

    bool ShaderFamily::Load(std::shared_ptr<Stream> stream, LoadFlags)
    {
        using namespace ShaderFamilyDetail;
        if (!stream) return false;
        // The reader that ".fx" and ".mat" files go through: it refuses text
        // nested deeper than tables may be, which merging with a root family
        // and the debug table would otherwise walk until the stack runs out.
        const nlohmann::json file = LoadJson(stream);
        if (!file.is_object())
        {
            Print(WString(u"Error: Shader family file is not a JSON object."));
            return false;
        }
        auto family = file.find("shaderfamily");
        if (family == file.end() || !family->is_object()) return false;
        nlohmann::json merged = *family;
        properties = quorvell::table(merged);

        root.reset();
        if (const nlohmann::json* rootpath = StringMember(merged, "root"))
        {
            // Only a leading "./" is resolved against this file's folder: of the 10 characters of
            // "./Base.fam" the last 8, "Base.fam", are put after the folder. Other paths are
            // passed on as written.
            WString rootfile = WString(rootpath->get<std::string>());
            if (rootfile.Left(2) == WString(u"./"))
                rootfile = ExtractDir(stream->path) + u"/" + rootfile.Right(int(rootfile.size()) - 2);
            // The root is loaded with the default flags whatever this load was given, and a root
            // that fails makes this family fail as well.
            root = LoadShaderFamily(rootfile, LOAD_DEFAULT);
            if (!root) return false;
            // A root found in the cache may have been cleared since; it then counts as an empty
            // object.
            nlohmann::json base = root->document ? *root->document : nlohmann::json::object();
            // Only top-level members are compared. When the root has "static" and "dynamic" and
            // this file just "static", the result is this file's "static" and the root's
            // "dynamic".
            for (auto member = merged.begin(); member != merged.end(); ++member) base[member.key()] = member.value();
            merged = std::move(base);
        }
        // Stored before the walk because the section and table pointers below reach into this
        // document. The root's variants are part of it, so they are built again here and sent to
        // this family's own mirror.
        document = std::make_unique<nlohmann::json>(std::move(merged));

        // The nesting order is the order the variants reach the mirror in.
        const char* const sections[2] = {"static", "dynamic"};
        const char* const tables[2] = {"opaque", "mask"};
        const char* const groupnames[3] = {"default", "triangles", "quads"};
        const int groups[3] = {1, 3, 4};
        for (int dynamic = 0; dynamic < 2; ++dynamic)
        {
            const nlohmann::json* section = ObjectMember(*document, sections[dynamic]);
            if (!section) continue;
            const nlohmann::json* floats = ObjectMember(*section, "float");
            for (int mask = 0; mask < 2 && floats; ++mask)
            {
                const nlohmann::json* table = ObjectMember(*floats, tables[mask]);
                if (!table) continue;
                // The path "dynamic", "float", "mask", "quads" is sent with mask true, group 4 and
                // dynamic 1. Tables that are absent are skipped.
                for (int g = 0; g < 3; ++g)
                    if (const nlohmann::json* passes = ObjectMember(*table, groupnames[g]))
                        SendPassSet(*passes, mask == 1, groups[g], dynamic);
            }
        }
        // Shader modules that fail to load do not fail the family; the result depends on the file
        // and its root.
        return true;
    }

    void ShaderFamily::SendPassSet(const nlohmann::json& passes, bool mask, int group, int dynamic)
    {
        using namespace ShaderFamilyDetail;
        std::string paths[6];
        if (const nlohmann::json* base = ObjectMember(passes, "base"))
        {
            ReadStages(*base, paths);
            // Sent even when the shader is null, unlike the animation and transparency variants
            // below, which are posted only when they were built.
            Send(LoadShader(paths), mask, group, 0, 0, 0, dynamic);
            if (const nlohmann::json* animation = StringMember(*base, "animation"))
            {
                // The skinned variant differs in its vertex stage alone. The plain vertex path is
                // put back afterwards, as the transparency variant is built from the same array.
                const std::string vertex = std::exchange(paths[0], animation->get<std::string>());
                if (auto shader = LoadShader(paths)) Send(shader, mask, group, 0, 1, 0, dynamic);
                paths[0] = vertex;
            }
            if (const nlohmann::json* transparency = StringMember(*base, "transparency"))
            {
                // The fragment path may stay replaced, since ReadStages overwrites all six paths
                // before the array is used again.
                paths[4] = transparency->get<std::string>();
                if (auto shader = LoadShader(paths))
                {
                    Send(shader, mask, group, 0, 0, 1, dynamic);
                    Send(shader, mask, group, 0, 1, 1, dynamic);
                }
            }
        }
        // The depth prepass and the shadow pass read alike.
        const char* const depthpasses[2] = {"depthPass", "shadow"};
        for (int n = 0; n < 2; ++n)
        {
            const nlohmann::json* stages = ObjectMember(passes, depthpasses[n]);
            if (!stages) continue;
            // Pass 0 is the base, so "depthPass" becomes 1 and "shadow" 2; the separate
            // "transparency" object further down is pass 3.
            const int pass = n + 1;
            ReadStages(*stages, paths);
            Send(LoadShader(paths), mask, group, pass, 0, 0, dynamic);
            if (const nlohmann::json* animation = StringMember(*stages, "animation"))
            {
                paths[0] = animation->get<std::string>();
                if (auto shader = LoadShader(paths)) Send(shader, mask, group, pass, 1, 0, dynamic);
            }
        }
        if (const nlohmann::json* stages = ObjectMember(passes, "transparency"))
        {
            ReadStages(*stages, paths);
            // Here transparency is a pass of its own, with the transparency value 0; the string of
            // that name inside "base" keeps pass 0 and sets the value to 1.
            Send(LoadShader(paths), mask, group, 3, 0, 0, dynamic);
        }
    }

    void ShaderFamily::Send(const std::shared_ptr<Shader>& shader, bool mask, int group, int pass, int animation,
                            int transparency, int dynamic)
    {
        std::shared_ptr<Render::RenderShader> rendershader = shader ? shader->GetRenderShader() : nullptr;
        // The command holds its own references to the mirror and the render shader, so it can
        // still run after this family is gone.
        Render::AddRenderCommand("RenderShaderFamily::SetShader",
                                 [family = renderfamily, rendershader, mask, group, pass, animation, transparency,
                                  dynamic] {
                                     family->SetShader(rendershader, mask, group, pass, animation, transparency,
                                                       dynamic);
                                 });
    }

    std::shared_ptr<Shader> ShaderFamily::LoadShader(const std::string paths[6])
    {
        std::array<std::shared_ptr<ShaderModule>, 6> stages;
        for (int stage = 0; stage < 6; ++stage)
        {
            if (paths[stage].empty()) continue;
            // Module paths are used as written, with no "./" step like the one for the root. The
            // quiet flag leaves the report to the message below.
            std::shared_ptr<ShaderModule> module = LoadShaderModule(WString(paths[stage]), LOAD_QUIET);
            // A module of another stage is named wrongly in the file: refused
            // like a missing one rather than raised from a file's contents.
            if (!module || module->GetStage() != stage)
            {
                Print(WString(u"Error: Failed to load shader module \"") + WString(paths[stage]) + u"\"");
                return nullptr;
            }
            // The set holds a module shared by several variants once. Modules taken before a later
            // stage fails stay in it.
            modules.insert(module);
            stages[size_t(stage)] = std::move(module);
        }
        std::shared_ptr<Shader> shader = CreateShader();
        // Every stage is set, with null for those whose path was empty.
        for (int stage = 0; stage < 6; ++stage) shader->SetModule(stages[size_t(stage)], stage);
        shaders.push_back(shader);
        return shader;
    }

    std::shared_ptr<Asset> ShaderFamily::Copy()
    {
        RuntimeError("Shader families cannot be copied");
        return nullptr;
    }

    std::string ShaderFamily::GetDocumentText() const
    {
        return document ? document->dump() : std::string();
    }

    std::shared_ptr<ShaderFamily> LoadShaderFamily(const WString& path, LoadFlags flags)
    {
        // A cached asset of another type fails the cast, and null is returned without a message or
        // a load.
        if (!(flags & LOAD_UNMANAGED))
            if (auto cached = FindCachedAsset(path)) return std::dynamic_pointer_cast<ShaderFamily>(cached);
        const WString full = RealPath(path);
        auto family = std::make_shared<ShaderFamily>();
        family->SetPath(full);
        if (family->Reload(LOAD_DEFAULT))
        {
            // Added only after a successful load, so a failed family is never found by later
            // calls, which read the file again.
            if (!(flags & LOAD_UNMANAGED)) family->AddToCache();
            return family;
        }
        if (!(flags & LOAD_QUIET)) Print(WString(u"Error: Failed to load shader family \"") + full + u"\"");
        // A family that never loaded says nothing when it goes.
        family->SetPath(WString());
        return nullptr;
    }
}
