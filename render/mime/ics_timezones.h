// iCalendar time zones: the zone description a calendar note keeps in its "StartTimeZone"
// item ("Z=-1$DO=1$DL=3 -1 1 10 -1 1$ZX=25$ZN=W. Europe": offset, daylight saving, the six
// daylight-rule numbers, and the name after the last "=") turned into the texts of a
// VTIMEZONE block, lists of such zones, and the local time of an instant in a zone.
#pragma once

#include <stdio.h>

#include "zvp/time.h"
#include "zvp/types.h"

class ZADLsiSession;
class TavixCollection;

#define ICS_ZONE_NAME_SIZE 32   // the TZID text: 31 characters and a NUL
#define ICS_ZONE_RULE_SIZE 256  // lines of one STANDARD or DAYLIGHT sub-block
#define ICS_ZONE_ITEM_SIZE 200  // the "StartTimeZone" text read

// The zone's description as parsed: what the rule texts say, kept so that times can be
// written in the zone's local time exactly as a client reads them back.
struct ics_zone_rule {
    int offset;          // standard time, minutes east of UTC
    int daylight;        // 1: daylight saving (one hour on top) is observed
    int start_month;     // daylight saving begins (month 3 when the item gives 0) ...
    int start_week;      // ... in this week (negative: from the end of the month) ...
    int start_weekday;   // ... on this weekday (1 Sunday - 7 Saturday) at 02:00
    int end_month;       // and ends (month 11 when the item gives 0)
    int end_week;
    int end_weekday;
};

// One zone of a list; a pooled block, zero-filled when made.
struct timezone_ics_info {
    char name[ICS_ZONE_NAME_SIZE];       // as the item gives it (LMBCS), cut to 31 characters
    char standard[ICS_ZONE_RULE_SIZE];   // STANDARD lines, each ended by "\n"
    char daylight[ICS_ZONE_RULE_SIZE];   // DAYLIGHT lines; empty without daylight saving
    DWORD written;                       // the export has written this zone's block
    timezone_ics_info *next;
    ics_zone_rule rule;
};

ZVP_BEGIN_DECLS

// The note's zone name: the "StartTimeZone" text after its last "=", cut to 31 characters,
// into name (ICS_ZONE_NAME_SIZE bytes). 0 with an empty name when the item is missing or
// holds no "=".
int GetICSTimeZoneName(NOTEHANDLE note, char *name);

// A new node for the note's zone (name, rule texts, parsed rule; written clear, next
// NULL), owned by the caller; NULL without a zone or when the pool has no room. The
// database handle is not used.
timezone_ics_info *GenerateICSTimeZone(ZADLsiSession *session, DBHANDLE db, NOTEHANDLE note);

// The node of the list whose name equals the note's zone name (case counts); NULL when
// the list is empty, the note has no zone, or none matches.
timezone_ics_info *FindICSTimeZone(NOTEHANDLE note, timezone_ics_info *list);

// Frees every node of the chain.
void CleanupTimeZones(ZADLsiSession *session, timezone_ics_info *list);

// The zone's VTIMEZONE block into out (size bytes, NUL-terminated, cut at the end):
// "BEGIN:VTIMEZONE", "TZID:" with the name, the STANDARD and DAYLIGHT sub-blocks that are
// not empty and "END:VTIMEZONE", those four lines ended by lineEnd (the rule lines keep
// their "\n"). Returns the length written.
size_t FormatICSTimeZoneBlock(const timezone_ics_info *zone, const char *lineEnd, char *out, size_t size);

// The zone's name as the calendar writes it, in TZID lines and parameters alike: UTF-8,
// without control characters or double quotes. Returns the length.
size_t ICSTimeZoneNameText(const timezone_ics_info *zone, char *out, size_t size);

// The civil fields (year to second, weekday) of the instant in the zone's local time,
// with daylight saving where the zone's rule puts it. FALSE for a NULL or empty time.
BOOL ICSZoneLocalTime(const timezone_ics_info *zone, const TIMEDATE *time, TIME *local);

// One document of a collection's zone walk: the note's zone name, when it is not empty
// and differs from *previous, is looked up in *list; a new zone is pushed on the head of
// the list and, with a FILE, its block is written there (written set). *previous (a
// ICS_ZONE_NAME_SIZE text) takes the name. 0, or 263 when the pool has no room.
STATUS AddICSTimeZoneOfNote(ZADLsiSession *session, DBHANDLE db, NOTEHANDLE note, timezone_ics_info **list,
                            char *previous, FILE *file);

// The zones of every document of the collection in walk order (documents whose database
// or note does not open are passed over), each new one written to the FILE. The head of
// the list, which the caller frees with CleanupTimeZones; NULL when no document has a
// zone, without a collection, or when the pool runs out (the list made so far is freed).
timezone_ics_info *GenerateICSTimeZones(TavixCollection *collection, FILE *file);

ZVP_END_DECLS
