// Shared pieces of the time area: TIMEDATE <-> absolute hundredths, zone arithmetic,
// the process zone, and the process's international settings.
#pragma once

#include <time.h>

#include <chrono>
#include <cstdint>
#include <string_view>

#include "zvp/time.h"

namespace zvp {

constexpr int64_t kTicksPerDay = TICKS_PER_DAY;
constexpr int64_t kSecondsPerDay = 86400;
constexpr DWORD kUnixEpochJulian = 2440588;  // 1970-01-01

// Hundredths of a second since Julian day 0 of a TIMEDATE (zone and DST bits ignored).
inline int64_t AbsTicks(const TIMEDATE &td) {
    return static_cast<int64_t>(td.Innards[1] & TIMEDATE_JULIAN_MASK) * kTicksPerDay + td.Innards[0];
}

// The monotonic time to a few milliseconds, read without the time counter: enough for the
// once-a-second looks at files and zone rules, which run many times per mail.
inline std::chrono::steady_clock::time_point CoarseSteadyNow() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return std::chrono::steady_clock::time_point(std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec));
}

// True when `td` names a real instant: not {0,0} and hundredths within a day.
bool IsConvertible(const TIMEDATE &td);

// Zone value (hours west, minutes in the hundreds) <-> seconds west of UTC.
bool ZoneIsValid(int zone);
int64_t ZoneWestSeconds(int zone);
int ZoneFromWestSeconds(int64_t west);

// Seconds east of UTC that local time is ahead by, for a zone and DST flag.
inline int64_t LocalOffsetSeconds(int zone, bool dst) { return -ZoneWestSeconds(zone) + (dst ? 3600 : 0); }

// The process zone and DST at an instant (seconds since 1970, UTC).
void ProcessZoneAt(int64_t unixSeconds, int *zone, bool *dst);

// Builds a TIMEDATE from absolute hundredths, with the zone code and DST bit.
TIMEDATE MakeTimeDate(int64_t absTicks, int zone, bool dst);

// Local civil fields -> TIMEDATE with the process zone (DST as in force at that time).
// False when the fields are out of range.
bool LocalToGMProcessZone(const TIME &local, TIMEDATE *out);

// The process's international settings.
const INTLFORMAT &DefaultIntl();

// A text field of INTLFORMAT (not necessarily NUL-terminated in its array).
template <size_t N>
std::string_view IntlField(const char (&field)[N]) {
    size_t n = 0;
    while (n < N && field[n]) ++n;
    return std::string_view(field, n);
}

}  // namespace zvp
