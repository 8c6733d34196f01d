// Saving models: the OBJ and MTL text the OBJ writer produces, numbers that
// read back as the same floats through the engine's own OBJ reader, texture
// files beside the model, and the failures that must leave no file behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Core/WString.h"
#include "DDSTestSupport.h"
#include "FileTestSupport.h"
#include "Files/FileSystem.h"
#include "Files/PathText.h"
#include "Models/Lod.h"
#include "Models/Material.h"
#include "Models/Mesh.h"
#include "Models/Model.h"
#include "Models/ModelBase.h"
#include "Models/Texture.h"

using namespace Veltrane;

namespace ModelSaveTestsDetail
{
    // Both the OBJ and the MTL expectations begin with this text and are compared byte for byte.
    // The second line ends in a bare LF while the others end in CR LF, so evening out the line
    // ends here would fail the golden cases.
    const std::string Header = "# Exported from Veltrane\r\n# https://veltrane.dev\n\r\n";

    // The lines, each ended by CR LF.
    std::string Lines(const std::vector<std::string>& lines)
    {
        std::string text;
        for (const std::string& line : lines) text += line + "\r\n";
        return text;
    }

    // The defaults decide what the short calls below expect in the file: x is written negated and
    // v as 1 - v, so a vertex with default normal and coordinates gives "vn -0 0 1" and "vt 0 1".
    Vertex At(float x, float y, float z, float nx = 0, float ny = 0, float nz = 1, float u = 0, float v = 0)
    {
        return Vertex(Vec3(x, y, z), Vec3(nx, ny, nz), Vec2(u, v), 1.0f);
    }

    // A triangle of three vertices with round numbers, optionally coloured.
    std::shared_ptr<Mesh> Triangle(std::shared_ptr<Material> material = nullptr)
    {
        // Each vertex lies on an axis of its own at a distance of its own, with its own texture
        // coordinates, so a swapped axis or a swapped vertex changes the text.
        auto mesh = CreateMesh(MESH_TRIANGLES, {At(1, 0, 0, 0, 0, 1, 0, 0), At(0, 2, 0, 0, 0, 1, 1, 0.25f),
                                                At(0, 0, 3, 0, 0, 1, 0.5f, 1)},
                               {0, 1, 2});
        mesh->SetMaterial(material);
        return mesh;
    }

    // The lines a mesh of copies of Triangle() writes after its "o" and
    // "usemtl" lines, its vertices counted from first.
    std::vector<std::string> TriangleLines(int first, int copies = 1)
    {
        // The order is by kind, not by copy: all positions, then all normals, then all texture
        // coordinates, then the faces. With first = 1 and copies = 2 that is six "v", six "vn",
        // six "vt" and two "f" lines.
        std::vector<std::string> lines;
        for (const char* group : {"v -1 0 0|v -0 2 0|v -0 0 3", "vn -0 0 1|vn -0 0 1|vn -0 0 1", "vt 0 1|vt 1 0.75|vt 0.5 0"})
            for (int copy = 0; copy < copies; ++copy)
            {
                std::string text = group;
                // Splits the group at its bars. The last piece has no bar after it, so bar is set
                // to the text's size and the next start lies past the end; left at npos, bar + 1
                // would wrap to 0 and the loop would never finish.
                for (size_t start = 0, bar = 0; start <= text.size(); start = bar + 1)
                {
                    bar = text.find('|', start);
                    if (bar == std::string::npos) bar = text.size();
                    lines.push_back(text.substr(start, bar - start));
                }
            }
        for (int copy = 0; copy < copies; ++copy)
        {
            // Indices run on through the whole file, so a second object begins at 4 and its face
            // is "f 6/6/6 5/5/5 4/4/4". The three numbers of a corner agree because each vertex
            // writes one line of each kind. The corners go backwards because negating x mirrors
            // the triangle, and the reversal keeps its front side.
            const int base = first + 3 * copy;
            const std::string a = std::to_string(base), b = std::to_string(base + 1), c = std::to_string(base + 2);
            lines.push_back("f " + c + "/" + c + "/" + c + " " + b + "/" + b + "/" + b + " " + a + "/" + a + "/" + a);
        }
        return lines;
    }

    // The default colour is opaque white, for which the writer adds neither "Kd" nor "d", so a
    // material made from a name alone is expected as a bare "newmtl" entry.
    std::shared_ptr<Material> Named(const std::string& name, const Vec4& color = Vec4(1, 1, 1, 1))
    {
        auto material = CreateMaterial();
        material->name = WString(name);
        material->SetColor(color);
        return material;
    }

    std::shared_ptr<Model> ModelOf(const std::vector<std::shared_ptr<Mesh>>& meshes)
    {
        // The model has no world, and its meshes go to level 0 in the order given, which is the
        // order that "Mesh1" and "Mesh2" count.
        auto model = CreateModel(nullptr);
        for (const auto& mesh : meshes) model->AddMesh(mesh, 0);
        return model;
    }

    std::vector<std::string> Concat(std::vector<std::vector<std::string>> parts)
    {
        std::vector<std::string> all;
        for (auto& part : parts) all.insert(all.end(), part.begin(), part.end());
        return all;
    }

    struct GoldenCase
    {
        // Shown by SCOPED_TRACE, so a failed comparison tells which case it belongs to.
        const char* name;
        // A function and not a finished model, so each model is built inside the loop, under the
        // trace of its case.
        std::function<std::shared_ptr<Model>()> make;
        std::string obj;
        // Empty: no MTL file at all.
        std::string mtl;
    };

    std::string ReadText(const std::string& path)
    {
        // Binary mode keeps CR LF as written on every platform. A file that cannot be opened reads
        // as empty text, which fails against the expected texts because they all start with the
        // header.
        std::ifstream file(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }

    // The tests live in the namespace too, so its helpers never meet a
    // namesake of another test file in the same unity batch.

TEST(ModelSaving, OBJAndMTLText)
{
    // Once there is a library it starts with "default", even when no mesh uses it, as in the case
    // of the two white meshes.
    const std::string mtlhead = Header + Lines({"newmtl default"});
    const GoldenCase cases[] = {
        {"no material: no library, no usemtl",
         [] { return ModelOf({Triangle()}); },
         Header + Lines(Concat({{"o Mesh1"}, TriangleLines(1)})),
         ""},
        {"a mesh without material uses default, listed first",
         [] { return ModelOf({Triangle(), Triangle(Named("Wood", Vec4(0.5f, 0.25f, 1, 0.75f)))}); },
         Header + Lines(Concat({{"mtllib golden.mtl", "o Mesh1", "usemtl default"}, TriangleLines(1),
                                {"o Mesh2", "usemtl Wood"}, TriangleLines(4)})),
         mtlhead + Lines({"newmtl Wood", "Kd 0.5 0.25 1", "d 0.75"})},
        {"white opaque writes neither Kd nor d; meshes of one material are written as one",
         [] {
             // The two meshes are joined because they share one material object: one "o Mesh1"
             // holds both, with faces over 3 2 1 and 6 5 4. In the next case two material objects
             // end up with the same written name, and the meshes stay apart.
             auto white = Named("White");
             return ModelOf({Triangle(white), Triangle(white)});
         },
         Header + Lines(Concat({{"mtllib golden.mtl", "o Mesh1", "usemtl White"}, TriangleLines(1, 2)})),
         mtlhead + Lines({"newmtl White"})},
        {"two materials of one name give two entries; names lose white space",
         [] { return ModelOf({Triangle(Named(" Red Stone\t", Vec4(1, 0, 0, 1))), Triangle(Named("RedStone"))}); },
         Header + Lines(Concat({{"mtllib golden.mtl", "o Mesh1", "usemtl RedStone"}, TriangleLines(1),
                                {"o Mesh2", "usemtl RedStone"}, TriangleLines(4)})),
         mtlhead + Lines({"newmtl RedStone", "Kd 1 0 0", "newmtl RedStone"})},
        {"a nameless material is named by its count",
         [] { return ModelOf({Triangle(Named("first")), Triangle(Named(""))}); },
         Header + Lines(Concat({{"mtllib golden.mtl", "o Mesh1", "usemtl first"}, TriangleLines(1),
                                {"o Mesh2", "usemtl material2"}, TriangleLines(4)})),
         mtlhead + Lines({"newmtl first", "newmtl material2"})},
        {"quads keep their corner order; points and lines write no faces",
         [] {
             // The indices 0 3 2 1 come out as 1 4 3 2, each raised by one and not reversed as a
             // triangle's would be. The vertices themselves are still listed in mesh order, not in
             // the order of the indices.
             auto quad = CreateMesh(MESH_QUADS, {At(0, 0, 0), At(1, 0, 0), At(1, 1, 0), At(0, 1, 0)}, {0, 3, 2, 1});
             // A mesh without faces still gets its "o" line and its vertex data; x = -2 and -3 are
             // written as 2 and 3.
             auto line = CreateMesh(MESH_LINES, {At(-2, 0, 0), At(-3, 0, 0)}, {0, 1});
             return ModelOf({quad, line});
         },
         Header + Lines({"o Mesh1", "v -0 0 0", "v -1 0 0", "v -1 1 0", "v -0 1 0", "vn -0 0 1", "vn -0 0 1",
                         "vn -0 0 1", "vn -0 0 1", "vt 0 1", "vt 0 1", "vt 0 1", "vt 0 1", "f 1/1/1 4/4/4 3/3/3 2/2/2",
                         "o Mesh2", "v 2 0 0", "v 3 0 0", "vn -0 0 1", "vn -0 0 1", "vt 0 1", "vt 0 1"}),
         ""},
        {"a triangle mesh without indices uses its vertices in order",
         [] { return ModelOf({CreateMesh(MESH_TRIANGLES, {At(-1, 0, 0), At(-2, 0, 0), At(-3, 0, 0)}, {})}); },
         Header + Lines({"o Mesh1", "v 1 0 0", "v 2 0 0", "v 3 0 0", "vn -0 0 1", "vn -0 0 1", "vn -0 0 1", "vt 0 1",
                         "vt 0 1", "vt 0 1", "f 3/3/3 2/2/2 1/1/1"}),
         ""},
    };
    for (const GoldenCase& test : cases)
    {
        SCOPED_TRACE(test.name);
        // A fresh folder for each case, since the last check counts every entry in it.
        VeltraneTest::TempFolder folder;
        auto model = test.make();
        // The second save replaces the files of the first.
        folder.Write("golden.obj", "old");
        ASSERT_TRUE(model->Save(folder.W("golden.obj"), SAVE_QUIET));
        // The same text must come out again, so saving may neither append to the old file nor
        // change names or numbering in the model.
        ASSERT_TRUE(model->Save(folder.W("golden.obj"), SAVE_QUIET));
        EXPECT_EQ(ReadText(folder / "golden.obj"), test.obj);
        if (test.mtl.empty())
            EXPECT_FALSE(std::filesystem::exists(folder / "golden.mtl"));
        else
            EXPECT_EQ(ReadText(folder / "golden.mtl"), test.mtl);
        // Nothing temporary stays behind.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Path()), {}), test.mtl.empty() ? 1 : 2);
    }
}

TEST(ModelSaving, NumbersAreTheShortestTextOfTheSameFloat)
{
    struct Case
    {
        // The cases show where the notation changes: 0.0001 and 100000 are written plainly, 1e-05
        // and 1e+06 with an exponent. 1234.5678f is really about 1234.56775, and "1234.5677" and
        // "1234.5678" both read back as it; of these equally short texts the nearer one is
        // expected.
        float value;
        const char* text;
    } cases[] = {{0.5f, "0.5"},          {-1.0f, "-1"},          {1e-05f, "1e-05"},
                 {0.0001f, "0.0001"},    {100000.0f, "100000"},  {1e6f, "1e+06"},
                 {1234567.0f, "1.234567e+06"}, {1234.5678f, "1234.5677"}, {0.1f, "0.1"},
                 {3.0e-7f, "3e-07"},     {-0.000123f, "-0.000123"}, {16777216.0f, "1.6777216e+07"}};
    std::vector<Vertex> vertices;
    // The value under test goes into y, which is written unchanged, while x is negated: -1 gives
    // the "v 1" searched for below. A point mesh needs no indices and adds no faces.
    for (const Case& test : cases) vertices.push_back(At(-1, test.value, 0));
    auto model = ModelOf({CreateMesh(MESH_POINTS, vertices, {})});
    VeltraneTest::TempFolder folder;
    ASSERT_TRUE(model->Save(folder.W("numbers.obj"), SAVE_QUIET));
    const std::string text = ReadText(folder / "numbers.obj");
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.text);
        // The line ends on both sides make this a match of a whole line, so extra digits after the
        // expected text cannot pass.
        EXPECT_NE(text.find("\r\nv 1 " + std::string(test.text) + " 0\r\n"), std::string::npos);
    }
}

TEST(ModelSaving, OBJReadsBackThroughTheLoader)
{
    VeltraneTest::TempFolder folder;
    // Most of these decimals have no exact float, so they come back equal only if enough digits
    // were written. The normals already have length 1.
    auto first = CreateMesh(MESH_TRIANGLES, {At(1234.5678f, -0.1f, 3e-7f, 0.6f, 0.8f, 0, 0.125f, 0.3f),
                                             At(2, 0, 0, 0, 1, 0, 1, 0), At(0, 2, 0.7f, 0, 0, -1, 0.33f, 0.66f)},
                             {0, 1, 2});
    first->SetMaterial(Named("Paint", Vec4(0.2f, 0.4f, 0.6f, 0.8f)));
    auto second = CreateMesh(MESH_QUADS, {At(0, 0, 5), At(1, 0, 5), At(1, 1, 5), At(0, 1, 5)}, {0, 1, 2, 3});
    auto model = ModelOf({first, second});
    // The extension is compared without letter case.
    ASSERT_TRUE(model->Save(folder.W("Round.OBJ"), SAVE_QUIET));
    auto loaded = LoadModel(nullptr, folder.W("Round.OBJ"), LOAD_UNMANAGED);
    ASSERT_NE(loaded, nullptr);
    // Checked before lods[0] is touched, since indexing an empty list would be undefined.
    ASSERT_FALSE(loaded->lods.empty());
    const auto& meshes = loaded->lods[0]->meshes;
    ASSERT_EQ(meshes.size(), 2u);
    // The reader orders vertices as the faces reach them: every source
    // vertex must come back as some vertex of the primitive, every number
    // the same float (the second texture coordinate passes through 1 - v).
    for (size_t m = 0; m < 2; ++m)
    {
        // Relies on the reader returning the meshes in the order they were saved.
        const auto& source = m == 0 ? first : second;
        const auto& read = meshes[m];
        SCOPED_TRACE(m);
        ASSERT_EQ(read->GetPrimitiveSize(), source->GetPrimitiveSize());
        ASSERT_EQ(read->CountPrimitives(), 1u);
        // An equal count rules out vertices that were split or dropped, which the search below
        // would not notice on its own.
        ASSERT_EQ(read->GetVertices().size(), source->GetVertices().size());
        for (const Vertex& want : source->GetVertices())
        {
            bool found = false;
            // The comparisons are exact. A zero x may return as -0, which still compares equal.
            // For v the expected value goes through the same two subtractions as the file, since 1
            // - v can round away the low bits of a small v.
            for (const Vertex& got : read->GetVertices())
                found = found || (got.position == want.position && got.normal == want.normal &&
                                  got.texcoords.x == want.texcoords.x &&
                                  got.texcoords.y == 1.0f - (1.0f - want.texcoords.y));
            EXPECT_TRUE(found) << want.position.x << " " << want.position.y << " " << want.position.z;
        }
    }
    ASSERT_NE(meshes[0]->GetMaterial(), nullptr);
    EXPECT_EQ(meshes[0]->GetMaterial()->name, WString("Paint"));
    // Red, green and blue travel in "Kd" and alpha in "d", so this covers both entries.
    EXPECT_EQ(meshes[0]->GetMaterial()->GetColor(), Vec4(0.2f, 0.4f, 0.6f, 0.8f));
    // A mesh without material was written with the library's "default".
    ASSERT_NE(meshes[1]->GetMaterial(), nullptr);
    EXPECT_EQ(meshes[1]->GetMaterial()->name, WString("default"));
}

TEST(ModelSaving, TexturesLieBesideTheModel)
{
    VeltraneTest::TempFolder folder;
    const std::vector<uint8_t> dds = VeltraneTest::DDSFile().With(64);
    const std::string bytes(dds.begin(), dds.end());
    // This texture lies outside the model's folder and must be copied there. The next one is
    // already in "out", which also makes sure that the target folder exists: Save does not create
    // it.
    folder.Write("elsewhere/far.dds", bytes);
    folder.Write("out/near.dds", bytes);
    auto far = Named("Far");
    far->SetTexture(LoadTexture(folder.W("elsewhere/far.dds"), LOAD_UNMANAGED), TEXTURE_BASE);
    auto near = Named("Near");
    near->SetTexture(LoadTexture(folder.W("out/near.dds"), LOAD_UNMANAGED), TEXTURE_BASE);
    // The same file in a second slot: it is named twice, under "map_Kd" and "map_Kn", and lies in
    // the folder once.
    near->SetTexture(LoadTexture(folder.W("out/near.dds"), LOAD_UNMANAGED), TEXTURE_NORMAL);
    // Stops here if a texture did not load, which would otherwise look like a map line missing
    // from the MTL text.
    ASSERT_NE(far->GetTexture(TEXTURE_BASE), nullptr);
    ASSERT_NE(near->GetTexture(TEXTURE_BASE), nullptr);
    // A texture made in code has no file to name.
    auto made = Named("Made");
    made->SetTexture(CreateTexture(TEXTURE_2D, 4, 4), TEXTURE_BASE);

    auto model = ModelOf({Triangle(far), Triangle(near), Triangle(made)});
    ASSERT_TRUE(model->Save(folder.W("out/textured.obj"), SAVE_QUIET));
    // The maps hold bare file names without a folder, so the saved folder can be moved as a whole.
    EXPECT_EQ(ReadText(folder / "out/textured.mtl"),
              Header + Lines({"newmtl default", "newmtl Far", "map_Kd far.dds", "newmtl Near", "map_Kd near.dds",
                              "map_Kn near.dds", "newmtl Made"}));
    EXPECT_EQ(ReadText(folder / "out/far.dds"), bytes);
    // The source and the target of this texture are the same file, so saving must leave its bytes
    // as they were.
    EXPECT_EQ(ReadText(folder / "out/near.dds"), bytes);
}

TEST(ModelSaving, FailuresWriteNothing)
{
    VeltraneTest::TempFolder folder;
    auto model = ModelOf({Triangle(Named("Wood"))});

    testing::internal::CaptureStdout();
    EXPECT_FALSE(model->Save(folder.W("model.xyz")));
    // This also ends the capture. Only one capture of stdout may be open at a time, so it has to
    // come before the next CaptureStdout.
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("Saving model \"" + (folder / "model.xyz") + "\""), std::string::npos) << printed;
    EXPECT_NE(printed.find("Error: No plugin found for file extension xyz."), std::string::npos) << printed;

    testing::internal::CaptureStdout();
    EXPECT_FALSE(model->Save(folder.W("model.xyz"), SAVE_QUIET));
    // A successful save is held to the same silence as a failed one.
    EXPECT_TRUE(model->Save(folder.W("quiet.obj"), SAVE_QUIET));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    // A folder that does not exist: false and no file anywhere.
    EXPECT_FALSE(model->Save(folder.W("missing/model.obj"), SAVE_QUIET));
    // Testing the folder and not just the file shows that a failed save leaves no empty folder
    // behind either.
    EXPECT_FALSE(std::filesystem::exists(folder / "missing"));
    EXPECT_FALSE(std::filesystem::exists(folder / "model.xyz"));

    // A model that cannot replace the old file leaves it as it was: the
    // target is a folder here, so the rename fails.
    std::filesystem::create_directories(folder / "taken.obj/inside");
    // The model has no material, so the OBJ file is the only one to put in place and its rename
    // alone decides the result.
    EXPECT_FALSE(ModelOf({Triangle()})->Save(folder.W("taken.obj"), SAVE_QUIET));
    EXPECT_TRUE(std::filesystem::is_directory(folder / "taken.obj/inside"));
    // The suffix is the writer's name for its temporary file. If that name changes, this check
    // must change with it, or it will pass without testing anything.
    EXPECT_FALSE(std::filesystem::exists(folder / "taken.obj.saving"));
}
}
