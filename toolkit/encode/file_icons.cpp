// File icons by extension and the font of an attachment icon's caption.
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "toolkit/encode/filters.h"
#include "toolkit/encode/base64.h"
#include "toolkit/session/properties.h"
#include "zvp/charset.h"
#include "zvp/environment.h"

namespace {

// Chooses the small picture that stands for a file and the font and point size of its caption. The
// picture comes from a constant table of extension and Base64 text pairs, searched by what follows
// the last dot of the file name, with the table's first entry as the answer when nothing matches.
// The font comes from a property, then an environment setting, then the script of the name's first
// multi-byte character. The functions share only constant data, so a text pointer taken from the
// table stays valid for the whole run and must not be freed.
constexpr size_t kLongestExtension = 10;
constexpr WORD kDefaultPointSize = 12;
// Sizes outside 8 to 72 are moved to the nearer limit, except zero, which selects the default of
// 12.
constexpr WORD kSmallestPointSize = 8;
constexpr WORD kLargestPointSize = 72;
constexpr const char *kUnicodeFont = "c:\\windows\\fonts\\arialuni.ttf";

// Font of a script, by the LMBCS group byte of its characters; NULL for groups without one.
const char *FontOfGroup(BYTE group) {
    switch (group) {
        case 11: return "c:\\windows\\fonts\\angsa.ttf";   // Thai
        case 16: return "c:\\windows\\fonts\\meiryo.ttc";  // Japanese
        case 17: return "c:\\windows\\fonts\\batang.ttc";  // Korean
        case 18: return "c:\\windows\\fonts\\msjh.ttf";    // traditional Chinese
        case 19: return "c:\\windows\\fonts\\msyh.ttf";    // simplified Chinese
        // Groups 1 to 5 share the font that also serves as the default when no setting or script
        // picks one.
        case 1: case 2: case 3: case 4: case 5: return kUnicodeFont;
        // NULL lets IconFont choose between the default font and leaving the caller's path as it
        // was.
        default: return nullptr;
    }
}

// The group byte of the name's first character of two or more bytes; 0 when it has none.
BYTE FirstMultibyteGroup(const char *name) {
    NLS_PINFO lmbcs = OSGetLMBCSCLS();
    // Steps by whole characters, since a later byte of a character could be mistaken for the start
    // of another. The first multi-byte character decides alone: for "a" followed by a character
    // that begins with byte 16, the walk passes the "a" and returns 16, whatever comes after.
    for (const BYTE *p = reinterpret_cast<const BYTE *>(name); *p;) {
        WORD bytes = 1;
        // A failed or zero count is taken as one byte; a step of zero would keep the loop on the
        // same byte for ever.
        if (NLS_string_bytes(p, 1, &bytes, lmbcs) != NLS_SUCCESS || bytes == 0) bytes = 1;
        if (bytes >= 2) return p[0];
        p += bytes;
    }
    return 0;
}

}  // namespace

// Each entry is an upper-case extension, a comma and the Base64 text of its icon. Base64 has no
// comma, so the first one always separates the two parts. Entry 0 is the fallback and must stay
// first, because the search starts at 1; the closing null pointer ends that search and needs its
// own place in ICON_TABLE_ENTRIES. The other entries may stand in any order, as only a full
// extension matches. A new extension longer than kLongestExtension would never be found unless
// that limit grows too.
const char *const icon_array_[ICON_TABLE_ENTRIES] = {
    "DEFAULT,R0lGODlhEAAQAPIAAP///wAAAP///6CgoG5ububm5v///////yH5BAEAAAAALAAAAAAQABAAAAMzCLrcPDC6J2odUw2xLZ6ddYEiJzVh+VFFyTmpuCpEbd81g++Ezt++X47ieqEiSEhmqUgAADs=",
    "AVI,R0lGODlhEAAQAPIAAP///wAAAP///6CgoACMjObm5v///////yH5BAEAAAAALAAAAAAQABAAAAMzCLrcPDC6J2odUw2xLZ6ddYEiJzVh+VFFyTmpuCpEbd81g++Ezt++X47ieqEiSEhmqUgAADs=",
    "BAT,R0lGODlhEAAQAPIAAP///wAAAP///6CgoFpaWubm5v///////yH5BAEAAAAALAAAAAAQABAAAAM0CLrcPDC6J2odUw2xLZ6ddYEiJzVh+VGF0HpOKq4KYd+4zeQ8sfe4H1BHKY1QkSQkw1QkAAA7",
    "BMP,R0lGODlhEAAQAPIAAP///wAAAP///6CgoIBAoObm5v///////yH5BAEAAAAALAAAAAAQABAAAAM0CLrcPDC6J2odUw2xLZ6ddYEiJzVh+VGF0Lack4qrQtx4fjN6T/C+HDC4o5RGqIgSkmkqEgA7",
    "C,R0lGODlhEAAQAPIAAP///wAAAP///6CgoFpaWubm5v///////yH5BAEAAAAALAAAAAAQABAAAAM0CLrcPDC6J2odUw2xLZ6ddYEiJzVh+VGF0L7rkooxQNx4fjN6T/C+HDC4o5RGqIgSkmkqEgA7",
    "CPP,R0lGODlhEAAQAPIAAP///wAAAP///6CgoFpaWubm5v///////yH5BAEAAAAALAAAAAAQABAAAAMxCLrcPDC6J2odUw0BLZ6b5YEiJzVhyTlboX6UujJEbd81je/6fve+XOzFihghmaQiAQA7",
    "CSS,R0lGODlhEAAQAPIAAP///wAAAP///6CgoAB4vubm5v///////yH5BAEAAAAALAAAAAAQABAAAAM0CLrcPDC6J2odUw0BLZ6b5YEiJzVhyTlbIbgjql4NYd+4zeQ8sfe4H1BHmX0ekSQkw1QkAAA7",
    "DOC,R0lGODlhEAAQAPIAAP///wAAAP///6CgoCtXmubm5v///////yH5BAEAAAAALAAAAAAQABAAAAM0CLrcPDC6J2odUw0BLZ6b5YEiJzVhyTlbIbjuiqpXQ9x4fjN6T/C+HDC4o9A+j4gSkmkqEgA7",
    "DOCM,R0lGODlhEAAQAPIAAP///wAAAP///6CgoCtXmubm5v///////yH5BAEAAAAALAAAAAAQABAAAAMzCLrcPDC6J2odUw0BLZ6b5YEiJzVhyTlbIbjwR6krQ9x4ftt6z/e5H3A3U8kWkeQpw0wAADs=",
    "DOCX,R0lGODlhEAAQAPIAAP///wAAAP///6CgoCtXmubm5v///////yH5BAEAAAAALAAAAAAQABAAAAMyCLrcPDC6J2odUw0Rb96WhTmgKDVlyJFCoa7o6zFEbd81je/6fve+HEU2ekSOkIxSkQAAOw==",
    "DOTM,R0lGODlhEAAQAPIAAP///wAAAP///6CgoCtXmubm5v///////yH5BAEAAAAALAAAAAAQABAAAAMyCLrcPDC6J2odUw0Rb96WhTmgKDVlyJFC0YYjpXoMYd+4Xef8zuO+n042iy0iyFNmmQAAOw==",
    "DOTX,R0lGODlhEAAQAPIAAP///wAAAP///6CgoCtXmubm5v///////yH5BAEAAAAALAAAAAAQABAAAAM0CLrcPDC6J2odUw0Rb96WhTmgKDVlyJFC0b4rqooNYd+4zeQ8sfe4H1BHmcUekSQkw1QkAAA7",
    "GIF,R0lGODlhEAAQAPIAAP///wAAAP///6CgoIBAoObm5v///////yH5BAEAAAAALAAAAAAQABAAAAMzCLrcPDC6J2odUw0Rb96WhTmgKDVlyJFC0b7FSKkeQ9x4ftt6z/e5H3A3o8kWkeQpw0wAADs=",
    "H,R0lGODlhEAAQAPIAAP///wAAAP///6CgoFpaWubm5v///////yH5BAEAAAAALAAAAAAQABAAAAM0CLrcPDC6J2odUw0RN56bZX1NOEqlKJLLVqicY6osQNx4fjN6T/C+HDC4o8BipY4yw1QkAAA7",
    "HTM,R0lGODlhEAAQAPIAAP///wAAAP///6CgoAB4vubm5v///////yH5BAEAAAAALAAAAAAQABAAAAM0CLrcPDC6J2odUw0RN56bZX1NOEqlKJLLVgjv6JgqCxB4ruPM7hO9ny4o5FFUl1lnmWkqEgA7",
    "HTML,R0lGODlhEAAQAPIAAP///wAAAP///6CgoAB4vubm5v///////yH5BAEAAAAALAAAAAAQABAAAAM1CLrcPDC6J2odUw0RN56bZX1NOEqlKJLLVgjvyzmmygJEru85w/8EH3AnHPYoqgutw8w4FQkAOw==",
    "HPP,R0lGODlhEAAQAPIAAP///wAAAP///6CgoFpaWubm5v///////yH5BAEAAAAALAAAAAAQABAAAAM0CLrcPDC6J2odUw0RN56bZX1NOEqlKJLLVghvzGrq2BB4ruPM7hO9ny4o5FFqHEdnOcs4EgA7",
    "ICS,R0lGODlhEAAQAPIAAP///wAAAP///6CgoNygAObm5v///////yH5BAEAAAAALAAAAAAQABAAAAMzCLrcPDC6J2odUw2xLZ6ddYEiJzVh+VFFyTmpuCpEbd81g++Ezt++X47ieqEiSEhmqUgAADs=",
    "INI,R0lGODlhEAAQAPIAAP///wAAAP///6CgoJaWlubm5v///////yH5BAEAAAAALAAAAAAQABAAAAM0CLrcPDC6J2odUw2xLZ6ddYEiJzVh+VGF0HpOKq4KYd+4zeQ8sfe4H1BHKY1QkSQkw1QkAAA7",
    "JPEG,R0lGODlhEAAQAPIAAP///wAAAP///6CgoIBAoObm5v///////yH5BAEAAAAALAAAAAAQABAAAAM0CLrcPDC6J2odUw2xLZ6ddYEiJzVh+VGF0Lack4qrQtx4fjN6T/C+HDC4o5RGqIgSkmkqEgA7",
    "JPG,R0lGODlhEAAQAPIAAP///wAAAP///6CgoIBAoObm5v///////yH5BAEAAAAALAAAAAAQABAAAAM0CLrcPDC6J2odUw2xLZ6ddYEiJzVh+VGF0L7rkooxQNx4fjN6T/C+HDC4o5RGqIgSkmkqEgA7",
    "JS,R0lGODlhEAAQAPIAAP///wAAAP///6CgoFpaWubm5v///////yH5BAEAAAAALAAAAAAQABAAAAMxCLrcPDC6J2odUw0BLZ6b5YEiJzVhyTlboX6UujJEbd81je/6fve+XOzFihghmaQiAQA7",
    "LIC,R0lGODlhEAAQAPIAAP///wAAAP///6CgoJaWlubm5v///////yH5BAEAAAAALAAAAAAQABAAAAM0CLrcPDC6J2odUw0BLZ6b5YEiJzVhyTlbIbgjql4NYd+4zeQ8sfe4H1BHmX0ekSQkw1QkAAA7",
    "MAK,R0lGODlhEAAQAPIAAP///wAAAP///6CgoFpaWubm5v///////yH5BAEAAAAALAAAAAAQABAAAAM0CLrcPDC6J2odUw0BLZ6b5YEiJzVhyTlbIbjuiqpXQ9x4fjN6T/C+HDC4o9A+j4gSkmkqEgA7",
    "MHT,R0lGODlhEAAQAPIAAP///wAAAP///6CgoAB4vubm5v///////yH5BAEAAAAALAAAAAAQABAAAAMzCLrcPDC6J2odUw0BLZ6b5YEiJzVhyTlbIbjwR6krQ9x4ftt6z/e5H3A3U8kWkeQpw0wAADs=",
    "MPEG,R0lGODlhEAAQAPIAAP///wAAAP///6CgoACMjObm5v///////yH5BAEAAAAALAAAAAAQABAAAAMyCLrcPDC6J2odUw0Rb96WhTmgKDVlyJFCoa7o6zFEbd81je/6fve+HEU2ekSOkIxSkQAAOw==",
    "MPG,R0lGODlhEAAQAPIAAP///wAAAP///6CgoACMjObm5v///////yH5BAEAAAAALAAAAAAQABAAAAMyCLrcPDC6J2odUw0Rb96WhTmgKDVlyJFC0YYjpXoMYd+4Xef8zuO+n042iy0iyFNmmQAAOw==",
    "NDL,R0lGODlhEAAQAPIAAP///wAAAP///6CgoOa0FObm5v///////yH5BAEAAAAALAAAAAAQABAAAAM0CLrcPDC6J2odUw0Rb96WhTmgKDVlyJFC0b4rqooNYd+4zeQ8sfe4H1BHmcUekSQkw1QkAAA7",
    "ODP,R0lGODlhEAAQAPIAAP///wAAAP///6CgoNBEI+bm5v///////yH5BAEAAAAALAAAAAAQABAAAAMzCLrcPDC6J2odUw0Rb96WhTmgKDVlyJFC0b7FSKkeQ9x4ftt6z/e5H3A3o8kWkeQpw0wAADs=",
    "ODS,R0lGODlhEAAQAPIAAP///wAAAP///6CgoCFzRubm5v///////yH5BAEAAAAALAAAAAAQABAAAAM0CLrcPDC6J2odUw0RN56bZX1NOEqlKJLLVqicY6osQNx4fjN6T/C+HDC4o8BipY4yw1QkAAA7",
    "ODT,R0lGODlhEAAQAPIAAP///wAAAP///6CgoCtXmubm5v///////yH5BAEAAAAALAAAAAAQABAAAAM0CLrcPDC6J2odUw0RN56bZX1NOEqlKJLLVgjv6JgqCxB4ruPM7hO9ny4o5FFUl1lnmWkqEgA7",
    "OTP,R0lGODlhEAAQAPIAAP///wAAAP///6CgoNBEI+bm5v///////yH5BAEAAAAALAAAAAAQABAAAAM1CLrcPDC6J2odUw0RN56bZX1NOEqlKJLLVgjvyzmmygJEru85w/8EH3AnHPYoqgutw8w4FQkAOw==",
    "OTS,R0lGODlhEAAQAPIAAP///wAAAP///6CgoCFzRubm5v///////yH5BAEAAAAALAAAAAAQABAAAAM0CLrcPDC6J2odUw0RN56bZX1NOEqlKJLLVghvzGrq2BB4ruPM7hO9ny4o5FFqHEdnOcs4EgA7",
    "PDF,R0lGODlhEAAQAPIAAP///wAAAP///6CgoMgeHubm5v///////yH5BAEAAAAALAAAAAAQABAAAAMzCLrcPDC6J2odUw2xLZ6ddYEiJzVh+VFFyTmpuCpEbd81g++Ezt++X47ieqEiSEhmqUgAADs=",
    "PNG,R0lGODlhEAAQAPIAAP///wAAAP///6CgoIBAoObm5v///////yH5BAEAAAAALAAAAAAQABAAAAM0CLrcPDC6J2odUw2xLZ6ddYEiJzVh+VGF0HpOKq4KYd+4zeQ8sfe4H1BHKY1QkSQkw1QkAAA7",
    "POTM,R0lGODlhEAAQAPIAAP///wAAAP///6CgoNBEI+bm5v///////yH5BAEAAAAALAAAAAAQABAAAAM0CLrcPDC6J2odUw2xLZ6ddYEiJzVh+VGF0Lack4qrQtx4fjN6T/C+HDC4o5RGqIgSkmkqEgA7",
    "POTX,R0lGODlhEAAQAPIAAP///wAAAP///6CgoNBEI+bm5v///////yH5BAEAAAAALAAAAAAQABAAAAM0CLrcPDC6J2odUw2xLZ6ddYEiJzVh+VGF0L7rkooxQNx4fjN6T/C+HDC4o5RGqIgSkmkqEgA7",
    "PPS,R0lGODlhEAAQAPIAAP///wAAAP///6CgoNBEI+bm5v///////yH5BAEAAAAALAAAAAAQABAAAAMxCLrcPDC6J2odUw0BLZ6b5YEiJzVhyTlboX6UujJEbd81je/6fve+XOzFihghmaQiAQA7",
    "PPSM,R0lGODlhEAAQAPIAAP///wAAAP///6CgoNBEI+bm5v///////yH5BAEAAAAALAAAAAAQABAAAAM0CLrcPDC6J2odUw0BLZ6b5YEiJzVhyTlbIbgjql4NYd+4zeQ8sfe4H1BHmX0ekSQkw1QkAAA7",
    "PPSX,R0lGODlhEAAQAPIAAP///wAAAP///6CgoNBEI+bm5v///////yH5BAEAAAAALAAAAAAQABAAAAM0CLrcPDC6J2odUw0BLZ6b5YEiJzVhyTlbIbjuiqpXQ9x4fjN6T/C+HDC4o9A+j4gSkmkqEgA7",
    "PPT,R0lGODlhEAAQAPIAAP///wAAAP///6CgoNBEI+bm5v///////yH5BAEAAAAALAAAAAAQABAAAAMzCLrcPDC6J2odUw0BLZ6b5YEiJzVhyTlbIbjwR6krQ9x4ftt6z/e5H3A3U8kWkeQpw0wAADs=",
    "PPTM,R0lGODlhEAAQAPIAAP///wAAAP///6CgoNBEI+bm5v///////yH5BAEAAAAALAAAAAAQABAAAAMyCLrcPDC6J2odUw0Rb96WhTmgKDVlyJFCoa7o6zFEbd81je/6fve+HEU2ekSOkIxSkQAAOw==",
    "PPTX,R0lGODlhEAAQAPIAAP///wAAAP///6CgoNBEI+bm5v///////yH5BAEAAAAALAAAAAAQABAAAAMyCLrcPDC6J2odUw0Rb96WhTmgKDVlyJFC0YYjpXoMYd+4Xef8zuO+n042iy0iyFNmmQAAOw==",
    "TIF,R0lGODlhEAAQAPIAAP///wAAAP///6CgoIBAoObm5v///////yH5BAEAAAAALAAAAAAQABAAAAM0CLrcPDC6J2odUw0Rb96WhTmgKDVlyJFC0b4rqooNYd+4zeQ8sfe4H1BHmcUekSQkw1QkAAA7",
    "TIFF,R0lGODlhEAAQAPIAAP///wAAAP///6CgoIBAoObm5v///////yH5BAEAAAAALAAAAAAQABAAAAMzCLrcPDC6J2odUw0Rb96WhTmgKDVlyJFC0b7FSKkeQ9x4ftt6z/e5H3A3o8kWkeQpw0wAADs=",
    "TXT,R0lGODlhEAAQAPIAAP///wAAAP///6CgoJaWlubm5v///////yH5BAEAAAAALAAAAAAQABAAAAM0CLrcPDC6J2odUw0RN56bZX1NOEqlKJLLVqicY6osQNx4fjN6T/C+HDC4o8BipY4yw1QkAAA7",
    "WMF,R0lGODlhEAAQAPIAAP///wAAAP///6CgoIBAoObm5v///////yH5BAEAAAAALAAAAAAQABAAAAM0CLrcPDC6J2odUw0RN56bZX1NOEqlKJLLVgjv6JgqCxB4ruPM7hO9ny4o5FFUl1lnmWkqEgA7",
    "XHTML,R0lGODlhEAAQAPIAAP///wAAAP///6CgoAB4vubm5v///////yH5BAEAAAAALAAAAAAQABAAAAM1CLrcPDC6J2odUw0RN56bZX1NOEqlKJLLVgjvyzmmygJEru85w/8EH3AnHPYoqgutw8w4FQkAOw==",
    "XLS,R0lGODlhEAAQAPIAAP///wAAAP///6CgoCFzRubm5v///////yH5BAEAAAAALAAAAAAQABAAAAM0CLrcPDC6J2odUw0RN56bZX1NOEqlKJLLVghvzGrq2BB4ruPM7hO9ny4o5FFqHEdnOcs4EgA7",
    "XLSX,R0lGODlhEAAQAPIAAP///wAAAP///6CgoCFzRubm5v///////yH5BAEAAAAALAAAAAAQABAAAAMzCLrcPDC6J2odUw2xLZ6ddYEiJzVh+VFFyTmpuCpEbd81g++Ezt++X47ieqEiSEhmqUgAADs=",
    "XML,R0lGODlhEAAQAPIAAP///wAAAP///6CgoAB4vubm5v///////yH5BAEAAAAALAAAAAAQABAAAAM0CLrcPDC6J2odUw2xLZ6ddYEiJzVh+VGF0HpOKq4KYd+4zeQ8sfe4H1BHKY1QkSQkw1QkAAA7",
    "ZIP,R0lGODlhEAAQAPIAAP///wAAAP///6CgoJZuKObm5v///////yH5BAEAAAAALAAAAAAQABAAAAM0CLrcPDC6J2odUw2xLZ6ddYEiJzVh+VGF0Lack4qrQtx4fjN6T/C+HDC4o5RGqIgSkmkqEgA7",
    nullptr,
};

// With defaults set, both outputs are filled in. With defaults zero, the settings are not
// consulted: the path is written only if the file name's script has a font, and the point size is
// left untouched, so the caller must have set both beforehand. The result is 0 only for a missing
// output pointer; 1 does not tell whether anything was written.
int IconFont(ZADLsiSession *, const char *fileName, const char *properties, int defaults, char *fontPath,
             WORD *pointSize) {
    if (!fontPath || !pointSize) return 0;
    char value[PROPERTY_VALUE_MAX + 1];
    bool chosen = false;
    if (defaults) {
        // An empty value counts as not set, so an empty property still lets the environment
        // setting apply, and an empty setting still lets the script decide.
        if ((ExtractProperty(properties, "IconFont=", value) && value[0]) ||
            (OSGetEnvironmentString("ZUVOIconFont", value, ICON_FONT_PATH_SIZE - 1) && value[0])) {
            // The caller's buffer must hold ICON_FONT_PATH_SIZE bytes; a longer path is cut to
            // leave room for the closing NUL.
            size_t n = strnlen(value, ICON_FONT_PATH_SIZE - 1);
            std::memcpy(fontPath, value, n);
            fontPath[n] = '\0';
            chosen = true;
        }
    }
    // A configured font wins over the script: a Japanese file name gets meiryo.ttc only when
    // neither setting names a font.
    if (!chosen) {
        const char *font = fileName ? FontOfGroup(FirstMultibyteGroup(fileName)) : nullptr;
        if (!font && defaults) font = kUnicodeFont;
        if (font) std::snprintf(fontPath, ICON_FONT_PATH_SIZE, "%s", font);
    }
    if (defaults) {
        // Zero stands for "no size given", which is also what atol returns for text that is not a
        // number. It has to be tested before the lower limit, or it would become 8 instead of 12.
        // So "abc" gives 12, "5" and "-3" give 8, "20" stays 20 and "100" gives 72.
        long size = 0;
        if ((ExtractProperty(properties, "IconPtSize=", value) && value[0]) ||
            OSGetEnvironmentString("ZUVOIconPtSize", value, 3))
            size = std::atol(value);
        *pointSize = size == 0 ? kDefaultPointSize
                     : size > kLargestPointSize ? kLargestPointSize
                     : size < kSmallestPointSize ? kSmallestPointSize
                                                 : WORD(size);
    }
    return 1;
}

// Returns a pointer to the Base64 text inside the table, never NULL: a null name, a name without a
// dot and an unknown extension all give the default icon.
const char *FileIconByExtension(const char *fileName) {
    const char *fallback = std::strchr(icon_array_[0], ',') + 1;
    // The last dot counts, so "a.b.pdf" is looked up as "pdf".
    const char *dot = fileName ? std::strrchr(fileName, '.') : nullptr;
    if (!dot) return fallback;
    const char *extension = dot + 1;
    size_t length = std::strlen(extension);
    // No table entry has so long an extension, so the search can be skipped.
    if (length > kLongestExtension) return fallback;
    // The comma test makes the match exact, in either case of letters. For "report.Docx" the
    // length is 4: "DOC," differs at its fourth character, "DOCX," agrees and has its comma at
    // index 4, and the text from index 5 is returned. For "do" the first two letters of "DOC"
    // agree, but index 2 holds "C", so it is passed over. An empty extension, as in "name.",
    // matches nothing, since no entry begins with a comma.
    for (int i = 1; icon_array_[i]; ++i)
        if (strncasecmp(icon_array_[i], extension, length) == 0 && icon_array_[i][length] == ',')
            return icon_array_[i] + length + 1;
    return fallback;
}

// Gives the fallback icon as binary image data, for callers that need the bytes rather than the
// text.
std::vector<BYTE> DefaultFileIconGif() {
    const char *text = std::strchr(icon_array_[0], ',') + 1;
    const DWORD length = static_cast<DWORD>(std::strlen(text));
    // Four Base64 characters carry three bytes, so 8 characters need 6; the 3 extra bytes cover
    // the rounding down of the division.
    std::vector<BYTE> gif(length * 3 / 4 + 3);
    // The decoder runs first, into the oversized buffer, and the count it returns then trims the
    // vector to the real data.
    gif.resize(B64ToBinaryL(text, gif.data(), length));
    return gif;
}
