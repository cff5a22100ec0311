// Date texts from the platform's local-time breakdown of a TIMEDATE.
#include "toolkit/session/date_format.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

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

// Day of the week of a date of the Gregorian calendar, 0 Sunday - 6 Saturday.
int WeekdayOf(int year, int month, int day) {
    static constexpr int kMonthShift[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
    if (month < 3) --year;
    return (year + year / 4 - year / 100 + year / 400 + kMonthShift[month - 1] + day) % 7;
}

// Two digits of 0-99 at `out`; `blank` puts a blank for the tens of a single digit.
char *TwoDigits(char *out, int value, bool blank = false) {
    out[0] = value < 10 && blank ? ' ' : static_cast<char>('0' + value / 10);
    out[1] = static_cast<char>('0' + value % 10);
    return out + 2;
}

// The mailbox date through the C library: the UTC text read back and written in the
// mailbox form. For times whose fields the direct form does not cover.
int MboxDateByLibrary(const TIMEDATE *time, char *text) {
    char iso[kDateTextSize] = "";
    WORD length = 0;
    if (!ConvertTIMEDATEToISODate(time, iso, &length, 7)) return 0;
    std::tm tm{};
    if (!strptime(iso, "%Y-%m-%dT%H:%M:%SZ", &tm)) return 0;
    const std::time_t seconds = timegm(&tm);
    if (!gmtime_r(&seconds, &tm)) return 0;
    return std::strftime(text, kDateTextSize, "%a %b %e %H:%M:%S %Y", &tm) != 0;
}

}  // namespace

int ConvertTIMEDATEToMboxDate(const TIMEDATE *time, char *text) {
    if (!text) return 0;
    text[0] = '\0';
    TIME tm;
    if (!time || !Breakdown(time, true, tm)) return 0;
    // The usual case written directly: a four-digit year and fields in range.
    if (tm.year < 1000 || tm.year > 9999 || tm.month < 1 || tm.month > 12 || tm.day < 1 || tm.day > 31 ||
        tm.hour < 0 || tm.hour > 23 || tm.minute < 0 || tm.minute > 59 || tm.second < 0 || tm.second > 59)
        return MboxDateByLibrary(time, text);
    char *p = text;
    std::memcpy(p, kWeekdays[WeekdayOf(tm.year, tm.month, tm.day)], 3);
    p[3] = ' ';
    std::memcpy(p + 4, kMonths[tm.month - 1], 3);
    p[7] = ' ';
    p = TwoDigits(p + 8, tm.day, true);
    *p++ = ' ';
    p = TwoDigits(p, tm.hour);
    *p++ = ':';
    p = TwoDigits(p, tm.minute);
    *p++ = ':';
    p = TwoDigits(p, tm.second);
    *p++ = ' ';
    p = TwoDigits(p, tm.year / 100);
    p = TwoDigits(p, tm.year % 100);
    *p = '\0';
    return 1;
}

int ConvertTIMEDATEToSMTPDate(const TIMEDATE *time, char *text) {
    if (!text) return 0;
    text[0] = '\0';
    TIME tm;
    if (!time || !Breakdown(time, false, tm)) return 0;
    const char *day = tm.weekday >= 1 && tm.weekday <= 7 ? kWeekdays[tm.weekday - 1] : "???";
    const char *month = tm.month >= 1 && tm.month <= 12 ? kMonths[tm.month - 1] : "???";
    // The usual case written directly (a date goes into every message): fields of at most
    // two digits, a four-digit year.
    const ZoneOffset z = OffsetOf(tm.zone, tm.dst != 0);
    if (tm.year >= 1000 && tm.year <= 9999 && tm.day >= 0 && tm.day <= 99 && tm.hour >= 0 && tm.hour <= 99 &&
        tm.minute >= 0 && tm.minute <= 99 && tm.second >= 0 && tm.second <= 99 && z.hours <= 99) {
        char *p = text;
        std::memcpy(p, day, 3);
        std::memcpy(p + 3, ", ", 2);
        p = TwoDigits(p + 5, tm.day, true);
        *p++ = ' ';
        std::memcpy(p, month, 3);
        p[3] = ' ';
        p = TwoDigits(p + 4, tm.year / 100);
        p = TwoDigits(p, tm.year % 100);
        *p++ = ' ';
        p = TwoDigits(p, tm.hour);
        *p++ = ':';
        p = TwoDigits(p, tm.minute);
        *p++ = ':';
        p = TwoDigits(p, tm.second);
        *p++ = ' ';
        *p++ = z.sign;
        p = TwoDigits(p, z.hours);
        p = TwoDigits(p, z.minutes);
        *p = '\0';
        return 1;
    }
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
