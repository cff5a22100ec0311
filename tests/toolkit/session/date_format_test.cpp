/*
 * Checks the mail, ISO, relative-time and mailbox date writers for times built by hand. A test
 * sets the process zone through Zone, builds a TIMEDATE with LocalTime for the matching offset,
 * and compares the text with a literal or with what the C library makes of the same moment. The
 * zone must be set before a writer runs and must agree with the minutes given to LocalTime, since
 * a TIMEDATE is built here in UTC and the local forms depend on the process setting.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "toolkit/session/date_format.h"
#include "zvp/testhooks.h"
#include "zvp/time.h"

namespace {

// Sets the process zone for one test and restores it afterwards.
class Zone {
public:
    // The setting is process-wide and the destructor clears it without putting back an earlier
    // one, so the tests let one Zone go out of scope before they create the next.
    Zone(int zone, bool dst) { ZVPTestSetTimeZone(zone, dst ? TRUE : FALSE); }
    ~Zone() { ZVPTestClearTimeZone(); }
};

// The TIMEDATE whose local time in a zone `eastMinutes` east of UTC (daylight saving
// included) is the given clock time.
TIMEDATE LocalTime(int eastMinutes, int year, int month, int day, int hour, int minute, int second,
                   int hundredth = 0) {
    // Only the day number of this noon value is used; the clock part is worked out separately
    // below.
    TIMEDATE noon{}, t{};
    ZVPMakeTIMEDATE(year, month, day, 12, 0, 0, 0, &noon);
    // Hundredths of a second since midnight UTC, which may fall outside the day. For 00:30:00 at
    // 60 minutes east it is (30 - 60) * 60 * 100 = -180000; the loop adds one day and sets
    // dayShift to -1, giving 23:30 on the day before.
    long ticks = ((hour * 60L + minute - eastMinutes) * 60 + second) * 100 + hundredth;
    long dayShift = 0;
    while (ticks < 0) ticks += TICKS_PER_DAY, --dayShift;
    while (ticks >= static_cast<long>(TICKS_PER_DAY)) ticks -= TICKS_PER_DAY, ++dayShift;
    t.Innards[0] = static_cast<DWORD>(ticks);
    // The mask keeps the day number alone. A negative dayShift becomes a large unsigned value, and
    // the wrap-around of the addition turns it back into a subtraction.
    t.Innards[1] = (noon.Innards[1] & TIMEDATE_JULIAN_MASK) + static_cast<DWORD>(dayShift);
    return t;
}

std::string Smtp(const TIMEDATE &t) {
    char buf[kDateTextSize];
    EXPECT_EQ(ConvertTIMEDATEToSMTPDate(&t, buf), 1);
    return buf;
}

std::string Iso(const TIMEDATE &t, WORD form) {
    char buf[kDateTextSize];
    // Starts at a wrong length, so the check below fails unless the writer sets it.
    WORD len = 99;
    EXPECT_EQ(ConvertTIMEDATEToISODate(&t, buf, &len, form), 1);
    EXPECT_EQ(len, std::string(buf).size());
    return buf;
}

// What the C library makes of the UTC text of a time in the mailbox date form
// ("Mon Dec 14 09:05:03 2026"); "(none)" when it makes nothing.
std::string LibraryMboxDate(const TIMEDATE &t) {
    char iso[kDateTextSize];
    WORD length = 0;
    if (!ConvertTIMEDATEToISODate(&t, iso, &length, 7)) return "(none)";
    // The UTC text is parsed, turned into seconds and broken down again, so the weekday is worked
    // out from the date itself. A step that fails gives "(none)", the same word the mailbox test
    // uses for a refusal.
    std::tm tm{};
    if (!strptime(iso, "%Y-%m-%dT%H:%M:%SZ", &tm)) return "(none)";
    const std::time_t seconds = timegm(&tm);
    char text[kDateTextSize];
    if (!gmtime_r(&seconds, &tm) || !std::strftime(text, sizeof text, "%a %b %e %H:%M:%S %Y", &tm)) return "(none)";
    return text;
}

}  // namespace

TEST(DateFormat, MailDateZones) {
    struct Case {
        // Negative zones lie east of UTC, and part hours are packed as minutes * 100 + hours:
        // -3005 is 5 h 30 min east, 3003 is 3 h 30 min west.
        int zone;
        bool dst;
        // Must equal the offset of zone plus 60 when dst is set: -3005 gives 330, or 390 with
        // daylight saving; 5 gives -300, or -240.
        int east;  // minutes, daylight saving included
        const char *text;
    } cases[] = {
        {-1, false, 60, "Tue,  5 Mar 2024 09:05:03 +0100"},
        {-1, true, 120, "Tue,  5 Mar 2024 09:05:03 +0200"},
        {-3005, false, 330, "Tue,  5 Mar 2024 09:05:03 +0530"},
        {-3005, true, 390, "Tue,  5 Mar 2024 09:05:03 +0630"},
        {0, false, 0, "Tue,  5 Mar 2024 09:05:03 +0000"},
        {5, false, -300, "Tue,  5 Mar 2024 09:05:03 -0500"},
        {5, true, -240, "Tue,  5 Mar 2024 09:05:03 -0400"},
        {3003, false, -210, "Tue,  5 Mar 2024 09:05:03 -0330"},
        {-12, true, 780, "Tue,  5 Mar 2024 09:05:03 +1300"},
        {-13, true, 840, "Tue,  5 Mar 2024 09:05:03 +1400"},
        {-4505, false, 345, "Tue,  5 Mar 2024 09:05:03 +0545"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        Zone z(c.zone, c.dst);
        EXPECT_EQ(Smtp(LocalTime(c.east, 2024, 3, 5, 9, 5, 3)), c.text);
    }
    Zone z(-1, false);
    EXPECT_EQ(Smtp(LocalTime(60, 2024, 12, 31, 23, 59, 59)), "Tue, 31 Dec 2024 23:59:59 +0100");
    EXPECT_EQ(Smtp(LocalTime(60, 2023, 1, 1, 0, 0, 0)), "Sun,  1 Jan 2023 00:00:00 +0100");
}

TEST(DateFormat, IsoForms) {
    Zone z(-1, false);
    TIMEDATE t = LocalTime(60, 2024, 3, 5, 9, 5, 3, 7);
    // The 7 hundredths are padded to "07". Forms 0 and 4 write hundredths; the other forms drop
    // them.
    EXPECT_EQ(Iso(t, 0), "2024-03-05T09:05:03.07+01:00");
    EXPECT_EQ(Iso(t, 1), "20240305T090503+0100");
    EXPECT_EQ(Iso(t, 2), "2024-03-05");
    EXPECT_EQ(Iso(t, 3), "20240305");
    EXPECT_EQ(Iso(t, 4), "2024-03-05T08:05:03.07Z");
    EXPECT_EQ(Iso(t, 5), "20240305T080503Z");
    EXPECT_EQ(Iso(t, 6), "20240305T090503");
    EXPECT_EQ(Iso(t, 7), "2024-03-05T08:05:03Z");
    // The UTC forms move the date across midnight.
    TIMEDATE early = LocalTime(60, 2024, 3, 1, 0, 30, 0);
    // 00:30 on 1 March at one hour east is 23:30 UTC on 29 February, 2024 being a leap year. The
    // local date form below keeps 1 March.
    EXPECT_EQ(Iso(early, 5), "20240229T233000Z");
    EXPECT_EQ(Iso(early, 3), "20240301");
}

TEST(DateFormat, IsoZoneWithDaylightSavingAndMinutes) {
    {
        // The inner block ends this Zone before the next is made; otherwise both would be live and
        // the clearing would overlap.
        Zone z(-3005, true);
        EXPECT_EQ(Iso(LocalTime(390, 2024, 6, 1, 10, 0, 0), 0), "2024-06-01T10:00:00.00+06:30");
    }
    Zone z(-13, true);
    EXPECT_EQ(Iso(LocalTime(840, 2024, 6, 1, 10, 0, 0), 1), "20240601T100000+1400");
}

TEST(DateFormat, IsoRefusals) {
    Zone z(-1, false);
    TIMEDATE t = LocalTime(60, 2024, 3, 5, 9, 5, 3);
    char buf[kDateTextSize] = "keep";
    WORD len = 42;
    // Form 7 is the highest one used here, and 8 is declined. A refusal leaves both the buffer and
    // the length as they were.
    EXPECT_EQ(ConvertTIMEDATEToISODate(&t, buf, &len, 8), 0);
    EXPECT_EQ(ConvertTIMEDATEToISODate(nullptr, buf, &len, 0), 0);
    EXPECT_EQ(ConvertTIMEDATEToISODate(&t, buf, nullptr, 0), 0);
    EXPECT_STREQ(buf, "keep");
    EXPECT_EQ(len, 42);
}

TEST(DateFormat, RelativeTime) {
    Zone z(-1, false);
    char buf[kDateTextSize];
    TIMEDATE t = LocalTime(60, 2024, 3, 5, 14, 3, 9, 57);
    EXPECT_EQ(ConvertTIMEDATEToRelativeTime(&t, buf), 1);
    EXPECT_STREQ(buf, "2024 14:03:09.57");
    EXPECT_EQ(ConvertTIMEDATEToRelativeTime(nullptr, buf), 0);
    // Unlike the ISO writer, this one empties the buffer when the time is null.
    EXPECT_STREQ(buf, "");
}

// The mailbox date is written directly for four-digit years and through the C library
// otherwise; both give what the C library makes of the UTC text, whatever the zone.
TEST(DateFormat, MboxDateAsTheLibraryWritesIt) {
    const auto library = LibraryMboxDate;
    const auto mbox = [](const TIMEDATE &t) {
        char text[kDateTextSize];
        return ConvertTIMEDATEToMboxDate(&t, text) ? std::string(text) : std::string("(none)");
    };
    Zone z(-1, true);
    struct Case {
        int year, month, day, hour, minute, second;
    } cases[] = {
        {2026, 12, 14, 9, 5, 3},   {2024, 2, 29, 23, 59, 59}, {2024, 3, 1, 0, 30, 0}, {2000, 2, 29, 12, 0, 0},
        {1900, 3, 1, 0, 0, 0},     {1970, 1, 1, 1, 0, 0},     {1000, 1, 1, 0, 0, 0},  {9999, 12, 31, 23, 59, 59},
        {999, 12, 31, 12, 0, 0},   {1, 1, 1, 12, 0, 0},       {2100, 2, 28, 10, 0, 0},
    };
    for (const Case &c : cases) {
        // 120 minutes is one hour east plus daylight saving. The UTC text can fall in another
        // year: 1000-01-01 00:00 local is 22:00 on 31 December 999, so that row ends in a
        // three-digit year.
        const TIMEDATE t = LocalTime(120, c.year, c.month, c.day, c.hour, c.minute, c.second);
        EXPECT_EQ(mbox(t), library(t)) << c.year << "-" << c.month << "-" << c.day;
    }
    // Every day of two years: each weekday, month and day of the month.
    for (int day = 0; day < 731; ++day) {
        TIMEDATE t = LocalTime(120, 2027, 1, 1, 7, 8, 9);
        // Adding to the day number moves the date and leaves the clock time alone. 731 days cover
        // 2027 and the leap year 2028.
        t.Innards[1] += static_cast<DWORD>(day);
        ASSERT_EQ(mbox(t), library(t)) << day;
    }
    // A literal result, so the writer is also checked without the library: 10:05:03 at two hours
    // east is 08:05:03 UTC.
    EXPECT_EQ(mbox(LocalTime(120, 2026, 12, 14, 10, 5, 3)), "Mon Dec 14 08:05:03 2026");
    char text[kDateTextSize] = "keep";
    EXPECT_EQ(ConvertTIMEDATEToMboxDate(nullptr, text), 0);
    EXPECT_STREQ(text, "");
}

// The mail date's fields agree with the C library's over every day of two years.
TEST(DateFormat, MailDateFieldsOverTwoYears) {
    // With a zero offset, local and UTC fields are equal, so the UTC mailbox text can supply the
    // expected local mail date.
    Zone z(0, false);
    for (int day = 0; day < 731; ++day) {
        TIMEDATE t = LocalTime(0, 2027, 1, 1, 7, 8, 9);
        t.Innards[1] += static_cast<DWORD>(day);
        const std::string mbox = LibraryMboxDate(t);  // "Mon Dec 14 09:05:03 2026"
        // Cuts fixed columns: weekday at 0, month at 4, day at 8, time at 11, year at 20. The day
        // is padded with a space in both formats, so its two columns carry over as they are.
        ASSERT_EQ(Smtp(t), mbox.substr(0, 3) + ", " + mbox.substr(8, 2) + " " + mbox.substr(4, 3) + " " +
                               mbox.substr(20, 4) + " " + mbox.substr(11, 8) + " +0000")
            << day;
    }
}
