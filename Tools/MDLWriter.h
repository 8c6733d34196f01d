#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A writer of MDL chunk trees, for the tools that make model files and for
// tests that need files of every shape, damaged ones included. A chunk is
// its id, its own data and its children; Bytes() lays the tree out as the
// file holds it (id, child count, data size, data, children), all integers
// 32-bit little-endian.
namespace VeltraneTools
{
    struct MDLChunk
    {
        int32_t id = 0;
        std::vector<uint8_t> data;
        std::vector<MDLChunk> children;
        // When set, written in place of the real child count (damaged files).
        bool overridecount = false;
        int32_t childcount = 0;

        explicit MDLChunk(int32_t id = 0) : id(id) {}

        MDLChunk& Int(int32_t value);
        MDLChunk& Float(float value);
        MDLChunk& Floats(const std::vector<float>& values);
        MDLChunk& Raw(const void* bytes, size_t count);
        // The text and a zero byte.
        MDLChunk& Text(const std::string& text);
        MDLChunk& Add(MDLChunk child);

        std::vector<uint8_t> Bytes() const;
    };

    // Column-major 4 x 4 matrices: i, j, k, then the translation.
    using Matrix = std::vector<float>;
    Matrix Translation(float x, float y, float z);

    MDLChunk Root(int32_t version);
    // A model node (id 2) with its local matrix.
    MDLChunk Node(const Matrix& matrix);
    MDLChunk BoneChunk(const Matrix& matrix, int32_t id);
    MDLChunk Surface();
    // count vertices of components values each, element type 8 (floats) or
    // 1 (bytes), already laid out in values.
    MDLChunk VertexArray(int32_t attribute, int32_t count, int32_t type, int32_t components,
                         const std::vector<uint8_t>& values);
    MDLChunk FloatArray(int32_t attribute, int32_t components, const std::vector<float>& values);
    MDLChunk ByteArray(int32_t attribute, const std::vector<uint8_t>& values);
    // 32-bit indices (type 7).
    MDLChunk IndexArray(const std::vector<uint32_t>& indices);
    MDLChunk Properties(const std::vector<std::pair<std::string, std::string>>& pairs);
    // frames matrices; in version 2 followed by the name.
    MDLChunk AnimationChunk(const std::vector<Matrix>& frames, const std::string& name, int32_t version);

    // Writes the bytes to the file; false when it cannot be written.
    bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);
}
