// Text forms of times: ConvertTIMEDATEToText and its pair form, and the parser that reads
// those texts back (ConvertTextToTIMEDATE). Times print in the process's local time.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "text_util.h"
#include "time_internal.h"
#include "zvp/status.h"
#include "zvp/time.h"

namespace zvp {
namespace {

// TFMT values.
enum DateForm { kYYMMDD = 0, kCurYYMMDD, kMMDD, kYYMM, kYYYYMMDD, kCurYYYYMMDD, kYYYYMM };
enum TimeForm { kHHMMSS = 0, kHHMM, kHH };
enum ZoneForm { kZoneNever = 0, kZoneSometimes, kZoneAlways };
enum Structure { kDateOnly = 0, kTimeOnly, kDateTime, kDateTimeOrTimeToday };

// Used for printing and parsing alike when the caller passes no TFMT: full date, then HHMMSS, and
// no zone.
const TFMT kDefaultTfmt = {kYYYYMMDD, kHHMMSS, kZoneNever, kDateTime};

enum class Part { Year, Month, Day };

// The date parts a form shows, in the order the settings ask for.
std::vector<Part> DateParts(int form, bool showYear, int order) {
    bool year = true, month = true, day = true;
    switch (form) {
        case kCurYYMMDD:
        // Only the two kCur forms look at showYear; FormatDate passes true when the year differs
        // from the current one.
        case kCurYYYYMMDD: year = showYear; break;
        case kMMDD: year = false; break;
        case kYYMM:
        case kYYYYMM: day = false; break;
        default: break;
    }
    // Indexed by DateOrder: 0 is month-day-year, 1 is day-month-year, 2 is year-month-day.
    static const Part kOrders[3][3] = {{Part::Month, Part::Day, Part::Year},
                                       {Part::Day, Part::Month, Part::Year},
                                       {Part::Year, Part::Month, Part::Day}};
    std::vector<Part> parts;
    // An order outside 0 to 2 falls back to year first. Filtering keeps the row's sequence, so
    // kMMDD with order 1 gives day, then month.
    for (Part p : kOrders[order >= 0 && order <= 2 ? order : 2])
        if ((p == Part::Year && year) || (p == Part::Month && month) || (p == Part::Day && day)) parts.push_back(p);
    return parts;
}

// Form values beyond kYYYYMM count as four-digit here and show all three parts in DateParts, so an
// unknown form prints a full date.
bool FourDigitYear(int form) { return form == kYYYYMMDD || form == kCurYYYYMMDD || form == kYYYYMM || form > kYYYYMM; }

std::string FormatDate(const TIME &t, int form, int currentYear, const INTLFORMAT &intl) {
    std::string out;
    char num[16];
    // currentYear matters only to the kCur forms. For the others TimeDateText may leave it 0,
    // because DateParts then ignores the comparison.
    for (Part p : DateParts(form, t.year != currentYear, intl.DateOrder)) {
        if (!out.empty()) out += IntlField(intl.DateSep);
        // A two-digit form keeps only the last two digits: 2007 prints as "07", which YearOf reads
        // back as 2007.
        if (p == Part::Year)
            std::snprintf(num, sizeof num, FourDigitYear(form) ? "%04d" : "%02d",
                          FourDigitYear(form) ? t.year : t.year % 100);
        else
            std::snprintf(num, sizeof num, "%02d", p == Part::Month ? t.month : t.day);
        out += num;
    }
    return out;
}

std::string FormatTime(const TIME &t, int form, const INTLFORMAT &intl) {
    bool h24 = (intl.Flags & INTL_TIME_24HOUR) != 0;
    // On a 12-hour clock both 0 and 12 show as 12, and 13 shows as 01.
    int hour = h24 ? t.hour : (t.hour % 12 == 0 ? 12 : t.hour % 12);
    char num[16];
    std::snprintf(num, sizeof num, "%02d", hour);
    std::string out = num;
    std::string_view sep = IntlField(intl.TimeSep);
    if (form != kHH) {
        std::snprintf(num, sizeof num, "%02d", t.minute);
        out.append(sep).append(num);
    }
    // Seconds appear for kHHMMSS and also for any form value not listed in TimeForm.
    if (form != kHH && form != kHHMM) {
        std::snprintf(num, sizeof num, "%02d", t.second);
        out.append(sep).append(num);
    }
    // Hours 0 to 11 take the AM text, so noon is PM. The space before it lets the parser see it as
    // a token of its own.
    if (!h24) out.append(" ").append(IntlField(t.hour < 12 ? intl.AMString : intl.PMString));
    return out;
}

// "+HHMM": the local offset east of UTC, DST included.
std::string FormatZone(const TIME &t) {
    int64_t east = LocalOffsetSeconds(t.zone, t.dst != FALSE);
    // The sign is printed separately, so the divisions work on a positive number: -19800 gives
    // 19800, then 5 and 30, and prints "-0530".
    int64_t a = east < 0 ? -east : east;
    char num[16];
    std::snprintf(num, sizeof num, "%c%02d%02d", east < 0 ? '-' : '+', static_cast<int>(a / 3600),
                  static_cast<int>(a % 3600 / 60));
    return num;
}

// Writes `text` into buf (at most bufSize-1 characters and a NUL).
STATUS WriteOut(const std::string &text, char *buf, WORD bufSize, WORD *retLen) {
    size_t n = CopyTruncated(buf, bufSize, text);
    if (retLen) *retLen = static_cast<WORD>(n);
    // Fewer characters copied than the text holds means it was cut. The shortened text stays in
    // buf and retLen gives its length even though an error is returned.
    return n < text.size() ? ERR_BUFFER_TOO_SMALL : NOERROR;
}

// Local fields of the current time.
TIME LocalNow() {
    TIME now{};
    OSCurrentTIMEDATE(&now.GM);
    // A failed conversion yields all-zero fields, which match no real date, so TimeDateText then
    // shows the date and the year in full.
    if (TimeGMToLocal(&now)) now = TIME{};
    return now;
}

// Builds the text for one time, for both the single and the pair call. Parts go in the order date,
// time, AM/PM, zone, separated by spaces, and ParseTimeDate relies on that order.
STATUS TimeDateText(const INTLFORMAT *intl, const TFMT *fmt, const TIMEDATE &td, std::string *out) {
    out->clear();
    // The zero TIMEDATE means no time and gives empty text without an error; ParseTimeDate turns
    // empty text back into zero.
    if (td.Innards[0] == 0 && td.Innards[1] == 0) return NOERROR;
    const INTLFORMAT &in = intl ? *intl : DefaultIntl();
    const TFMT &f = fmt ? *fmt : kDefaultTfmt;
    TIME t{};
    t.GM = td;
    if (TimeGMToLocal(&t)) return ERR_TIME_CONVERT;
    TIME now{};
    // The clock is read only for formats that compare against today or the current year.
    bool needNow = f.Structure == kDateTimeOrTimeToday || f.Date == kCurYYMMDD || f.Date == kCurYYYYMMDD;
    if (needNow) now = LocalNow();
    bool showDate = f.Structure != kTimeOnly;
    bool showTime = f.Structure != kDateOnly;
    // A time that falls on today's local date is shown without its date in this structure.
    if (f.Structure == kDateTimeOrTimeToday && t.year == now.year && t.month == now.month && t.day == now.day)
        showDate = false;
    if (showDate) *out = FormatDate(t, f.Date, now.year, in);
    if (showTime) {
        if (!out->empty()) *out += ' ';
        *out += FormatTime(t, f.Time, in);
    }
    // Any zone setting other than kZoneAlways prints no zone.
    if (f.Zone == kZoneAlways) {
        if (!out->empty()) *out += ' ';
        *out += FormatZone(t);
    }
    return NOERROR;
}

// ---- Parsing ----

bool AllDigits(std::string_view s) {
    // An empty string is not a number, so a doubled separator such as "10::30" is refused.
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

bool ToInt(std::string_view s, int *v) {
    // Six digits at most keeps the sum below one million, so the int cannot overflow.
    if (!AllDigits(s) || s.size() > 6) return false;
    int r = 0;
    for (char c : s) r = r * 10 + (c - '0');
    *v = r;
    return true;
}

// The parts are views into `s`, so the text behind it must outlive them. Neighbouring separators
// give an empty part between them.
std::vector<std::string_view> Split(std::string_view s, std::string_view sep) {
    std::vector<std::string_view> parts;
    // An empty separator would be found at `start` again and again and the loop below would never
    // end, so the whole text becomes one part.
    if (sep.empty()) {
        parts.push_back(s);
        return parts;
    }
    size_t start = 0;
    for (;;) {
        size_t at = s.find(sep, start);
        parts.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) break;
        start = at + sep.size();
    }
    return parts;
}

int YearOf(std::string_view digits, int value) {
    // The number of digits typed decides, not the value: "07" is 2007 and "65" is 1965, but "0065"
    // stays year 65.
    if (digits.size() > 2) return value;
    return value < 50 ? 2000 + value : 1900 + value;  // two-digit years: 1950-2049
}

// Reads the date text into year/month/day; parts missing from the form come from today.
bool ParseDate(std::string_view s, int form, const INTLFORMAT &intl, const TIME &today, TIME *t) {
    std::vector<std::string_view> fields = Split(s, IntlField(intl.DateSep));
    std::vector<Part> parts;
    if (fields.size() == 3) {
        parts = DateParts(kYYYYMMDD, true, intl.DateOrder);
    } else if (fields.size() == 2) {
        // Two fields are ambiguous, so the form settles it: year and month for the year-month
        // forms, otherwise month and day.
        bool yearMonth = form == kYYMM || form == kYYYYMM;
        parts = DateParts(yearMonth ? kYYYYMM : kMMDD, false, intl.DateOrder);
    } else {
        return false;
    }
    // Only the year falls back to today's. A year-month text gets day 1, so it means the first of
    // that month.
    t->year = today.year;
    t->month = 1;
    t->day = 1;
    // DateParts returned exactly as many parts as there are fields, so one index serves both. Only
    // digits are checked here; month and day ranges are not.
    for (size_t i = 0; i < parts.size(); ++i) {
        int v = 0;
        if (!ToInt(fields[i], &v)) return false;
        if (parts[i] == Part::Year) t->year = YearOf(fields[i], v);
        else if (parts[i] == Part::Month) t->month = v;
        else t->day = v;
    }
    return true;
}

bool ParseClock(std::string_view s, const INTLFORMAT &intl, TIME *t) {
    std::vector<std::string_view> fields = Split(s, IntlField(intl.TimeSep));
    if (fields.empty() || fields.size() > 3) return false;
    // Minutes and seconds left out of the text stay 0, so "9" means 9:00:00.
    int v[3] = {0, 0, 0};
    for (size_t i = 0; i < fields.size(); ++i) {
        std::string_view f = fields[i];
        if (i == 2) {  // seconds may carry hundredths
            size_t dot = f.find_first_of(".,");
            if (dot != std::string_view::npos) {
                std::string_view h = f.substr(dot + 1);
                int hv = 0;
                // Exactly two digits are required because they are taken as hundredths: "30.25" is
                // 30 seconds and 25 hundredths, while "30.5" is refused.
                if (h.size() != 2 || !ToInt(h, &hv)) return false;
                t->hundredth = hv;
                f = f.substr(0, dot);
            }
        }
        if (!ToInt(f, &v[i])) return false;
    }
    // The hour is stored as written; ParseTimeDate applies AM or PM afterwards.
    t->hour = v[0];
    t->minute = v[1];
    t->second = v[2];
    return true;
}

// "+HHMM" / "-HHMM" -> seconds east of UTC.
bool ParseZone(std::string_view s, int64_t *east) {
    int v = 0;
    if (s.size() != 5 || (s[0] != '+' && s[0] != '-') || !ToInt(s.substr(1), &v)) return false;
    // For "+0530" v is 530, giving 5 hours and 30 minutes, or 19800 seconds; "-0330" gives -12600.
    int hours = v / 100, minutes = v % 100;
    if (hours > 23 || minutes > 59) return false;
    *east = (hours * 3600 + minutes * 60) * (s[0] == '-' ? -1 : 1);
    return true;
}

std::vector<std::string_view> Tokens(std::string_view s) {
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
        size_t start = i;
        while (i < s.size() && s[i] != ' ' && s[i] != '\t') ++i;
        // Trailing blanks leave start at the end of the text, which must not add an empty token.
        if (i > start) out.push_back(s.substr(start, i - start));
    }
    return out;
}

// Peels optional tokens off the end, zone first and then AM/PM, which is the reverse of how
// TimeDateText adds them. One or two tokens must remain: a date, a time, or a date followed by a
// time.
STATUS ParseTimeDate(const INTLFORMAT &intl, const TFMT *fmt, std::string_view text, TIMEDATE *ret) {
    std::vector<std::string_view> tokens = Tokens(text);
    if (tokens.empty()) {
        *ret = TIMEDATE{};
        return NOERROR;
    }
    const TFMT &f = fmt ? *fmt : kDefaultTfmt;
    std::string_view am = IntlField(intl.AMString), pm = IntlField(intl.PMString), timeSep = IntlField(intl.TimeSep);

    bool hasZone = false;
    int64_t east = 0;
    // A single token is never taken as a zone, since a zone needs a date or time in front of it.
    if (tokens.size() > 1 && ParseZone(tokens.back(), &east)) {
        hasZone = true;
        tokens.pop_back();
    }
    int meridiem = 0;  // 1 AM, 2 PM
    // An empty AM or PM setting is skipped so that it cannot match anything.
    if (!tokens.empty() && !am.empty() && EqualsNoCase(tokens.back(), am)) meridiem = 1;
    else if (!tokens.empty() && !pm.empty() && EqualsNoCase(tokens.back(), pm)) meridiem = 2;
    if (meridiem) tokens.pop_back();

    std::string_view dateText, timeText;
    if (tokens.size() == 2) {
        dateText = tokens[0];
        timeText = tokens[1];
    } else if (tokens.size() == 1) {
        // A lone token is a time when it holds the time separator, comes before AM/PM, or
        // the format shows a time there (time only; today's time without a date separator).
        std::string_view dateSep = IntlField(intl.DateSep);
        bool isTime = meridiem || f.Structure == kTimeOnly ||
                      (!timeSep.empty() && tokens[0].find(timeSep) != std::string_view::npos) ||
                      (f.Structure == kDateTimeOrTimeToday && !dateSep.empty() &&
                       tokens[0].find(dateSep) == std::string_view::npos);
        (isTime ? timeText : dateText) = tokens[0];
    } else {
        return ERR_TIME_CONVERT;
    }
    if (meridiem && timeText.empty()) return ERR_TIME_CONVERT;

    TIME today = LocalNow();
    TIME t{};
    if (!dateText.empty()) {
        if (!ParseDate(dateText, f.Date, intl, today, &t)) return ERR_TIME_CONVERT;
    } else {
        // A time on its own means that time today.
        t.year = today.year;
        t.month = today.month;
        t.day = today.day;
    }
    if (!timeText.empty() && !ParseClock(timeText, intl, &t)) return ERR_TIME_CONVERT;
    if (meridiem) {
        // With AM or PM the hour must be 1 to 12, so "13:00 PM" is refused.
        if (t.hour < 1 || t.hour > 12) return ERR_TIME_CONVERT;
        // 12 AM becomes 0, 12 PM stays 12 and 1 PM becomes 13.
        t.hour = t.hour % 12 + (meridiem == 2 ? 12 : 0);
    }
    if (hasZone) {
        // The text counts seconds east, the zone code counts west, hence the minus sign: "+0200"
        // is 7200 east and -7200 west.
        t.zone = ZoneFromWestSeconds(-east);
        // The printed offset already includes DST, so setting the flag as well would count that
        // hour twice.
        t.dst = FALSE;
        if (!ZoneIsValid(t.zone) || TimeLocalToGM(&t)) return ERR_TIME_CONVERT;
        *ret = t.GM;
        return NOERROR;
    }
    // Without a zone in the text, the process zone decides, with DST as in force on the parsed
    // date.
    return LocalToGMProcessZone(t, ret) ? NOERROR : ERR_TIME_CONVERT;
}

}  // namespace
}  // namespace zvp

using namespace zvp;

extern "C" {

STATUS ConvertTIMEDATEToText(const INTLFORMAT *intl, const TFMT *fmt, const TIMEDATE *td, char *buf, WORD bufSize,
                             WORD *retLen) {
    // Cleared first, so error returns before WriteOut report a length of 0.
    if (retLen) *retLen = 0;
    if (!td || !buf || bufSize == 0) return ERR_BAD_ARGUMENT;
    std::string text;
    STATUS s = TimeDateText(intl, fmt, *td, &text);
    if (s != NOERROR) {
        // A failed conversion still leaves a valid empty string in buf.
        buf[0] = '\0';
        return s;
    }
    return WriteOut(text, buf, bufSize, retLen);
}

STATUS ConvertTIMEDATEPAIRToText(const INTLFORMAT *intl, const TFMT *fmt, const TIMEDATE_PAIR *pair, char *buf,
                                 WORD bufSize, WORD *retLen) {
    if (retLen) *retLen = 0;
    if (!pair || !buf || bufSize == 0) return ERR_BAD_ARGUMENT;
    std::string lower, upper;
    STATUS s = TimeDateText(intl, fmt, pair->Lower, &lower);
    // The upper end is converted only if the lower one succeeded; a failure in either gives no
    // text at all.
    if (s == NOERROR) s = TimeDateText(intl, fmt, pair->Upper, &upper);
    if (s != NOERROR) {
        buf[0] = '\0';
        return s;
    }
    // A zero end contributes empty text, so a pair of two zero times prints just " - ".
    return WriteOut(lower + " - " + upper, buf, bufSize, retLen);
}

STATUS ConvertTextToTIMEDATE(const INTLFORMAT *intl, const TFMT *fmt, const char *text, WORD len, TIMEDATE *ret) {
    if (!text || !ret) return ERR_BAD_ARGUMENT;
    // The text need not end in NUL: reading stops at len bytes or at the first NUL, whichever
    // comes first.
    return ParseTimeDate(intl ? *intl : DefaultIntl(), fmt, std::string_view(text, strnlen(text, len)), ret);
}

}  // extern "C"
