/*
 * Maps web addresses onto files in a per-user cache and downloads those that are not there yet.
 * WebFileType and WebReadFile both turn the address into a cache path first, give up when that
 * path is empty, and make sure the folder exists before DownloadFile writes into it. From then on
 * the cached copy is handled like a local file, except that its stream carries the address as its
 * path.
 */
#include "Files/WebPaths.h"

#include <string>
#include <string_view>

#include "Core/LoadFlags.h"
#include "Core/Print.h"
#include "Files/FileSystem.h"
#include "Files/PathText.h"
#include "Files/Stream.h"
#include "Platform/Download.h"
#include "Platform/Paths.h"

namespace Veltrane
{
    namespace WebPathsDetail
    {
        // Works in one pass over the UTF-8 bytes, so the percent signs it adds are not encoded
        // again: "a b+c" becomes "a%20b%2Bc". A "%" already in the address goes through unchanged.
        std::string PrepareUrl(const WString& url)
        {
            std::string prepared;
            for (char c : url.ToUtf8())
            {
                if (c == '\\')
                    prepared += "//";
                else if (c == ' ')
                    prepared += "%20";
                else if (c == '+')
                    prepared += "%2B";
                else
                    prepared += c;
            }
            return prepared;
        }

        // The cache folder of a web path, made when missing; false after
        // printing the error when it cannot be made.
        bool EnsureCacheFolder(const WString& cachePath)
        {
            WString folder = ExtractDir(cachePath);
            if (FileType(folder, true) == 2 || CreateDir(folder, true)) return true;
            Print(WString(u"Error: Failed to create directory \"") + folder + u"\".");
            return false;
        }

        WString CachePathOrReport(const WString& url)
        {
            WString path = Core::WebCachePath(url);
            if (path.empty()) Print(WString(u"Error: Web path \"") + url + u"\" cannot be kept in the web cache.");
            return path;
        }

        std::shared_ptr<Stream> OpenCached(const WString& cachePath, const WString& url)
        {
            auto stream = ReadFile(cachePath, 0);
            // The stream reads the cache file but is named after the address, so its path shows
            // the web path and not the cache location.
            if (stream) stream->path = url;
            return stream;
        }
    }

    bool DownloadFile(const WString& url, const WString& destination, DownloadCallback callback,
                      std::shared_ptr<Object> extra)
    {
        Platform::DownloadProgress progress;
        // `extra` is captured by reference, which holds because the download blocks inside this
        // call while the parameter is alive. Without a callback `progress` stays empty.
        if (callback)
            progress = [callback, &extra](uint64_t received, uint64_t total) {
                float fraction = total == 0 ? 0.0f : static_cast<float>(received) / static_cast<float>(total);
                return callback(fraction, extra);
            };
        return Platform::DownloadUrl(WebPathsDetail::PrepareUrl(url), Core::SystemPath(destination), progress);
    }

    namespace Core
    {
        WString WebCachePath(const WString& url)
        {
            static constexpr std::u16string_view schemes[] = {u"http://", u"https://", u"ftp://"};
            std::u16string_view text(url);
            for (std::u16string_view prefix : schemes)
            {
                if (!text.starts_with(prefix)) continue;
                // Backslashes are turned into slashes before the split, so the component check and
                // the returned path work on the same text.
                std::u16string rest(text.substr(prefix.size()));
                for (char16_t& c : rest)
                    if (c == u'\\') c = u'/';
                // Every component must name a file or folder below the
                // scheme's folder: nothing empty (which would also make the
                // rest absolute), nothing that climbs or stays put.
                for (const WString& part : SplitPath(WString(rest)))
                    if (part.empty() || part == u"." || part == u".." || part.find(u'\0') != std::u16string::npos)
                        return WString();
                std::string cache = Platform::CacheFolder();
                if (cache.empty()) return WString();
                WString scheme(std::u16string(prefix.substr(0, prefix.size() - 3)));
                return WString(cache) + u"/Veltrane/WebCache/" + scheme + u"/" + WString(rest);
            }
            return WString();
        }

        int WebFileType(const WString& url)
        {
            WString cachePath = WebPathsDetail::CachePathOrReport(url);
            if (cachePath.empty()) return 0;
            if (FileType(cachePath, true) == 1) return 1;
            if (!WebPathsDetail::EnsureCacheFolder(cachePath)) return 0;
            return DownloadFile(url, cachePath) ? 1 : 0;
        }

        std::shared_ptr<Stream> WebReadFile(const WString& url, int flags)
        {
            WString cachePath = WebPathsDetail::CachePathOrReport(url);
            if (cachePath.empty()) return nullptr;
            if (!(flags & LOAD_UNMANAGED) && FileType(cachePath, true) == 1)
            {
                // A cached file that cannot be opened is not an error yet; control falls through
                // and downloads it again.
                if (auto stream = WebPathsDetail::OpenCached(cachePath, url)) return stream;
            }
            if (!WebPathsDetail::EnsureCacheFolder(cachePath)) return nullptr;
            if (!DownloadFile(url, cachePath)) return nullptr;
            return WebPathsDetail::OpenCached(cachePath, url);
        }
    }
}
