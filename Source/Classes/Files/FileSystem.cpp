#include "Files/FileSystem.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "Core/Print.h"
#include "Files/FileLookup.h"
#include "Files/FolderNames.h"
#include "Files/PathText.h"
#include "Files/Stream.h"
#include "Platform/FileSystem.h"

namespace Veltrane
{
    namespace FileSystemDetail
    {
        using Platform::EntryKind;
        using Platform::FileStatus;

        std::string JoinSystem(const std::string& folder, const std::string& name)
        {
            if (folder.empty()) return name;
            if (folder.back() == '/') return folder + name;
            return folder + "/" + name;
        }

        // The entry under which a system path exists when its components are
        // compared ignoring case, so that "Models/Crate.MDL" finds
        // models/crate.mdl. An exact component always wins; among several
        // matches the least in code order is taken. Empty when none exists.
        std::string FindIgnoringCase(const std::string& path)
        {
            if (path.empty()) return {};
            std::string result;
            size_t position = 0;
            if (path[0] == '/')
            {
                result = "/";
                position = 1;
            }
            while (position <= path.size())
            {
                size_t slash = path.find('/', position);
                if (slash == std::string::npos) slash = path.size();
                std::string part = path.substr(position, slash - position);
                position = slash + 1;
                if (part.empty()) continue;

                std::string exact = JoinSystem(result, part);
                FileStatus status;
                if (part == "." || part == ".." || Platform::GetLinkStatus(exact, status))
                {
                    result = exact;
                    continue;
                }

                WString wanted;
                std::string found;
                if (!Core::FromSystemPath(part, wanted) ||
                    Core::FindFolderEntryIgnoringCase(result, wanted.Lower(), found) != Core::FolderEntry::Found)
                    return {};
                result = JoinSystem(result, found);
            }
            return result;
        }

        // Where the path is on disk: as written, else (when allowed) found
        // ignoring case. False when nothing is there.
        bool FindOnDisk(const WString& path, bool ignoreCase, std::string& system, FileStatus& status)
        {
            system = Core::SystemPath(path);
            if (Platform::GetFileStatus(system, status)) return true;
            if (!ignoreCase) return false;
            system = FindIgnoringCase(system);
            return !system.empty() && Platform::GetFileStatus(system, status);
        }

        // A regular file on disk, found ignoring case when needed.
        bool FindDiskFile(const WString& path, std::string& system, FileStatus& status)
        {
            return FindOnDisk(path, true, system, status) && status.kind == EntryKind::File;
        }

        // Whether the system resolves the path as its text reads: no "." or
        // ".." components to resolve, and no empty ones.
        bool PlainPathText(std::u16string_view path)
        {
            size_t start = !path.empty() && (path[0] == u'/' || path[0] == u'\\') ? 1 : 0;
            while (start <= path.size())
            {
                size_t slash = path.find_first_of(u"/\\", start);
                if (slash == std::u16string_view::npos) slash = path.size();
                std::u16string_view part = path.substr(start, slash - start);
                if (part.empty() || part == u"." || part == u"..") return false;
                start = slash + 1;
            }
            return true;
        }

        // The folder of a package as paths in it begin (absolute), when a
        // path (absolute, lower case) lies in it: a plain text prefix.
        bool PackageFolderOf(const Core::PackageSource& package, const WString& lowerFull, WString& folder)
        {
            WString file = package.GetPackagePath();
            size_t slash = file.rfind(u'/');
            // A package's path is absolute and resolved once it is loaded:
            // its folder is the text before the last "/".
            if (file.starts_with(u"/") && PlainPathText(file) && file.find(u'\\') == WString::npos)
            {
                file.resize(slash == 0 ? 1 : slash);
                folder = std::move(file);
            }
            else
            {
                WString base = ExtractDir(file);
                folder = base.empty() ? CurrentDir() : RealPath(base);
            }
            if (folder.empty() || lowerFull.size() < folder.size()) return false;
            for (size_t i = 0; i < folder.size(); ++i)
                if (WString::LowerUnit(folder[i]) != lowerFull[i]) return false;
            return true;
        }

        // The name a package holds for a path (absolute, lower case) in its
        // folder: the path without that folder and one leading "/".
        WString PackageInnerName(const WString& lowerFull, const WString& folder)
        {
            size_t start = folder.size();
            if (start < lowerFull.size() && lowerFull[start] == u'/') ++start;
            return lowerFull.substr(start);
        }

        struct InPackage
        {
            std::shared_ptr<Core::PackageSource> package;
            WString folder; // the package's folder, as its paths begin
            WString inner;
            int type = 0; // 0: no package holds the path
        };

        // The first live package, most recently loaded first, that holds the
        // path (absolute; lower case) as a file or folder, or only as a file.
        InPackage FindInPackages(const WString& lowerFull, bool filesOnly)
        {
            InPackage found;
            if (lowerFull.empty()) return found;
            for (const auto& package : Core::GetLivePackages())
            {
                WString folder;
                if (!package || !PackageFolderOf(*package, lowerFull, folder)) continue;
                WString inner = PackageInnerName(lowerFull, folder);
                int type = package->FileType(inner);
                if (type == 0 || (filesOnly && type != 1)) continue;
                found.package = package;
                found.folder = std::move(folder);
                found.inner = std::move(inner);
                found.type = type;
                break;
            }
            return found;
        }

        // Whether the disk surely has nothing at a path that lies in the
        // folder of the package holding it: true when the path's first name
        // below that folder matches no entry there in any letter case, which
        // the folder's kept names tell at the cost of one status query.
        // Unsure (false) unless the path's text is what the system resolves
        // and begins with the package's folder as written.
        bool DiskLacks(const WString& path, const WString& full, const WString& lowerFull, const WString& folder)
        {
            if (!PlainPathText(path)) return false;
            size_t first = folder.ends_with(u"/") ? folder.size() : folder.size() + 1;
            if (full.size() <= first || !full.starts_with(folder) || full[first - 1] != u'/') return false;
            size_t end = full.find(u'/', first);
            if (end == WString::npos) end = full.size();
            std::string unused;
            return Core::FindFolderEntryIgnoringCase(Core::SystemPath(folder), lowerFull.substr(first, end - first),
                                                     unused) == Core::FolderEntry::Missing;
        }

        // Where a read finds a path: on disk (a regular file, and a folder
        // when `diskFolders`), else in the first live package that holds it
        // (a file, and a folder when `packageFolders`). The packages are
        // asked first: when the one that holds the path lies where the disk
        // surely has nothing of it, it answers without the disk being
        // searched ignoring case, and the answer is the one the disk-first
        // order gives.
        struct Location
        {
            int type = 0; // 0 nowhere, 1 a file, 2 a folder
            bool onDisk = false;
            std::string system;
            FileStatus status;
            InPackage inPackage; // asked whenever packages are
        };

        Location Locate(const WString& path, bool packages, bool ignoreCase, bool diskFolders, bool packageFolders)
        {
            Location where;
            if (packages)
            {
                WString full = RealPath(path);
                WString lowerFull = full.Lower();
                where.inPackage = FindInPackages(lowerFull, !packageFolders);
                if (where.inPackage.type != 0 && DiskLacks(path, full, lowerFull, where.inPackage.folder))
                {
                    where.type = where.inPackage.type;
                    return where;
                }
            }
            if (FindOnDisk(path, ignoreCase, where.system, where.status))
            {
                if (where.status.kind == EntryKind::File)
                    where.type = 1;
                else if (where.status.kind == EntryKind::Folder && diskFolders)
                    where.type = 2;
                where.onDisk = where.type != 0;
                if (where.onDisk) return where;
            }
            where.type = where.inPackage.type;
            return where;
        }

        int TypeOf(const WString& path, bool packages, bool ignoreCase)
        {
            if (IsUrl(path))
            {
                auto handler = Core::GetWebPathHandlers().fileType;
                return handler ? handler(path) : 0;
            }
            return Locate(path, packages, ignoreCase, true, true).type;
        }

        // A listed name and, for a name found on disk, its type as the
        // listing tells it (1 file, 2 folder; -1 when a status query must say).
        struct ListedName
        {
            WString name;
            int type = -1;
        };

        // The names in a folder, on disk and in packages, in the order the
        // folder gave them.
        std::vector<ListedName> GatherEntries(const WString& path, bool packages, bool ignoreCase)
        {
            std::vector<ListedName> entries;
            WString full = RealPath(path);
            std::string system;
            FileStatus status;
            std::vector<std::string> found;
            std::vector<EntryKind> kinds;
            if (!full.empty() && FindOnDisk(full, ignoreCase, system, status) && status.kind == EntryKind::Folder &&
                Platform::ListFolder(system, found, &kinds))
            {
                entries.reserve(found.size());
                for (size_t i = 0; i < found.size(); ++i)
                {
                    ListedName& entry = entries.emplace_back();
                    if (!Core::FromSystemPath(found[i], entry.name))
                    {
                        entries.pop_back();
                        Print(WString(u"Error: Skipped a file name that is not valid UTF-8 in \"") + full + u"\".");
                        continue;
                    }
                    entry.type = kinds[i] == EntryKind::File ? 1 : kinds[i] == EntryKind::Folder ? 2 : -1;
                }
            }
            if (packages && !full.empty())
            {
                WString lower = full.Lower();
                for (const auto& package : Core::GetLivePackages())
                {
                    if (!package) continue;
                    WString folder = ExtractDir(package->GetPackagePath()).Lower();
                    if (!lower.starts_with(folder)) continue;
                    WString inner = lower.substr(folder.size());
                    if (inner.starts_with(u"/")) inner.erase(0, 1);
                    for (WString& name : package->LoadDir(inner)) entries.push_back({std::move(name), -1});
                }
            }
            return entries;
        }

        // Listing order: ignoring case first, then by code for names that
        // differ only in case. Positions are sorted rather than the names,
        // and names are compared unit by unit without lower-case copies.
        std::vector<uint32_t> ListingOrder(const std::vector<ListedName>& entries)
        {
            std::vector<uint32_t> order(entries.size());
            for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
            std::sort(order.begin(), order.end(), [&](uint32_t left, uint32_t right) {
                const std::u16string& a = entries[left].name;
                const std::u16string& b = entries[right].name;
                const size_t common = std::min(a.size(), b.size());
                for (size_t i = 0; i < common; ++i)
                {
                    char16_t x = WString::LowerUnit(a[i]), y = WString::LowerUnit(b[i]);
                    if (x != y) return x < y;
                }
                if (a.size() != b.size()) return a.size() < b.size();
                return a < b;
            });
            return order;
        }

        std::vector<ListedName> ListEntries(const WString& path, bool packages, bool ignoreCase)
        {
            std::vector<ListedName> entries = GatherEntries(path, packages, ignoreCase);
            std::vector<ListedName> sorted;
            sorted.reserve(entries.size());
            for (uint32_t i : ListingOrder(entries)) sorted.push_back(std::move(entries[i]));
            return sorted;
        }

        std::vector<WString> ListOf(const WString& path, bool packages, bool ignoreCase)
        {
            std::vector<ListedName> entries = GatherEntries(path, packages, ignoreCase);
            std::vector<WString> names;
            names.reserve(entries.size());
            for (uint32_t i : ListingOrder(entries)) names.push_back(std::move(entries[i].name));
            return names;
        }

        struct NameIndex
        {
            WString folder;
            std::map<WString, WString> paths; // lower-case bare name -> full path
        };

        NameIndex& GetNameIndex()
        {
            static NameIndex index;
            return index;
        }

        // Depth first in listing order, so a later file of a name replaces an
        // earlier one. Folders reached twice (through a link) are skipped.
        void IndexFolder(NameIndex& index, const WString& folder, std::set<std::pair<uint64_t, uint64_t>>& visited)
        {
            for (const ListedName& entry : ListEntries(folder, true, true))
            {
                WString path = Core::JoinPath(folder, entry.name);
                // The listing's own type spares a status query per file; links
                // and names from packages are asked for.
                int type = entry.type >= 0 ? entry.type : TypeOf(path, true, true);
                if (type == 1)
                    index.paths[entry.name.Lower()] = path;
                else if (type == 2)
                {
                    // Only a link can lead back into a folder already indexed.
                    FileStatus status;
                    if (entry.type < 0 && Platform::GetFileStatus(Core::SystemPath(path), status) &&
                        !visited.insert({status.device, status.inode}).second)
                        continue;
                    IndexFolder(index, path, visited);
                }
            }
        }
    }

    int FileType(const WString& path, bool packages)
    {
        return FileSystemDetail::TypeOf(path, packages, true);
    }

    uint64_t FileSize(const WString& path, bool packages)
    {
        auto where = FileSystemDetail::Locate(path, packages, true, false, true);
        if (where.onDisk) return where.status.size;
        if (where.type != 0) return where.inPackage.package->FileSize(where.inPackage.inner);
        return 0;
    }

    int64_t FileTime(const WString& path, bool packages)
    {
        auto where = FileSystemDetail::Locate(path, packages, true, false, true);
        if (where.onDisk) return where.status.modified;
        if (where.type != 0) return FileTime(where.inPackage.package->GetPackagePath());
        return 0;
    }

    std::shared_ptr<Stream> ReadFile(const WString& path, int flags)
    {
        if (IsUrl(path))
        {
            auto handler = Core::GetWebPathHandlers().readFile;
            return handler ? handler(path, flags) : nullptr;
        }
        constexpr int skipPackages = 0x20000;
        // Only regular files: a folder would open and fail on reading, a pipe
        // or device could block.
        auto where = FileSystemDetail::Locate(path, !(flags & skipPackages), true, false, false);
        if (where.onDisk)
        {
            auto stream = Core::OpenFileStream(WString(where.system), Core::FileStreamMode::Read);
            if (stream)
            {
                stream->path = path;
                stream->lastoperation = 1;
                return stream;
            }
        }
        // A file on disk that cannot be opened leaves the packages to answer.
        if (where.inPackage.type != 1) return nullptr;
        auto stream = where.inPackage.package->ReadFile(where.inPackage.inner);
        if (stream) stream->readpermission = true;
        return stream;
    }

    std::shared_ptr<Stream> WriteFile(const WString& path)
    {
        WString full = RealPath(path);
        if (full.empty()) return nullptr;
        auto stream = Core::OpenFileStream(WString(Core::SystemPath(full)), Core::FileStreamMode::Write);
        if (!stream) return nullptr;
        stream->path = full;
        stream->lastoperation = 2;
        return stream;
    }

    std::shared_ptr<Stream> OpenFile(const WString& path)
    {
        if (FileType(path, true) != 1)
        {
            auto created = WriteFile(path);
            if (!created) return nullptr;
            created->Close();
        }
        std::string system;
        Platform::FileStatus status;
        if (!FileSystemDetail::FindDiskFile(path, system, status)) return nullptr;
        auto stream = Core::OpenFileStream(WString(system), Core::FileStreamMode::Update);
        if (!stream) return nullptr;
        stream->path.clear();
        stream->lastoperation = 2;
        return stream;
    }

    bool CreateFile(const WString& path)
    {
        auto stream = WriteFile(path);
        if (!stream) return false;
        stream->Close();
        return true;
    }

    bool CopyFile(const WString& source, const WString& destination)
    {
        if (IsUrl(source))
        {
            if (IsUrl(destination)) return false;
            auto download = Core::GetWebPathHandlers().downloadFile;
            return download && download(source, destination);
        }

        // The same file under two names (a link, "..", another spelling)
        // would be truncated by opening the destination before it is read.
        std::string sourceSystem;
        Platform::FileStatus sourceStatus, destinationStatus;
        bool onDisk = FileSystemDetail::FindOnDisk(source, true, sourceSystem, sourceStatus);
        WString target = RealPath(destination);
        if (onDisk && !target.empty() && Platform::GetFileStatus(Core::SystemPath(target), destinationStatus) &&
            destinationStatus.device == sourceStatus.device && destinationStatus.inode == sourceStatus.inode)
            RuntimeError(WString(u"CopyFile source and destination are the same."));

        WString from = FixPath(source);
        WString to = FixPath(destination);
        auto reader = ReadFile(from, 0);
        if (!reader)
        {
            Print(WString(u"Error: Failed to read file \"") + from + u"\".");
            return false;
        }
        auto writer = WriteFile(to);
        if (!writer)
        {
            Print(WString(u"Error: Failed to write file \"") + to + u"\".");
            return false;
        }
        uint8_t block[1024];
        uint64_t remaining = reader->GetSize();
        while (remaining > 0)
        {
            uint64_t count = remaining < sizeof(block) ? remaining : sizeof(block);
            reader->Read(block, count);
            writer->Write(block, count);
            remaining -= count;
        }
        writer->Close();
        // The copy keeps the source's permission bits; a package entry has
        // none, and its copy keeps the default, writable ones.
        if (onDisk && sourceStatus.kind == Platform::EntryKind::File)
            Platform::SetPermissions(Core::SystemPath(writer->path), sourceStatus.mode & 0777);
        return true;
    }

    WString CasedPath(const WString& path)
    {
        if (IsUrl(path) || path.empty()) return path;
        WString fixed = FixPath(path);
        std::vector<WString> parts = Core::SplitPath(fixed);
        WString result;
        size_t first = 0;
        if (fixed.starts_with(u"/"))
        {
            result = u"/";
            first = 1;
        }
        for (size_t i = first; i < parts.size(); ++i)
        {
            const WString& part = parts[i];
            if (part.empty()) continue;
            if (part == u"." || part == u"..")
            {
                result = Core::JoinPath(result, part);
                continue;
            }
            // An empty result lists the working folder.
            std::vector<WString> names = LoadDir(result, true);
            const WString* match = nullptr;
            if (std::find(names.begin(), names.end(), part) != names.end())
                match = &part;
            else
            {
                WString wanted = part.Lower();
                for (const WString& name : names)
                    if (name.Lower() == wanted)
                    {
                        match = &name;
                        break;
                    }
            }
            if (!match) return WString();
            result = Core::JoinPath(result, *match);
        }
        return result;
    }

    std::vector<WString> LoadDir(const WString& path, bool packages)
    {
        return FileSystemDetail::ListOf(path, packages, true);
    }

    bool CreateDir(const WString& path, bool recursive)
    {
        // Folders are made where the path says, with its letter case: a
        // folder that only matches ignoring case is a different folder.
        if (FileSystemDetail::TypeOf(path, true, false) == 2) return true;
        WString fixed = FixPath(path);
        if (!recursive) return Platform::MakeFolder(Core::SystemPath(fixed));
        WString partial;
        std::vector<WString> parts = Core::SplitPath(fixed);
        for (size_t i = 0; i < parts.size(); ++i)
        {
            partial = i == 0 ? parts[0] : partial + u"/" + parts[i];
            if (partial.empty()) continue; // the root of an absolute path
            if (FileSystemDetail::TypeOf(partial, true, false) == 2) continue;
            if (!Platform::MakeFolder(Core::SystemPath(partial))) return false;
        }
        return true;
    }

    bool DeleteDir(const WString& path, bool recursive)
    {
        if (recursive)
        {
            for (const WString& name : FileSystemDetail::ListOf(path, true, false))
            {
                WString child = path + u"/" + name;
                // Anything but a real folder goes as an entry of its own: a
                // link to a folder is removed, never followed into.
                Platform::FileStatus status;
                if (Platform::GetLinkStatus(Core::SystemPath(child), status) &&
                    status.kind != Platform::EntryKind::Folder && status.kind != Platform::EntryKind::File)
                {
                    if (!DeleteFile(child)) return false;
                    continue;
                }
                int type = FileSystemDetail::TypeOf(child, true, false);
                if (type == 1 && !DeleteFile(child)) return false;
                if (type == 2 && !DeleteDir(child, true)) return false;
            }
        }
        return Platform::RemoveFolder(Core::SystemPath(FixPath(path)));
    }

    bool DeleteFile(const WString& path)
    {
        WString full = RealPath(path);
        return !full.empty() && Platform::RemoveFile(Core::SystemPath(full));
    }

    bool RenameFile(const WString& oldpath, const WString& newpath)
    {
        WString from = RealPath(oldpath);
        WString to = RealPath(newpath);
        return !from.empty() && !to.empty() && Platform::RenameEntry(Core::SystemPath(from), Core::SystemPath(to));
    }

    bool Core::ReplaceFile(const WString& temporary, const WString& target)
    {
        WString from = RealPath(temporary);
        WString to = RealPath(target);
        return !from.empty() && !to.empty() && Platform::ReplaceEntry(Core::SystemPath(from), Core::SystemPath(to));
    }

    bool FileHidden(const WString& path)
    {
        std::string system;
        Platform::FileStatus status;
        if (!FileSystemDetail::FindOnDisk(path, true, system, status)) return false;
        return StripDir(RealPath(path)).starts_with(u".");
    }

    // Hidden files are dot files here: hiding or showing one would rename
    // it, which callers do not expect, so both report failure.
    bool HideFile(const WString&)
    {
        return false;
    }

    bool ShowFile(const WString&)
    {
        return false;
    }

    WString FindFile(const WString& name)
    {
        auto& index = FileSystemDetail::GetNameIndex();
        WString folder = CurrentDir();
        if (index.paths.empty() || index.folder != folder)
        {
            index.folder = folder;
            index.paths.clear();
            std::set<std::pair<uint64_t, uint64_t>> visited;
            Platform::FileStatus status;
            if (Platform::GetFileStatus(Core::SystemPath(folder), status)) visited.insert({status.device, status.inode});
            if (!folder.empty()) FileSystemDetail::IndexFolder(index, folder, visited);
        }
        auto found = index.paths.find(name.Lower());
        if (found == index.paths.end() || FileType(found->second, true) != 1) return WString();
        return found->second;
    }
}
