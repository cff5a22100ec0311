/*
 * Checks how a date and time become text under a format that picks the parts, their digits and
 * their separators. The fixture fixes the time zone and the clock before it creates the conversion
 * handle, and undoes all three afterwards, so results do not depend on the day of the run. Text
 * does the conversion for most checks and turns a failure into a string that cannot equal an
 * expected date. The buffer and handle errors are tested by direct calls.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "zvp/status.h"
#include "zvp/testhooks.h"
#include "zvp/time.h"

namespace {

TIMEDATE GM(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
    TIMEDATE td{};
    ZVPMakeTIMEDATE(y, mo, d, h, mi, s, 0, &td);
    return td;
}

// Digit settings left at 0 and empty separators leave the choice to the international settings.
// The struct starts zeroed and each copy stops one byte short, so the separators always end in a
// NUL.
INTLTIMEDATEFORMAT Format(BYTE dateShow, BYTE timeShow, BYTE year = 0, BYTE month = 0, BYTE day = 0,
                          const char *sep1 = "", const char *sep2 = "", const char *timeSep = "") {
    INTLTIMEDATEFORMAT f{};
    f.Preference = 1;
    f.DateShow = dateShow;
    f.TimeShow = timeShow;
    f.Year = year;
    f.Month = month;
    f.Day = day;
    std::strncpy(f.DateSep1, sep1, sizeof f.DateSep1 - 1);
    std::strncpy(f.DateSep2, sep2, sizeof f.DateSep2 - 1);
    std::strncpy(f.TimeSep, timeSep, sizeof f.TimeSep - 1);
    return f;
}

class IntlTimeDate : public ::testing::Test {
protected:
    void SetUp() override {
        ZVPTestSetTimeZone(0, FALSE);
        // The fixed year 2024 is the current year and century that the year specials are measured
        // against.
        TIMEDATE now = GM(2024, 6, 1, 12);
        ZVPTestFixClock(&now);
        ASSERT_EQ(IntlTIMEDATECreateHandle(&h_), NOERROR);
    }
    void TearDown() override {
        EXPECT_EQ(IntlTIMEDATEDeleteHandle(h_), NOERROR);
        ZVPTestFixClock(nullptr);
        ZVPTestClearTimeZone();
    }
    std::string Text(const INTLTIMEDATEFORMAT &f, const TIMEDATE &td) {
        char buf[80];
        WORD len = 0;
        STATUS st = IntlTIMEDATEConvertToText(h_, &f, &td, buf, sizeof buf, &len);
        if (st) return "error " + std::to_string(st);
        // The reported length leaves out the terminating NUL.
        EXPECT_EQ(len, std::strlen(buf));
        return buf;
    }
    HANDLE h_ = 0;
};

TEST_F(IntlTimeDate, OrderSeparatorsAndDigits) {
    // The first separator stands between the first two parts and the second between the last two,
    // giving 24/3.5. A month setting of 0 keeps two digits while a day setting of 1 drops the
    // zero, giving "03 5".
    TIMEDATE t = GM(2024, 3, 5, 14, 7, 9);
    struct Case {
        INTLTIMEDATEFORMAT f;
        const char *text;
    } cases[] = {
        {Format(1, 0), "2024-03-05"},                                 // all parts, settings' order and separator
        {Format(1, 0, 1, 1, 1, "/", "."), "24/3.5"},                  // YY, M, D with the field's separators
        {Format(7, 0, 2, 2, 2, "/", "/"), "03/05/2024"},              // MDY in that order
        {Format(6, 0, 0, 0, 1, " "), "03 5"},                         // MD
        {Format(2, 0, 1), "24-03"},                                   // YM
        {Format(9, 0), "2024"},                                       // Y
        {Format(8, 0, 0, 0, 1), "5"},                                 // D
        {Format(0, 2, 0, 0, 0, "", "", "."), "14.07"},                // time only, HM
        {Format(0, 1), "14"},                                         // H
        {Format(1, 3, 1, 2, 2, ".", "."), "24.03.05 14:07:09"},       // date and time
    };
    for (const Case &c : cases) EXPECT_EQ(Text(c.f, t), c.text);
}

TEST_F(IntlTimeDate, YearSpecials) {
    INTLTIMEDATEFORMAT f = Format(1, 0, 1);
    f.DateSpecial = INTL_TD_SPECIAL_YEAR4;
    EXPECT_EQ(Text(f, GM(2024, 3, 5)), "2024-03-05");
    f.DateSpecial = INTL_TD_SPECIAL_YEAR4_OTHER_CENTURY;
    EXPECT_EQ(Text(f, GM(2024, 3, 5)), "24-03-05");
    // 1999 is outside the clock's century, so it gets four digits where 2024 got two.
    EXPECT_EQ(Text(f, GM(1999, 3, 5)), "1999-03-05");
    f.DateSpecial = INTL_TD_SPECIAL_HIDE_CURRENT_YEAR;
    // The current year goes together with its separator; 2023 keeps the two digits asked for.
    EXPECT_EQ(Text(f, GM(2024, 3, 5)), "03-05");
    EXPECT_EQ(Text(f, GM(2023, 3, 5)), "23-03-05");
}

TEST_F(IntlTimeDate, WhatTheLayerDoesNotWriteFallsBackToTheGeneralConversion) {
    TIMEDATE t = GM(2024, 3, 5, 14, 7, 9);
    INTLTIMEDATEFORMAT weekday = Format(1, 3);
    weekday.DayOfWeek = 2;
    INTLTIMEDATEFORMAT monthName = Format(1, 0, 0, 4);
    INTLTIMEDATEFORMAT notInUse = Format(1, 0, 1);
    notInUse.Preference = 0;
    INTLTIMEDATEFORMAT preferences = Format(1, 0, 1);
    preferences.Flags2 = INTL_TD_USE_PREFERENCES;
    // The weekday and month-name formats fall back but keep their choice of date and time. The
    // other three formats give the full date and time whatever they selected.
    INTLTIMEDATEFORMAT nothingShown = Format(0, 0);
    EXPECT_EQ(Text(weekday, t), "2024-03-05 14:07:09");
    EXPECT_EQ(Text(monthName, t), "2024-03-05");
    EXPECT_EQ(Text(notInUse, t), "2024-03-05 14:07:09");
    EXPECT_EQ(Text(preferences, t), "2024-03-05 14:07:09");
    EXPECT_EQ(Text(nothingShown, t), "2024-03-05 14:07:09");
    // A zero TIMEDATE gives empty text and no error.
    EXPECT_EQ(Text(Format(1, 3), TIMEDATE{}), "");
}

TEST_F(IntlTimeDate, HandlesAndBuffers) {
    INTLTIMEDATEFORMAT f = Format(1, 3);
    TIMEDATE t = GM(2024, 3, 5, 14, 7, 9);
    char small[8];
    WORD len = 0;
    EXPECT_EQ(IntlTIMEDATEConvertToText(h_, &f, &t, small, sizeof small, &len), ERR_BUFFER_TOO_SMALL);
    // Eight bytes hold the first seven characters and the NUL, even though the call reports an
    // error.
    EXPECT_STREQ(small, "2024-03");
    char buf[80];
    EXPECT_EQ(IntlTIMEDATEConvertToText(h_ + 100000, &f, &t, buf, sizeof buf, &len), ERR_INVALID_HANDLE);

    HANDLE h = 0;
    ZVPTestFailAllocation(1);
    EXPECT_EQ(IntlTIMEDATECreateHandle(&h), ERR_MEMORY);
    EXPECT_EQ(h, 0u);
    // The forced failure is switched off again so that it cannot reach later allocations.
    ZVPTestFailAllocation(0);
    EXPECT_EQ(IntlTIMEDATEDeleteHandle(h), ERR_INVALID_HANDLE);
}

}  // namespace
