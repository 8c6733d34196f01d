/*
 * Collects changes inside a folder, and optionally its whole subtree, from inotify. An inotify
 * watch covers one folder, so a recursive watch holds one descriptor per folder and maps each to a
 * relative path, from which event paths are built. After opening, the caller polls for changes and
 * finally closes the watch. Each poll drains the queue without waiting, joins the two halves of a
 * move into one rename, and updates the map as folders appear, move or vanish.
 */
#include "Platform/DirectoryWatch.h"

#include <dirent.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <unordered_map>

namespace Veltrane::Platform
{
    struct DirectoryWatch
    {
        // Stays -1 when inotify cannot start, which CloseDirectoryWatch checks before closing.
        int fd = -1;
        std::string root;
        bool recursive = false;
        // The root itself has the empty string as its path.
        std::unordered_map<int, std::string> folders; // watch descriptor -> folder relative to the root
    };

    namespace DirectoryWatchDetail
    {
        // IN_ONLYDIR and IN_DONT_FOLLOW together refuse symbolic links, so a link back up the tree
        // cannot make AddTree loop.
        constexpr uint32_t FolderMask =
            IN_CREATE | IN_DELETE | IN_MODIFY | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR | IN_DONT_FOLLOW;

        std::string Join(const std::string& folder, const std::string& name)
        {
            return folder.empty() ? name : folder + "/" + name;
        }

        std::string Absolute(const DirectoryWatch& watch, const std::string& relative)
        {
            return relative.empty() ? watch.root : watch.root + "/" + relative;
        }

        // Watches a folder and, when recursive, the folders below it.
        bool AddTree(DirectoryWatch& watch, const std::string& relative)
        {
            // False means this folder itself could not be watched; failures further down are
            // ignored.
            std::string path = Absolute(watch, relative);
            // The watch comes before the listing, so a subfolder made in between is either listed
            // or reported as an event, perhaps both. Adding a folder twice is harmless: inotify
            // returns the same descriptor and the map entry is just rewritten.
            int wd = inotify_add_watch(watch.fd, path.c_str(), FolderMask);
            if (wd < 0) return false;
            watch.folders[wd] = relative;
            if (!watch.recursive) return true;
            DIR* dir = opendir(path.c_str());
            if (!dir) return true;
            while (dirent* entry = readdir(dir))
            {
                std::string name = entry->d_name;
                if (name == "." || name == "..") continue;
                bool folder = entry->d_type == DT_DIR;
                // Some file systems do not fill in the entry type. lstat does not follow links, so
                // a link to a folder is not taken for one.
                if (entry->d_type == DT_UNKNOWN)
                {
                    struct stat st;
                    folder = lstat((path + "/" + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
                }
                if (folder) AddTree(watch, Join(relative, name));
            }
            closedir(dir);
            return true;
        }

        bool Below(const std::string& path, const std::string& folder)
        {
            // The slash check keeps siblings apart: "ab/x" is not below "a", but "a/x" is.
            return path == folder || (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
                                      path[folder.size()] == '/');
        }

        // A folder moved inside the tree: its watches follow it.
        void RenameFolders(DirectoryWatch& watch, const std::string& from, const std::string& to)
        {
            // With from "a" and to "b", "a" becomes "b" and "a/x" becomes "b/x".
            for (auto& [wd, folder] : watch.folders)
                if (Below(folder, from)) folder = to + folder.substr(from.size());
        }

        // A folder moved out of the tree: nothing below it is ours any more.
        void ForgetFolders(DirectoryWatch& watch, const std::string& gone)
        {
            for (auto it = watch.folders.begin(); it != watch.folders.end();)
            {
                if (!gone.empty() && Below(it->second, gone))
                {
                    // Removing a watch queues an IN_IGNORED event; its descriptor is no longer in
                    // the map by then, so the reader skips it.
                    inotify_rm_watch(watch.fd, it->first);
                    it = watch.folders.erase(it);
                }
                else
                    ++it;
            }
        }
    }

    DirectoryWatch* OpenDirectoryWatch(const std::string& folder, bool recursive)
    {
        auto* watch = new DirectoryWatch;
        // Non-blocking, so that reading an empty queue fails at once instead of waiting for the
        // next change.
        watch->fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        watch->root = folder;
        while (watch->root.size() > 1 && watch->root.back() == '/') watch->root.pop_back();
        watch->recursive = recursive;
        if (watch->fd < 0 || !DirectoryWatchDetail::AddTree(*watch, std::string()))
        {
            CloseDirectoryWatch(watch);
            return nullptr;
        }
        return watch;
    }

    void CloseDirectoryWatch(DirectoryWatch* watch)
    {
        if (!watch) return;
        // Closing the inotify descriptor also releases every watch made through it.
        if (watch->fd >= 0) close(watch->fd);
        delete watch;
    }

    std::vector<DirectoryChange> ReadDirectoryChanges(DirectoryWatch* watch)
    {
        using namespace DirectoryWatchDetail;
        std::vector<DirectoryChange> changes;
        if (!watch) return changes;

        // A moved-away entry waits for its new name (the same cookie) among
        // the events that follow; it stays a deletion when none comes.
        struct PendingMove
        {
            size_t index;
            bool folder;
        };
        // Keyed by cookie. The stored index stays valid because changes only grows during the
        // loop; replaced entries are marked, not erased.
        std::map<uint32_t, PendingMove> moves;
        // Runs parallel to changes, one flag per entry.
        std::vector<bool> dropped;
        bool overflowed = false;

        alignas(inotify_event) char buffer[65536];
        for (;;)
        {
            ssize_t length = read(watch->fd, buffer, sizeof(buffer));
            if (length < 0 && errno == EINTR) continue;
            // An empty queue ends here, with read failing with EAGAIN.
            if (length <= 0) break;
            for (char* at = buffer; at < buffer + length;)
            {
                auto* event = reinterpret_cast<inotify_event*>(at);
                // Step forward first, so that each continue below moves on to the next event. The
                // length covers the name with its padding.
                at += sizeof(inotify_event) + event->len;
                // Tested before the lookup, since an overflow event belongs to no watch.
                if (event->mask & IN_Q_OVERFLOW)
                {
                    overflowed = true;
                    continue;
                }
                auto folder = watch->folders.find(event->wd);
                if (folder == watch->folders.end()) continue;
                // The kernel has dropped this watch, for example because the folder was deleted.
                if (event->mask & IN_IGNORED)
                {
                    watch->folders.erase(folder);
                    continue;
                }
                if (event->len == 0) continue; // about the watched folder itself
                std::string path = Join(folder->second, event->name);
                bool isFolder = (event->mask & IN_ISDIR) != 0;

                DirectoryChange change;
                change.path = path;
                if (event->mask & IN_CREATE)
                {
                    change.kind = DirectoryChange::Created;
                    // Subfolders may already exist inside the new folder, so the whole tree below
                    // it is added.
                    if (isFolder && watch->recursive) AddTree(*watch, path);
                }
                else if (event->mask & IN_DELETE)
                    change.kind = DirectoryChange::Deleted;
                else if (event->mask & IN_MODIFY)
                    change.kind = DirectoryChange::Modified;
                else if (event->mask & IN_MOVED_FROM)
                {
                    change.kind = DirectoryChange::Deleted;
                    moves[event->cookie] = {changes.size(), isFolder};
                }
                else if (event->mask & IN_MOVED_TO)
                {
                    auto from = moves.find(event->cookie);
                    if (from != moves.end())
                    {
                        // Moving "a.txt" to "b.txt" first records a deletion of "a.txt"; that
                        // entry is dropped here and one rename with oldpath "a.txt" takes its
                        // place.
                        change.kind = DirectoryChange::Renamed;
                        change.oldpath = changes[from->second.index].path;
                        dropped[from->second.index] = true;
                        if (from->second.folder) RenameFolders(*watch, change.oldpath, path);
                        moves.erase(from);
                    }
                    else
                    {
                        // No matching departure was seen, so the entry came from outside the
                        // watched folders and counts as new.
                        change.kind = DirectoryChange::Created;
                        if (isFolder && watch->recursive) AddTree(*watch, path);
                    }
                }
                else
                    continue;
                changes.push_back(change);
                dropped.push_back(false);
            }
        }

        // Done only after the queue is drained, because the matching arrival could still have
        // followed. What remains has left the tree, and its events would carry stale paths.
        for (const auto& [cookie, move] : moves)
            if (move.folder) ForgetFolders(*watch, changes[move.index].path);
        // Events were lost, so the incomplete list is discarded whole.
        if (overflowed)
        {
            // Folders made meanwhile may have gone unseen: look again.
            if (watch->recursive) AddTree(*watch, std::string());
            return {};
        }
        std::vector<DirectoryChange> kept;
        for (size_t i = 0; i < changes.size(); ++i)
            if (!dropped[i]) kept.push_back(std::move(changes[i]));
        return kept;
    }
}
