// Platform times as mail dates, ISO 8601 texts and short log texts.
#pragma once

#include "zvp/types.h"

// Room every text buffer passed below must have.
constexpr size_t kDateTextSize = 64;

// The mail date of `time` in local time, "Tue,  5 Mar 2024 09:05:03 +0100".
// 1 on success; 0 with an empty text when the time cannot be converted.
int ConvertTIMEDATEToSMTPDate(const TIMEDATE *time, char *text);

// The date of a mailbox "From " line, "Mon Dec 14 09:05:03 2026" in UTC. 1 on success; 0
// with an empty text when the time cannot be converted.
int ConvertTIMEDATEToMboxDate(const TIMEDATE *time, char *text);

// ISO 8601 text of `time` in form 0-7 (0 "2024-03-05T09:05:03.00+01:00", 1 "20240305T090503+0100",
// 2 "2024-03-05", 3 "20240305", 4 and 5 as 0 and 1 in UTC ending in "Z", 6 as 1 without
// zone, 7 "2024-03-05T08:05:03Z" in UTC). Stores the length through `length` and returns 1
// when it is not 0. 0 without writing for a NULL time, text or length, or a form above 7;
// 0 with an empty text when the time cannot be converted.
int ConvertTIMEDATEToISODate(const TIMEDATE *time, char *text, WORD *length, WORD form);

// Local year and clock, "2024 14:03:09.57". 1 on success, 0 with an empty text otherwise.
int ConvertTIMEDATEToRelativeTime(const TIMEDATE *time, char *text);
