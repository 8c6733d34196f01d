#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace Veltrane
{
    class Stream;
}

namespace Veltrane::Core
{
    // One node of a model file's chunk tree: an id, a child count and the
    // size of the chunk's own data, then the data, then the children, each
    // a complete chunk. Only the positions are kept; the data is read when
    // the tree is interpreted.
    class Chunk
    {
    public:
        // Deeper trees are damaged files: no model nests that far.
        static constexpr int MaxDepth = 256;

        int32_t id = 0;
        // Stream position of the chunk's data.
        uint64_t dataposition = 0;
        int32_t size = 0;
        int32_t childcount = 0;
        std::vector<std::unique_ptr<Chunk>> children;

        // Reads the chunk at the stream's position and its subtree, leaving
        // the stream after it. False for a tree the stream cannot hold: a
        // header cut short, a negative size, data or children reaching past
        // the end of the stream, or nesting deeper than MaxDepth. A child
        // count of zero or less means no children.
        bool Read(Stream& stream, int depth = 0);
    };
}
