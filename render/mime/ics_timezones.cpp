// iCalendar time zones from a calendar note's "StartTimeZone" description.
//
// The description's fields become a property string (Z="-1" DO="1" DL="3 -1 1 10 -1 1"
// ...) read by the property readers. Z is the zone's distance west of UTC in hours: whole
// hours, a decimal fraction ("-5.5"), or the platform's zone form with the minutes in the
// hundreds ("-3005" is five and a half hours east). The rule texts start their sub-blocks
// in 1950 (1 January 1950 was a Sunday, so the first given weekday of a month is found
// from the days before it) and repeat yearly on the given week's weekday at 02:00.
//
// Every sub-block carries both offsets, with their minutes and a sign, so that a zone
// without daylight saving and a zone of half or three quarters of an hour read back as
// written; a week of 0 (the first weekday of the month, as the start date takes it) is
// written as 1, the form a recurrence rule accepts.
#include "render/mime/ics_timezones.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "toolkit/session/charsets.h"
#include "render/mime/mime_collection_hooks.h"
#include "toolkit/chunk/chunk_actions.h"
#include "toolkit/session/pool.h"
#include "toolkit/session/properties.h"
#include "toolkit/session/session.h"
#include "zvp/item.h"
#include "zvp/note.h"
#include "zvp/status.h"

namespace {

constexpr const char *kTag = "icszones";
constexpr size_t kPropertyTextMax = 254;  // of the description and of its property string
constexpr int kNumberLimit = 9999;        // description numbers are clamped to +-this
constexpr int kRuleYear = 1950;
constexpr int kChangeHour = 2;
constexpr WORD kCharsetUTF8 = 171;
constexpr STATUS kNoMemory = 263;
constexpr int kDaysBefore[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
constexpr const char *kDayNames[7] = {"SU", "MO", "TU", "WE", "TH", "FR", "SA"};

// The item's text (at most ICS_ZONE_ITEM_SIZE - 1 characters).
size_t ReadDescription(NOTEHANDLE note, char *text) {
    text[0] = '\0';
    if (!note) return 0;
    return NSFItemGetText(note, "StartTimeZone", text, ICS_ZONE_ITEM_SIZE);
}

// The name after the last "=" of the description, cut to 31 characters.
bool NameOf(const char *description, char *name) {
    name[0] = '\0';
    const char *equals = std::strrchr(description, '=');
    if (!equals) return false;
    std::snprintf(name, ICS_ZONE_NAME_SIZE, "%s", equals + 1);
    return true;
}

// Each "=" becomes "=\"" and each "$" "\" ", closed by a quote: the fields read as quoted
// property values. At most kPropertyTextMax characters of input and of output.
void ToPropertyString(const char *description, char *out) {
    size_t n = 0;
    for (size_t i = 0; description[i] && i < kPropertyTextMax; ++i) {
        const char c = description[i];
        const char *piece = c == '=' ? "=\"" : c == '$' ? "\" " : nullptr;
        const size_t length = piece ? 2 : 1;
        if (n + length > kPropertyTextMax) break;
        if (piece) std::memcpy(out + n, piece, 2);
        else out[n] = c;
        n += length;
    }
    out[n++] = '"';
    out[n] = '\0';
}

int Clamp(long value) { return static_cast<int>(std::clamp<long>(value, -kNumberLimit, kNumberLimit)); }

// Z as minutes east of UTC (see the file comment for its forms); 0 when empty.
int OffsetMinutes(const char *value) {
    if (!*value) return 0;
    if (std::strchr(value, '.')) {
        double hours = std::strtod(value, nullptr);
        if (!std::isfinite(hours)) return 0;
        hours = std::clamp(hours, -99.0, 99.0);
        return -static_cast<int>(std::lround(hours * 60));
    }
    const int zone = Clamp(std::strtol(value, nullptr, 10));
    const int magnitude = std::abs(zone);
    const int minutes = magnitude < 100 ? magnitude * 60 : (magnitude % 100) * 60 + magnitude / 100;
    return zone > 0 ? -minutes : minutes;
}

// Fills the rule from the description's property string.
void ParseRule(const char *properties, ics_zone_rule &rule) {
    char value[ZV_SCRATCH_SIZE];
    int numbers[6] = {0, 0, 0, 0, 0, 0};
    value[0] = '\0';
    if (ExtractProperty(properties, "DL=", value) && value[0]) {
        const char *p = value;
        for (int &number : numbers) {
            char *end = nullptr;
            const long n = std::strtol(p, &end, 10);
            if (end == p) break;
            number = Clamp(n);
            p = end;
        }
    }
    value[0] = '\0';
    rule.offset = ExtractProperty(properties, "Z=", value) ? OffsetMinutes(value) : 0;
    value[0] = '\0';
    rule.daylight = ExtractProperty(properties, "DO=", value) && value[0] == '1';
    rule.start_month = numbers[0] ? numbers[0] : 3;
    rule.start_week = numbers[1];
    rule.start_weekday = numbers[2];
    rule.end_month = numbers[3] ? numbers[3] : 11;
    rule.end_week = numbers[4];
    rule.end_weekday = numbers[5];
}

// The day of the month on which the rule's 1950 sub-block starts.
int StartDay(int month, int week, int weekday) {
    int before = 0;
    for (int m = 1; m < month && m <= 12; ++m) before += kDaysBefore[m - 1];
    const int r = before % 7;
    int day = r < weekday ? weekday - r : weekday - r + 7;
    if (week > 0) day += 7 * (week - 1);
    return day;
}

const char *DayName(int weekday) { return weekday >= 1 && weekday <= 7 ? kDayNames[weekday - 1] : "SU"; }

// "+0100", "-0530": sign, hours and minutes of an offset in minutes.
void PrintOffset(int minutes, char *out, size_t size) {
    const int magnitude = std::abs(minutes);
    std::snprintf(out, size, "%c%02d%02d", minutes < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
}

// The lines of one sub-block: start, recurrence, the offsets from and to.
void WriteSubBlock(char *out, int month, int week, int weekday, int from, int to) {
    char fromText[16], toText[16];
    PrintOffset(from, fromText, sizeof fromText);
    PrintOffset(to, toText, sizeof toText);
    std::snprintf(out, ICS_ZONE_RULE_SIZE,
                  "DTSTART:%4d%02d%02dT%02d%02d%02d\n"
                  "RRULE:FREQ=YEARLY;BYMINUTE=0;BYHOUR=%d;BYDAY=%d%s;BYMONTH=%d\n"
                  "TZOFFSETFROM:%s\nTZOFFSETTO:%s\n",
                  kRuleYear, month, StartDay(month, week, weekday), kChangeHour, 0, 0, kChangeHour,
                  week == 0 ? 1 : week, DayName(weekday), month, fromText, toText);
}

// ---- Local time in a zone ----

int64_t SecondsOf(const TIMEDATE &time) {
    return static_cast<int64_t>(time.Innards[1] & TIMEDATE_JULIAN_MASK) * 86400 + time.Innards[0] / 100;
}

// Julian day of the week-th weekday (negative: from the end) of the month, as a yearly
// recurrence finds it; 0 when that month has no such day or the month is out of range.
int64_t RuleDay(int year, int month, int week, int weekday) {
    if (month < 1 || month > 12) return 0;
    const int wanted = (weekday >= 1 && weekday <= 7 ? weekday : 1) - 1;  // 0 Sunday
    const int64_t first = ZVPJulianDay(year, month, 1);
    const int64_t next = month == 12 ? ZVPJulianDay(year + 1, 1, 1) : ZVPJulianDay(year, month + 1, 1);
    if (!first || !next) return 0;
    const int n = week == 0 ? 1 : week;
    int64_t day;
    if (n > 0) {
        const int firstWeekday = static_cast<int>((first + 1) % 7);
        day = first + (wanted - firstWeekday + 7) % 7 + 7 * static_cast<int64_t>(n - 1);
    } else {
        const int64_t last = next - 1;
        const int lastWeekday = static_cast<int>((last + 1) % 7);
        day = last - (lastWeekday - wanted + 7) % 7 - 7 * static_cast<int64_t>(-n - 1);
    }
    return day >= first && day < next ? day : 0;
}

// Whether daylight saving is in force at the instant (seconds since Julian day 0, UTC).
bool DaylightAt(const ics_zone_rule &rule, int64_t seconds) {
    if (!rule.daylight) return false;
    const int64_t standard = rule.offset * int64_t{60};
    int year = 0;
    ZVPCivilDate(static_cast<DWORD>((seconds + standard) / 86400), &year, nullptr, nullptr);
    const int64_t startDay = RuleDay(year, rule.start_month, rule.start_week, rule.start_weekday);
    const int64_t endDay = RuleDay(year, rule.end_month, rule.end_week, rule.end_weekday);
    if (!startDay || !endDay) return false;
    const int64_t start = startDay * 86400 + kChangeHour * 3600 - standard;
    const int64_t end = endDay * 86400 + kChangeHour * 3600 - standard - 3600;
    return start < end ? seconds >= start && seconds < end : seconds >= start || seconds < end;
}

}  // namespace

int GetICSTimeZoneName(NOTEHANDLE note, char *name) {
    char description[ICS_ZONE_ITEM_SIZE];
    ReadDescription(note, description);
    return NameOf(description, name) ? 1 : 0;
}

timezone_ics_info *GenerateICSTimeZone(ZADLsiSession *session, DBHANDLE, NOTEHANDLE note) {
    char description[ICS_ZONE_ITEM_SIZE];
    char name[ICS_ZONE_NAME_SIZE];
    ReadDescription(note, description);
    if (!NameOf(description, name)) return nullptr;
    auto *zone = reinterpret_cast<timezone_ics_info *>(
        TavixAllocatePtr(session, __LINE__, kTag, static_cast<int>(sizeof(timezone_ics_info)), 1));
    if (!zone) return nullptr;
    std::memcpy(zone->name, name, sizeof name);

    char properties[kPropertyTextMax + 2];
    ToPropertyString(description, properties);
    ics_zone_rule &rule = zone->rule;
    ParseRule(properties, rule);
    const int daylightOffset = rule.offset + 60;
    WriteSubBlock(zone->standard, rule.end_month, rule.end_week, rule.end_weekday,
                  rule.daylight ? daylightOffset : rule.offset, rule.offset);
    if (rule.daylight)
        WriteSubBlock(zone->daylight, rule.start_month, rule.start_week, rule.start_weekday, rule.offset,
                      daylightOffset);
    return zone;
}

timezone_ics_info *FindICSTimeZone(NOTEHANDLE note, timezone_ics_info *list) {
    if (!list) return nullptr;
    char name[ICS_ZONE_NAME_SIZE];
    if (!GetICSTimeZoneName(note, name)) return nullptr;
    for (timezone_ics_info *zone = list; zone; zone = zone->next)
        if (std::strcmp(zone->name, name) == 0) return zone;
    return nullptr;
}

void CleanupTimeZones(ZADLsiSession *session, timezone_ics_info *list) {
    while (list) {
        timezone_ics_info *next = list->next;
        TavixDeallocatePtr(session, list);
        list = next;
    }
}

size_t ICSTimeZoneNameText(const timezone_ics_info *zone, char *out, size_t size) {
    if (!out || !size) return 0;
    out[0] = '\0';
    if (!zone) return 0;
    const WORD room = static_cast<WORD>(std::min<size_t>(size, 0xFFFF));
    const WORD n = ConvertFromLMBCS(nullptr, zone->name, 0xFFFF, out, room, kCharsetUTF8, 0);
    size_t kept = 0;
    for (size_t i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(out[i]);
        if (c < 0x20 || c == 0x7F || c == '"') continue;
        out[kept++] = out[i];
    }
    out[kept] = '\0';
    return kept;
}

size_t FormatICSTimeZoneBlock(const timezone_ics_info *zone, const char *lineEnd, char *out, size_t size) {
    if (!out || !size) return 0;
    out[0] = '\0';
    if (!zone) return 0;
    char name[ICS_ZONE_NAME_SIZE * 3];
    ICSTimeZoneNameText(zone, name, sizeof name);
    size_t n = 0;
    auto add = [&](std::string_view piece) {
        const size_t take = std::min(piece.size(), size - 1 - n);
        if (take) std::memcpy(out + n, piece.data(), take);
        n += take;
        out[n] = '\0';
    };
    auto line = [&](std::string_view first, std::string_view second = {}) {
        add(first);
        add(second);
        add(lineEnd);
    };
    line("BEGIN:VTIMEZONE");
    line("TZID:", name);
    if (zone->standard[0]) {
        line("BEGIN:STANDARD");
        add(zone->standard);
        line("END:STANDARD");
    }
    if (zone->daylight[0]) {
        line("BEGIN:DAYLIGHT");
        add(zone->daylight);
        line("END:DAYLIGHT");
    }
    line("END:VTIMEZONE");
    return n;
}

BOOL ICSZoneLocalTime(const timezone_ics_info *zone, const TIMEDATE *time, TIME *local) {
    if (!zone || !time || !local || (time->Innards[0] == 0 && time->Innards[1] == 0)) return FALSE;
    const int64_t utc = SecondsOf(*time);
    const bool daylight = DaylightAt(zone->rule, utc);
    const int64_t seconds = utc + (zone->rule.offset + (daylight ? 60 : 0)) * int64_t{60};
    if (seconds < 0) return FALSE;
    const int64_t julian = seconds / 86400;
    const int64_t rest = seconds % 86400;
    *local = TIME{};
    local->GM = *time;
    ZVPCivilDate(static_cast<DWORD>(julian), &local->year, &local->month, &local->day);
    local->weekday = static_cast<int>((julian + 1) % 7) + 1;
    local->hour = static_cast<int>(rest / 3600);
    local->minute = static_cast<int>(rest / 60 % 60);
    local->second = static_cast<int>(rest % 60);
    local->dst = daylight ? TRUE : FALSE;
    return TRUE;
}

STATUS AddICSTimeZoneOfNote(ZADLsiSession *session, DBHANDLE db, NOTEHANDLE note, timezone_ics_info **list,
                            char *previous, FILE *file) {
    char name[ICS_ZONE_NAME_SIZE];
    GetICSTimeZoneName(note, name);
    if (!name[0] || std::strcmp(name, previous) == 0) return 0;
    std::memcpy(previous, name, sizeof name);
    for (timezone_ics_info *zone = *list; zone; zone = zone->next)
        if (std::strcmp(zone->name, name) == 0) return 0;
    timezone_ics_info *zone = GenerateICSTimeZone(session, db, note);
    if (!zone) return kNoMemory;
    zone->next = *list;
    *list = zone;
    if (file) {
        char block[ICS_ZONE_NAME_SIZE * 3 + 2 * ICS_ZONE_RULE_SIZE + 128];
        const size_t n = FormatICSTimeZoneBlock(zone, "\n", block, sizeof block);
        std::fwrite(block, 1, n, file);
        zone->written = 1;
    }
    return 0;
}

namespace {

// The state of a collection's zone walk.
struct ZoneWalk {
    FILE *file;
    ZADLsiSession *session = nullptr;
    timezone_ics_info *list = nullptr;
    char previous[ICS_ZONE_NAME_SIZE] = "";
};

STATUS AddZoneOfDocument(void *context, ZADLsiSession *session, DBHANDLE db, const UNIVERSALNOTEID *unid) {
    auto *walk = static_cast<ZoneWalk *>(context);
    walk->session = session;
    NOTEHANDLE note = NULLHANDLE;
    if (NSFNoteOpenByUNID(db, unid, 0, &note) != NOERROR) return 0;  // the document is passed over
    const STATUS status = AddICSTimeZoneOfNote(walk->session, db, note, &walk->list, walk->previous, walk->file);
    NSFNoteClose(note);
    return status;
}

}  // namespace

timezone_ics_info *GenerateICSTimeZones(TavixCollection *collection, FILE *file) {
    if (!collection || !gMimeCollectionHooks.each_document) return nullptr;
    ZoneWalk walk{file};
    if (gMimeCollectionHooks.each_document(collection, &AddZoneOfDocument, &walk)) {
        // The pool ran out: nothing half made is handed out.
        CleanupTimeZones(walk.session, walk.list);
        return nullptr;
    }
    return walk.list;
}
