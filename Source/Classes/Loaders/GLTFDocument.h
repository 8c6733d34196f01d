#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "Core/LoadFlags.h"
#include "Core/String.h"
#include "Core/WString.h"
#include "Math/Mat4.h"
#include "Math/Vec3.h"
#include "Math/Vec4.h"

namespace Veltrane
{
    class Bone;
    class Entity;
    class Mesh;
    class Stream;
    class Texture;
}

namespace Veltrane::Core
{
    class GLTFDocument;

    // External buffer files of one load, by path: each is opened once.
    using GLTFBufferCache = std::map<WString, std::shared_ptr<Stream>>;

    // The records below hold what a glTF document's JSON says, read once;
    // the loader builds the model from them. Indices they hold are as the
    // file wrote them: every use checks them against the lists.

    struct GLTFBuffer
    {
        uint64_t bytelength = 0;
        std::string uri;
        // A stream over the bytes of an external file, at 0; null when the
        // buffer names no file (it is the binary chunk or a data URI) or the
        // file does not open.
        std::shared_ptr<Stream> Open(const WString& modelpath, GLTFBufferCache& cache) const;
    };

    struct GLTFBufferView
    {
        int buffer = 0;
        // -1: elements packed tightly.
        int bytestride = -1;
        uint64_t bytelength = 0;
        uint64_t byteoffset = 0;
    };

    struct GLTFAccessor
    {
        // -1: no data, every element reads as zeros.
        int bufferview = -1;
        uint64_t byteoffset = 0;
        int componenttype = 0;
        int count = 0;
        std::string type;

        // Component size in bytes (0 for an unknown type) and count per
        // element (0 for an unknown accessor type).
        int ComponentSize() const;
        int Components() const;
    };

    struct GLTFImage
    {
        int bufferview = -1;
        int index = 0;
        String mimetype;
        String uri;
        std::shared_ptr<Texture> texture;
        bool tried = false;

        // Loads the image on first use; later calls give the same texture.
        // Null when it does not load.
        std::shared_ptr<Texture> Load(GLTFDocument& document, const std::shared_ptr<Stream>& model, LoadFlags flags);
    };

    struct GLTFTexture
    {
        std::shared_ptr<Texture> texture;
        std::shared_ptr<nlohmann::json> extras;
        int source = -1;
        // The DDS or Basis image a vendor extension offers: tried first.
        int alternatesource = -1;
        WString name;
        bool tried = false;

        std::shared_ptr<Texture> Load(GLTFDocument& document, const std::shared_ptr<Stream>& model, LoadFlags flags);
    };

    struct GLTFScene
    {
        std::vector<int> nodes;
    };

    struct GLTFMaterial
    {
        // The file's "extras" object without its "veltrane" member; null
        // when there is none.
        std::shared_ptr<nlohmann::json> extras;
        bool tessellation = false;
        bool shadow = true;
        std::string shaderfamily;
        float displacementstrength = 0.1f;
        float displacementoffset = 0.0f;
        int displacementtexture = -1;
        bool unlit = false;
        bool specularglossiness = false;
        Vec4 basecolor = Vec4(1.0f);
        float metallic = 1.0f;
        float roughness = 1.0f;
        int basecolortexture = -1;
        int metallicroughnesstexture = -1;
        Vec4 diffusefactor = Vec4(1.0f);
        int diffusetexture = -1;
        int specularglossinesstexture = -1;
        Vec3 specularfactor = Vec3(1.0f);
        float glossiness = 1.0f;
        std::string name;
        Vec3 emissivecolor;
        std::string alphamode = "OPAQUE";
        bool doublesided = false;
        int normaltexture = -1;
        int emissivetexture = -1;
        int occlusiontexture = -1;
    };

    struct GLTFPrimitive
    {
        int indices = -1;
        bool quads = false;
        int material = -1;
        std::map<std::string, int> attributes;
        // [0] the mesh as built, [1] its mirror image (winding swapped),
        // made when a mirrored node first uses it.
        std::array<std::shared_ptr<Mesh>, 2> meshes;
        std::array<bool, 2> used = {false, false};
        int dracoview = -1;
        // The Draco attribute ids by glTF attribute name.
        std::map<std::string, int> dracoattributes;
    };

    struct GLTFMesh
    {
        std::string name;
        std::vector<GLTFPrimitive> primitives;
    };

    struct GLTFNode
    {
        std::shared_ptr<nlohmann::json> extras;
        std::string name;
        int mesh = -1;
        int skin = -1;
        std::vector<int> children;
        std::array<float, 4> rotation = {0.0f, 0.0f, 0.0f, 1.0f};
        std::array<float, 3> translation = {0.0f, 0.0f, 0.0f};
        std::array<float, 3> scale = {1.0f, 1.0f, 1.0f};
        std::array<float, 16> matrix = {};
        bool hasrotation = false, hastranslation = false, hasscale = false, hasmatrix = false;
    };

    struct GLTFSkin
    {
        int inversebindmatrices = -1;
        std::vector<int> joints;
        std::vector<Mat4> matrices;
    };

    struct GLTFChannel
    {
        int sampler = -1;
        int node = -1;
        std::string path;
    };

    struct GLTFAnimationSampler
    {
        int input = -1;
        int output = -1;
    };

    struct GLTFAnimation
    {
        std::string name;
        std::vector<GLTFChannel> channels;
        std::vector<GLTFAnimationSampler> samplers;
    };

    // The bytes of one accessor, checked against its view and buffer: count
    // elements, element n at n * stride. An accessor without a view reads
    // as zeros.
    struct GLTFAccessorData
    {
        const uint8_t* bytes = nullptr;
        size_t stride = 0;
        size_t count = 0;
        int componenttype = 0;
        int components = 0;
    };

    // Text from the file: UTF-8, else its bytes as Latin-1 (names written
    // by older tools), never an error.
    WString GLTFText(const std::string& text);

    // One glTF document while it is loaded: its records, where its binary
    // data starts and what the build has made so far.
    class GLTFDocument
    {
    public:
        WString path;
        uint64_t binaryoffset = 0;
        // Bytes of the GLB binary chunk (of the whole stream for a JSON
        // document): a buffer without a uri must fit in them.
        uint64_t binarylength = 0;
        // External buffer files opened by this load.
        GLTFBufferCache buffercache;
        int scene = 0;
        std::string version;
        Mat4 rootmatrix;
        std::map<std::shared_ptr<Entity>, int> nodeindices;
        std::map<std::shared_ptr<Bone>, Mat4> bindmatrices;
        std::set<std::shared_ptr<Mesh>> remappedmeshes;

        std::vector<GLTFBuffer> buffers;
        std::vector<GLTFBufferView> bufferviews;
        std::vector<GLTFAccessor> accessors;
        std::vector<GLTFMesh> meshes;
        std::vector<GLTFNode> nodes;
        std::vector<GLTFScene> scenes;
        std::vector<GLTFMaterial> materials;
        std::vector<GLTFImage> images;
        std::vector<GLTFTexture> textures;
        std::vector<GLTFAnimation> animations;
        std::vector<GLTFSkin> skins;

        // Fills the records from the parsed root. False when a required
        // member is missing or of the wrong kind, or a "KHR_draco_mesh_compression"
        // object lacks its view or attributes: the load then fails.
        bool Read(const nlohmann::json& root);

        // The bytes of an accessor, read through the model stream (GLB
        // chunk), a data URI or an external file (opened once per load, in
        // cache), into scratch. False with an "Error: " line when an index
        // names nothing, the stride is shorter than an element, the
        // elements pass the end of their view or the view the end of its
        // buffer or data; false silently when an external file does not
        // open.
        bool ReadAccessor(int accessor, const std::shared_ptr<Stream>& model, GLTFBufferCache& cache,
                          std::vector<uint8_t>& scratch, GLTFAccessorData& data);

        // The bytes of a buffer view; the same checks and failures.
        bool ReadView(int view, const std::shared_ptr<Stream>& model, GLTFBufferCache& cache,
                      std::vector<uint8_t>& bytes);

        // The texture at index, loaded on first use; null for an index
        // naming no texture or one that does not load.
        std::shared_ptr<Texture> LoadTexture(int index, const std::shared_ptr<Stream>& model, LoadFlags flags);

    private:
        // Decoded data URI buffers, by buffer index.
        std::map<int, std::shared_ptr<std::string>> decoded;
        // Where a buffer's bytes come from: a stream and the offset of its
        // first byte, or bytes in memory.
        bool Source(int buffer, const std::shared_ptr<Stream>& model, GLTFBufferCache& cache,
                    std::shared_ptr<Stream>& stream, uint64_t& base, const std::string*& memory);
    };
}
