#include "Files/FileLookup.h"

#include <atomic>

namespace Veltrane::Core
{
    namespace FileLookupDetail
    {
        std::atomic<PackageList (*)()> packageProvider{nullptr};
        WebPathHandlers webHandlers;
    }

    void SetPackageProvider(PackageList (*provider)())
    {
        FileLookupDetail::packageProvider.store(provider);
    }

    PackageList GetLivePackages()
    {
        auto provider = FileLookupDetail::packageProvider.load();
        return provider ? provider() : PackageList();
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
