// Defaults of the formula environment: the platform's clock, time zone and time text.
#include "formula_env.h"

#include "zvp/time.h"

namespace zvp::formula {

TIMEDATE FormulaEnv::Now() {
    TIMEDATE t{};
    OSCurrentTIMEDATE(&t);
    return t;
}

CivilTime FormulaEnv::ToLocal(const TIMEDATE &t) {
    TIME tm{};
    tm.GM = t;
    if (TimeGMToLocal(&tm)) return CivilFromTime(t);
    CivilTime c;
    c.year = tm.year, c.month = tm.month, c.day = tm.day;
    c.hour = tm.hour, c.minute = tm.minute, c.second = tm.second, c.hundredth = tm.hundredth;
    return c;
}

bool FormulaEnv::FromLocal(const CivilTime &c, TIMEDATE *out) {
    TIMEDATE check;
    if (!TimeFromCivil(c, &check)) return false;  // no such date or time
    TIME tm{};
    tm.year = c.year, tm.month = c.month, tm.day = c.day;
    tm.hour = c.hour, tm.minute = c.minute, tm.second = c.second, tm.hundredth = c.hundredth;
    int zone = 0, dst = 0;
    OSCurrentTimeZone(&zone, &dst);
    tm.zone = zone;
    tm.dst = FALSE;
    if (TimeLocalToGM(&tm)) return false;
    // Daylight saving depends on the date: convert again when it is in force then.
    TIME probe{};
    probe.GM = tm.GM;
    if (!TimeGMToLocal(&probe) && probe.dst) {
        tm.dst = TRUE;
        if (TimeLocalToGM(&tm)) return false;
    }
    *out = tm.GM;
    return true;
}

std::string FormulaEnv::TimeText(const TIMEDATE &t) {
    char buf[80];
    WORD len = 0;
    if (ConvertTIMEDATEToText(nullptr, nullptr, &t, buf, sizeof buf, &len) != 0) return std::string();
    return std::string(buf, len);
}

}  // namespace zvp::formula
