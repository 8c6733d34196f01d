/*
 * Fetches one address into a file through libcurl, blocking the caller until the transfer ends.
 * The body is streamed into a uniquely named file in the destination's own folder, and a rename
 * gives it the final name once the transfer and the close have both succeeded. During
 * curl_easy_perform, curl calls back on the same thread, once for each piece of data and
 * repeatedly for progress, and either callback can end the transfer through its return value.
 */
#include "Platform/Download.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <random>

#include <curl/curl.h>

namespace Veltrane::Platform
{
    namespace DownloadDetail
    {
        void InitCurl()
        {
            // Threads that start their first downloads together wait here until the one global
            // initialisation is done, so it has to come before curl_easy_init.
            static std::once_flag once;
            std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
        }

        // A new file beside the destination, made with the usual permissions
        // (the umask applies) and a name nobody else holds.
        FILE* CreateTemporaryBeside(const std::string& destination, std::string& name)
        {
            std::random_device device;
            std::mt19937_64 random((static_cast<uint64_t>(device()) << 32) ^ device());
            for (int attempt = 0; attempt < 100; ++attempt)
            {
                // The suffix takes 5 characters, 16 hex digits and the terminator, 22 bytes in
                // all.
                char suffix[24];
                std::snprintf(suffix, sizeof(suffix), ".part%016llx", static_cast<unsigned long long>(random()));
                name = destination + suffix;
                // O_EXCL makes the call fail when the name exists, even as a dangling link, so no
                // other file is ever written over.
                int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
                if (fd >= 0)
                {
                    FILE* file = fdopen(fd, "wb");
                    if (file) return file;
                    close(fd);
                    unlink(name.c_str());
                    return nullptr;
                }
                // Only a name already taken is worth another try; a missing folder would fail the
                // same way each time.
                if (errno != EEXIST) return nullptr;
            }
            return nullptr;
        }

        // curl wants the number of bytes taken, and a number other than the one it passed aborts
        // the transfer.
        size_t WriteToFile(char* data, size_t size, size_t count, void* file)
        {
            return std::fwrite(data, size, count, static_cast<FILE*>(file)) * size;
        }

        int ReportProgress(void* context, curl_off_t total, curl_off_t received, curl_off_t, curl_off_t)
        {
            const auto& progress = *static_cast<const DownloadProgress*>(context);
            bool keepGoing = progress(received > 0 ? static_cast<uint64_t>(received) : 0,
                                      total > 0 ? static_cast<uint64_t>(total) : 0);
            // A nonzero result makes curl_easy_perform fail, which sends a cancelled download down
            // the same path as a broken one.
            return keepGoing ? 0 : 1;
        }
    }

    bool DownloadUrl(const std::string& url, const std::string& destination, const DownloadProgress& progress)
    {
        using namespace DownloadDetail;
        if (url.empty() || destination.empty()) return false;
        InitCurl();
        CURL* curl = curl_easy_init();
        if (!curl) return false;
        std::string temporary;
        FILE* file = CreateTemporaryBeside(destination, temporary);
        if (!file)
        {
            curl_easy_cleanup(curl);
            return false;
        }

        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https,ftp");
        curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https,ftp");
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 20L);
        curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &WriteToFile);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, file);
        if (progress)
        {
            // curl reports no progress unless this is switched off.
            curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
            curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &ReportProgress);
            curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &progress);
        }
        bool succeeded = curl_easy_perform(curl) == CURLE_OK;
        curl_easy_cleanup(curl);

        // Buffered data may reach the disk only here, so a full disk can show up this late; hence
        // the close before the rename.
        if (std::fclose(file) != 0) succeeded = false;
        if (succeeded && std::rename(temporary.c_str(), destination.c_str()) == 0) return true;
        unlink(temporary.c_str());
        return false;
    }
}
