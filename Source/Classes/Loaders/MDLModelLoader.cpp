/*
 * Recognises an MDL stream, drives its load and finds the material files its surfaces name. Load
 * tests the first integer, reads the whole chunk tree and hands it to ReadMDLChunks, which fills
 * the model's prototype; without a prototype the load has failed. FindModelMaterial is called from
 * that walk with the caller's own test for existence, so it touches no files itself.
 */
#include "Loaders/MDLModelLoader.h"

#include "Core/Print.h"
#include "Files/PathText.h"
#include "Files/Stream.h"
#include "Loaders/Chunk.h"
#include "Models/ModelBase.h"
#include "Models/Skeleton.h"

namespace Veltrane::Core
{
    MDLModelLoader::MDLModelLoader()
    {
        extensions = {WString("mdl")};
    }

    bool MDLModelLoader::Load(std::shared_ptr<Stream> stream, std::shared_ptr<Object> asset, LoadFlags flags)
    {
        auto model = std::dynamic_pointer_cast<ModelBase>(asset);
        Assert(model != nullptr);
        if (!stream) return false;
        const uint64_t start = stream->GetPosition();
        const uint64_t size = stream->GetSize();
        if (start > size || size - start <= 5) return false;
        if (stream->ReadInt() != 1) return false;
        // The integer just tested is the root chunk's id, so the tree has to be read from it
        // again.
        stream->Seek(start);

        Chunk root;
        if (!root.Read(*stream))
        {
            Print(WString("Error: Damaged chunk tree in model file."));
            return false;
        }
        if (root.id != 1) return false;
        model->prototype.reset();
        std::shared_ptr<Skeleton> skeleton;
        if (!ReadMDLChunks(*model, root, *stream, nullptr, flags, skeleton))
        {
            // Nothing half-read stays.
            model->prototype.reset();
            model->occlusionculling = false;
            return false;
        }
        return model->prototype != nullptr;
    }

    WString FindModelMaterial(const WString& value, const WString& modelpath,
                              const std::function<bool(const WString&)>& exists)
    {
        static const char* const suffixes[] = {"_diffuse", "diffuse", "_diff", "diff",  "-d",    "_dot3",
                                               "dot3",     "_normal", "_norm", "norm",  "_bump", "bump"};
        const WString folder = ExtractDir(modelpath);
        const WString name = StripExt(value.Replace(u"\\", u"/"));
        auto candidate = [&](const WString& stem) {
            return folder.empty() ? stem + u".mat" : folder + u"/" + stem + u".mat";
        };
        WString file = candidate(name);
        if (exists(file)) return file;
        for (const char* suffix : suffixes)
        {
            const WString ending(suffix);
            // Each suffix is cut from the full name, not from an earlier result: wood_diffuse
            // tries wood.mat first and then, for the shorter "diffuse", wood_.mat.
            if (name.size() < ending.size() || name.compare(name.size() - ending.size(), ending.size(), ending) != 0)
                continue;
            file = candidate(WString(name.substr(0, name.size() - ending.size())));
            if (exists(file)) return file;
        }
        return WString();
    }
}
