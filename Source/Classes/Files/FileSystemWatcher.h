#pragma once

#include <memory>

#include "Core/Object.h"
#include "Core/WString.h"

namespace Veltrane
{
    namespace Platform
    {
        struct DirectoryWatch;
    }

    // Reports changes under a folder as events whose source is the watcher
    // and whose text is the full path: EVENT_FILECREATE, EVENT_FILEDELETE,
    // EVENT_FILECHANGE, and 41 for a rename, whose data is the length of the
    // new full path and whose text is the new full path followed by the old.
    class FileSystemWatcher : public Object
    {
    public:
        // The watched folder: absolute, with "/" separators.
        const WString& path;
        // Whether the folders below it are watched too.
        const bool& recursive;

        FileSystemWatcher();
        FileSystemWatcher(const FileSystemWatcher&) = delete;
        FileSystemWatcher& operator=(const FileSystemWatcher&) = delete;
        ~FileSystemWatcher() override;

        // Emits the events of the changes since the last poll; never waits.
        // A timer polls every half second while the main thread handles its
        // messages, so the application need not; without a display there
        // is no timer, and the application polls.
        virtual void Update();

    private:
        WString path_;
        bool recursive_ = true;
        Platform::DirectoryWatch* watch = nullptr;
        std::shared_ptr<Object> timer;

        friend std::shared_ptr<FileSystemWatcher> CreateFileSystemWatcher(const WString& path, bool recursive);
    };

    // A watcher of the folder, or null when there is no such folder or it
    // cannot be watched. It lives as long as the process: its timer keeps it.
    std::shared_ptr<FileSystemWatcher> CreateFileSystemWatcher(const WString& path, bool recursive = true);
}
