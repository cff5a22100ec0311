// Time: the clock, the process time zone, TIMEDATE <-> TIME, and Julian-day arithmetic.
// A TIMEDATE counts hundredths of a second since midnight GMT of a Julian day number;
// local time is GMT shifted by the zone (hours west of UTC) and one hour while DST is on.
#include <time.h>

#include <climits>
#include <cstdlib>
#include <mutex>
#include <string>

#include "time_internal.h"
#include "zvp/testhooks.h"
#include "zvp/time.h"

namespace zvp {
namespace {

struct ClockState {
    std::mutex mutex;
    bool clockFixed = false;
    TIMEDATE fixedNow{};
    bool zoneFixed = false;
    int zone = 0;
    bool dst = false;
};

ClockState &Clock() {
    static ClockState *s = new ClockState;
    return *s;
}

int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int y, int m) {
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// Zone code of Innards[1] (see zvp/time.h): hours in bits 24-27, quarter hours in 28-29,
// bit 31 east of UTC, bit 30 DST.
DWORD ZoneBits(int zone, bool dst) {
    int z = zone < 0 ? -zone : zone;
    DWORD hours = static_cast<DWORD>(z % 100);
    if (hours > 15) hours = 15;
    DWORD quarters = static_cast<DWORD>((z / 100) / 15) & 3u;
    DWORD bits = (hours << 24) | (quarters << 28);
    if (zone < 0) bits |= 0x80000000u;
    if (dst) bits |= TIMEDATE_DST_BIT;
    return bits;
}

// Fills the civil fields of `tm` from absolute local hundredths.
bool FillLocal(int64_t localTicks, TIME *tm) {
    if (localTicks < 0) return false;
    int64_t julian = localTicks / kTicksPerDay;
    int64_t rest = localTicks % kTicksPerDay;
    if (julian > TIMEDATE_JULIAN_MASK + 1) return false;
    ZVPCivilDate(static_cast<DWORD>(julian), &tm->year, &tm->month, &tm->day);
    tm->weekday = static_cast<int>((julian + 1) % 7) + 1;
    tm->hour = static_cast<int>(rest / 360000);
    tm->minute = static_cast<int>(rest / 6000 % 60);
    tm->second = static_cast<int>(rest / 100 % 60);
    tm->hundredth = static_cast<int>(rest % 100);
    return true;
}

BOOL GMToLocal(TIME *tm, int zone, bool dst) {
    if (!IsConvertible(tm->GM) || !ZoneIsValid(zone)) return TRUE;
    if (!FillLocal(AbsTicks(tm->GM) + LocalOffsetSeconds(zone, dst) * 100, tm)) return TRUE;
    tm->zone = zone;
    tm->dst = dst ? TRUE : FALSE;
    return FALSE;
}

// Absolute local hundredths of the civil fields; false when a field is out of range.
bool LocalTicks(const TIME &t, int64_t *out) {
    if (t.year < 1 || t.year > 99999 || t.month < 1 || t.month > 12 || t.day < 1 ||
        t.day > DaysInMonth(t.year, t.month) || t.hour < 0 || t.hour > 23 || t.minute < 0 || t.minute > 59 ||
        t.second < 0 || t.second > 59 || t.hundredth < 0 || t.hundredth > 99)
        return false;
    int64_t julian = ZVPJulianDay(t.year, t.month, t.day);
    *out = julian * kTicksPerDay + ((t.hour * 60 + t.minute) * 60 + t.second) * 100 + t.hundredth;
    return true;
}

int64_t UnixSeconds(int64_t absTicks) {
    return FloorDiv(absTicks, 100) - static_cast<int64_t>(kUnixEpochJulian) * kSecondsPerDay;
}

TIMEDATE Now() {
    ClockState &c = Clock();
    {
        std::lock_guard<std::mutex> lock(c.mutex);
        if (c.clockFixed) return c.fixedNow;
    }
    struct timespec ts {};
    clock_gettime(CLOCK_REALTIME, &ts);
    int64_t ticks = (static_cast<int64_t>(ts.tv_sec) + static_cast<int64_t>(kUnixEpochJulian) * kSecondsPerDay) * 100 +
                    ts.tv_nsec / 10000000;
    int zone = 0;
    bool dst = false;
    ProcessZoneAt(ts.tv_sec, &zone, &dst);
    return MakeTimeDate(ticks, zone, dst);
}

}  // namespace

bool IsConvertible(const TIMEDATE &td) {
    if (td.Innards[0] == 0 && td.Innards[1] == 0) return false;
    return td.Innards[0] < TICKS_PER_DAY;
}

bool ZoneIsValid(int zone) {
    if (zone < -9999 || zone > 9999) return false;
    int z = zone < 0 ? -zone : zone;
    return z % 100 <= 23 && z / 100 <= 59;
}

int64_t ZoneWestSeconds(int zone) {
    int64_t z = zone < 0 ? -static_cast<int64_t>(zone) : zone;
    int64_t s = (z % 100) * 3600 + (z / 100) * 60;
    return zone < 0 ? -s : s;
}

int ZoneFromWestSeconds(int64_t west) {
    int64_t a = west < 0 ? -west : west;
    int z = static_cast<int>(a / 3600 + (a % 3600) / 60 * 100);
    return west < 0 ? -z : z;
}

// The process zone comes from TZ, which may change (tests set it), or from the system's
// zone file when TZ is unset. tzset() reads that file whenever it is called, so it is
// called once, and again only when TZ has changed (set, unset or given another value):
// the zone rules are then those of the process's start or of its last TZ.
namespace {

struct ZoneRules {
    bool called = false;
    bool hadTz = false;
    std::string lastTz;
};

// Brings the C library's zone rules up to TZ; the caller holds the clock's lock.
void RefreshZoneRules(ZoneRules &rules) {
    const char *tz = std::getenv("TZ");
    if (rules.called && (tz != nullptr) == rules.hadTz && (!tz || rules.lastTz == tz)) return;
    tzset();
    rules.called = true;
    rules.hadTz = tz != nullptr;
    rules.lastTz = tz ? tz : "";
}

}  // namespace

void ProcessZoneAt(int64_t unixSeconds, int *zone, bool *dst) {
    ClockState &c = Clock();
    {
        std::lock_guard<std::mutex> lock(c.mutex);
        if (c.zoneFixed) {
            *zone = c.zone;
            *dst = c.dst;
            return;
        }
        static ZoneRules rules;
        RefreshZoneRules(rules);
    }
    time_t t = static_cast<time_t>(unixSeconds);
    struct tm tmv {};
    if (!localtime_r(&t, &tmv)) {
        *zone = 0;
        *dst = false;
        return;
    }
    int64_t east = tmv.tm_gmtoff;
    *dst = tmv.tm_isdst > 0;
    if (*dst) east -= 3600;  // the platform's DST is one hour on top of the standard zone
    *zone = ZoneFromWestSeconds(-east);
}

TIMEDATE MakeTimeDate(int64_t absTicks, int zone, bool dst) {
    TIMEDATE td{};
    td.Innards[0] = static_cast<DWORD>(absTicks % kTicksPerDay);
    td.Innards[1] = (static_cast<DWORD>(absTicks / kTicksPerDay) & TIMEDATE_JULIAN_MASK) | ZoneBits(zone, dst);
    return td;
}

bool LocalToGMProcessZone(const TIME &local, TIMEDATE *out) {
    int64_t localTicks = 0;
    if (!LocalTicks(local, &localTicks)) return false;
    // As mktime: take the zone in force at a first guess, then at the corrected instant.
    int64_t localSeconds = UnixSeconds(localTicks);
    int zone = 0;
    bool dst = false;
    ProcessZoneAt(localSeconds, &zone, &dst);
    int64_t gm = localTicks - LocalOffsetSeconds(zone, dst) * 100;
    int zone2 = 0;
    bool dst2 = false;
    ProcessZoneAt(UnixSeconds(gm), &zone2, &dst2);
    if (zone2 != zone || dst2 != dst) {
        zone = zone2;
        dst = dst2;
        gm = localTicks - LocalOffsetSeconds(zone, dst) * 100;
    }
    if (gm <= 0 || gm / kTicksPerDay > TIMEDATE_JULIAN_MASK) return false;
    *out = MakeTimeDate(gm, zone, dst);
    return true;
}

}  // namespace zvp

using namespace zvp;

extern "C" {

DWORD ZVPJulianDay(int year, int month, int day) {
    if (year < -4712 || year > 99999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month))
        return 0;
    int64_t a = (14 - month) / 12;
    int64_t y = static_cast<int64_t>(year) + 4800 - a;
    int64_t m = month + 12 * a - 3;
    int64_t jdn = day + (153 * m + 2) / 5 + 365 * y + y / 4 - y / 100 + y / 400 - 32045;
    return jdn < 0 ? 0 : static_cast<DWORD>(jdn);
}

void ZVPCivilDate(DWORD julian, int *year, int *month, int *day) {
    int64_t a = static_cast<int64_t>(julian) + 32044;
    int64_t b = (4 * a + 3) / 146097;
    int64_t c = a - 146097 * b / 4;
    int64_t d = (4 * c + 3) / 1461;
    int64_t e = c - 1461 * d / 4;
    int64_t m = (5 * e + 2) / 153;
    if (day) *day = static_cast<int>(e - (153 * m + 2) / 5 + 1);
    if (month) *month = static_cast<int>(m + 3 - 12 * (m / 10));
    if (year) *year = static_cast<int>(100 * b + d - 4800 + m / 10);
}

void ZVPMakeTIMEDATE(int year, int month, int day, int hour, int minute, int second, int hundredth,
                     TIMEDATE *ret) {
    if (!ret) return;
    TIME t{};
    t.year = year;
    t.month = month;
    t.day = day;
    t.hour = hour;
    t.minute = minute;
    t.second = second;
    t.hundredth = hundredth;
    int64_t ticks = 0;
    *ret = LocalTicks(t, &ticks) ? MakeTimeDate(ticks, 0, false) : TIMEDATE{};
}

void OSCurrentTIMEDATE(TIMEDATE *ret) {
    if (ret) *ret = Now();
}

void OSCurrentTimeZone(int *zone, int *dst) {
    int z = 0;
    bool d = false;
    ProcessZoneAt(UnixSeconds(AbsTicks(Now())), &z, &d);
    if (zone) *zone = z;
    if (dst) *dst = d ? TRUE : FALSE;
}

BOOL TimeGMToLocal(TIME *tm) {
    if (!tm || !IsConvertible(tm->GM)) return TRUE;
    int zone = 0;
    bool dst = false;
    ProcessZoneAt(UnixSeconds(AbsTicks(tm->GM)), &zone, &dst);
    return GMToLocal(tm, zone, dst);
}

BOOL TimeGMToLocalZone(TIME *tm) {
    if (!tm) return TRUE;
    return GMToLocal(tm, tm->zone, tm->dst != FALSE);
}

BOOL TimeLocalToGM(TIME *tm) {
    if (!tm || !ZoneIsValid(tm->zone)) return TRUE;
    int64_t local = 0;
    if (!LocalTicks(*tm, &local)) return TRUE;
    int64_t gm = local - LocalOffsetSeconds(tm->zone, tm->dst != FALSE) * 100;
    if (gm <= 0 || gm / kTicksPerDay > TIMEDATE_JULIAN_MASK) return TRUE;
    tm->GM = MakeTimeDate(gm, tm->zone, tm->dst != FALSE);
    tm->weekday = static_cast<int>((local / kTicksPerDay + 1) % 7) + 1;
    return FALSE;
}

DWORD TimeExtractTicks(const TIMEDATE *td) { return td ? td->Innards[0] : 0; }

void TimeConstant(WORD which, TIMEDATE *ret) {
    if (!ret) return;
    *ret = TIMEDATE{};
    if (which == TIMEDATE_MINIMUM) {
        ret->Innards[1] = 1;
    } else if (which == TIMEDATE_MAXIMUM) {
        ret->Innards[0] = TICKS_PER_DAY - 1;
        ret->Innards[1] = TIMEDATE_JULIAN_MASK;
    }
}

LONG TimeDateDifference(const TIMEDATE *later, const TIMEDATE *earlier) {
    if (!later || !earlier) return 0;
    int64_t seconds = (AbsTicks(*later) - AbsTicks(*earlier)) / 100;
    if (seconds > INT32_MAX) return INT32_MAX;
    if (seconds < INT32_MIN) return INT32_MIN;
    return static_cast<LONG>(seconds);
}

void ZVPTestFixClock(const TIMEDATE *now) {
    ClockState &c = Clock();
    std::lock_guard<std::mutex> lock(c.mutex);
    c.clockFixed = now != nullptr;
    if (now) c.fixedNow = *now;
}

void ZVPTestSetTimeZone(int zone, BOOL dst) {
    ClockState &c = Clock();
    std::lock_guard<std::mutex> lock(c.mutex);
    c.zoneFixed = true;
    c.zone = zone;
    c.dst = dst != FALSE;
}

void ZVPTestClearTimeZone(void) {
    ClockState &c = Clock();
    std::lock_guard<std::mutex> lock(c.mutex);
    c.zoneFixed = false;
}

}  // extern "C"
