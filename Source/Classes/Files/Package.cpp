#include "Files/Package.h"

#include <algorithm>
#include <cstring>

#include <lzma.h>
#include <nlohmann/json.hpp>
#include <zip.h>

#include "Core/Print.h"
#include "Files/Buffer.h"
#include "Files/BufferStream.h"
#include "Files/EngineLists.h"
#include "Files/FileDate.h"
#include "Files/FileSystem.h"
#include "Files/PathText.h"
#include "Files/Plugin.h"
#include "Files/Stream.h"
#include "Platform/PositionedFile.h"

namespace Veltrane
{
    namespace Core
    {
        // An open archive of the zip library; discarded (changes dropped)
        // unless it was written and closed first.
        struct ZipArchive
        {
            zip_t* zip = nullptr;
            explicit ZipArchive(zip_t* z) : zip(z) {}
            ~ZipArchive()
            {
                if (zip) zip_discard(zip);
            }
            ZipArchive(const ZipArchive&) = delete;
            ZipArchive& operator=(const ZipArchive&) = delete;
        };
    }

    namespace PackageDetail
    {
        constexpr uint32_t ZipMagic = 0x04034B50;
        // Entries are written with this method when the package has a password.
        constexpr uint16_t WriteEncryption = ZIP_EM_AES_256;
        // A stated entry size is trusted up to this much before any data
        // arrives; past it, memory grows with what is actually read.
        constexpr uint64_t FirstBlock = 16ull << 20;

        WString Quoted(const WString& text)
        {
            return WString(u"\"") + text + u"\"";
        }

        // The path as progress lines show it: without the working folder.
        WString Shortened(const WString& path)
        {
            return path.Replace(CurrentDir() + u"/", WString());
        }

        // Memory for an entry of a stated size that grows only with the
        // bytes that really arrive, so a forged size cannot force a huge
        // allocation.
        class EntryBytes
        {
        public:
            explicit EntryBytes(uint64_t expected) : stated(expected), buffer(CreateBuffer())
            {
                if (stated > 0) buffer->Resize(std::min(stated, FirstBlock));
            }

            // Where the next bytes go and how many fit; 0 once the stated size is reached.
            uint8_t* Free(uint64_t& room)
            {
                if (used == buffer->GetSize() && used < stated)
                    buffer->Resize(std::min(stated, std::max(used * 2, FirstBlock)));
                room = buffer->GetSize() - used;
                return static_cast<uint8_t*>(buffer->Data()) + used;
            }
            void Add(uint64_t count) { used += count; }
            bool Complete() const { return used == stated; }
            const std::shared_ptr<Buffer>& Get() const { return buffer; }
            uint64_t Used() const { return used; }

        private:
            uint64_t stated;
            uint64_t used = 0;
            std::shared_ptr<Buffer> buffer;
        };

        // Reads an opened entry to its end: exactly `expected` bytes, or null.
        // Reading on to the end lets the library check the entry's CRC.
        std::shared_ptr<Buffer> ReadToEnd(zip_file_t* file, uint64_t expected)
        {
            EntryBytes bytes(expected);
            for (;;)
            {
                uint64_t room = 0;
                uint8_t* at = bytes.Free(room);
                if (room == 0)
                {
                    uint8_t probe;
                    return zip_fread(file, &probe, 1) == 0 ? bytes.Get() : nullptr;
                }
                zip_int64_t count = zip_fread(file, at, room);
                if (count <= 0) return nullptr; // an error, or the data ends short of its size
                bytes.Add(static_cast<uint64_t>(count));
            }
        }

        // Decodes an LZMA entry (method 14) from its stored bytes: a 4-byte
        // version and properties-size header, 5 bytes of properties, then a
        // raw LZMA1 stream, with or without an end marker.
        std::shared_ptr<Buffer> DecodeLzma(Buffer& raw, uint64_t expected, bool hasCrc, uint32_t crc)
        {
            const auto* in = static_cast<const uint8_t*>(raw.Data());
            uint64_t inSize = raw.GetSize();
            if (inSize < 9) return nullptr;
            uint32_t propertiesSize = in[2] | (uint32_t(in[3]) << 8);
            if (propertiesSize != 5) return nullptr;

            lzma_filter filters[2];
#ifdef LZMA_FILTER_LZMA1EXT
            filters[0].id = LZMA_FILTER_LZMA1EXT;
#else
            filters[0].id = LZMA_FILTER_LZMA1;
#endif
            filters[0].options = nullptr;
            filters[1].id = LZMA_VLI_UNKNOWN;
            filters[1].options = nullptr;
            if (lzma_properties_decode(&filters[0], nullptr, in + 4, 5) != LZMA_OK) return nullptr;
#ifdef LZMA_FILTER_LZMA1EXT
            // The size is known: the decoder stops there, end marker or not.
            auto* options = static_cast<lzma_options_lzma*>(filters[0].options);
            options->ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
            options->ext_size_low = static_cast<uint32_t>(expected);
            options->ext_size_high = static_cast<uint32_t>(expected >> 32);
#endif
            lzma_stream stream = LZMA_STREAM_INIT;
            lzma_ret started = lzma_raw_decoder(&stream, filters);
            std::free(filters[0].options);
            if (started != LZMA_OK) return nullptr;

            EntryBytes bytes(expected);
            stream.next_in = in + 9;
            stream.avail_in = inSize - 9;
            bool ok = true;
            for (;;)
            {
                uint64_t room = 0;
                uint8_t* at = bytes.Free(room);
                if (room == 0) break;
                stream.next_out = at;
                stream.avail_out = room;
                lzma_ret result = lzma_code(&stream, LZMA_FINISH);
                bytes.Add(room - stream.avail_out);
                if (result == LZMA_STREAM_END) break;
                if (result != LZMA_OK || (stream.avail_out == room && stream.avail_in == 0))
                {
                    ok = false;
                    break;
                }
            }
            lzma_end(&stream);
            if (!ok || !bytes.Complete()) return nullptr;
            if (hasCrc && lzma_crc32(static_cast<const uint8_t*>(bytes.Get()->Data()), bytes.Used(), 0) != crc)
                return nullptr;
            return bytes.Get();
        }

        // An archive file on disk read at given offsets. The zip library's own
        // file source seeks its stream before reads (three seeks per entry
        // read, each a system call); here a seek only moves the offset, and
        // the small reads of headers and entries are served from one block
        // read ahead. Reading only: an archive is reopened by its path to be
        // written.
        struct PositionedSource
        {
            static constexpr uint64_t BlockSize = 64 * 1024;

            Platform::PositionedFile* file = nullptr;
            uint64_t offset = 0;
            zip_error_t error;
            std::vector<uint8_t> block;
            uint64_t blockstart = 0;

            // Reads at the offset, through the block for reads smaller than it.
            int64_t Read(void* data, uint64_t count)
            {
                if (count >= BlockSize) return Platform::ReadPositionedFile(file, offset, data, count);
                if (offset < blockstart || offset + count > blockstart + block.size())
                {
                    block.resize(BlockSize);
                    int64_t read = Platform::ReadPositionedFile(file, offset, block.data(), BlockSize);
                    if (read < 0)
                    {
                        block.clear();
                        return -1;
                    }
                    block.resize(static_cast<size_t>(read));
                    blockstart = offset;
                }
                const uint64_t available = std::min(count, blockstart + block.size() - offset);
                std::memcpy(data, block.data() + (offset - blockstart), available);
                return static_cast<int64_t>(available);
            }
        };

        zip_int64_t ReadPositioned(void* userdata, void* data, zip_uint64_t length, zip_source_cmd_t command)
        {
            auto* source = static_cast<PositionedSource*>(userdata);
            const uint64_t size = Platform::PositionedFileSize(source->file);
            switch (command)
            {
            case ZIP_SOURCE_OPEN:
                source->offset = 0;
                return 0;
            case ZIP_SOURCE_READ:
            {
                const uint64_t count = std::min<uint64_t>(length, size - std::min(source->offset, size));
                if (count == 0) return 0;
                int64_t read = source->Read(data, count);
                if (read < 0)
                {
                    zip_error_set(&source->error, ZIP_ER_READ, 0);
                    return -1;
                }
                source->offset += static_cast<uint64_t>(read);
                return read;
            }
            case ZIP_SOURCE_CLOSE:
                return 0;
            case ZIP_SOURCE_STAT:
            {
                auto* stat = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, &source->error);
                if (!stat) return -1;
                zip_stat_init(stat);
                stat->size = size;
                stat->mtime = static_cast<time_t>(Platform::PositionedFileModified(source->file));
                stat->valid |= ZIP_STAT_SIZE | ZIP_STAT_MTIME;
                return sizeof(zip_stat_t);
            }
            case ZIP_SOURCE_ERROR:
                return zip_error_to_data(&source->error, data, length);
            case ZIP_SOURCE_FREE:
                Platform::ClosePositionedFile(source->file);
                zip_error_fini(&source->error);
                delete source;
                return 0;
            case ZIP_SOURCE_SEEK:
            {
                zip_int64_t at = zip_source_seek_compute_offset(source->offset, size, data, length, &source->error);
                if (at < 0) return -1;
                source->offset = static_cast<uint64_t>(at);
                return 0;
            }
            case ZIP_SOURCE_TELL:
                return static_cast<zip_int64_t>(source->offset);
            case ZIP_SOURCE_SUPPORTS:
                return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                                      ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK,
                                                      ZIP_SOURCE_TELL, ZIP_SOURCE_SUPPORTS, -1);
            default:
                zip_error_set(&source->error, ZIP_ER_OPNOTSUPP, 0);
                return -1;
            }
        }

        // The archive of a file on disk, open for reading; null when it
        // cannot be opened or is no archive.
        zip_t* OpenForReading(const std::string& path)
        {
            Platform::PositionedFile* file = Platform::OpenPositionedFile(path);
            if (!file) return nullptr;
            auto* state = new PositionedSource;
            state->file = file;
            zip_error_init(&state->error);
            zip_error_t error;
            zip_error_init(&error);
            zip_source_t* source = zip_source_function_create(&ReadPositioned, state, &error);
            zip_t* opened = nullptr;
            if (!source)
            {
                Platform::ClosePositionedFile(file);
                zip_error_fini(&state->error);
                delete state;
            }
            else
            {
                opened = zip_open_from_source(source, ZIP_RDONLY, &error);
                // Freeing the source frees its state.
                if (!opened) zip_source_free(source);
            }
            zip_error_fini(&error);
            return opened;
        }

        // The whole entry, decompressed and decrypted; null when it cannot
        // be read completely and correctly.
        std::shared_ptr<Buffer> ReadEntry(zip_t* archive, zip_uint64_t index, const std::string& password)
        {
            zip_stat_t stat;
            zip_stat_init(&stat);
            if (zip_stat_index(archive, index, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE)) return nullptr;
            const bool encrypted = (stat.valid & ZIP_STAT_ENCRYPTION_METHOD) && stat.encryption_method != ZIP_EM_NONE;
            // The library has no LZMA decoder of its own: such entries come
            // out as stored (decrypted) and are decoded here.
            const bool lzma = (stat.valid & ZIP_STAT_COMP_METHOD) && stat.comp_method == ZIP_CM_LZMA;
            if (lzma && !(stat.valid & ZIP_STAT_COMP_SIZE)) return nullptr;
            // Asked of the library beforehand: its own refusal of an unknown
            // encryption method loses memory.
            if (encrypted && !zip_encryption_method_supported(stat.encryption_method, 0)) return nullptr;
            zip_flags_t flags = lzma ? ZIP_FL_COMPRESSED : 0;
            zip_file_t* file = encrypted && !password.empty()
                                   ? zip_fopen_index_encrypted(archive, index, flags, password.c_str())
                                   : zip_fopen_index(archive, index, flags);
            if (!file) return nullptr;
            std::shared_ptr<Buffer> data;
            if (!lzma)
                data = ReadToEnd(file, stat.size);
            else
            {
                // What is read here is the stored form: its size as stored,
                // less the encryption header and trailer.
                std::shared_ptr<Buffer> stored = CreateBuffer();
                uint8_t block[65536];
                zip_int64_t count;
                uint64_t total = 0;
                while ((count = zip_fread(file, block, sizeof block)) > 0)
                {
                    if (total + uint64_t(count) > stat.comp_size) break;
                    stored->Resize(total + count, true);
                    stored->Poke(total, block, static_cast<uint64_t>(count));
                    total += static_cast<uint64_t>(count);
                }
                if (count == 0)
                    data = DecodeLzma(*stored, stat.size, (stat.valid & ZIP_STAT_CRC) != 0, stat.crc);
            }
            zip_fclose(file);
            return data;
        }

        bool HasTrailingSlash(const std::string& name)
        {
            return !name.empty() && name.back() == '/';
        }

        // The components of an entry name as the index holds them: an empty
        // component ("a//b", a leading "/") names nothing.
        std::vector<WString> IndexParts(const WString& name)
        {
            std::vector<WString> parts;
            size_t start = 0;
            while (start <= name.size())
            {
                size_t slash = name.find(u'/', start);
                if (slash == WString::npos) slash = name.size();
                if (slash > start) parts.push_back(WString(name.substr(start, slash - start)));
                start = slash + 1;
            }
            return parts;
        }
    }

    class Package::Backend
    {
    public:
        virtual ~Backend() = default;
        virtual int FileType(Package&, const WString&) const { return 0; }
        virtual uint64_t FileSize(Package&, const WString&) const { return 0; }
        virtual int64_t FileTime(Package&, const WString&) const { return 0; }
        virtual std::vector<WString> LoadDir(Package&, const WString&) const { return {}; }
        virtual std::shared_ptr<Stream> ReadFile(Package&, const WString&) const { return nullptr; }
        virtual bool AddFile(Package&, const WString&, std::shared_ptr<Buffer>, bool) const { return false; }

    protected:
        // A stream over an entry's bytes that keeps the package named as its source.
        static std::shared_ptr<Stream> EntryStream(Package& package, std::shared_ptr<Buffer> data, const WString& name)
        {
            auto stream = CreateBufferStream(std::move(data), name);
            stream->package = std::static_pointer_cast<Package>(package.weak_from_this().lock());
            stream->packagepath = package.path;
            return stream;
        }
    };

    class Package::ZipBackend : public Package::Backend
    {
    public:
        int FileType(Package& package, const WString& entry) const override
        {
            auto node = package.FindNode(entry);
            return node ? node->kind : 0;
        }

        uint64_t FileSize(Package& package, const WString& entry) const override
        {
            auto node = package.FindNode(entry);
            return node ? node->size : 0;
        }

        int64_t FileTime(Package& package, const WString& entry) const override
        {
            int64_t index = package.FindEntry(entry);
            if (index < 0) return 0;
            zip_stat_t stat;
            zip_stat_init(&stat);
            if (zip_stat_index(package.archive->zip, static_cast<zip_uint64_t>(index), 0, &stat) != 0 ||
                !(stat.valid & ZIP_STAT_MTIME))
                return 0;
            return static_cast<int64_t>(stat.mtime);
        }

        std::vector<WString> LoadDir(Package& package, const WString& folder) const override
        {
            std::vector<WString> names;
            auto node = package.FindNode(folder);
            if (node)
                for (const auto& [part, child] : node->children) names.push_back(StripDir(child->name));
            return names;
        }

        std::shared_ptr<Stream> ReadFile(Package& package, const WString& entry) const override
        {
            if (!package.pendingdata.empty())
            {
                auto pending = package.pendingdata.find(entry.Lower());
                if (pending != package.pendingdata.end()) return CreateBufferStream(pending->second, entry);
            }
            int64_t index = package.FindEntry(entry);
            if (index < 0) return nullptr;
            auto data = PackageDetail::ReadEntry(package.archive->zip, static_cast<zip_uint64_t>(index),
                                                 package.password.ToUtf8());
            if (!data) return nullptr;
            return EntryStream(package, data, Core::JoinPath(ExtractDir(package.path), entry));
        }

        bool AddFile(Package& package, const WString& entry, std::shared_ptr<Buffer> buffer, bool flush) const override
        {
            if (!buffer || !package.archive->zip || package.diskpath.empty() || !package.MakeWritable()) return false;
            package.DeleteFile(entry, false);

            // The library reads added data only when it writes the archive: the
            // bytes are kept until then.
            std::shared_ptr<Buffer> kept;
            if (flush && buffer->Data())
                kept = buffer;
            else
            {
                kept = CreateBuffer(buffer->GetSize());
                if (kept->GetSize() > 0) buffer->Peek(0, kept->Data(), kept->GetSize());
            }
            zip_t* za = package.archive->zip;
            zip_source_t* source = zip_source_buffer(za, kept->Data(), kept->GetSize(), 0);
            if (!source) return false;
            zip_int64_t index = zip_file_add(za, entry.ToUtf8().c_str(), source, ZIP_FL_ENC_UTF_8);
            if (index < 0)
            {
                zip_source_free(source);
                return false;
            }
            package.retainedbuffers.push_back(kept);
            zip_set_file_compression(za, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 0);
            // The password is given to every entry, this one included, when the
            // archive is written.
            package.modified = true;
            if (flush)
            {
                if (!package.Flush()) return false;
            }
            else
                package.pendingdata[entry.Lower()] = kept;
            // The index lists written entries only: this one joins it when the
            // archive is next written (Flush rebuilds it).
            return true;
        }
    };

    class Package::PluginBackend : public Package::Backend
    {
    public:
        int FileType(Package& package, const WString& entry) const override
        {
            return package.plugin->FileType(package.pluginhandle, entry);
        }

        uint64_t FileSize(Package& package, const WString& entry) const override
        {
            if (!package.pluginhandle) return 0;
            // A negative size from a plugin means nothing readable.
            int size = package.plugin->FileSize(package.pluginhandle, entry);
            return size > 0 ? static_cast<uint64_t>(size) : 0;
        }

        // A plugin package's files carry the package file's own time.
        int64_t FileTime(Package& package, const WString& entry) const override
        {
            int type = FileType(package, entry);
            return type == 1 || type == 3 ? Veltrane::FileTime(package.path, false) : 0;
        }

        std::vector<WString> LoadDir(Package& package, const WString& folder) const override
        {
            return package.plugin->LoadDir(package.pluginhandle, folder);
        }

        std::shared_ptr<Stream> ReadFile(Package& package, const WString& entry) const override
        {
            Plugin& plugin = *package.plugin;
            if (!package.pluginhandle || !plugin.ReadStreamFunc || !plugin.FileSizeFunc) return nullptr;
            std::shared_ptr<Buffer> data;
            {
                Plugin::CallLock lock(plugin);
                int size = plugin.FileSizeFunc(package.pluginhandle, entry.c_str());
                if (size < 0) return nullptr;
                data = CreateBuffer(static_cast<uint64_t>(size));
                if (plugin.ReadStreamFunc(package.pluginhandle, entry.c_str(), data->Data(), data->GetSize()) == 0)
                    return nullptr;
            }
            return EntryStream(package, data, entry);
        }

        // A plugin package is written straight through its plugin.
        bool AddFile(Package& package, const WString& entry, std::shared_ptr<Buffer> buffer, bool) const override
        {
            if (!package.plugin->WriteStreamFunc)
            {
                Print(WString(u"Error: This plugin does not support writing files to packages"));
                return false;
            }
            return buffer && package.plugin->WriteStream(package.pluginhandle, entry, buffer);
        }
    };

    const Package::Backend& Package::Entries() const
    {
        static const Backend none;
        static const ZipBackend zip;
        static const PluginBackend plugged;
        if (closed) return none;
        if (archive) return zip;
        if (plugin) return plugged;
        return none;
    }

    Package::~Package()
    {
        if (!path.empty()) Print(WString(u"Unloading package ") + PackageDetail::Quoted(PackageDetail::Shortened(path)));
        try
        {
            Close();
        }
        catch (...)
        {
            // Close reported its failure before raising it.
        }
        archive.reset();
        namecache.clear();
        FreePluginHandle();
    }

    void Package::FreePluginHandle()
    {
        if (pluginhandle && plugin && plugin->FreePackageFunc)
        {
            Plugin::CallLock lock(*plugin);
            plugin->FreePackageFunc(pluginhandle);
            pluginhandle = 0;
        }
    }

    void Package::Clear()
    {
        indexstale = true;
        readonlyarchive = false;
        archive.reset();
        memory.reset();
        namecache.clear();
        FreePluginHandle();
    }

    bool Package::Reload(LoadFlags flags)
    {
        const bool quiet = (flags & LOAD_QUIET) != 0;
        if (!quiet) Print(WString(u"Loading package ") + PackageDetail::Quoted(PackageDetail::Shortened(path)));
        Clear();
        loadtime_ = DateToUnixTime(CurrentDate());

        // The package file itself may be on disk, in the web cache or inside
        // another package.
        uint32_t magic = 0;
        auto stream = Veltrane::ReadFile(path, 0);
        if (stream && stream->GetSize() >= 5) magic = static_cast<uint32_t>(stream->ReadInt());

        if (magic == PackageDetail::ZipMagic)
        {
            iszip = true;
            zip_error_t error;
            zip_error_init(&error);
            zip_t* opened = nullptr;
            // Only a file on disk is opened by its path, and never created;
            // anything else is read from the bytes already found.
            if (!IsUrl(path) && Veltrane::FileType(path, false) == 1)
            {
                WString cased = CasedPath(path);
                diskpath = cased.empty() ? path : cased;
                opened = PackageDetail::OpenForReading(Core::SystemPath(diskpath));
                readonlyarchive = opened != nullptr;
            }
            else
            {
                diskpath.clear();
                memory = CreateBuffer(stream->GetSize());
                stream->Seek(0);
                if (stream->Read(memory->Data(), memory->GetSize()) == memory->GetSize())
                {
                    zip_source_t* source = zip_source_buffer_create(memory->Data(), memory->GetSize(), 0, &error);
                    if (source)
                    {
                        opened = zip_open_from_source(source, ZIP_RDONLY, &error);
                        if (!opened) zip_source_free(source);
                    }
                }
            }
            zip_error_fini(&error);
            stream->Close();
            if (opened)
            {
                archive = std::make_shared<Core::ZipArchive>(opened);
                indexstale = true;
                return true;
            }
            memory.reset();
            if (!quiet) Print(WString(u"Error: Failed to load package ") + PackageDetail::Quoted(RelativePath(path)));
            return false;
        }
        if (stream) stream->Close();
        stream.reset();

        iszip = false;
        for (auto& candidate : Core::GetPlugins())
        {
            if (!candidate->LoadPackageFunc) continue;
            WString saved = CurrentDir();
            WString folder = ExtractDir(path);
            if (!folder.empty()) ChangeDir(folder);
            uint64_t handle = 0;
            {
                Plugin::CallLock lock(*candidate);
                if (candidate->PackageValidFunc && candidate->PackageValidFunc(path.c_str()) == 0)
                {
                    if (quiet) path_.clear();
                    ChangeDir(saved);
                    return false;
                }
                handle = candidate->LoadPackageFunc(path.c_str());
            }
            ChangeDir(saved);
            if (handle)
            {
                pluginhandle = handle;
                plugin = candidate;
                return true;
            }
        }
        if (quiet)
            path_.clear();
        else
            Print(WString(u"Error: Failed to load package ") + PackageDetail::Quoted(RelativePath(path)));
        return false;
    }

    bool Package::Load(std::shared_ptr<Stream>, LoadFlags)
    {
        return false;
    }

    std::shared_ptr<Asset> Package::Copy()
    {
        return nullptr;
    }

    std::vector<WString> Package::FindFiles(const WString& pattern)
    {
        if (namecache.empty() && plugin && pluginhandle && plugin->ListFilesFunc && plugin->GetLoadedFileFunc)
        {
            Plugin::CallLock lock(*plugin);
            int count = plugin->ListFilesFunc(pluginhandle);
            for (int i = 0; i < count; ++i)
            {
                WString name(plugin->GetLoadedFileFunc(pluginhandle, i));
                namecache[StripDir(name).Lower()].push_back(name);
            }
        }
        WString wanted = pattern.Lower();
        std::vector<WString> found;
        for (const auto& [name, paths] : namecache)
            if (name.Match(wanted)) found.insert(found.end(), paths.begin(), paths.end());
        return found;
    }

    void Package::BuildIndex()
    {
        Assert(!closed && archive && archive->zip);
        zip_t* za = archive->zip;
        flatindex.clear();
        casecollisions = false;

        struct Record
        {
            uint64_t size;
            int32_t entry;
            std::string utf8;
        };
        std::map<WString, Record> records;
        // Names of files left out of the index, to tell whether one of them
        // equals an indexed path but for case.
        std::vector<WString> unlisted;
        bool badNames = false;
        zip_int64_t count = zip_get_num_entries(za, 0);
        for (zip_int64_t i = 0; i < count; ++i)
        {
            zip_stat_t stat;
            zip_stat_init(&stat);
            // Deleted entries give no status. Entries added since the archive
            // was last written have no size yet: they are listed once written.
            if (zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &stat) != 0) continue;
            // The library keeps the name for as long as the archive is open.
            const char* current = stat.valid & ZIP_STAT_NAME ? stat.name : nullptr;
            bool written = zip_stat_index(za, static_cast<zip_uint64_t>(i), ZIP_FL_UNCHANGED, &stat) == 0;
            if (!written || !(stat.valid & ZIP_STAT_NAME) || !(stat.valid & ZIP_STAT_SIZE) || stat.size == 0)
            {
                WString decoded;
                if (current && *current && !PackageDetail::HasTrailingSlash(current) &&
                    Core::FromSystemPath(current, decoded))
                    unlisted.push_back(std::move(decoded));
                continue;
            }
            std::string name = stat.name;
            if (PackageDetail::HasTrailingSlash(name)) continue;
            WString decoded;
            if (!Core::FromSystemPath(name, decoded))
            {
                badNames = true;
                continue;
            }
            auto [at, added] = records.try_emplace(decoded, Record{stat.size, static_cast<int32_t>(i), name});
            if (!added)
            {
                // The same name twice: the index keeps the later entry.
                casecollisions = true;
                at->second = Record{stat.size, static_cast<int32_t>(i), name};
            }
        }
        if (badNames) Print(WString(u"Error: Skipped a file name that is not valid UTF-8 in \"") + path + u"\".");

        root = std::make_shared<PackageFile>();
        root->kind = 0;
        flatindex[WString()] = root;
        for (const auto& [name, record] : records)
        {
            std::vector<WString> parts = PackageDetail::IndexParts(name);
            std::shared_ptr<PackageFile> node = root;
            WString accumulated;
            for (size_t k = 0; k < parts.size(); ++k)
            {
                accumulated = k == 0 ? parts[k] : accumulated + u"/" + parts[k];
                auto child = node->children.find(parts[k]);
                if (child == node->children.end())
                {
                    auto made = std::make_shared<PackageFile>();
                    made->kind = 2;
                    made->name = accumulated;
                    made->utf8name = accumulated.ToUtf8();
                    if (k + 1 == parts.size())
                    {
                        made->kind = 1;
                        made->size = record.size;
                        made->entry = record.entry;
                        made->utf8name = record.utf8;
                    }
                    child = node->children.emplace(parts[k], made).first;
                    auto [at, added] = flatindex.try_emplace(accumulated.Lower(), made);
                    if (!added)
                    {
                        casecollisions = true;
                        at->second = made;
                    }
                }
                node = child->second;
            }
        }
        for (const WString& name : unlisted)
        {
            std::vector<WString> parts = PackageDetail::IndexParts(name);
            WString joined;
            for (const WString& part : parts) joined = joined.empty() ? part : joined + u"/" + part;
            if (flatindex.count(joined.Lower())) casecollisions = true;
        }
        indexstale = false;
    }

    std::shared_ptr<Package::PackageFile> Package::FindNode(const WString& entry)
    {
        if (!archive || !archive->zip) return nullptr;
        if (indexstale) BuildIndex();
        auto found = flatindex.find(entry.Lower());
        return found == flatindex.end() ? nullptr : found->second;
    }

    int64_t Package::FindEntry(const WString& entry)
    {
        if (!archive || !archive->zip) return -1;
        if (indexstale) BuildIndex();
        std::shared_ptr<PackageFile> node;
        if (!casecollisions)
        {
            // No two names are equal but for case: the indexed file is the
            // entry a look-up by the exact name would find.
            node = FindNode(entry);
            if (node && node->kind == 1) return node->entry;
        }
        zip_int64_t index = zip_name_locate(archive->zip, entry.ToUtf8().c_str(), 0);
        if (index >= 0) return index;
        // Entry numbers change only when the archive is written, and the
        // index is rebuilt then.
        if (casecollisions) node = FindNode(entry);
        return node && node->kind == 1 ? node->entry : -1;
    }

    bool Package::ExtractFile(const WString& entry, const WString& destination)
    {
        auto source = ReadFile(entry);
        if (!source) return false;
        auto target = Veltrane::WriteFile(destination);
        if (!target)
        {
            Print(WString(u"Failed to write file ") + PackageDetail::Quoted(destination));
            return false;
        }
        uint8_t block[65536];
        uint64_t count;
        while ((count = source->Read(block, sizeof block)) > 0) target->Write(block, count);
        source->Close();
        target->Close();
        return true;
    }

    void Package::ApplyPassword()
    {
        // Every entry, old and new, is written with the package's password.
        if (password.empty() || !archive || !archive->zip) return;
        std::string key = password.ToUtf8();
        zip_t* za = archive->zip;
        zip_set_default_password(za, key.c_str());
        zip_int64_t count = zip_get_num_entries(za, 0);
        for (zip_int64_t i = 0; i < count; ++i)
            zip_file_set_encryption(za, static_cast<zip_uint64_t>(i), PackageDetail::WriteEncryption, key.c_str());
    }

    bool Package::WriteArchive(bool raise)
    {
        ApplyPassword();
        if (zip_close(archive->zip) != 0)
        {
            // The archive stays open with its changes, so nothing is lost.
            if (raise) RuntimeError(WString(u"cannot save zip file"));
            return false;
        }
        archive->zip = nullptr;
        return true;
    }

    bool Package::MakeWritable()
    {
        if (!readonlyarchive) return true;
        int code = 0;
        zip_t* reopened = zip_open(Core::SystemPath(diskpath).c_str(), 0, &code);
        if (!reopened) return false;
        archive = std::make_shared<Core::ZipArchive>(reopened);
        readonlyarchive = false;
        // Numbered by the archive now open, should the file have changed.
        indexstale = true;
        return true;
    }

    bool Package::Close()
    {
        if (closed) return false;
        if (modified && iszip && archive && archive->zip) WriteArchive(true);
        archive.reset();
        memory.reset();
        closed = true;
        root.reset();
        flatindex.clear();
        retainedbuffers.clear();
        pendingdata.clear();
        return true;
    }

    bool Package::DeleteFile(const WString& entry, bool flush)
    {
        // A package read from memory has no file to write changes to.
        if (closed || !archive || !archive->zip || diskpath.empty() || !MakeWritable()) return false;
        WString normal = FixPath(entry);
        pendingdata.erase(normal.Lower());
        int64_t index = FindEntry(normal);
        if (index < 0) return false;
        // Read before the entry is gone: its name says where it is indexed.
        if (!indexstale) Unindex(index);
        if (zip_delete(archive->zip, static_cast<zip_uint64_t>(index)) != 0)
        {
            indexstale = true;
            return false;
        }
        modified = true;
        if (flush) Flush();
        return true;
    }

    void Package::Unindex(int64_t index)
    {
        zip_stat_t stat;
        zip_stat_init(&stat);
        WString name;
        if (casecollisions || zip_stat_index(archive->zip, static_cast<zip_uint64_t>(index), 0, &stat) != 0 ||
            !(stat.valid & ZIP_STAT_NAME) || !Core::FromSystemPath(stat.name, name))
        {
            indexstale = true;
            return;
        }
        std::vector<WString> parts = PackageDetail::IndexParts(name);
        // The chain of nodes from the root down to the entry's file.
        std::vector<std::shared_ptr<PackageFile>> chain{root};
        for (const WString& part : parts)
        {
            auto child = chain.back()->children.find(part);
            if (child == chain.back()->children.end()) return; // never indexed (added since, or empty)
            chain.push_back(child->second);
        }
        if (chain.size() < 2 || chain.back()->kind != 1 || chain.back()->entry != index) return;
        // The file goes, then every folder it leaves empty.
        for (size_t k = chain.size() - 1; k > 0; --k)
        {
            const auto& node = chain[k];
            if (k + 1 < chain.size() && !node->children.empty()) break;
            chain[k - 1]->children.erase(parts[k - 1]);
            flatindex.erase(node->name.Lower());
        }
    }

    bool Package::Flush()
    {
        if (closed) return false;
        if (modified && archive && archive->zip)
        {
            WriteArchive(true);
            archive.reset();
            int code = 0;
            // Writing an archive without entries removes its file: reopening
            // then starts an empty one.
            zip_t* reopened = zip_open(Core::SystemPath(diskpath).c_str(), ZIP_CREATE, &code);
            if (!reopened) RuntimeError(WString(u"cannot open zip file"));
            archive = std::make_shared<Core::ZipArchive>(reopened);
            modified = false;
            retainedbuffers.clear();
            pendingdata.clear();
            // Entry numbers change when the archive is rewritten.
            indexstale = true;
        }
        return true;
    }

    void Package::SetPassword(const WString& text)
    {
        password = text;
    }

    int Package::FileType(const WString& entry)
    {
        return Entries().FileType(*this, FixPath(entry));
    }

    uint64_t Package::FileSize(const WString& entry)
    {
        return Entries().FileSize(*this, FixPath(entry));
    }

    int64_t Package::FileTime(const WString& entry)
    {
        return Entries().FileTime(*this, FixPath(entry));
    }

    std::vector<WString> Package::LoadDir(const WString& folder)
    {
        WString normal = FixPath(folder);
        if (normal.ends_with(u"/")) normal.pop_back();
        return Entries().LoadDir(*this, normal);
    }

    std::shared_ptr<Stream> Package::ReadFile(const WString& entry)
    {
        return Entries().ReadFile(*this, FixPath(entry));
    }

    bool Package::AddFile(const WString& entry, std::shared_ptr<Buffer> buffer, bool flush)
    {
        return Entries().AddFile(*this, FixPath(entry), std::move(buffer), flush);
    }

    std::shared_ptr<Package> LoadPackage(const WString& path, LoadFlags flags)
    {
        WString real = RealPath(path);
        const bool managed = !(flags & LOAD_UNMANAGED);
        // A live package is not mounted a second time.
        if (managed)
            if (auto cached = FindCachedAsset(real)) return std::dynamic_pointer_cast<Package>(cached);
        auto package = std::make_shared<Package>();
        package->SetPath(real);
        if (!package->Reload(flags))
        {
            // Nothing was mounted: its end is not announced.
            package->SetPath(WString());
            return nullptr;
        }
        if (managed) package->AddToCache();
        Core::AddPackage(package);
        return package;
    }

    std::shared_ptr<Package> CreatePackage(const WString& path)
    {
        WString full = RealPath(path);
        if (full.empty()) return nullptr;
        if (ExtractExt(path).Lower() == u"zip")
        {
            if (FileType(full, false) == 1 && !DeleteFile(full)) return nullptr;
            // The file exists from here on, empty until the first write.
            if (!CreateFile(full)) RuntimeError(WString(u"cannot open zip file"));
            int code = 0;
            zip_t* opened = zip_open(Core::SystemPath(full).c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
            if (!opened) RuntimeError(WString(u"cannot open zip file"));
            auto package = std::make_shared<Package>();
            package->SetPath(full);
            package->diskpath = full;
            package->archive = std::make_shared<Core::ZipArchive>(opened);
            return package;
        }
        // An existing file of another kind is left alone: nothing could
        // replace it.
        // Plugins cannot create packages: those that declare extensions for
        // it are asked, and decline.
        for (auto& plugin : Core::GetPlugins())
        {
            if (!plugin->info) continue;
            auto package = plugin->info->find("package");
            if (package == plugin->info->end() || !package->is_object()) continue;
            auto extensions = package->find("createFileExtensions");
            if (extensions == package->end() || !extensions->is_array()) continue;
            plugin->CreatePackageFile(full);
        }
        return nullptr;
    }
}
