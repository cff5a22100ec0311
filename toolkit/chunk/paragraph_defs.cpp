// Paragraph definitions: match, update, compare.
#include "toolkit/chunk/paragraph_defs.h"

#include <algorithm>
#include <cstring>

namespace {

// Together with kListBits2 this is the whole list state of a definition. HasNoList tests both
// words and ClearList clears both, so a list bit missing from one of them would survive a change
// of style.
constexpr WORD kListFlags = PABFLAG_BULLET | PABFLAG_NUMBEREDLIST;
constexpr WORD kListBits2 = PABFLAG2_LIST_MASK;  // checked, circle, square, unchecked
constexpr WORD kDefaultTwips = 1440;              // margin an offset starts from
constexpr WORD kDefaultPercent = 12;              // percent it starts from

// What each list style looks like: bullet or numbered, and the exact list bits of Flags2.
struct StylePattern {
    WORD style;
    bool bullet;
    WORD bits;
};
// The alphabetic and roman styles are combinations of the bits that checked, circle and square use
// singly. The bits therefore mean something only together with the bullet or numbered flag, and
// must be compared as an exact set: checked, circle and square with the numbered flag are lower
// alpha, not three styles.
constexpr StylePattern kStyles[] = {
    {PAB_STYLE_BULLET, true, 0},
    {PAB_STYLE_NUMBERED, false, 0},
    {PAB_STYLE_CHECKED, true, PABFLAG2_CHECKEDLIST},
    {PAB_STYLE_CIRCLE, true, PABFLAG2_CIRCLELIST},
    {PAB_STYLE_SQUARE, true, PABFLAG2_SQUARELIST},
    {PAB_STYLE_UNCHECKED, true, PABFLAG2_UNCHECKEDLIST},
    {PAB_STYLE_LOWER_ALPHA, false, PABFLAG2_CHECKEDLIST | PABFLAG2_CIRCLELIST | PABFLAG2_SQUARELIST},
    {PAB_STYLE_LOWER_ROMAN, false, PABFLAG2_CHECKEDLIST | PABFLAG2_SQUARELIST},
    {PAB_STYLE_UPPER_ALPHA, false, PABFLAG2_CIRCLELIST | PABFLAG2_SQUARELIST},
    {PAB_STYLE_UPPER_ROMAN, false, PABFLAG2_CHECKEDLIST | PABFLAG2_CIRCLELIST},
};

// LIST_TYPE asks only for a bullet or numbered flag. A named style needs its own flag without the
// other one and exactly its bits, so a definition with both flags set is of LIST_TYPE but has no
// named style.
bool HasStyle(const _CDPABDEFEXT &p, WORD style) {
    bool bullet = p.Flags & PABFLAG_BULLET, numbered = p.Flags & PABFLAG_NUMBEREDLIST;
    if (style == PAB_STYLE_LIST_TYPE) return bullet || numbered;
    for (const StylePattern &s : kStyles)
        if (s.style == style)
            return (s.bullet ? bullet && !numbered : numbered && !bullet) && (p.Flags2 & kListBits2) == s.bits;
    return false;
}

// Whether the definition has one of the styles of the word (LIST_TYPE too when `withAny`).
bool HasAnyStyle(const _CDPABDEFEXT &p, WORD word, bool withAny) {
    // Walks the style word one bit at a time, so a style is seen only if its value is a single bit
    // within these bounds.
    for (WORD bit = withAny ? PAB_STYLE_LIST_TYPE : PAB_STYLE_BULLET; bit <= PAB_STYLE_UPPER_ROMAN; bit <<= 1)
        if ((word & bit) && HasStyle(p, bit)) return true;
    return false;
}

bool HasNoList(const _CDPABDEFEXT &p) { return !(p.Flags & kListFlags) && !(p.Flags2 & kListBits2); }

void ClearList(_CDPABDEFEXT &p) {
    p.Flags &= static_cast<WORD>(~kListFlags);
    p.Flags2 &= static_cast<WORD>(~kListBits2);
}

// Only adds bits, so the caller clears the old list state first. A circle bullet given the square
// style without that would hold both bits with the bullet flag, which fits no entry of kStyles. A
// style not in the table changes nothing.
void ApplyStyle(_CDPABDEFEXT &p, WORD style) {
    for (const StylePattern &s : kStyles)
        if (s.style == style) {
            p.Flags |= s.bullet ? PABFLAG_BULLET : PABFLAG_NUMBEREDLIST;
            p.Flags2 |= s.bits;
        }
}

// Copies the header out instead of casting the pointer, so the record needs no particular
// alignment.
WORD RecordLength(const void *record) {
    WSIG h;
    std::memcpy(&h, record, sizeof h);
    return h.Length;
}

// A definition of any length as a zero-filled 92-byte work copy.
_CDPABDEFEXT Load(const void *record) {
    _CDPABDEFEXT e{};
    // The length is bounded on both sides: a record claiming 0 bytes still yields its header, and
    // one claiming 200 is cut to the 92 of the copy. Fields a short record lacks read as 0.
    std::memcpy(&e, record, std::min<size_t>(std::max<size_t>(RecordLength(record), sizeof(WSIG)), sizeof e));
    return e;
}

// Margin extension groups: the Flags2 bits and the offset and percent fields.
struct Extension {
    // The member pointers let the same code serve the left, right and first-line margins. A
    // definition uses an offset or percent field only when its bit is set in Flags2.
    WORD offsetBit, percentBit;
    WORD _CDPABDEFEXT::*offset;
    WORD _CDPABDEFEXT::*percent;
};
constexpr Extension kLeftExt = {PABFLAG2_LM_OFFSET, PABFLAG2_LM_PERCENT, &_CDPABDEFEXT::LeftMarginOffset,
                                &_CDPABDEFEXT::LeftMarginPercent};
constexpr Extension kRightExt = {PABFLAG2_RM_OFFSET, PABFLAG2_RM_PERCENT, &_CDPABDEFEXT::RightMarginOffset,
                                 &_CDPABDEFEXT::RightMarginPercent};
constexpr Extension kFirstExt = {PABFLAG2_LMF_OFFSET, PABFLAG2_LMF_PERCENT, &_CDPABDEFEXT::FirstLineLeftMarginOffset,
                                 &_CDPABDEFEXT::FirstLineLeftMarginPercent};

// The two definitions must use the same kinds of value, and then only the fields in use are
// compared. A leftover percent in a definition without the percent bit does not prevent a match,
// and two definitions with neither bit match whatever the fields hold.
bool ExtensionMatches(const _CDPABDEFEXT &p, const _CDPABDEFEXT &t, const Extension &x) {
    WORD both = x.offsetBit | x.percentBit;
    if ((p.Flags2 & both) != (t.Flags2 & both)) return false;
    if ((p.Flags2 & x.offsetBit) && p.*x.offset != t.*x.offset) return false;
    if ((p.Flags2 & x.percentBit) && p.*x.percent != t.*x.percent) return false;
    return true;
}

// The count comes from the record and may exceed the 20 slots of Tab, so loops over the tabs use
// this bounded value.
WORD TabCount(const _CDPABDEFEXT &p) { return std::min<WORD>(p.Tabs, 20); }

// The sum is cut to 16 bits: 1440 with -360 gives 1080, but 360 with -720 wraps to 65176.
WORD Add(WORD value, LONG delta) { return static_cast<WORD>(value + delta); }

}  // namespace

// Each nonzero entry of `row` switches on one test, and the tests switched on must all pass. A row
// of zeros therefore matches any definition, while a NULL argument matches none. Neither the
// definition nor the template is changed.
int MatchParagraph(const CDPABDEFINITION *definition, const _CDPABDEFEXT *templ, WORD requiredStyles,
                   WORD excludedStyles, const LONG *row) {
    if (!definition || !templ || !row) return 0;
    const _CDPABDEFEXT p = Load(definition);
    const _CDPABDEFEXT &t = *templ;
    if (row[PAB_GIVEN_LEFT] && p.LeftMargin != t.LeftMargin) return 0;
    if (row[PAB_GIVEN_RIGHT] && p.RightMargin != t.RightMargin) return 0;
    if (row[PAB_GIVEN_FIRST] && p.FirstLineLeftMargin != t.FirstLineLeftMargin) return 0;
    if (row[PAB_GIVEN_LEFT_EXT] && !ExtensionMatches(p, t, kLeftExt)) return 0;
    if (row[PAB_GIVEN_RIGHT_EXT] && !ExtensionMatches(p, t, kRightExt)) return 0;
    if (row[PAB_GIVEN_FIRST_EXT] && !ExtensionMatches(p, t, kFirstExt)) return 0;
    // One style of the word is enough, on either side: having any required style passes, having
    // any excluded one fails. The LIST_TYPE bit counts among the required styles but is not tested
    // among the excluded ones.
    if (row[PAB_GIVEN_STYLES] && !HasAnyStyle(p, requiredStyles, true)) return 0;
    if (row[PAB_GIVEN_NO_STYLES] && HasAnyStyle(p, excludedStyles, false)) return 0;
    if (row[PAB_GIVEN_ABOVE] && p.SpacingBefore != t.SpacingBefore) return 0;
    if (row[PAB_GIVEN_BELOW] && p.SpacingAfter != t.SpacingAfter) return 0;
    if (row[PAB_GIVEN_INTERLINE] && p.LineSpacing != t.LineSpacing) return 0;
    if (row[PAB_GIVEN_TABS]) {
        // The counts are compared first, so the loop bound taken from p holds for t as well.
        if (p.Tabs != t.Tabs || p.TabTypes != t.TabTypes) return 0;
        for (WORD i = 0; i < TabCount(p); ++i)
            if (p.Tab[i] != t.Tab[i]) return 0;
    }
    // With no individual tabs, Tab[0] holds the tab interval. The definition must therefore have a
    // count of 0, or its Tab[0] would be the position of a first tab.
    if (row[PAB_GIVEN_TAB_INTERVAL] && (p.Tab[0] != t.Tab[0] || p.Tabs != 0)) return 0;
    if (row[PAB_GIVEN_JUSTIFY] && p.JustifyMode != t.JustifyMode) return 0;
    // Compares the whole word, so the PABFLAG_UPDATED bit that UpdateParagraph sets counts too.
    if (row[PAB_GIVEN_FLAGS] && p.Flags != t.Flags) return 0;
    return 1;
}

// Changes the definition in place, in numbered steps whose order matters: margins first, since
// they may imply extension values for later steps, then removal before addition, and the length
// last. The definition needs room for a full _CDPABDEFEXT whatever its Length says. With `implied`
// set, templ and row also serve as work space: derived values and switches are written into them,
// and only the two left shift entries of row are put back at the end.
void UpdateParagraph(_CDPABDEFEXT *definition, _CDPABDEFEXT *templ, WORD flagsAdd, WORD flagsRemove,
                     WORD flags2Add, WORD flags2Remove, DWORD flags3Add, DWORD flags3Remove, WORD stylesApply,
                     WORD stylesRemove, SWORD shiftLeft, SWORD shiftRight, SWORD shiftLeftPercent,
                     SWORD shiftRightPercent, LONG *row, DWORD implied, DWORD extensionFlags) {
    if (!definition || !templ || !row) return;
    _CDPABDEFEXT &P = *definition;
    _CDPABDEFEXT &T = *templ;
    LONG *R = row;
    // Bytes past the record's own length are not part of it: start them from zero.
    if (P.Header.Length < sizeof P) {
        size_t from = std::max<size_t>(P.Header.Length, sizeof(WSIG));
        std::memset(reinterpret_cast<BYTE *>(&P) + from, 0, sizeof P - from);
    }
    LONG shiftL = shiftLeft, shiftLPct = shiftLeftPercent;
    const LONG shiftR = shiftRight, shiftRPct = shiftRightPercent;
    // Later steps add bits to these two words. They reach P.Flags2 only in steps 11 and 14, and
    // only if the row has PAB_GIVEN_REMOVE or PAB_GIVEN_ADD set by then.
    WORD add2 = flags2Add, remove2 = flags2Remove;

    P.Flags |= PABFLAG_UPDATED;  // 1

    // 2. Applying a list style to a plain paragraph indents it; removing one outdents it.
    const LONG savedShift = R[PAB_GIVEN_SHIFT_LEFT], savedShiftPct = R[PAB_GIVEN_SHIFT_LEFT_PCT];
    // A left or first-line margin given by the caller in either form rules out the automatic
    // indent.
    if (implied && !R[PAB_GIVEN_LEFT] && !R[PAB_GIVEN_FIRST] && !R[PAB_GIVEN_LEFT_EXT] && !R[PAB_GIVEN_FIRST_EXT]) {
        LONG sign = 0;
        // Judged on the list state before steps 10 and 12 change it. Turning a bullet list into a
        // numbered one thus finds a list already there and does not indent again.
        if (R[PAB_GIVEN_STYLES] && (stylesApply & PAB_STYLE_KINDS) && HasNoList(P))
            sign = 1;
        else if (R[PAB_GIVEN_NO_STYLES] && HasAnyStyle(P, stylesRemove, true))
            sign = -1;
        if (sign) {
            // A shift the caller gave is kept and only the missing one is filled in. Applying a
            // bullet to a plain paragraph at 1440 twips gives 1800, and 12 percent becomes 15.
            // Both switches are then set so that the later steps apply the pair.
            if (!R[PAB_GIVEN_SHIFT_LEFT]) shiftL = 360 * sign;
            if (!R[PAB_GIVEN_SHIFT_LEFT_PCT]) shiftLPct = 3 * sign;
            R[PAB_GIVEN_SHIFT_LEFT] = R[PAB_GIVEN_SHIFT_LEFT_PCT] = 1;
        }
    }

    // 3. Left margin.
    if (R[PAB_GIVEN_LEFT]) {
        P.LeftMargin = T.LeftMargin;
        if (implied) {
            if (!R[PAB_GIVEN_FIRST]) P.FirstLineLeftMargin = T.LeftMargin;
            if (!R[PAB_GIVEN_LEFT_EXT]) {
                // Repeats the margin as an offset in the template, so that step 6 copies it and
                // the plain and extended fields agree. The T.Flags2 bit is needed because step 6
                // reads it to choose what to copy.
                T.LeftMarginOffset = T.LeftMargin;
                T.Flags2 |= PABFLAG2_LM_OFFSET;
                R[PAB_GIVEN_LEFT_EXT] = 1;
                add2 |= PABFLAG2_LM_OFFSET;
                remove2 |= PABFLAG2_LM_DEFAULT | PABFLAG2_LM_PERCENT;
                // Makes steps 11 and 14 run for the bits just collected. The caller's own flags to
                // add and remove are then applied as well, even if the row had not asked for them.
                R[PAB_GIVEN_ADD] = R[PAB_GIVEN_REMOVE] = 1;
            }
            if (!R[PAB_GIVEN_FIRST_EXT] && !R[PAB_GIVEN_FIRST]) {
                T.FirstLineLeftMarginOffset = T.LeftMargin;
                T.Flags2 |= PABFLAG2_LMF_OFFSET;
                R[PAB_GIVEN_FIRST_EXT] = 1;
                add2 |= PABFLAG2_LMF_OFFSET;
                remove2 |= PABFLAG2_LMF_DEFAULT | PABFLAG2_LMF_PERCENT;
            }
        }
    } else if (R[PAB_GIVEN_SHIFT_LEFT]) {
        P.LeftMargin = Add(P.LeftMargin, shiftL);
        if (implied) remove2 |= PABFLAG2_LM_DEFAULT | PABFLAG2_LMF_DEFAULT;
    }

    // 4. Right margin.
    if (R[PAB_GIVEN_RIGHT]) {
        P.RightMargin = T.RightMargin;
        if (implied && !R[PAB_GIVEN_RIGHT_EXT]) {
            R[PAB_GIVEN_RIGHT_EXT] = 1;
            // A right margin of 0 is expressed as 100 percent, the same form
            // DefaultParagraphDefinition uses; any other value becomes an offset.
            if (T.RightMargin == 0) {
                T.RightMarginPercent = 100;
                T.Flags2 |= PABFLAG2_RM_PERCENT;
                add2 |= PABFLAG2_RM_PERCENT;
                remove2 |= PABFLAG2_RM_OFFSET;
            } else {
                T.RightMarginOffset = T.RightMargin;
                T.Flags2 |= PABFLAG2_RM_OFFSET;
                add2 |= PABFLAG2_RM_OFFSET;
                remove2 |= PABFLAG2_RM_PERCENT;
            }
        }
    } else {
        if (R[PAB_GIVEN_SHIFT_RIGHT]) P.RightMargin = Add(P.RightMargin, shiftR);
        // A definition that says nothing about its right margin in the extended form is marked as
        // percent and default.
        if (implied && !R[PAB_GIVEN_RIGHT_EXT] &&
            !(P.Flags2 & (PABFLAG2_RM_OFFSET | PABFLAG2_RM_PERCENT | PABFLAG2_RM_DEFAULT))) {
            add2 |= PABFLAG2_RM_PERCENT | PABFLAG2_RM_DEFAULT;
            remove2 |= PABFLAG2_RM_OFFSET;
        }
    }

    // 5. First-line margin.
    if (R[PAB_GIVEN_FIRST]) {
        P.FirstLineLeftMargin = T.FirstLineLeftMargin;
        if (implied) {
            // Must precede the line that sets PAB_GIVEN_FIRST_EXT below. The left margin follows
            // the first line here, which also replaces any shift step 3 made to it.
            if (!R[PAB_GIVEN_LEFT] && !R[PAB_GIVEN_FIRST_EXT]) P.LeftMargin = T.FirstLineLeftMargin;
            if (!R[PAB_GIVEN_FIRST_EXT]) {
                T.FirstLineLeftMarginOffset = T.FirstLineLeftMargin;
                T.Flags2 |= PABFLAG2_LMF_OFFSET;
                add2 |= PABFLAG2_LMF_OFFSET;
                remove2 |= PABFLAG2_LMF_DEFAULT | PABFLAG2_LMF_PERCENT;
                R[PAB_GIVEN_FIRST_EXT] = 1;
            }
        }
    } else if (R[PAB_GIVEN_SHIFT_LEFT]) {
        // Uses the same shift as the left margin, so the distance between the two stays: 1440 and
        // 1080 moved by 360 become 1800 and 1440.
        P.FirstLineLeftMargin = Add(P.FirstLineLeftMargin, shiftL);
        if (implied) remove2 |= PABFLAG2_LMF_DEFAULT;
    }

    // Shifts an offset or percent that P or T uses; an unset one starts from the default.
    auto shiftExtension = [&](const Extension &x, WORD defaultBit) {
        if ((P.Flags2 | T.Flags2) & x.offsetBit) {
            // A field of 0 counts as unset. With a shift of 360 an offset of 720 becomes 1080,
            // while an unset one becomes 1440 + 360 = 1800.
            if (P.*x.offset)
                P.*x.offset = Add(P.*x.offset, shiftL);
            else {
                P.*x.offset = Add(kDefaultTwips, shiftL);
                // Cleared directly in the definition, as step 11 runs only when removal is
                // switched on.
                P.Flags2 &= static_cast<WORD>(~defaultBit);
            }
        }
        if ((P.Flags2 | T.Flags2) & x.percentBit) {
            if (P.*x.percent)
                P.*x.percent = Add(P.*x.percent, shiftLPct);
            else {
                P.*x.percent = Add(kDefaultPercent, shiftLPct);
                P.Flags2 &= static_cast<WORD>(~defaultBit);
            }
        }
    };
    // Tells step 16 that extension fields were filled from the template, so the record must be
    // long enough to include them.
    bool extensionCopied = false;

    // 6. Left margin extension.
    if (!R[PAB_GIVEN_LEFT_EXT]) {
        if (R[PAB_GIVEN_SHIFT_LEFT]) {
            remove2 |= PABFLAG2_LM_DEFAULT | PABFLAG2_LMF_DEFAULT;
            shiftExtension(kLeftExt, PABFLAG2_LM_DEFAULT);
        }
    } else {
        extensionCopied = true;
        remove2 |= PABFLAG2_LM_DEFAULT | PABFLAG2_LMF_DEFAULT;
        if (T.Flags2 & PABFLAG2_LM_OFFSET) {
            P.LeftMarginOffset = T.LeftMarginOffset;
            if (implied) {
                if (!R[PAB_GIVEN_FIRST_EXT] && !R[PAB_GIVEN_FIRST]) {
                    T.FirstLineLeftMarginOffset = T.LeftMarginOffset;
                    T.Flags2 |= PABFLAG2_LMF_OFFSET;
                    add2 |= PABFLAG2_LMF_OFFSET;
                    remove2 |= PABFLAG2_LM_DEFAULT | PABFLAG2_LMF_DEFAULT | PABFLAG2_LMF_PERCENT;
                    R[PAB_GIVEN_FIRST_EXT] = 1;
                }
                // The plain margin follows the offset unless the caller gave one, so that both
                // forms describe the same position.
                if (!R[PAB_GIVEN_LEFT]) P.LeftMargin = T.LeftMarginOffset;
                if (!R[PAB_GIVEN_FIRST] && !R[PAB_GIVEN_LEFT]) P.FirstLineLeftMargin = T.LeftMarginOffset;
            }
        }
        if (T.Flags2 & PABFLAG2_LM_PERCENT) {
            P.LeftMarginPercent = T.LeftMarginPercent;
            if (implied) {
                if (!R[PAB_GIVEN_FIRST_EXT] && !R[PAB_GIVEN_FIRST]) {
                    P.FirstLineLeftMarginPercent = T.FirstLineLeftMarginPercent = T.LeftMarginPercent;
                    T.Flags2 |= PABFLAG2_LMF_PERCENT;
                    add2 |= PABFLAG2_LMF_PERCENT;
                    remove2 |= PABFLAG2_LMF_OFFSET;
                    R[PAB_GIVEN_FIRST_EXT] = 1;
                }
                // Turns the percentage into twips of a width of 12024, rounding down: 25 percent
                // gives 3006 and 12 percent gives 1442. This comes after the offset branch, so if
                // the template has both bits the plain margins end up with the percent value.
                WORD twips = static_cast<WORD>(static_cast<DWORD>(T.LeftMarginPercent) * 12024 / 100);
                if (!R[PAB_GIVEN_LEFT]) P.LeftMargin = twips;
                if (!R[PAB_GIVEN_FIRST] && !R[PAB_GIVEN_LEFT]) P.FirstLineLeftMargin = twips;
            }
        }
    }

    // 7. Right margin extension.
    if (!R[PAB_GIVEN_RIGHT_EXT]) {
        if (R[PAB_GIVEN_SHIFT_RIGHT]) {
            // Unlike the left side, a value of 0 is shifted as it stands, with no default to start
            // from. The same switch governs offset and percent.
            if ((P.Flags2 | T.Flags2) & PABFLAG2_RM_OFFSET) P.RightMarginOffset = Add(P.RightMarginOffset, shiftR);
            if ((P.Flags2 | T.Flags2) & PABFLAG2_RM_PERCENT)
                P.RightMarginPercent = Add(P.RightMarginPercent, shiftRPct);
        }
    } else {
        extensionCopied = true;
        if (T.Flags2 & PABFLAG2_RM_OFFSET) {
            P.RightMarginOffset = T.RightMarginOffset;
            add2 |= PABFLAG2_RM_OFFSET;
            remove2 |= PABFLAG2_RM_PERCENT;
        }
        if (T.Flags2 & PABFLAG2_RM_PERCENT) {
            // 0 is taken as the full width, and the template is changed to say so too.
            if (T.RightMarginPercent == 0) T.RightMarginPercent = 100;
            P.RightMarginPercent = T.RightMarginPercent;
            add2 |= PABFLAG2_RM_PERCENT;
            remove2 |= PABFLAG2_RM_OFFSET;
        }
    }

    // 8. First-line margin extension.
    if (!R[PAB_GIVEN_FIRST_EXT]) {
        // Also reached when only the left extension was given, in which case the shift still moves
        // the first line's extended values, unless step 6 has derived them and set the switch.
        if (R[PAB_GIVEN_SHIFT_LEFT]) {
            remove2 |= PABFLAG2_LMF_DEFAULT;
            shiftExtension(kFirstExt, PABFLAG2_LMF_DEFAULT);
        }
    } else {
        extensionCopied = true;
        remove2 |= PABFLAG2_LMF_DEFAULT;
        if (T.Flags2 & PABFLAG2_LMF_OFFSET) {
            P.FirstLineLeftMarginOffset = T.FirstLineLeftMarginOffset;
            add2 |= PABFLAG2_LMF_OFFSET;
            remove2 |= PABFLAG2_LMF_DEFAULT | PABFLAG2_LMF_PERCENT;
        }
        if (T.Flags2 & PABFLAG2_LMF_PERCENT) {
            P.FirstLineLeftMarginPercent = T.FirstLineLeftMarginPercent;
            add2 |= PABFLAG2_LMF_PERCENT;
            remove2 |= PABFLAG2_LMF_OFFSET;
        }
    }

    // 9. Plain groups.
    if (R[PAB_GIVEN_ABOVE]) P.SpacingBefore = T.SpacingBefore;
    if (R[PAB_GIVEN_BELOW]) P.SpacingAfter = T.SpacingAfter;
    if (R[PAB_GIVEN_INTERLINE]) P.LineSpacing = T.LineSpacing;
    if (R[PAB_GIVEN_JUSTIFY]) P.JustifyMode = T.JustifyMode;
    if (R[PAB_GIVEN_TABS]) {
        P.Tabs = T.Tabs;
        // Slots past the template's count keep their old content, which CompareParagraphs later
        // leaves out of account.
        for (WORD i = 0; i < TabCount(T); ++i) P.Tab[i] = T.Tab[i];
        P.TabTypes = T.TabTypes;
    }
    // Runs after the tab list, so the interval wins when both are given.
    if (R[PAB_GIVEN_TAB_INTERVAL]) {
        P.Tab[0] = T.Tab[0];
        P.Tabs = 0;
    }
    if (R[PAB_GIVEN_FLAGS]) {
        // Replaces both words whole, including the mark set in step 1. The steps below work on the
        // new values.
        P.Flags = T.Flags;
        P.Flags2 = T.Flags2;
    }

    // 10, 11. Styles and bits to remove.
    if (R[PAB_GIVEN_NO_STYLES] && HasAnyStyle(P, stylesRemove, true)) ClearList(P);
    // Removal comes before addition in step 14, so a bit named in both ends up set.
    if (R[PAB_GIVEN_REMOVE]) {
        P.Flags &= static_cast<WORD>(~flagsRemove);
        P.Flags2 &= static_cast<WORD>(~remove2);
        P.Flags3 &= ~flags3Remove;
    }

    // 12. Styles to apply: the lowest named style, or LIST_TYPE alone as a bullet.
    if (R[PAB_GIVEN_STYLES]) {
        if (stylesApply & PAB_STYLE_KINDS) {
            // The patterns exclude one another, so the old list state goes first and just one
            // style is applied.
            ClearList(P);
            // A value combined with its own negative keeps only its lowest set bit: binary 1100
            // gives 0100.
            WORD lowest = static_cast<WORD>(stylesApply & PAB_STYLE_KINDS & -(stylesApply & PAB_STYLE_KINDS));
            ApplyStyle(P, lowest);
        } else if (stylesApply & PAB_STYLE_LIST_TYPE) {
            P.Flags |= PABFLAG_BULLET;
        }
    }

    // 13, 14. Extension flags and bits to add.
    bool flags3Used = false;
    if (extensionFlags) {
        P.Flags2 |= PABFLAG2_FLAGS3;
        P.ExtMarker = PABEXT_FLAGS3_IN_USE;
        // A record below this length has no Flags3 of its own, so the word gets a starting value.
        // Being nonzero, it also makes step 16 lengthen the record.
        if (P.Header.Length < CDPABDEFINITION_EXT2_SIZE) P.Flags3 = 4;
        flags3Used = true;
    }
    if (R[PAB_GIVEN_ADD]) {
        P.Flags |= flagsAdd;
        P.Flags2 |= add2;
        if (flags3Add) {
            P.Flags2 |= PABFLAG2_FLAGS3;
            P.ExtMarker |= PABEXT_FLAGS3_IN_USE;
            P.Flags3 |= flags3Add;
            flags3Used = true;
        }
    }

    // 15.
    if (implied) {
        // Puts back what step 2 may have switched on, so the automatic indent does not pass for a
        // shift the caller asked for when the row is used again.
        R[PAB_GIVEN_SHIFT_LEFT] = savedShift;
        R[PAB_GIVEN_SHIFT_LEFT_PCT] = savedShiftPct;
    }

    // 16. Length.
    if (flags3Used && P.Flags3 != 0) {
        // The length only grows. Flags3 must lie within the record or it would not count as part
        // of it, and the marker and the Flags2 bit announce it.
        if (P.Header.Length < CDPABDEFINITION_EXT2_SIZE) {
            P.Header.Length = CDPABDEFINITION_EXT2_SIZE;
            P.ExtMarker |= PABEXT_FLAGS3_IN_USE;
            P.Flags2 |= PABFLAG2_FLAGS3;
        }
    } else if (extensionCopied && P.Header.Length < CDPABDEFINITION_EXT_SIZE) {
        P.Header.Length = CDPABDEFINITION_EXT_SIZE;
    }
    // A record that ends before Flags3 must not announce it. This covers a Flags3 that came out as
    // 0 and a bit copied in with the template's Flags2.
    if (P.Header.Length < CDPABDEFINITION_EXT2_SIZE) {
        P.ExtMarker &= ~static_cast<DWORD>(PABEXT_FLAGS3_IN_USE);
        P.Flags2 &= static_cast<WORD>(~PABFLAG2_FLAGS3);
    }
}

// Returns 1 when two definitions are equal byte for byte apart from their ids and lengths. Without
// `lengthsMustMatch` a short record can equal a longer one whose extra fields are all 0, because
// Load fills the missing part with zeros. NULL equals nothing.
int CompareParagraphs(ZADLsiSession *, const CDPABDEFINITION *first, const CDPABDEFINITION *second,
                      DWORD lengthsMustMatch) {
    if (!first || !second) return 0;
    if (lengthsMustMatch && RecordLength(first) != RecordLength(second)) return 0;
    _CDPABDEFEXT a = Load(first), b = Load(second);
    for (_CDPABDEFEXT *p : {&a, &b}) {
        p->Header.Length = 0;
        p->PABID = 0;
        // Slots past the count may hold leftovers and must not decide the result: with 3 tabs,
        // Tab[3] to Tab[19] are cleared in both copies.
        for (WORD i = TabCount(*p); i < 20; ++i) p->Tab[i] = 0;
    }
    if (std::memcmp(&a, &b, sizeof a) != 0) return 0;
    // Definitions with a hide-when formula are never equal, even to an identical one: the formula
    // is not compared here, so equal bytes do not show that both hide at the same time.
    return !(a.Flags & PABFLAG_HIDE_IF) && !(b.Flags & PABFLAG_HIDE_IF);
}

// Margins of 1440 twips are one inch. Tabs stays 0, so Tab[0] is an interval of half an inch. The
// offsets repeat the plain margins and the right margin of 0 goes with 100 percent, keeping both
// forms in agreement. The length covers the extension fields but not Flags3.
CDPABDEFEXT DefaultParagraphDefinition() {
    CDPABDEFEXT pab{};
    pab.Header = {SIG_CD_PABDEFINITION, CDPABDEFINITION_EXT_SIZE};
    pab.PABID = 1;
    pab.LeftMargin = 1440;
    pab.FirstLineLeftMargin = 1440;
    pab.Tab[0] = 720;
    pab.Flags = PABFLAG_UPDATED;
    pab.Flags2 = PABFLAG2_LM_OFFSET | PABFLAG2_LMF_OFFSET | PABFLAG2_RM_PERCENT | PABFLAG2_RM_DEFAULT;
    pab.LeftMarginOffset = 1440;
    pab.FirstLineLeftMarginOffset = 1440;
    pab.RightMarginPercent = 100;
    return pab;
}
