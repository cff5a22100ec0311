// Custom date-time formats (IntlTIMEDATE*): the part of a field's own date-time settings
// the layer honours - which parts show, their order, separators, year digits and leading
// zeros - with ConvertTIMEDATEToText for everything else.
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "handles.h"
#include "memory_block.h"
#include "text_util.h"
#include "time_internal.h"
#include "zvp/status.h"
#include "zvp/time.h"

namespace zvp {
namespace {

// Holds a copy of the settings taken when the handle is created; each conversion works from that
// copy.
struct IntlHandle : HandleObject {
    IntlHandle() : HandleObject(HandleKind::IntlFormat) {}
    INTLFORMAT intl{};
};

enum class Part { Year, Month, Day };

// DateShow values.
enum : BYTE { kShowNone = 0, kShowAll, kShowYM, kShowWMD, kShowW, kShowM, kShowMD, kShowMDY, kShowD, kShowY };
// Year, Month and Day format bytes.
enum : BYTE { kYearYY = 1, kYearYYYY = 2, kDigitsOne = 1 };

// TFMT values (as ConvertTIMEDATEToText reads them).
enum : BYTE { kTfYYMMDD = 0, kTfMMDD = 2, kTfYYYYMMDD = 4, kTfCurYYYYMMDD = 5, kTfYYYYMM = 6 };
// These run against TimeShow: hour only is TimeShow 1 but kTfHH is 2, and hour with minute is
// TimeShow 2 but kTfHHMM is 1.
enum : BYTE { kTfHHMMSS = 0, kTfHHMM = 1, kTfHH = 2 };
enum : BYTE { kTfDate = 0, kTfTime = 1, kTfDateTime = 2 };

// Stops at the first NUL or at the end of the array, so a completely filled field needs no
// terminator. The view points into the field and must not outlive it.
template <size_t N>
std::string_view Text(const char (&field)[N]) {
    size_t n = 0;
    while (n < N && field[n]) ++n;
    return std::string_view(field, n);
}

// True when the layer can write the format itself; false sends it to the fallback.
bool Honoured(const INTLTIMEDATEFORMAT &f) {
    if (f.Preference != 1 || (f.Flags2 & INTL_TD_USE_PREFERENCES)) return false;
    if (f.DateShow == kShowNone && f.TimeShow == 0) return false;
    // FormatDate has no weekday part, so formats that show one go to the fallback; the next test
    // does the same for kShowAll with a day of week.
    if (f.DateShow == kShowWMD || f.DateShow == kShowW || f.DateShow > kShowY) return false;
    if (f.DateShow == kShowAll && f.DayOfWeek != 0) return false;
    // The part formats matter only when a date is shown, so odd values in a time-only format do
    // not reject it.
    if (f.DateShow != kShowNone && (f.Year > kYearYYYY || f.Month > 2 || f.Day > 2)) return false;
    if (f.DateSpecial & INTL_TD_SPECIAL_TODAY) return false;
    // Values 3 and 4 are accepted, and FormatTime writes both as hour, minute and second.
    return f.TimeShow <= 4;
}

// The TFMT that shows the same parts, for the fallback.
TFMT FallbackTfmt(const INTLTIMEDATEFORMAT &f) {
    TFMT t{kTfYYYYMMDD, kTfHHMMSS, 0, kTfDateTime};
    // When preferences rule, the format's own fields are ignored and the full date and time are
    // shown.
    if (f.Preference != 1 || (f.Flags2 & INTL_TD_USE_PREFERENCES)) return t;
    if (f.DateShow != kShowNone && f.TimeShow == 0) t.Structure = kTfDate;
    if (f.DateShow == kShowNone && f.TimeShow != 0) t.Structure = kTfTime;
    // The order of these tests matters because a later one overrides an earlier one: a two-digit
    // year with kShowYM ends as kTfYYYYMM, not kTfYYMMDD.
    if (f.Year == kYearYY) t.Date = kTfYYMMDD;
    if (f.DateSpecial & INTL_TD_SPECIAL_HIDE_CURRENT_YEAR) t.Date = kTfCurYYYYMMDD;
    if (f.DateShow == kShowYM) t.Date = kTfYYYYMM;
    if (f.DateShow == kShowMD) t.Date = kTfMMDD;
    if (f.TimeShow == 1) t.Time = kTfHH;
    if (f.TimeShow == 2) t.Time = kTfHHMM;
    return t;
}

// A DateShow that names its parts also fixes their order; kShowAll takes the order from the
// settings' DateOrder, where values other than 0 and 1 mean year-month-day.
std::vector<Part> DateParts(const INTLTIMEDATEFORMAT &f, const INTLFORMAT &intl) {
    switch (f.DateShow) {
        case kShowYM: return {Part::Year, Part::Month};
        case kShowM: return {Part::Month};
        case kShowMD: return {Part::Month, Part::Day};
        case kShowMDY: return {Part::Month, Part::Day, Part::Year};
        case kShowD: return {Part::Day};
        case kShowY: return {Part::Year};
        default: break;
    }
    switch (intl.DateOrder) {
        case 0: return {Part::Month, Part::Day, Part::Year};
        case 1: return {Part::Day, Part::Month, Part::Year};
        default: return {Part::Year, Part::Month, Part::Day};
    }
}

// digits is a minimum width: 7 gives "07" at width 2 and "7" at width 1, while 12 stays "12" at
// either.
std::string Number(int value, int digits) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%0*d", digits, value);
    return buf;
}

std::string FormatDate(const INTLTIMEDATEFORMAT &f, const INTLFORMAT &intl, const TIME &t, int currentYear) {
    std::vector<Part> parts = DateParts(f, intl);
    // A lone year is kept even when it is the current one, since hiding it would leave no date
    // text at all.
    if ((f.DateSpecial & INTL_TD_SPECIAL_HIDE_CURRENT_YEAR) && t.year == currentYear && parts.size() > 1)
        std::erase(parts, Part::Year);
    // In two-digit form 2023 gives "23". With the other-century option and a current year of 2024,
    // 1998 is written in full because 19 differs from 20.
    bool fourDigits = f.Year != kYearYY || (f.DateSpecial & INTL_TD_SPECIAL_YEAR4) ||
                      ((f.DateSpecial & INTL_TD_SPECIAL_YEAR4_OTHER_CENTURY) && t.year / 100 != currentYear / 100);
    std::string_view seps[2] = {Text(f.DateSep1), Text(f.DateSep2)};
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        // Separators go by position among the parts that remain, so once a leading year is hidden,
        // DateSep1 stands between month and day. At most three parts exist, which keeps i - 1
        // within seps.
        if (i) out += seps[i - 1].empty() ? IntlField(intl.DateSep) : seps[i - 1];
        switch (parts[i]) {
            case Part::Year: out += fourDigits ? Number(t.year, 4) : Number(t.year % 100, 2); break;
            case Part::Month: out += Number(t.month, f.Month == kDigitsOne ? 1 : 2); break;
            case Part::Day: out += Number(t.day, f.Day == kDigitsOne ? 1 : 2); break;
        }
    }
    return out;
}

std::string FormatTime(const INTLTIMEDATEFORMAT &f, const INTLFORMAT &intl, const TIME &t) {
    bool h24 = (intl.Flags & INTL_TIME_24HOUR) != 0;
    std::string_view sep = Text(f.TimeSep).empty() ? IntlField(intl.TimeSep) : Text(f.TimeSep);
    // On the 12-hour clock, hours 0 and 12 both show as 12 and 15 shows as 03, so 15:04 becomes
    // "03:04 PM" with the default strings and TimeShow 2.
    std::string out = Number(h24 ? t.hour : (t.hour % 12 == 0 ? 12 : t.hour % 12), 2);
    if (f.TimeShow != 1) out.append(sep).append(Number(t.minute, 2));
    if (f.TimeShow != 1 && f.TimeShow != 2) out.append(sep).append(Number(t.second, 2));
    if (!h24) out.append(" ").append(IntlField(t.hour < 12 ? intl.AMString : intl.PMString));
    return out;
}

STATUS WriteOut(const std::string &text, char *buf, WORD bufSize, WORD *retLen) {
    size_t n = CopyTruncated(buf, bufSize, text);
    if (retLen) *retLen = static_cast<WORD>(n);
    return n < text.size() ? ERR_BUFFER_TOO_SMALL : NOERROR;
}

}  // namespace
}  // namespace zvp

using namespace zvp;

extern "C" {

STATUS IntlTIMEDATECreateHandle(HANDLE *retHandle) {
    if (!retHandle) return ERR_BAD_ARGUMENT;
    *retHandle = 0;
    // Lets a test force the out-of-memory path before anything has been created.
    if (InjectedAllocationFailure()) return ERR_MEMORY;
    auto h = std::make_unique<IntlHandle>();
    OSGetIntlSettings(&h->intl, sizeof h->intl);
    *retHandle = AddHandle(std::move(h));
    return *retHandle ? NOERROR : ERR_MEMORY;
}

STATUS IntlTIMEDATEDeleteHandle(HANDLE hIntl) {
    return RemoveHandle(hIntl, HandleKind::IntlFormat) ? NOERROR : ERR_INVALID_HANDLE;
}

STATUS IntlTIMEDATEConvertToText(HANDLE hIntl, const INTLTIMEDATEFORMAT *fmt, const TIMEDATE *td, char *buf,
                                 WORD bufSize, WORD *retLen) {
    // The outputs are cleared before the checks, so a failing call leaves an empty text and a zero
    // length where those pointers were given.
    if (retLen) *retLen = 0;
    if (buf && bufSize) buf[0] = '\0';
    if (!fmt || !td || !buf || !bufSize) return ERR_BAD_ARGUMENT;
    INTLFORMAT intl{};
    {
        std::lock_guard<std::recursive_mutex> lock(LayerMutex());
        auto *h = FindAs<IntlHandle>(hIntl, HandleKind::IntlFormat);
        if (!h) return ERR_INVALID_HANDLE;
        // The settings are copied out under the lock, so the formatting below can run without it
        // and does not depend on the handle staying open.
        intl = h->intl;
    }
    if (!Honoured(*fmt)) {
        TFMT t = FallbackTfmt(*fmt);
        return ConvertTIMEDATEToText(&intl, &t, td, buf, bufSize, retLen);
    }
    // An all-zero TIMEDATE gives empty text and success; retLen is already 0.
    if (td->Innards[0] == 0 && td->Innards[1] == 0) return NOERROR;
    TIME t{};
    t.GM = *td;
    if (TimeGMToLocal(&t)) return ERR_TIME_CONVERT;
    TIME now{};
    OSCurrentTIMEDATE(&now.GM);
    // If the current time cannot be converted, the value's own year stands in for it. The year
    // then counts as current and is hidden if the format asks for that.
    if (TimeGMToLocal(&now)) now.year = t.year;
    std::string out;
    if (fmt->DateShow != 0) out = FormatDate(*fmt, intl, t, now.year);
    if (fmt->TimeShow != 0) {
        if (!out.empty()) out += ' ';
        out += FormatTime(*fmt, intl, t);
    }
    return WriteOut(out, buf, bufSize, retLen);
}

}  // extern "C"
