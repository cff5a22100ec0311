// Values of the formula language: a list of one or more texts, numbers or times.
// A single value is a list of one element; a missing field is the text "".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "zvp/types.h"

namespace zvp::formula {

enum class ValueType : uint8_t { Text, Number, Time };

struct Value {
    ValueType type = ValueType::Text;
    std::vector<std::string> texts{std::string()};
    std::vector<double> numbers;
    std::vector<TIMEDATE> times;

    static Value Text(std::string s) {
        Value v;
        v.texts[0] = std::move(s);
        return v;
    }
    static Value TextList(std::vector<std::string> list) {
        Value v;
        if (list.empty()) list.emplace_back();
        v.texts = std::move(list);
        return v;
    }
    static Value Number(double d) { return NumberList({d}); }
    static Value NumberList(std::vector<double> list) {
        Value v;
        v.type = ValueType::Number;
        v.texts.clear();
        v.numbers = std::move(list);
        return v;
    }
    static Value Time(TIMEDATE t) { return TimeList({t}); }
    static Value TimeList(std::vector<TIMEDATE> list) {
        Value v;
        v.type = ValueType::Time;
        v.texts.clear();
        v.times = std::move(list);
        return v;
    }
    static Value Bool(bool b) { return Number(b ? 1.0 : 0.0); }

    size_t size() const {
        switch (type) {
            case ValueType::Text: return texts.size();
            case ValueType::Number: return numbers.size();
            case ValueType::Time: return times.size();
        }
        return 0;
    }
    bool isText() const { return type == ValueType::Text; }
    bool isNumber() const { return type == ValueType::Number; }
    bool isTime() const { return type == ValueType::Time; }
    // Bytes the value holds (texts by length, numbers and times by their size).
    size_t bytes() const {
        if (type == ValueType::Number) return numbers.size() * sizeof(double);
        if (type == ValueType::Time) return times.size() * sizeof(TIMEDATE);
        size_t n = 0;
        for (const auto &t : texts) n += t.size() + 2;
        return n;
    }
};

// A broken-down time (local or GMT, depending on who fills it).
struct CivilTime {
    int year = 0, month = 1, day = 1, hour = 0, minute = 0, second = 0, hundredth = 0;
};

// Time arithmetic on TIMEDATE: hundredths of a second since Julian day 0.
constexpr int64_t kTicksPerDay = 8640000;
inline int64_t TimeTicks(const TIMEDATE &t) {
    return static_cast<int64_t>(t.Innards[1] & 0x00FFFFFFu) * kTicksPerDay + t.Innards[0];
}
// The time `ticks` (from TimeTicks), keeping the zone and daylight bits of `like`.
inline TIMEDATE TimeFromTicks(int64_t ticks, const TIMEDATE &like) {
    if (ticks < 0) ticks = 0;
    TIMEDATE t;
    t.Innards[0] = static_cast<DWORD>(ticks % kTicksPerDay);
    t.Innards[1] = (like.Innards[1] & 0xFF000000u) | (static_cast<DWORD>(ticks / kTicksPerDay) & 0x00FFFFFFu);
    return t;
}

// Julian day number of a civil (proleptic Gregorian) date, and back.
inline int64_t JulianFromCivil(int64_t y, int64_t m, int64_t d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468 + 2440588;  // days since 1970-01-01, then to Julian
}
inline void CivilFromJulian(int64_t jd, int *y, int *m, int *d) {
    int64_t z = jd - 2440588 + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t dd = doy - (153 * mp + 2) / 5 + 1;
    const int64_t mm = mp < 10 ? mp + 3 : mp - 9;
    *y = static_cast<int>(yoe + era * 400 + (mm <= 2));
    *m = static_cast<int>(mm);
    *d = static_cast<int>(dd);
}

// GMT breakdown of a TIMEDATE and back (no zone applied).
inline CivilTime CivilFromTime(const TIMEDATE &t) {
    CivilTime c;
    CivilFromJulian(t.Innards[1] & 0x00FFFFFFu, &c.year, &c.month, &c.day);
    DWORD ticks = t.Innards[0] % static_cast<DWORD>(kTicksPerDay);
    c.hour = static_cast<int>(ticks / 360000);
    c.minute = static_cast<int>(ticks / 6000 % 60);
    c.second = static_cast<int>(ticks / 100 % 60);
    c.hundredth = static_cast<int>(ticks % 100);
    return c;
}
inline bool TimeFromCivil(const CivilTime &c, TIMEDATE *out) {
    if (c.month < 1 || c.month > 12 || c.day < 1 || c.day > 31 || c.hour < 0 || c.hour > 23 || c.minute < 0 ||
        c.minute > 59 || c.second < 0 || c.second > 59 || c.year < 1 || c.year > 9999)
        return false;
    int64_t jd = JulianFromCivil(c.year, c.month, c.day);
    int y, m, d;
    CivilFromJulian(jd, &y, &m, &d);
    if (m != c.month) return false;  // e.g. 31 April
    out->Innards[1] = static_cast<DWORD>(jd) & 0x00FFFFFFu;
    out->Innards[0] = static_cast<DWORD>(((c.hour * 60 + c.minute) * 60 + c.second) * 100 + c.hundredth);
    return true;
}

}  // namespace zvp::formula
