#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

#include "Files/Asset.h"
#include "Core/LoadFlags.h"
#include "Core/String.h"
#include "Core/WString.h"
#include "Files/FileLookup.h"

namespace Veltrane
{
    class Buffer;
    class Plugin;
    class Stream;

    namespace Core
    {
        struct ZipArchive;
    }

    // An archive mounted over the folder that holds it: once loaded, the
    // file functions find its entries under that folder, after the disk and
    // after packages loaded later. Zip packages are read and written through
    // the zip library (store, deflate, bzip2 and LZMA entries; traditional
    // and AES passwords); other formats are read through a plugin's package
    // entry points. Entry names are looked up ignoring case. A package whose
    // bytes do not come from a file on disk (a web path, an entry of another
    // package) is read from memory and cannot be written. The asset path is
    // the package file's absolute path; the load time is that of the last load.
    class Package : public Asset, public Core::PackageSource
    {
    public:
        // One node of the index tree: the root (kind 0), a file (1) or a
        // folder (2), named by its path from the package root as stored.
        struct PackageFile
        {
            int32_t kind = 0;
            WString name;
            uint64_t size = 0;
            String utf8name;
            int32_t entry = -1;
            std::map<WString, std::shared_ptr<PackageFile>> children;
        };

        // Bytes of an archive read from memory; the archive reads them
        // until it is released.
        std::shared_ptr<Buffer> memory;
        // Files added but not yet written, by lower-case entry path; reads
        // serve them until the archive is written.
        std::map<WString, std::shared_ptr<Buffer>> pendingdata;
        // The bytes the archive reads when it is next written.
        std::vector<std::shared_ptr<Buffer>> retainedbuffers;
        std::shared_ptr<Core::ZipArchive> archive;
        WString password;
        std::shared_ptr<Plugin> plugin;
        uint64_t pluginhandle = 0;
        // Plugin packages: entry paths by lower-case file name.
        std::map<WString, std::vector<WString>> namecache;
        bool closed = false;
        std::shared_ptr<PackageFile> root;
        // Lower-case entry path (no leading "/") to node; "" is the root.
        std::unordered_map<WString, std::shared_ptr<PackageFile>> flatindex;
        bool indexstale = true;
        bool iszip = true;
        bool modified = false;
        // The file the archive is written to; empty for a package read from memory.
        WString diskpath;
        // The archive on disk is open for reading only, until the first change.
        bool readonlyarchive = false;

        Package() = default;
        Package(const Package&) = delete;
        Package& operator=(const Package&) = delete;
        ~Package() override;

        void Clear() override;
        bool Reload(LoadFlags flags = LOAD_DEFAULT) override;
        // Packages are read from their path only: false.
        bool Load(std::shared_ptr<Stream> stream, LoadFlags flags = LOAD_DEFAULT) override;
        // Packages cannot be copied: null.
        std::shared_ptr<Asset> Copy() override;

        // Entry paths whose file name matches the pattern (plugin packages).
        virtual std::vector<WString> FindFiles(const WString& pattern);
        virtual void BuildIndex();
        virtual bool ExtractFile(const WString& entry, const WString& destination);
        // Writes pending changes and closes the archive for good.
        virtual bool Close();
        virtual bool DeleteFile(const WString& entry, bool flush = false);
        // Writes pending changes and reopens the archive.
        virtual bool Flush();
        virtual void SetPassword(const WString& password);
        // 0 nothing, 1 a file, 2 a folder.
        int FileType(const WString& entry) override;
        uint64_t FileSize(const WString& entry) override;
        // Seconds since 1970.
        virtual int64_t FileTime(const WString& entry);
        std::vector<WString> LoadDir(const WString& folder) override;
        std::shared_ptr<Stream> ReadFile(const WString& entry) override;
        virtual bool AddFile(const WString& entry, std::shared_ptr<Buffer> buffer, bool flush = false);

        WString GetPackagePath() const override { return path; }

    private:
        // What the entry operations do for the kind of archive that is open:
        // the zip library's (archive) or a plugin's (plugin and its handle).
        class Backend;
        class ZipBackend;
        class PluginBackend;
        // The backend of the open archive; one that finds nothing when the
        // package is closed or holds no archive.
        const Backend& Entries() const;

        // Two names of the archive or of the index equal but for letter case
        // (or the same name twice): a look-up then tries the exact name first,
        // and taking a file out of the index needs a rebuild, to know which
        // one the other name finds.
        bool casecollisions = false;

        // The archive's entry for the path, or -1.
        int64_t FindEntry(const WString& entry);
        // Takes a deleted entry's file out of the index, with the folders
        // that only it kept; other entries keep their numbers until the
        // archive is written.
        void Unindex(int64_t index);
        std::shared_ptr<PackageFile> FindNode(const WString& entry);
        void ApplyPassword();
        // Writes the archive; false (and, when asked, the library's error
        // raised) when it cannot be written.
        bool WriteArchive(bool raise);
        // Reopens an archive open for reading only so that it can be changed
        // and written; false when the file cannot be opened.
        bool MakeWritable();
        void FreePluginHandle();
    };

    // Mounts a package; a path whose package is alive gives that package
    // (null when the asset cached there is of another kind). LOAD_UNMANAGED
    // mounts the file anew, uncached. Null on failure.
    std::shared_ptr<Package> LoadPackage(const WString& path, LoadFlags flags = LOAD_DEFAULT);
    // A new, empty zip package (an existing file is replaced), not mounted.
    // Null for other extensions.
    std::shared_ptr<Package> CreatePackage(const WString& path);
}
