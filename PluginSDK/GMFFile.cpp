/*
 * Loads and saves GMF2 documents: a signature and version, a JSON header, a table of four count
 * and offset pairs, then the texture, material, mesh and node sections. Load runs a Cursor over
 * the reader's bytes, weighs counts and lengths before it allocates, and leaves the object empty
 * when a check fails. Save writes the same layout through a MemWriter and goes back to fill in
 * lengths and offsets once they are known. Both copy fields as raw bytes in a fixed order, so a
 * change to the fields on one side has to be matched on the other.
 */
#include "PluginSDK/GMFFile.h"

#include <cstdio>
#include <cstring>
#include <string>

#include <nlohmann/json.hpp>

#include "PluginSDK/MemReader.h"
#include "PluginSDK/MemWriter.h"

namespace Veltrane::PluginSDK
{
    namespace
    {
        // The fewest bytes a record of each section can take, so a count can
        // be weighed against the bytes left before anything is allocated.
        constexpr uint64_t TextureRecordSize = sizeof(TextureInfo);
        // Block length, the two-byte terminator of an empty name, and the data size: 18 bytes.
        constexpr uint64_t MaterialBlockMinimum = 8 + 2 + 8;
        // Block length, primitive, material, bounds, two zero counts and one reserved word: 80
        // bytes for a mesh without vertices or indices.
        constexpr uint64_t MeshBlockMinimum = 8 + 4 + 4 + 52 + 4 + 4 + 4;
        // Adds up to 242 bytes with an empty name. The lod count is not included, because Load
        // reads it only for kind 1.
        constexpr uint64_t NodeBlockMinimum = 8 + 4 + 4 + 2 + 4 + 24 + 12 + 16 + 24 + 128 + 16;

        const char* const CutShort = "Error: GMF2 document is cut short.";
        const char* const BadBlockLength = "Error: GMF2 document has a block of a bad length.";
        const char* const FieldsPastBlock = "Error: GMF2 document has a block shorter than its fields.";
        const char* const Unterminated = "Error: GMF2 document has text without its terminator.";
        const char* const BadHeader = "Error: GMF2 document header is not valid JSON.";
        const char* const TooMany = "Error: GMF2 document counts more records than it holds.";
        const char* const SectionPastEnd = "Error: GMF2 document has a section past its end.";

        // Reads within a limit: the document's end, or the end of the block
        // being read. Nothing is read or allocated past it, whatever the
        // bytes say; the first fault is kept to be reported.
        class Cursor
        {
        public:
            Cursor(const uint8_t* data, uint64_t size) : data(data), size(size), limit(size) {}

            const uint8_t* data;
            uint64_t size;
            uint64_t position = 0;
            uint64_t limit;
            const char* fault = nullptr;

            // Gives 0 rather than a wrapped-around huge number if position is ever beyond limit.
            uint64_t Left() const { return position < limit ? limit - position : 0; }

            // Keeps the first message, since later faults tend to follow from it, and returns
            // false so a check can fail in one return statement. Only the pointer is stored, so
            // messages must outlive the cursor, as the literals above do.
            bool Fail(const char* message)
            {
                if (!fault) fault = message;
                return false;
            }

            // Copies all count bytes or none: on failure neither the destination nor position
            // changes. A limit below size means a block is being read, which picks the message. A
            // count of 0 skips memcpy, since the data pointer of an empty vector may be null.
            bool Take(void* destination, uint64_t count)
            {
                if (count > Left()) return Fail(limit < size ? FieldsPastBlock : CutShort);
                if (count) std::memcpy(destination, data + position, count);
                position += count;
                return true;
            }

            // Count records the caller has checked fit. Records in a
            // document need not be aligned, so they are copied as bytes.
            template <class T>
            void TakeArray(std::vector<T>& array, uint64_t count)
            {
                array.resize(count);
                if (count) std::memcpy(static_cast<void*>(array.data()), data + position, count * sizeof(T));
                position += count * sizeof(T);
            }

            // The value is filled byte by byte, so T must be trivially copyable and have exactly
            // the width the file stores.
            template <class T>
            bool Get(T& value)
            {
                return Take(&value, sizeof(T));
            }

            // Looks for the zero unit before allocating, then copies the text without it and steps
            // past it. With two-byte units "ab" takes 6 bytes and gives a text of 2 units. Units
            // are read through memcpy because the text may start at an odd address.
            template <class Text>
            bool GetText(Text& text)
            {
                using Unit = typename Text::value_type;
                const uint64_t units = Left() / sizeof(Unit);
                for (uint64_t n = 0; n < units; ++n)
                {
                    Unit unit;
                    std::memcpy(&unit, data + position + n * sizeof(Unit), sizeof(Unit));
                    if (unit != 0) continue;
                    text.resize(n);
                    if (n) std::memcpy(text.data(), data + position, n * sizeof(Unit));
                    position += (n + 1) * sizeof(Unit);
                    return true;
                }
                return Fail(Unterminated);
            }

            // A section starts within the document and can hold count
            // records of at least the given size each.
            bool Section(uint64_t offset, uint64_t count, uint64_t smallest)
            {
                if (offset > size) return Fail(SectionPastEnd);
                position = offset;
                // Dividing the space left avoids the overflow that count * smallest could have.
                // With 1000 bytes left and 242 per node, a count of 4 passes and 5 fails. The
                // subtraction cannot wrap, as offset was checked against size first.
                if (count > (size - offset) / smallest) return Fail(TooMany);
                return true;
            }

            // Reads a block's length and limits reading to the block;
            // returns where the next block starts.
            bool Block(uint64_t& end)
            {
                const uint64_t start = position;
                uint64_t length = 0;
                if (!Get(length)) return false;
                // The length counts its own 8 bytes, so a block at 100 with length 50 ends at 150
                // and has 42 bytes of fields. Comparing with size - start, rather than adding
                // first, keeps a huge length from wrapping round.
                if (length < sizeof(length) || length > size - start) return Fail(BadBlockLength);
                end = start + length;
                limit = end;
                return true;
            }

            // Goes to the block's stated end whatever was read, so fields left unread are skipped.
            // The limit has to go back to the whole document, or the next block's length could not
            // be read.
            void EndBlock(uint64_t end)
            {
                position = end;
                limit = size;
            }

            // A count read from the file, of items of the given size, that
            // the rest of the block can hold.
            bool Fits(int64_t count, uint64_t itemsize)
            {
                // The sign is tested before the cast, which would turn -1 into a huge count. The
                // division again avoids an overflowing product.
                if (count < 0 || uint64_t(count) > Left() / itemsize) return Fail(TooMany);
                return true;
            }
        };

        void Write(MemWriter& writer, const void* data, uint64_t size)
        {
            writer.Write(data, size);
        }

        // Writes the value as memory holds it, so the type's size and byte order become the file's
        // format. The int32_t and uint32_t casts at the calls below pin the width where a field's
        // own type might differ.
        template <class T>
        void Put(MemWriter& writer, const T& value)
        {
            writer.Write(&value, sizeof(T));
        }

        // Writes a zero length, then the block; then its length in place.
        template <class Fields>
        void PutBlock(MemWriter& writer, Fields fields)
        {
            // The stored length is end - start and so includes the length field itself, as
            // Cursor::Block expects. The last seek puts the writer back behind the block, ready
            // for the next one.
            const uint64_t start = writer.GetPosition();
            Put(writer, uint64_t(0));
            fields();
            const uint64_t end = writer.GetPosition();
            writer.Seek(start);
            Put(writer, end - start);
            writer.Seek(end);
        }
    }

    GMFFile::GMFFile() : header(std::make_unique<nlohmann::json>()) {}

    // Defined here because unique_ptr needs the complete json type to delete it.
    GMFFile::~GMFFile() = default;

    nlohmann::json& GMFFile::GetHeader()
    {
        return *header;
    }

    // Empties the lists and sets the header to JSON null; the json object itself stays, so
    // GetHeader remains usable. The version is not touched.
    void GMFFile::Clear()
    {
        textures.clear();
        materials.clear();
        meshes.clear();
        nodes.clear();
        *header = nullptr;
    }

    // Reads from the first byte of the reader's data, not from its current position. The old
    // content is dropped before the signature is looked at, so even a document of another format
    // leaves this object empty. A wrong signature or version returns false without a message;
    // faults after that go through fail, which reports a line.
    bool GMFFile::Load(MemReader& reader)
    {
        Clear();
        Cursor in(static_cast<const uint8_t*>(reader.Data()), reader.Data() ? reader.GetSize() : 0);
        char signature[4];
        int32_t fileversion = 0;
        if (!in.Take(signature, 4) || std::memcmp(signature, "GMF2", 4) != 0) return false;
        if (!in.Get(fileversion) || fileversion != 200) return false;

        // Drops the records read so far, so a failed load never leaves half a document, and sends
        // the message to printer if one is set, otherwise to stdout.
        auto fail = [&] {
            Clear();
            const char* line = in.fault ? in.fault : CutShort;
            if (printer)
                printer(line);
            else
            {
                std::fputs(line, stdout);
                std::fputc('\n', stdout);
                std::fflush(stdout);
            }
            return false;
        };

        std::string text;
        if (!in.GetText(text)) return fail();
        // Empty text leaves the header null. The last argument of parse turns exceptions off, so
        // bad JSON comes back as a discarded value, which is tested here.
        if (!text.empty())
        {
            *header = nlohmann::json::parse(text, nullptr, false);
            if (header->is_discarded())
            {
                in.Fail(BadHeader);
                return fail();
            }
        }
        // Four pairs of count and offset, 64 bytes in all, in the order Save writes them. Offsets
        // count from the start of the data.
        uint64_t sections[8];
        if (!in.Take(sections, sizeof sections)) return fail();
        const uint64_t texturecount = sections[0], textureoffset = sections[1];
        const uint64_t materialcount = sections[2], materialoffset = sections[3];
        const uint64_t meshcount = sections[4], meshoffset = sections[5];
        const uint64_t nodecount = sections[6], nodeoffset = sections[7];

        if (!in.Section(textureoffset, texturecount, TextureRecordSize)) return fail();
        textures.resize(texturecount);
        for (Texture& texture : textures)
        {
            // Texture records have no block length, so each one starts where the mipmap list
            // before it ends. The count is checked before the resize, which keeps a bad one from
            // causing a huge allocation.
            if (!in.Get(texture.info) || !in.Fits(texture.info.mipmaps, sizeof(MipmapInfo))) return fail();
            texture.mipmaps.resize(size_t(texture.info.mipmaps));
            if (!in.Take(texture.mipmaps.data(), texture.mipmaps.size() * sizeof(MipmapInfo))) return fail();
        }

        if (!in.Section(materialoffset, materialcount, MaterialBlockMinimum)) return fail();
        for (uint64_t n = 0; n < materialcount; ++n)
        {
            uint64_t end = 0, datasize = 0;
            if (!in.Block(end)) return fail();
            auto* material = new GMFMaterial(*this);
            if (!in.GetText(material->name) || !in.Get(datasize)) return fail();
            // Checked ahead of the resize, so the size asked for is never more than the block
            // holds. The Take that follows therefore cannot fail and its result is not tested.
            if (datasize > in.Left())
            {
                in.Fail(FieldsPastBlock);
                return fail();
            }
            material->data.resize(datasize);
            in.Take(material->data.data(), datasize);
            in.EndBlock(end);
        }

        if (!in.Section(meshoffset, meshcount, MeshBlockMinimum)) return fail();
        for (uint64_t n = 0; n < meshcount; ++n)
        {
            uint64_t end = 0;
            uint32_t vertexcount = 0, indexcount = 0;
            int32_t reserved = 0;
            if (!in.Block(end)) return fail();
            auto* mesh = new GMFMesh(*this);
            // Each Fits call has to come straight before its TakeArray, which does no check of its
            // own.
            if (!in.Get(mesh->primitive) || !in.Get(mesh->material) || !in.Take(mesh->bounds, sizeof mesh->bounds) ||
                !in.Get(vertexcount) || !in.Fits(vertexcount, sizeof(Vertex)))
                return fail();
            in.TakeArray(mesh->vertices, vertexcount);
            if (!in.Get(indexcount) || !in.Fits(indexcount, sizeof(uint32_t))) return fail();
            in.TakeArray(mesh->indices, indexcount);
            // Save writes two reserved words; one is read here and EndBlock steps over the other.
            if (!in.Get(reserved)) return fail();
            in.EndBlock(end);
        }

        if (!in.Section(nodeoffset, nodecount, NodeBlockMinimum)) return fail();
        for (uint64_t n = 0; n < nodecount; ++n)
        {
            uint64_t end = 0;
            int32_t kind = 0;
            // The kind is read before the node is made because the constructor takes it.
            if (!in.Block(end) || !in.Get(kind)) return fail();
            auto* node = new GMFNode(*this, kind);
            if (!in.Get(node->parent) || !in.GetText(node->name) || !in.Get(node->transformflags) ||
                !in.Get(node->position) || !in.Get(node->rotation) || !in.Get(node->quaternion) ||
                !in.Get(node->scale) || !in.Get(node->matrix) || !in.Get(node->color))
                return fail();
            // Only kind 1 carries lods. For other kinds Save writes a zero count, which is not
            // read here but passed over by EndBlock.
            if (kind == 1)
            {
                int32_t lodcount = 0;
                // Each lod takes at least the 4 bytes of its own mesh count, which is the size the
                // number of lods is weighed against.
                if (!in.Get(lodcount) || !in.Fits(lodcount, sizeof(int32_t))) return fail();
                node->lods.resize(size_t(lodcount));
                for (GMFLod& lod : node->lods)
                {
                    int32_t count = 0;
                    if (!in.Get(count) || !in.Fits(count, sizeof(int32_t))) return fail();
                    lod.meshes.resize(size_t(count));
                    in.Take(lod.meshes.data(), uint64_t(count) * sizeof(int32_t));
                }
            }
            in.EndBlock(end);
        }
        // Set only once everything has been read, so a failed load keeps the earlier version.
        version = fileversion;
        // Leaves the reader behind the last node block, or at the node section's offset when there
        // are no nodes.
        reader.Seek(in.position);
        return true;
    }

    // Offsets are the writer's own positions while Load counts from the start of its data, so the
    // document has to begin at position 0 of the writer. Only a thrown const char* becomes false;
    // other exceptions, such as std::bad_alloc, reach the caller.
    bool GMFFile::Save(MemWriter& writer, int flags)
    {
        try
        {
            const int32_t fileversion = version;
            Write(writer, "GMF2", 4);
            Put(writer, fileversion);
            // Text that is not UTF-8 is written with replacement characters
            // rather than refused.
            writer.WriteString(header->dump(9, ' ', false, nlohmann::json::error_handler_t::replace), true);
            const uint64_t counts[4] = {textures.size(), materials.size(), meshes.size(), nodes.size()};
            uint64_t offsetat[4];
            // The offsets are not known yet, so zeros hold their places and offsetat remembers
            // where each one goes.
            for (int section = 0; section < 4; ++section)
            {
                Put(writer, counts[section]);
                offsetat[section] = writer.GetPosition();
                Put(writer, uint64_t(0));
            }
            uint64_t offsets[4];

            offsets[0] = writer.GetPosition();
            for (const Texture& texture : textures)
            {
                // A copy is adjusted, so saving leaves the texture's own info as it was.
                TextureInfo info = texture.info;
                info.version = TEXTUREBLOCK_VERSION;
                // The record count a reader goes by is the list's.
                info.mipmaps = int32_t(texture.mipmaps.size());
                Put(writer, info);
                Write(writer, texture.mipmaps.data(), texture.mipmaps.size() * sizeof(MipmapInfo));
            }

            offsets[1] = writer.GetPosition();
            for (const auto& material : materials)
                PutBlock(writer, [&] {
                    writer.WriteString(material->name, true);
                    Put(writer, uint64_t(material->data.size()));
                    Write(writer, material->data.data(), material->data.size());
                });

            offsets[2] = writer.GetPosition();
            for (const auto& mesh : meshes)
            {
                // Has to run before the block is written, since the bounds come ahead of the
                // vertices, and before the vertices may be freed below.
                mesh->UpdateBounds();
                PutBlock(writer, [&] {
                    Put(writer, int32_t(mesh->primitive));
                    Put(writer, int32_t(mesh->material));
                    Write(writer, mesh->bounds, sizeof mesh->bounds);
                    Put(writer, uint32_t(mesh->vertices.size()));
                    Write(writer, mesh->vertices.data(), mesh->vertices.size() * sizeof(Vertex));
                    Put(writer, uint32_t(mesh->indices.size()));
                    Write(writer, mesh->indices.data(), mesh->indices.size() * sizeof(uint32_t));
                    const int32_t reserved[2] = {0, 0};
                    Write(writer, reserved, sizeof reserved);
                });
                // Swapping with an empty vector gives the memory back, which clear() would not
                // have to do. The meshes stay in the list but empty, so a second Save would write
                // them without geometry, and a failure further on does not bring the data back.
                if (flags & SAVE_FREEMESHES)
                {
                    std::vector<Vertex>().swap(mesh->vertices);
                    std::vector<uint32_t>().swap(mesh->indices);
                }
            }

            offsets[3] = writer.GetPosition();
            for (const auto& node : nodes)
                PutBlock(writer, [&] {
                    Put(writer, int32_t(node->kind));
                    Put(writer, int32_t(node->parent));
                    writer.WriteString(node->name, true);
                    Put(writer, int32_t(node->transformflags));
                    Put(writer, node->position);
                    Put(writer, node->rotation);
                    Put(writer, node->quaternion);
                    Put(writer, node->scale);
                    Put(writer, node->matrix);
                    Put(writer, node->color);
                    // Lods held by a node of another kind are not written.
                    if (node->kind != 1)
                    {
                        Put(writer, int32_t(0));
                        return;
                    }
                    Put(writer, int32_t(node->lods.size()));
                    for (const GMFLod& lod : node->lods)
                    {
                        Put(writer, int32_t(lod.meshes.size()));
                        Write(writer, lod.meshes.data(), lod.meshes.size() * sizeof(int32_t));
                    }
                });

            // Filling in the offsets moves the writer back into the table, so the end is kept to
            // return to.
            const uint64_t end = writer.GetPosition();
            for (int section = 0; section < 4; ++section)
            {
                writer.Seek(offsetat[section]);
                Put(writer, offsets[section]);
            }
            writer.Seek(end);
            return true;
        }
        catch (const char*)
        {
            return false;
        }
    }
}
