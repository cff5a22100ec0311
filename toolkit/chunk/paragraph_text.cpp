// Paragraph definitions as paragraph property text, and a note's paper colour.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "toolkit/chunk/paragraph_defs.h"
#include "zvp/item.h"
#include "zvp/memory.h"
#include "zvp/ods.h"

namespace {

// Builds the text in a local area first; every piece is bounded, so the whole fits.
class Text {
public:
    void Put(const char *s) { Append(s, std::strlen(s)); }
    void Pair(const char *name, const char *value) {
        Put(name);
        Put("\"");
        Put(value);
        Put("\" ");
    }
    // An inch is 1,440 twips, so 720 prints as 0.50.
    void Inches(const char *name, double twips) { Pair(name, Format("%4.2f", twips / 1440.0)); }
    void Percent(const char *name, int percent) { Pair(name, Format("%d%%", percent)); }
    // The result lies in the one value_ buffer that both Format overloads share, so it must be
    // copied into the text before the next call, as Pair and Put do.
    const char *Format(const char *fmt, double v) {
        std::snprintf(value_, sizeof value_, fmt, v);
        return value_;
    }
    const char *Format(const char *fmt, int v) {
        std::snprintf(value_, sizeof value_, fmt, v);
        return value_;
    }
    void Append(const char *s, size_t n) {
        // One byte is kept back for the terminator; whatever does not fit is dropped silently.
        n = std::min(n, sizeof text_ - 1 - used_);
        std::memcpy(text_ + used_, s, n);
        used_ += n;
        text_[used_] = '\0';
    }
    void DropLast() {
        if (used_) text_[--used_] = '\0';
    }
    const char *c_str() const { return text_; }

private:
    char text_[1024] = {};
    size_t used_ = 0;
    char value_[32] = {};
};

// Any value other than 0 and 2 reads as one and a half lines.
const char *Spacing(WORD v) { return v == 2 ? "DOUBLE" : (v == 0 ? "SINGLE" : "1.5"); }

}  // namespace

void DumpParagraph(const CDPABDEFINITION *definition, char *output, DWORD omitDefaults) {
    if (!definition || !output) return;
    _CDPABDEFEXT p{};
    WSIG header;
    std::memcpy(&header, definition, sizeof header);
    // The stored forms differ in size, so the header's length bounds the read, with the header as
    // the least and the full structure as the most. Fields past a short definition stay zero, and
    // so their flags read as not set.
    std::memcpy(&p, definition, std::min<size_t>(std::max<size_t>(header.Length, sizeof header), sizeof p));
    const bool omit = omitDefaults != 0;
    Text t;

    // The first form that applies wins: offset, then percent, then absolute margin. An offset of
    // zero does not count and falls through to the percent test. An absolute margin of 2160 prints
    // as LeftMargin="1.50".
    if ((p.Flags2 & PABFLAG2_LM_OFFSET) && p.LeftMarginOffset) {
        if (!(omit && p.LeftMarginOffset == 1440)) t.Inches("LeftMarginOffset=", p.LeftMarginOffset);
    } else if (p.Flags2 & PABFLAG2_LM_PERCENT) {
        if (!(omit && p.LeftMarginPercent == 0)) t.Percent("LeftMarginPercent=", p.LeftMarginPercent);
    } else if (!(omit && p.LeftMargin == 1440)) {
        t.Inches("LeftMargin=", p.LeftMargin);
    }

    // The zero tests differ from those of the left margin: an offset is written even when it is
    // zero, and it is a zero percent that falls through to the absolute margin. The offset and
    // percent pairs are written whether or not defaults are omitted.
    if (p.Flags2 & PABFLAG2_RM_OFFSET)
        t.Inches("RightMarginOffset=", p.RightMarginOffset);
    else if ((p.Flags2 & PABFLAG2_RM_PERCENT) && p.RightMarginPercent)
        t.Percent("RightMarginPercent=", p.RightMarginPercent);
    else if (!(omit && p.RightMargin == 0))
        t.Inches("RightMargin=", p.RightMargin);

    // Same order and zero tests as for the left margin.
    if ((p.Flags2 & PABFLAG2_LMF_OFFSET) && p.FirstLineLeftMarginOffset) {
        if (!(omit && p.FirstLineLeftMarginOffset == 1440))
            t.Inches("FirstLeftMarginOffset=", p.FirstLineLeftMarginOffset);
    } else if (p.Flags2 & PABFLAG2_LMF_PERCENT) {
        if (!(omit && p.FirstLineLeftMarginPercent == 0))
            t.Percent("FirstLeftMarginPercent=", p.FirstLineLeftMarginPercent);
    } else if (!(omit && p.FirstLineLeftMargin == 1440)) {
        t.Inches("LeftMarginFirst=", p.FirstLineLeftMargin);
    }

    if (!(omit && p.SpacingBefore == 0)) t.Pair("Above=", Spacing(p.SpacingBefore));
    if (!(omit && p.SpacingAfter == 0)) t.Pair("Below=", Spacing(p.SpacingAfter));
    if (!(omit && p.LineSpacing == 0)) t.Pair("InterLine=", Spacing(p.LineSpacing));

    // Without individual tabs, the first slot holds the tab interval. An interval of 0 is printed
    // as 0.5 and counts as the default just as 720 does.
    if (p.Tabs == 0) {
        if (!(omit && (p.Tab[0] == 720 || p.Tab[0] == 0)))
            t.Pair("TabInterval=", p.Tab[0] == 0 ? "0.5" : t.Format("%4.2f", p.Tab[0] / 1440.0));
    } else {
        static const char kKinds[] = {'L', 'R', 'D', 'C'};
        t.Put("Tabs=\"");
        // The bound of 20 holds whatever count the definition states. With two tabs at 720 and
        // 1440 and TabTypes 9 (binary 1001), tab 0 takes bits 01 and tab 1 takes bits 10, which
        // gives Tabs="R0.50;D1.00".
        for (WORD i = 0; i < std::min<WORD>(p.Tabs, 20); ++i) {
            // Two bits per tab hold the first 16 kinds; later tabs are left tabs.
            char kind[2] = {i < 16 ? kKinds[(p.TabTypes >> (2 * i)) & 3] : 'L', '\0'};
            t.Put(kind);
            t.Put(t.Format("%4.2f", p.Tab[i] / 1440.0));
            t.Put(";");
        }
        // Removes the semicolon after the last tab, before the quote is closed.
        t.DropLast();
        t.Put("\" ");
    }

    if (!(omit && p.JustifyMode == 0)) {
        static const char *const kJustify[] = {"LEFT", "RIGHT", "FULL", "CENTER"};
        // Modes from 4 upwards have no entry in the table and print as NONE.
        t.Pair("Justify=", p.JustifyMode < 4 ? kJustify[p.JustifyMode] : "NONE");
    }

    if (p.Flags == 0 && p.Flags2 != PABFLAG2_HIDE_WEB) {
        t.Put("NO_FLAGS");
    } else {
        static const struct {
            WORD bit;
            const char *word;
        } kFlags[] = {{PABFLAG_PAGINATE_BEFORE, "PAGINATE_BEFORE "}, {PABFLAG_KEEP_WITH_NEXT, "KEEP_WITH_NEXT "},
                      {PABFLAG_KEEP_TOGETHER, "KEEP_TOGETHER "},     {PABFLAG_PROPAGATE, "PROPAGATE "},
                      {PABFLAG_HIDE_READ, "HIDE_READ "},             {PABFLAG_HIDE_PREVIEW_READ, "HIDE_PREVIEW_READ "},
                      {PABFLAG_HIDE_EDIT, "HIDE_EDIT "},             {PABFLAG_HIDE_PREVIEW_EDIT, "HIDE_PREVIEW_EDIT "},
                      {PABFLAG_HIDE_PRINT, "HIDE_PRINT "},           {PABFLAG_DISPLAY_RM, "DISPLAY_RIGHT "},
                      {PABFLAG_HIDE_COPY, "HIDE_COPY "}};
        for (const auto &f : kFlags)
            if (p.Flags & f.bit) t.Put(f.word);
        WORD l = p.Flags2;
        auto all = [l](WORD bits) { return (l & bits) == bits; };
        // A bullet flag takes precedence over a numbered one. The kind comes from the second flag
        // word, and if several kind bits are set the first in this chain is printed; with none it
        // is a plain bullet.
        if (p.Flags & PABFLAG_BULLET) {
            t.Put(l & PABFLAG2_CHECKEDLIST     ? "Checked_List "
                  : l & PABFLAG2_CIRCLELIST    ? "Circle_List "
                  : l & PABFLAG2_SQUARELIST    ? "Square_List "
                  : l & PABFLAG2_UNCHECKEDLIST ? "Unchecked_List "
                                               : "Bullet ");
        } else if (p.Flags & PABFLAG_NUMBEREDLIST) {
            // The kinds share bits, so a whole mask is compared and the widest comes first: 0x1802
            // also contains 0x1002, 0x1800 and 0x0802, and would print as Lower_Roman_List if that
            // test ran before this one.
            t.Put(all(0x1802)   ? "Lower_Alpha_List "
                  : all(0x1002) ? "Lower_Roman_List "
                  : all(0x1800) ? "Upper_Alpha_List "
                  : all(0x0802) ? "Upper_Roman_List "
                                : "Numbered_List ");
        }
        if (p.Flags & PABFLAG_HIDE_NOTES) t.Put("HIDE_NOTES ");
        if (p.Flags2 & PABFLAG2_HIDE_WEB) t.Put("HIDE_WEB ");
        if (p.Flags2 & PABFLAG2_RTL) t.Put("RTL ");
    }
    // The output must already hold a terminated string, since the text goes behind it. At most
    // 1,023 characters and the terminator are added, which is the room the caller must leave.
    std::strcat(output, t.c_str());
}

void GetBackgroundColor(NOTEHANDLE note, char *output) {
    if (!output) return;
    // Set before anything can fail, so that each early return below leaves a valid colour behind.
    std::strcpy(output, "#ffffff");
    static const char kItem[] = "$PaperColorEx";
    BLOCKID item, value;
    WORD type = 0;
    DWORD length = 0;
    // The name length is passed without the terminating NUL.
    if (NSFItemInfo(note, kItem, static_cast<WORD>(sizeof kItem - 1), &item, &type, &value, &length) != 0) return;
    // The value: its type word, then a colour record in canonical form.
    if (length < sizeof(WORD) + ODSLength(ODS_CDCOLOR)) return;
    BYTE *data = OSLockBlock(BYTE, value);
    if (!data) return;
    void *at = data + sizeof(WORD);
    CDCOLOR color{};
    // Converts the canonical record to native form and moves the pointer it is given, which is why
    // a separate one is passed and data stays at the start.
    STATUS status = ODSReadMemory(&at, ODS_CDCOLOR, &color, 1);
    // Unlocked before the status is tested, so the block is released on both paths.
    OSUnlockBlock(value);
    if (status != 0) return;
    // Seven characters and the NUL fill the 8 bytes exactly; components 255, 128 and 0 give
    // #ff8000.
    std::snprintf(output, 8, "#%.2x%.2x%.2x", color.Color.Component1, color.Color.Component2, color.Color.Component3);
}
