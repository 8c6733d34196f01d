/*
 * Builds documents in code or byte by byte, saves them to a vector, reads them back and compares.
 * Saved gives the bytes; Read loads them while Record gathers the printed lines in printed, which
 * Read clears first. Together the tests pin down the layout: signature, version, JSON header, a
 * table of four count and offset pairs, then textures, materials, meshes and nodes. The damage
 * test uses that layout to work out where a single field lies.
 */
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "GMFTestSupport.h"

using namespace Veltrane::PluginSDK;
using Veltrane::Vertex;
using VeltraneTest::GMFBytes;
using VeltraneTest::NumberedVertex;
using VeltraneTest::Saved;

namespace
{
    std::vector<std::string> printed;

    void Record(const char* line)
    {
        printed.push_back(line);
    }

    // Loads the bytes into the document, catching what it prints.
    bool Read(GMFFile& document, const std::vector<uint8_t>& bytes)
    {
        printed.clear();
        document.printer = Record;
        MemReader reader(bytes.data(), bytes.size());
        return document.Load(reader);
    }

    // A default JSON value is null, so this is the state of a document that holds nothing. A
    // header of {} would not count as empty.
    bool Empty(GMFFile& document)
    {
        return document.textures.empty() && document.materials.empty() && document.meshes.empty() &&
               document.nodes.empty() && document.GetHeader().is_null();
    }
}

TEST(GMFDocuments, AnEmptyDocumentIsItsHeaderWithEveryOffsetAtItsEnd)
{
    GMFFile document;
    const std::vector<uint8_t> bytes = Saved(document);
    // "GMF2", 200, "null" and its zero, then four (count 0, offset 77).
    GMFBytes expected;
    expected.bytes = {'G', 'M', 'F', '2', 200, 0, 0, 0, 'n', 'u', 'l', 'l', 0};
    // 77 is the whole size: 4 bytes of signature, 4 of version, 5 of header text with its zero,
    // and 4 * 16 of table. A section without records still gets an offset.
    for (int section = 0; section < 4; ++section) expected.Put(uint64_t(0)).Put(uint64_t(77));
    EXPECT_EQ(bytes, expected.bytes);

    GMFFile back;
    ASSERT_TRUE(Read(back, bytes));
    EXPECT_TRUE(Empty(back));
    EXPECT_EQ(back.version, 200);
    EXPECT_EQ(Saved(back), bytes);
}

// Fills fields with distinct values, reads them back and compares one by one. The second save at
// the end also catches a value the reader dropped that no check looks at.
TEST(GMFDocuments, EveryRecordSurvivesARoundTrip)
{
    GMFFile document;
    document.GetHeader() = {{"tool", "tests"}, {"units", {1, 2}}};

    GMFFile::Texture texture;
    texture.info.width = 8;
    texture.info.height = 4;
    texture.info.format = 37;
    texture.info.type = 2;
    texture.info.flags = 4;
    texture.info.filter = 1;
    texture.info.version = 7; // stamped 202 when written
    texture.mipmaps = {{{8, 4, 0}, 128, 0x1000}, {{4, 2, 0}, 32, 0x2000}};
    document.textures.push_back(texture);

    // Constructing a record with the document adds it: nothing here pushes it into materials, yet
    // both come back. The order of construction sets the numbers other records refer to.
    auto* reference = new GMFMaterial(document);
    reference->name = u"C:/art/rock.mat";
    auto* embedded = new GMFMaterial(document);
    const std::string json = R"({"material": {"texture0": 0}})";
    embedded->data.assign(json.begin(), json.end());

    auto* mesh = new GMFMesh(document);
    // References count from 1, so 2 is the embedded material, materials[1]. The LOD lists and the
    // parent below count the same way.
    mesh->material = 2;
    mesh->vertices = {NumberedVertex(0), NumberedVertex(1), NumberedVertex(2)};
    mesh->indices = {0, 1, 2, 2, 1, 0};
    auto* lines = new GMFMesh(document);
    lines->primitive = 2;
    for (int n = 0; n < 13; ++n) lines->bounds[n] = float(n) + 0.5f; // no vertices: kept as they are

    auto* root = new GMFNode(document, 1);
    root->name = u"Stein \u00FC \u77F3 \U0001F600";
    // ROTATION and SCALE are left out although both values are filled in below. They must come
    // back all the same, because the flags don't decide what is written.
    root->transformflags = GMFNode::POSITION | GMFNode::QUATERNION | GMFNode::MATRIX;
    root->position[0] = 1.25, root->position[1] = -2.5, root->position[2] = 1e10;
    root->rotation[1] = 90.0f;
    root->quaternion[0] = 0.5f;
    root->scale[2] = 3.0;
    root->matrix[12] = 7.0;
    root->color[3] = 0.25f;
    root->lods = {{{1, 2}}, {{2}}};
    auto* kid = new GMFNode(document, 0);
    kid->parent = 1;
    kid->lods = {{{1}}}; // a plain node carries none

    const std::vector<uint8_t> bytes = Saved(document);
    EXPECT_NE(std::string(bytes.begin(), bytes.end()).find("{\n         \"tool\""), std::string::npos)
        << "the header is indented by 9 spaces";

    GMFFile back;
    ASSERT_TRUE(Read(back, bytes));
    EXPECT_EQ(back.GetHeader(), document.GetHeader());

    ASSERT_EQ(back.textures.size(), 1u);
    EXPECT_EQ(back.textures[0].info.version, 202);
    EXPECT_EQ(back.textures[0].info.width, 8);
    EXPECT_EQ(back.textures[0].info.format, 37);
    EXPECT_EQ(back.textures[0].info.flags, 4);
    EXPECT_EQ(back.textures[0].info.filter, 1);
    ASSERT_EQ(back.textures[0].mipmaps.size(), 2u);
    EXPECT_EQ(back.textures[0].mipmaps[1].reserved[0], 4);
    EXPECT_EQ(back.textures[0].mipmaps[1].reserved[1], 2);
    EXPECT_EQ(back.textures[0].mipmaps[1].size, 32);
    EXPECT_EQ(back.textures[0].mipmaps[1].address, 0x2000u);

    ASSERT_EQ(back.materials.size(), 2u);
    EXPECT_EQ(back.materials[0]->name, u"C:/art/rock.mat");
    EXPECT_TRUE(back.materials[0]->data.empty());
    EXPECT_EQ(back.materials[1]->name, u"");
    EXPECT_EQ(std::string(back.materials[1]->data.begin(), back.materials[1]->data.end()), json);
    EXPECT_EQ(back.materials[1]->index, 2);

    ASSERT_EQ(back.meshes.size(), 2u);
    const GMFMesh& m = *back.meshes[0];
    EXPECT_EQ(m.primitive, 3);
    EXPECT_EQ(m.material, 2);
    ASSERT_EQ(m.vertices.size(), 3u);
    EXPECT_EQ(std::memcmp(m.vertices.data(), mesh->vertices.data(), 3 * sizeof(Vertex)), 0);
    EXPECT_EQ(m.indices, mesh->indices);
    // Saving stores the computed bounds in the source mesh too, so both sides hold the same
    // thirteen floats.
    EXPECT_EQ(std::memcmp(m.bounds, mesh->bounds, sizeof m.bounds), 0);
    EXPECT_EQ(back.meshes[1]->primitive, 2);
    EXPECT_EQ(back.meshes[1]->bounds[12], 12.5f);
    EXPECT_EQ(back.meshes[1]->index, 2);

    ASSERT_EQ(back.nodes.size(), 2u);
    const GMFNode& r = *back.nodes[0];
    EXPECT_EQ(r.kind, 1);
    EXPECT_EQ(r.name, root->name);
    EXPECT_EQ(r.transformflags, root->transformflags);
    EXPECT_EQ(std::memcmp(r.position, root->position, sizeof r.position), 0);
    EXPECT_EQ(std::memcmp(r.rotation, root->rotation, sizeof r.rotation), 0);
    EXPECT_EQ(std::memcmp(r.quaternion, root->quaternion, sizeof r.quaternion), 0);
    EXPECT_EQ(std::memcmp(r.scale, root->scale, sizeof r.scale), 0);
    EXPECT_EQ(std::memcmp(r.matrix, root->matrix, sizeof r.matrix), 0);
    EXPECT_EQ(std::memcmp(r.color, root->color, sizeof r.color), 0);
    ASSERT_EQ(r.lods.size(), 2u);
    EXPECT_EQ(r.lods[0].meshes, (std::vector<int>{1, 2}));
    EXPECT_EQ(r.lods[1].meshes, (std::vector<int>{2}));
    EXPECT_EQ(back.nodes[1]->kind, 0);
    EXPECT_EQ(back.nodes[1]->parent, 1);
    EXPECT_EQ(back.nodes[1]->index, 2);
    EXPECT_TRUE(back.nodes[1]->lods.empty());
    // The plain node's block ends with a LOD count of 0.
    int32_t last = -1;
    // Nodes are the last section and the kid is the last node, so the final four bytes are its LOD
    // count. The level given to it above was left out.
    std::memcpy(&last, bytes.data() + bytes.size() - 4, 4);
    EXPECT_EQ(last, 0);

    EXPECT_EQ(Saved(back), bytes);
    EXPECT_TRUE(printed.empty());
}

// Saving recomputes the bounds of a mesh that has vertices. The thirteen floats are minimum,
// maximum, centre, size and radius, the radius being half the diagonal of the box.
TEST(GMFDocuments, BoundsComeFromTheVerticesWhenThereAreAny)
{
    GMFFile document;
    auto* mesh = new GMFMesh(document);
    Vertex v = NumberedVertex(0);
    v.position = Veltrane::Vec3(1, 2, 3);
    mesh->vertices = {v};
    auto* pair = new GMFMesh(document);
    Vertex a = v, b = v;
    a.position = Veltrane::Vec3(-1, 0, 0);
    b.position = Veltrane::Vec3(3, 3, 0);
    pair->vertices = {b, a};
    document.Save(*std::make_unique<MemWriter>());
    const float one[13] = {1, 2, 3, 1, 2, 3, 1, 2, 3, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(mesh->bounds, one, sizeof one), 0);
    // From (-1, 0, 0) and (3, 3, 0): centre (1, 1.5, 0), size (4, 3, 0), diagonal 5 and so radius
    // 2.5. The larger vertex is stored first, so the result can't depend on sorted input.
    const float two[13] = {-1, 0, 0, 3, 3, 0, 1, 1.5f, 0, 4, 3, 0, 2.5f};
    EXPECT_EQ(std::memcmp(pair->bounds, two, sizeof two), 0);
}

// The blocks here end in spare bytes. The reader must move on by the block's length and not by the
// fields it consumed, or the next block would be read from the wrong place.
TEST(GMFDocuments, BytesAfterTheFieldsOfABlockAreSkipped)
{
    GMFBytes doc;
    const size_t counts = doc.Header("{\"a\": 1}");
    // Fills entry n of the table, the count first and the offset 8 bytes later. The offset is the
    // current end of the document, so call this just before appending that section's records.
    auto section = [&](int n, uint64_t count) {
        doc.Set(counts + size_t(n) * 16, count);
        doc.Set(counts + size_t(n) * 16 + 8, uint64_t(doc.Size()));
    };
    section(0, 0);
    section(1, 1);
    size_t block = doc.Begin();
    // Name, a data length of 2, the two data bytes, then 3 spare bytes. The data must come back as
    // 2 bytes, not 5.
    doc.Wide(u"a.mat").Put(uint64_t(2)).Put(uint16_t(0x7B7D)).Zeros(3);
    doc.End(block);
    section(2, 1);
    block = doc.Begin();
    doc.Put(int32_t(3)).Put(int32_t(1)).Zeros(52).Put(uint32_t(1)).Put(NumberedVertex(4));
    doc.Put(uint32_t(3)).Put(uint32_t(0)).Put(uint32_t(0)).Put(uint32_t(0)).Zeros(8).Zeros(5);
    doc.End(block);
    section(3, 2);
    for (int kind : {1, 0})
    {
        block = doc.Begin();
        doc.Put(int32_t(kind)).Put(int32_t(kind == 1 ? 0 : 1)).Wide(u"n").Put(int32_t(1));
        // Position, rotation, quaternion, scale, matrix and colour, 220 bytes in all. Position,
        // scale and matrix use 8 byte values, the others 4 byte ones.
        doc.Zeros(24 + 12 + 16 + 24 + 128 + 16);
        doc.Put(int32_t(kind == 1 ? 1 : 0));
        if (kind == 1) doc.Put(int32_t(1)).Put(int32_t(1));
        // Written before End, so these belong to the block. A reader that didn't skip them would
        // start the second node 7 bytes too early.
        doc.Zeros(7);
        doc.End(block);
    }

    GMFFile document;
    ASSERT_TRUE(Read(document, doc.bytes)) << (printed.empty() ? "" : printed[0]);
    ASSERT_EQ(document.materials.size(), 1u);
    EXPECT_EQ(document.materials[0]->name, u"a.mat");
    EXPECT_EQ(document.materials[0]->data.size(), 2u);
    ASSERT_EQ(document.meshes.size(), 1u);
    EXPECT_EQ(document.meshes[0]->material, 1);
    EXPECT_EQ(document.meshes[0]->indices.size(), 3u);
    ASSERT_EQ(document.nodes.size(), 2u);
    EXPECT_EQ(document.nodes[0]->lods.size(), 1u);
    EXPECT_EQ(document.nodes[1]->parent, 1);
    EXPECT_EQ(document.GetHeader()["a"], 1);
}

TEST(GMFDocuments, SavingWithFlagOneFreesTheMeshArrays)
{
    GMFFile document;
    auto* mesh = new GMFMesh(document);
    mesh->vertices = {NumberedVertex(0), NumberedVertex(1), NumberedVertex(2)};
    mesh->indices = {0, 1, 2};
    const std::vector<uint8_t> kept = Saved(document);
    EXPECT_EQ(mesh->vertices.size(), 3u);
    const std::vector<uint8_t> freed = Saved(document, GMFFile::SAVE_FREEMESHES);
    EXPECT_EQ(freed, kept);
    // A capacity of 0 shows that the storage is given back; clear() alone would leave the capacity
    // as it was.
    EXPECT_EQ(mesh->vertices.capacity(), 0u);
    EXPECT_EQ(mesh->indices.capacity(), 0u);

    // 16 bytes take the signature, the version and the "null" header, 13 in all, but not the 64
    // byte table after them.
    std::vector<uint8_t> block(16);
    MemWriter small(block.data(), block.size());
    EXPECT_FALSE(document.Save(small)) << "a fixed block too small fails";
}

// Each case overwrites part of a good document or cuts its end. Load must return false, print just
// the given line and leave the document empty.
TEST(GMFDocuments, DamagedDocumentsFailAndStayEmpty)
{
    // A good document: one texture, material, mesh and node each.
    GMFFile good;
    good.GetHeader() = {{"a", 1}};
    GMFFile::Texture texture;
    texture.mipmaps = {{{1, 1, 0}, 4, 1}};
    good.textures.push_back(texture);
    (new GMFMaterial(good))->name = u"m.mat";
    auto* mesh = new GMFMesh(good);
    mesh->vertices = {NumberedVertex(0), NumberedVertex(1), NumberedVertex(2)};
    mesh->indices = {0, 1, 2};
    auto* node = new GMFNode(good, 1);
    node->name = u"root";
    node->lods = {{{1}}};
    const std::vector<uint8_t> bytes = Saved(good);

    // Where things lie in it.
    auto word = [&](size_t at) {
        uint64_t value;
        std::memcpy(&value, bytes.data() + at, 8);
        return value;
    };
    // The header text starts at byte 8 and contains no zero, so the first zero is its terminator
    // and the table follows. The assertion below checks this against the known texture count.
    const size_t counts = size_t(std::find(bytes.begin() + 8, bytes.end(), 0) - bytes.begin()) + 1;
    ASSERT_EQ(word(counts), 1u);
    const size_t textures = word(counts + 8), materials = word(counts + 24), meshes = word(counts + 40),
                 nodes = word(counts + 56);
    auto with = [&](std::function<void(std::vector<uint8_t>&)> edit) {
        std::vector<uint8_t> copy = bytes;
        edit(copy);
        return copy;
    };
    auto put64 = [](size_t at, uint64_t value) {
        return [=](std::vector<uint8_t>& b) { std::memcpy(b.data() + at, &value, 8); };
    };
    auto put32 = [](size_t at, int32_t value) {
        return [=](std::vector<uint8_t>& b) { std::memcpy(b.data() + at, &value, 4); };
    };
    // Past the 8 byte block length, the primitive, the material and 52 bytes of bounds.
    const size_t meshvertexcount = meshes + 8 + 4 + 4 + 52;
    const size_t nodename = nodes + 8 + 4 + 4;
    // The name "root" takes 5 units with its terminator, 10 bytes. Then come 4 bytes of flags and
    // 220 of transform and colour.
    const size_t nodelodcount = nodename + 10 + 4 + 24 + 12 + 16 + 24 + 128 + 16;

    struct Case
    {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* error; // null: refused without a word
    };
    // A block's length counts its own 8 bytes. The node block cut to 24 ends after the letters of
    // "root" and before the terminator; the mesh block of 80 keeps 8 bytes past its vertex count,
    // less than one 116 byte vertex. A LOD count of 3 needs at least three 4 byte mesh counts, 12
    // bytes, where 8 follow. The silent cases go wrong within the first 8 bytes, in the signature
    // or version.
    const std::vector<Case> cases = {
        {"another signature", with([](auto& b) { b[3] = '1'; }), nullptr},
        {"version 201", with(put32(4, 201)), nullptr},
        {"cut inside the signature", std::vector<uint8_t>(bytes.begin(), bytes.begin() + 3), nullptr},
        {"header without its terminator", std::vector<uint8_t>(bytes.begin(), bytes.begin() + 10),
         "Error: GMF2 document has text without its terminator."},
        {"header not JSON", with([](auto& b) { b[9] = '['; }), "Error: GMF2 document header is not valid JSON."},
        {"cut inside the counts", std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(counts) + 20),
         "Error: GMF2 document is cut short."},
        {"texture count past the end", with(put64(counts, uint64_t(1) << 60)),
         "Error: GMF2 document counts more records than it holds."},
        {"texture section past the end", with(put64(counts + 8, bytes.size() + 1)),
         "Error: GMF2 document has a section past its end."},
        {"mipmap count past the end", with(put32(textures + 24, 0x7FFFFFFF)),
         "Error: GMF2 document counts more records than it holds."},
        {"negative mipmap count", with(put32(textures + 24, -1)),
         "Error: GMF2 document counts more records than it holds."},
        {"material count past the end", with(put64(counts + 16, 1000)),
         "Error: GMF2 document counts more records than it holds."},
        {"material block length 0", with(put64(materials, 0)), "Error: GMF2 document has a block of a bad length."},
        {"material block past the end", with(put64(materials, bytes.size())),
         "Error: GMF2 document has a block of a bad length."},
        {"material data past its block", with(put64(materials + 8 + 12, 5)),
         "Error: GMF2 document has a block shorter than its fields."},
        {"material name without its terminator", with([&](auto& b) {
             // Overwrites the 2 byte terminator, which follows five letters of 2 bytes, and the 8
             // byte data length after it. No zero unit is left in the block to stop at.
             std::memcpy(b.data() + materials + 8 + 10, "\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01", 10);
         }), "Error: GMF2 document has text without its terminator."},
        {"mesh block length 0", with(put64(meshes, 0)), "Error: GMF2 document has a block of a bad length."},
        {"vertex count past the block", with(put32(meshvertexcount, 4)),
         "Error: GMF2 document counts more records than it holds."},
        {"vertex count far past the end", with(put32(meshvertexcount, -1)),
         "Error: GMF2 document counts more records than it holds."},
        {"index count past the block", with(put32(meshvertexcount + 4 + 3 * 116, 100)),
         "Error: GMF2 document counts more records than it holds."},
        {"mesh block too short for its fields", with(put64(meshes, 80)),
         "Error: GMF2 document counts more records than it holds."},
        {"node count past the end", with(put64(counts + 48, 2)),
         "Error: GMF2 document counts more records than it holds."},
        {"node block past the end", with(put64(nodes, bytes.size() - nodes + 1)),
         "Error: GMF2 document has a block of a bad length."},
        {"node block ending inside the name", with(put64(nodes, nodename + 8 - nodes)),
         "Error: GMF2 document has text without its terminator."},
        {"LOD count past the block", with(put32(nodelodcount, 3)),
         "Error: GMF2 document counts more records than it holds."},
        {"negative LOD count", with(put32(nodelodcount, -2)),
         "Error: GMF2 document counts more records than it holds."},
        {"LOD mesh count past the block", with(put32(nodelodcount + 4, 1 << 30)),
         "Error: GMF2 document counts more records than it holds."},
        {"cut inside the last node", std::vector<uint8_t>(bytes.begin(), bytes.end() - 1),
         "Error: GMF2 document has a block of a bad length."},
    };
    GMFFile document;
    ASSERT_TRUE(Read(document, bytes));
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Full before each case, so the refusal is seen to empty it.
        ASSERT_TRUE(Read(document, bytes));
        EXPECT_FALSE(Read(document, c.bytes));
        EXPECT_TRUE(Empty(document));
        if (c.error)
            EXPECT_EQ(printed, std::vector<std::string>{c.error});
        else
            EXPECT_TRUE(printed.empty()) << printed[0];
    }
}
