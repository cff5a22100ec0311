// Defaults of the formula environment: the system clock and GMT text.
#include "formula_env.h"

#include <chrono>
#include <cstdio>

namespace zvp::formula {

TIMEDATE FormulaEnv::Now() {
    auto now = std::chrono::system_clock::now().time_since_epoch();
    int64_t centis = std::chrono::duration_cast<std::chrono::milliseconds>(now).count() / 10;
    TIMEDATE zero{{0, 0}};
    return TimeFromTicks(centis + 2440588LL * kTicksPerDay, zero);
}

std::string FormulaEnv::TimeText(const TIMEDATE &t) {
    if (t.Innards[0] == 0 && t.Innards[1] == 0) return std::string();
    CivilTime c = ToLocal(t);
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", c.year, c.month, c.day, c.hour, c.minute,
                  c.second);
    return buf;
}

}  // namespace zvp::formula
