// A plugin with every file-format entry point, for the plugin tests. Its
// results are small texts the tests can check, and its texture loader builds
// a texture exchange block with the SDK's memory writer.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "PluginSDK/MemWriter.h"
#include "PluginSDK/PluginEntryPoints.h"
#include "PluginSDK/TextureBlock.h"

using Veltrane::PluginSDK::MemWriter;
using Veltrane::PluginSDK::TextureBlockHeader;
using Veltrane::PluginSDK::TextureBlockRecord;

namespace
{
    // Storage that has to outlive the call that filled it, because the entry points return raw
    // pointers into these members. The pointers end with the context.
    struct Context
    {
        MemWriter writer;
        // Image bytes kept outside the answer's block until the context goes.
        std::vector<uint8_t> elsewhere;
        // These two hold the doubled mesh of FilterMesh. The caller gets their data pointers, so
        // they stay valid until the next "double" on the same context or until FreeContext.
        std::vector<uint8_t> vertices;
        std::vector<uint32_t> indices;
    };

    // Counts since the plugin was loaded. This one only grows, while "open" drops again in
    // FreeContext, so a difference between contexts made and freed shows up there.
    std::atomic<int> created{0};
    std::atomic<int> open{0};
    std::atomic<int> inside{0};
    // High-water mark of "inside". It is never lowered.
    std::atomic<int> mostInside{0};

    // The UTF-16 text as UTF-8, surrogate pairs joined; a lone surrogate
    // becomes "?". Text passed in another encoding comes out garbled.
    std::string Narrow(const char16_t* text)
    {
        std::string result;
        for (; text && *text; ++text)
        {
            uint32_t code = *text;
            // Reading text[1] is in bounds because text[0] is not the terminator. The ++text
            // consumes the low half, and the loop's own step then moves past it. Example: D83D
            // DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
            if (code >= 0xD800 && code < 0xDC00 && text[1] >= 0xDC00 && text[1] < 0xE000)
                code = 0x10000 + ((code - 0xD800) << 10) + (*++text - 0xDC00);
            else if (code >= 0xD800 && code < 0xE000)
                code = '?';
            if (code < 0x80)
                result.push_back(static_cast<char>(code));
            else if (code < 0x800)
            {
                // Two bytes: U+00E9 becomes C3 A9.
                result.push_back(static_cast<char>(0xC0 | (code >> 6)));
                result.push_back(static_cast<char>(0x80 | (code & 0x3F)));
            }
            else if (code < 0x10000)
            {
                // Three bytes: U+20AC becomes E2 82 AC.
                result.push_back(static_cast<char>(0xE0 | (code >> 12)));
                result.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
                result.push_back(static_cast<char>(0x80 | (code & 0x3F)));
            }
            else
            {
                // Four bytes, reached only through a joined surrogate pair: U+1F600 becomes F0 9F
                // 98 80.
                result.push_back(static_cast<char>(0xF0 | (code >> 18)));
                result.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
                result.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
                result.push_back(static_cast<char>(0x80 | (code & 0x3F)));
            }
        }
        return result;
    }

    // Puts the text into the context's writer and returns the writer's memory, so the context owns
    // the result and the caller must not free it. No terminator is added; the size is the only
    // mark of where the text ends.
    void* Answer(Context* context, const std::string& text, uint64_t* size)
    {
        context->writer.Write(text.data(), text.size());
        *size = context->writer.GetSize();
        return context->writer.Data();
    }

    // Notes how many calls are inside the plugin at once.
    struct Inside
    {
        Inside()
        {
            // Raises the mark without a lock. When the exchange fails it loads the current mark
            // into "most", so the loop tests again and stops once another thread has stored an
            // equal or higher count. Example: with now 3 and most 2, a thread that stores 4 first
            // ends the loop.
            int now = ++inside;
            int most = mostInside.load();
            while (now > most && !mostInside.compare_exchange_weak(most, now))
            {
            }
            // Keeps the call inside long enough for calls on other threads to overlap with it;
            // without the wait they could pass one after another and the mark would stay at 1.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // Being a destructor, this also runs on early returns.
        ~Inside() { --inside; }
    };
}

extern "C"
{
    // Reads the three counters one after another, so the values belong together only while no
    // other plugin call is running.
    void FormatPluginState(int* madeContexts, int* openContexts, int* mostAtOnce)
    {
        *madeContexts = created;
        *openContexts = open;
        *mostAtOnce = mostInside;
    }

    int GetPluginInfo(char* buffer, int capacity)
    {
        // The extension lists come in both shapes, plain strings and objects, and one object may
        // name several extensions separated by commas.
        static const char text[] = R"({"KessrinPlugin": {
            "title": "Test formats", "description": "Formats for the tests", "author": "Veltrane tests",
            "filter": "Test files|*.abc", "threadSafe": false,
            "loadModelExtensions": [{"extension": "abc,xyz"}],
            "saveModelExtensions": ["abc"],
            "saveTextureExtensions": [{"extension": "one,tst", "mipmaps": false, "formats": [37]},
                                      {"extension": "all"}],
            "package": {"createFileExtensions": ["pak"]}}})";
        int length = static_cast<int>(sizeof text - 1);
        // Copies all or nothing and without a terminator. The full length is returned either way,
        // so a result above the capacity tells the caller that the buffer was left untouched and
        // how large it must be.
        if (length <= capacity) std::memcpy(buffer, text, sizeof text - 1);
        return length;
    }

    void* CreateContext()
    {
        ++created;
        ++open;
        return new Context;
    }

    int FreeContext(void* context)
    {
        --open;
        // The cast back to Context is needed for the members' destructors to run. Every pointer
        // handed out from this context is invalid afterwards.
        delete static_cast<Context*>(context);
        return 1;
    }

    void* LoadModel(void* context, const void* data, uint64_t size, const char16_t* path, uint64_t* resultsize)
    {
        // Lives to the end of the function, so the refused and echoed files are counted as well.
        Inside counting;
        // Built from pointer and size, so the file needs no terminator and may contain zero bytes.
        std::string text(static_cast<const char*>(data), size);
        // A refusal returns null and leaves the result size unset.
        if (text == "refuse") return nullptr;
        // A file the plugin hands back as it came.
        if (text.rfind("echo", 0) == 0) return Answer(static_cast<Context*>(context), text, resultsize);
        // A file "tri" with the path "a.abc" gives "MODEL:tri:a.abc".
        return Answer(static_cast<Context*>(context), "MODEL:" + text + ":" + Narrow(path), resultsize);
    }

    void* LoadMaterial(void* context, const void* data, uint64_t size, const char16_t* path, uint64_t* resultsize)
    {
        return Answer(static_cast<Context*>(context), "MATERIAL:" + std::string(static_cast<const char*>(data), size),
                      resultsize);
    }

    void* SaveModel(void* context, const void* json, uint64_t jsonsize, const void* data, uint64_t datasize,
                    const char16_t* path, uint64_t* resultsize, int flags)
    {
        // Only the size of the binary data goes into the text; its bytes are not read. JSON "{}"
        // with 232 bytes, path "a.abc" and flags 0 gives "SAVED:{}:232:a.abc:0".
        std::ostringstream text;
        text << "SAVED:" << std::string(static_cast<const char*>(json), jsonsize) << ":" << datasize << ":"
             << Narrow(path) << ":" << flags;
        return Answer(static_cast<Context*>(context), text.str(), resultsize);
    }

    // The request names the texture: "width height mipmaps faces format",
    // then "badsize" (the first record states 36 bytes too many), "outside"
    // (the first image lies in the context's memory outside the block, its
    // bytes 0xA5), "noaddress" (the first record has none), "v201" (another block
    // version), "short" (only 40 bytes handed back) or "cut" (the block
    // ends inside its last record). Each image's bytes are level * 16 + face.
    void* LoadTexture(void* context, const void* data, uint64_t size, const char16_t* path, uint64_t* resultsize)
    {
        std::istringstream request(std::string(static_cast<const char*>(data), size));
        int width = 0, height = 0, mipmaps = 0, faces = 0, format = 0;
        std::string fault;
        request >> width >> height >> mipmaps >> faces >> format >> fault;
        // A number that is absent or malformed ends the extraction and leaves zeros, so an
        // incomplete request for these four values is refused here, before anything is written.
        if (width <= 0 || height <= 0 || mipmaps <= 0 || faces <= 0) return nullptr;

        // Three bytes a pixel for the 24-bit formats, else four.
        const int bytes = format == 23 || format == 30 ? 3 : 4;
        MemWriter& writer = static_cast<Context*>(context)->writer;
        TextureBlockHeader header{TEXTUREBLOCK_MAGIC, TEXTUREBLOCK_VERSION, width, height, 1, format, mipmaps,
                                  faces, faces == 6 ? 4 : 2, 1, 0};
        writer.Write(&header, sizeof header);
        std::vector<TextureBlockRecord> records;
        std::vector<uint64_t> offsets;
        // The block is laid out as header, all records, then all images. This is where the first
        // image starts, and it must agree with the order of the writes below.
        uint64_t offset = sizeof header + sizeof(TextureBlockRecord) * uint64_t(mipmaps) * uint64_t(faces);
        for (int level = 0, w = width, h = height; level < mipmaps; ++level)
        {
            for (int face = 0; face < faces; ++face)
            {
                // The address stays 0 for now, since the block may still move while it grows.
                // Sizes for a 4 x 2 texture at four bytes a pixel: 32, then 8 for the 2 x 1 level.
                TextureBlockRecord record{{0, 0, 0}, w * h * bytes, 0};
                records.push_back(record);
                offsets.push_back(offset);
                offset += uint64_t(w) * uint64_t(h) * uint64_t(bytes);
            }
            // Each side halves but stops at 1, so 4 x 1 goes to 2 x 1 and then 1 x 1.
            w = std::max(w / 2, 1);
            h = std::max(h / 2, 1);
        }
        // First pass over the records: it reserves their place so that the images land at the
        // computed offsets.
        writer.Write(records.data(), records.size() * sizeof(TextureBlockRecord));
        for (size_t i = 0; i < records.size(); ++i)
        {
            // Faces are the inner loop above, so the division gives the level and the remainder
            // the face. With six faces, record 8 is level 1, face 2, and its bytes are 18.
            std::vector<uint8_t> image(static_cast<size_t>(records[i].size),
                                       static_cast<uint8_t>((i / faces) * 16 + i % faces));
            writer.Write(image.data(), image.size());
        }
        // The images' addresses are known once the block stops moving.
        std::vector<uint8_t>& elsewhere = static_cast<Context*>(context)->elsewhere;
        // Sized before "badsize" changes the record, so it matches the image's real size.
        elsewhere.assign(static_cast<size_t>(records[0].size), 0xA5);
        auto* base = static_cast<uint8_t*>(writer.Data());
        for (size_t i = 0; i < records.size(); ++i)
        {
            records[i].address = reinterpret_cast<uint64_t>(base + offsets[i]);
            if (i == 0 && fault == "badsize") records[i].size += 36;
            if (i == 0 && fault == "outside") records[i].address = reinterpret_cast<uint64_t>(elsewhere.data());
            if (i == 0 && fault == "noaddress") records[i].address = 0;
        }
        // Second pass: overwrites the reserved records with the final addresses. The byte count is
        // the same as before, so the images behind them are not touched.
        writer.Seek(sizeof header);
        writer.Write(records.data(), records.size() * sizeof(TextureBlockRecord));
        if (fault == "v201")
        {
            header.version = 201;
            writer.Seek(0);
            writer.Write(&header, sizeof header);
        }
        *resultsize = writer.GetSize();
        // Here and for "cut" only the stated size shrinks; the block in memory stays complete.
        if (fault == "short") *resultsize = 40;
        // One byte less than header and records together, which leaves the last record incomplete
        // and every image outside the stated size.
        if (fault == "cut") *resultsize = sizeof header + sizeof(TextureBlockRecord) * records.size() - 1;
        return writer.Data();
    }

    void* SaveTexture(void* context, const char16_t* extension, int type, int width, int height, int format,
                      void** images, int* sizes, int count, int layers, uint64_t* resultsize, int flags)
    {
        std::ostringstream text;
        text << "ext=" << Narrow(extension) << " type=" << type << " size=" << width << "x" << height
             << " format=" << format << " count=" << count << " layers=" << layers << " flags=" << flags
             << " sizes=";
        for (int i = 0; i < count; ++i) text << (i ? "," : "") << sizes[i];
        // The count is tested first, so an empty list is never indexed. With no images, or a null
        // first one, the text says -1, which no byte value can equal.
        text << " first=" << (count > 0 && images[0] ? int(static_cast<uint8_t*>(images[0])[0]) : -1);
        return Answer(static_cast<Context*>(context), text.str(), resultsize);
    }

    // Two-channel bytes (format 16) become four-channel ones (format 37):
    // red, green, 0, 255. Red bytes (format 9) become two-channel ones with
    // the red byte twice, which the engine's own conversion does not do.
    int ConvertPixmap(int width, int height, int sourceformat, const void* source, uint64_t sourcesize,
                      int targetformat, void* target, uint64_t targetsize)
    {
        // Widened before multiplying, so that large sides do not overflow int.
        uint64_t pixels = uint64_t(width) * uint64_t(height);
        if (sourceformat == 9 && targetformat == 16)
        {
            // A call without a target only asks whether this pair of formats is supported, so it
            // is answered before the sizes are checked.
            if (!target) return 1;
            if (sourcesize != pixels || targetsize != pixels * 2) return 0;
            for (uint64_t i = 0; i < pixels; ++i)
                static_cast<uint8_t*>(target)[i * 2] = static_cast<uint8_t*>(target)[i * 2 + 1] =
                    static_cast<const uint8_t*>(source)[i];
            return 1;
        }
        if (sourceformat != 16 || targetformat != 37) return 0;
        if (!target) return 1;
        // Both sizes must match exactly. A 2 x 2 image needs 8 source bytes and 16 target bytes.
        if (sourcesize != pixels * 2 || targetsize != pixels * 4) return 0;
        auto* from = static_cast<const uint8_t*>(source);
        auto* to = static_cast<uint8_t*>(target);
        for (uint64_t i = 0; i < pixels; ++i)
        {
            to[i * 4] = from[i * 2];
            to[i * 4 + 1] = from[i * 2 + 1];
            to[i * 4 + 2] = 0;
            to[i * 4 + 3] = 255;
        }
        return 1;
    }

    // "double" hands back new arrays holding the mesh twice; "nudge" adds 1
    // to the first vertex's x in place; any other filter declines.
    int FilterMesh(void* context, const char* filter, int reserved, void** vertices, int* vertexcount,
                   uint32_t** indices, int* indexcount, int primitive)
    {
        // Bytes per vertex. The vertices arrive untyped, so the copies below count in bytes.
        constexpr int vertexSize = 116;
        std::string name = filter;
        // An empty mesh has no vertex to change; it falls through and is declined like an unknown
        // filter.
        if (name == "nudge" && *vertexcount > 0)
        {
            float x;
            // Copied through memcpy because the memory is untyped. It relies on x being the first
            // float of a vertex.
            std::memcpy(&x, *vertices, sizeof x);
            x += 1;
            std::memcpy(*vertices, &x, sizeof x);
            return 1;
        }
        if (name != "double") return 0;
        auto* own = static_cast<Context*>(context);
        const auto* from = static_cast<const uint8_t*>(*vertices);
        own->vertices.assign(from, from + size_t(*vertexcount) * vertexSize);
        own->vertices.insert(own->vertices.end(), from, from + size_t(*vertexcount) * vertexSize);
        own->indices.assign(*indices, *indices + *indexcount);
        // The second copy's indices are shifted by the old vertex count, so this must run before
        // the counts are doubled. A triangle 0 1 2 with three vertices becomes 0 1 2 3 4 5.
        for (int i = 0; i < *indexcount; ++i) own->indices.push_back((*indices)[i] + uint32_t(*vertexcount));
        *vertices = own->vertices.data();
        *indices = own->indices.data();
        *vertexcount *= 2;
        *indexcount *= 2;
        return 1;
    }
}
