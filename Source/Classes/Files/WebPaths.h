#pragma once

#include <memory>

#include "Core/Object.h"
#include "Core/WString.h"

namespace Veltrane
{
    class Stream;

    // Told the fraction of the download done so far (0 while the server has
    // not said how much comes) and the extra object given to DownloadFile;
    // returning false cancels the download.
    using DownloadCallback = bool (*)(float fraction, std::shared_ptr<Object> extra);

    // Downloads an "http://", "https://" or "ftp://" address into a file
    // whose folder exists. Spaces are sent as "%20", "+" as "%2B" and each
    // "\" as "//"; nothing else is encoded. The file appears only when the
    // whole download succeeded. Blocks; the callback runs on this thread.
    bool DownloadFile(const WString& url, const WString& destination, DownloadCallback callback = nullptr,
                      std::shared_ptr<Object> extra = nullptr);

    namespace Core
    {
        // Where a web path lives in the per-user web cache: the cache folder,
        // "/Veltrane/WebCache/", the scheme and the rest of the address as
        // folders and file name. Empty when the address has a "." or ".."
        // component or an empty one, or when there is no cache folder: such
        // an address is never fetched.
        WString WebCachePath(const WString& url);

        // The web cache's side of FileType and ReadFile: a web path that is
        // not cached yet is downloaded first. With LOAD_UNMANAGED (1) in the
        // flags, ReadFile downloads again and replaces the cached copy.
        int WebFileType(const WString& url);
        std::shared_ptr<Stream> WebReadFile(const WString& url, int flags);
    }
}
