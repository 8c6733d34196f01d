/*
 * Turns the changes the platform layer collects for a folder into engine events. The factory
 * resolves the path, opens the platform watch and starts a 500 ms timer, whose ticks call the
 * polling method. Each poll drains the pending changes and emits one event per change, on the
 * thread that called it.
 */
#include "Files/FileSystemWatcher.h"

#include <optional>

#include "Window/Events.h"
#include "Window/Timer.h"
#include "Files/FileSystem.h"
#include "Files/PathText.h"
#include "Platform/DirectoryWatch.h"

namespace Veltrane
{
    namespace FileSystemWatcherDetail
    {
        // Rename events have no name of their own.
        constexpr EventId FileRename = EventId(41);
    }

    // The public references are bound to the private fields, so callers read live values but
    // cannot assign them.
    FileSystemWatcher::FileSystemWatcher() : path(path_), recursive(recursive_)
    {
    }

    FileSystemWatcher::~FileSystemWatcher()
    {
        Platform::CloseDirectoryWatch(watch);
    }

    void FileSystemWatcher::Update()
    {
        if (!watch) return;
        // Holding a reference here keeps the watcher alive through the loop, even if a listener
        // drops another one.
        std::shared_ptr<Object> self = Self();
        for (const Platform::DirectoryChange& change : Platform::ReadDirectoryChanges(watch))
        {
            WString full = path_ + u"/" + WString(change.path);
            switch (change.kind)
            {
            case Platform::DirectoryChange::Created: EmitEvent(EVENT_FILECREATE, self, 0, 0, 0, 0, 0, nullptr, full); break;
            case Platform::DirectoryChange::Deleted: EmitEvent(EVENT_FILEDELETE, self, 0, 0, 0, 0, 0, nullptr, full); break;
            case Platform::DirectoryChange::Modified: EmitEvent(EVENT_FILECHANGE, self, 0, 0, 0, 0, 0, nullptr, full); break;
            case Platform::DirectoryChange::Renamed:
            {
                // With path_ "/w", renaming a.txt to b.txt sends data 8 and text
                // "/w/b.txt/w/a.txt"; a listener splits the text at 8.
                WString old = path_ + u"/" + WString(change.oldpath);
                EmitEvent(FileSystemWatcherDetail::FileRename, self, static_cast<int>(full.size()), 0, 0, 0, 0, nullptr,
                          full + old);
                break;
            }
            }
        }
    }

    std::shared_ptr<FileSystemWatcher> CreateFileSystemWatcher(const WString& path, bool recursive)
    {
        WString full = RealPath(path);
        // A web path is refused even if it can be read, as there is no folder on disk to watch.
        if (full.empty() || IsUrl(full) || FileType(full, true) == 0) return nullptr;
        // The folder as stored on disk, when it was named in another case.
        WString onDisk = CasedPath(full);
        auto watcher = std::make_shared<FileSystemWatcher>();
        // Event paths start with this spelling, while the platform watch opens the on-disk one, so
        // the two may differ in case.
        watcher->path_ = full;
        watcher->recursive_ = recursive;
        watcher->watch = Platform::OpenDirectoryWatch(Core::SystemPath(onDisk.empty() ? full : onDisk), recursive);
        // Leaving before the timer exists means a failed watcher is freed on return.
        if (!watcher->watch) return nullptr;
        // The timer's listener keeps the watcher alive, so a watcher nobody
        // holds still reports. The tick goes on to other listeners and the
        // queue.
        auto timer = CreateTimer(500);
        watcher->timer = timer;
        if (timer)
            ListenEvent(EVENT_TIMERTICK, timer,
                [](const Event&, std::shared_ptr<Object> extra) {
                    if (auto watched = std::dynamic_pointer_cast<FileSystemWatcher>(extra)) watched->Update();
                    return true;
                },
                watcher);
        return watcher;
    }
}
