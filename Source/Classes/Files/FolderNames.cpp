#include "Files/FolderNames.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Files/PathText.h"
#include "Platform/FileSystem.h"

namespace Veltrane::Core
{
    namespace FolderNamesDetail
    {
        // How long a folder must have been still before its names are kept.
        // Stamps with nanoseconds come from the kernel's tick clock, a few
        // milliseconds coarse; stamps in whole seconds may be two seconds
        // coarse (FAT).
        constexpr int64_t FineStampMargin = 100'000'000;
        constexpr int64_t CoarseStampMargin = 2'100'000'000;
        // Past this many folders the kept names are dropped and gathered anew.
        constexpr size_t MostFolders = 1024;

        struct Listing
        {
            uint64_t device = 0;
            uint64_t inode = 0;
            int64_t changed = 0;
            std::unordered_map<WString, std::string> names; // lower case -> as on disk
        };

        struct Cache
        {
            std::mutex mutex;
            std::unordered_map<std::string, std::shared_ptr<const Listing>> folders;
        };

        Cache& TheCache()
        {
            static Cache cache;
            return cache;
        }

        std::atomic<FolderStatusSource> statusSource{&Platform::GetFileStatus};

        bool Matches(const Listing& listing, const Platform::FileStatus& status)
        {
            return listing.device == status.device && listing.inode == status.inode && listing.changed == status.changed;
        }

        // Whether any later change to the folder will show as another stamp.
        bool Settled(const Platform::FileStatus& status)
        {
            int64_t margin = status.changed % 1'000'000'000 == 0 ? CoarseStampMargin : FineStampMargin;
            return Platform::FileClockNanoseconds() - status.changed >= margin;
        }

        std::shared_ptr<Listing> List(const std::string& folder, const Platform::FileStatus& status)
        {
            std::vector<std::string> names;
            if (!Platform::ListFolder(folder.empty() ? "." : folder, names)) return nullptr;
            auto listing = std::make_shared<Listing>();
            listing->device = status.device;
            listing->inode = status.inode;
            listing->changed = status.changed;
            listing->names.reserve(names.size());
            for (std::string& name : names)
            {
                WString decoded;
                if (!FromSystemPath(name, decoded)) continue;
                auto [at, added] = listing->names.try_emplace(decoded.Lower(), name);
                if (added) continue;
                // Names equal but for case: the least in code order, whatever
                // order the folder lists them in.
                WString kept;
                FromSystemPath(at->second, kept);
                if (decoded < kept) at->second = std::move(name);
            }
            return listing;
        }
    }

    FolderEntry FindFolderEntryIgnoringCase(const std::string& folder, const WString& lowerName, std::string& found)
    {
        using namespace FolderNamesDetail;
        // The status is taken before the folder is listed: a change made
        // while it is listed then shows as a new stamp at the next look-up.
        Platform::FileStatus status;
        if (!statusSource.load()(folder.empty() ? "." : folder, status) || status.kind != Platform::EntryKind::Folder)
            return FolderEntry::Unreadable;
        Cache& cache = TheCache();
        std::shared_ptr<const Listing> listing;
        {
            std::lock_guard lock(cache.mutex);
            auto kept = cache.folders.find(folder);
            if (kept != cache.folders.end())
            {
                if (Matches(*kept->second, status))
                    listing = kept->second;
                else
                    cache.folders.erase(kept);
            }
        }
        if (!listing)
        {
            const bool settled = Settled(status);
            auto made = List(folder, status);
            if (!made) return FolderEntry::Unreadable;
            if (settled)
            {
                std::lock_guard lock(cache.mutex);
                if (cache.folders.size() >= MostFolders) cache.folders.clear();
                cache.folders[folder] = made;
            }
            listing = std::move(made);
        }
        auto match = listing->names.find(lowerName);
        if (match == listing->names.end()) return FolderEntry::Missing;
        found = match->second;
        return FolderEntry::Found;
    }

    void SetFolderStatusSource(FolderStatusSource source)
    {
        using namespace FolderNamesDetail;
        statusSource.store(source ? source : &Platform::GetFileStatus);
        Cache& cache = TheCache();
        std::lock_guard lock(cache.mutex);
        cache.folders.clear();
    }
}
