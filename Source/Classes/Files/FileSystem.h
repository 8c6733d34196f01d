#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Core/WString.h"

namespace Veltrane
{
    class Stream;

    // The engine's view of the file system. Paths may be relative to the
    // working folder. Reads (FileType, FileSize, FileTime, LoadDir) look a
    // path up in one order: a web path through the web cache, then the disk,
    // then the live packages whose folder holds the path (when packages is
    // true). On disk, a path that is missing as written is looked up again
    // ignoring letter case, so paths written with another case still load.
    // Failures are reported by the result.

    // 0 nothing there, 1 a file, 2 a folder.
    int FileType(const WString& path, bool packages = true);
    // Size in bytes; 0 when there is no such file.
    uint64_t FileSize(const WString& path, bool packages = true);
    // Modification time in seconds since 1970-01-01 UTC; 0 when it cannot be read.
    int64_t FileTime(const WString& path, bool packages = true);
    // The path in the letter case stored on disk, or empty when a component
    // does not exist.
    WString CasedPath(const WString& path);
    // The names in a folder, sorted ignoring case (names equal but for case
    // in code order); names found on disk and in packages appear once per place.
    std::vector<WString> LoadDir(const WString& path, bool packages = true);

    // Opens a file for reading (in the look-up order; web paths and package
    // entries too). Flags: LOAD_UNMANAGED (1) fetches a web path again, 0x20000
    // skips the packages. Null when nothing can be read.
    std::shared_ptr<Stream> ReadFile(const WString& path, int flags = 0);
    // Creates or truncates a file on disk for writing; the stream's path is
    // the absolute path.
    std::shared_ptr<Stream> WriteFile(const WString& path);
    // Opens a file for reading and writing, creating it when missing.
    std::shared_ptr<Stream> OpenFile(const WString& path);
    // An empty file (an existing one is truncated).
    bool CreateFile(const WString& path);
    // Copies a file (a package entry or a web path too) to a file on disk,
    // with the source's permissions. Copying a file onto itself, under any
    // name or link, raises a runtime error and leaves it untouched.
    bool CopyFile(const WString& source, const WString& destination);

    bool CreateDir(const WString& path, bool recursive = false);
    // With recursion the folder's contents go first; a symbolic link inside
    // is removed as a link, never followed.
    bool DeleteDir(const WString& path, bool recursive = false);
    bool DeleteFile(const WString& path);
    bool RenameFile(const WString& oldpath, const WString& newpath);

    namespace Core
    {
        // Savers write a temporary file beside the target and put it in the
        // target's place only when complete, so the old file survives any
        // failure: this replaces a file at the target (RenameFile never
        // does). False when the target is a folder.
        bool ReplaceFile(const WString& temporary, const WString& target);
    }

    // Hidden files are those whose name starts with a dot. The attribute
    // cannot be set or cleared without renaming the file, so HideFile and
    // ShowFile succeed only when the file already is as asked.
    bool FileHidden(const WString& path);
    bool HideFile(const WString& path);
    bool ShowFile(const WString& path);

    // The full path of a file with this bare name anywhere under the working
    // folder, or empty. The index is built once per working folder.
    WString FindFile(const WString& name);
}
