#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Core/WString.h"

namespace Veltrane
{
    class Stream;
}

namespace Veltrane::Core
{
    // Reads of a path look in one order: a web path through the web cache,
    // any other path on disk and then in every live package whose folder
    // holds it, the most recently loaded package first. The web cache and the
    // packages plug in here; until the package layer does, package entries
    // are simply not found.

    // What the file functions ask of a package. Names are inside the
    // package, lower-case, with "/" separators; the empty name is its root.
    class PackageSource
    {
    public:
        virtual ~PackageSource() = default;
        // The package file; its folder is where the package's names live.
        virtual WString GetPackagePath() const = 0;
        // 0 nothing, 1 a file, 2 a folder.
        virtual int FileType(const WString& name) = 0;
        virtual uint64_t FileSize(const WString& name) = 0;
        virtual std::vector<WString> LoadDir(const WString& name) = 0;
        virtual std::shared_ptr<Stream> ReadFile(const WString& name) = 0;
    };

    using PackageList = std::vector<std::shared_ptr<PackageSource>>;

    // The live packages, most recently loaded first. The package layer
    // installs the provider; null restores the empty list.
    void SetPackageProvider(PackageList (*provider)());
    PackageList GetLivePackages();

    // The web cache's side of FileType, ReadFile and CopyFile; the engine's
    // web cache (Files/WebPaths.h) unless replaced.
    struct WebPathHandlers
    {
        int (*fileType)(const WString& url) = nullptr;
        std::shared_ptr<Stream> (*readFile)(const WString& url, int flags) = nullptr;
        bool (*downloadFile)(const WString& url, const WString& destination) = nullptr;
    };
    void SetWebPathHandlers(const WebPathHandlers& handlers);
    const WebPathHandlers& GetWebPathHandlers();
    // DownloadFile without progress, as the handlers take it.
    bool WebDownloadFile(const WString& url, const WString& destination);
}
