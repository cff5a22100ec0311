/*
 * Checks the time, zone and number conversions of the zvp library against worked values. The
 * helper GM builds a TIMEDATE from GMT fields, Text formats one, and Instant strips the zone and
 * DST bits so that two values compare by moment alone. The Time fixture pins the process zone and
 * clock through test hooks and releases them afterwards, which makes expected local texts
 * constant. Tests outside the fixture either need no process zone or take it from the TZ variable.
 * Many checks run both ways, formatting a value and parsing the text back, so an error in one
 * direction shows in the other.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <string>

#include "zvp/status.h"
#include "zvp/testhooks.h"
#include "zvp/time.h"

namespace {

// The fields are GMT, with hh in hundredths of a second. The result carries no zone or DST bits,
// which is why KnownDates can compare Innards[1] with a bare Julian day.
TIMEDATE GM(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int hh = 0) {
    TIMEDATE td{};
    ZVPMakeTIMEDATE(y, mo, d, h, mi, s, hh, &td);
    return td;
}

// The instant of a TIMEDATE without its zone and DST bits.
std::pair<DWORD, DWORD> Instant(const TIMEDATE &td) { return {td.Innards[1] & TIMEDATE_JULIAN_MASK, td.Innards[0]}; }

// A failed conversion comes back as "error N", so a comparison in a test prints the status instead
// of stopping. The reported length must leave out the terminating NUL. Null fmt and intl select
// the default form, such as "2024-03-05 13:00:00".
std::string Text(const TIMEDATE &td, const TFMT *fmt = nullptr, const INTLFORMAT *intl = nullptr) {
    char buf[80];
    WORD len = 0;
    STATUS s = ConvertTIMEDATEToText(intl, fmt, &td, buf, sizeof buf, &len);
    if (s != NOERROR) return "error " + std::to_string(s);
    EXPECT_EQ(len, std::string(buf).size());
    return buf;
}

// Fixes zone and clock for one test so that nothing depends on the machine.
class Time : public ::testing::Test {
protected:
    // Zone numbers count hours west, so -1 is one hour east. The fixed clock reads 12:00 GMT,
    // which is 13:00 local on the same day; formats that depend on "today" or "this year" rely on
    // this date.
    void SetUp() override {
        ZVPTestSetTimeZone(-1, FALSE);  // one hour east, no DST
        TIMEDATE now = GM(2024, 3, 5, 12, 0, 0);
        ZVPTestFixClock(&now);
    }
    // The hooks outlive a single test, so both are released here; otherwise later tests would
    // inherit this zone and clock.
    void TearDown() override {
        ZVPTestClearTimeZone();
        ZVPTestFixClock(nullptr);
    }
};

}  // namespace

TEST(TimeJulian, KnownDates) {
    struct Case {
        int y, m, d;
        DWORD julian;
        int weekday;  // 1 Sunday
    } cases[] = {
        {1900, 1, 1, 2415021, 2},  {1900, 2, 28, 2415079, 4}, {1900, 3, 1, 2415080, 5},  // 1900: no leap day
        {1970, 1, 1, 2440588, 5},  {2000, 1, 1, 2451545, 7},  {2000, 2, 29, 2451604, 3},
        {2000, 3, 1, 2451605, 4},  {2024, 2, 29, 2460370, 5}, {2038, 1, 19, 2465443, 3},
        {2100, 2, 28, 2488128, 1}, {2100, 3, 1, 2488129, 2},  {2100, 12, 31, 2488434, 6},
        {1, 1, 1, 1721426, 2},     {9999, 12, 31, 5373484, 6},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.y) + "-" + std::to_string(c.m) + "-" + std::to_string(c.d));
        EXPECT_EQ(ZVPJulianDay(c.y, c.m, c.d), c.julian);
        // The reverse conversion starts from the table's number, not from the result above, so
        // each direction is tested on its own.
        int y = 0, m = 0, d = 0;
        ZVPCivilDate(c.julian, &y, &m, &d);
        EXPECT_EQ(y, c.y);
        EXPECT_EQ(m, c.m);
        EXPECT_EQ(d, c.d);
        TIME t{};
        t.GM = GM(c.y, c.m, c.d, 23, 59, 59, 99);
        // The value holds 23:59:59.99, the last hundredth of the day: ((23*60+59)*60+59)*100+99
        // ticks. It must still fall on the same weekday, and the conversion must leave GM itself
        // unchanged.
        ASSERT_FALSE(TimeGMToLocalZone(&t));  // zone 0, no DST: UTC
        EXPECT_EQ(t.weekday, c.weekday);
        EXPECT_EQ(t.GM.Innards[0], TICKS_PER_DAY - 1);
        EXPECT_EQ(t.GM.Innards[1], c.julian);
    }
    // Impossible dates give 0 rather than rolling over into the next month: 1900 was no leap year,
    // there is no month 13, and April has 30 days.
    EXPECT_EQ(ZVPJulianDay(1900, 2, 29), 0u);
    EXPECT_EQ(ZVPJulianDay(2023, 13, 1), 0u);
    EXPECT_EQ(ZVPJulianDay(2023, 4, 31), 0u);
    // Every day of four centuries converts both ways.
    DWORD j = ZVPJulianDay(1900, 1, 1);
    // 146097 is 400*365+97, one full Gregorian cycle, so each leap year rule is met, including
    // 1900 and 2100 without a leap day and 2000 with one. ASSERT stops at the first bad day
    // instead of reporting thousands.
    for (DWORD k = 0; k < 146097; ++k) {
        int y = 0, m = 0, d = 0;
        ZVPCivilDate(j + k, &y, &m, &d);
        ASSERT_EQ(ZVPJulianDay(y, m, d), j + k);
    }
}

// A zone number holds hours in its last two digits and extra minutes in the hundreds, positive to
// the west. So -3005 is 5 h 30 min east, and 3003 turns 12:00 GMT into 08:30. DST moves local time
// one more hour east: zone 5 with DST gives -0400 and 08:00.
TEST_F(Time, ZonesConvertBothWays) {
    struct Case {
        int zone;
        BOOL dst;
        const char *local;  // of 2024-03-05 12:00:00 GMT
        const char *offset;
    } cases[] = {
        {0, FALSE, "2024-03-05 12:00:00", "+0000"},  {-1, FALSE, "2024-03-05 13:00:00", "+0100"},
        {-1, TRUE, "2024-03-05 14:00:00", "+0200"},  {5, FALSE, "2024-03-05 07:00:00", "-0500"},
        {5, TRUE, "2024-03-05 08:00:00", "-0400"},   {-3005, FALSE, "2024-03-05 17:30:00", "+0530"},
        {-4505, FALSE, "2024-03-05 17:45:00", "+0545"}, {3003, FALSE, "2024-03-05 08:30:00", "-0330"},
        {-12, FALSE, "2024-03-06 00:00:00", "+1200"}, {-13, TRUE, "2024-03-06 02:00:00", "+1400"},
        {-12, TRUE, "2024-03-06 01:00:00", "+1300"},  {10, FALSE, "2024-03-05 02:00:00", "-1000"},
        {12, FALSE, "2024-03-05 00:00:00", "-1200"},
    };
    const TIMEDATE gm = GM(2024, 3, 5, 12, 0, 0);
    // The third field, 2, appends the offset to the text; the remaining fields ask for the full
    // date and time.
    const TFMT withZone = {4, 0, 2, 2};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.zone);
        TIME t{};
        t.GM = gm;
        t.zone = c.zone;
        t.dst = c.dst;
        ASSERT_FALSE(TimeGMToLocalZone(&t));
        char text[32];
        std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                      t.second);
        EXPECT_STREQ(text, c.local);
        // Back again: same instant, the zone recorded in the value.
        t.GM = TIMEDATE{};
        // GM was cleared just before, so the instant can only be rebuilt from the local fields,
        // zone and dst that the first conversion left in t.
        ASSERT_FALSE(TimeLocalToGM(&t));
        EXPECT_EQ(Instant(t.GM), Instant(gm));
        EXPECT_EQ((t.GM.Innards[1] & TIMEDATE_DST_BIT) != 0, c.dst != FALSE);
        // The process zone gives the same local time.
        ZVPTestSetTimeZone(c.zone, c.dst);
        EXPECT_EQ(Text(gm), c.local);
        EXPECT_EQ(Text(gm, &withZone), std::string(c.local) + " " + c.offset);
        TIME p{};
        p.GM = gm;
        ASSERT_FALSE(TimeGMToLocal(&p));
        EXPECT_EQ(p.zone, c.zone);
        EXPECT_EQ(p.dst, c.dst);
        // 99 is no expected result, so an output that the call leaves untouched makes the
        // comparison fail.
        int zone = 99, dst = 99;
        OSCurrentTimeZone(&zone, &dst);
        EXPECT_EQ(zone, c.zone);
        EXPECT_EQ(dst, c.dst);
    }
}

// This test stays outside the fixture because a zone fixed by the hook would hide TZ. POSIX
// offsets are also positive to the west, so "IST-5:30" becomes -3005. The NZST row covers a
// southern summer: DST runs from September to April, so noon GMT in January is 01:00 the next day.
TEST(TimeZoneFromTZ, PosixRulesAndDst) {
    const char *old = std::getenv("TZ");
    // The text is copied because setenv may invalidate the pointer from getenv. After this, old
    // only tells whether TZ was set at all.
    std::string saved = old ? old : "";
    ZVPTestClearTimeZone();
    struct Case {
        const char *tz;
        TIMEDATE gm;
        int zone;
        BOOL dst;
        const char *local;
    } cases[] = {
        {"UTC0", GM(2024, 7, 1, 12), 0, FALSE, "2024-07-01 12:00:00"},
        {"CET-1CEST,M3.5.0,M10.5.0/3", GM(2024, 1, 15, 12), -1, FALSE, "2024-01-15 13:00:00"},
        {"CET-1CEST,M3.5.0,M10.5.0/3", GM(2024, 7, 1, 12), -1, TRUE, "2024-07-01 14:00:00"},
        {"IST-5:30", GM(2024, 7, 1, 12), -3005, FALSE, "2024-07-01 17:30:00"},
        {"EST5EDT,M3.2.0,M11.1.0", GM(2024, 7, 1, 12), 5, TRUE, "2024-07-01 08:00:00"},
        {"NZST-12NZDT,M9.5.0,M4.1.0/3", GM(2024, 1, 15, 12), -12, TRUE, "2024-01-16 01:00:00"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.tz);
        // No tzset call follows, so the conversions have to notice the new TZ value themselves.
        setenv("TZ", c.tz, 1);
        TIME t{};
        t.GM = c.gm;
        ASSERT_FALSE(TimeGMToLocal(&t));
        EXPECT_EQ(t.zone, c.zone);
        EXPECT_EQ(t.dst, c.dst);
        EXPECT_EQ(Text(c.gm), c.local);
        TIMEDATE back{};
        // The text names no zone, so parsing must find the offset in force on that date, summer or
        // winter. The limit of 80 exceeds the text; its NUL ends the reading.
        ASSERT_EQ(ConvertTextToTIMEDATE(nullptr, nullptr, c.local, 80, &back), NOERROR);
        EXPECT_EQ(Instant(back), Instant(c.gm));
    }
    // An unset TZ is different from an empty one, so the two cases are restored differently.
    if (old) setenv("TZ", saved.c_str(), 1);
    else unsetenv("TZ");
}

TEST_F(Time, FormatsAndRoundTrips) {
    INTLFORMAT dmy{};
    // The defaults are loaded first so that fields not overridden below hold valid values.
    OSGetIntlSettings(&dmy, sizeof dmy);
    dmy.Flags = 0;  // 12-hour clock
    dmy.DateOrder = 1;
    std::strcpy(dmy.DateSep, "/");
    std::strcpy(dmy.TimeSep, ".");
    INTLFORMAT mdy = dmy;
    mdy.DateOrder = 0;
    mdy.Flags = INTL_TIME_24HOUR;

    const TIMEDATE morning = GM(2024, 3, 5, 8, 5, 3);  // 09:05:03 local (clock: today)
    const TIMEDATE evening = GM(2023, 12, 31, 21, 7, 9);  // 22:07:09 local, last year
    // In the fourth TFMT field 0 is date, 1 is time, 2 is both, and 3 drops the date when it is
    // today. A 1 in the second field omits the seconds. The two 12.30 rows cover the 12-hour
    // edges: 23:30 GMT is 00:30 local on the next day, shown as AM, and 11:30 GMT is 12:30, shown
    // as PM.
    struct Case {
        TFMT fmt;
        const INTLFORMAT *intl;
        TIMEDATE td;
        const char *text;
    } cases[] = {
        {{4, 0, 0, 2}, nullptr, morning, "2024-03-05 09:05:03"},
        {{4, 0, 0, 0}, nullptr, morning, "2024-03-05"},
        {{4, 0, 0, 1}, nullptr, morning, "09:05:03"},
        {{4, 1, 0, 1}, nullptr, morning, "09:05"},
        {{0, 0, 0, 2}, nullptr, morning, "24-03-05 09:05:03"},
        {{1, 0, 0, 0}, nullptr, morning, "03-05"},  // this year: no year
        {{1, 0, 0, 0}, nullptr, evening, "23-12-31"},
        {{5, 0, 0, 0}, nullptr, evening, "2023-12-31"},
        {{2, 0, 0, 0}, nullptr, evening, "12-31"},
        {{6, 0, 0, 0}, nullptr, evening, "2023-12"},
        {{4, 0, 0, 3}, nullptr, morning, "09:05:03"},  // today: time only
        {{4, 0, 0, 3}, nullptr, evening, "2023-12-31 22:07:09"},
        {{4, 0, 2, 2}, nullptr, morning, "2024-03-05 09:05:03 +0100"},
        {{4, 0, 0, 2}, &dmy, morning, "05/03/2024 09.05.03 AM"},
        {{4, 0, 0, 2}, &dmy, evening, "31/12/2023 10.07.09 PM"},
        {{4, 1, 0, 2}, &dmy, GM(2024, 3, 4, 23, 30), "05/03/2024 12.30 AM"},
        {{4, 1, 0, 2}, &dmy, GM(2024, 3, 5, 11, 30), "05/03/2024 12.30 PM"},
        {{4, 0, 0, 2}, &mdy, evening, "12/31/2023 22.07.09"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Text(c.td, &c.fmt, c.intl), c.text);
        TIMEDATE parsed{};
        // Texts are compared instead of instants because many forms drop parts. Missing parts must
        // still be filled in correctly: "03-05" has to parse into the clock's year, or formatting
        // it again would add a year.
        ASSERT_EQ(ConvertTextToTIMEDATE(c.intl, &c.fmt, c.text, static_cast<WORD>(std::strlen(c.text)), &parsed),
                  NOERROR);
        EXPECT_EQ(Text(parsed, &c.fmt, c.intl), c.text);
    }
    // The full default form keeps the instant to the second.
    TIMEDATE parsed{};
    ASSERT_EQ(ConvertTextToTIMEDATE(nullptr, nullptr, "2024-03-05 09:05:03", 80, &parsed), NOERROR);
    EXPECT_EQ(Instant(parsed), Instant(morning));
    EXPECT_EQ(parsed.Innards[1] & TIMEDATE_ZONE_MASK, 0x81000000u);  // one hour east
    // A zone in the text wins over the process zone.
    ASSERT_EQ(ConvertTextToTIMEDATE(nullptr, nullptr, "2024-03-05 09:05:03 -0330", 80, &parsed), NOERROR);
    // 09:05:03 at 3 h 30 min west of GMT is 12:35:03 GMT.
    EXPECT_EQ(Instant(parsed), Instant(GM(2024, 3, 5, 12, 35, 3)));
    // A date alone is local midnight; a time alone is today.
    ASSERT_EQ(ConvertTextToTIMEDATE(nullptr, nullptr, "2024-03-05", 80, &parsed), NOERROR);
    // Local midnight one hour east of GMT is 23:00 GMT on the previous day.
    EXPECT_EQ(Instant(parsed), Instant(GM(2024, 3, 4, 23, 0, 0)));
    ASSERT_EQ(ConvertTextToTIMEDATE(nullptr, nullptr, "07:00:00", 80, &parsed), NOERROR);
    EXPECT_EQ(Instant(parsed), Instant(GM(2024, 3, 5, 6, 0, 0)));
    // Blank text is no error; it yields the empty value.
    ASSERT_EQ(ConvertTextToTIMEDATE(nullptr, nullptr, "  ", 80, &parsed), NOERROR);
    EXPECT_EQ(Instant(parsed), Instant(TIMEDATE{}));
    // Only `len` bytes are read.
    ASSERT_EQ(ConvertTextToTIMEDATE(nullptr, nullptr, "2024-03-05 09:05:03", 10, &parsed), NOERROR);
    // The first 10 bytes hold just the date. Had the rest been read, the time would be 09:05:03.
    EXPECT_EQ(Text(parsed), "2024-03-05 00:00:00");
}

TEST_F(Time, BadTextsAndValues) {
    // These cover fields out of range, leap days in common years, trailing text, fractions of a
    // second, and an hour that contradicts PM. "2024-03" fails with the default format, although
    // the year-and-month format in FormatsAndRoundTrips accepts such a text.
    for (const char *bad : {"2024-13-01", "2024-02-30", "2023-02-29 10:00:00", "25:00:00", "10:60", "abc",
                            "2024-03-05 09:05:03 extra", "2024-03", "13:00 PM", "1 2 3 4", "2024-03-05 09:05:03.5"}) {
        SCOPED_TRACE(bad);
        TIMEDATE td = GM(2000, 1, 1);
        EXPECT_EQ(ConvertTextToTIMEDATE(nullptr, nullptr, bad, 80, &td), ERR_TIME_CONVERT);
    }
    // Buffer and length start dirty, so the empty result must really be written.
    char buf[80] = "x";
    WORD len = 7;
    TIMEDATE none{};
    EXPECT_EQ(ConvertTIMEDATEToText(nullptr, nullptr, &none, buf, sizeof buf, &len), NOERROR);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(len, 0);
    // TICKS_PER_DAY is one past the last valid tick, while the day number is ordinary, so the time
    // part alone causes the error.
    TIMEDATE broken = {{TICKS_PER_DAY, 2460000}};
    EXPECT_EQ(ConvertTIMEDATEToText(nullptr, nullptr, &broken, buf, sizeof buf, &len), ERR_TIME_CONVERT);
    EXPECT_STREQ(buf, "");
    TIME t{};
    t.GM = broken;
    // These functions return TRUE on failure. An empty value also fails here, although it formats
    // to an empty text without error.
    EXPECT_TRUE(TimeGMToLocal(&t));
    t.GM = none;
    EXPECT_TRUE(TimeGMToLocal(&t));
    t.GM = GM(2024, 1, 1);
    // Read as a zone number this would be 77 hours and 777 minutes, which is out of range.
    t.zone = 77777;
    EXPECT_TRUE(TimeGMToLocalZone(&t));
    // A text that does not fit is cut, NUL-terminated, and reported.
    char small[8];
    std::memset(small, 'z', sizeof small);
    TIMEDATE td = GM(2024, 3, 5, 8, 5, 3);
    // Eight bytes leave room for seven characters and the NUL. The 'z' filling would expose a
    // missing terminator, and the length counts the characters actually written.
    EXPECT_EQ(ConvertTIMEDATEToText(nullptr, nullptr, &td, small, sizeof small, &len), ERR_BUFFER_TOO_SMALL);
    EXPECT_STREQ(small, "2024-03");
    EXPECT_EQ(len, 7);
    TIMEDATE_PAIR pair = {GM(2024, 3, 5, 8), GM(2024, 3, 6, 8)};
    EXPECT_EQ(ConvertTIMEDATEPAIRToText(nullptr, nullptr, &pair, buf, sizeof buf, &len), NOERROR);
    EXPECT_STREQ(buf, "2024-03-05 09:00:00 - 2024-03-06 09:00:00");
    // The cut falls inside the first half of the pair, and the result must still be terminated and
    // reported in the same way.
    EXPECT_EQ(ConvertTIMEDATEPAIRToText(nullptr, nullptr, &pair, small, sizeof small, &len), ERR_BUFFER_TOO_SMALL);
    EXPECT_STREQ(small, "2024-03");
}

TEST_F(Time, ClockConstantsAndDifferences) {
    TIMEDATE now{};
    OSCurrentTIMEDATE(&now);
    EXPECT_EQ(Instant(now), Instant(GM(2024, 3, 5, 12)));
    // The real clock is used from here on, but the zone set by the fixture stays in force.
    ZVPTestFixClock(nullptr);
    OSCurrentTIMEDATE(&now);
    TIMEDATE epoch = GM(1970, 1, 1);
    LONG sinceEpoch = TimeDateDifference(&now, &epoch);
    // The two clock readings happen at different moments and drop fractions of a second, so a
    // difference of 2 seconds is allowed.
    EXPECT_LE(std::labs(sinceEpoch - static_cast<LONG>(std::time(nullptr))), 2);
    EXPECT_EQ(now.Innards[1] & TIMEDATE_ZONE_MASK, 0x81000000u);  // the process zone is recorded

    TIMEDATE a = GM(2024, 2, 28, 23, 59, 30, 50), b = GM(2024, 3, 1, 0, 0, 0, 0);
    // The exact gap is the leap day plus 29.5 seconds. Fractions are cut toward zero in both
    // directions, so swapping the arguments only changes the sign; rounding down would give
    // -(86400 + 30) below.
    EXPECT_EQ(TimeDateDifference(&b, &a), 86400 + 29);
    EXPECT_EQ(TimeDateDifference(&a, &b), -(86400 + 29));
    EXPECT_EQ(TimeExtractTicks(&a), ((23u * 60 + 59) * 60 + 30) * 100 + 50);
    TIMEDATE c{};
    TimeConstant(TIMEDATE_WILDCARD, &c);
    EXPECT_EQ(Instant(c), Instant(TIMEDATE{}));
    TIMEDATE lo{}, hi{};
    TimeConstant(TIMEDATE_MINIMUM, &lo);
    TimeConstant(TIMEDATE_MAXIMUM, &hi);
    // Seconds between the extremes are clamped to the ends of the 32-bit range instead of
    // wrapping.
    EXPECT_EQ(TimeDateDifference(&hi, &lo), INT32_MAX);
    EXPECT_EQ(TimeDateDifference(&lo, &hi), INT32_MIN);
}

TEST(Intl, SettingsAndNumbers) {
    INTLFORMAT intl{};
    OSGetIntlSettings(&intl, sizeof intl);
    EXPECT_EQ(intl.Flags & INTL_TIME_24HOUR, INTL_TIME_24HOUR);
    EXPECT_EQ(intl.DateOrder, 2);
    EXPECT_STREQ(intl.DateSep, "-");
    EXPECT_STREQ(intl.TimeSep, ":");
    INTLFORMAT part;
    std::memset(&part, 0x55, sizeof part);
    // Two bytes cover exactly Flags, so DateOrder must keep the 0x55 filling.
    OSGetIntlSettings(&part, 2);  // only the bytes asked for
    EXPECT_EQ(part.Flags, intl.Flags);
    EXPECT_EQ(part.DateOrder, 0x55);

    INTLFORMAT euro = intl;
    std::strcpy(euro.DecimalString, ",");
    std::strcpy(euro.ThousandString, ".");
    std::strcpy(euro.CurrencyString, "EUR ");
    // The first NFMT field is the number of decimals; the second picks general, fixed, scientific
    // or currency form, from 0 to 3. The third combines bits: 1 groups thousands, 2 puts negatives
    // in parentheses, 4 shows a percentage, 8 drops trailing zeros. So 3 turns -1234.5 into
    // "(1,234.50)".
    struct Case {
        double v;
        NFMT fmt;
        const INTLFORMAT *intl;
        const char *text;
    } cases[] = {
        {1234.5, {0, 0, 0, 0}, nullptr, "1234.5"},
        {0.000012345, {0, 0, 0, 0}, nullptr, "1.2345e-05"},
        {1234.5, {2, 1, 0, 0}, nullptr, "1234.50"},
        {1234567.891, {2, 1, 1, 0}, nullptr, "1,234,567.89"},
        {-1234.5, {2, 1, 1, 0}, nullptr, "-1,234.50"},
        {-1234.5, {2, 1, 3, 0}, nullptr, "(1,234.50)"},
        {-0.001, {2, 1, 0, 0}, nullptr, "0.00"},  // no "-0.00"
        {1234.6, {3, 2, 0, 0}, nullptr, "1.235E+03"},
        {1234.5, {2, 3, 1, 0}, nullptr, "$1,234.50"},
        {-5, {2, 3, 2, 0}, nullptr, "($5.00)"},
        {0.256, {1, 1, 4, 0}, nullptr, "25.6%"},
        {2.5, {4, 1, 8, 0}, nullptr, "2.5"},
        {2.0, {4, 1, 8, 0}, nullptr, "2"},
        {1234567.5, {2, 1, 1, 0}, &euro, "1.234.567,50"},
        {99.5, {2, 3, 0, 0}, &euro, "EUR 99,50"},
        {123.0, {0, 1, 1, 0}, nullptr, "123"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        char buf[64];
        WORD len = 0;
        ASSERT_EQ(ConvertFLOATToText(c.intl, &c.fmt, &c.v, buf, sizeof buf, &len), NOERROR);
        EXPECT_STREQ(buf, c.text);
        EXPECT_EQ(len, std::strlen(c.text));
    }
    char buf[64];
    WORD len = 0;
    double v = 1e300;
    NFMT fixed = {2, 1, 0, 0};
    // In fixed form 1e300 needs 301 digits before the decimal point, far more than the 63
    // characters that fit beside the NUL.
    EXPECT_EQ(ConvertFLOATToText(nullptr, &fixed, &v, buf, sizeof buf, &len), ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(len, sizeof buf - 1);
    EXPECT_EQ(buf[63], '\0');
    v = 3.0;
    EXPECT_EQ(ConvertFLOATToText(nullptr, nullptr, &v, buf, sizeof buf, &len), NOERROR);
    EXPECT_STREQ(buf, "3");
    v = std::numeric_limits<double>::quiet_NaN();
    // Only failure is required for NaN; the status code is left open.
    EXPECT_NE(ConvertFLOATToText(nullptr, nullptr, &v, buf, sizeof buf, &len), NOERROR);
}
