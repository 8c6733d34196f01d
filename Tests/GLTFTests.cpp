/*
 * Checks the engine's glTF loader from file recognition through buffers, images, materials,
 * meshes, skeletons and animation to damaged input. Tests mostly start from the one-triangle
 * document or from Animated, change a few JSON members, load the result and compare the asset and
 * the printed lines. Many are tables of cases, where a lambda alters or checks the file and
 * SCOPED_TRACE names the failing row. Expected positions are those of the file with x negated, and
 * triangle windings are turned to match. Tests that need files beside the model write them to a
 * temporary folder first, since uris are looked up from the model's own path.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <draco/compression/encode.h>
#include <draco/mesh/triangle_soup_mesh_builder.h>
#include <nlohmann/json.hpp>

#include "DDSTestSupport.h"
#include "FileTestSupport.h"
#include "Files/FileSystem.h"
#include "Files/Stream.h"
#include "GLTFTestSupport.h"
#include "Animation/AnimBone.h"
#include "Animation/AnimSkeleton.h"
#include "Animation/AnimationManager.h"
#include "Animation/Sequence.h"
#include "Animation/ThreadSpace.h"
#include "Models/Bone.h"
#include "Models/Material.h"
#include "Models/Skeleton.h"
#include "Models/Texture.h"
#include "PixmapTestSupport.h"
#include "PluginSDK/Base64.h"

// Everything in one namespace, so the names it brings in stay out of the
// test files it shares a unity batch with.
namespace GLTFTests
{
using namespace Veltrane;
using namespace VeltraneTest;
using json = nlohmann::json;

namespace GLTFTests
{
    // Packs three bytes into 24 bits and writes them as four 6-bit letters, with "=" for letters
    // that have no byte behind them. The bytes 1, 2, 3, 4 give "AQID" and then "BA==".
    std::string Base64(const std::vector<uint8_t>& bytes)
    {
        static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::string text;
        for (size_t n = 0; n < bytes.size(); n += 3)
        {
            uint32_t v = uint32_t(bytes[n]) << 16;
            if (n + 1 < bytes.size()) v |= uint32_t(bytes[n + 1]) << 8;
            if (n + 2 < bytes.size()) v |= bytes[n + 2];
            text += alphabet[(v >> 18) & 63];
            text += alphabet[(v >> 12) & 63];
            text += n + 1 < bytes.size() ? alphabet[(v >> 6) & 63] : '=';
            text += n + 2 < bytes.size() ? alphabet[v & 63] : '=';
        }
        return text;
    }

    // The picture the tests embed or write out whenever a texture has to load; the media type put
    // beside it is up to each test.
    std::vector<uint8_t> Dds()
    {
        return DDSFile().With(64);
    }

    // Each triangle as its three corner positions, in the mesh's order.
    std::vector<std::vector<Vec3>> Triangles(const std::shared_ptr<Mesh>& mesh)
    {
        std::vector<std::vector<Vec3>> triangles;
        const auto& indices = mesh->GetIndices();
        // Comparing n + 3 with the size skips a leftover of one or two indices and avoids the
        // unsigned wrap that size() - 3 would have on an empty mesh.
        for (size_t n = 0; n + 3 <= indices.size(); n += 3)
            triangles.push_back({mesh->GetVertices()[indices[n]].position, mesh->GetVertices()[indices[n + 1]].position,
                                 mesh->GetVertices()[indices[n + 2]].position});
        return triangles;
    }

    // Compares each component by itself, not the distance between the points. A NaN fails, because
    // comparisons with it are false.
    bool Near(const Vec3& a, const Vec3& b, float tolerance = 1e-5f)
    {
        return std::fabs(a.x - b.x) <= tolerance && std::fabs(a.y - b.y) <= tolerance &&
               std::fabs(a.z - b.z) <= tolerance;
    }

    // The default tolerance is ten times wider than the one for Vec3, so pass one where a
    // four-component value must match more closely.
    bool Near(const Vec4& a, const Vec4& b, float tolerance = 1e-4f)
    {
        return std::fabs(a.x - b.x) <= tolerance && std::fabs(a.y - b.y) <= tolerance &&
               std::fabs(a.z - b.z) <= tolerance && std::fabs(a.w - b.w) <= tolerance;
    }
}

using namespace GLTFTests;

// Each row gives the bytes, the path, whether they load and the exact printed lines. An empty list
// therefore demands silence, also for files that are refused.
TEST(GLTFFiles, RecognitionAndParsing)
{
    const std::string valid = TriangleFile().Document().dump();
    auto text = [](const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); };
    std::vector<uint8_t> wrongsecond = GLTFWriter::Glb(valid, TriangleFile().bin);
    // The second chunk's type, after the 12-byte header and the JSON chunk.
    const uint32_t jsonlength = *reinterpret_cast<const uint32_t*>(wrongsecond.data() + 12);
    // Skips the 12-byte header, the 8-byte JSON chunk header, the JSON itself and the second
    // chunk's 4-byte length. The stored JSON length already includes its padding, so the sum lands
    // on the type field.
    std::memcpy(wrongsecond.data() + 20 + jsonlength + 4, "XYZ\0", 4);
    std::vector<uint8_t> binfirst(12);
    std::memcpy(binfirst.data(), "glTF", 4);
    // Chunk appends to the bare 12-byte header, so this file is 12 + 8 + 32 = 52 bytes, with the
    // binary chunk where the JSON should be.
    GLTFWriter::Chunk(binfirst, 0x004E4942u, std::vector<uint8_t>(32, 0), 0);
    // Twenty bytes are the file header plus one chunk header, with no content after them.
    std::vector<uint8_t> twenty(20, 0);
    std::memcpy(twenty.data(), "glTF", 4);

    json future = TriangleFile().Document();
    future["asset"]["version"] = "2.1";
    json two = TriangleFile().Document();
    // The version must read "2.0" exactly: both "2" and the later "2.1" are expected to be
    // refused.
    two["asset"]["version"] = "2";
    json required = TriangleFile().Document();
    // Only the first name should draw a warning, since the loader handles the other two. The file
    // still loads, so an unknown required extension is not fatal.
    required["extensionsRequired"] = {"KHR_materials_volume", "KHR_draco_mesh_compression", "KHR_texture_transform"};

    struct Case
    {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* path;
        bool loads;
        std::vector<std::string> lines;
    } cases[] = {
        {"four bytes", text("glTF"), "a.glb", false, {}},
        {"GLB of twenty bytes", twenty, "a.glb", false, {}},
        {"GLB with BIN first", binfirst, "a.glb", false, {}},
        {"GLB whose second chunk is not BIN", wrongsecond, "a.glb", false,
         {"Error: Binary chunk ID missing from file."}},
        {"GLB", TriangleFile().Glb(), "a.glb", true, {}},
        {"JSON after blank lines",
         text("\n\r\n  \t" + TriangleFile().Text("data:application/octet-stream;base64," + Base64(TriangleFile().bin))),
         "a.gltf", true, {}},
        {"JSON array", text("[" + valid + "]"), "a.gltf", false, {}},
        {"version 2.1", GLTFWriter::Glb(future.dump(), TriangleFile().bin), "a.glb", false, {}},
        {"version 2", GLTFWriter::Glb(two.dump(), TriangleFile().bin), "a.glb", false, {}},
        {"required extension", GLTFWriter::Glb(required.dump(), TriangleFile().bin), "a.glb", true,
         {"Warning: glTF extension KHR_materials_volume is required by the file but not supported by the loader"}},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.name);
        GLTFLoaded loaded = LoadGLTF(test.bytes, 0, test.path);
        EXPECT_EQ(loaded.asset != nullptr, test.loads);
        // Compares the whole list, so an extra line or another order fails as well as a missing
        // one.
        EXPECT_EQ(loaded.lines, test.lines);
    }

    // Broken JSON: the parser's own message on standard output.
    GLTFLoaded broken;
    // The message is looked for in captured standard output, not in the recorded lines. The result
    // is assigned to a variable outside the lambda so that it can be checked afterwards.
    const std::string printed = StdoutOf([&] { broken = LoadGLTF(std::string("{ \"asset\": "), 0, "a.gltf"); });
    EXPECT_EQ(broken.asset, nullptr);
    EXPECT_NE(printed.find("parse error"), std::string::npos) << printed;
}

TEST(GLTFFiles, DracoPrimitivesDecodeToTheSameTriangles)
{
    // Two triangles compressed with the library's own encoder.
    const std::vector<std::array<float, 3>> corners = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1},
                                                       {2, 0, 0}, {0, 2, 0}, {0, 0, 2}};
    // Builds the mesh as loose triangles, three corners per face: face 1 takes corners 3, 4 and 5.
    draco::TriangleSoupMeshBuilder builder;
    builder.Start(2);
    const int position = builder.AddAttribute(draco::GeometryAttribute::POSITION, 3, draco::DT_FLOAT32);
    for (int f = 0; f < 2; ++f)
        builder.SetAttributeValuesForFace(position, draco::FaceIndex(f), corners[size_t(3 * f)].data(),
                                          corners[size_t(3 * f + 1)].data(), corners[size_t(3 * f + 2)].data());
    std::unique_ptr<draco::Mesh> mesh = builder.Finalize();
    ASSERT_NE(mesh, nullptr);
    draco::Encoder encoder;
    draco::EncoderBuffer encoded;
    ASSERT_TRUE(encoder.EncodeMeshToBuffer(*mesh, &encoded).ok());

    GLTFWriter w;
    const int view = w.View(encoded.data(), encoded.size());
    // No buffer view here or for the indices, because the values live in the compressed block. The
    // counts come from the finished mesh, whose points may have been merged by Finalize.
    const int accessor = w.Accessor(-1, 5126, int(mesh->num_points()), "VEC3");
    const int indices = w.Accessor(-1, 5125, int(mesh->num_faces() * 3), "SCALAR");
    // The extension names each attribute by the encoder's unique id, not by its accessor, so the
    // id is asked of the mesh instead of being assumed to be 0.
    w.Mesh({{"attributes", {{"POSITION", accessor}}},
            {"indices", indices},
            {"extensions",
             {{"KHR_draco_mesh_compression",
               {{"bufferView", view}, {"attributes", {{"POSITION", mesh->attribute(position)->unique_id()}}}}}}}});
    w.Add("nodes", {{"mesh", 0}});
    w.Scene({0});
    w.doc["extensionsRequired"] = {"KHR_draco_mesh_compression"};
    GLTFLoaded loaded = LoadGLTF(w.Glb());
    ASSERT_NE(loaded.asset, nullptr);
    EXPECT_TRUE(loaded.lines.empty());
    auto meshes = loaded.Meshes();
    ASSERT_EQ(meshes.size(), 1u);

    // The plain file of the same triangles; the decoder may reorder them.
    GLTFWriter plain;
    // The six corners in order, 18 floats. Without indices the loader takes every three vertices
    // as a triangle, which gives the same two triangles.
    std::vector<float> flat;
    for (const auto& c : corners) flat.insert(flat.end(), c.begin(), c.end());
    const int p = plain.Data(flat, 5126, "VEC3");
    plain.Mesh({{"attributes", {{"POSITION", p}}}});
    plain.Add("nodes", {{"mesh", 0}});
    plain.Scene({0});
    GLTFLoaded reference = LoadGLTF(plain.Glb());
    ASSERT_NE(reference.asset, nullptr);
    // A triangle is the same in any rotation of its corners.
    auto canonical = [](std::vector<std::vector<Vec3>> triangles) {
        std::vector<std::vector<float>> result;
        for (auto& t : triangles)
        {
            std::vector<std::vector<float>> rotations;
            for (int r = 0; r < 3; ++r)
                rotations.push_back({t[r].x, t[r].y, t[r].z, t[(r + 1) % 3].x, t[(r + 1) % 3].y, t[(r + 1) % 3].z,
                                     t[(r + 2) % 3].x, t[(r + 2) % 3].y, t[(r + 2) % 3].z});
            // The smallest of the three rotations stands for the triangle. Rotating keeps the
            // winding, so a triangle decoded with its corners turned the other way would still
            // differ.
            result.push_back(*std::min_element(rotations.begin(), rotations.end()));
        }
        // Sorting takes away the order of the triangles, the other thing the decoder may change.
        std::sort(result.begin(), result.end());
        return result;
    };
    // An exact comparison works because no quantisation was asked of the encoder, so the floats
    // come back unchanged.
    EXPECT_EQ(canonical(Triangles(meshes[0])), canonical(Triangles(reference.Meshes()[0])));
}

// Loads one triangle through a file beside the model and through a data URI, then checks that
// buffers naming the same file are opened once.
TEST(GLTFFiles, BuffersFromDataURIsAndFiles)
{
    TempFolder folder;
    GLTFWriter w = TriangleFile();
    // The file name holds "%20" as written; nothing is decoded.
    folder.Write("tri%20angle.bin", std::string(w.bin.begin(), w.bin.end()));
    const std::string external = folder.Write("external.gltf", w.Text("tri%20angle.bin"));
    // Uses a media type other than the application/octet-stream seen elsewhere in these tests, so
    // both are covered.
    const std::string embedded =
        folder.Write("embedded.gltf", w.Text("data:application/gltf-buffer;base64," + Base64(w.bin)));

    std::vector<std::vector<std::vector<Vec3>>> shapes;
    for (const std::string& path : {external, embedded})
    {
        SCOPED_TRACE(path);
        GLTFLoaded loaded = LoadGLTF(ReadFile(WString(path)));
        ASSERT_NE(loaded.asset, nullptr);
        ASSERT_EQ(loaded.Meshes().size(), 1u);
        shapes.push_back(Triangles(loaded.Meshes()[0]));
    }
    EXPECT_EQ(shapes[0], shapes[1]);
    // Two empty shapes would also be equal, so the triangle count is checked as well.
    ASSERT_EQ(shapes[0].size(), 1u);

    // Two buffers naming one file share one open stream.
    Core::GLTFBufferCache cache;
    Core::GLTFBuffer first{w.bin.size(), "tri%20angle.bin"};
    // The leading "./" makes the text differ while the file is the same. A cache keyed on the raw
    // uri would hold two entries and fail below.
    Core::GLTFBuffer second{w.bin.size(), "./tri%20angle.bin"};
    auto a = first.Open(WString(external), cache);
    auto b = second.Open(WString(external), cache);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    EXPECT_EQ(cache.size(), 1u);

    // The same through a load: the second buffer holds the indices.
    GLTFWriter two = TriangleFile();
    json doc = two.Document("tri%20angle.bin");
    doc["buffers"].push_back(doc["buffers"][0]);
    // View 1 holds the indices at byte 36. That offset stays valid because the second buffer names
    // the same 48 bytes.
    doc["bufferViews"][1]["buffer"] = 1;
    GLTFLoaded shared = LoadGLTF(ReadFile(WString(folder.Write("shared.gltf", doc.dump()))));
    ASSERT_NE(shared.asset, nullptr);
    EXPECT_EQ(Triangles(shared.Meshes()[0]), shapes[0]);
}

// Gives each material slot a texture that takes another route through the image code, then checks
// what ended up in the slot and what the model lists as its own.
TEST(GLTFFiles, ImagesAndTextures)
{
    TempFolder folder;
    const std::vector<uint8_t> dds = Dds();
    folder.Write("outside.dds", std::string(dds.begin(), dds.end()));
    GLTFWriter w = TriangleFile();
    // Images 0 to 2 can load. Image 3 has an accepted type but only four bytes, and image 4 has
    // good bytes under the type image/gif.
    w.doc["images"] = {
        {{"uri", "data:image/vnd-ms.dds;base64," + Base64(dds)}},
        {{"uri", "outside.dds"}},
        // PNG by its media type; the texture loaders know it by its bytes.
        {{"uri", "data:image/png;base64," + Base64(dds)}, {"mimeType", "image/png"}},
        {{"uri", "data:image/vnd-ms.dds;base64," + Base64({1, 2, 3, 4})}},
        {{"uri", "data:image/gif;base64," + Base64(dds)}},
    };
    // Texture 0 has two usable sources, texture 1 has a DDS source that fails, texture 2 is a
    // plain external file, texture 3 uses the GIF type and texture 4 names image 9 of five.
    w.doc["textures"] = {
        {{"source", 1}, {"name", "embedded"}, {"extensions", {{"MSFT_texture_dds", {{"source", 0}}}}}},
        {{"source", 2}, {"extensions", {{"MSFT_texture_dds", {{"source", 3}}}}}, {"extras", {{"a", 1}}}},
        {{"source", 1}},
        {{"source", 4}},
        {{"source", 9}},
    };
    w.doc["materials"] = {{{"pbrMetallicRoughness",
                            {{"baseColorTexture", {{"index", 0}}}, {"metallicRoughnessTexture", {{"index", 4}}}}},
                           {"normalTexture", {{"index", 1}}},
                           {"occlusionTexture", {{"index", 2}}},
                           {"emissiveTexture", {{"index", 3}}}}};
    w.doc["meshes"][0]["primitives"][0]["material"] = 0;
    // Written into the same folder as outside.dds, so the relative uri in image 1 can be found.
    const std::string path = folder.Write("textured.gltf", w.Text("data:application/octet-stream;base64," + Base64(w.bin)));
    GLTFLoaded loaded = LoadGLTF(ReadFile(WString(path)));
    ASSERT_NE(loaded.asset, nullptr);
    ASSERT_EQ(loaded.asset->materials.size(), 1u);
    auto material = loaded.asset->materials[0];
    ASSERT_EQ(loaded.Meshes()[0]->GetMaterial(), material);

    // The DDS source wins over "source" and comes from a data URI: no path,
    // the glTF texture's name.
    auto base = material->GetTexture(TEXTURE_BASE);
    ASSERT_NE(base, nullptr);
    // Had the plain "source" been used, the texture would come from outside.dds and carry a path.
    EXPECT_TRUE(base->path.empty());
    EXPECT_EQ(base->name, WString("embedded"));
    // The DDS source fails: "source" is used, with the extras and the type.
    auto normal = material->GetTexture(TEXTURE_NORMAL);
    ASSERT_NE(normal, nullptr);
    // The image's mimeType is added to the texture's own extras, so the properties hold both
    // members.
    EXPECT_EQ(normal->properties.to_json(), json({{"a", 1}, {"mimeType", "image/png"}}));
    // An external file keeps its path.
    auto occlusion = material->GetTexture(TEXTURE_OCCLUSION);
    ASSERT_NE(occlusion, nullptr);
    EXPECT_FALSE(occlusion->path.empty());
    // Another media type, and a texture index naming nothing: empty slots.
    EXPECT_EQ(material->GetTexture(TEXTURE_EMISSION), nullptr);
    // Texture 4 does exist, but its source 9 is past the image list; the slot stays empty and the
    // load goes on.
    EXPECT_EQ(material->GetTexture(TEXTURE_METALLICROUGHNESS), nullptr);
    // Data-URI images are the model's own; the external one is not listed.
    ASSERT_EQ(loaded.asset->textures.size(), 2u);
    // Listed in the order of textures 0 and 1. The test compares pointers, so the material and the
    // model must share the same objects.
    EXPECT_EQ(loaded.asset->textures[0], base);
    EXPECT_EQ(loaded.asset->textures[1], normal);
}

// Each row is one material put on the triangle; its check gets the loaded material and the printed
// lines. The lambdas capture folder and pbr by reference, so both are declared before the table.
TEST(GLTFFiles, Materials)
{
    TempFolder folder;
    // An empty JSON object is enough, as the check only looks for the line naming the file that is
    // loaded.
    folder.Write("Custom.fam", "{}");
    // The line printed when no other family applies. The first row expects it with no family
    // named, and the last row expects it after a named file turns out to be missing.
    const std::string pbr = "Loading shader family \"Shaders/PBR.fam\"";
    struct Case
    {
        const char* name;
        json material;
        std::function<void(Material&, const GLTFLoaded&)> check;
    } cases[] = {
        {"gamma applied to the base colour",
         {{"pbrMetallicRoughness", {{"baseColorFactor", {0.5, 0.5, 0.5, 1.0}}}}},
         [&](Material& m, const GLTFLoaded& l) {
             // 0.5 to the power 2.2 is 0.2176376. The curve applies to red, green and blue, while
             // alpha stays 1.
             EXPECT_TRUE(Near(m.GetColor(), Vec4(0.2176376f, 0.2176376f, 0.2176376f, 1.0f)));
             // Metalness and roughness are not given in this material, so 1 is the default for
             // both.
             EXPECT_FLOAT_EQ(m.GetMetalness(), 1.0f);
             EXPECT_FLOAT_EQ(m.GetRoughness(), 1.0f);
             EXPECT_TRUE(m.GetShadow());
             EXPECT_TRUE(l.Printed(pbr));
         }},
        {"blend casts no shadow", {{"alphaMode", "BLEND"}},
         [](Material& m, const GLTFLoaded&) {
             EXPECT_TRUE(m.GetTransparent());
             // A blended material casts no shadow by default; the next row shows that the engine's
             // own setting overrides this.
             EXPECT_FALSE(m.GetShadow());
         }},
        {"blend with a shadow asked for", {{"alphaMode", "BLEND"}, {"extras", {{"veltrane", {{"shadow", true}}}, {"b", 2}}}},
         [](Material& m, const GLTFLoaded&) {
             EXPECT_TRUE(m.GetTransparent());
             EXPECT_TRUE(m.GetShadow());
             // The "veltrane" member is read as settings and taken out, so only the free-form
             // extras are left as properties.
             EXPECT_EQ(m.properties.to_json(), json({{"b", 2}}));
         }},
        {"mask", {{"alphaMode", "MASK"}, {"doubleSided", true}},
         [](Material& m, const GLTFLoaded&) {
             EXPECT_TRUE(m.GetAlphaMask());
             EXPECT_FALSE(m.GetBackfaceCulling());
         }},
        {"unlit with specular-glossiness",
         {{"extensions",
           {{"KHR_materials_unlit", json::object()},
            {"KHR_materials_pbrSpecularGlossiness",
             {{"diffuseFactor", {0.5, 0.25, 1.0, 0.75}}, {"specularFactor", {0.1, 0.2, 0.3}}, {"glossinessFactor", 0.25},
              {"specularGlossinessTexture", {{"index", 0}}}}}}}},
         [](Material& m, const GLTFLoaded& l) {
             EXPECT_TRUE(l.Printed("Loading shader family \"Shaders/Unlit.fam\""));
             // The diffuse factor arrives as written: 0.5 stays 0.5 here, unlike the base colour
             // factor in the first row.
             EXPECT_TRUE(Near(m.GetColor(), Vec4(0.5f, 0.25f, 1.0f, 0.75f)));
             // The expected w is taken from the result itself, so only the three colour components
             // are tested.
             EXPECT_TRUE(Near(m.GetSpecularColor(), Vec4(0.1f, 0.2f, 0.3f, m.GetSpecularColor().w)));
             // Roughness is one minus glossiness: 1 - 0.25 = 0.75.
             EXPECT_NEAR(m.GetRoughness(), 0.75f, 1e-6f);
             // The specular-glossiness texture goes into the metallic-roughness slot, and the base
             // slot stays empty as no diffuse texture is given.
             EXPECT_NE(m.GetTexture(TEXTURE_METALLICROUGHNESS), nullptr);
             EXPECT_EQ(m.GetTexture(TEXTURE_BASE), nullptr);
         }},
        {"transmission 1 of white",
         {{"extensions", {{"KHR_materials_transmission", {{"transmissionFactor", 1.0}}}}}},
         [](Material& m, const GLTFLoaded&) {
             // White with full transmission ends at alpha 0, yet the material does not count as
             // transparent. Black in the next row keeps alpha 1, as it lets no light through.
             EXPECT_TRUE(Near(m.GetColor(), Vec4(1, 1, 1, 0)));
             EXPECT_FALSE(m.GetTransparent());
         }},
        {"transmission 1 of black",
         {{"pbrMetallicRoughness", {{"baseColorFactor", {0, 0, 0, 1}}}},
          {"extensions", {{"KHR_materials_transmission", {{"transmissionFactor", 1.0}}}}}},
         [](Material& m, const GLTFLoaded&) { EXPECT_TRUE(Near(m.GetColor(), Vec4(0, 0, 0, 1))); }},
        {"transmission 0.5 of white",
         {{"extensions", {{"KHR_materials_transmission", {{"transmissionFactor", 0.5}}}}}},
         [](Material& m, const GLTFLoaded&) {
             // The colour is 0.5 to the power 2.2, while the alpha of 0.5 is left off the curve.
             EXPECT_TRUE(Near(m.GetColor(), Vec4(0.2176376f, 0.2176376f, 0.2176376f, 0.5f)));
         }},
        {"rotation warned once",
         {{"pbrMetallicRoughness",
           {{"baseColorTexture", {{"index", 0}, {"extensions", {{"KHR_texture_transform", {{"rotation", 0.5}}}}}}}}},
          {"normalTexture", {{"index", 0}, {"extensions", {{"KHR_texture_transform", {{"rotation", 1}}}}}}}},
         [](Material& m, const GLTFLoaded& l) {
             // Both the base and the normal texture ask for a rotation, so a warning per texture
             // would count 2.
             EXPECT_EQ(l.Count("Rotation in KHR_texture_transform glTF extension is not supported"), 1u);
             EXPECT_EQ(l.lines.back(), "Rotation in KHR_texture_transform glTF extension is not supported");
             // The rotation is ignored but the texture is still used.
             EXPECT_NE(m.GetTexture(TEXTURE_BASE), nullptr);
         }},
        {"emission reset when its texture fails",
         {{"emissiveTexture", {{"index", 1}}}, {"emissiveFactor", {1, 0, 0}}},
         [](Material& m, const GLTFLoaded&) { EXPECT_EQ(m.GetEmission(), Vec3()); }},
        {"emission kept when its texture loads",
         {{"emissiveTexture", {{"index", 0}}}, {"emissiveFactor", {1, 0, 0}}},
         [](Material& m, const GLTFLoaded&) { EXPECT_EQ(m.GetEmission(), Vec3(1, 0, 0)); }},
        {"shader family beside the model",
         {{"extras", {{"veltrane", {{"shaderfamily", "./Custom.fam"}}}}}},
         [&](Material& m, const GLTFLoaded& l) {
             // The slash binds before the plus, so this joins folder and file name first. The
             // expected path shows that "./" is resolved against the model's folder and dropped.
             EXPECT_TRUE(l.Printed("Loading shader family \"" + folder / "Custom.fam" + "\""));
             // The extras held nothing but the engine's member, so no properties are left.
             EXPECT_TRUE(m.properties.to_json().empty());
         }},
        {"missing family file keeps the default",
         {{"extras", {{"veltrane", {{"shaderfamily", "./Missing.fam"}}}}}},
         [&](Material&, const GLTFLoaded& l) { EXPECT_TRUE(l.Printed(pbr)); }},
    };
    const std::vector<uint8_t> dds = Dds();
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.name);
        GLTFWriter w = TriangleFile();
        // Image 0 loads and image 1 names a file that is never written. The two emission rows
        // differ only in which of them they use: red is kept with texture 0 and reset to black
        // with texture 1.
        w.doc["images"] = {{{"uri", "data:image/vnd-ms.dds;base64," + Base64(dds)}}, {{"uri", "missing.dds"}}};
        w.doc["textures"] = {{{"source", 0}}, {{"source", 1}}};
        w.doc["materials"] = {test.material};
        w.doc["meshes"][0]["primitives"][0]["material"] = 0;
        // The same file is overwritten for each row, which works because it is loaded before the
        // next row is written.
        const std::string path =
            folder.Write("material.gltf", w.Text("data:application/octet-stream;base64," + Base64(w.bin)));
        GLTFLoaded loaded = LoadGLTF(ReadFile(WString(path)));
        ASSERT_NE(loaded.asset, nullptr);
        // Stops the test before the check would index an empty list.
        ASSERT_EQ(loaded.asset->materials.size(), 1u);
        test.check(*loaded.asset->materials[0], loaded);
    }
}

// Each row changes the triangle file in write, and the loaded result goes to check. A row with an
// empty write tests the plain triangle.
TEST(GLTFFiles, MeshesAndNodes)
{
    // Uses at, so a model without meshes throws an exception that fails the test instead of
    // reading past the list.
    auto triangle = [](const GLTFLoaded& l) { return l.Meshes().at(0); };
    struct Case
    {
        const char* name;
        std::function<void(GLTFWriter&)> write;
        std::function<void(const GLTFLoaded&)> check;
        // Rows that leave this out load with no flags; only the row that prints the node tree sets
        // one.
        int flags = 0;
    } cases[] = {
        {"mirrored in x, winding reversed", [](GLTFWriter&) {},
         [&](const GLTFLoaded& l) {
             auto mesh = triangle(l);
             ASSERT_EQ(mesh->GetVertices().size(), 3u);
             EXPECT_EQ(mesh->GetVertices()[0].position, Vec3(-1, 0, 0));
             EXPECT_EQ(mesh->GetVertices()[1].position, Vec3(0, 1, 0));
             EXPECT_EQ(mesh->GetVertices()[2].position, Vec3(0, 0, 1));
             // Negating x turns a triangle inside out, so the index order is reversed as well,
             // from 0, 1, 2 to 2, 1, 0, and the face keeps its outside.
             EXPECT_EQ(mesh->GetIndices(), (std::vector<uint32_t>{2, 1, 0}));
             EXPECT_EQ(l.Prototype()->name, WString("Triangle"));
         }},
        {"seven indices make two triangles",
         [](GLTFWriter& w) {
             w.doc["meshes"][0]["primitives"][0]["indices"] =
                 w.Data(std::vector<uint16_t>{0, 1, 2, 2, 1, 0, 1}, 5123, "SCALAR");
         },
         [&](const GLTFLoaded& l) {
             // Indices 0, 1, 2 and 2, 1, 0 make two triangles, each reversed on its own. The
             // seventh index has no triangle and is dropped.
             EXPECT_EQ(triangle(l)->GetIndices(), (std::vector<uint32_t>{2, 1, 0, 0, 1, 2}));
         }},
        {"no indices: a triangle per three vertices",
         [](GLTFWriter& w) {
             w.doc["meshes"][0]["primitives"][0].erase("indices");
             // Eighteen floats are six vertices, which gives two triangles.
             w.doc["meshes"][0]["primitives"][0]["attributes"]["POSITION"] =
                 w.Data(std::vector<float>(18, 0.5f), 5126, "VEC3");
         },
         [&](const GLTFLoaded& l) {
             // Here the winding is turned by swapping the last two corners, so 0, 1, 2 becomes 0,
             // 2, 1. Indexed meshes have all three reversed; both flip the face, but the expected
             // lists differ.
             EXPECT_EQ(triangle(l)->GetIndices(), (std::vector<uint32_t>{0, 2, 1, 3, 5, 4}));
         }},
        {"normalised integers",
         [](GLTFWriter& w) {
             // This reference stays valid across the Data calls, which grow the accessor and view
             // lists but not the mesh list.
             auto& attributes = w.doc["meshes"][0]["primitives"][0]["attributes"];
             // The writer sets no "normalized" member, yet integer texture coordinates are
             // expected as fractions: 65535 becomes 1.
             attributes["TEXCOORD_0"] = w.Data(std::vector<uint16_t>{65535, 0, 0, 65535, 0, 0}, 5123, "VEC2");
             attributes["NORMAL"] = w.Data(std::vector<int8_t>{-128, 0, 127, 0, 0, 0, 0, 0, 0}, 5120, "VEC3");
             attributes["COLOR_0"] = w.Data(std::vector<uint8_t>(12, 0), 5121, "VEC4");
         },
         [&](const GLTFLoaded& l) {
             const Vertex& v = triangle(l)->GetVertices()[0];
             EXPECT_FLOAT_EQ(v.texcoords.x, 1.0f);
             EXPECT_FLOAT_EQ(v.texcoords.y, 0.0f);
             // -128 over 127 is just below -1 and is held at -1, which mirroring turns into 1. The
             // 127 in z becomes 1, and z is not mirrored.
             EXPECT_EQ(v.normal, Vec3(1, 0, 1));
             // The file's colours are zeros throughout, and the vertices are still expected to be
             // opaque white.
             EXPECT_EQ(v.color, Vec4(1, 1, 1, 1));
         }},
        {"weights rounded both ways",
         [](GLTFWriter& w) {
             auto& attributes = w.doc["meshes"][0]["primitives"][0]["attributes"];
             attributes["WEIGHTS_0"] =
                 w.Data(std::vector<uint8_t>{128, 128, 0, 0, 0, 0, 0, 0, 255, 0, 0, 0}, 5121, "VEC4");
             attributes["JOINTS_0"] = w.Data(std::vector<uint8_t>{3, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 5121, "VEC4");
             attributes["TEXCOORD_1"] = w.Data(std::vector<float>{0.5f, 0.25f, 0, 0, 0, 0}, 5126, "VEC2");
         },
         [&](const GLTFLoaded& l) {
             const auto& v = triangle(l)->GetVertices();
             // Weights of 128 and 128 are equal halves, and half of 255 is 127.5. Byte weights
             // round that down to 127; the float row below expects 128.
             EXPECT_NEAR(v[0].boneweights.x * 255.0f, 127.0f, 1e-3f);
             EXPECT_NEAR(v[0].boneweights.y * 255.0f, 127.0f, 1e-3f);
             // Vertex 1 has no weight at all. It must stay at zero and not be divided by its sum.
             EXPECT_EQ(v[1].boneweights, Vec4());
             EXPECT_EQ(v[0].boneindices[0], 3);
             EXPECT_EQ(v[0].boneindices[1], 4);
             // The second texture coordinate set shares the vertex member with the first, in z and
             // w.
             EXPECT_FLOAT_EQ(v[0].texcoords.z, 0.5f);
             EXPECT_FLOAT_EQ(v[0].texcoords.w, 0.25f);
             EXPECT_TRUE(triangle(l)->GetSkinned());
         }},
        {"float weights round half up",
         [](GLTFWriter& w) {
             w.doc["meshes"][0]["primitives"][0]["attributes"]["WEIGHTS_0"] =
                 w.Data(std::vector<float>{0.5f, 0.5f, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}, 5126, "VEC4");
         },
         [&](const GLTFLoaded& l) {
             EXPECT_NEAR(triangle(l)->GetVertices()[0].boneweights.x * 255.0f, 128.0f, 1e-3f);
         }},
        {"a matrix wins over a translation",
         [](GLTFWriter& w) {
             w.doc["nodes"][0]["translation"] = {5, 5, 5};
             // The matrix is stored by columns, so the translation 1, 2, 3 is in its last four
             // numbers. With x mirrored the position is -1, 2, 3, and the 5, 5, 5 is ignored.
             w.doc["nodes"][0]["matrix"] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1};
         },
         [&](const GLTFLoaded& l) { EXPECT_EQ(l.Prototype()->GetPosition(), Vec3(-1, 2, 3)); }},
        {"translation mirrored, scale kept",
         [](GLTFWriter& w) {
             w.doc["nodes"][0]["translation"] = {1, 2, 3};
             w.doc["nodes"][0]["scale"] = {2, 2, 2};
         },
         [&](const GLTFLoaded& l) {
             EXPECT_EQ(l.Prototype()->GetPosition(), Vec3(-1, 2, 3));
             EXPECT_EQ(l.Prototype()->GetScale(), Vec3(2, 2, 2));
         }},
        {"node extras: free-form properties and engine settings",
         [](GLTFWriter& w) {
             // The "user" member becomes the entity's properties and "veltrane" its settings.
             // Giving collisiontype as 2.0 and not 2 is deliberate, as a check below depends on
             // it.
             w.doc["nodes"][0]["extras"] = {
                 {"user", {{"speed", 3}, {"label", "door"}}},
                 {"veltrane",
                  {{"color", {0.5, 0.25, 1.0}}, {"mass", 2.0}, {"pickmode", 2}, {"hidden", true},
                   {"collisiontype", 2.0}}}};
             // Add grows the node array, which can move node 0. The line is sound because C++17
             // evaluates the right side of an assignment first and looks up node 0 afterwards.
             w.doc["nodes"][0]["children"] = {w.Add("nodes", {{"extras", {{"veltrane", nullptr}}}})};
         },
         [&](const GLTFLoaded& l) {
             auto model = l.Prototype();
             EXPECT_EQ(model->properties.to_json(), json({{"speed", 3}, {"label", "door"}}));
             // Three components are filled up with alpha 1, and no gamma is applied to an entity's
             // colour.
             EXPECT_EQ(model->GetColor(), Vec4(0.5f, 0.25f, 1.0f, 1.0f));
             EXPECT_EQ(model->GetMass(), 2.0f);
             EXPECT_EQ(model->GetPickMode(), PICK_COLLIDER);
             EXPECT_TRUE(model->GetHidden(false));
             // A fraction where a whole number belongs is passed over.
             EXPECT_NE(model->GetCollisionType(), COLLISION_SCENE);
             ASSERT_EQ(model->kids.size(), 1u);
             // The child's settings are null, not an object, and must leave it at its defaults.
             EXPECT_EQ(model->kids[0]->GetColor(), Vec4(1, 1, 1, 1));
             EXPECT_FALSE(model->kids[0]->GetHidden(false));
         }},
        {"three roots under an unnamed container",
         [](GLTFWriter& w) {
             w.Add("nodes", {{"name", "B"}});
             w.Add("nodes", {{"name", "C"}});
             // Replaces the scene that had node 0 as its one root. A model has a single top
             // entity, so three roots need a container above them.
             w.Scene({0, 1, 2});
         },
         [&](const GLTFLoaded& l) {
             EXPECT_TRUE(l.Prototype()->name.empty());
             ASSERT_EQ(l.Prototype()->kids.size(), 3u);
             EXPECT_EQ(l.Prototype()->kids[0]->name, WString("Triangle"));
         }},
        {"the node tree printed",
         [](GLTFWriter& w) {
             w.doc["nodes"][0]["name"] = "Body";
             // Adds a copy of the first primitive, which accounts for "2 meshes" in the expected
             // output.
             w.doc["meshes"][0]["primitives"].push_back(w.doc["meshes"][0]["primitives"][0]);
             w.doc["nodes"][0]["children"] = {w.Add("nodes", {{"name", "Head"}})};
         },
         [&](const GLTFLoaded& l) {
             // Each level is indented by two spaces: the mesh count and the child node are one
             // level below "Body".
             EXPECT_EQ(l.lines, (std::vector<std::string>{"Node: \"Body\"", "  2 meshes", "  Node: \"Head\""}));
         },
         LOAD_DUMP_INFO},
        {"mirrored nodes share a mirrored variant",
         [](GLTFWriter& w) {
             // A braced list is evaluated from left to right, so the new nodes get indices 1, 2
             // and 3 and become the kids in that order.
             w.doc["nodes"][0]["children"] = {w.Add("nodes", {{"mesh", 0}, {"scale", {-1, 1, 1}}}),
                                              w.Add("nodes", {{"mesh", 0}, {"scale", {1, 1, -1}}}),
                                              w.Add("nodes", {{"mesh", 0}, {"translation", {1, 0, 0}}})};
         },
         [&](const GLTFLoaded& l) {
             auto root = l.Prototype();
             ASSERT_EQ(root->kids.size(), 3u);
             auto mesh = [](const std::shared_ptr<Entity>& e) {
                 return std::dynamic_pointer_cast<Model>(e)->lods.at(0)->meshes.at(0);
             };
             // A translation does not mirror, so this kid uses the very mesh object of the root.
             EXPECT_EQ(mesh(root->kids[2]), triangle(l));
             EXPECT_NE(mesh(root->kids[0]), triangle(l));
             // One node mirrors in x and the other in z, yet one variant serves both, because
             // either way only the winding has to be turned.
             EXPECT_EQ(mesh(root->kids[0]), mesh(root->kids[1]));
             // The variant has its indices turned back to 0, 1, 2, while its vertices stay where
             // the original has them. The mirroring itself remains in the node's scale.
             EXPECT_EQ(mesh(root->kids[0])->GetIndices(), (std::vector<uint32_t>{0, 1, 2}));
             EXPECT_EQ(mesh(root->kids[0])->GetVertices()[0].position, Vec3(-1, 0, 0));
         }},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.name);
        GLTFWriter w = TriangleFile();
        test.write(w);
        GLTFLoaded loaded = LoadGLTF(w.Glb(), test.flags);
        ASSERT_NE(loaded.asset, nullptr);
        test.check(loaded);
    }
}

// Each row breaks one thing in the triangle file and expects a null asset and one certain line.
// View 0 holds three positions of 12 bytes, 36 in all: four positions need 48, and an offset of 4
// ends at 40. View 1 moved to byte 40 ends at 52, past the 48-byte buffer.
TEST(GLTFFiles, DamagedFilesAreRefused)
{
    struct Case
    {
        const char* name;
        std::function<void(GLTFWriter&)> damage;
        std::string line;
    } cases[] = {
        {"index past the vertices",
         [](GLTFWriter& w) {
             // With three vertices the highest valid index is 2, so 3 is the first one out of
             // range.
             w.doc["meshes"][0]["primitives"][0]["indices"] = w.Data(std::vector<uint32_t>{0, 1, 3}, 5125, "SCALAR");
         },
         "Error: Vertex index out of range."},
        {"four quad indices",
         [](GLTFWriter& w) {
             auto& primitive = w.doc["meshes"][0]["primitives"][0];
             // Four indices would make one whole triangle with one left over, but quads are
             // checked in sixes, so the count is refused and not cut short.
             primitive["extensions"] = {{"VELTRANE_primitive_quads",
                                         {{"indices", w.Data(std::vector<uint32_t>{0, 1, 2, 0}, 5125, "SCALAR")}}}};
         },
         "Error: Quad index count must be a multiple of 6."},
        {"view 7 of 1", [](GLTFWriter& w) { w.doc["accessors"][0]["bufferView"] = 7; },
         "Error: Buffer view index out of range."},
        {"buffer 3 of 1", [](GLTFWriter& w) { w.doc["bufferViews"][0]["buffer"] = 3; },
         "Error: Buffer index out of range."},
        {"accessor 9 of 2", [](GLTFWriter& w) { w.doc["meshes"][0]["primitives"][0]["indices"] = 9; },
         "Error: Accessor index out of range."},
        {"child loop", [](GLTFWriter& w) { w.doc["nodes"][0]["children"] = {0}; },
         "Error: Node hierarchy has a loop or a node with two parents."},
        {"child 99", [](GLTFWriter& w) { w.doc["nodes"][0]["children"] = {99}; },
         "Error: Node child index out of range."},
        {"stride 4 for three floats", [](GLTFWriter& w) { w.doc["bufferViews"][0]["byteStride"] = 4; },
         "Error: Buffer view stride is shorter than an element."},
        {"count past the view", [](GLTFWriter& w) { w.doc["accessors"][0]["count"] = 4; },
         "Error: Accessor passes the end of its buffer view."},
        {"offset past the view", [](GLTFWriter& w) { w.doc["accessors"][0]["byteOffset"] = 4; },
         "Error: Accessor passes the end of its buffer view."},
        {"view past the buffer", [](GLTFWriter& w) { w.doc["bufferViews"][1]["byteOffset"] = 40; },
         "Error: Buffer view passes the end of its buffer."},
        {"mesh 5 of 1", [](GLTFWriter& w) { w.doc["nodes"][0]["mesh"] = 5; }, "Error: Node mesh index out of range."},
        {"skin 2 of 0", [](GLTFWriter& w) { w.doc["nodes"][0]["skin"] = 2; }, "Error: Node skin index out of range."},
        {"scene 1 of 1", [](GLTFWriter& w) { w.doc["scene"] = 1; }, "Error: glTF scene index out of range."},
        {"empty scene", [](GLTFWriter& w) { w.doc["scenes"][0]["nodes"] = json::array(); },
         "Error: glTF scene has no nodes."},
        {"no scene", [](GLTFWriter& w) { w.doc.erase("scenes"); }, "Error: glTF scene index out of range."},
        {"root node 4 of 1", [](GLTFWriter& w) { w.doc["scenes"][0]["nodes"] = {4}; },
         "Error: Scene node index out of range."},
        {"300 joint nodes",
         [](GLTFWriter& w) {
             // Adds nodes 1 to 299 as children of node 0, 300 nodes in all.
             for (int n = 1; n < 300; ++n)
             {
                 const int child = w.Add("nodes", json::object());
                 w.doc["nodes"][0]["children"].push_back(child);
             }
             // Only two joints are listed, yet the load must fail: the bone count follows the
             // nodes of the hierarchy, not the length of the joint list.
             w.doc["skins"] = {{{"joints", {0, 299}}}};
         },
         "Error: glTF skeleton would have more than 256 bones."},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.name);
        GLTFWriter w = TriangleFile();
        test.damage(w);
        GLTFLoaded loaded = LoadGLTF(w.Glb());
        EXPECT_EQ(loaded.asset, nullptr);
        // Other lines may be printed as well. On a mismatch the last one is shown, as it most
        // likely tells why the load stopped.
        EXPECT_TRUE(loaded.Printed(test.line)) << (loaded.lines.empty() ? "" : loaded.lines.back());
    }

    // A buffer in a data URI of another media type.
    GLTFWriter w = TriangleFile();
    // The bytes and the encoding are good, so the media type alone causes the refusal.
    GLTFLoaded loaded = LoadGLTF(w.Text("data:text/plain;base64," + Base64(w.bin)));
    EXPECT_EQ(loaded.asset, nullptr);
    EXPECT_TRUE(loaded.Printed("Error: Unsupported buffer data URI."));
    // A required member missing fails without a word.
    GLTFWriter missing = TriangleFile();
    missing.doc["accessors"][0].erase("componentType");
    // Only the null asset is checked here; printed lines are not compared.
    EXPECT_EQ(LoadGLTF(missing.Glb()).asset, nullptr);
}

namespace GLTFTests
{
    // Root (node 0) with Arm (1, carrying the triangle rigidly) and Hand (2,
    // empty) as children, and one clip: Arm turns 90 degrees about Y from 0
    // to 1 s while Hand moves through 5 keys.
    GLTFWriter Animated()
    {
        GLTFWriter w = TriangleFile();
        // Replaces the node list, so node 0 is now Root. The scene written by TriangleFile still
        // names node 0 and needs no change.
        w.doc["nodes"] = {{{"name", "Root"}, {"translation", {5, 0, 0}}, {"children", {1, 2}}},
                          {{"name", "Arm"}, {"translation", {1, 2, 3}}, {"mesh", 0}},
                          {{"name", "Hand"}, {"translation", {0, 1, 0}}}};
        // The sine and the cosine of 45 degrees, half the turn, which is what a quaternion for 90
        // degrees holds.
        const float s = std::sqrt(0.5f);
        const int turntimes = w.Data(std::vector<float>{0, 1}, 5126, "SCALAR");
        // Two rotations in x, y, z, w order: no turn, then (0, s, 0, s), the quarter turn about Y.
        const int turns = w.Data(std::vector<float>{0, 0, 0, 1, 0, s, 0, s}, 5126, "VEC4");
        const int movetimes = w.Data(std::vector<float>{0, 0.25f, 0.5f, 0.75f, 1}, 5126, "SCALAR");
        // Five positions with x going from 0 to 4, one step per quarter second.
        const int moves = w.Data(std::vector<float>{0, 0, 0, 1, 0, 0, 2, 0, 0, 3, 0, 0, 4, 0, 0}, 5126, "VEC3");
        // Sampler and channel 0 turn node 1, and sampler and channel 1 move node 2. The edge-case
        // tests change these entries by index.
        w.doc["animations"] = {{{"name", "Wave"},
                                {"samplers", {{{"input", turntimes}, {"output", turns}},
                                              {{"input", movetimes}, {"output", moves}}}},
                                {"channels", {{{"sampler", 0}, {"target", {{"node", 1}, {"path", "rotation"}}}},
                                              {{"sampler", 1}, {"target", {{"node", 2}, {"path", "translation"}}}}}}}};
        return w;
    }
}

// Follows one clip from file to playback: first the bones and their poses, then the resampled
// keys, then the moving skeleton, and last the triangle that was merged into the prototype.
TEST(GLTFFiles, SkeletonsAndAnimations)
{
    GLTFLoaded loaded = LoadGLTF(Animated().Glb());
    ASSERT_NE(loaded.asset, nullptr);
    auto prototype = loaded.Prototype();
    auto skeleton = prototype->skeleton;
    ASSERT_NE(skeleton, nullptr);
    ASSERT_EQ(skeleton->bones.size(), 3u);
    // Bone ids equal their place in the list, which is how vertices refer to them.
    for (int id = 0; id < 3; ++id) EXPECT_EQ(skeleton->bones[size_t(id)]->id, id);
    EXPECT_EQ(skeleton->root, skeleton->bones[0]);
    // The root keeps its default pose; the others take their node's.
    EXPECT_EQ(skeleton->root->LocalPosition(), Vec3());
    // The node's translation 1, 2, 3 with x mirrored. Root's 5, 0, 0 is absent from the root bone
    // just above.
    EXPECT_EQ(skeleton->bones[1]->LocalPosition(), Vec3(-1, 2, 3));
    EXPECT_EQ(skeleton->bones[1]->name, WString("Arm"));

    // Keys at 0, 0.2, ... 1 s (the longest channel has 5 keys), rotations
    // spherically between the two keys, mirrored.
    ASSERT_EQ(skeleton->bones[1]->animations.size(), 1u);
    const Sequence& turn = *skeleton->bones[1]->animations[0];
    EXPECT_EQ(turn.name, WString("Wave"));
    // The longest channel has 5 keys, so 1 s is cut into 5 steps of 0.2 s, and six keys are needed
    // to include both ends. Arm has only two keys in the file but gets the same six.
    ASSERT_EQ(turn.keyframes.size(), 6u);
    EXPECT_FLOAT_EQ(turn.speed, 1.0f);
    EXPECT_FLOAT_EQ(turn.length, 1.0f);
    EXPECT_EQ(turn.channels, Sequence::CHANNEL_ROTATION);
    const float s = std::sqrt(0.5f);
    // The mirrored quarter turn keeps its y and w; the sign of the zero in x makes no difference
    // to the comparison.
    const Quat quarter(-0.0f, s, 0.0f, s);
    for (int k = 0; k < 6; ++k)
    {
        SCOPED_TRACE(k);
        // Key 1 is a fifth of the turn, 18 degrees, with y about 0.156, the sine of 9 degrees.
        const Quat expected = Quat(0, 0, 0, 1).Slerp(quarter, float(k) * 0.2f);
        const Quat& got = turn.keyframes[size_t(k)].rotation;
        EXPECT_NEAR(got.x, expected.x, 1e-5f);
        EXPECT_NEAR(got.y, expected.y, 1e-5f);
        EXPECT_NEAR(got.w, expected.w, 1e-5f);
    }
    const Sequence& move = *skeleton->bones[2]->animations[0];
    EXPECT_EQ(move.channels, Sequence::CHANNEL_POSITION);
    // Key 1 is at 0.2 s, between the file's keys at 0 and 0.25 s. That is 0.8 of the way from x 0
    // to 1, and mirroring makes it -0.8.
    EXPECT_TRUE(Near(move.keyframes[1].position, Vec3(-0.8f, 0, 0)));
    EXPECT_TRUE(Near(move.keyframes[5].position, Vec3(-4, 0, 0)));
    // The clip plays in its own second: the last key is reached as 1 s of
    // animation time ends.
    const Sequence::KeyPosition end = move.FindKeys(999.999);
    EXPECT_EQ(end.lower, 4);
    EXPECT_EQ(end.upper, 5);
    EXPECT_GT(end.blend, 0.99f);
    // Every bone has one sequence per clip, the root too.
    EXPECT_EQ(skeleton->root->animations.size(), 1u);

    // Played looping, one update a frame: half a second of updates brings
    // the hand halfway through its keys, and a second brings it back round.
    auto twin = skeleton->animationskeleton;
    ASSERT_NE(twin, nullptr);
    const uint64_t start = 100000;
    twin->Animate(start, 0, 1.0f, 0, ANIMATION_LOOP, 0, nullptr, 0);
    // Reads the bone's position anew at each call, so it shows the state after the latest update.
    auto hand = [&] { return twin->bones.at(2)->position; };
    for (int frame = 1; frame <= 60; ++frame)
    {
        // Whole milliseconds by integer division: frame 30 is 500, frame 59 is 983 and frame 60 is
        // 1000. The thread's pass start gets the same time before the update runs.
        const uint64_t now = start + uint64_t(frame * 1000 / 60);
        Animation::GetThreadSpace(0).passstart = now;
        twin->manager->Update(twin, now, 0);
        if (frame == 30) EXPECT_TRUE(Near(hand(), Vec3(-2, 0, 0), 1e-3f)) << hand().x;
        // At 983 ms the hand is at 3.932 of its 4 units, mirrored to about -3.93, so it has not
        // wrapped round yet.
        if (frame == 59) EXPECT_LT(hand().x, -3.9f);
    }
    // At exactly 1000 ms the loop starts again, so the hand is back at its first key and not held
    // at the last.
    EXPECT_TRUE(Near(hand(), Vec3(0, 0, 0), 1e-3f)) << hand().x;

    // The arm's rigid triangle moved into the prototype, fully its bone's;
    // the empty hand is gone.
    bool found = false;
    for (const auto& mesh : prototype->lods.at(0)->meshes)
        for (const Vertex& v : mesh->GetVertices())
            if (Near(v.position, Vec3(-2, 2, 3)))
            {
                found = true;
                EXPECT_EQ(v.boneindices[0], 1);
                // Position -2, 2, 3 is the mirrored corner -1, 0, 0 plus Arm's -1, 2, 3. The
                // vertex is bound to bone 1 with its whole weight, so it moves with the arm as the
                // separate mesh did.
                EXPECT_EQ(v.boneweights, Vec4(1, 0, 0, 0));
            }
    EXPECT_TRUE(found);
    EXPECT_TRUE(prototype->kids.empty());
}

TEST(GLTFFiles, AnimationEdgeCases)
{
    // Keys all at 0: a held pose of one frame, never a division by zero.
    {
        GLTFWriter w = Animated();
        const int times = w.Data(std::vector<float>{0, 0}, 5126, "SCALAR");
        w.doc["animations"][0]["samplers"][0]["input"] = times;
        // Both samplers get zero times, five here to match the five positions; otherwise the clip
        // would keep its length of 1 s.
        w.doc["animations"][0]["samplers"][1]["input"] = w.Data(std::vector<float>{0, 0, 0, 0, 0}, 5126, "SCALAR");
        GLTFLoaded loaded = LoadGLTF(w.Glb());
        ASSERT_NE(loaded.asset, nullptr);
        const Sequence& pose = *loaded.Prototype()->skeleton->bones[1]->animations[0];
        ASSERT_EQ(pose.keyframes.size(), 1u);
        // A length of zero would end up as a divisor when a time is mapped to keys, so it must
        // stay above zero.
        EXPECT_GT(pose.length, 0.0f);
        EXPECT_TRUE(std::isfinite(pose.keyframes[0].rotation.w));
        const Sequence::KeyPosition keys = pose.FindKeys(500.0);
        // With one keyframe there is no next key, so both ends name key 0 whatever the time.
        EXPECT_EQ(keys.lower, 0);
        EXPECT_EQ(keys.upper, 0);
    }
    // Two roots: the container is the root bone, id -1, outside the list.
    {
        GLTFWriter w = Animated();
        // Nodes 1 and 2 are about to become roots and must leave Root's children first, because a
        // node with two parents is refused.
        w.doc["nodes"][0].erase("children");
        w.Scene({0, 1, 2});
        GLTFLoaded loaded = LoadGLTF(w.Glb());
        ASSERT_NE(loaded.asset, nullptr);
        auto skeleton = loaded.Prototype()->skeleton;
        EXPECT_EQ(skeleton->root->id, -1);
        EXPECT_EQ(skeleton->root->kids.size(), 3u);
        // The container stands for no node of the file. It is reached through root alone and takes
        // no index that vertices could name.
        EXPECT_EQ(std::count(skeleton->bones.begin(), skeleton->bones.end(), skeleton->root), 0);
        EXPECT_EQ(skeleton->FindAnimation(WString("Wave")), 0);
    }
    // Channels the loader cannot take are named and skipped; the load goes on.
    struct Case
    {
        const char* name;
        std::function<void(GLTFWriter&)> change;
        std::string line;
    } cases[] = {
        {"translation of VEC4",
         [](GLTFWriter& w) {
             // Twenty floats are five VEC4 values, as many as there are key times, so the type is
             // the only thing wrong.
             w.doc["animations"][0]["samplers"][1]["output"] =
                 w.Data(std::vector<float>(20, 0.0f), 5126, "VEC4");
         },
         "Error: Invalid accessor type for translation \"VEC4\""},
        {"weights", [](GLTFWriter& w) { w.doc["animations"][0]["channels"][1]["target"]["path"] = "weights"; },
         "Unsupported animation type \"weights\""},
        {"cubic spline",
         [](GLTFWriter& w) {
             w.doc["animations"][0]["samplers"][0]["interpolation"] = "CUBICSPLINE";
             // A cubic spline stores three values per key, so the sampler's two keys need six VEC4
             // values, 24 floats. The file is valid, but the loader finds six values for two times
             // and skips the channel.
             w.doc["animations"][0]["samplers"][0]["output"] = w.Data(std::vector<float>(24, 0.0f), 5126, "VEC4");
         },
         "Error: Keyframe time and frame count do not match."},
        {"times that are not scalars",
         [](GLTFWriter& w) { w.doc["accessors"][w.doc["animations"][0]["samplers"][0]["input"].get<int>()]["type"] = "VEC2"; },
         "Error: Keyframe times should be stored as scalar values."},
        {"joint count mismatch",
         [](GLTFWriter& w) {
             // Two identity matrices, the diagonals at every fifth float, for a skin that lists
             // three joints.
             std::vector<float> matrices(32, 0.0f);
             for (int m = 0; m < 2; ++m)
                 for (int d = 0; d < 4; ++d) matrices[size_t(m * 16 + d * 5)] = 1.0f;
             w.doc["skins"] = {{{"joints", {0, 1, 2}}, {"inverseBindMatrices", w.Data(matrices, 5126, "MAT4")}}};
         },
         "Error: Skin inverse bind matrices does not match skin joint count."},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.name);
        GLTFWriter w = Animated();
        test.change(w);
        GLTFLoaded loaded = LoadGLTF(w.Glb());
        // The refused channel or skin must not stop the load. Compare DamagedFilesAreRefused,
        // where a null asset is expected.
        EXPECT_NE(loaded.asset, nullptr);
        EXPECT_TRUE(loaded.Printed(test.line));
    }
}

TEST(GLTFFiles, SkinnedVerticesNameTheirJointsBones)
{
    // Node 3 carries the triangle skinned to joint 0 of a skin listing
    // node 1 (Arm), and a fourth influence past the skin's joint list.
    GLTFWriter w = Animated();
    // Arm gives up the triangle, so the vertices checked below come from the skinned node alone.
    w.doc["nodes"][1].erase("mesh");
    // Index 3 does not exist yet; the next statement appends that node to the three already
    // present.
    w.doc["nodes"][0]["children"].push_back(3);
    w.doc["nodes"].push_back({{"name", "Body"}, {"mesh", 0}, {"skin", 0}});
    auto& attributes = w.doc["meshes"][0]["primitives"][0]["attributes"];
    // The first vertex names joint 0 and, in its second slot, joint 5 of a skin that has one
    // joint.
    const int joints = w.Data(std::vector<uint8_t>{0, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 5121, "VEC4");
    const int weights = w.Data(std::vector<float>{0.75f, 0.25f, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}, 5126, "VEC4");
    w.doc["meshes"][0]["primitives"][0]["attributes"]["JOINTS_0"] = joints;
    w.doc["meshes"][0]["primitives"][0]["attributes"]["WEIGHTS_0"] = weights;
    (void)attributes;
    // No inverse bind matrices are given, so the loader has to do without them.
    w.doc["skins"] = {{{"joints", {1}}}};
    GLTFLoaded loaded = LoadGLTF(w.Glb());
    ASSERT_NE(loaded.asset, nullptr);
    EXPECT_TRUE(loaded.Printed("Warning: Joint index past the skin's joint list"));
    // Shows that at least one vertex was visited; with no meshes the loops would check nothing and
    // pass.
    bool skinned = false;
    for (const auto& mesh : loaded.Prototype()->lods.at(0)->meshes)
        for (const Vertex& v : mesh->GetVertices())
        {
            skinned = true;
            // The file says joint 0, whose place in the skin holds node 1, so the vertex must name
            // bone 1. Expecting 0 here would miss the step through the joint list.
            EXPECT_EQ(v.boneindices[0], 1);
            // The influence with the bad joint loses its weight, 0.25 on the first vertex, so it
            // cannot pull the vertex towards a bone that is not there.
            EXPECT_EQ(v.boneweights.y, 0.0f);
            EXPECT_TRUE(std::isfinite(v.position.x) && std::isfinite(v.normal.x));
        }
    EXPECT_TRUE(skinned);
}

// Loads thousands of broken copies of one rich file. It asks only that the loader returns without
// throwing, so a copy may load or be refused.
TEST(GLTFFiles, CutAndDamagedCopiesNeverCrash)
{
    // A file that uses most of the reader: skin, animation, material and
    // an image in the binary chunk.
    GLTFWriter w = Animated();
    const std::vector<uint8_t> dds = Dds();
    // The picture goes into the same binary buffer as the vertex data and is named by view, so
    // damage to the views can reach the image code too.
    w.doc["images"] = {{{"bufferView", w.View(dds.data(), dds.size())}, {"mimeType", "image/vnd-ms.dds"}}};
    w.doc["textures"] = {{{"source", 0}}};
    w.doc["materials"] = {{{"pbrMetallicRoughness", {{"baseColorTexture", {{"index", 0}}}}}}};
    w.doc["meshes"][0]["primitives"][0]["material"] = 0;
    w.doc["meshes"][0]["primitives"][0]["attributes"]["WEIGHTS_0"] =
        w.Data(std::vector<float>{1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}, 5126, "VEC4");
    // Twelve zeros bind each vertex to joint 0 through 16-bit indices, where the other skinning
    // tests use bytes.
    w.doc["meshes"][0]["primitives"][0]["attributes"]["JOINTS_0"] =
        w.Data(std::vector<uint16_t>(12, 0), 5123, "VEC4");
    // Mesh 0 is now used twice, rigidly by Arm and skinned by Hand, so both paths run in one load.
    w.doc["nodes"][2]["mesh"] = 0;
    w.doc["nodes"][2]["skin"] = 0;
    std::vector<float> matrix(16, 0.0f);
    matrix[0] = matrix[5] = matrix[10] = matrix[15] = 1.0f;
    w.doc["skins"] = {{{"joints", {1}}, {"inverseBindMatrices", w.Data(matrix, 5126, "MAT4")}}};
    const std::vector<uint8_t> good = w.Glb();
    // If the whole file did not load, the damaged copies would stop early as well and the loop
    // below would prove little.
    ASSERT_NE(LoadGLTF(good).asset, nullptr);

    // A fixed seed gives the same copies on each run with one standard library. The distributions
    // are not fixed by the language, so another library may give other copies.
    std::mt19937 random(52);
    for (int copy = 0; copy < 3000; ++copy)
    {
        std::vector<uint8_t> bytes = good;
        // Even copies are cut to a length from 0 to one byte short of the whole. Odd copies keep
        // their length and have bits flipped.
        if (copy % 2 == 0)
            bytes.resize(std::uniform_int_distribution<size_t>(0, bytes.size() - 1)(random));
        else
        {
            // Flips are drawn independently, so two may hit the same bit and cancel each other.
            const int flips = std::uniform_int_distribution<int>(1, 8)(random);
            for (int f = 0; f < flips; ++f)
                bytes[std::uniform_int_distribution<size_t>(0, bytes.size() - 1)(random)] ^=
                    uint8_t(1u << std::uniform_int_distribution<int>(0, 7)(random));
        }
        // The copy number is reported with a failure. To rebuild that copy, the generator has to
        // run through the copies before it, as they share its state.
        SCOPED_TRACE(copy);
        EXPECT_NO_THROW(LoadGLTF(bytes));
    }
}
}
