/*
 * Turns the parsed JSON of a glTF model into lists of plain records, then fetches bytes and
 * textures for them on demand. Read must come first, and path, binaryoffset and binarylength must
 * hold their values before bytes are asked for. ReadAccessor and ReadView check indices and
 * ranges, and Source then finds the buffer's bytes in the model's own binary part, in a decoded
 * data URI or in a file beside the model. Decoded URIs, opened files and loaded textures are
 * remembered, so later requests in the same load reuse them.
 */
#include "Loaders/GLTFDocument.h"

#include <cstring>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "Core/Print.h"
#include "Files/Buffer.h"
#include "Files/BufferStream.h"
#include "Files/FileSystem.h"
#include "Files/PathText.h"
#include "Files/Stream.h"
#include "Models/Texture.h"
#include "PluginSDK/Base64.h"

namespace Veltrane::Core
{
    namespace GLTFDocumentDetail
    {
        using json = nlohmann::json;

        // Returns false so that a failed check can print its reason and leave the caller in one
        // statement.
        bool Fail(const char* message)
        {
            Print(WString(message));
            return false;
        }

        // The JSON parser stores whole numbers without a minus sign as unsigned, so 5 passes,
        // while -5, 5.0 and a quoted 5 do not.
        bool Unsigned(const json& object, const char* key)
        {
            auto found = object.find(key);
            return found != object.end() && found->is_number_unsigned();
        }

        // The member as an int when it is an unsigned integer, else fallback.
        int UnsignedOr(const json& object, const char* key, int fallback)
        {
            auto found = object.find(key);
            if (found == object.end() || !found->is_number_unsigned()) return fallback;
            // Indices past the int range name nothing either way.
            const uint64_t value = found->get<uint64_t>();
            // Clamping instead of casting keeps a large index from wrapping into a valid one:
            // 4294967296 would become 0, but gives 2147483647 and fails the later range checks.
            return value > uint64_t(INT32_MAX) ? INT32_MAX : int(value);
        }

        // Null covers both a missing key and a value that is no object, so lookups can be chained.
        // The pointer leads into the JSON tree and holds only while that tree does.
        const json* Member(const json& object, const char* key)
        {
            if (!object.is_object()) return nullptr;
            auto found = object.find(key);
            return found == object.end() ? nullptr : &*found;
        }

        // A member of another kind counts as missing, which lets optional parts such as extensions
        // be passed over without failing the load.
        const json* ObjectMember(const json& object, const char* key)
        {
            const json* member = Member(object, key);
            return member && member->is_object() ? member : nullptr;
        }

        std::string StringOr(const json& object, const char* key, const std::string& fallback = {})
        {
            const json* member = Member(object, key);
            return member && member->is_string() ? member->get<std::string>() : fallback;
        }

        // An index read whatever it holds: a value that is no number fails
        // the load (the caller's catch).
        int Index(const json& value)
        {
            if (!value.is_number()) throw std::invalid_argument("index");
            const double number = value.get<double>();
            // The limits are tested before the cast because converting a double outside the int
            // range is undefined. Fractions are cut towards zero, so 2.9 gives 2.
            if (number >= 2147483647.0) return INT32_MAX;
            if (number <= -2147483648.0) return INT32_MIN;
            return int(number);
        }

        // Reads an array of objects into records, one per element, so that a record's position
        // equals its glTF index. A missing array is an empty list and a success. A null element
        // still adds a default record: in an array of object, null, object, index 2 keeps naming
        // the last one. Any other element that is no object fails the load. The message, when
        // there is one, is printed in both cases.
        template <class Record, class Reader>
        bool ReadList(const json& root, const char* key, const char* message, std::vector<Record>& list, Reader read)
        {
            const json* array = Member(root, key);
            if (!array || !array->is_array()) return true;
            list.reserve(array->size());
            for (const json& element : *array)
            {
                Record record;
                if (!element.is_object())
                {
                    if (message) Print(WString(message));
                    if (!element.is_null()) return false;
                    list.push_back(std::move(record));
                    continue;
                }
                if (!read(element, record)) return false;
                list.push_back(std::move(record));
            }
            return true;
        }

        // Texture references: the index when the reference is an object
        // and the index an unsigned integer.
        int TextureIndex(const json& object, const char* key)
        {
            const json* reference = ObjectMember(object, key);
            return reference ? UnsignedOr(*reference, "index", -1) : -1;
        }

        void ReadTexture(const json& element, GLTFTexture& t)
        {
            // The extras are copied out of the tree, so the record does not depend on the JSON
            // root staying alive.
            if (const json* extras = Member(element, "extras")) t.extras = std::make_shared<json>(*extras);
            t.source = UnsignedOr(element, "source", -1);
            if (const json* extensions = ObjectMember(element, "extensions"))
            {
                if (const json* dds = ObjectMember(*extensions, "MSFT_texture_dds"))
                    t.alternatesource = UnsignedOr(*dds, "source", t.alternatesource);
                // Read after the DDS entry, so when a texture carries both extensions the Basis
                // source wins. Passing the present value as fallback keeps the DDS source when
                // this one holds no usable index.
                if (const json* basis = ObjectMember(*extensions, "KHR_texture_basisu"))
                    t.alternatesource = UnsignedOr(*basis, "source", t.alternatesource);
            }
            t.name = GLTFText(StringOr(element, "name"));
        }

        bool ReadPrimitive(const json& element, GLTFPrimitive& p)
        {
            if (const json* attributes = ObjectMember(element, "attributes"))
                for (auto item = attributes->begin(); item != attributes->end(); ++item)
                    p.attributes[item.key()] = Index(item.value());
            p.indices = UnsignedOr(element, "indices", -1);
            p.material = UnsignedOr(element, "material", -1);
            if (const json* extensions = ObjectMember(element, "extensions"))
            {
                if (const json* quads = ObjectMember(*extensions, "VELTRANE_primitive_quads"))
                {
                    p.quads = true;
                    // The quad indices take the place of the ordinary ones; without a usable index
                    // here, the primitive's own indices stay.
                    p.indices = UnsignedOr(*quads, "indices", p.indices);
                }
                if (const json* displacement = ObjectMember(*extensions, "VELTRANE_mesh_displacement"))
                    if (Unsigned(*displacement, "DISPLACEMENT"))
                        p.attributes["DISPLACEMENT"] = UnsignedOr(*displacement, "DISPLACEMENT", -1);
                // Unlike the extensions above, an incomplete Draco entry fails the load. Its
                // attribute numbers are kept in a map of their own because they are ids inside the
                // compressed data, whereas those in attributes are accessor indices.
                if (const json* draco = Member(*extensions, "KHR_draco_mesh_compression"))
                {
                    const json* view = Member(*draco, "bufferView");
                    const json* attributes = ObjectMember(*draco, "attributes");
                    if (!view || !view->is_number() || !attributes) return false;
                    p.dracoview = Index(*view);
                    for (auto item = attributes->begin(); item != attributes->end(); ++item)
                        p.dracoattributes[item.key()] = Index(item.value());
                }
            }
            return true;
        }

        // Gives what follows the prefix: abc:def with the prefix abc: gives def. Empty means
        // either that the prefix does not match or that nothing follows it, and callers treat both
        // as no data.
        std::string Prefix(const std::string& uri, const char* prefix)
        {
            const size_t length = std::strlen(prefix);
            return uri.compare(0, length, prefix) == 0 ? uri.substr(length) : std::string();
        }

        bool StartsWith(const std::string& text, const char* prefix)
        {
            return text.compare(0, std::strlen(prefix), prefix) == 0;
        }

        // The uri as a path beside the model; false when it is not UTF-8.
        bool Beside(const WString& modelpath, const std::string& uri, WString& path)
        {
            try
            {
                const WString name(uri);
                const WString folder = ExtractDir(modelpath);
                // The model models/box.gltf and the uri skin.png give models/skin.png. A model
                // path without a folder leaves the name alone, so no leading slash turns it into
                // an absolute path.
                path = folder.empty() ? name : folder + u"/" + name;
                return true;
            }
            catch (const std::range_error&)
            {
                return false;
            }
        }

        // Wraps bytes from memory as a stream, so embedded images go through the same texture
        // loaders as files. An empty string skips the Poke.
        std::shared_ptr<BufferStream> MemoryStream(const std::string& bytes)
        {
            auto buffer = CreateBuffer(bytes.size());
            if (!bytes.empty()) buffer->Poke(0, bytes.data(), bytes.size());
            auto stream = CreateBufferStream(buffer);
            stream->Seek(0);
            return stream;
        }
    }

    using namespace GLTFDocumentDetail;

    WString GLTFText(const std::string& text)
    {
        try
        {
            return WString(text);
        }
        catch (const std::range_error&)
        {
            std::u16string units;
            // Text that is not valid UTF-8 is taken byte by byte, so 0xE9 becomes U+00E9. Without
            // the unsigned cast, a signed char would extend it to 0xFFE9.
            for (char c : text) units.push_back(char16_t(static_cast<unsigned char>(c)));
            return WString(std::move(units));
        }
    }

    // Bytes per component for the type codes that glTF shares with OpenGL. An unknown code gives
    // 0, which makes the element size 0 and has ReadAccessor refuse the accessor.
    int GLTFAccessor::ComponentSize() const
    {
        switch (componenttype)
        {
        case 5120:
        case 5121: return 1;
        case 5122:
        case 5123: return 2;
        case 5124:
        case 5125:
        case 5126: return 4;
        default: return 0;
        }
    }

    // A type that is not listed, such as MAT3, gives 0 and is refused by ReadAccessor in the same
    // way as an unknown component type.
    int GLTFAccessor::Components() const
    {
        if (type == "SCALAR") return 1;
        if (type == "VEC2") return 2;
        if (type == "VEC3") return 3;
        if (type == "VEC4") return 4;
        if (type == "MAT4") return 16;
        return 0;
    }

    // Opens the buffer's file, or returns the stream the cache already has for its real path, so
    // buffers that name the same file share one stream. Its position is therefore wherever the
    // last reader left it, and each reader must seek first. Null for a buffer without a file of
    // its own.
    std::shared_ptr<Stream> GLTFBuffer::Open(const WString& modelpath, GLTFBufferCache& cache) const
    {
        if (uri.empty() || StartsWith(uri, "data:")) return nullptr;
        WString path;
        if (!Beside(modelpath, uri, path)) return nullptr;
        path = RealPath(path);
        auto found = cache.find(path);
        if (found != cache.end()) return found->second;
        auto stream = ReadFile(path);
        // A file that does not open is not tried again in this load.
        cache[path] = stream;
        if (stream) stream->Seek(0);
        return stream;
    }

    // Fills the lists one kind at a time. Members fetched with at() are required: a missing one,
    // or one of another kind, throws and ends in the catch as false. Those looked up through
    // Member, UnsignedOr or StringOr may be absent and then keep their defaults. After a failure
    // the lists may be partly filled.
    bool GLTFDocument::Read(const json& root)
    {
        try
        {
            if (!ReadList(root, "skins", nullptr, skins, [](const json& e, GLTFSkin& s) {
                    s.inversebindmatrices = UnsignedOr(e, "inverseBindMatrices", -1);
                    if (const json* joints = Member(e, "joints"); joints && joints->is_array())
                        for (const json& joint : *joints) s.joints.push_back(Index(joint));
                    return true;
                }))
                return false;
            if (!ReadList(root, "images", nullptr, images, [&](const json& e, GLTFImage& i) {
                    i.bufferview = UnsignedOr(e, "bufferView", -1);
                    i.mimetype = String(StringOr(e, "mimeType"));
                    i.uri = String(StringOr(e, "uri"));
                    return true;
                }))
                return false;
            for (size_t n = 0; n < images.size(); ++n) images[n].index = int(n);
            if (!ReadList(root, "textures", nullptr, textures, [](const json& e, GLTFTexture& t) {
                    ReadTexture(e, t);
                    return true;
                }))
                return false;
            // Materials are read by the loader (texture transforms reach its
            // warning set); scenes, buffers, views, accessors, meshes here.
            if (!ReadList(root, "scenes", "Error: Scene must be object.", scenes, [](const json& e, GLTFScene& s) {
                    if (const json* list = Member(e, "nodes"); list && list->is_array())
                        for (const json& node : *list) s.nodes.push_back(Index(node));
                    return true;
                }))
                return false;
            if (!ReadList(root, "buffers", "Error: Buffer must be object.", buffers, [](const json& e, GLTFBuffer& b) {
                    b.bytelength = e.at("byteLength").get<uint64_t>();
                    b.uri = StringOr(e, "uri");
                    return true;
                }))
                return false;
            if (!ReadList(root, "bufferViews", "Error: BufferView must be object.", bufferviews,
                          [](const json& e, GLTFBufferView& v) {
                              v.buffer = e.at("buffer").get<int>();
                              // Without a usable stride the record's default stays; ReadAccessor
                              // takes -1 to mean that elements follow each other without gaps.
                              if (Unsigned(e, "byteStride"))
                              {
                                  const uint64_t stride = e["byteStride"].get<uint64_t>();
                                  v.bytestride = stride > uint64_t(INT32_MAX) ? INT32_MAX : int(stride);
                              }
                              v.bytelength = e.at("byteLength").get<uint64_t>();
                              if (Unsigned(e, "byteOffset")) v.byteoffset = e["byteOffset"].get<uint64_t>();
                              return true;
                          }))
                return false;
            if (!ReadList(root, "accessors", "Error: Accessor must be object.", accessors,
                          [](const json& e, GLTFAccessor& a) {
                              if (const json* view = Member(e, "bufferView"); view && view->is_number())
                                  a.bufferview = Index(*view);
                              if (Unsigned(e, "byteOffset")) a.byteoffset = e["byteOffset"].get<uint64_t>();
                              a.componenttype = e.at("componentType").get<int>();
                              // Index lets a negative count through, clamped to the int range;
                              // ReadAccessor refuses it when the accessor is used.
                              a.count = Index(e.at("count"));
                              a.type = e.at("type").get<std::string>();
                              return true;
                          }))
                return false;
            if (!ReadList(root, "meshes", "Error: Mesh must be object.", meshes, [](const json& e, GLTFMesh& m) {
                    m.name = StringOr(e, "name");
                    if (const json* list = Member(e, "primitives"); list && list->is_array())
                        for (const json& element : *list)
                        {
                            GLTFPrimitive primitive;
                            // An element that is no object is not read but still adds a default
                            // primitive, so later primitives keep their positions.
                            if (element.is_object() && !ReadPrimitive(element, primitive)) return false;
                            m.primitives.push_back(std::move(primitive));
                        }
                    return true;
                }))
                return false;
            if (const json* list = Member(root, "animations"); list && list->is_array())
                for (const json& element : *list)
                {
                    // The record is added before the element is checked, so an animation that is
                    // no object still takes its place in the list as an empty one. Animations are
                    // read more leniently than the lists above: wrong kinds are mostly skipped
                    // instead of failing the load.
                    GLTFAnimation& animation = animations.emplace_back();
                    if (!element.is_object()) continue;
                    animation.name = StringOr(element, "name");
                    if (const json* channels = Member(element, "channels"); channels && channels->is_array())
                        for (const json& c : *channels)
                        {
                            // Channels that are no objects are dropped altogether, unlike
                            // samplers.
                            if (!c.is_object()) continue;
                            GLTFChannel& channel = animation.channels.emplace_back();
                            if (const json* sampler = Member(c, "sampler"); sampler && sampler->is_number())
                                channel.sampler = Index(*sampler);
                            if (const json* target = ObjectMember(c, "target"))
                            {
                                if (const json* node = Member(*target, "node"); node && node->is_number())
                                    channel.node = Index(*node);
                                channel.path = StringOr(*target, "path");
                            }
                        }
                    if (const json* samplers = Member(element, "samplers"); samplers && samplers->is_array())
                        for (const json& s : *samplers)
                        {
                            // Added before the check, because channels name samplers by index and
                            // a dropped entry would shift those after it.
                            GLTFAnimationSampler& sampler = animation.samplers.emplace_back();
                            if (!s.is_object()) continue;
                            if (const json* input = Member(s, "input"); input && input->is_number())
                                sampler.input = Index(*input);
                            if (const json* output = Member(s, "output"); output && output->is_number())
                                sampler.output = Index(*output);
                        }
                }
            if (!ReadList(root, "nodes", "Error: Node must be object.", nodes, [](const json& e, GLTFNode& n) {
                    if (const json* extras = Member(e, "extras")) n.extras = std::make_shared<json>(*extras);
                    n.name = StringOr(e, "name");
                    n.mesh = UnsignedOr(e, "mesh", -1);
                    n.skin = UnsignedOr(e, "skin", -1);
                    if (const json* children = Member(e, "children"); children && children->is_array())
                        for (const json& child : *children) n.children.push_back(Index(child));
                    // Reads exactly count numbers. A shorter array makes at(k) throw and fails the
                    // whole load, as a rotation with three numbers does at k = 3; surplus numbers
                    // are ignored. present is set only after all are read, so it tells a transform
                    // given in the file from one left at its default.
                    auto floats = [&](const char* key, float* target, size_t count, bool& present) {
                        const json* array = Member(e, key);
                        if (!array || !array->is_array()) return;
                        for (size_t k = 0; k < count; ++k) target[k] = array->at(k).get<float>();
                        present = true;
                    };
                    floats("rotation", n.rotation.data(), 4, n.hasrotation);
                    floats("translation", n.translation.data(), 3, n.hastranslation);
                    floats("scale", n.scale.data(), 3, n.hasscale);
                    floats("matrix", n.matrix.data(), 16, n.hasmatrix);
                    return true;
                }))
                return false;
            return true;
        }
        catch (const std::exception&)
        {
            // A required member missing or of another kind.
            return false;
        }
    }

    // Finds where a buffer's bytes are. Afterwards either memory points at decoded data, or stream
    // and base say where the buffer begins in a stream. The index is not checked here, so callers
    // must do that first. Each branch compares the declared byteLength with what is really there,
    // so a range checked against byteLength also lies within the real data.
    bool GLTFDocument::Source(int index, const std::shared_ptr<Stream>& model, GLTFBufferCache& cache,
                              std::shared_ptr<Stream>& stream, uint64_t& base, const std::string*& memory)
    {
        const GLTFBuffer& buffer = buffers[size_t(index)];
        memory = nullptr;
        base = 0;
        if (buffer.uri.empty())
        {
            stream = model;
            // The buffer begins at the binary part of the model file, not at its start: with
            // binaryoffset 1000, a view at byteOffset 64 is read from 1064.
            base = binaryoffset;
            if (buffer.bytelength > binarylength)
                return Fail("Error: Buffer is longer than the file's binary data.");
            return true;
        }
        if (StartsWith(buffer.uri, "data:"))
        {
            // Each data URI is decoded at the first request and then kept, so the many accessors
            // of one buffer do not decode it again and the pointer handed out stays usable.
            auto found = decoded.find(index);
            if (found == decoded.end())
            {
                std::string text = Prefix(buffer.uri, "data:application/octet-stream;base64,");
                if (text.empty()) text = Prefix(buffer.uri, "data:application/gltf-buffer;base64,");
                if (text.empty()) return Fail("Error: Unsupported buffer data URI.");
                found = decoded.emplace(index, std::make_shared<std::string>(PluginSDK::Base64Decode(text))).first;
            }
            memory = found->second.get();
            if (buffer.bytelength > memory->size()) return Fail("Error: Buffer is longer than its data.");
            return true;
        }
        stream = buffer.Open(path, cache);
        if (!stream) return false;
        if (buffer.bytelength > stream->GetSize()) return Fail("Error: Buffer is longer than its file.");
        return true;
    }

    bool GLTFDocument::ReadView(int view, const std::shared_ptr<Stream>& model, GLTFBufferCache& cache,
                                std::vector<uint8_t>& bytes)
    {
        if (view < 0 || size_t(view) >= bufferviews.size()) return Fail("Error: Buffer view index out of range.");
        const GLTFBufferView& v = bufferviews[size_t(view)];
        if (v.buffer < 0 || size_t(v.buffer) >= buffers.size()) return Fail("Error: Buffer index out of range.");
        const GLTFBuffer& buffer = buffers[size_t(v.buffer)];
        // Written as a subtraction because the sum of offset and length could wrap past 64 bits;
        // the first test keeps the difference from going below zero. With a buffer of 100 bytes,
        // offset 80 and length 30 fail, since only 20 are left.
        if (v.byteoffset > buffer.bytelength || v.bytelength > buffer.bytelength - v.byteoffset)
            return Fail("Error: Buffer view passes the end of its buffer.");
        std::shared_ptr<Stream> stream;
        uint64_t base = 0;
        const std::string* memory = nullptr;
        if (!Source(v.buffer, model, cache, stream, base, memory)) return false;
        // Resized only after Source has compared the buffer's length with the real data, so an
        // absurd byteLength in the JSON cannot ask for that much memory.
        bytes.resize(size_t(v.bytelength));
        if (memory)
        {
            if (v.bytelength) std::memcpy(bytes.data(), memory->data() + v.byteoffset, size_t(v.bytelength));
            return true;
        }
        // The stream may be shared with other views and buffers, so its position is set before
        // each read.
        stream->Seek(base + v.byteoffset);
        if (v.bytelength && stream->Read(bytes.data(), v.bytelength) != v.bytelength)
            return Fail("Error: Buffer data cut short.");
        return true;
    }

    // Checks the accessor against its view and the view against its buffer, then gives a pointer
    // and a stride: element i starts at bytes + i * stride. The pointer leads to the shared zeros,
    // to decoded data held by the document, or into scratch. In the last case the next call with
    // the same scratch overwrites it, so accessors needed side by side must each have their own.
    bool GLTFDocument::ReadAccessor(int index, const std::shared_ptr<Stream>& model, GLTFBufferCache& cache,
                                    std::vector<uint8_t>& scratch, GLTFAccessorData& data)
    {
        // 64 bytes hold the largest element, a MAT4 of 16 four-byte components.
        static const uint8_t zeros[64] = {};
        if (index < 0 || size_t(index) >= accessors.size()) return Fail("Error: Accessor index out of range.");
        const GLTFAccessor& a = accessors[size_t(index)];
        const size_t element = size_t(a.ComponentSize()) * size_t(a.Components());
        if (a.count < 0) return Fail("Error: Accessor count out of range.");
        if (element == 0) return Fail("Error: Unknown accessor type.");
        data.count = size_t(a.count);
        data.componenttype = a.componenttype;
        data.components = a.Components();
        if (a.bufferview == -1)
        {
            // No data: every element is zero.
            data.bytes = zeros;
            // With stride 0, each index leads back to the same zeros, whatever the count.
            data.stride = 0;
            return true;
        }
        if (a.bufferview < 0 || size_t(a.bufferview) >= bufferviews.size())
            return Fail("Error: Buffer view index out of range.");
        const GLTFBufferView& v = bufferviews[size_t(a.bufferview)];
        if (v.buffer < 0 || size_t(v.buffer) >= buffers.size()) return Fail("Error: Buffer index out of range.");
        if (v.bytestride != -1 && (v.bytestride < 0 || size_t(v.bytestride) < element))
            return Fail("Error: Buffer view stride is shorter than an element.");
        const size_t stride = v.bytestride != -1 ? size_t(v.bytestride) : element;
        const GLTFBuffer& buffer = buffers[size_t(v.buffer)];
        // The last element needs no padding after it: 3 elements of 12 bytes at stride 16 span 2 *
        // 16 + 12 = 44 bytes, not 48. Count and stride both come from ints, so the product fits in
        // 64 bits.
        const uint64_t span = data.count ? uint64_t(data.count - 1) * stride + element : 0;
        if (a.byteoffset > v.bytelength || span > v.bytelength - a.byteoffset)
            return Fail("Error: Accessor passes the end of its buffer view.");
        if (v.byteoffset > buffer.bytelength || v.bytelength > buffer.bytelength - v.byteoffset)
            return Fail("Error: Buffer view passes the end of its buffer.");
        std::shared_ptr<Stream> stream;
        uint64_t base = 0;
        const std::string* memory = nullptr;
        if (!Source(v.buffer, model, cache, stream, base, memory)) return false;
        data.stride = stride;
        if (span == 0)
        {
            // An accessor without elements still gets a valid pointer instead of null.
            data.bytes = zeros;
            return true;
        }
        if (memory)
        {
            // Decoded data is used in place, without a copy through scratch.
            data.bytes = reinterpret_cast<const uint8_t*>(memory->data()) + v.byteoffset + a.byteoffset;
            return true;
        }
        // scratch only grows, so a caller that reuses it saves allocations; its size may exceed
        // this accessor's span.
        if (scratch.size() < span) scratch.resize(size_t(span));
        stream->Seek(base + v.byteoffset + a.byteoffset);
        if (stream->Read(scratch.data(), span) != span) return Fail("Error: Buffer data cut short.");
        data.bytes = scratch.data();
        return true;
    }

    std::shared_ptr<Texture> GLTFDocument::LoadTexture(int index, const std::shared_ptr<Stream>& model,
                                                       LoadFlags flags)
    {
        if (index < 0 || size_t(index) >= textures.size()) return nullptr;
        return textures[size_t(index)].Load(*this, model, flags);
    }

    // Loads the image once, from a data URI, a file beside the model or a buffer view. tried is
    // set before the work, so a failure is remembered as well and later calls return null at once.
    // The flags of the first call decide how it is loaded.
    std::shared_ptr<Texture> GLTFImage::Load(GLTFDocument& document, const std::shared_ptr<Stream>& model,
                                             LoadFlags flags)
    {
        if (tried) return texture;
        tried = true;
        // Used for embedded images only; a file is loaded with the caller's flags unchanged.
        const LoadFlags quiet = LoadFlags(flags | LOAD_QUIET);
        if (!uri.empty())
        {
            if (StartsWith(uri, "data:"))
            {
                std::string text = Prefix(uri, "data:image/jpeg;base64,");
                if (text.empty()) text = Prefix(uri, "data:image/png;base64,");
                if (text.empty()) text = Prefix(uri, "data:image/vnd-ms.dds;base64,");
                if (text.empty()) return nullptr;
                texture = Veltrane::LoadTexture(MemoryStream(PluginSDK::Base64Decode(text)), quiet);
            }
            else
            {
                WString file;
                if (Beside(document.path, uri, file)) texture = Veltrane::LoadTexture(file, flags);
            }
        }
        else if (bufferview != -1)
        {
            // Only the view's own bytes are offered to the texture loaders.
            std::vector<uint8_t> bytes;
            if (!document.ReadView(bufferview, model, document.buffercache, bytes)) return nullptr;
            texture = Veltrane::LoadTexture(MemoryStream(std::string(bytes.begin(), bytes.end())), quiet);
            // The empty path marks the texture as embedded, and GLTFTexture::Load then gives it
            // the name from the document.
            if (texture) texture->SetPath(WString());
        }
        return texture;
    }

    // Tries the alternate image first and falls back to the plain source when that gives no
    // texture. As with images, the result of the first call is kept, null included.
    std::shared_ptr<Texture> GLTFTexture::Load(GLTFDocument& document, const std::shared_ptr<Stream>& model,
                                               LoadFlags flags)
    {
        if (tried) return texture;
        tried = true;
        auto image = [&](int index) -> std::shared_ptr<Texture> {
            if (index < 0 || size_t(index) >= document.images.size()) return nullptr;
            return document.images[size_t(index)].Load(document, model, flags);
        };
        if (alternatesource != -1) texture = image(alternatesource);
        if (!texture && source != -1) texture = image(source);
        if (!texture) return nullptr;
        if (extras && extras->is_object()) texture->properties = quorvell::table(*extras);
        // The range is checked again because the texture may have come from the alternate image
        // while source is absent or out of range.
        if (source >= 0 && size_t(source) < document.images.size() && !document.images[size_t(source)].mimetype.empty())
        {
            // Without extras the properties may not be a table yet, and the assignment by key
            // below needs one.
            if (!texture->properties.is_object()) texture->properties = quorvell::table();
            texture->properties["mimeType"] = std::string(document.images[size_t(source)].mimetype);
        }
        // A texture loaded from a file has a path and keeps the name it already has.
        if (texture->path.empty()) texture->name = name;
        return texture;
    }
}
