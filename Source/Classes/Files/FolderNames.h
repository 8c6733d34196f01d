#pragma once

#include <string>

#include "Core/WString.h"

namespace Veltrane::Platform
{
    struct FileStatus;
}

namespace Veltrane::Core
{
    // Finding an entry of a folder by its name ignoring letter case, for
    // paths written in another case than the files on disk. A folder is
    // listed once and its lower-case names kept; they answer later look-ups
    // while the folder's device, inode and status change time stay the same.
    // File systems stamp that time from a coarse clock (the kernel's tick,
    // or whole seconds), so a folder changed moments ago could change again
    // under the same stamp: such a folder is listed anew on every look-up
    // until it has been still for longer than its file system's stamps are
    // coarse. Any thread may call this.

    enum class FolderEntry
    {
        Found,
        Missing,
        Unreadable, // no such folder, or it cannot be listed
    };

    // The entry of `folder` (a system path; empty: the working folder) whose
    // name is `lowerName` ignoring case, as it is written on disk; of several,
    // the least in code order.
    FolderEntry FindFolderEntryIgnoringCase(const std::string& folder, const WString& lowerName, std::string& found);

    // Where look-ups take a folder's status from: Platform::GetFileStatus
    // unless replaced (tests stand in a file system whose time stamps are
    // coarse); null restores it. Kept names are dropped.
    using FolderStatusSource = bool (*)(const std::string& folder, Platform::FileStatus& status);
    void SetFolderStatusSource(FolderStatusSource source);
}
