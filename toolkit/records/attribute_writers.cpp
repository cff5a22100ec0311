// Target property strings: the attributes of tables, sections, graphics, layers, rules and
// image maps written from their records as property text.
#include "toolkit/records/attribute_writers.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "toolkit/api/rtitem.h"
#include "toolkit/records/attribute_text.h"
#include "toolkit/records/colors.h"
#include "toolkit/records/font_strings.h"
#include "zvp/status.h"

using zvrecords::TextAppender;

namespace {

// A record's texts end where its header says the record ends.
WORD RecordLength(const void *record) {
    // The header is copied out, so the record may lie at any alignment. The record must not be
    // null; callers test that first.
    WSIG header;
    std::memcpy(&header, record, sizeof header);
    return header.Length;
}

// The text of `length` bytes that starts `offset` bytes into a record of recordLength
// bytes, cut to what the record holds.
std::string_view TextIn(const void *record, DWORD recordLength, DWORD offset, DWORD length) {
    // The offset is tested first because the subtraction below is unsigned and would wrap. In a
    // record of 60 bytes, a text of 20 bytes at offset 50 is cut to 10, and one at offset 60 comes
    // back empty.
    if (offset >= recordLength) return {};
    length = std::min<DWORD>(length, recordLength - offset);
    return {reinterpret_cast<const char *>(record) + offset, length};
}

// A null array means the caller keeps no flags, so each property counts as not yet written.
bool IsSet(const DWORD *written, int index) { return written && written[index]; }
void SetFlag(DWORD *written, int index) {
    if (written) written[index] = 1;
}

// A property the caller asked for whose flag is still clear.
bool Wanted(WORD property, int index, WORD all, const DWORD *written) {
    // The flags let several records feed one text. Table begin and pre-table records can both give
    // TableWidth, and with a shared array the record handled first supplies it while the later one
    // is skipped.
    return (property == index || property == all) && !IsSet(written, index);
}

// Ends a pair: when it fit, its flag is set.
void Finish(TextAppender &out, size_t mark, DWORD *written, int index) {
    // When the pair did not fit, the flag stays clear, so a later call can still supply the
    // property.
    if (out.Commit(mark)) SetFlag(written, index);
}

void PutLength(TextAppender &out, const LENGTH_VALUE &length) {
    const size_t mark = out.Mark();
    // The flag words come before the number, so a length can read "auto 12px". With units that
    // match no case below, the words stand alone.
    if (length.Flags & CDLENGTH_AUTO) out.Put("auto ");
    if (length.Flags & CDLENGTH_INHERIT) out.Put("inherit ");
    switch (length.Units) {
        case CDLENGTH_UNITS_TWIPS:
            // Twips are written as inches with six decimals: 720 becomes "0.500000in".
            out.Putf("%fin", static_cast<double>(static_cast<float>(length.Length) / 1440.0f));
            break;
        // These units are written as whole numbers cut toward zero, so 12.9 pixels becomes "12px".
        case CDLENGTH_UNITS_PIXELS: out.Putf("%dpx", zvrecords::ToLong(length.Length)); break;
        case CDLENGTH_UNITS_PERCENT: out.Putf("%d%%", zvrecords::ToLong(length.Length)); break;
        case CDLENGTH_UNITS_EMS: out.Putf("%dem", zvrecords::ToLong(length.Length)); break;
        case CDLENGTH_UNITS_EXS: out.Putf("%dex", zvrecords::ToLong(length.Length)); break;
        case CDLENGTH_UNITS_CHARS: out.Putf("%dch", zvrecords::ToLong(length.Length)); break;
        default: break;
    }
    // A flag word without a number leaves "auto " with its blank, which is trimmed to "auto".
    // After a number there is no blank and nothing is removed.
    if (length.Flags & (CDLENGTH_AUTO | CDLENGTH_INHERIT)) out.DropTrailingBlank(mark);
}

// One "Key='<length>' " pair when the property is wanted and not yet written.
void PutLengthPair(TextAppender &out, const char *key, const LENGTH_VALUE &length, WORD property, int index, WORD all,
                   DWORD *written) {
    if (!Wanted(property, index, all, written)) return;
    // The mark is taken before the key, so a length that does not fit takes its key and opening
    // quote back with it. A Top of 720 twips gives Top='0.500000in' and a blank.
    const size_t mark = out.Mark();
    out.Putf("%s='", key);
    PutLength(out, length);
    out.Put("' ");
    Finish(out, mark, written, index);
}

// A 32-bit table colour: the name of its palette colour, or RGBr,g,b.
void PutColorWord(TextAppender &out, DWORD rgb) {
    // Zero skips the palette search and is written as RGB0,0,0. A negative index means the colour
    // has no palette entry, and a failed name lookup also falls through to the RGB form.
    const int index = rgb ? PaletteIndexOf(rgb) : -1;
    if (index >= 0) {
        char name[16];
        if (CalculateColorString(static_cast<WORD>(index), name, sizeof name, COLOR_FORM_NAME) == NOERROR) {
            out.Put(name);
            return;
        }
    }
    // Red is in the lowest byte and blue in the third: 0x00FF8000 gives RGB0,128,255.
    out.Putf("RGB%d,%d,%d", rgb & 0xFF, (rgb >> 8) & 0xFF, (rgb >> 16) & 0xFF);
}

const char *ColorStyleWord(WORD flags) {
    // Solid means that all bits of the mask are set together, so it is tested before the single
    // bits. In the list below the first match wins, so the order of its entries decides when
    // several bits are set.
    if ((flags & CDTABLE_COLOR_MASK) == CDTABLE_COLOR_MASK) return "Solid";
    static const struct {
        WORD bit;
        const char *word;
    } order[] = {{0x0800, "Alternating_Rows"}, {0x0400, "Alternating_Columns"}, {0x0080, "Left_Top"},
                 {0x0200, "Left"},             {0x2000, "Right_Top"},           {0x4000, "Right"},
                 {0x0100, "Top"}};
    for (const auto &o : order)
        if (flags & o.bit) return o.word;
    return "NONE";
}

const char *RowDisplayWord(const CDPRETABLEBEGIN &r, bool &animated) {
    // Reports to the caller that the returned words already carry a Transition= pair, so that
    // property must be flagged as written too.
    animated = false;
    switch (r.ViewerType) {
        case 1: animated = true; return "ANIMATED Transition=ADVANCE_ON_CLICK";
        case 2: animated = true; return "ANIMATED Transition=CONTINUALLY";
        case 3: animated = true; return "ANIMATED Transition=ONCE";
        case 6: animated = true; return "ANIMATED Transition=ONCE_ON_CLICK";
        case 4:
            // The side bits are tested in this order, and the first one set wins. With none of
            // them the side is left unsaid and the word is plain TABBED.
            if (r.Flags & 0x100) return "TABBED TabSide=LEFT";
            if (r.Flags & 0x200) return "TABBED TabSide=BOTTOM";
            if (r.Flags & 0x400) return "TABBED TabSide=RIGHT";
            return "TABBED";
        case 5: return (r.Flags & 0x80) ? "PROGRAMMABLE_TABBED" : "PROGRAMMABLE";
        case 8: return "CAPTIONS";
        default: return "BASIC";
    }
}

}  // namespace

STATUS CalculateAttributesIDNAMEString(const CDIDNAME *record, char *text, size_t size, const char *prefix,
                                       WORD property, WORD base, WORD all, DWORD *written) {
    // The appender is built before the record is tested, so an unusable buffer is reported as 257
    // even when there is no record. The other writers here keep the same order.
    TextAppender out(text, size, true);
    if (!record) return out.Status();
    // One flagged piece is enough to skip the whole record. Calls that share the flags thus do not
    // mix the pieces of two IDNAME records in one text.
    for (int k = 0; k < 6; ++k)
        if (IsSet(written, base + k)) return out.Status();
    static const char *const names[6] = {"HTMLId", "HTMLClass", "HTMLStyle", "HTMLTitle", "HTMLOther", "HTMLName"};
    // The order must match both the names above and the order in which the texts lie behind the
    // fixed part. It also fixes which flag, base + k, belongs to which piece.
    const WORD lengths[6] = {record->IdLength,    record->ClassLength, record->StyleLength,
                             record->TitleLength, record->OtherLength, record->NameLength};
    const DWORD recordLength = RecordLength(record);
    DWORD offset = sizeof(CDIDNAME);
    for (int k = 0; k < 6; ++k) {
        const std::string_view piece = TextIn(record, recordLength, offset, lengths[k]);
        // The offset moves on by the stored length before the piece can be skipped, or the later
        // pieces would be read from the wrong place. With an id of 3 bytes and a class of 4, the
        // style starts 7 bytes behind the fixed part.
        offset += lengths[k];
        // A request for all properties leaves empty pieces out. A piece asked for by itself is
        // written even when empty, as a pair of delimiters with nothing between them.
        if (!((property == all && !piece.empty()) || property == base + k)) continue;
        const size_t mark = out.Mark();
        out.Putf("%s%s=", prefix ? prefix : "", names[k]);
        out.Quoted(piece);
        out.Put(" ");
        Finish(out, mark, written, base + k);
    }
    return out.Status();
}

STATUS CalculateTableAttributesTIMERINFOString(const CDTIMER *record, char *text, size_t size, WORD property,
                                               DWORD *written) {
    TextAppender out(text, size, true);
    if (record && (property == TABLE_PROP_ROW_CYCLE || property == TABLE_PROP_ALL)) {
        const size_t mark = out.Mark();
        // The cast gives %lu the type it expects, whatever type DWORD is.
        out.Putf("RowCycleMilliseconds=%lu ", static_cast<unsigned long>(record->Interval));
        Finish(out, mark, written, TABLE_PROP_ROW_CYCLE);
    }
    return out.Status();
}

STATUS CalculateMapElementAttributesString(const record_storage *node, char *text, size_t size, WORD property) {
    TextAppender out(text, size, true);
    // The node length is checked before the copy below, so the fixed part is read from bytes the
    // node really holds.
    if (!node || node->signature != SIG_CD_MAPELEMENT || !node->data || node->length < sizeof(CDMAPELEMENT))
        return out.Status();
    if (property != IMAGEMAP_PROP_NAME && property != IMAGEMAP_PROP_ALL) return out.Status();
    CDMAPELEMENT map;
    std::memcpy(&map, node->data, sizeof map);
    const size_t mark = out.Mark();
    out.Put("MapName=");
    // The name follows the fixed part directly. It is bounded by the length of the node, not by
    // the record's own header, so a NameLength that is too large is cut.
    out.Quoted(TextIn(node->data, node->length, sizeof map, map.NameLength));
    out.Put(" ");
    // Map and area writers take no flags, so a plain Commit ends the pair. A pair that did not fit
    // shows up only in the returned status.
    out.Commit(mark);
    return out.Status();
}

STATUS CalculateAreaElementAttributesString(const record_storage *node, char *text, size_t size, WORD property) {
    TextAppender out(text, size, true);
    if (!node || node->signature != SIG_CD_AREAELEMENT || !node->data || node->length < sizeof(CDAREAELEMENT))
        return out.Status();
    CDAREAELEMENT area;
    std::memcpy(&area, node->data, sizeof area);
    if (property == AREA_PROP_SHAPE || property == AREA_PROP_ALL) {
        const size_t mark = out.Mark();
        out.Put("Shape=");
        // Any shape other than 2, 3 or 4 is written as a rectangle.
        switch (area.Shape) {
            case 2: out.Put("circle "); break;
            case 3: out.Put("polygon "); break;
            case 4: out.Put("default "); break;
            default: out.Put("rectangle "); break;
        }
        out.Commit(mark);
    }
    if (property == AREA_PROP_TAB_INDEX || property == AREA_PROP_ALL) {
        const size_t mark = out.Mark();
        out.Putf("TabIndex=%d ", area.TabIndex);
        out.Commit(mark);
    }
    return out.Status();
}

STATUS CalculateTableAttributesTABLEBEGINString(const CDTABLEBEGIN *record, char *text, size_t size,
                                                WORD property, DWORD *written) {
    TextAppender out(text, size, true);
    if (!record) return out.Status();
    const WORD flags = record->Flags;
    const WORD all = TABLE_PROP_ALL;
    if (Wanted(property, TABLE_PROP_WIDTH, all, written)) {
        const size_t mark = out.Mark();
        // This record can tell two widths apart; FIT_TO_WINDOW comes from the pre-table writer
        // alone.
        out.Put((flags & CDTABLE_AUTO_WIDTH) ? "TableWidth=FIT_WITH_MARGINS " : "TableWidth=FIXED ");
        Finish(out, mark, written, TABLE_PROP_WIDTH);
    }
    if (Wanted(property, TABLE_PROP_ROW_DISPLAY, all, written)) {
        const size_t mark = out.Mark();
        // The value is fixed and does not come from the record. A pre-table record knows the real
        // row display, so it has to be written first with the same flags if its value is to stand.
        out.Put("RowDisplay=BASIC ");
        Finish(out, mark, written, TABLE_PROP_ROW_DISPLAY);
    }
    if (Wanted(property, TABLE_PROP_COLOR_STYLE, all, written)) {
        const size_t mark = out.Mark();
        out.Putf("TableColorStyle=%s ", ColorStyleWord(flags));
        Finish(out, mark, written, TABLE_PROP_COLOR_STYLE);
    }
    if (Wanted(property, TABLE_PROP_CELL_BORDER_STYLE, all, written)) {
        const size_t mark = out.Mark();
        // SOLID is what remains when neither bit is set, and it is written only when this property
        // is asked for by itself. In a request for all, the group stays empty but still commits,
        // so the flag is set without any text.
        if (flags & 0x0004) out.Put("CellBorderStyle=GROOVE ");
        else if (flags & 0x0008) out.Put("CellBorderStyle=RIDGE ");
        else if (property == TABLE_PROP_CELL_BORDER_STYLE) out.Put("CellBorderStyle=SOLID ");
        Finish(out, mark, written, TABLE_PROP_CELL_BORDER_STYLE);
    }
    if (Wanted(property, TABLE_PROP_CELL_BORDER_COLOR, all, written)) {
        const size_t mark = out.Mark();
        // Also a fixed value: the pre-table record is the one that holds a border colour, in
        // InnerBorderColor.
        out.Put("CellBorderColor=RGB0,0,0 ");
        Finish(out, mark, written, TABLE_PROP_CELL_BORDER_COLOR);
    }
    return out.Status();
}

STATUS CalculateTableAttributesPRETABLEString(const CDPRETABLEBEGIN *record, char *text, size_t size,
                                              WORD property, DWORD *written) {
    TextAppender out(text, size, true);
    if (!record) return out.Status();
    const DWORD flags = record->Flags;
    const WORD all = TABLE_PROP_ALL;
    if (Wanted(property, TABLE_PROP_WIDTH, all, written)) {
        const size_t mark = out.Mark();
        // A clear 0x01 means a fixed width whatever 0x40 says. Flags of 0x41 give FIT_TO_WINDOW
        // and 0x01 alone gives FIT_WITH_MARGINS.
        out.Put(!(flags & 0x01) ? "TableWidth=FIXED " : (flags & 0x40) ? "TableWidth=FIT_TO_WINDOW "
                                                                        : "TableWidth=FIT_WITH_MARGINS ");
        Finish(out, mark, written, TABLE_PROP_WIDTH);
    }
    if (Wanted(property, TABLE_PROP_ROW_DISPLAY, all, written)) {
        const size_t mark = out.Mark();
        bool animated = false;
        out.Putf("RowDisplay=%s ", RowDisplayWord(*record, animated));
        // Commit is called directly because this one group can settle two properties. An animated
        // display also contains the transition, and both flags may be set only when the text fit.
        if (out.Commit(mark)) {
            SetFlag(written, TABLE_PROP_ROW_DISPLAY);
            if (animated) SetFlag(written, TABLE_PROP_TRANSITION);
        }
    }
    if (Wanted(property, TABLE_PROP_BODY_COLOR, all, written)) {
        const size_t mark = out.Mark();
        out.Put("TableBodyColor=");
        // The body colour is StyleColor2, while StyleColor1 is the TableColor below. Swapping them
        // would still compile and give wrong colours.
        PutColorWord(out, record->StyleColor2);
        out.Put(" ");
        Finish(out, mark, written, TABLE_PROP_BODY_COLOR);
    }
    if (Wanted(property, TABLE_PROP_COLOR, all, written)) {
        const size_t mark = out.Mark();
        out.Put("TableColor=");
        PutColorWord(out, record->StyleColor1);
        out.Put(" ");
        Finish(out, mark, written, TABLE_PROP_COLOR);
    }
    if (Wanted(property, TABLE_PROP_CELL_BORDER_COLOR, all, written)) {
        const COLOR_VALUE &c = record->InnerBorderColor;
        // Black counts as no colour of its own in a request for all, so the pair is left out and
        // its flag stays clear. Asked for by itself, it is written as RGB0,0,0.
        if (c.Component1 + c.Component2 + c.Component3 != 0 || property == TABLE_PROP_CELL_BORDER_COLOR) {
            const size_t mark = out.Mark();
            out.Putf("CellBorderColor=RGB%d,%d,%d ", c.Component1, c.Component2, c.Component3);
            Finish(out, mark, written, TABLE_PROP_CELL_BORDER_COLOR);
        }
    }
    const bool shadow = flags & 0x04;
    // NONE is written only when the effects are asked for by themselves; a request for all
    // mentions them just when the shadow bit is set.
    if (property == TABLE_PROP_BORDER_EFFECTS || (property == all && shadow)) {
        const size_t mark = out.Mark();
        out.Putf("BorderEffects=%s ", shadow ? "DROP_SHADOW" : "NONE");
        Finish(out, mark, written, TABLE_PROP_BORDER_EFFECTS);
    }
    return out.Status();
}

STATUS CalculateTableAttributesTABLEDATAEXTENSIONString(const CDTABLEDATAEXTENSION *record, TavixRTItem *item,
                                                        char *text, size_t size, WORD property, DWORD *written) {
    TextAppender out(text, size, true);
    if (!record) return out.Status();
    const WORD all = TABLE_PROP_ALL;
    // Kept apart from the appender's status so that a font error does not stop the other pairs and
    // is still returned, ahead of a 257 for a cut text.
    STATUS fontStatus = NOERROR;
    // A zero indent is left out of a request for all, but is written as "0.00" when asked for
    // directly.
    if (Wanted(property, TABLE_PROP_TABS_INDENT, all, written) &&
        (record->TabIndent || property == TABLE_PROP_TABS_INDENT)) {
        const size_t mark = out.Mark();
        // Twips become inches with two decimals, so 720 gives TabIndent="0.50". The quotes are
        // part of the fixed format, as a number cannot contain one.
        out.Putf("TabIndent=\"%4.2f\" ", static_cast<double>(static_cast<float>(record->TabIndent) / 1440.0f));
        Finish(out, mark, written, TABLE_PROP_TABS_INDENT);
    }
    if (Wanted(property, TABLE_PROP_TABS_EQUAL, all, written) &&
        (record->TabsEqual || property == TABLE_PROP_TABS_EQUAL)) {
        const size_t mark = out.Mark();
        out.Putf("TabsEqual=%s ", record->TabsEqual ? "Yes" : "No");
        Finish(out, mark, written, TABLE_PROP_TABS_EQUAL);
    }
    // The tab-label part: a FONTID at 48 and its colour value at 56.
    constexpr DWORD kFontAt = sizeof(CDTABLEDATAEXTENSION);
    constexpr DWORD kColorAt = kFontAt + 8;
    constexpr DWORD kPartEnd = kColorAt + sizeof(COLOR_VALUE);
    // Two lengths must agree before the font is read. TabLabelPartLength says that the part is
    // there, 14 bytes being the 8 up to the colour plus a 6-byte colour value. The header length
    // shows that the record reaches the end of the part, at byte 62.
    if (Wanted(property, TABLE_PROP_TAB_FONT, all, written) && record->TabLabelPartLength >= 14 &&
        RecordLength(record) >= kPartEnd) {
        const BYTE *bytes = reinterpret_cast<const BYTE *>(record);
        FONTID font;
        std::memcpy(&font, bytes + kFontAt, sizeof font);
        // The font writer takes its colour as a whole CDCOLOR record, but the part stores a bare
        // colour value. A record is therefore built around it on the stack, with the rest zeroed.
        CDCOLOR color{};
        color.Header.Signature = static_cast<BYTE>(SIG_CD_COLOR);
        color.Header.Length = sizeof(CDCOLOR);
        std::memcpy(&color.Color, bytes + kColorAt, sizeof color.Color);
        char fontText[160];
        fontStatus = CalculateFontStringInternal(font, &color, item, fontText, sizeof fontText, FONT_TEXT_ALL);
        // On failure no pair is written and the flag stays clear, so a later call can still supply
        // the font.
        if (fontStatus == NOERROR) {
            const size_t mark = out.Mark();
            out.Put("TabFont=");
            out.Quoted(fontText);
            out.Put(" ");
            Finish(out, mark, written, TABLE_PROP_TAB_FONT);
        }
    }
    return fontStatus ? fontStatus : out.Status();
}

STATUS CalculateLayerAttributesPOSITIONINGString(const CDPOSITIONING *record, char *text, size_t size,
                                                 WORD property, DWORD *written) {
    TextAppender out(text, size, true);
    if (!record) return out.Status();
    const WORD all = LAYER_PROP_ALL;
    if (Wanted(property, LAYER_PROP_ZINDEX, all, written)) {
        const size_t mark = out.Mark();
        out.Putf("ZIndex=%d ", record->ZIndex);
        Finish(out, mark, written, LAYER_PROP_ZINDEX);
    }
    if (Wanted(property, LAYER_PROP_SCHEME, all, written)) {
        const size_t mark = out.Mark();
        // Any scheme value not named here is written as absolute.
        const char *scheme = record->Scheme == CDPOSITIONING_SCHEME_STATIC     ? "static"
                             : record->Scheme == CDPOSITIONING_SCHEME_RELATIVE ? "relative"
                             : record->Scheme == CDPOSITIONING_SCHEME_FIXED    ? "fixed"
                                                                               : "absolute";
        out.Putf("Scheme=%s ", scheme);
        Finish(out, mark, written, LAYER_PROP_SCHEME);
    }
    if (Wanted(property, LAYER_PROP_BROWSER_LEFT, all, written)) {
        const size_t mark = out.Mark();
        // The stored offset is cut toward zero to a whole number: 12.75 gives 12.
        out.Putf("BrowserLeftOffset=%d ", zvrecords::ToLong(record->BrowserLeftOffset));
        Finish(out, mark, written, LAYER_PROP_BROWSER_LEFT);
    }
    if (Wanted(property, LAYER_PROP_BROWSER_RIGHT, all, written)) {
        const size_t mark = out.Mark();
        out.Putf("BrowserRightOffset=%d ", zvrecords::ToLong(record->BrowserRightOffset));
        Finish(out, mark, written, LAYER_PROP_BROWSER_RIGHT);
    }
    PutLengthPair(out, "Top", record->Top, property, LAYER_PROP_TOP, all, written);
    PutLengthPair(out, "Left", record->Left, property, LAYER_PROP_LEFT, all, written);
    return out.Status();
}

STATUS CalculateLayerAttributesBOXSIZEString(const CDBOXSIZE *record, char *text, size_t size, WORD property,
                                             DWORD *written) {
    TextAppender out(text, size, true);
    if (!record) return out.Status();
    PutLengthPair(out, "Width", record->Width, property, LAYER_PROP_WIDTH, LAYER_PROP_ALL, written);
    PutLengthPair(out, "Height", record->Height, property, LAYER_PROP_HEIGHT, LAYER_PROP_ALL, written);
    return out.Status();
}

STATUS CalculateLayerAttributesBACKGROUNDPROPERTIESString(const void *, char *, size_t, WORD, DWORD *) {
    return NOERROR;
}

STATUS CalculateGraphicAttributesCAPTIONString(const CDCAPTION *record, char *text, size_t size, WORD property,
                                               DWORD *written) {
    TextAppender out(text, size, true);
    if (record && Wanted(property, GRAPHIC_PROP_CAPTION, GRAPHIC_PROP_ALL, written)) {
        const size_t mark = out.Mark();
        out.Put("Caption=");
        // Two lengths apply: the caption's own Length is cut to what the record header allows.
        // Unlike the IDNAME pieces, an empty caption is written as empty delimiters even in a
        // request for all.
        out.Quoted(TextIn(record, RecordLength(record), sizeof(CDCAPTION), record->Length));
        out.Put(" ");
        Finish(out, mark, written, GRAPHIC_PROP_CAPTION);
    }
    return out.Status();
}

STATUS CalculateGraphicAttributesALTTEXTString(const CDALTTEXT *record, char *text, size_t size, WORD property,
                                               DWORD *written) {
    TextAppender out(text, size, true);
    if (record && Wanted(property, GRAPHIC_PROP_ALT_TEXT, GRAPHIC_PROP_ALL, written)) {
        const size_t mark = out.Mark();
        out.Put("AltText=");
        out.Quoted(TextIn(record, RecordLength(record), sizeof(CDALTTEXT), record->Length));
        out.Put(" ");
        Finish(out, mark, written, GRAPHIC_PROP_ALT_TEXT);
    }
    return out.Status();
}

STATUS CalculateGraphicAttributesBORDERString(const void *, char *, size_t, WORD, DWORD *) { return NOERROR; }

STATUS CalculateHRuleAttributesString(const record_storage *node, char *text, size_t size, WORD property,
                                      DWORD *written) {
    TextAppender out(text, size, true);
    // The rule is copied to a local only after the node is known to hold all of it. The node
    // itself is still needed below, because the colour record hangs on its next pointer.
    if (!node || node->signature != SIG_CD_HRULE || !node->data || node->length < sizeof(CDHRULE))
        return out.Status();
    CDHRULE rule;
    std::memcpy(&rule, node->data, sizeof rule);
    const WORD all = HRULE_PROP_ALL;
    // This test ignores the flags. The pairs that use it end with a plain Commit and leave the
    // array untouched; only the two colour pairs consult and set it.
    auto wants = [&](int index) { return property == index || property == all; };

    if (wants(HRULE_PROP_FIT_TO_WINDOW)) {
        const size_t mark = out.Mark();
        // The same bit decides the unit of Width further down. No is written only when this
        // property is asked for by itself.
        if (rule.Flags & 0x04) out.Put("FitToWindow='Yes' ");
        else if (property == HRULE_PROP_FIT_TO_WINDOW) out.Put("FitToWindow='No' ");
        out.Commit(mark);
    }
    if (wants(HRULE_PROP_NO_3D_SHADOW)) {
        const size_t mark = out.Mark();
        if (rule.Flags & 0x08) out.Put("No3DShadow='Yes' ");
        else if (property == HRULE_PROP_NO_3D_SHADOW) out.Put("No3DShadow='No' ");
        out.Commit(mark);
    }
    if (Wanted(property, HRULE_PROP_USE_COLOR, all, written)) {
        const size_t mark = out.Mark();
        if (rule.Flags & 0x01) {
            // Only the node directly after the rule is looked at. If it is not a colour record of
            // full size, the rule's own palette colour is used.
            const record_storage *next = node->next;
            CDCOLOR color{};
            const bool hasColor = next && next->signature == SIG_CD_COLOR && next->data && next->length >= sizeof color;
            if (hasColor) std::memcpy(&color, next->data, sizeof color);
            char name[64];
            // The system and no-colour flags are tested before any colour is worked out, and
            // system wins when both are set.
            if (hasColor && (color.Color.Flags & COLOR_VALUE_FLAGS_SYSTEMCOLOR)) std::strcpy(name, "system");
            else if (hasColor && (color.Color.Flags & COLOR_VALUE_FLAGS_NOCOLOR)) std::strcpy(name, "none");
            else if (hasColor) {
                // The record's gradient colour is read only when the node holds it.
                const CDCOLOR *record = reinterpret_cast<const CDCOLOR *>(next->data);
                // A gradient needs 14 bytes, the 8 of the colour record and 6 more. For a shorter
                // node the local copy is passed instead, with its header length lowered to the
                // copy's size, so the header cannot claim a gradient that the bytes do not hold.
                if (next->length < 8 + sizeof(COLOR_VALUE)) {
                    color.Header.Length = std::min<BYTE>(color.Header.Length, sizeof color);
                    record = &color;
                }
                CalculateColorStringExt(rule.Color, record, name, sizeof name, COLOR_FORM_NAME);
            } else {
                // Without a colour record, the palette index stored in the rule itself gives the
                // name.
                CalculateColorString(rule.Color, name, sizeof name, COLOR_FORM_NAME);
            }
            out.Putf("Color='%s' ", name);
        } else if (property == HRULE_PROP_USE_COLOR) {
            out.Put("Color='none' ");
        }
        // The flag is set even when a request for all wrote nothing because the rule has no
        // colour.
        Finish(out, mark, written, HRULE_PROP_USE_COLOR);
    }
    if (Wanted(property, HRULE_PROP_USE_GRADIENT, all, written)) {
        const size_t mark = out.Mark();
        if (rule.Flags & 0x02) {
            char name[16];
            // The gradient name comes from the index in the rule, not from the colour record
            // behind it.
            CalculateColorString(rule.GradientColor, name, sizeof name, COLOR_FORM_NAME);
            out.Putf("GradientColor='%s' ", name);
        } else if (property == HRULE_PROP_USE_GRADIENT) {
            out.Put("GradientColor='none' ");
        }
        Finish(out, mark, written, HRULE_PROP_USE_GRADIENT);
    }
    if (wants(HRULE_PROP_WIDTH)) {
        const size_t mark = out.Mark();
        // Width has two meanings. With the fit-to-window bit it is a percentage, so 100 gives
        // Width='100%'; otherwise it is in twips and written as inches, so 7200 gives Width='5.0'.
        if (rule.Flags & 0x04) out.Putf("Width='%d%%' ", rule.Width);
        else out.Putf("Width='%3.1f' ", static_cast<double>(static_cast<float>(rule.Width) / 1440.0f));
        out.Commit(mark);
    }
    if (wants(HRULE_PROP_HEIGHT)) {
        const size_t mark = out.Mark();
        // Height is in twips whatever the flags say. One decimal is kept, rounded: 720 gives 0.5
        // and 100 gives 0.1.
        out.Putf("Height='%3.1f' ", static_cast<double>(static_cast<float>(rule.Height) / 1440.0f));
        out.Commit(mark);
    }
    return out.Status();
}

STATUS FormatLengthValue(const LENGTH_VALUE *length, char *text, size_t size) {
    TextAppender out(text, size, true);
    if (!length) return out.Status();
    // The length is appended to what the text already holds, with no key, quotes or closing blank,
    // so the text must be NUL-terminated on entry. It forms a single group: if it does not fit,
    // the text is left as it was and the status is 257.
    const size_t mark = out.Mark();
    PutLength(out, *length);
    out.Commit(mark);
    return out.Status();
}
