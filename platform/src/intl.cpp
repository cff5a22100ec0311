// International settings of the process and the text form of numbers (ConvertFLOATToText).
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "text_util.h"
#include "time_internal.h"
#include "zvp/status.h"
#include "zvp/time.h"

namespace zvp {
namespace {

INTLFORMAT MakeDefaults() {
    INTLFORMAT f{};
    f.Flags = INTL_TIME_24HOUR;
    f.DateOrder = 2;  // year-month-day
    std::strcpy(f.DateSep, "-");
    std::strcpy(f.TimeSep, ":");
    std::strcpy(f.AMString, "AM");
    std::strcpy(f.PMString, "PM");
    std::strcpy(f.CurrencyString, "$");
    std::strcpy(f.DecimalString, ".");
    std::strcpy(f.ThousandString, ",");
    return f;
}

// NFMT values.
enum { kGeneral = 0, kFixed, kScientific, kCurrency };
enum { kPunctuated = 1, kParens = 2, kPercent = 4, kVarying = 8 };
constexpr int kMaxDigits = 30;

// Measures with a first snprintf, then prints into a string of that size, so long results such as
// 1e300 in fixed form are not cut. fmt must take an int precision followed by a double.
std::string Printf(const char *fmt, int digits, double v) {
    int n = std::snprintf(nullptr, 0, fmt, digits, v);
    if (n <= 0) return {};
    std::string s(static_cast<size_t>(n) + 1, '\0');
    std::snprintf(s.data(), s.size(), fmt, digits, v);
    s.resize(static_cast<size_t>(n));
    return s;
}

// Drops trailing zeros of the fraction (and a bare decimal point) before any exponent.
void TrimFraction(std::string &s) {
    // "1.500" becomes "1.5", "2.000" becomes "2" and "1.50E+03" becomes "1.5E+03". Text without a
    // point is left alone, so the zeros of "100" survive.
    size_t dot = s.find('.');
    if (dot == std::string::npos) return;
    size_t expAt = s.find_first_of("eE", dot);
    size_t end = expAt == std::string::npos ? s.size() : expAt;
    size_t last = end;
    while (last > dot + 1 && s[last - 1] == '0') --last;
    if (last == dot + 1) last = dot;
    s.erase(last, end - last);
}

// Puts the settings' decimal symbol and thousands separators into a plain "%f"-style text.
std::string Localise(const std::string &plain, bool thousands, const INTLFORMAT &intl) {
    size_t intEnd = plain.find_first_of(".eE");
    if (intEnd == std::string::npos) intEnd = plain.size();
    std::string out;
    std::string_view sep = IntlField(intl.ThousandString);
    for (size_t i = 0; i < intEnd; ++i) {
        // A separator goes in wherever a multiple of three integer digits remains: in "1234567.5"
        // intEnd is 7, so it falls before indexes 1 and 4, giving "1,234,567.5" with the default
        // settings. The text must carry no sign, which would be counted as a digit.
        if (thousands && i > 0 && (intEnd - i) % 3 == 0) out += sep;
        out += plain[i];
    }
    for (size_t i = intEnd; i < plain.size(); ++i) {
        if (plain[i] == '.') out += IntlField(intl.DecimalString);
        else out += plain[i];
    }
    return out;
}

// Looks at the mantissa only, because the digits of an exponent say nothing about whether the
// number shows as zero.
bool AllZeroDigits(const std::string &s) {
    for (char c : s) {
        if (c == 'e' || c == 'E') break;
        if (c >= '1' && c <= '9') return false;
    }
    return true;
}

}  // namespace

const INTLFORMAT &DefaultIntl() {
    static const INTLFORMAT kDefaults = MakeDefaults();
    return kDefaults;
}

}  // namespace zvp

using namespace zvp;

extern "C" {

void OSGetIntlSettings(INTLFORMAT *intl, WORD size) {
    if (!intl) return;
    // Copies no more than size bytes, so a caller with a shorter structure gets just the leading
    // fields.
    std::memcpy(intl, &DefaultIntl(), size < sizeof(INTLFORMAT) ? size : sizeof(INTLFORMAT));
}

STATUS ConvertFLOATToText(const INTLFORMAT *intl, const NFMT *fmt, const double *value, char *buf, WORD bufSize,
                          WORD *retLen) {
    if (retLen) *retLen = 0;
    if (!value || !buf || bufSize == 0) return ERR_BAD_ARGUMENT;
    buf[0] = '\0';
    // Infinities and NaN have no text form here; buf is already an empty string by now.
    if (!std::isfinite(*value)) return ERR_BAD_VALUE;
    const INTLFORMAT &in = intl ? *intl : DefaultIntl();
    int format = fmt ? static_cast<int>(fmt->Format) : static_cast<int>(kGeneral);
    int attrs = fmt ? fmt->Attributes : 0;
    int digits = fmt ? (fmt->Digits > kMaxDigits ? kMaxDigits : fmt->Digits) : 0;

    double v = *value;
    if (attrs & kPercent) v *= 100.0;
    // The digits are made from the magnitude, and the sign is added last, so that it ends up
    // outside the currency symbol and the percent sign.
    double mag = std::fabs(v);
    std::string body;
    switch (format) {
        case kFixed:
        case kCurrency: body = Printf("%.*f", digits, mag); break;
        case kScientific: body = Printf("%.*E", digits, mag); break;
        // The general format has a fixed six significant digits and ignores Digits.
        default: body = Printf("%.*g", 6, mag); break;
    }
    if (attrs & kVarying) TrimFraction(body);
    // The sign is judged on the rounded text: -0.004 with two fixed digits shows as "0.00", not
    // "-0.00".
    bool negative = v < 0 && !AllZeroDigits(body);
    bool thousands = (attrs & kPunctuated) && body.find_first_of("eE") == std::string::npos;
    body = Localise(body, thousands, in);
    if (format == kCurrency) body.insert(0, IntlField(in.CurrencyString));
    if (attrs & kPercent) body += '%';
    // With the default settings, -1234.5 as punctuated currency with two digits and parentheses
    // gives "($1,234.50)".
    if (negative) body = (attrs & kParens) ? "(" + body + ")" : "-" + body;

    size_t n = CopyTruncated(buf, bufSize, body);
    if (retLen) *retLen = static_cast<WORD>(n);
    return n < body.size() ? ERR_BUFFER_TOO_SMALL : NOERROR;
}

}  // extern "C"
