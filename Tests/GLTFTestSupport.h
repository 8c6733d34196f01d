/*
 * Builds small glTF documents in memory and loads them through the engine's loader while recording
 * what it prints. A GLTFWriter gathers JSON in doc and raw bytes in bin; its helpers return
 * indices that later calls put into the document, so data must be added before whatever refers to
 * it. Document, Glb and Text then turn that state into a file, either JSON with a buffer uri or a
 * binary container. The LoadGLTF overloads lead text to bytes, bytes to a stream and the stream to
 * the loader. What comes back is a GLTFLoaded, holding the asset and the printed lines.
 */
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Core/WString.h"
#include "Files/Buffer.h"
#include "Files/BufferStream.h"
#include "Loaders/GLTFModelLoader.h"
#include "Models/Lod.h"
#include "Models/Mesh.h"
#include "Models/Model.h"
#include "Models/ModelBase.h"
#include "Support/EngineTestSupport.h"
#include "Window/Event.h"

namespace VeltraneTest
{
    // Writes glTF documents for the tests: a JSON document built member by
    // member and one binary buffer that views and accessors point into.
    struct GLTFWriter
    {
        nlohmann::json doc = {{"asset", {{"version", "2.0"}}}};
        std::vector<uint8_t> bin;

        // A name outside the four listed counts as 16, which fits MAT4 alone, so Data gives a
        // wrong count for MAT2 or MAT3.
        static int Components(const std::string& type)
        {
            if (type == "SCALAR") return 1;
            if (type == "VEC2") return 2;
            if (type == "VEC3") return 3;
            if (type == "VEC4") return 4;
            return 16;
        }

        // A buffer view over the bytes, appended to the binary buffer at a
        // 4-byte boundary; its index.
        int View(const void* data, size_t size, int stride = -1)
        {
            while (bin.size() % 4) bin.push_back(0);
            // Taken after the padding and before the insert, so it names the first byte of the new
            // data. With 14 bytes already held, two zeros are added and the view starts at 16.
            const size_t offset = bin.size();
            const auto* bytes = static_cast<const uint8_t*>(data);
            bin.insert(bin.end(), bytes, bytes + size);
            nlohmann::json view = {{"buffer", 0}, {"byteOffset", offset}, {"byteLength", size}};
            // A negative stride leaves the member out, which means tightly packed; zero or more is
            // written as given, unchecked.
            if (stride >= 0) view["byteStride"] = stride;
            doc["bufferViews"].push_back(view);
            return int(doc["bufferViews"].size()) - 1;
        }

        // A negative view leaves out bufferView, as compressed primitives need. Nothing is checked
        // against the view, so tests can describe ranges that do not fit.
        int Accessor(int view, int componenttype, int count, const std::string& type, size_t offset = 0)
        {
            nlohmann::json accessor = {{"componentType", componenttype}, {"count", count}, {"type", type}};
            if (view >= 0) accessor["bufferView"] = view;
            if (offset) accessor["byteOffset"] = offset;
            doc["accessors"].push_back(accessor);
            return int(doc["accessors"].size()) - 1;
        }

        // Values tightly packed in a view of their own, one accessor over them.
        template <class T>
        int Data(const std::vector<T>& values, int componenttype, const std::string& type)
        {
            const int view = View(values.data(), values.size() * sizeof(T));
            // Nine floats of VEC3 give a count of 3. The division drops a remainder, so the values
            // must fill whole elements.
            return Accessor(view, componenttype, int(values.size()) / Components(type), type);
        }

        int Add(const char* list, nlohmann::json value)
        {
            // A list the document lacks starts as null, and push_back turns null into an array, so
            // no list has to be created first.
            doc[list].push_back(std::move(value));
            return int(doc[list].size()) - 1;
        }

        int Mesh(nlohmann::json primitive)
        {
            return Add("meshes", {{"primitives", nlohmann::json::array({std::move(primitive)})}});
        }

        // Replaces the earlier scene list, so a test can call it again after TriangleFile to
        // choose other roots.
        void Scene(const std::vector<int>& roots)
        {
            doc["scenes"] = nlohmann::json::array({{{"nodes", roots}}});
            doc["scene"] = 0;
        }

        // The document with its buffer given by uri (none: the GLB chunk).
        nlohmann::json Document(const std::string& uri = {}) const
        {
            nlohmann::json d = doc;
            // A view of zero bytes leaves bin empty but still refers to buffer 0, so the entry is
            // written then too.
            if (!bin.empty() || d.contains("bufferViews"))
            {
                nlohmann::json buffer = {{"byteLength", bin.size()}};
                if (!uri.empty()) buffer["uri"] = uri;
                d["buffers"] = nlohmann::json::array({buffer});
            }
            return d;
        }

        static void Chunk(std::vector<uint8_t>& out, uint32_t type, std::vector<uint8_t> data, uint8_t pad)
        {
            while (data.size() % 4) data.push_back(pad);
            // Measured after the padding, so the stored length covers the pad bytes and the next
            // chunk header starts right after them.
            const uint32_t length = uint32_t(data.size());
            const size_t at = out.size();
            out.resize(at + 8);
            std::memcpy(out.data() + at, &length, 4);
            std::memcpy(out.data() + at + 4, &type, 4);
            out.insert(out.end(), data.begin(), data.end());
        }

        // Lays out a 12-byte header, the JSON chunk and the binary chunk. The json text need not
        // be valid, so tests can pass altered documents.
        static std::vector<uint8_t> Glb(const std::string& json, const std::vector<uint8_t>& binary)
        {
            std::vector<uint8_t> out(12);
            std::memcpy(out.data(), "glTF", 4);
            const uint32_t version = 2;
            std::memcpy(out.data() + 4, &version, 4);
            // JSON is padded with spaces because a parser skips them at the end; zero bytes there
            // would not be JSON.
            Chunk(out, 0x4E4F534Au, std::vector<uint8_t>(json.begin(), json.end()), ' ');
            Chunk(out, 0x004E4942u, binary, 0);
            // The total is known only once both chunks are in place, so it goes into the header
            // last, at byte 8.
            const uint32_t total = uint32_t(out.size());
            std::memcpy(out.data() + 8, &total, 4);
            return out;
        }

        std::vector<uint8_t> Glb() const { return Glb(Document().dump(), bin); }
        std::string Text(const std::string& uri) const { return Document(uri).dump(2); }
    };

    // A triangle at (1, 0, 0), (0, 1, 0), (0, 0, 1) with indices 0, 1, 2 as
    // node 0, the scene's one root.
    inline GLTFWriter TriangleFile()
    {
        // Tests patch this file by index: positions are view 0 and accessor 0 at bytes 0 to 35,
        // and indices are view 1 and accessor 1 at bytes 36 to 47.
        GLTFWriter w;
        const int position = w.Data(std::vector<float>{1, 0, 0, 0, 1, 0, 0, 0, 1}, 5126, "VEC3");
        const int indices = w.Data(std::vector<uint32_t>{0, 1, 2}, 5125, "SCALAR");
        w.Mesh({{"attributes", {{"POSITION", position}}}, {"indices", indices}});
        w.Add("nodes", {{"name", "Triangle"}, {"mesh", 0}});
        w.Scene({0});
        return w;
    }

    // The result of loading bytes as a glTF model, with every line printed.
    struct GLTFLoaded
    {
        // Null when the load failed; lines is filled in either case.
        std::shared_ptr<Veltrane::ModelBase> asset;
        std::vector<std::string> lines;

        std::shared_ptr<Veltrane::Model> Prototype() const
        {
            return asset ? std::dynamic_pointer_cast<Veltrane::Model>(asset->prototype) : nullptr;
        }
        // The meshes of the prototype's first level.
        std::vector<std::shared_ptr<Veltrane::Mesh>> Meshes() const
        {
            auto model = Prototype();
            // A failed load gives an empty list too, so check its size before indexing.
            if (!model || model->lods.empty()) return {};
            return model->lods[0]->meshes;
        }
        bool Printed(const std::string& text) const
        {
            for (const auto& line : lines)
                if (line == text) return true;
            return false;
        }
        size_t Count(const std::string& text) const
        {
            size_t count = 0;
            for (const auto& line : lines) count += line == text;
            return count;
        }
    };

    // The callback writes into loaded by reference, so the listener must stay local to this call.
    // It is set up before the loader runs, to catch lines from the start.
    inline GLTFLoaded LoadGLTF(std::shared_ptr<Veltrane::Stream> stream, int flags = 0)
    {
        using namespace Veltrane;
        GLTFLoaded loaded;
        auto listener = Listen(EVENT_PRINT, nullptr, [&](const Event& event, std::shared_ptr<Object>) {
            loaded.lines.push_back(event.text.ToUtf8());
            return false;
        });
        auto asset = std::make_shared<ModelBase>();
        Core::GLTFModelLoader loader;
        // The asset is handed over only on success, which lets tests read a null asset as a
        // refusal.
        if (loader.Load(stream, asset, LoadFlags(flags))) loaded.asset = asset;
        return loaded;
    }

    inline GLTFLoaded LoadGLTF(const std::vector<uint8_t>& bytes, int flags = 0,
                               const std::string& path = "Models/test.glb")
    {
        using namespace Veltrane;
        auto buffer = CreateBuffer(bytes.size());
        // An empty vector may give a null data pointer, so nothing is copied for zero bytes.
        if (!bytes.empty()) buffer->Poke(0, bytes.data(), bytes.size());
        return LoadGLTF(CreateBufferStream(buffer, WString(path)), flags);
    }

    // Takes the text byte for byte, with no terminating zero, and differs from the byte overload
    // in its default path, which ends in .gltf.
    inline GLTFLoaded LoadGLTF(const std::string& text, int flags = 0, const std::string& path = "Models/test.gltf")
    {
        return LoadGLTF(std::vector<uint8_t>(text.begin(), text.end()), flags, path);
    }
}
