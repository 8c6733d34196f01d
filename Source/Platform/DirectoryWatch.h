#pragma once

#include <string>
#include <vector>

namespace Veltrane::Platform
{
    // Changes under a folder, gathered by the system between polls.
    struct DirectoryWatch;

    struct DirectoryChange
    {
        enum Kind
        {
            Created,
            Deleted,
            Modified,
            Renamed
        };
        Kind kind = Created;
        std::string path;    // relative to the watched folder, "/" separated
        std::string oldpath; // for Renamed: the path before
    };

    // Starts watching a folder (UTF-8, "/" separated) and, when recursive,
    // every folder below it, also those made later. Null when the path is
    // no folder or cannot be watched.
    DirectoryWatch* OpenDirectoryWatch(const std::string& folder, bool recursive);
    void CloseDirectoryWatch(DirectoryWatch* watch);

    // The changes since the last call, in order, without waiting. A rename
    // inside the watched tree is one change; a move into or out of it is a
    // creation or a deletion. When the system lost changes because too many
    // came at once, none of that batch is reported.
    std::vector<DirectoryChange> ReadDirectoryChanges(DirectoryWatch* watch);
}
