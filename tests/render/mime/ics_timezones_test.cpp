// iCalendar time zones: the rule texts of zone descriptions, names, lists, the local time
// of an instant in a zone, and the zone walk of a collection's documents.
#include <string>

#include "ics_fixture.h"

namespace {

constexpr const char *kEurope = "Z=-1$DO=1$DL=3 -1 1 10 -1 1$ZX=25$ZN=W. Europe";

class ZoneTest : public IcsNoteTest {
protected:
    // The node of a description, owned by the test.
    timezone_ics_info *Zone(const std::string &description) {
        SetText("StartTimeZone", description);
        timezone_ics_info *zone = GenerateICSTimeZone(session.get(), db, note);
        if (zone) made.push_back(zone);
        return zone;
    }
    void TearDown() override {
        for (timezone_ics_info *z : made) CleanupTimeZones(session.get(), z);
        IcsNoteTest::TearDown();
    }
    std::vector<timezone_ics_info *> made;
};

TEST_F(ZoneTest, EuropeanZoneGivesBothRules) {
    timezone_ics_info *zone = Zone(kEurope);
    ASSERT_NE(zone, nullptr);
    EXPECT_STREQ(zone->name, "W. Europe");
    EXPECT_EQ(zone->written, 0u);
    EXPECT_EQ(zone->next, nullptr);
    EXPECT_STREQ(zone->standard,
                 "DTSTART:19501001T020000\n"
                 "RRULE:FREQ=YEARLY;BYMINUTE=0;BYHOUR=2;BYDAY=-1SU;BYMONTH=10\n"
                 "TZOFFSETFROM:+0200\nTZOFFSETTO:+0100\n");
    EXPECT_STREQ(zone->daylight,
                 "DTSTART:19500305T020000\n"
                 "RRULE:FREQ=YEARLY;BYMINUTE=0;BYHOUR=2;BYDAY=-1SU;BYMONTH=3\n"
                 "TZOFFSETFROM:+0100\nTZOFFSETTO:+0200\n");
}

TEST_F(ZoneTest, OffsetsKeepMinutesAndSignAlsoWithoutDaylightSaving) {
    struct Case {
        const char *description;
        const char *standard;  // the start, recurrence and offset lines
        bool daylight;
    } cases[] = {
        // No daylight saving and no DL field: month 11, week 0 (written as the first), weekday 0.
        {"Z=5$DO=0$ZN=Eastern",
         "DTSTART:19501104T020000\nRRULE:FREQ=YEARLY;BYMINUTE=0;BYHOUR=2;BYDAY=1SU;BYMONTH=11\n"
         "TZOFFSETFROM:-0500\nTZOFFSETTO:-0500\n",
         false},
        {"Z=0$DO=0$ZN=UTC", "DTSTART:19501104T020000\nRRULE:FREQ=YEARLY;BYMINUTE=0;BYHOUR=2;BYDAY=1SU;BYMONTH=11\n"
                            "TZOFFSETFROM:+0000\nTZOFFSETTO:+0000\n",
         false},
        // Half and three quarter hours, as decimal hours or with the minutes in the hundreds.
        {"Z=-5.5$DO=0$ZN=India", nullptr, false},
        {"Z=-3005$DO=0$ZN=India", nullptr, false},
        {"Z=-4505$DO=0$ZN=Nepal", nullptr, false},
        // West of UTC with minutes and daylight saving from the second Sunday in March (day 12).
        {"Z=3003$DO=1$DL=3 2 1 11 1 1$ZN=Newfoundland",
         "DTSTART:19501105T020000\nRRULE:FREQ=YEARLY;BYMINUTE=0;BYHOUR=2;BYDAY=1SU;BYMONTH=11\n"
         "TZOFFSETFROM:-0230\nTZOFFSETTO:-0330\n",
         true},
    };
    const char *offsets[] = {nullptr, nullptr, "+0530", "+0530", "+0545", nullptr};
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].description);
        timezone_ics_info *zone = Zone(cases[i].description);
        ASSERT_NE(zone, nullptr);
        if (cases[i].standard) {
            EXPECT_STREQ(zone->standard, cases[i].standard);
        }
        if (offsets[i]) {
            const std::string to = std::string("TZOFFSETFROM:") + offsets[i] + "\nTZOFFSETTO:" + offsets[i] + "\n";
            EXPECT_NE(std::string(zone->standard).find(to), std::string::npos) << zone->standard;
        }
        EXPECT_EQ(zone->daylight[0] != '\0', cases[i].daylight);
    }
    timezone_ics_info *newfoundland = made.back();
    EXPECT_STREQ(newfoundland->daylight,
                 "DTSTART:19500312T020000\nRRULE:FREQ=YEARLY;BYMINUTE=0;BYHOUR=2;BYDAY=2SU;BYMONTH=3\n"
                 "TZOFFSETFROM:-0330\nTZOFFSETTO:-0230\n");
}

TEST_F(ZoneTest, NamesAndLists) {
    // No zone without "="; the name is what follows the last "=", cut to 31 characters.
    EXPECT_EQ(Zone("Eastern"), nullptr);
    EXPECT_EQ(FindICSTimeZone(note, nullptr), nullptr);
    NSFItemDelete(note, "StartTimeZone", 13);
    EXPECT_EQ(GenerateICSTimeZone(session.get(), db, note), nullptr);
    timezone_ics_info *longName = Zone("Z=1$ZN=A zone whose name runs on past the field");
    ASSERT_NE(longName, nullptr);
    EXPECT_STREQ(longName->name, "A zone whose name runs on past ");

    // Malformed numbers count as 0; absurd ones are clamped, never overflow.
    timezone_ics_info *odd = Zone("Z=x$DO=1$DL=99999999999 -77777777777$ZN=Odd");
    ASSERT_NE(odd, nullptr);
    EXPECT_EQ(odd->rule.offset, 0);
    EXPECT_EQ(odd->rule.start_month, 9999);

    // Look-up by name, case counting.
    timezone_ics_info *europe = Zone(kEurope);
    timezone_ics_info *eastern = Zone("Z=5$DO=0$ZN=Eastern");
    ASSERT_TRUE(europe && eastern);
    made.pop_back();
    made.pop_back();
    europe->next = eastern;
    EXPECT_EQ(FindICSTimeZone(note, europe), eastern);
    SetText("StartTimeZone", kEurope);
    EXPECT_EQ(FindICSTimeZone(note, europe), europe);
    SetText("StartTimeZone", "Z=-1$ZN=w. europe");
    EXPECT_EQ(FindICSTimeZone(note, europe), nullptr);
    CleanupTimeZones(session.get(), europe);
}

// The zone's local time, with daylight saving where its rule puts it (changes at 02:00
// local time), north and south of the equator.
TEST_F(ZoneTest, LocalTimeFollowsTheRule) {
    timezone_ics_info *europe = Zone(kEurope);
    timezone_ics_info *sydney = Zone("Z=-10$DO=1$DL=10 1 1 4 1 1$ZN=AUS Eastern");
    timezone_ics_info *india = Zone("Z=-5.5$DO=0$ZN=India");
    ASSERT_TRUE(europe && sydney && india);
    struct Case {
        const timezone_ics_info *zone;
        TIMEDATE utc;
        const char *local;
        BOOL dst;
    } cases[] = {
        {europe, Utc(2024, 1, 15, 9, 30), "2024-01-15 10:30", FALSE},
        {europe, Utc(2024, 7, 10, 12, 0), "2024-07-10 14:00", TRUE},
        {europe, Utc(2024, 3, 31, 0, 59), "2024-03-31 01:59", FALSE},
        {europe, Utc(2024, 3, 31, 1, 0), "2024-03-31 03:00", TRUE},
        {europe, Utc(2024, 10, 26, 23, 59), "2024-10-27 01:59", TRUE},
        {europe, Utc(2024, 10, 27, 0, 0), "2024-10-27 01:00", FALSE},
        {sydney, Utc(2024, 1, 15, 0, 0), "2024-01-15 11:00", TRUE},
        {sydney, Utc(2024, 7, 1, 0, 0), "2024-07-01 10:00", FALSE},
        {india, Utc(2024, 12, 31, 20, 0), "2025-01-01 01:30", FALSE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.local);
        TIME local;
        ASSERT_TRUE(ICSZoneLocalTime(c.zone, &c.utc, &local));
        char text[32];
        std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d", local.year, local.month, local.day, local.hour,
                      local.minute);
        EXPECT_STREQ(text, c.local);
        EXPECT_EQ(local.dst, c.dst);
    }
    const TIMEDATE none{};
    TIME local;
    EXPECT_FALSE(ICSZoneLocalTime(europe, &none, &local));
}

TEST_F(ZoneTest, CollectionWalkWritesEachZoneOnce) {
    timezone_ics_info *list = nullptr;
    char previous[ICS_ZONE_NAME_SIZE] = "";
    const std::string text = zvtest::CaptureFile([&](FILE *f) {
        for (const char *d : {kEurope, kEurope, "Z=5$DO=0$ZN=Eastern", kEurope, "no zone"}) {
            SetText("StartTimeZone", d);
            EXPECT_EQ(AddICSTimeZoneOfNote(session.get(), db, note, &list, previous, f), 0);
        }
    });
    ASSERT_NE(list, nullptr);
    EXPECT_STREQ(list->name, "Eastern");
    ASSERT_NE(list->next, nullptr);
    EXPECT_STREQ(list->next->name, "W. Europe");
    EXPECT_EQ(list->next->next, nullptr);
    EXPECT_TRUE(list->written && list->next->written);
    EXPECT_EQ(text.find("BEGIN:VTIMEZONE\nTZID:W. Europe\nBEGIN:STANDARD\nDTSTART:19501001T020000\n"), 0u);
    EXPECT_NE(text.find("END:DAYLIGHT\nEND:VTIMEZONE\nBEGIN:VTIMEZONE\nTZID:Eastern\nBEGIN:STANDARD\n"),
              std::string::npos);
    size_t blocks = 0;
    for (size_t at = text.find("BEGIN:VTIMEZONE"); at != std::string::npos; at = text.find("BEGIN:VTIMEZONE", at + 1))
        ++blocks;
    EXPECT_EQ(blocks, 2u);
    CleanupTimeZones(session.get(), list);

    // Without a collection there is nothing to walk (a collection's walk: test_collections).
    EXPECT_EQ(GenerateICSTimeZones(nullptr, nullptr), nullptr);
}

}  // namespace
