// The records the engine writes for its shaders against the shaders' own
// view of them: the compiled record include states the offset of every
// member, read here from the module, and the engine's writers must put each
// value there.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <array>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Math/Vec3.h"
#include "Math/Vec4.h"
#include "Graphics/GPUVertex.h"
#include "Render/GPUMaterial.h"
#include "Render/RenderNode.h"
#include "Render/RenderWorld.h"

using namespace Veltrane;

namespace
{
    // Member offsets and array strides of the named types of a SPIR-V module.
    struct ModuleLayout
    {
        // Type name, member name: byte offset.
        std::map<std::string, std::map<std::string, uint32_t>> offsets;
        // Type name, member name: the array stride of the member's type.
        std::map<std::string, std::map<std::string, uint32_t>> strides;
    };

    // Reads characters up to the zero byte that SPIR-V puts at the end of every literal string, so
    // the padding of the last word is dropped. The bytes are taken in memory order, which gives
    // the right text on a little-endian host because SPIR-V packs the first character into the
    // lowest byte of a word.
    std::string LiteralString(const std::vector<uint32_t>& words, size_t first)
    {
        return std::string(reinterpret_cast<const char*>(&words[first]));
    }

    // Works in two steps: one walk over the instructions files names, decorations and struct
    // members under their numeric ids, then a join turns the ids into names. A file that can't be
    // opened or isn't SPIR-V gives an empty layout instead of an error here; the tests fail later,
    // when they look a member up. The module must keep its debug names, as nothing is recorded for
    // a member without one.
    ModuleLayout ReadLayout(const char* path)
    {
        std::ifstream in(path, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Whole words only: up to three trailing bytes are left out, and the copy below is sized
        // by the words, not by the bytes.
        std::vector<uint32_t> words(bytes.size() / 4);
        if (!words.empty()) std::memcpy(words.data(), bytes.data(), words.size() * 4);
        ModuleLayout layout;
        // The header is five words with the magic number first. A module stored in the other byte
        // order fails this comparison as well and is not read.
        if (words.size() < 5 || words[0] != 0x07230203) return layout;

        // Numbers from the SPIR-V specification. The first five are instruction opcodes, the last
        // two are decorations, a separate numbering: that is why OpMemberName and ArrayStride can
        // both be 6.
        constexpr uint32_t OpName = 5, OpMemberName = 6, OpDecorate = 71, OpMemberDecorate = 72,
                           OpTypeStruct = 30, Offset = 35, ArrayStride = 6;
        std::map<uint32_t, std::string> names;
        std::map<std::pair<uint32_t, uint32_t>, std::string> membernames;
        std::map<std::pair<uint32_t, uint32_t>, uint32_t> memberoffsets;
        std::map<uint32_t, std::vector<uint32_t>> membertypes;
        std::map<uint32_t, uint32_t> arraystrides;
        for (size_t at = 5; at < words.size();)
        {
            // The first word of an instruction holds the opcode in its low half and the length in
            // words, itself included, in its high half. 0x00050048 is opcode 72, a member
            // decoration, five words long.
            const uint32_t opcode = words[at] & 0xFFFF, count = words[at] >> 16;
            // A length of zero would keep the loop on the same instruction for good, and one past
            // the end would read outside the vector. What was collected up to here is still used.
            if (count == 0 || at + count > words.size()) break;
            if (opcode == OpName) names[words[at + 1]] = LiteralString(words, at + 2);
            if (opcode == OpMemberName) membernames[{words[at + 1], words[at + 2]}] = LiteralString(words, at + 3);
            // The operands are struct id, member number, decoration and its value, so the byte
            // offset is the fifth word.
            if (opcode == OpMemberDecorate && words[at + 3] == Offset)
                memberoffsets[{words[at + 1], words[at + 2]}] = words[at + 4];
            // The stride decorates the array type and not the member that has this type, so it can
            // be matched to a member only through the struct's list of member types.
            if (opcode == OpDecorate && words[at + 2] == ArrayStride) arraystrides[words[at + 1]] = words[at + 3];
            // The struct's own id comes first and the member types follow in order, so an index
            // into this list is the member number used by the names and offsets.
            if (opcode == OpTypeStruct)
                membertypes[words[at + 1]] = std::vector<uint32_t>(words.begin() + at + 2, words.begin() + at + count);
            at += count;
        }
        // Joined after the walk, so the order of the instructions in the module doesn't matter.
        // Results are keyed by type name: two structs of the same name share one entry, and for a
        // member in both the higher id wins.
        for (const auto& [member, name] : membernames)
        {
            const std::string& type = names[member.first];
            auto offset = memberoffsets.find(member);
            if (offset != memberoffsets.end()) layout.offsets[type][name] = offset->second;
            // A struct id without a list gets an empty one here, which the size check below turns
            // into no stride.
            const auto& types = membertypes[member.first];
            if (member.second < types.size() && arraystrides.count(types[member.second]))
                layout.strides[type][name] = arraystrides[types[member.second]];
        }
        return layout;
    }

    // The module is read on the first call and kept for the rest of the process, an empty result
    // included.
    const ModuleLayout& Layout()
    {
        static const ModuleLayout layout = ReadLayout(VELTRANE_RECORD_LAYOUT_SPV);
        return layout;
    }

    // A missing member is recorded as a failure and the test goes on with offset 0. The failure
    // counts even where 0 is the expected offset, so a renamed member can't pass by accident.
    uint32_t OffsetOf(const std::string& type, const std::string& member)
    {
        auto found = Layout().offsets.find(type);
        if (found == Layout().offsets.end() || !found->second.count(member))
        {
            ADD_FAILURE() << type << "." << member << " is not in the compiled records";
            return 0;
        }
        return found->second.at(member);
    }

    // The 32-bit word at a byte offset of a record.
    template <class T>
    T WordAt(const void* record, uint32_t offset)
    {
        // Copied instead of read through a cast pointer, since integers are taken out of float
        // arrays here. The caller keeps offset plus the size of T within the record.
        T value;
        std::memcpy(&value, static_cast<const char*>(record) + offset, sizeof(T));
        return value;
    }
}

TEST(RecordLayout, TheVertexRecordMatchesTheEngineVertex)
{
    const std::pair<const char*, size_t> members[] = {
        {"position", offsetof(GPUVertex, position)},       {"reserved0", offsetof(GPUVertex, reserved0)},
        {"texcoords", offsetof(GPUVertex, texcoords)},     {"tangentframe", offsetof(GPUVertex, tangentframe)},
        {"color", offsetof(GPUVertex, color)},             {"boneweights", offsetof(GPUVertex, boneweights)},
        {"edgenormal", offsetof(GPUVertex, edgenormal)},
    };
    for (const auto& [member, offset] : members) EXPECT_EQ(OffsetOf("GPUVertex", member), offset) << member;
}

TEST(RecordLayout, TheNodeRecordHoldsWhatTheRenderNodeWrites)
{
    auto node = std::make_shared<Render::RenderNode>();
    node->rendermatrix.i = Vec4(1.0f, 2.0f, 3.0f, 0.0f);
    node->rendermatrix.j = Vec4(-2.0f, 1.0f, 0.0f, 0.0f);
    // The i and j axes are perpendicular (-2 + 2 + 0 = 0) but not of unit length. Their cross
    // product is (-3, -6, 5), of length sqrt(70), about 8.37, so a unit k axis needs a kScale near
    // 0.12 and a scale left at 1 would be noticed.
    const Vec3 k = Vec3(1.0f, 2.0f, 3.0f).Cross(Vec3(-2.0f, 1.0f, 0.0f)).Normalize();
    node->rendermatrix.k = Vec4(k.x, k.y, k.z, 0.0f);
    node->rendermatrix.t = Vec4(7.0f, 8.0f, 9.0f, 1.0f);
    node->rendercolor = Vec4(0.5f, 0.25f, 1.0f, 0.75f);
    node->WriteGPURecord();
    const float* record = node->gpurecord.data();

    for (int axis = 0; axis < 3; ++axis)
    {
        EXPECT_EQ(WordAt<float>(record, OffsetOf("NodeRecord", "axisI") + 4 * axis), node->rendermatrix.i[axis]);
        EXPECT_EQ(WordAt<float>(record, OffsetOf("NodeRecord", "axisJ") + 4 * axis), node->rendermatrix.j[axis]);
        EXPECT_EQ(WordAt<float>(record, OffsetOf("NodeRecord", "position") + 4 * axis), node->rendermatrix.t[axis]);
    }
    // k = cross(i, j) x kScale gives back the k axis.
    const float kscale = WordAt<float>(record, OffsetOf("NodeRecord", "kScale"));
    EXPECT_NEAR(kscale * Vec3(1.0f, 2.0f, 3.0f).Cross(Vec3(-2.0f, 1.0f, 0.0f)).Length(), 1.0f, 1e-5f);
    // Half floats, red and blue in the low halves: 0.5 0x3800, 0.25 0x3400, 1 0x3C00, 0.75 0x3A00.
    EXPECT_EQ(WordAt<uint32_t>(record, OffsetOf("NodeRecord", "colorRG")), 0x34003800u);
    EXPECT_EQ(WordAt<uint32_t>(record, OffsetOf("NodeRecord", "colorBA")), 0x3A003C00u);
    EXPECT_EQ(WordAt<int32_t>(record, OffsetOf("NodeRecord", "skeleton")), -1);
    // Axes not all of unit length, not static, no instance source: no flag.
    EXPECT_EQ(WordAt<uint32_t>(record, OffsetOf("NodeRecord", "flags")) >> 24, 0u);
    // Flags is the record's last word, so its end has to be the unit size; the strides below then
    // place node n at n units in both buffers.
    EXPECT_EQ(OffsetOf("NodeRecord", "flags") + 4, uint32_t(Render::RenderNode::RecordUnit));
    // A name missing from the layout makes at() throw, which the test framework reports as a
    // failure of this test.
    EXPECT_EQ(Layout().strides.at("NodeBuffer").at("nodes"), uint32_t(Render::RenderNode::RecordUnit));
    EXPECT_EQ(Layout().strides.at("ObjectUnits").at("objectunits"), uint32_t(Render::RenderNode::RecordUnit));
}

TEST(RecordLayout, TheWorldRecordHoldsWhatTheRenderWorldWrites)
{
    auto world = std::make_shared<Render::RenderWorld>();
    world->SetAmbientLight(Vec3(0.1f, 0.2f, 0.3f));
    world->SetWorldScalars(2.5f, 42);
    world->iblintensity = 0.625f;
    std::array<uint32_t, Render::RenderWorld::WorldRecordSize / 4> record{};
    world->GetWorldInfo(record);
    world->GetWorldInfo(record);

    // Exact comparison holds for the third component too: 0.1f times 3 rounds to the same float as
    // 0.3f. Other light values may not have this property.
    for (int n = 0; n < 3; ++n)
        EXPECT_EQ(WordAt<float>(record.data(), OffsetOf("WorldRecord", "ambientLight") + 4 * n), (0.1f * float(n + 1)));
    EXPECT_EQ(WordAt<int32_t>(record.data(), OffsetOf("WorldRecord", "recordCount")), 1);
    for (int n = 0; n < 7; ++n)
        EXPECT_EQ(WordAt<int32_t>(record.data(), OffsetOf("WorldRecord", "environmentMaps") + 4 * n), -1);
    EXPECT_EQ(WordAt<float>(record.data(), OffsetOf("WorldRecord", "iblIntensity")), 0.625f);
    EXPECT_EQ(WordAt<int32_t>(record.data(), OffsetOf("WorldRecord", "worldNode")), -1);
    EXPECT_EQ(WordAt<float>(record.data(), OffsetOf("WorldRecord", "worldScalar")), 2.5f);
    EXPECT_EQ(WordAt<int32_t>(record.data(), OffsetOf("WorldRecord", "worldInteger")), 42);
    // Ties the end of the record to the engine's size: the reserved block takes the last 32 bytes.
    EXPECT_EQ(OffsetOf("WorldRecord", "reserved1") + 32, uint32_t(Render::RenderWorld::WorldRecordSize));
}

// Records no engine type writes yet are held to the byte tables they follow,
// so the shaders' helpers that read whole units stay right.
TEST(RecordLayout, CameraRecordAndPushConstantsFollowTheirTables)
{
    struct Case
    {
        const char* type;
        const char* member;
        uint32_t offset;
    };
    // Offsets are in bytes. The matrices start on 64-byte units: 192 is unit 3, 320 is unit 5 and
    // 512 is unit 8.
    const Case cases[] = {
        {"CameraRecord", "node", 0},           {"CameraRecord", "viewport", 80},
        {"CameraRecord", "range", 96},         {"CameraRecord", "fogColor", 128},
        {"CameraRecord", "lightingVolumeOwner", 172}, {"CameraRecord", "timeOffset", 188},
        {"CameraRecord", "viewMatrix", 192},   {"CameraRecord", "viewProjection", 320},
        {"CameraRecord", "previousLightMatrix", 512},
        {"DrawConstants", "cameraId", 0},      {"DrawConstants", "boneTexture", 4},
        {"DrawConstants", "indexOffset", 8},   {"DrawConstants", "shaderFlags", 16},
        {"DrawConstants", "targetWidth", 32},  {"DrawConstants", "projectionMode", 44},
        {"DrawConstants", "secondMode", 72},   {"DrawConstants", "refraction", 80},
        {"DrawConstants", "depthTextures", 112},
    };
    for (const Case& c : cases) EXPECT_EQ(OffsetOf(c.type, c.member), c.offset) << c.type << "." << c.member;
    // Camera matrices are read as whole units of the object buffer.
    EXPECT_EQ(OffsetOf("CameraRecord", "viewProjection") % 64, 0u);
}

TEST(RecordLayout, TheMaterialRecordMatchesTheRenderMaterialRecord)
{
    using Render::GPUMaterial;
    // Shader name on the left, engine member on the right, paired by hand because the spellings
    // differ in case. A member added to the record is checked only once it is listed here.
    const std::pair<const char*, size_t> members[] = {
        {"color", offsetof(GPUMaterial, color)},
        {"emission", offsetof(GPUMaterial, emission)},
        {"flags", offsetof(GPUMaterial, flags)},
        {"secondaryColor", offsetof(GPUMaterial, secondarycolor)},
        {"extraFloat2", offsetof(GPUMaterial, extrafloat2)},
        {"extraInt", offsetof(GPUMaterial, extraint)},
        {"extraFloat", offsetof(GPUMaterial, extrafloat)},
        {"extraVector", offsetof(GPUMaterial, extravector)},
        {"metalness", offsetof(GPUMaterial, metalness)},
        {"roughness", offsetof(GPUMaterial, roughness)},
        {"reserved0", offsetof(GPUMaterial, reserved0)},
        {"extraScale", offsetof(GPUMaterial, extrascale)},
        {"extraScale3", offsetof(GPUMaterial, extrascale3)},
        {"reserved1", offsetof(GPUMaterial, reserved1)},
        {"refractionIndex", offsetof(GPUMaterial, refractionindex)},
        {"refractionParameter", offsetof(GPUMaterial, refractionparameter)},
        {"displacement", offsetof(GPUMaterial, displacement)},
        {"textureIndex", offsetof(GPUMaterial, textureindex)},
        {"textureMapping", offsetof(GPUMaterial, texturemapping)},
        {"extraVector2", offsetof(GPUMaterial, extravector2)},
        {"extraVector2Word", offsetof(GPUMaterial, extravector2word)},
        {"textureSize", offsetof(GPUMaterial, texturesize)},
        {"reserved2", offsetof(GPUMaterial, reserved2)},
    };
    for (const auto& [member, offset] : members) EXPECT_EQ(OffsetOf("MaterialRecord", member), offset) << member;
    // Equal member offsets don't prove equal record sizes; the stride also covers padding after
    // the last member, which would shift every material after the first.
    EXPECT_EQ(Layout().strides.at("MaterialBuffer").at("materials"), sizeof(GPUMaterial));
    // Four bytes means the indices are tightly packed, where std140 rules would spread them to 16
    // bytes each.
    EXPECT_EQ(Layout().strides.at("MaterialRecord").at("textureIndex"), 4u);
    EXPECT_EQ(Layout().strides.at("MaterialRecord").at("textureMapping"), 16u);
}
