#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Veltrane::Platform
{
    // Thin wrappers over the POSIX file calls. Paths are UTF-8 with "/".

    enum class EntryKind
    {
        None,
        File,
        Folder,
        Link,  // only from GetLinkStatus: the entry is a symbolic link
        Other  // device, socket, pipe
    };

    struct FileStatus
    {
        EntryKind kind = EntryKind::None;
        uint64_t size = 0;
        int64_t modified = 0; // seconds since 1970-01-01 UTC
        int64_t changed = 0;  // last status change (entries added, removed, renamed...): nanoseconds since 1970
        uint32_t mode = 0;    // permission bits
        uint64_t device = 0;
        uint64_t inode = 0;
    };

    // The clock file times are stamped from, in nanoseconds since 1970. A
    // file system may stamp with a coarser clock, never a later one.
    int64_t FileClockNanoseconds();

    // Follows symbolic links; false (kind None) when nothing is there.
    bool GetFileStatus(const std::string& path, FileStatus& status);
    // Describes a symbolic link itself.
    bool GetLinkStatus(const std::string& path, FileStatus& status);

    // The names in a folder except "." and ".."; false when it cannot be read.
    // With kinds, each name's kind as the listing tells it without a status
    // query: File, Folder, Link, Other, or None when the file system does not say.
    bool ListFolder(const std::string& path, std::vector<std::string>& names, std::vector<EntryKind>* kinds = nullptr);

    bool MakeFolder(const std::string& path);
    bool RemoveFolder(const std::string& path);
    bool RemoveFile(const std::string& path);
    // Never replaces an existing entry: false when "to" exists.
    bool RenameEntry(const std::string& from, const std::string& to);
    // Atomically puts "from" in the place of a file "to" (or where none is);
    // false when "to" is a folder.
    bool ReplaceEntry(const std::string& from, const std::string& to);
    bool SetPermissions(const std::string& path, uint32_t mode);
}
