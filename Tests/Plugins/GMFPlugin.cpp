// A plugin whose model import hands back a GMF2 document built with the
// SDK: one 2 x 2 texture whose pixels stay in the plugin's memory until the
// context goes, an embedded material naming it, a triangle and one node.

#include <cstring>
#include <string>
#include <vector>

#include "PluginSDK/GMFFile.h"
#include "PluginSDK/MemWriter.h"
#include "PluginSDK/PluginEntryPoints.h"

using namespace Veltrane::PluginSDK;

namespace
{
    struct Context
    {
        MemWriter writer;
        std::vector<uint8_t> pixels;
    };
}

extern "C"
{
    int GetPluginInfo(char* buffer, int capacity)
    {
        static const char text[] = R"({"KessrinPlugin": {
            "title": "Test documents", "description": "Model documents for the tests", "author": "Veltrane tests",
            "threadSafe": true, "loadModelExtensions": [{"extension": "doc"}]}})";
        int length = static_cast<int>(sizeof text - 1);
        if (length <= capacity) std::memcpy(buffer, text, sizeof text - 1);
        return length;
    }

    void* CreateContext()
    {
        return new Context;
    }

    int FreeContext(void* context)
    {
        delete static_cast<Context*>(context);
        return 1;
    }

    // The file names the material's JSON; the document is built around it.
    void* LoadModel(void* opaque, const void* data, uint64_t size, const char16_t* path, uint64_t* resultsize)
    {
        auto* context = static_cast<Context*>(opaque);
        const std::string json(static_cast<const char*>(data), size);
        if (json.empty() || json[0] != '{') return nullptr;

        GMFFile document;
        context->pixels = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
        GMFFile::Texture texture;
        texture.info.width = 2;
        texture.info.height = 2;
        texture.info.format = 37; // R8G8B8A8_UNORM
        texture.info.type = 2;
        texture.mipmaps = {{{2, 2, 0}, int32_t(context->pixels.size()), uint64_t(uintptr_t(context->pixels.data()))}};
        document.textures.push_back(texture);

        auto* material = new GMFMaterial(document);
        material->data.assign(json.begin(), json.end());

        auto* mesh = new GMFMesh(document);
        mesh->material = 1;
        for (int n = 0; n < 3; ++n)
        {
            Veltrane::Vertex vertex;
            vertex.position = Veltrane::Vec3(float(n == 1), float(n == 2), 0.0f);
            vertex.texcoords = Veltrane::Vec4(float(n == 1), float(n == 2), 0.0f, 0.0f);
            mesh->vertices.push_back(vertex);
        }
        mesh->indices = {0, 1, 2};

        auto* node = new GMFNode(document, 1);
        node->name = u"imported";
        node->lods = {{{1}}};

        if (!document.Save(context->writer)) return nullptr;
        *resultsize = context->writer.GetSize();
        return context->writer.Data();
    }
}
