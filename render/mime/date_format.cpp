// Date texts from the platform's local-time breakdown of a TIMEDATE.
#include "render/mime/date_format.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "zvp/time.h"

namespace {

constexpr const char *kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char *kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Breaks the time into local fields, or into UTC fields when `utc` is set.
bool Breakdown(const TIMEDATE *time, bool utc, TIME &tm) {
    tm = TIME{};
    tm.GM = *time;
    if (utc) return !TimeGMToLocalZone(&tm);  // zone 0, no daylight saving
    return !TimeGMToLocal(&tm);
}

// The offset east of UTC as sign, hours and minutes. The platform's zone is the
// distance west: whole hours below 100, minutes in the hundreds (-3005 is 5 h 30 east).
// Daylight saving adds one hour to the whole offset, so +13 with daylight saving is
// +14 and a zone with minutes keeps them.
struct ZoneOffset {
    char sign;
    int hours;
    int minutes;
};

ZoneOffset OffsetOf(int zone, bool dst) {
    int west = std::abs(zone);
    int total = (west % 100) * 60 + west / 100;  // minutes of the distance
    if (zone > 0) total = -total;                // east of UTC is positive
    if (dst) total += 60;
    ZoneOffset z{total < 0 ? '-' : '+', std::abs(total) / 60, std::abs(total) % 60};
    return z;
}

// "+0100" (or "+01:00" with a colon).
int PrintZone(char *out, size_t room, const TIME &tm, bool colon) {
    ZoneOffset z = OffsetOf(tm.zone, tm.dst != 0);
    return std::snprintf(out, room, colon ? "%c%02d:%02d" : "%c%02d%02d", z.sign, z.hours, z.minutes);
}

}  // namespace

int ConvertTIMEDATEToSMTPDate(const TIMEDATE *time, char *text) {
    if (!text) return 0;
    text[0] = '\0';
    TIME tm;
    if (!time || !Breakdown(time, false, tm)) return 0;
    const char *day = tm.weekday >= 1 && tm.weekday <= 7 ? kWeekdays[tm.weekday - 1] : "???";
    const char *month = tm.month >= 1 && tm.month <= 12 ? kMonths[tm.month - 1] : "???";
    int n = std::snprintf(text, kDateTextSize, "%s, %2d %s %4d %02d:%02d:%02d ", day, tm.day, month, tm.year,
                          tm.hour, tm.minute, tm.second);
    if (n > 0 && static_cast<size_t>(n) < kDateTextSize) PrintZone(text + n, kDateTextSize - n, tm, false);
    return 1;
}

int ConvertTIMEDATEToISODate(const TIMEDATE *time, char *text, WORD *length, WORD form) {
    if (!time || !text || !length || form > 7) return 0;
    text[0] = '\0';
    *length = 0;
    bool utc = form == 4 || form == 5 || form == 7;
    TIME tm;
    if (!Breakdown(time, utc, tm)) return 0;
    int n = 0;
    switch (form) {
        case 0:
        case 4:
            n = std::snprintf(text, kDateTextSize, "%4d-%02d-%02dT%02d:%02d:%02d.%02d", tm.year, tm.month, tm.day,
                              tm.hour, tm.minute, tm.second, tm.hundredth);
            break;
        case 1:
        case 5:
        case 6:
            n = std::snprintf(text, kDateTextSize, "%4d%02d%02dT%02d%02d%02d", tm.year, tm.month, tm.day, tm.hour,
                              tm.minute, tm.second);
            break;
        case 2:
            n = std::snprintf(text, kDateTextSize, "%4d-%02d-%02d", tm.year, tm.month, tm.day);
            break;
        case 3:
            n = std::snprintf(text, kDateTextSize, "%4d%02d%02d", tm.year, tm.month, tm.day);
            break;
        case 7:
            n = std::snprintf(text, kDateTextSize, "%4d-%02d-%02dT%02d:%02d:%02d", tm.year, tm.month, tm.day,
                              tm.hour, tm.minute, tm.second);
            break;
    }
    if (n < 0) n = 0;
    if (static_cast<size_t>(n) >= kDateTextSize) n = kDateTextSize - 1;
    size_t room = kDateTextSize - n;
    if (form == 0 || form == 1) n += std::max(0, PrintZone(text + n, room, tm, form == 0));
    else if (utc) n += std::max(0, std::snprintf(text + n, room, "Z"));
    if (static_cast<size_t>(n) >= kDateTextSize) n = kDateTextSize - 1;
    *length = static_cast<WORD>(n);
    return n != 0;
}

int ConvertTIMEDATEToRelativeTime(const TIMEDATE *time, char *text) {
    if (!text) return 0;
    text[0] = '\0';
    TIME tm;
    if (!time || !Breakdown(time, false, tm)) return 0;
    std::snprintf(text, kDateTextSize, "%4d %02d:%02d:%02d.%02d", tm.year, tm.hour, tm.minute, tm.second,
                  tm.hundredth);
    return 1;
}
