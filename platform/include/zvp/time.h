/* Time: TIMEDATE values, the TIME breakdown, zones and text conversions.
 * TIMEDATE: Innards[0] hundredths of a second since midnight GMT (0-8,639,999);
 * Innards[1] bits 0-23 Julian day of the GMT date, bit 30 DST in force where the time
 * was made, bits 24-29 and 31 that zone's code (informational; conversions use the
 * process zone): bits 24-27 whole hours, 28-29 quarter hours, bit 31 set east of UTC.
 * {0,0} is "no time". */
#ifndef ZVP_TIME_H
#define ZVP_TIME_H

#include "zvp/types.h"

#define TICKS_PER_SECOND 100
#define TICKS_PER_DAY 8640000u
#define TIMEDATE_DST_BIT 0x40000000u
#define TIMEDATE_JULIAN_MASK 0x00FFFFFFu
#define TIMEDATE_ZONE_MASK 0xBF000000u

/* Zone: distance WEST of UTC, whole hours below 100, minutes in the hundreds
 * (5 h 30 east is -3005). */
typedef struct {
    int year;
    int month;   /* 1-12 */
    int day;
    int weekday; /* 1 Sunday - 7 Saturday */
    int hour;
    int minute;
    int second;
    int hundredth;
    BOOL dst;
    int zone;
    TIMEDATE GM;
} TIME;

/* International settings. */
#define INTL_TIME_24HOUR 0x0008
typedef struct {
    WORD Flags;           /* INTL_TIME_24HOUR */
    BYTE DateOrder;       /* 0 month-day-year, 1 day-month-year, 2 year-month-day */
    char DateSep[4];
    char TimeSep[4];
    char AMString[8];
    char PMString[8];
    char CurrencyString[8];
    char DecimalString[4];
    char ThousandString[4];
} INTLFORMAT;

/* A custom date-time format for IntlTIMEDATEConvertToText, built by callers from the
 * date-time part of a field's second extended record (CDEXT2FIELD, zvp/cdrecords.h). */
#define INTL_TD_SEPARATOR_SIZE 33    /* a separator text: up to 32 characters and a NUL */
#define INTL_TD_USE_PREFERENCES 0x01 /* Flags2: the process's settings, not this format */
#define INTL_TD_SPECIAL_TODAY 0x01   /* DateSpecial bits */
#define INTL_TD_SPECIAL_YEAR4 0x02
#define INTL_TD_SPECIAL_YEAR4_OTHER_CENTURY 0x04
#define INTL_TD_SPECIAL_HIDE_CURRENT_YEAR 0x08
typedef struct {
    BYTE Preference; /* DateTimePreference: 1 when the format below is in use */
    BYTE Reserved[3];
    DWORD Flags;     /* DateTimeFlags (input options; output ignores them) */
    DWORD Flags2;    /* DateTimeFlags2: INTL_TD_USE_PREFERENCES */
    BYTE DayOfWeek;  /* the four order bytes: weekday 0 none, 1-4 names */
    BYTE Year;       /* 0 default (4 digits), 1 YY, 2 YYYY, 3-8 era forms */
    BYTE Month;      /* 0 default (2 digits), 1 M, 2 MM, 3 MMM, 4 MMMM */
    BYTE Day;        /* 0 default (2 digits), 1 D, 2 DD */
    BYTE DateShow;   /* 0 no date, 1 all, 2 YM, 3 WMD, 4 W, 5 M, 6 MD, 7 MDY, 8 D, 9 Y */
    BYTE DateSpecial; /* INTL_TD_SPECIAL_* */
    BYTE TimeShow;   /* 0 no time, 1 H, 2 HM, 3 HMS, 4 all */
    BYTE TimeZone;   /* 0 never shown */
    /* The separator texts, NUL-terminated (together the 132-byte work area): DateSep1
     * between the first and second date parts, DateSep2 between the second and third,
     * DateSep3 after a weekday, TimeSep between the time parts. "" = the settings' own. */
    char DateSep1[INTL_TD_SEPARATOR_SIZE];
    char DateSep2[INTL_TD_SEPARATOR_SIZE];
    char DateSep3[INTL_TD_SEPARATOR_SIZE];
    char TimeSep[INTL_TD_SEPARATOR_SIZE];
} INTLTIMEDATEFORMAT;

#define TIMEDATE_WILDCARD 0
#define TIMEDATE_MINIMUM 1
#define TIMEDATE_MAXIMUM 2

ZVP_BEGIN_DECLS

ZVP_API void OSCurrentTIMEDATE(TIMEDATE *ret);
/* The process zone (platform convention) and whether DST is in force now. */
ZVP_API void OSCurrentTimeZone(int *zone, int *dst);
/* From tm->GM fill the local fields with the process zone and DST.
 * FALSE on success, TRUE when the time cannot be converted. */
ZVP_API BOOL TimeGMToLocal(TIME *tm);
/* As TimeGMToLocal with tm->zone and tm->dst given by the caller (0,0 = UTC). */
ZVP_API BOOL TimeGMToLocalZone(TIME *tm);
/* Local fields, zone and dst -> tm->GM. FALSE on success. */
ZVP_API BOOL TimeLocalToGM(TIME *tm);
ZVP_API DWORD TimeExtractTicks(const TIMEDATE *td);
/* TIMEDATE_WILDCARD gives {0,0}; MINIMUM / MAXIMUM the extremes. */
ZVP_API void TimeConstant(WORD which, TIMEDATE *ret);
/* Seconds from `earlier` to `later` (negative when `later` is earlier; clamped to LONG). */
ZVP_API LONG TimeDateDifference(const TIMEDATE *later, const TIMEDATE *earlier);
/* Local time as text: default "YYYY-MM-DD HH:MM:SS"; TFMT Structure 0 date only,
 * 1 time only. {0,0} gives "" and status 0. At most bufSize-1 characters and a NUL;
 * a cut text gives ERR_BUFFER_TOO_SMALL. *retLen excludes the NUL. */
ZVP_API STATUS ConvertTIMEDATEToText(const INTLFORMAT *intl, const TFMT *fmt, const TIMEDATE *td, char *buf,
                                     WORD bufSize, WORD *retLen);
/* "lower - upper". */
ZVP_API STATUS ConvertTIMEDATEPAIRToText(const INTLFORMAT *intl, const TFMT *fmt, const TIMEDATE_PAIR *pair,
                                         char *buf, WORD bufSize, WORD *retLen);
/* Parses the texts ConvertTIMEDATEToText writes (date, time, or both; local time;
 * an optional trailing "+HHMM" zone). A missing date is today, a missing time midnight;
 * "" gives {0,0}. `len` bytes at most (stops at a NUL). */
ZVP_API STATUS ConvertTextToTIMEDATE(const INTLFORMAT *intl, const TFMT *fmt, const char *text, WORD len,
                                     TIMEDATE *ret);
/* NFMT Format 0 general ("%g"), 1 fixed, 2 scientific, 3 currency; Attributes 1 thousands,
 * 2 parentheses when negative, 4 percent, 8 varying decimals. NULL fmt: general. */
ZVP_API STATUS ConvertFLOATToText(const INTLFORMAT *intl, const NFMT *fmt, const double *value, char *buf,
                                  WORD bufSize, WORD *retLen);
/* The process's settings: year-month-day with '-', ':' and a 24-hour clock; "$", ".", ",".
 * Copies at most `size` bytes. */
ZVP_API void OSGetIntlSettings(INTLFORMAT *intl, WORD size);

/* International date-time conversion. The handle holds the process's international
 * settings as they were when it was created; creating it may fail (ERR_MEMORY), and callers
 * then convert with ConvertTIMEDATEToText. */
ZVP_API STATUS IntlTIMEDATECreateHandle(HANDLE *retHandle);
ZVP_API STATUS IntlTIMEDATEDeleteHandle(HANDLE hIntl);
/* Local time as text by a custom format: the date parts DateShow names, in the settings'
 * date order for "all" and in the named order otherwise (MD, MDY, YM), with the format's
 * separators; years of 2 or 4 digits by Year and DateSpecial (4 digits for other
 * centuries, current year hidden); months and days with or without a leading zero; then
 * the time parts TimeShow names. Anything else the format asks for (weekdays, month
 * names, eras, "today", a custom format not in use, neither date nor time shown) comes out
 * as ConvertTIMEDATEToText gives it for the parts shown. {0,0}: "" and status 0. At most
 * bufSize-1 characters and a NUL (a cut text gives ERR_BUFFER_TOO_SMALL). */
ZVP_API STATUS IntlTIMEDATEConvertToText(HANDLE hIntl, const INTLTIMEDATEFORMAT *fmt, const TIMEDATE *td,
                                         char *buf, WORD bufSize, WORD *retLen);

/* Helpers of the layer (not platform calls): Julian day number <-> proleptic Gregorian
 * date (2000-01-01 is 2451545). ZVPJulianDay gives 0 for an impossible date. */
ZVP_API DWORD ZVPJulianDay(int year, int month, int day);
ZVP_API void ZVPCivilDate(DWORD julian, int *year, int *month, int *day);
/* TIMEDATE for a GMT date and time. */
ZVP_API void ZVPMakeTIMEDATE(int year, int month, int day, int hour, int minute, int second, int hundredth,
                             TIMEDATE *ret);

ZVP_END_DECLS

#endif
