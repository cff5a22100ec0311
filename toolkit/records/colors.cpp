// The palette and colour names of the record store, the colour reader and the colour
// writers.
#include "toolkit/records/colors.h"

#include <cstring>
#include <string_view>

#include "toolkit/records/attribute_text.h"
#include "toolkit/session/properties.h"
#include "toolkit/session/session.h"
#include "toolkit/session/utilities.h"
#include "zvp/item.h"
#include "zvp/memory.h"
#include "zvp/ods.h"
#include "zvp/status.h"

using zvrecords::TextAppender;

namespace {

// Given when a text names no colour. ParseColorString then also hands out index 0 and RGB 0, so
// only the status tells a failure from black.
constexpr STATUS kNoColor = 1028;

// RRGGBB as written in tables to the 0x00BBGGRR word.
constexpr DWORD C(DWORD rrggbb) { return ((rrggbb >> 16) & 0xFF) | (rrggbb & 0xFF00) | ((rrggbb & 0xFF) << 16); }

// The colour word is 0x00BBGGRR, so red is the low byte: the table entry written as FF8000 is
// stored as 0x000080FF, and Red gives 0xFF, Green 0x80, Blue 0.
inline BYTE Red(DWORD rgb) { return static_cast<BYTE>(rgb); }
inline BYTE Green(DWORD rgb) { return static_cast<BYTE>(rgb >> 8); }
inline BYTE Blue(DWORD rgb) { return static_cast<BYTE>(rgb >> 16); }
// Nothing is masked here: a part above 255 would spill into the next one, so callers must pass 0
// to 255. HexPair, Component and the single-digit reader below stay within that range.
inline DWORD MakeRGB(DWORD r, DWORD g, DWORD b) { return r | (g << 8) | (b << 16); }

// Both letter cases are accepted. The -1 keeps a character that is no digit, the terminator
// included, apart from the digit 0.
inline int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A pair of characters read as the value of its leading hexadecimal digits (0 for none).
DWORD HexPair(const char *p) {
    // A pair that starts with something other than a digit is 0, and the return comes before p[1]
    // is read, so p may point at the terminator.
    int high = HexValue(p[0]);
    if (high < 0) return 0;
    int low = p[1] ? HexValue(p[1]) : -1;
    // A lone leading digit counts as itself and not as the high half: "7" gives 7, "7F" gives 127,
    // "7G" gives 7.
    return low < 0 ? static_cast<DWORD>(high) : static_cast<DWORD>(high * 16 + low);
}

// A component of an rgb text, kept within 0..255.
DWORD Component(const char *p) {
    // The limits are applied while the value is still a double, because converting one outside the
    // DWORD range is undefined. A fraction is cut off, so 127.9 becomes 127.
    double v = zvrecords::ReadDecimal(p);
    if (v <= 0) return 0;
    if (v >= 255) return 255;
    return static_cast<DWORD>(v);
}

// Digits right at p, saturated to 16 bits.
WORD DigitsValue(const char *p) {
    DWORD v = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        v = v * 10 + static_cast<DWORD>(*p - '0');
        // Clamped after each digit, so v never passes 655,359 before the clamp and cannot wrap
        // however long the number is. "70000" gives 65535 instead of the 4464 that plain
        // truncation to 16 bits would leave.
        if (v > 0xFFFF) v = 0xFFFF;
    }
    // No digit at p gives 0.
    return static_cast<WORD>(v);
}

// The standard colour a text names as a word, in the reader's order; -1 for none.
int StandardColor(const char *text, WORD callerIndex, bool windowText) {
    // The client preference decides what GREEN means, and it is read on each call, so the same
    // text can give another index after the preference changes.
    const bool notes = global_client_preference != 0;
    struct Row {
        const char *names[3];
        int index;
        int preference;  // -1 any, 0 only without the client preference, 1 only with it
    };
    // The first matching row wins. GREEN is palette entry 9 (008000) without the client preference
    // and entry 3 (00FF00) with it, while LIME is entry 3 either way. The name tables used for
    // writing make the same split, so a change here has to be made there too.
    static const Row rows[] = {
        {{"BLACK"}, 0, -1},
        {{"WHITE"}, 1, -1},
        {{"DARKBLUE", "NAVY"}, 10, -1},
        {{"DARKCYAN", "TEAL"}, 13, -1},
        {{"DARKGREEN"}, 9, -1},
        {{"GREEN"}, 9, 0},
        {{"DARKMAGENTA", "PURPLE"}, 11, -1},
        {{"DARKRED", "MAROON"}, 8, -1},
        {{"DARKYELLOW", "OLIVE"}, 12, -1},
        {{"RED"}, 2, -1},
        {{"GREEN", "LIME"}, 3, 1},
        {{"LIME"}, 3, 0},
        {{"BLUE"}, 4, -1},
        {{"MAGENTA", "FUCHSIA"}, 5, -1},
        {{"CYAN", "AQUA"}, 7, -1},
        {{"YELLOW"}, 6, -1},
        {{"LIGHTGRAY", "LIGHTGREY", "SILVER"}, 15, -1},
        {{"GRAY", "GREY"}, 14, -1},
    };
    for (const Row &row : rows) {
        // With the preference set the rows marked 0 are passed over, without it the rows marked 1;
        // rows marked -1 are tried in both cases.
        if (row.preference >= 0 && row.preference != (notes ? 1 : 0)) continue;
        // Rows with fewer than three names leave the other slots null, hence the null test before
        // the comparison.
        for (const char *name : row.names)
            if (name && CheckAlphaToken(text, name)) return row.index;
    }
    // WINDOWTEXT has no palette entry of its own: it stands for the index the caller brought
    // along. ParseColorString allows it only in texts that have no space and do not start with RGB
    // or '#'.
    if (windowText && CheckAlphaToken(text, "WINDOWTEXT")) return callerIndex;
    return -1;
}

// There is no range check: index must be 0 to 15, which each caller tests or ensures first.
const char *StandardName(int index) {
    return (global_client_preference ? ClientColorNames : HTMLColorNames)[index];
}

// An index past the palette is written as black instead of being reported. The hexadecimal digits
// come out in lower case, two per part: index 2 gives "#ff0000".
void PutPaletteHex(TextAppender &out, WORD index) {
    if (index >= RGB_TABLE_COLORS) {
        out.Put("#000000");
        return;
    }
    const DWORD rgb = RGB_TABLE[index];
    out.Putf("#%.2x%.2x%.2x", Red(rgb), Green(rgb), Blue(rgb));
}

// Follows the same rule as the hexadecimal writer: an index past the palette becomes rgb(0,0,0).
// Index 2 gives "rgb(255,0,0)".
void PutPaletteRgb(TextAppender &out, WORD index) {
    const DWORD rgb = index < RGB_TABLE_COLORS ? RGB_TABLE[index] : 0;
    out.Putf("rgb(%d,%d,%d)", Red(rgb), Green(rgb), Blue(rgb));
}

// The three colour writers return through here, so their result is the appender's status after the
// commit and says nothing about the colour itself: an index out of range does not show in it.
STATUS Finish(TextAppender &out) {
    out.Commit(0);
    return out.Status();
}

}  // namespace

extern "C" {

// Entries 0 to 15 are the standard colours and must stay in step with the two name tables below.
// Some colours occur more than once, such as FF0000 at 2 and 168, and a search by RGB finds the
// lowest index. The number closing each row is the index of its first entry; the final 0 lies one
// past the last valid index.
const DWORD RGB_TABLE[RGB_TABLE_COLORS + 1] = {
    C(0x000000), C(0xFFFFFF), C(0xFF0000), C(0x00FF00), C(0x0000FF), C(0xFF00FF), C(0xFFFF00), C(0x00FFFF),  /* 0 */
    C(0x800000), C(0x008000), C(0x000080), C(0x800080), C(0x808000), C(0x008080), C(0x808080), C(0xC0C0C0),  /* 8 */
    C(0xFFFFFF), C(0xCEEFFF), C(0xC2FFFF), C(0xD0FFFF), C(0xBFFFE0), C(0xDFFFE0), C(0xFFFFE0), C(0xFFEFC2),  /* 16 */
    C(0xFFF1E0), C(0xFFE0E0), C(0xFFE0E8), C(0xFFE0F1), C(0xFFE0FF), C(0xF5E0FF), C(0xE6E0FF), C(0xFFFFFF),  /* 24 */
    C(0xDCE1FF), C(0xB0E1FF), C(0x7FFFFF), C(0xB4F1F1), C(0x91FFC2), C(0xD5FFC1), C(0xFFFFA4), C(0xFFE2A1),  /* 32 */
    C(0xFFE1C0), C(0xFFBFBF), C(0xFFBFD2), C(0xFFBFE1), C(0xFDC1FF), C(0xE4C0FF), C(0xCEC0FF), C(0xF7F7F7),  /* 40 */
    C(0xB6C0FF), C(0x81C2FF), C(0x35FFFF), C(0x80F1F1), C(0x7FFF7F), C(0xCAFF82), C(0xFFFF7F), C(0xFFE082),  /* 48 */
    C(0xFFC082), C(0xFF9F9F), C(0xFF9FC2), C(0xFF9FE2), C(0xFF9FFF), C(0xCF9FFF), C(0xA99FFF), C(0xEFEFEF),  /* 56 */
    C(0x9F9FFF), C(0x719FFF), C(0x00FFFF), C(0x74E0E0), C(0x32FF41), C(0xC7FF42), C(0xFFFF42), C(0xFFBF00),  /* 64 */
    C(0xEF9152), C(0xFF8080), C(0xFF82C0), C(0xFF81E0), C(0xFF7FFF), C(0xC282FF), C(0xA082FF), C(0xE1E1E1),  /* 72 */
    C(0x8080FF), C(0x4181FF), C(0x18E1FF), C(0x40E1E1), C(0x00FF00), C(0xB2FF00), C(0xFFFF00), C(0xE0A100),  /* 80 */
    C(0xFF8121), C(0xFF8161), C(0xFF60A1), C(0xFF62C0), C(0xFF5FFF), C(0xAF60FF), C(0x8860FF), C(0xD2D2D2),  /* 88 */
    C(0x4040FF), C(0x1E42FF), C(0x18BFFF), C(0x00E1E1), C(0x00E100), C(0xADE100), C(0xE0E000), C(0xBF8200),  /* 96 */
    C(0xFF8000), C(0xFF8141), C(0xFF4282), C(0xFF40C1), C(0xF942FF), C(0xA040FF), C(0x7040FF), C(0xC0C0C0),  /* 104 */
    C(0x351FFF), C(0x101FFF), C(0x0081FF), C(0x00BFBF), C(0x00C200), C(0x96C100), C(0xC2C100), C(0xC08141),  /* 112 */
    C(0xE16200), C(0xFF4141), C(0xFF0042), C(0xFF00C2), C(0xFF22FF), C(0x972BF5), C(0x5922FF), C(0xB2B2B2),  /* 120 */
    C(0x251FE0), C(0x0020E1), C(0x0062E2), C(0x00A1A1), C(0x00A000), C(0x829F00), C(0x80803F), C(0xA06000),  /* 128 */
    C(0xC24100), C(0xBF2100), C(0xC20041), C(0xFF0081), C(0xFF00FF), C(0x8000FF), C(0x4100FF), C(0xA2A2A2),  /* 136 */
    C(0x0000C2), C(0x0000FF), C(0x0041BF), C(0x3F8080), C(0x3F803F), C(0x508200), C(0x626000), C(0x804000),  /* 144 */
    C(0xE21F00), C(0xC24040), C(0xA20040), C(0xA10060), C(0xE000E0), C(0x7F00DF), C(0x4100C2), C(0x8F8F8F),  /* 152 */
    C(0x0000A0), C(0x0000E1), C(0x003FA1), C(0x006262), C(0x006000), C(0x3C6000), C(0x414000), C(0x802F00),  /* 160 */
    C(0xFF0000), C(0xA02020), C(0xA10022), C(0x800040), C(0x9F00A1), C(0x7F00C0), C(0x0F009F), C(0x808080),  /* 168 */
    C(0x000060), C(0x1212C2), C(0x004282), C(0x004242), C(0x004200), C(0x234000), C(0x3F3200), C(0x602000),  /* 176 */
    C(0xC22000), C(0xC02222), C(0x800000), C(0x7F001F), C(0x800080), C(0x400082), C(0x000080), C(0x5F5F5F),  /* 184 */
    C(0x000040), C(0x121FA1), C(0x004260), C(0x002121), C(0x002100), C(0x1F2000), C(0x412000), C(0x4F2000),  /* 192 */
    C(0xE00000), C(0xA10000), C(0x610000), C(0x62001F), C(0x5F0040), C(0x420062), C(0x120062), C(0x4F4F4F),  /* 200 */
    C(0xA1B1D0), C(0x75A1E0), C(0x6AB0D2), C(0x7CC2C0), C(0x68C182), C(0x97C081), C(0xBCC27F), C(0xCFB271),  /* 208 */
    C(0xD2B1B1), C(0xE09F9F), C(0xE0A1C0), C(0xDE9FE2), C(0xEB91EF), C(0xC89FE2), C(0xBC8FF1), C(0x2F2F2F),  /* 216 */
    C(0x4F607F), C(0x5262A1), C(0x106280), C(0x3F8282), C(0x1F623F), C(0x3E613C), C(0x5E6037), C(0x604110),  /* 224 */
    C(0x824242), C(0xA16062), C(0x814162), C(0x813160), C(0x622160), C(0x522162), C(0x623F81), C(0x000000),  /* 232 */
    0,
};

// Indexed like palette entries 0 to 15 and used while the client preference is set. Entry 3 is
// Green here and entry 9 DarkGreen.
const char *const ClientColorNames[16] = {"Black",   "White",     "Red",      "Green",       "Blue",       "Magenta",
                                         "Yellow",  "Cyan",      "DarkRed",  "DarkGreen",   "DarkBlue",   "DarkMagenta",
                                         "DarkYellow", "DarkCyan", "Gray",   "LightGray"};
// The same sixteen palette entries under the names used without the client preference: entry 3 is
// Lime here and entry 9 Green.
const char *const HTMLColorNames[16] = {"Black", "White", "Red",    "Lime",  "Blue", "Fuchsia", "Yellow", "Aqua",
                                        "Maroon", "Green", "Navy",  "Purple", "Olive", "Teal",   "Gray",   "Silver"};

// Searched only after the standard names have failed, so a text like "Green" takes its meaning
// from StandardColor and not from this table. The index column is 0 throughout, so a colour found
// here is told apart by its RGB alone. The hex column needs exactly six digits without '#', which
// TranslateColorToDWORD reads directly. The row of nulls ends the search and must stay last.
const struct extended_color ExtendedColorChoices[EXTENDED_COLOR_COUNT + 1] = {
    {"AliceBlue", "F0F8FF", "rgb(240,248,255)", 0},
    {"Aqua", "00FFFF", "rgb(0,255,255)", 0},
    {"Azure", "F0FFFF", "rgb(240,255,255)", 0},
    {"Bisque", "FFE4C4", "rgb(255,228,196)", 0},
    {"BlanchedAlmond", "FFEBCD", "rgb(255,235,205)", 0},
    {"BlueViolet", "8A2BE2", "rgb(138,43,226)", 0},
    {"BurlyWood", "DEB887", "rgb(222,184,135)", 0},
    {"Chartreuse", "7FFF00", "rgb(127,255,0)", 0},
    {"Coral", "FF7F50", "rgb(255,127,80)", 0},
    {"Cornsilk", "FFF8DC", "rgb(255,248,220)", 0},
    {"Cyan", "00FFFF", "rgb(0,255,255)", 0},
    {"DarkCyan", "008B8B", "rgb(0,139,139)", 0},
    {"DarkGray", "A9A9A9", "rgb(169,169,169)", 0},
    {"DarkKhaki", "BDB76B", "rgb(189,183,107)", 0},
    {"DarkOliveGreen", "556B2F", "rgb(85,107,47)", 0},
    {"DarkOrchid", "9932CC", "rgb(153,50,204)", 0},
    {"DarkSalmon", "E9967A", "rgb(233,150,122)", 0},
    {"DarkSlateBlue", "483D8B", "rgb(72,61,139)", 0},
    {"DarkTurquoise", "00CED1", "rgb(0,206,209)", 0},
    {"DeepPink", "FF1493", "rgb(255,20,147)", 0},
    {"DimGray", "696969", "rgb(105,105,105)", 0},
    {"Feldspar", "D19275", "rgb(209,146,117)", 0},
    {"FloralWhite", "FFFAF0", "rgb(255,250,240)", 0},
    {"Fuchsia", "FF00FF", "rgb(255,0,255)", 0},
    {"GhostWhite", "F8F8FF", "rgb(248,248,255)", 0},
    {"GoldenRod", "DAA520", "rgb(218,165,32)", 0},
    {"Green", "008000", "rgb(0,128,0)", 0},
    {"HoneyDew", "F0FFF0", "rgb(240,255,240)", 0},
    {"IndianRed", "CD5C5C", "rgb(205,92,92)", 0},
    {"Ivory", "FFFFF0", "rgb(255,255,240)", 0},
    {"Lavender", "E6E6FA", "rgb(230,230,250)", 0},
    {"LawnGreen", "7CFC00", "rgb(124,252,0)", 0},
    {"LightBlue", "ADD8E6", "rgb(173,216,230)", 0},
    {"LightCyan", "E0FFFF", "rgb(224,255,255)", 0},
    {"LightGrey", "D3D3D3", "rgb(211,211,211)", 0},
    {"LightPink", "FFB6C1", "rgb(255,182,193)", 0},
    {"LightSeaGreen", "20B2AA", "rgb(32,178,170)", 0},
    {"LightSlateBlue", "8470FF", "rgb(132,112,255)", 0},
    {"LightSteelBlue", "B0C4DE", "rgb(176,196,222)", 0},
    {"Lime", "00FF00", "rgb(0,255,0)", 0},
    {"Linen", "FAF0E6", "rgb(250,240,230)", 0},
    {"Maroon", "800000", "rgb(128,0,0)", 0},
    {"MediumBlue", "0000CD", "rgb(0,0,205)", 0},
    {"MediumPurple", "9370D8", "rgb(147,112,216)", 0},
    {"MediumSlateBlue", "7B68EE", "rgb(123,104,238)", 0},
    {"MediumTurquoise", "48D1CC", "rgb(72,209,204)", 0},
    {"MidnightBlue", "191970", "rgb(25,25,112)", 0},
    {"MistyRose", "FFE4E1", "rgb(255,228,225)", 0},
    {"NavajoWhite", "FFDEAD", "rgb(255,222,173)", 0},
    {"OldLace", "FDF5E6", "rgb(253,245,230)", 0},
    {"OliveDrab", "6B8E23", "rgb(107,142,35)", 0},
    {"OrangeRed", "FF4500", "rgb(255,69,0)", 0},
    {"PaleGoldenRod", "EEE8AA", "rgb(238,232,170)", 0},
    {"PaleTurquoise", "AFEEEE", "rgb(175,238,238)", 0},
    {"PapayaWhip", "FFEFD5", "rgb(255,239,213)", 0},
    {"Peru", "CD853F", "rgb(205,133,63)", 0},
    {"Plum", "DDA0DD", "rgb(221,160,221)", 0},
    {"Purple", "800080", "rgb(128,0,128)", 0},
    {"RosyBrown", "BC8F8F", "rgb(188,143,143)", 0},
    {"SaddleBrown", "8B4513", "rgb(139,69,19)", 0},
    {"SandyBrown", "F4A460", "rgb(244,164,96)", 0},
    {"SeaShell", "FFF5EE", "rgb(255,245,238)", 0},
    {"Silver", "C0C0C0", "rgb(192,192,192)", 0},
    {"SlateBlue", "6A5ACD", "rgb(106,90,205)", 0},
    {"Snow", "FFFAFA", "rgb(255,250,250)", 0},
    {"SteelBlue", "4682B4", "rgb(70,130,180)", 0},
    {"Teal", "008080", "rgb(0,128,128)", 0},
    {"Tomato", "FF6347", "rgb(255,99,71)", 0},
    {"Violet", "EE82EE", "rgb(238,130,238)", 0},
    {"Wheat", "F5DEB3", "rgb(245,222,179)", 0},
    {"WhiteSmoke", "F5F5F5", "rgb(245,245,245)", 0},
    {"YellowGreen", "9ACD32", "rgb(154,205,50)", 0},
    {"AntiqueWhite", "FAEBD7", "rgb(250,235,215)", 0},
    {"Aquamarine", "7FFFD4", "rgb(127,255,212)", 0},
    {"Beige", "F5F5DC", "rgb(245,245,220)", 0},
    {"Black", "000000", "rgb(0,0,0)", 0},
    {"Blue", "0000FF", "rgb(0,0,255)", 0},
    {"Brown", "A52A2A", "rgb(165,42,42)", 0},
    {"CadetBlue", "5F9EA0", "rgb(95,158,160)", 0},
    {"Chocolate", "D2691E", "rgb(210,105,30)", 0},
    {"CornflowerBlue", "6495ED", "rgb(100,149,237)", 0},
    {"Crimson", "DC143C", "rgb(220,20,60)", 0},
    {"DarkBlue", "00008B", "rgb(0,0,139)", 0},
    {"DarkGoldenRod", "B8860B", "rgb(184,134,11)", 0},
    {"DarkGreen", "006400", "rgb(0,100,0)", 0},
    {"DarkMagenta", "8B008B", "rgb(139,0,139)", 0},
    {"Darkorange", "FF8C00", "rgb(255,140,0)", 0},
    {"DarkRed", "8B0000", "rgb(139,0,0)", 0},
    {"DarkSeaGreen", "8FBC8F", "rgb(143,188,143)", 0},
    {"DarkSlateGray", "2F4F4F", "rgb(47,79,79)", 0},
    {"DarkViolet", "9400D3", "rgb(148,0,211)", 0},
    {"DeepSkyBlue", "00BFFF", "rgb(0,191,255)", 0},
    {"DodgerBlue", "1E90FF", "rgb(30,144,255)", 0},
    {"FireBrick", "B22222", "rgb(178,34,34)", 0},
    {"ForestGreen", "228B22", "rgb(34,139,34)", 0},
    {"Gainsboro", "DCDCDC", "rgb(220,220,220)", 0},
    {"Gold", "FFD700", "rgb(255,215,0)", 0},
    {"Gray", "808080", "rgb(128,128,128)", 0},
    {"GreenYellow", "ADFF2F", "rgb(173,255,47)", 0},
    {"HotPink", "FF69B4", "rgb(255,105,180)", 0},
    {"Indigo", "4B0082", "rgb(75,0,130)", 0},
    {"Khaki", "F0E68C", "rgb(240,230,140)", 0},
    {"LavenderBlush", "FFF0F5", "rgb(255,240,245)", 0},
    {"LemonChiffon", "FFFACD", "rgb(255,250,205)", 0},
    {"LightCoral", "F08080", "rgb(240,128,128)", 0},
    {"LightGoldenRodYellow", "FAFAD2", "rgb(250,250,210)", 0},
    {"LightGreen", "90EE90", "rgb(144,238,144)", 0},
    {"LightSalmon", "FFA07A", "rgb(255,160,122)", 0},
    {"LightSkyBlue", "87CEFA", "rgb(135,206,250)", 0},
    {"LightSlateGray", "778899", "rgb(119,136,153)", 0},
    {"LightYellow", "FFFFE0", "rgb(255,255,224)", 0},
    {"LimeGreen", "32CD32", "rgb(50,205,50)", 0},
    {"Magenta", "FF00FF", "rgb(255,0,255)", 0},
    {"MediumAquaMarine", "66CDAA", "rgb(102,205,170)", 0},
    {"MediumOrchid", "BA55D3", "rgb(186,85,211)", 0},
    {"MediumSeaGreen", "3CB371", "rgb(60,179,113)", 0},
    {"MediumSpringGreen", "00FA9A", "rgb(0,250,154)", 0},
    {"MediumVioletRed", "C71585", "rgb(199,21,133)", 0},
    {"MintCream", "F5FFFA", "rgb(245,255,250)", 0},
    {"Moccasin", "FFE4B5", "rgb(255,228,181)", 0},
    {"Navy", "000080", "rgb(0,0,128)", 0},
    {"Olive", "808000", "rgb(128,128,0)", 0},
    {"Orange", "FFA500", "rgb(255,165,0)", 0},
    {"Orchid", "DA70D6", "rgb(218,112,214)", 0},
    {"PaleGreen", "98FB98", "rgb(152,251,152)", 0},
    {"PaleVioletRed", "D87093", "rgb(216,112,147)", 0},
    {"PeachPuff", "FFDAB9", "rgb(255,218,185)", 0},
    {"Pink", "FFC0CB", "rgb(255,192,203)", 0},
    {"PowderBlue", "B0E0E6", "rgb(176,224,230)", 0},
    {"Red", "FF0000", "rgb(255,0,0)", 0},
    {"RoyalBlue", "4169E1", "rgb(65,105,225)", 0},
    {"Salmon", "FA8072", "rgb(250,128,114)", 0},
    {"SeaGreen", "2E8B57", "rgb(46,139,87)", 0},
    {"Sienna", "A0522D", "rgb(160,82,45)", 0},
    {"SkyBlue", "87CEEB", "rgb(135,206,235)", 0},
    {"SlateGray", "708090", "rgb(112,128,144)", 0},
    {"SpringGreen", "00FF7F", "rgb(0,255,127)", 0},
    {"Tan", "D2B48C", "rgb(210,180,140)", 0},
    {"Thistle", "D8BFD8", "rgb(216,191,216)", 0},
    {"Turquoise", "40E0D0", "rgb(64,224,208)", 0},
    {"VioletRed", "D02090", "rgb(208,32,144)", 0},
    {"White", "FFFFFF", "rgb(255,255,255)", 0},
    {"Yellow", "FFFF00", "rgb(255,255,0)", 0},
    {nullptr, nullptr, nullptr, 0},
};

}  // extern "C"

// Only an exact match counts; no nearest colour is looked for. The lowest index wins, so FF0000
// gives 2 although entry 168 is the same colour.
int PaletteIndexOf(DWORD rgb) {
    for (int i = 0; i < RGB_TABLE_COLORS; ++i)
        if (RGB_TABLE[i] == rgb) return i;
    return -1;
}

// Texts without a space that do not start with RGB or '#' are read as bare hexadecimal digits,
// then as a standard name, then as an extended name. The others are tried as '#' digits, a
// standard name, COLORn and RGB, in that order. Either output may be null.
STATUS ParseColorString(const char *text, WORD *indexOut, DWORD *rgbOut) {
    // Read before anything is written, because indexOut serves both ways: its old value is what
    // WINDOWTEXT resolves to.
    const WORD callerIndex = indexOut ? *indexOut : 0;
    WORD index = 0;
    DWORD rgb = 0;
    STATUS status = NOERROR;
    bool named = false;  // a name or COLORn gave the index: the palette gives the RGB

    char expanded[8];
    const char *t = text;
    // A null text counts as empty, and an empty text is no error: it gives index 0, RGB 0 and
    // NOERROR.
    size_t length = t ? std::strlen(t) : 0;
    if (length == 4 && t[0] == '#') {
        expanded[0] = '#';
        // Each digit is doubled into two neighbouring places, 1 and 2, then 3 and 4, then 5 and 6:
        // "#f80" becomes "#ff8800". With the terminator that fills the eight bytes exactly.
        for (int i = 0; i < 3; ++i) expanded[1 + 2 * i] = expanded[2 + 2 * i] = t[1 + i];
        expanded[7] = '\0';
        t = expanded;
        length = 7;
    }

    if (length == 0) {
        // nothing to read: index and RGB 0
    } else if (!std::strchr(t, ' ') && !zvrecords::StartsWithText(t, "RGB") && t[0] != '#') {
        char six[7];
        // Digits are tried before names, so a word of three or six hexadecimal letters is a colour
        // value: "f80" is read as "ff8800".
        if (length == 3 && IsAllHex(t, 3)) {
            for (int i = 0; i < 3; ++i) six[2 * i] = six[2 * i + 1] = t[i];
            six[6] = '\0';
            // From here t points into six, which lives only inside this branch; nothing after the
            // branch may read t.
            t = six;
            length = 6;
        }
        if (length == 6 && IsAllHex(t, 6)) {
            rgb = TranslateColorToDWORD(t);
            int i = PaletteIndexOf(rgb);
            // A colour missing from the palette still succeeds, with index 0 and its exact RGB:
            // "123456" gives index 0 and 0x00563412. Callers that need the true colour must
            // therefore use the RGB.
            index = static_cast<WORD>(i < 0 ? 0 : i);
        } else if (int standard = StandardColor(t, callerIndex, true); standard >= 0) {
            // Only the index is set here; the RGB follows from the palette once all forms have
            // been tried.
            index = static_cast<WORD>(standard);
            named = true;
        } else {
            // Failure is assumed until a row matches, so running into the closing null row leaves
            // this status in place.
            status = kNoColor;
            for (const extended_color *row = ExtendedColorChoices; row->name; ++row) {
                if (zvrecords::SameText(row->name, t)) {
                    index = row->index;
                    // The RGB comes from the row and not from the palette, so named stays false;
                    // otherwise the lookup at the end would replace it with entry 0, black.
                    rgb = TranslateColorToDWORD(row->hex);
                    status = NOERROR;
                    break;
                }
            }
        }
    } else if (t[0] == '#' && length >= 7) {
        // Characters after the sixth digit are ignored. A '#' text shorter than this, other than
        // the three-digit form widened above, goes on to the word forms below.
        rgb = TranslateColorToDWORD(t);
        int i = PaletteIndexOf(rgb);
        index = static_cast<WORD>(i < 0 ? 0 : i);
    } else if (int standard = StandardColor(t, callerIndex, false); standard >= 0) {
        index = static_cast<WORD>(standard);
        named = true;
    } else if (const char *word = CheckAlphaToken(t, "COLOR")) {
        // The digits must follow the five letters of COLOR directly; without any the index is 0.
        index = DigitsValue(word + 5);
        named = true;
    } else if (const char *word = CheckAlphaToken(t, "RGB")) {
        // word is passed on instead of t, so that the RGB form is read from where the token was
        // found.
        rgb = TranslateColorToDWORD(word);
        int i = PaletteIndexOf(rgb);
        index = static_cast<WORD>(i < 0 ? 0 : i);
    } else {
        status = kNoColor;
    }

    // COLORn may name an index past the palette: that index is kept and the status stays NOERROR,
    // but the RGB remains 0.
    if (status == NOERROR && named && index < RGB_TABLE_COLORS) rgb = RGB_TABLE[index];
    // A failure clears both results, so the index the caller passed in is overwritten with 0 as
    // well.
    if (status != NOERROR) index = 0, rgb = 0;
    if (indexOut) *indexOut = index;
    if (rgbOut) *rgbOut = rgb;
    // The session's current colour follows each call, failed ones included, which set it to 0.
    // Without a session the results go only to the caller.
    if (gSession_ && gSession_->priv) {
        gSession_->priv->current_color = index;
        gSession_->priv->current_color_rgb = rgb;
    }
    return status;
}

// Gives 0 for null and for text that cannot be read, which is the same value as black; a caller
// that must tell them apart needs the status of ParseColorString.
DWORD TranslateColorToDWORD(const char *text) {
    if (!text) return 0;
    const size_t length = std::strlen(text);
    if (zvrecords::StartsWithText(text, "RGB")) {
        const char *p = text + 3;
        while (*p == ' ') ++p;
        // The parenthesis is optional, so both "rgb(1,2,3)" and the "RGB1,2,3" that
        // CalculateColorStringExt writes are accepted.
        if (*p == '(') ++p;
        // Parts that are not given stay 0: "rgb(10)" is 10,0,0.
        DWORD c[3] = {0, 0, 0};
        for (int i = 0; i < 3; ++i) {
            c[i] = Component(p);
            while (*p && *p != ',' && *p != ' ') ++p;
            // The list goes on only if a comma directly follows the part just read; a space, a
            // closing text or the terminator ends it.
            if (*p != ',') break;
            ++p;
            while (*p == ' ') ++p;
        }
        return MakeRGB(c[0], c[1], c[2]);
    }
    // The length test guarantees six characters after '#', so the three pairs stay inside the
    // text. "#FF8000" gives 0x000080FF.
    if (text[0] == '#' && length > 6) return MakeRGB(HexPair(text + 1), HexPair(text + 3), HexPair(text + 5));
    if (text[0] == '#' && length == 4) {
        DWORD c[3];
        for (int i = 0; i < 3; ++i) {
            int v = HexValue(text[1 + i]);
            // Multiplying by 17 doubles a hexadecimal digit: F becomes 255 and 8 becomes 136,
            // which is 0x88. This matches the widening in ParseColorString.
            c[i] = v < 0 ? 0 : static_cast<DWORD>(v * 17);
        }
        return MakeRGB(c[0], c[1], c[2]);
    }
    if (length == 6 && IsAllHex(text, 6)) return MakeRGB(HexPair(text), HexPair(text + 2), HexPair(text + 4));
    // Starting from 0 means that WINDOWTEXT, which takes the caller's index, comes out as palette
    // entry 0, black.
    WORD index = 0;
    DWORD rgb = 0;
    // The two functions call each other, but ParseColorString passes back only '#', RGB or
    // six-digit texts, which the branches above settle, so the calls end. Any text that gets this
    // far also changes the session's current colour.
    return ParseColorString(text, &index, &rgb) == NOERROR ? rgb : 0;
}

// The name form has names only for 0 to 15 and falls back to hexadecimal digits from 16 on. The
// other forms are split by order: values below COLOR_FORM_HEX give rgb(), that value and those
// above it give hexadecimal digits.
STATUS CalculateColorString(WORD index, char *text, size_t size, WORD form) {
    TextAppender out(text, size, false);
    if (form == COLOR_FORM_NAME) {
        if (index < 16)
            out.Put(StandardName(index));
        else
            PutPaletteHex(out, index);
    } else if (form < COLOR_FORM_HEX) {
        PutPaletteRgb(out, index);
    } else if (index == 15) {
        // Entry 15 is the same colour in the palette, but the general writer would give it in
        // lower case as "#c0c0c0"; this line keeps the capital letters.
        out.Put("#C0C0C0");
    } else {
        PutPaletteHex(out, index);
    }
    return Finish(out);
}

STATUS CalculateColorStringExt(WORD index, const CDCOLOR *record, char *text, size_t size, WORD form) {
    TextAppender out(text, size, false);
    // An RGB in the record takes precedence over the palette index. A null record, or one without
    // the flag, leaves the index to decide.
    const bool hasRgb = record && (record->Color.Flags & COLOR_VALUE_FLAGS_ISRGB);
    if (form == COLOR_FORM_NAME) {
        if (hasRgb) {
            const COLOR_VALUE &c = record->Color;
            int standard = -1;
            // Only a record of exactly eight bytes may be written as a name. A longer one can
            // carry a gradient, which a name alone would lose.
            if (record->Header.Length == 8) {
                const DWORD rgb = MakeRGB(c.Component1, c.Component2, c.Component3);
                for (int i = 0; i < 16 && standard < 0; ++i)
                    if (RGB_TABLE[i] == rgb) standard = i;
            }
            // The name is used only if the index agrees with the RGB: 255,0,0 with index 2 gives
            // "Red", but with index 5 it gives "RGB255,0,0", so the differing RGB is not hidden
            // behind a name.
            if (standard >= 0 && standard == index) {
                out.Put(StandardName(standard));
            } else {
                out.Putf("RGB%d,%d,%d", c.Component1, c.Component2, c.Component3);
                // The flag alone is not enough: the record must also be long enough to hold a
                // second colour value after its first eight bytes, or the copy below would read
                // past its end.
                if ((c.Flags & COLOR_VALUE_FLAGS_HASGRADIENT) && record->Header.Length >= 8 + sizeof(COLOR_VALUE)) {
                    COLOR_VALUE g;
                    // Copied out byte by byte because the second value follows the record's fixed
                    // part and need not be aligned for direct access.
                    std::memcpy(&g, reinterpret_cast<const BYTE *>(record) + 8, sizeof g);
                    out.Putf(" GRADIENT%d,%d,%d", g.Component1, g.Component2, g.Component3);
                }
            }
        } else if (index < 16) {
            out.Put(StandardName(index));
        } else {
            out.Putf("COLOR%d", index);
        }
    } else if (hasRgb) {
        // Every form other than the name form ends up as rgb() in this function, so asking for
        // hexadecimal digits makes no difference here.
        out.Putf("rgb(%d,%d,%d)", record->Color.Component1, record->Color.Component2, record->Color.Component3);
    } else {
        PutPaletteRgb(out, index);
    }
    return Finish(out);
}

STATUS GetBackgroundFormColor(NOTEHANDLE form, char *text, size_t size) {
    // White is the answer whenever the form, its "$Info" item or the document record cannot be
    // read; such failures are not reported in the status.
    DWORD rgb = MakeRGB(255, 255, 255);
    BLOCKID value{};
    DWORD length = 0;
    const WORD documentSize = ODSLength(ODS_CDDOCUMENT);
    if (form && NSFItemInfo(form, "$Info", 5, nullptr, nullptr, &value, &length) == NOERROR && documentSize &&
        length >= 2u + documentSize) {
        if (auto *base = static_cast<BYTE *>(OSLockObject(value.pool))) {
            // An item's value starts with its two-byte type word, so the record begins after it.
            // That is also why the length test above adds 2 to the record size.
            void *p = base + value.block + 2;
            CDDOCUMENT document{};
            // The record is converted from its stored layout into a local copy, so the item's
            // memory can be unlocked before the fields are used.
            STATUS status = ODSReadMemory(&p, ODS_CDDOCUMENT, &document, 1);
            OSUnlockObject(value.pool);
            if (status == NOERROR) {
                const COLOR_VALUE &c = document.PaperColorValue;
                // Three zero parts are taken as "no RGB given" as long as one of the palette
                // indexes is valid. PaperColorExt is preferred and PaperColor is the fallback:
                // parts 0,0,0 with PaperColorExt 1 give white. If neither index is in the palette,
                // the zeros stand and the result is black.
                if (c.Component1 == 0 && c.Component2 == 0 && c.Component3 == 0 &&
                    (document.PaperColorExt < RGB_TABLE_COLORS || document.PaperColor < RGB_TABLE_COLORS))
                    rgb = RGB_TABLE[document.PaperColorExt < RGB_TABLE_COLORS ? document.PaperColorExt
                                                                              : document.PaperColor];
                else
                    rgb = MakeRGB(c.Component1, c.Component2, c.Component3);
            }
        }
    }
    TextAppender out(text, size, false);
    // The result has the '#' form with lower-case digits, so the default white reads "#ffffff".
    out.Putf("#%.2x%.2x%.2x", Red(rgb), Green(rgb), Blue(rgb));
    return Finish(out);
}
