#pragma once

#include <cstdint>

namespace Veltrane
{
    // A calendar time, UTC, to the second.
    struct FileDate
    {
        int32_t year = 0;
        int32_t month = 0; // 1-12
        int32_t day = 0;
        int32_t hour = 0;
        int32_t minute = 0;
        int32_t second = 0;
    };

    FileDate UnixTimeToDate(int64_t seconds);
    int64_t DateToUnixTime(const FileDate& date);
    // The system time in whole seconds.
    FileDate CurrentDate();
}
