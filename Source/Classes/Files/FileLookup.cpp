/*
 * Holds the hooks through which file lookups reach packages and the web: a provider function that
 * lists live packages, and a table of web handlers that starts with the engine's own.
 */
#include "Files/FileLookup.h"

#include <atomic>

#include "Files/WebPaths.h"

namespace Veltrane::Core
{
    namespace FileLookupDetail
    {
        std::atomic<PackageList (*)()> packageProvider{nullptr};
        WebPathHandlers webHandlers{&WebFileType, &WebReadFile, &WebDownloadFile};
    }

    void SetPackageProvider(PackageList (*provider)())
    {
        FileLookupDetail::packageProvider.store(provider);
    }

    PackageList GetLivePackages()
    {
        // Loaded once, so a provider reset to null after the test cannot be called as null.
        auto provider = FileLookupDetail::packageProvider.load();
        return provider ? provider() : PackageList();
    }

    bool WebDownloadFile(const WString& url, const WString& destination)
    {
        return DownloadFile(url, destination);
    }

    void SetWebPathHandlers(const WebPathHandlers& handlers)
    {
        FileLookupDetail::webHandlers = handlers;
    }

    const WebPathHandlers& GetWebPathHandlers()
    {
        return FileLookupDetail::webHandlers;
    }
}
