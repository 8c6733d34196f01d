/*
 * Wraps POSIX file calls so that callers see plain structures and true or false instead of errno.
 * The two status queries share one conversion and differ only in whether a final symbolic link is
 * followed. An empty path is refused everywhere except when listing, where it means the current
 * folder. No state is kept between calls.
 */
#include "Platform/FileSystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace Veltrane::Platform
{
    namespace
    {
        // The Link case can come up only after lstat, since stat has already followed the link.
        void FillStatus(const struct stat& st, FileStatus& status)
        {
            if (S_ISREG(st.st_mode))
                status.kind = EntryKind::File;
            else if (S_ISDIR(st.st_mode))
                status.kind = EntryKind::Folder;
            else if (S_ISLNK(st.st_mode))
                status.kind = EntryKind::Link;
            else
                status.kind = EntryKind::Other;
            status.size = static_cast<uint64_t>(st.st_size);
            status.modified = static_cast<int64_t>(st.st_mtim.tv_sec);
            // Seconds and nanoseconds are joined into one number: 2 s and 5 ns become 2000000005.
            status.changed = static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
            // The mask drops the file type bits, so 0100644 becomes 0644, but keeps the set-id and
            // sticky bits.
            status.mode = static_cast<uint32_t>(st.st_mode & 07777);
            status.device = static_cast<uint64_t>(st.st_dev);
            status.inode = static_cast<uint64_t>(st.st_ino);
        }
    }

    int64_t FileClockNanoseconds()
    {
        timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
    }

    bool GetFileStatus(const std::string& path, FileStatus& status)
    {
        // Cleared first, so a failed query leaves kind None and not the values of an earlier one.
        status = FileStatus();
        struct stat st;
        if (path.empty() || stat(path.c_str(), &st) != 0) return false;
        FillStatus(st, status);
        return true;
    }

    bool GetLinkStatus(const std::string& path, FileStatus& status)
    {
        status = FileStatus();
        struct stat st;
        if (path.empty() || lstat(path.c_str(), &st) != 0) return false;
        FillStatus(st, status);
        return true;
    }

    // When kinds is given, both lists grow together, so an index means the same entry in each.
    bool ListFolder(const std::string& path, std::vector<std::string>& names, std::vector<EntryKind>* kinds)
    {
        names.clear();
        if (kinds) kinds->clear();
        DIR* dir = opendir(path.empty() ? "." : path.c_str());
        if (!dir) return false;
        while (struct dirent* entry = readdir(dir))
        {
            const char* name = entry->d_name;
            if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
            // The name is copied because the entry may be overwritten by the next readdir.
            names.emplace_back(name);
            if (!kinds) continue;
            switch (entry->d_type)
            {
            case DT_REG: kinds->push_back(EntryKind::File); break;
            case DT_DIR: kinds->push_back(EntryKind::Folder); break;
            case DT_LNK: kinds->push_back(EntryKind::Link); break;
            // The caller must query the status itself when it meets None here.
            case DT_UNKNOWN: kinds->push_back(EntryKind::None); break;
            default: kinds->push_back(EntryKind::Other); break;
            }
        }
        closedir(dir);
        return true;
    }

    bool MakeFolder(const std::string& path)
    {
        return !path.empty() && mkdir(path.c_str(), 0777) == 0;
    }

    bool RemoveFolder(const std::string& path)
    {
        return !path.empty() && rmdir(path.c_str()) == 0;
    }

    bool RemoveFile(const std::string& path)
    {
        return !path.empty() && unlink(path.c_str()) == 0;
    }

    bool RenameEntry(const std::string& from, const std::string& to)
    {
        if (from.empty() || to.empty()) return false;
        // The kernel checks the target and renames in one step, so an entry made by another
        // process in between cannot be replaced.
        if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
        // EINVAL means the file system does not know the flag, ENOSYS that the kernel lacks the
        // call. Other errors, such as an existing target, are final.
        if (errno != EINVAL && errno != ENOSYS) return false;
        // File systems without the atomic form: check first.
        struct stat st;
        // Uses lstat so that a link pointing nowhere still counts as an existing entry.
        if (lstat(to.c_str(), &st) == 0) return false;
        return std::rename(from.c_str(), to.c_str()) == 0;
    }

    bool ReplaceEntry(const std::string& from, const std::string& to)
    {
        if (from.empty() || to.empty()) return false;
        return std::rename(from.c_str(), to.c_str()) == 0;
    }

    bool SetPermissions(const std::string& path, uint32_t mode)
    {
        // Bits outside the permission range are dropped, so a whole st_mode value may be passed.
        return !path.empty() && chmod(path.c_str(), static_cast<mode_t>(mode & 07777)) == 0;
    }
}
