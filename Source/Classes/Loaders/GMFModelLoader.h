#pragma once

#include <memory>

#include "Files/Loader.h"

namespace Veltrane::Core
{
    // The first model loader: GMF2 documents (PluginSDK/GMFFile.h), from
    // ".gmf" files and from what a plugin's model import returns. Builds the
    // asset's prototype from the document's nodes, with the document's
    // materials and meshes; embedded textures are made only from a document
    // a plugin handed over in this process, since their records carry
    // memory addresses, which mean nothing in a file.
    //
    // Declines silently what is not a GMF2 document of version 200 and a
    // document without nodes. A damaged document (see GMFFile::Load), a node
    // kind other than 0 or 1, a parent that is not an earlier node, a level
    // of detail listing a mesh the document lacks, a mesh naming a material
    // the document lacks, an index at or past its mesh's vertex count or an
    // index count that is not a multiple of the primitive size: declined with
    // one "Error: " line, nothing built.
    class GMFModelLoader : public Loader
    {
    public:
        GMFModelLoader();

        bool Load(std::shared_ptr<Stream> stream, std::shared_ptr<Object> asset, LoadFlags flags) override;
    };
}
