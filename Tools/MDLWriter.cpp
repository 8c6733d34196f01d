/*
 * Builds trees of chunks in memory and flattens them to bytes for a file. The appending methods
 * add to a chunk's own data and return that same chunk, so calls chain and their order is the byte
 * order. The free functions use them to make chunks with a fixed id and field layout, which
 * callers nest with Add before Bytes walks the tree.
 */
#include "MDLWriter.h"

#include <cstring>
#include <fstream>

namespace VeltraneTools
{
    MDLChunk& MDLChunk::Raw(const void* bytes, size_t count)
    {
        const auto* p = static_cast<const uint8_t*>(bytes);
        data.insert(data.end(), p, p + count);
        return *this;
    }

    MDLChunk& MDLChunk::Int(int32_t value)
    {
        // Copies the value's bytes in the host's order, which matches the file on a little-endian
        // machine.
        return Raw(&value, 4);
    }

    MDLChunk& MDLChunk::Float(float value)
    {
        return Raw(&value, 4);
    }

    MDLChunk& MDLChunk::Floats(const std::vector<float>& values)
    {
        return Raw(values.data(), values.size() * 4);
    }

    MDLChunk& MDLChunk::Text(const std::string& text)
    {
        // The extra byte is the terminator c_str() guarantees, so "walk" takes 5 bytes.
        return Raw(text.c_str(), text.size() + 1);
    }

    MDLChunk& MDLChunk::Add(MDLChunk child)
    {
        // The parent holds its own child, so finish filling a chunk before adding it; chained
        // calls go on with the parent.
        children.push_back(std::move(child));
        return *this;
    }

    namespace
    {
        void Append(const MDLChunk& chunk, std::vector<uint8_t>& out)
        {
            // The size covers this chunk's data alone, not its children. Root(2) without children
            // gives 1, 0, 4 and then the value 2, 16 bytes in all. An overridden count changes
            // only this number: the real children still follow.
            const int32_t header[3] = {chunk.id, chunk.overridecount ? chunk.childcount : int32_t(chunk.children.size()),
                                       int32_t(chunk.data.size())};
            const auto* p = reinterpret_cast<const uint8_t*>(header);
            out.insert(out.end(), p, p + sizeof(header));
            out.insert(out.end(), chunk.data.begin(), chunk.data.end());
            for (const MDLChunk& child : chunk.children) Append(child, out);
        }
    }

    std::vector<uint8_t> MDLChunk::Bytes() const
    {
        std::vector<uint8_t> out;
        Append(*this, out);
        return out;
    }

    Matrix Translation(float x, float y, float z)
    {
        return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1};
    }

    MDLChunk Root(int32_t version)
    {
        // Int returns an lvalue reference, so without the move the temporary would be copied.
        return std::move(MDLChunk(1).Int(version));
    }

    MDLChunk Node(const Matrix& matrix)
    {
        return std::move(MDLChunk(2).Floats(matrix));
    }

    MDLChunk BoneChunk(const Matrix& matrix, int32_t id)
    {
        return std::move(MDLChunk(4).Floats(matrix).Int(id));
    }

    MDLChunk Surface()
    {
        return MDLChunk(10);
    }

    MDLChunk VertexArray(int32_t attribute, int32_t count, int32_t type, int32_t components,
                         const std::vector<uint8_t>& values)
    {
        MDLChunk chunk(5);
        // Count is written before attribute, unlike the parameter order, and isn't checked against
        // the size of values.
        chunk.Int(count).Int(attribute).Int(type).Int(components);
        chunk.data.insert(chunk.data.end(), values.begin(), values.end());
        return chunk;
    }

    MDLChunk FloatArray(int32_t attribute, int32_t components, const std::vector<float>& values)
    {
        std::vector<uint8_t> bytes(values.size() * 4);
        if (!values.empty()) std::memcpy(bytes.data(), values.data(), bytes.size());
        // Counts vertices, not floats: 24 floats of 3 components give 8. The length should be a
        // multiple of components, which must not be zero.
        return VertexArray(attribute, int32_t(values.size()) / components, 8, components, bytes);
    }

    MDLChunk ByteArray(int32_t attribute, const std::vector<uint8_t>& values)
    {
        return VertexArray(attribute, int32_t(values.size()) / 4, 1, 4, values);
    }

    MDLChunk IndexArray(const std::vector<uint32_t>& indices)
    {
        MDLChunk chunk(6);
        chunk.Int(int32_t(indices.size())).Int(0).Int(7);
        return std::move(chunk.Raw(indices.data(), indices.size() * 4));
    }

    MDLChunk Properties(const std::vector<std::pair<std::string, std::string>>& pairs)
    {
        MDLChunk chunk(7);
        // Counts pairs, not strings; duplicate keys are kept in the order given.
        chunk.Int(int32_t(pairs.size()));
        for (const auto& [key, value] : pairs) chunk.Text(key).Text(value);
        return chunk;
    }

    MDLChunk AnimationChunk(const std::vector<Matrix>& frames, const std::string& name, int32_t version)
    {
        MDLChunk chunk(8);
        chunk.Int(int32_t(frames.size()));
        for (const Matrix& frame : frames) chunk.Floats(frame);
        // With 61 frames of 16 floats and the name "walk", the data is 4 + 3904 + 5 = 3913 bytes.
        if (version == 2) chunk.Text(name);
        return chunk;
    }

    bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes)
    {
        // Binary mode prevents newline translation; truncation discards old contents even if the
        // write then fails.
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        if (!file) return false;
        file.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return bool(file);
    }
}
