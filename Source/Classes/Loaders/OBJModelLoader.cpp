/*
 * Turns OBJ text into a model of triangle and quad meshes. Load reads the whole stream, splits it
 * into lines and tokens and passes each statement to a Reader, which gathers positions, normals,
 * texture coordinates and materials for the length of the file. Faces refer to these by number and
 * fill two mesh builders, one for triangles and one for quads. An "o" statement or the end of the
 * file turns the builders into meshes on the model. Tokens are views into the text, which
 * therefore must stay unchanged while lines are read.
 */
#include "Loaders/OBJModelLoader.h"

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "Files/FileSystem.h"
#include "Files/PathText.h"
#include "Files/Stream.h"
#include "Graphics/Vertex.h"
#include "Models/Material.h"
#include "Models/Mesh.h"
#include "Models/Model.h"
#include "Models/ModelBase.h"
#include "Models/Texture.h"

namespace Veltrane::Core
{
    namespace OBJDetail
    {
        // Space and the characters from tab to carriage return, compared directly so that bytes
        // above 127 and the locale play no part.
        bool IsBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

        // Returns a view into the same text, empty when everything in it is blank.
        std::string_view Trim(std::string_view text)
        {
            size_t first = 0, last = text.size();
            while (first < last && IsBlank(text[first])) ++first;
            while (last > first && IsBlank(text[last - 1])) --last;
            return text.substr(first, last - first);
        }

        // Tokens at runs of spaces and tabs, into a list kept between lines.
        void Tokenize(std::string_view line, std::vector<std::string_view>& tokens)
        {
            // The tokens are views into the line, so they are valid only as long as the text
            // behind it.
            tokens.clear();
            size_t at = 0;
            const size_t size = line.size();
            while (at < size)
            {
                while (at < size && (line[at] == ' ' || line[at] == '\t')) ++at;
                if (at >= size) break;
                const size_t start = at;
                while (at < size && line[at] != ' ' && line[at] != '\t') ++at;
                tokens.push_back(line.substr(start, at - start));
            }
        }

        // atof on a token: the longest number at its start, 0 when there is none.
        double ToFloat(std::string_view token)
        {
            const char* begin = token.data();
            const char* end = begin + token.size();
            while (begin < end && IsBlank(*begin)) ++begin;
            const char* digits = begin;
            // from_chars does not accept a leading plus sign, while atof does.
            if (digits < end && *digits == '+') ++digits;
            double value = 0.0;
            auto [stop, fault] = std::from_chars(digits, end, value);
            // Hexadecimal text and values out of range are left to strtod,
            // which gives what atof gives for them.
            if (fault == std::errc() && !(stop < end && (*stop == 'x' || *stop == 'X'))) return value;
            // strtod needs a terminating zero, which a view into the middle of the text does not
            // have. Tokens without any number also come this way and give 0.
            std::string copy(begin, end);
            return std::strtod(copy.c_str(), nullptr);
        }

        // atoi on a token, saturated instead of overflowing.
        int64_t ToInteger(std::string_view token)
        {
            size_t at = 0;
            while (at < token.size() && IsBlank(token[at])) ++at;
            bool negative = false;
            if (at < token.size() && (token[at] == '+' || token[at] == '-')) negative = token[at++] == '-';
            int64_t value = 0;
            while (at < token.size() && token[at] >= '0' && token[at] <= '9')
            {
                // Further digits are skipped once the value reaches 2^40. It then stays below
                // about 1.1e13, which cannot overflow, can be negated and is still far above any
                // 32-bit element number.
                if (value < (int64_t(1) << 40)) value = value * 10 + (token[at] - '0');
                ++at;
            }
            return negative ? -value : value;
        }

        // The second argument must already be in lower case, as only the token is folded, and only
        // its ASCII letters.
        bool EqualsLower(std::string_view token, std::string_view lower)
        {
            if (token.size() != lower.size()) return false;
            for (size_t n = 0; n < token.size(); ++n)
            {
                char c = token[n];
                if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
                if (c != lower[n]) return false;
            }
            return true;
        }

        // Names written by older tools are often not UTF-8: their bytes are
        // then taken as Latin-1 rather than losing the name.
        WString Decode(std::string_view text)
        {
            try
            {
                return WString(Core::Utf8ToUtf16(text));
            }
            catch (const std::range_error&)
            {
                std::u16string units;
                // Without the cast to unsigned char a byte such as 0xE9 could be sign-extended to
                // U+FFE9 instead of becoming U+00E9.
                for (char c : text) units.push_back(char16_t(static_cast<unsigned char>(c)));
                return WString(std::move(units));
            }
        }

        WString Beside(const WString& folder, const WString& name)
        {
            // An empty folder gives the bare name; a slash in front of it would point at the root
            // of the file system.
            return folder.empty() ? name : folder + u"/" + name;
        }

        // The vertex number of each position/texture/normal triple already
        // in a mesh: open addressing, as a large file makes millions of
        // look-ups.
        class TripleTable
        {
        public:
            // The number stored under the triple, or number itself after
            // storing it there.
            uint32_t FindOrAdd(uint32_t p, uint32_t t, uint32_t n, uint32_t number)
            {
                // Keeps the table at most seven tenths full, so the probe below always meets an
                // empty slot and ends. With 1024 slots, 716 can be used; the call after that
                // doubles the table. The very first call finds no slots and creates them.
                if ((used + 1) * 10 > slots.size() * 7) Grow();
                // Works as a remainder only because the slot count is a power of two: 1024, then
                // doubled.
                const size_t mask = slots.size() - 1;
                size_t at = Hash(p, t, n) & mask;
                for (;;)
                {
                    Slot& slot = slots[at];
                    if (slot.value == Empty)
                    {
                        slot = {p, t, n, number};
                        ++used;
                        return number;
                    }
                    if (slot.p == p && slot.t == t && slot.n == n) return slot.value;
                    // Collisions move on to the next slot and wrap round at the end. Entries are
                    // never removed singly, so the first empty slot proves that the triple is not
                    // there.
                    at = (at + 1) & mask;
                }
            }
            void Clear()
            {
                slots.clear();
                used = 0;
            }

        private:
            // Marks a free slot, so this value can never be stored as a vertex number.
            static constexpr uint32_t Empty = std::numeric_limits<uint32_t>::max();
            struct Slot
            {
                uint32_t p = 0, t = 0, n = 0, value = Empty;
            };
            std::vector<Slot> slots;
            size_t used = 0;

            static size_t Hash(uint32_t p, uint32_t t, uint32_t n)
            {
                uint64_t h = p * 0x9E3779B97F4A7C15ull;
                h ^= (uint64_t(t) + 0x632BE59BD9B4E019ull) * 0xC2B2AE3D27D4EB4Full;
                h ^= (uint64_t(n) + 0x165667B19E3779F9ull) * 0x94D049BB133111EBull;
                // The table uses only the low bits of the hash, so the high bits are folded down
                // into them.
                return size_t(h ^ (h >> 29));
            }
            void Grow()
            {
                std::vector<Slot> old = std::move(slots);
                slots.assign(old.empty() ? 1024 : old.size() * 2, Slot{});
                // FindOrAdd counts the entries again as they are put back. They fill about a third
                // of the doubled table, so this cannot set off another Grow.
                used = 0;
                for (const Slot& slot : old)
                    if (slot.value != Empty) FindOrAdd(slot.p, slot.t, slot.n, slot.value);
            }
        };

        // A mesh being filled: made into an engine mesh when its model
        // section ends.
        struct MeshBuilder
        {
            // Set by the first face that adds to the builder; a builder that is not open makes no
            // mesh.
            bool open = false;
            std::vector<Vertex> vertices;
            std::vector<uint32_t> indices;
            std::shared_ptr<Material> material;
            TripleTable table;
        };

        // The element lists and materials last for the whole file, because face numbers count from
        // its start and not from the section's. Only the two builders are emptied between
        // sections.
        struct Reader
        {
            std::vector<Vec3> positions;
            std::vector<Vec3> normals;
            std::vector<Vec2> texcoords;
            // std::less<> allows a look-up by string_view without building a string.
            std::map<std::string, std::shared_ptr<Material>, std::less<>> materials;
            std::shared_ptr<Material> current;
            MeshBuilder triangles, quads;
            std::shared_ptr<Model> model;
            WString folder;
            // The meshes of a section join the model in the order they were
            // started.
            bool quadsfirst = false;

            // Moves the builder's vertices and indices into the mesh, so the builder has to be
            // replaced by a fresh one before it is used again. That also empties its table, whose
            // numbers refer to the vertices just given away.
            void Finish(MeshBuilder& builder, MeshPrimitives kind)
            {
                if (!builder.open) return;
                auto mesh = CreateMesh(kind, std::move(builder.vertices), std::move(builder.indices));
                if (mesh)
                {
                    mesh->SetMaterial(builder.material);
                    mesh->MarkModified();
                    model->AddMesh(mesh, 0);
                }
                builder = MeshBuilder{};
            }

            void EndSection()
            {
                if (quadsfirst)
                {
                    Finish(quads, MESH_QUADS);
                    Finish(triangles, MESH_TRIANGLES);
                }
                else
                {
                    Finish(triangles, MESH_TRIANGLES);
                    Finish(quads, MESH_QUADS);
                }
                // Reset for the next section, where the first face decides the order anew.
                quadsfirst = false;
            }

            // The 1-based element a face index names, or 0 when it names none.
            static uint32_t Resolve(std::string_view text, size_t count)
            {
                const int64_t k = ToInteger(text);
                // Positive numbers count from 1, negative ones back from the last element read so
                // far. With 10 elements, 10 and -1 both give 10, -10 gives 1, and 11, -11 and 0
                // give 0. A face can thus name only elements that stand before it in the file.
                if (k > 0) return uint64_t(k) <= count ? uint32_t(k) : 0;
                if (k < 0) return uint64_t(-k) <= count ? uint32_t(int64_t(count) + k + 1) : 0;
                return 0;
            }

            // Numbers are 1-based as in the file; 0 for t or n means that the corner has none.
            struct Corner
            {
                uint32_t p = 0, t = 0, n = 0;
            };

            // False when a part names no element: the vertex is dropped.
            bool ReadCorner(std::string_view token, Corner& corner) const
            {
                std::string_view parts[3];
                int found = 0;
                size_t start = 0;
                while (found < 3)
                {
                    const size_t slash = token.find('/', start);
                    parts[found++] = token.substr(start, slash == std::string_view::npos ? std::string_view::npos
                                                                                         : slash - start);
                    if (slash == std::string_view::npos) break;
                    start = slash + 1;
                }
                corner.p = Resolve(parts[0], positions.size());
                if (corner.p == 0) return false;
                corner.t = 0;
                corner.n = 0;
                // An empty part is allowed and leaves 0: "7//3" is position 7 with normal 3 and no
                // texture coordinate. A part with text that names nothing drops the corner
                // instead.
                if (found > 1 && !parts[1].empty())
                {
                    corner.t = Resolve(parts[1], texcoords.size());
                    if (corner.t == 0) return false;
                }
                if (found > 2 && !parts[2].empty())
                {
                    corner.n = Resolve(parts[2], normals.size());
                    if (corner.n == 0) return false;
                }
                return true;
            }

            // Needs at least the keyword and two corners, which Statement checks. The corners are
            // collected back to front, then looked up or added as vertices, then written as
            // indices.
            void Face(const std::vector<std::string_view>& tokens)
            {
                const size_t n = tokens.size() - 1;
                const size_t m = n > 4 ? n - n % 3 : n;
                // The vertex tokens from the m-th back to the first.
                Corner corners[64];
                std::vector<Corner> many;
                Corner* collected = corners;
                if (m > 64)
                {
                    // The list is used only for faces above 64 corners, so ordinary ones need no
                    // allocation.
                    many.resize(m);
                    collected = many.data();
                }
                size_t count = 0;
                // The count moves on only for a usable corner, so the next one overwrites whatever
                // a dropped corner left. The loop stops at 1 because token 0 is the keyword.
                for (size_t k = m; k >= 1; --k)
                    if (ReadCorner(tokens[k], collected[count])) ++count;
                // Decided by the corners written in the file, not by those that survive: a
                // four-cornered face that loses one adds nothing rather than turning into a
                // triangle.
                const bool quad = m == 4;
                // A face that makes no primitive adds nothing: its vertices
                // alone would leave a mesh without indices, which draws its
                // vertices as primitives.
                if (quad ? count != 4 : count < 3) return;

                MeshBuilder& builder = quad ? quads : triangles;
                if (!builder.open)
                {
                    builder.open = true;
                    // Triangles already open in this section were started first and keep their
                    // place ahead of the quads.
                    if (quad && !triangles.open) quadsfirst = true;
                }
                builder.material = current;
                uint32_t numbers[64];
                std::vector<uint32_t> morenumbers;
                uint32_t* e = numbers;
                if (count > 64)
                {
                    morenumbers.resize(count);
                    e = morenumbers.data();
                }
                for (size_t k = 0; k < count; ++k)
                {
                    const Corner& c = collected[k];
                    const uint32_t next = uint32_t(builder.vertices.size());
                    const uint32_t number = builder.table.FindOrAdd(c.p, c.t, c.n, next);
                    // Stored numbers are all below the current vertex count, so getting next back
                    // means the triple is new. Exactly one vertex must then be added, or the table
                    // and the vertex list fall out of step.
                    if (number == next)
                    {
                        // Grows by three tenths plus 16, so 100 vertices make room for 146. This
                        // spares memory on large files compared with doubling.
                        if (builder.vertices.size() == builder.vertices.capacity())
                            builder.vertices.reserve(builder.vertices.size() + builder.vertices.size() * 3 / 10 + 16);
                        // Numbers are 1-based, hence the minus one; a missing normal or texture
                        // coordinate gets a default value.
                        builder.vertices.emplace_back(positions[c.p - 1], c.n ? normals[c.n - 1] : Vec3(),
                                                      c.t ? texcoords[c.t - 1] : Vec2(), 1.0f);
                    }
                    e[k] = number;
                }
                std::vector<uint32_t>& indices = builder.indices;
                if (indices.size() + 3 * count > indices.capacity())
                    indices.reserve(indices.size() + indices.size() * 3 / 10 + 3 * count + 16);
                // The corners were collected in reverse, and both branches undo it. For corners A
                // B C D, e holds D C B A and the quad is written A B C D. For A B C, e holds C B A
                // and the triangle is written C A B, the same winding. Larger faces become a fan
                // around e[0], six corners giving four triangles.
                if (quad)
                    indices.insert(indices.end(), {e[3], e[2], e[1], e[0]});
                else
                    for (size_t i = 2; i < count; ++i) indices.insert(indices.end(), {e[0], e[i], e[i - 1]});
            }

            void Library(const std::vector<std::string_view>& tokens)
            {
                const WString path = Beside(folder, Decode(Trim(tokens[1])));
                auto stream = ReadFile(path, 0);
                // A library that cannot be opened is passed over; the materials and the current
                // one stay as they were.
                if (!stream) return;
                std::string text;
                const uint64_t size = stream->GetSize();
                text.resize(size_t(size));
                // Cut to what was really read, so a short read leaves no zero bytes at the end.
                if (size) text.resize(size_t(stream->Read(text.data(), size)));
                std::vector<std::string_view> words;
                std::string_view rest(text);
                while (!rest.empty())
                {
                    size_t end = 0;
                    while (end < rest.size() && rest[end] != '\n' && rest[end] != '\r' && rest[end] != '\0') ++end;
                    const std::string_view line = Trim(rest.substr(0, end));
                    rest.remove_prefix(end < rest.size() ? end + 1 : end);
                    if (line.empty() || line[0] == '#') continue;
                    Tokenize(line, words);
                    if (words.size() < 2) continue;
                    MaterialStatement(words);
                }
                // The last material defined in the library must not colour the faces that follow;
                // they get one only through "usemtl".
                current = nullptr;
            }

            void MaterialStatement(const std::vector<std::string_view>& words)
            {
                const std::string_view key = words[0];
                // Keywords in a library are matched with their exact case, unlike those of the
                // model file. A repeated name replaces the earlier entry for later "usemtl" lines.
                if (key == "newmtl")
                {
                    const std::string_view name = Trim(words[1]);
                    current = CreateMaterial();
                    current->name = Decode(name);
                    materials[std::string(name)] = current;
                    return;
                }
                if (!current) return;
                if (key == "Kd" && words.size() >= 4)
                {
                    const Vec4 color = current->GetColor();
                    // The alpha is carried over, since "d" or "Tr" may have set it earlier.
                    current->SetColor(Vec4(float(ToFloat(words[1])), float(ToFloat(words[2])),
                                           float(ToFloat(words[3])), color.w));
                }
                else if (key == "d")
                {
                    Vec4 color = current->GetColor();
                    color.w = float(ToFloat(words[1]));
                    current->SetColor(color);
                }
                else if (key == "Tr")
                {
                    Vec4 color = current->GetColor();
                    const double transparency = ToFloat(words[1]);
                    // "Tr" is the opposite of "d": 0.25 gives an alpha of 0.75. It is held to 0 to
                    // 1 first. When a material has both, the later line wins.
                    color.w = float(1.0 - (transparency < 0.0 ? 0.0 : transparency > 1.0 ? 1.0 : transparency));
                    current->SetColor(color);
                }
                else if (key == "Ke" && words.size() >= 4)
                    current->SetEmission(
                        Vec3(float(ToFloat(words[1])), float(ToFloat(words[2])), float(ToFloat(words[3]))));
                else if (key == "map_Kd")
                    Map(words[1], TEXTURE_BASE);
                else if (key == "map_Bump")
                    Map(words[1], TEXTURE_NORMAL);
                else if (key == "map_Ke")
                    Map(words[1], TEXTURE_EMISSION);
            }

            // Textures are looked for beside the model, whatever folders the
            // library names.
            void Map(std::string_view token, int slot)
            {
                // Backslashes are turned round first so that StripDir sees every folder:
                // "maps\wood.png" becomes "wood.png".
                const WString file = StripDir(Decode(Trim(token)).Replace(u"\\", u"/"));
                current->SetTexture(LoadTexture(Beside(folder, file), LoadFlags(0)), slot);
            }

            void Statement(const std::vector<std::string_view>& tokens)
            {
                const std::string_view key = tokens[0];
                const size_t count = tokens.size();
                auto grow = [](auto& list) {
                    if (list.size() == list.capacity()) list.reserve(list.size() + list.size() * 3 / 10 + 16);
                };
                if (EqualsLower(key, "v"))
                {
                    if (count < 4) return;
                    grow(positions);
                    // Negating x mirrors the model, which changes its handedness. Normals below
                    // are mirrored the same way, and the two must stay alike or the lighting would
                    // no longer fit the surface.
                    positions.emplace_back(-float(ToFloat(tokens[1])), float(ToFloat(tokens[2])),
                                           float(ToFloat(tokens[3])));
                }
                else if (EqualsLower(key, "vn"))
                {
                    if (count < 4) return;
                    grow(normals);
                    normals.emplace_back(-float(ToFloat(tokens[1])), float(ToFloat(tokens[2])),
                                         float(ToFloat(tokens[3])));
                }
                else if (EqualsLower(key, "vt"))
                {
                    if (count < 3) return;
                    grow(texcoords);
                    // The vertical coordinate is flipped, so 0.25 becomes 0.75.
                    texcoords.emplace_back(float(ToFloat(tokens[1])), 1.0f - float(ToFloat(tokens[2])));
                }
                else if (EqualsLower(key, "f"))
                {
                    if (count >= 3) Face(tokens);
                }
                else if (EqualsLower(key, "o"))
                    EndSection();
                else if (EqualsLower(key, "usemtl"))
                {
                    if (count < 2) return;
                    auto found = materials.find(Trim(tokens[1]));
                    // An unknown name clears the material rather than keeping the previous one.
                    current = found != materials.end() ? found->second : nullptr;
                }
                else if (EqualsLower(key, "mtllib"))
                {
                    if (count >= 2) Library(tokens);
                }
            }
        };
    }

    bool OBJModelLoader::Load(std::shared_ptr<Stream> stream, std::shared_ptr<Object> asset, LoadFlags flags)
    {
        using namespace OBJDetail;
        if (!stream) return false;
        auto modelbase = std::dynamic_pointer_cast<ModelBase>(asset);
        if (!modelbase) return false;
        WString extension = ExtractExt(stream->path);
        for (char16_t& c : extension)
            if (c >= u'A' && c <= u'Z') c = char16_t(c - u'A' + u'a');
        // The extension alone decides whether the file is taken; its content is not tested.
        if (extension != u"obj") return false;

        const uint64_t start = stream->GetPosition();
        const uint64_t size = stream->GetSize();
        std::string text;
        if (start < size)
        {
            text.resize(size_t(size - start));
            text.resize(size_t(stream->Read(text.data(), size - start)));
        }

        Reader reader;
        // Libraries and textures are looked for in this folder, the model's own or, when it has no
        // path, the stream's.
        reader.folder = ExtractDir(modelbase->path.empty() ? stream->path : modelbase->path);
        reader.model = CreateModel(nullptr);
        // Set before any line is read, and the load still succeeds when the file holds no usable
        // face; the model then has no meshes.
        modelbase->prototype = reader.model;

        std::vector<std::string_view> tokens;
        const char* at = text.data();
        const char* end = at + text.size();
        while (at < end)
        {
            const char* stop = at;
            while (stop < end && *stop != '\n' && *stop != '\r' && *stop != '\0') ++stop;
            std::string_view line(at, size_t(stop - at));
            // Skips one end character only. A carriage return followed by a line feed gives an
            // extra empty line, which is ignored below.
            at = stop < end ? stop + 1 : stop;
            line = Trim(line);
            if (line.empty()) continue;
            const size_t hash = line.find('#');
            if (hash != std::string_view::npos) line = line.substr(0, hash);
            Tokenize(line, tokens);
            // A line that is nothing but a comment is cut to nothing above and has no keyword to
            // look at.
            if (tokens.empty()) continue;
            reader.Statement(tokens);
        }
        // No "o" follows the last section, so its meshes are made here.
        reader.EndSection();
        return true;
    }
}
