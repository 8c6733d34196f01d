#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace Veltrane::Platform
{
    // Told how many bytes have arrived and how many are expected (0 when the
    // server does not say); returning false cancels the transfer.
    using DownloadProgress = std::function<bool(uint64_t received, uint64_t total)>;

    // Fetches an http, https or ftp address into a file, following
    // redirects to those schemes only; an HTTP error status is a failure.
    // The file is written under a temporary name beside the destination and
    // takes the destination's name only when the whole transfer succeeded,
    // so a failed or cancelled download never leaves a partial file behind
    // (nor replaces an older copy). The destination's folder must exist.
    // Blocks; the progress function runs on the calling thread.
    bool DownloadUrl(const std::string& url, const std::string& destination, const DownloadProgress& progress);
}
