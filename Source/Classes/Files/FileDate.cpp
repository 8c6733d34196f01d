/*
 * Converts between Unix seconds and UTC calendar fields through std::chrono, splitting a time into
 * whole days and the seconds within the day.
 */
#include "Files/FileDate.h"

#include <chrono>

namespace Veltrane
{
    FileDate UnixTimeToDate(int64_t seconds)
    {
        using namespace std::chrono;
        sys_seconds time{std::chrono::seconds(seconds)};
        // Rounds down, not toward zero: -1 second belongs to day -1 and gives 23:59:59 on 31
        // December 1969, where truncating would leave a negative clock.
        sys_days day = floor<days>(time);
        year_month_day calendar(day);
        hh_mm_ss<std::chrono::seconds> clock(time - day);
        FileDate date;
        date.year = static_cast<int>(calendar.year());
        date.month = static_cast<int>(static_cast<unsigned>(calendar.month()));
        date.day = static_cast<int>(static_cast<unsigned>(calendar.day()));
        date.hour = static_cast<int32_t>(clock.hours().count());
        date.minute = static_cast<int32_t>(clock.minutes().count());
        date.second = static_cast<int32_t>(clock.seconds().count());
        return date;
    }

    int64_t DateToUnixTime(const FileDate& date)
    {
        using namespace std::chrono;
        // The month must be 1 to 12, but a day past the month's end runs on: 31 April counts as 1
        // May.
        sys_days day{year(date.year) / month(static_cast<unsigned>(date.month)) / std::chrono::day(static_cast<unsigned>(date.day))};
        return day.time_since_epoch().count() * int64_t(86400) + int64_t(date.hour) * 3600 + int64_t(date.minute) * 60 +
               date.second;
    }

    FileDate CurrentDate()
    {
        using namespace std::chrono;
        return UnixTimeToDate(duration_cast<seconds>(system_clock::now().time_since_epoch()).count());
    }
}
