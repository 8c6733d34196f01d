#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "PluginSDK/GMFMaterial.h"
#include "PluginSDK/GMFMesh.h"
#include "PluginSDK/GMFNode.h"
#include "PluginSDK/TextureBlock.h"

namespace Veltrane::PluginSDK
{
    class MemReader;
    class MemWriter;

    // The engine's model exchange document ("GMF2"): textures, materials,
    // meshes and a node hierarchy. A plugin's model import may return one;
    // the engine also reads it from files. Little-endian; counts and
    // offsets are 64-bit; text is UTF-8 and names UTF-16, each ending in a
    // zero unit.
    //
    //     GMFFile document;
    //     auto* node = new GMFNode(document, 1); // the document owns it
    //     auto* mesh = new GMFMesh(document);
    //     node->lods.push_back({{mesh->index}});
    //     MemWriter writer;
    //     document.Save(writer);
    //
    // Load checks every count, offset, block length and text against the
    // document's size before it reads or allocates anything for it: a
    // damaged document fails with one "Error: " line and leaves this one
    // empty. Readers skip to the end of each block by its length, so a
    // block may carry bytes after the fields they know.
    class GMFFile
    {
    public:
        // A texture: its exchange record and one image record per mipmap,
        // as many as the record's mipmap count. The images themselves stay
        // in the memory of whoever made the document: only their addresses
        // are carried.
        struct Texture
        {
            TextureInfo info = {TEXTUREBLOCK_MAGIC, TEXTUREBLOCK_VERSION, 0, 0, 1, 0, 1, 1, 0, 0, 0};
            std::vector<MipmapInfo> mipmaps;
        };

        // Save flag: each mesh's vertex and index arrays are freed as soon
        // as the mesh is written.
        static constexpr int SAVE_FREEMESHES = 1;

        int version = 200;
        std::vector<Texture> textures;
        std::vector<std::unique_ptr<GMFMaterial>> materials;
        std::vector<std::unique_ptr<GMFMesh>> meshes;
        std::vector<std::unique_ptr<GMFNode>> nodes;
        // Where Load's "Error: " lines go (one line, no line feed); standard
        // output when null.
        void (*printer)(const char* line) = nullptr;

        // Empty, version 200, a null header.
        GMFFile();
        ~GMFFile();
        GMFFile(const GMFFile&) = delete;
        GMFFile& operator=(const GMFFile&) = delete;

        // Free-form document information; null by default.
        nlohmann::json& GetHeader();

        // Reads the document that starts at the beginning of the reader's
        // block, in place of this one's contents. False for another
        // signature or version (silently) and for a damaged document.
        bool Load(MemReader& reader);
        // Writes the document at the writer's position, the header indented
        // by 9 spaces a level. Mesh bounds are worked out from the vertices
        // first (a mesh without vertices keeps its own). False only when a
        // writer over a fixed block runs out of room.
        bool Save(MemWriter& writer, int flags = 0);
        // Deletes every record; the header becomes null.
        void Clear();

    private:
        std::unique_ptr<nlohmann::json> header;
    };
}
