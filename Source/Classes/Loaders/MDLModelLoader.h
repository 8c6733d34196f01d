#pragma once

#include <functional>
#include <memory>

#include "Core/WString.h"
#include "Files/Loader.h"

namespace Veltrane
{
    class ModelBase;
    class Skeleton;
}

namespace Veltrane::Core
{
    // Reads MDL files: a chunk tree whose root (id 1) holds the version, 1
    // or 2, with model nodes, surfaces with vertex and index arrays, bones
    // and per-bone animation tracks beneath it. Declines silently what is
    // not an MDL file (5 bytes or fewer, first integer not 1, an unknown
    // version); a damaged file (a chunk tree the file cannot hold, a chunk
    // where the format allows none, counts and sizes past the chunk, a bone
    // id outside 0 to 255, an index at or past the vertex count, vertex
    // arrays of a surface disagreeing in count) is declined with an
    // "Error: " line.
    class MDLModelLoader : public Loader
    {
    public:
        MDLModelLoader();

        bool Load(std::shared_ptr<Stream> stream, std::shared_ptr<Object> asset, LoadFlags flags) override;
    };

    class Chunk;

    // Builds the model asset's prototype from an MDL chunk and its subtree,
    // depth first: model nodes, surfaces, bones with their animations. The
    // parent is what the chunk belongs to (null, a Model, a Bone or a
    // surface); the skeleton is shared by the whole walk (empty at the
    // start). False for a root of another version than 1 or 2 (silent) and
    // for a damaged chunk (with an "Error: " line); the caller then drops
    // what was built.
    bool ReadMDLChunks(ModelBase& model, const Chunk& chunk, Stream& stream, std::shared_ptr<Object> parent,
                       LoadFlags flags, std::shared_ptr<Skeleton>& skeleton);

    // The material file a surface's "material" value names, beside the model
    // at modelpath: value.mat, else value without one of the usual texture
    // suffixes ("_diffuse", "diffuse", "_diff", "diff", "-d", "_dot3",
    // "dot3", "_normal", "_norm", "norm", "_bump", "bump", in this order)
    // plus ".mat". Each candidate is offered to exists in turn; empty when
    // none exists.
    WString FindModelMaterial(const WString& value, const WString& modelpath,
                              const std::function<bool(const WString&)>& exists);
}
