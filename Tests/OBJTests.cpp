/*
 * Writes small OBJ and MTL texts into a temporary folder, loads them and checks the meshes and
 * materials that come out. Most tests call the loader directly through Read and take the meshes of
 * level 0 from the asset's prototype; the last one also goes through the engine's general model
 * loading. Face tests use vertices whose position encodes their number in the file, so the corners
 * of each primitive can be read back and compared as plain numbers. That decoding relies on the
 * loader negating x, which a separate test checks with exact values.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "Core/WString.h"
#include "DDSTestSupport.h"
#include "FileTestSupport.h"
#include "Files/FileSystem.h"
#include "Files/Stream.h"
#include "Loaders/OBJModelLoader.h"
#include "Models/Lod.h"
#include "Models/Material.h"
#include "Models/Mesh.h"
#include "Models/Model.h"
#include "Models/ModelBase.h"
#include "Models/Texture.h"

using namespace Veltrane;

namespace OBJTests
{
    // Reads the file at path with the loader itself; null when it declines.
    std::shared_ptr<ModelBase> Read(const std::string& path)
    {
        // The asset knows its path before the loader runs. Null stands both for a file that could
        // not be opened and for one the loader refused, so a test expecting null cannot tell the
        // two apart.
        auto asset = std::make_shared<ModelBase>();
        asset->SetPath(WString(path));
        auto stream = ReadFile(WString(path));
        if (!stream) return nullptr;
        Core::OBJModelLoader loader;
        if (!loader.Load(stream, asset, LOAD_DEFAULT)) return nullptr;
        return asset;
    }

    std::vector<std::shared_ptr<Mesh>> MeshesOf(const std::shared_ptr<ModelBase>& asset)
    {
        // Gives an empty list when the prototype is missing, is not a model or has no levels, so
        // callers can compare counts without checks of their own. Only level 0 is read.
        auto model = std::dynamic_pointer_cast<Model>(asset->prototype);
        if (!model || model->lods.empty()) return {};
        return model->lods[0]->meshes;
    }

    // File vertex k stands at (k, 10k, 100k); the engine mirrors x, so the
    // vertex number is read back from -x.
    std::string NumberedVertices(int count)
    {
        // Numbering starts at 1, as OBJ indices do: vertex 2 becomes "v 2 20 200". The caller's
        // own lines are appended after these.
        std::string text;
        for (int k = 1; k <= count; ++k)
            text += "v " + std::to_string(k) + " " + std::to_string(10 * k) + " " + std::to_string(100 * k) + "\n";
        return text;
    }

    // A mesh reduced to what the face tests compare. It is built from a loaded mesh by ShapesOf
    // and written by hand as the expected value.
    struct ObjShape
    {
        MeshPrimitives kind;
        // Each primitive as the file vertex numbers of its corners.
        std::vector<std::vector<int>> primitives;
        // How many vertices the mesh stores, which shows sharing: two triangles with a common edge
        // need 4, not 6.
        size_t vertices;
    };

    std::vector<ObjShape> ShapesOf(const std::vector<std::shared_ptr<Mesh>>& meshes)
    {
        std::vector<ObjShape> shapes;
        for (const auto& mesh : meshes)
        {
            ObjShape shape{mesh->GetPrimitiveSize(), {}, mesh->GetVertices().size()};
            const auto& indices = mesh->GetIndices();
            // The primitive size doubles as the number of corners, 3 for triangles and 4 for
            // quads, and so as the step through the indices.
            const size_t corners = size_t(mesh->GetPrimitiveSize());
            for (size_t p = 0; p + corners <= indices.size(); p += corners)
            {
                std::vector<int> primitive;
                // Turns an index back into a file vertex number: a stored x of -3 gives 3.
                // Rounding keeps a small floating-point error from cutting it down to 2.
                for (size_t c = 0; c < corners; ++c)
                    primitive.push_back(int(std::lround(-mesh->GetVertices()[indices[p + c]].position.x)));
                shape.primitives.push_back(primitive);
            }
            shapes.push_back(shape);
        }
        return shapes;
    }

    // The body follows six numbered vertices, so valid indices run from 1 to 6 unless the body
    // adds more.
    struct FaceCase
    {
        const char* name;
        std::string body;
        std::vector<ObjShape> expected;
    };
}

using namespace OBJTests;

TEST(OBJFiles, FacesBecomePrimitivesOfTheTriangleAndQuadMeshes)
{
    // With six vertices, -3 -2 -1 mean 4 5 6, which as a triangle with its last corner first reads
    // {6, 4, 5}. A "V" line in the body becomes vertex 7. For a hexagon the hub is 6 and the fan
    // runs backwards: {6, 4, 5}, {6, 3, 4}, {6, 2, 3}, {6, 1, 2}. When 9 names no vertex, the
    // hexagon is left with five corners and the hub moves to 5. A triangle or quad that loses a
    // corner yields nothing at all.
    const FaceCase cases[] = {
        // The hub of a fan is the face's last vertex; the file's own cyclic
        // order is kept although x is mirrored.
        {"triangle", "f 1 2 3\n", {{MESH_TRIANGLES, {{3, 1, 2}}, 3}}},
        {"upper-case keywords", "F 1 2 3\n", {{MESH_TRIANGLES, {{3, 1, 2}}, 3}}},
        {"upper-case vertex keyword", "V 7 70 700\nf 7 1 2\n", {{MESH_TRIANGLES, {{2, 7, 1}}, 3}}},
        {"quad", "f 1 2 3 4\n", {{MESH_QUADS, {{1, 2, 3, 4}}, 4}}},
        {"hexagon fan", "f 1 2 3 4 5 6\n", {{MESH_TRIANGLES, {{6, 4, 5}, {6, 3, 4}, {6, 2, 3}, {6, 1, 2}}, 6}}},
        {"pentagon keeps its first three", "f 1 2 3 4 5\n", {{MESH_TRIANGLES, {{3, 1, 2}}, 3}}},
        {"two tokens make nothing", "f 1 2\n", {}},
        {"negative indices count from the end", "f -3 -2 -1\n", {{MESH_TRIANGLES, {{6, 4, 5}}, 3}}},
        {"triangle losing a vertex is dropped", "f 1 2 9\n", {}},
        {"quad losing a vertex is dropped", "f 1 2 3 9\n", {}},
        {"zero and text name nothing", "f 0 1 2\nf x 1 2\n", {}},
        {"hexagon losing one keeps a fan of five", "f 1 2 3 4 5 9\n",
         {{MESH_TRIANGLES, {{5, 3, 4}, {5, 2, 3}, {5, 1, 2}}, 5}}},
        {"repeated triples share vertices", "f 1 2 3\nf 1 3 4\n", {{MESH_TRIANGLES, {{3, 1, 2}, {4, 1, 3}}, 4}}},
        {"triangles and quads in one section", "f 1 2 3 4\nf 4 5 6\n",
         {{MESH_QUADS, {{1, 2, 3, 4}}, 4}, {MESH_TRIANGLES, {{6, 4, 5}}, 3}}},
        {"o starts new meshes", "f 1 2 3\no next\nf 1 2 3\n",
         {{MESH_TRIANGLES, {{3, 1, 2}}, 3}, {MESH_TRIANGLES, {{3, 1, 2}}, 3}}},
        {"comments and blank lines", "\n  # f 1 2 3\nf 1 2 3 # f 4 5 6\n\t\n", {{MESH_TRIANGLES, {{3, 1, 2}}, 3}}},
        {"texture index past the end drops the vertex", "vt 0 0\nf 1/1 2/1 3/2\n", {}},
    };
    VeltraneTest::TempFolder folder;
    for (const FaceCase& test : cases)
    {
        SCOPED_TRACE(test.name);
        // Each case overwrites the same file, so a case cannot depend on the one before it.
        const std::string path = folder.Write("faces.obj", NumberedVertices(6) + test.body);
        auto asset = Read(path);
        ASSERT_NE(asset, nullptr);
        const std::vector<ObjShape> shapes = ShapesOf(MeshesOf(asset));
        // The counts must agree before the loop below indexes both lists by the same n.
        ASSERT_EQ(shapes.size(), test.expected.size());
        for (size_t n = 0; n < shapes.size(); ++n)
        {
            EXPECT_EQ(shapes[n].kind, test.expected[n].kind);
            EXPECT_EQ(shapes[n].primitives, test.expected[n].primitives);
            EXPECT_EQ(shapes[n].vertices, test.expected[n].vertices);
        }
    }
}

TEST(OBJFiles, CoordinatesAreMirroredAndTextureCoordinatesFlipped)
{
    VeltraneTest::TempFolder folder;
    // The numbers in the text differ from one another so that a mixed-up field shows. The "v 1e3"
    // line is short of two coordinates and no face uses it; it must not upset the vertices before
    // it. "+2" checks that a leading plus sign is read.
    const std::string path = folder.Write(
        "values.obj", "v 1 2 3 1.0 0.5 0.5 0.5\nv 0 1 0\nv 0 0 1\nv 1e3\nvt 0.25 0.25\nvn 1 0 0\nvn +2 -3 4\n"
                      "f 3/1/1 2/1/2 1/1/2\nf 3//1 2//2 1\n");
    auto asset = Read(path);
    ASSERT_NE(asset, nullptr);
    auto meshes = MeshesOf(asset);
    ASSERT_EQ(meshes.size(), 1u);
    const auto& vertices = meshes[0]->GetVertices();
    // Three corners of the first face, then three of the second (their
    // triples differ: no texture coordinate, other normals).
    ASSERT_EQ(vertices.size(), 6u);
    // The first corner taken is the face's last: v 1 2 3.
    EXPECT_EQ(vertices[0].position, Vec3(-1.0f, 2.0f, 3.0f));
    // The corner is 1/1/2, so it takes the second normal, 2 -3 4, with x negated like the
    // position.
    EXPECT_EQ(vertices[0].normal, Vec3(-2.0f, -3.0f, 4.0f));
    EXPECT_FLOAT_EQ(vertices[0].texcoords.x, 0.25f);
    // The vertical coordinate is flipped: 1 - 0.25 = 0.75. The horizontal one stays as written.
    EXPECT_FLOAT_EQ(vertices[0].texcoords.y, 0.75f);
    EXPECT_FLOAT_EQ(vertices[0].displacement, 1.0f);
    // Corners are stored from the face's last to its first, so index 2 is 3/1/1 with the first
    // normal, 1 0 0, mirrored.
    EXPECT_EQ(vertices[2].normal, Vec3(-1.0f, 0.0f, 0.0f));
    // Missing parts give zeros.
    EXPECT_EQ(vertices[3].normal, Vec3());
    // Index 3 is the bare "1" that ends the second face, with neither a texture coordinate nor a
    // normal.
    EXPECT_EQ(vertices[3].texcoords, Vec4());
    EXPECT_EQ(meshes[0]->GetMaterial(), nullptr);
}

TEST(OBJFiles, MaterialLibraries)
{
    VeltraneTest::TempFolder folder;
    // The library names a texture under folders of its own; it is looked
    // for beside the model.
    const std::vector<uint8_t> dds = VeltraneTest::DDSFile().With(64);
    folder.Write("wood.dds", std::string(dds.begin(), dds.end()));
    // Wood sets its opacity with "d", while the other two use "Tr", which counts the opposite way.
    // Its texture path mixes both kinds of slash, and its bump map names a file that is not there.
    // Tr 3 lies outside the range 0 to 1 to test the clamp.
    folder.Write("library.mtl", "# materials\n"
                                "newmtl Wood\n"
                                "Kd 0.5 0.25 0.125\n"
                                "d 0.5\n"
                                "KD 1 1 1\n"
                                "Ke 1 2 3\n"
                                "map_Kd textures\\old/wood.dds\n"
                                "map_Bump missing.dds\n"
                                "newmtl Glass\n"
                                "Tr 0.75\n"
                                "Kd 0 1 0\n"
                                "newmtl Clamped\n"
                                "Tr 3\n");
    // Two sections, each with triangles and quads, give four meshes: triangles then quads of the
    // first section, then the same for the second. In the second section Glass is set before the
    // "o" line and still applies to the next face, until the last triangle arrives under an
    // unknown name.
    const std::string path = folder.Write("model.obj", NumberedVertices(4) + "mtllib library.mtl\n"
                                                                                 "f 1 2 3\n"
                                                                                 "usemtl Wood\n"
                                                                                 "f 1 2 3 4\n"
                                                                                 "usemtl Glass\n"
                                                                                 "o second\n"
                                                                                 "f 1 2 3\n"
                                                                                 "usemtl Clamped\n"
                                                                                 "f 2 3 4 1\n"
                                                                                 "usemtl Nothing\n"
                                                                                 "f 2 3 4\n");
    auto asset = Read(path);
    ASSERT_NE(asset, nullptr);
    auto meshes = MeshesOf(asset);
    ASSERT_EQ(meshes.size(), 4u);
    // A mesh ends with the material of the last face given to it.
    EXPECT_EQ(meshes[0]->GetMaterial(), nullptr);
    auto wood = meshes[1]->GetMaterial();
    ASSERT_NE(wood, nullptr);
    EXPECT_EQ(wood->name, WString("Wood"));
    // "KD" is not a library keyword: the colour stays.
    EXPECT_EQ(wood->GetColor(), Vec4(0.5f, 0.25f, 0.125f, 0.5f));
    EXPECT_EQ(wood->GetEmission(), Vec3(1.0f, 2.0f, 3.0f));
    ASSERT_NE(wood->GetTexture(TEXTURE_BASE), nullptr);
    // A texture that cannot be found leaves its slot empty and does not make the load fail.
    EXPECT_EQ(wood->GetTexture(TEXTURE_NORMAL), nullptr);
    // The second section: Glass, then an unknown name sets none.
    EXPECT_EQ(meshes[2]->GetMaterial(), nullptr);
    auto clamped = meshes[3]->GetMaterial();
    ASSERT_NE(clamped, nullptr);
    EXPECT_EQ(clamped->name, WString("Clamped"));
    // 1 - 3 would be -2, so the opacity is held at 0.
    EXPECT_FLOAT_EQ(clamped->GetColor().w, 0.0f);

    // Glass alone, to read its transparency: 1 - 0.75, colour after it.
    const std::string glass = folder.Write("glass.obj", NumberedVertices(3) + "mtllib library.mtl\nusemtl Glass\n"
                                                                                  "f 1 2 3\n");
    auto second = Read(glass);
    ASSERT_NE(second, nullptr);
    auto glassmeshes = MeshesOf(second);
    ASSERT_EQ(glassmeshes.size(), 1u);
    ASSERT_NE(glassmeshes[0]->GetMaterial(), nullptr);
    // The "Kd" line comes after "Tr" in the library and must set the colour without resetting the
    // opacity of 0.25.
    EXPECT_EQ(glassmeshes[0]->GetMaterial()->GetColor(), Vec4(0.0f, 1.0f, 0.0f, 0.25f));
}

TEST(OBJFiles, TakenByExtensionAlone)
{
    VeltraneTest::TempFolder folder;
    const std::string text = NumberedVertices(3) + "f 1 2 3\n";
    struct Case
    {
        const char* name;
        bool accepted;
    } cases[] = {{"shape.obj", true}, {"SHAPE.OBJ", true}, {"shape.Obj", true}, {"shape.txt", false},
                 {"shape", false},    {"obj", false}};
    // Each name gets the same valid text, so the name alone decides. The letter case of the
    // extension is ignored, and a file called just "obj" has no extension and is refused.
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.name);
        auto asset = Read(folder.Write(test.name, text));
        EXPECT_EQ(asset != nullptr, test.accepted);
    }
    // A file without geometry still loads, as an empty model.
    auto empty = Read(folder.Write("empty.obj", "# nothing here\ng group\n"));
    ASSERT_NE(empty, nullptr);
    // The prototype must exist even without meshes, so that an empty file differs from a refused
    // one, for which Read gives null.
    EXPECT_NE(empty->prototype, nullptr);
    EXPECT_TRUE(MeshesOf(empty).empty());

    // The engine's model list offers it the file after the other formats.
    auto model = LoadModel(nullptr, WString(folder / "SHAPE.OBJ"), LOAD_UNMANAGED);
    ASSERT_NE(model, nullptr);
    ASSERT_FALSE(model->lods.empty());
    EXPECT_EQ(model->lods[0]->meshes.size(), 1u);
}
