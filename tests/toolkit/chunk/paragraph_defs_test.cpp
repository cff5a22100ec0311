/*
 * Checks paragraph definitions handled as raw records: matching one against a search, changing it,
 * comparing two, printing one as text, and reading a note's paper colour. Most cases take the
 * record from Default(), alter a few fields, and pair it with a Parsed that plays the part of a
 * parsed paragraph string. A template value in Parsed counts only when its entry in the was-given
 * row is set, so tests set both. UpdateParagraph can write to the record, the template and the
 * row, so a Parsed here serves a single update. Only the paper colour case needs a database.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "support/scratch_env.h"
#include "toolkit/chunk/paragraph_defs.h"
#include "zvp/database.h"
#include "zvp/item.h"
#include "zvp/note.h"
#include "zvp/ods.h"

namespace {

// A definition of the given length in a zeroed 92-byte buffer: left and first-line margins
// 1,440, right margin 0, single spacing, tab interval 720, left justified, no flags.
_CDPABDEFEXT Default(WORD length = CDPABDEFINITION_SIZE) {
    _CDPABDEFEXT p{};
    p.Header.Signature = SIG_CD_PABDEFINITION;
    p.Header.Length = length;
    p.PABID = 3;
    p.LeftMargin = p.FirstLineLeftMargin = 1440;
    p.Tab[0] = 720;
    return p;
}

// The functions take the 72-byte type, while the buffer has room for the longest form;
// Header.Length tells how much of it belongs to the record.
const CDPABDEFINITION *Rec(const _CDPABDEFEXT &p) { return reinterpret_cast<const CDPABDEFINITION *>(&p); }

// The parsed form of one paragraph string: template, words, shifts and was-given row.
struct Parsed {
    _CDPABDEFEXT t{};
    WORD add = 0, remove = 0, add2 = 0, remove2 = 0;
    DWORD add3 = 0, remove3 = 0;
    WORD apply = 0, drop = 0;
    SWORD shiftL = 0, shiftR = 0, shiftLPct = 0, shiftRPct = 0;
    // Indexed by PAB_GIVEN_*. A zero entry means the string did not mention that group, which
    // keeps a template value of 0 distinct from one not given.
    LONG row[PAB_GIVEN_COUNT] = {};

    // With implied at 1, a change brings related ones along, such as the indent of a new list;
    // with 0 only what the row names is applied. Set extension to 1 to bring the third flag word
    // into use even when nothing else asks for it.
    void Update(_CDPABDEFEXT &p, DWORD implied = 1, DWORD extension = 0) {
        UpdateParagraph(&p, &t, add, remove, add2, remove2, add3, remove3, apply, drop, shiftL, shiftR, shiftLPct,
                        shiftRPct, row, implied, extension);
    }
    int Match(const _CDPABDEFEXT &p) const { return MatchParagraph(Rec(p), &t, apply, drop, row); }
};

// With omit at 1, values equal to their defaults are left out; with 0 they are printed as well.
std::string Dump(const _CDPABDEFEXT &p, DWORD omit) {
    char out[1024] = "";
    DumpParagraph(Rec(p), out, omit);
    return out;
}

TEST(MatchParagraph, EmptyRowMatchesAnything) {
    Parsed s;
    _CDPABDEFEXT p = Default();
    p.Flags = PABFLAG_BULLET | PABFLAG_HIDE_READ;
    p.JustifyMode = JUSTIFY_CENTER;
    EXPECT_EQ(s.Match(p), 1);
}

TEST(MatchParagraph, Groups) {
    _CDPABDEFEXT p = Default();
    p.Flags = PABFLAG_NUMBEREDLIST;
    // The two list bits together stand for a kind of their own, so the paragraph counts as neither
    // a checked nor a square list.
    p.Flags2 = PABFLAG2_CHECKEDLIST | PABFLAG2_SQUARELIST;  // lower roman
    p.JustifyMode = JUSTIFY_RIGHT;

    Parsed s;
    s.row[PAB_GIVEN_LEFT] = 1;
    s.t.LeftMargin = 1440;
    EXPECT_EQ(s.Match(p), 1);
    s.t.LeftMargin = 720;
    EXPECT_EQ(s.Match(p), 0);

    Parsed styles;
    styles.row[PAB_GIVEN_STYLES] = 1;
    // The styles asked for are alternatives: the paragraph is no bullet, yet lower roman alone is
    // enough for a match.
    styles.apply = PAB_STYLE_LOWER_ROMAN | PAB_STYLE_BULLET;
    EXPECT_EQ(styles.Match(p), 1);
    styles.apply = PAB_STYLE_NUMBERED;  // numbered with list bits is not the plain numbered style
    EXPECT_EQ(styles.Match(p), 0);
    styles.apply = PAB_STYLE_LIST_TYPE;
    EXPECT_EQ(styles.Match(p), 1);

    Parsed excluded;
    excluded.row[PAB_GIVEN_NO_STYLES] = 1;
    excluded.drop = PAB_STYLE_LIST_TYPE;  // excludes nothing
    EXPECT_EQ(excluded.Match(p), 1);
    excluded.drop = PAB_STYLE_LOWER_ROMAN;
    EXPECT_EQ(excluded.Match(p), 0);

    Parsed justify;
    justify.row[PAB_GIVEN_JUSTIFY] = 1;
    justify.t.JustifyMode = JUSTIFY_RIGHT;
    EXPECT_EQ(justify.Match(p), 1);
    justify.t.JustifyMode = JUSTIFY_LEFT;
    EXPECT_EQ(justify.Match(p), 0);

    Parsed interval;
    // Tab[0] is the tab interval only while Tabs is 0. Once Tabs is 1, the same 720 is a single
    // tab stop, so the interval no longer matches.
    interval.row[PAB_GIVEN_TAB_INTERVAL] = 1;
    interval.t.Tab[0] = 720;
    EXPECT_EQ(interval.Match(p), 1);
    p.Tabs = 1;
    EXPECT_EQ(interval.Match(p), 0);

    Parsed ext;
    ext.row[PAB_GIVEN_LEFT_EXT] = 1;
    // The offset group compares both the mode bit and the value: q fails without LM_OFFSET,
    // matches at 2000 and fails at 2001.
    ext.t.Flags2 = PABFLAG2_LM_OFFSET;
    ext.t.LeftMarginOffset = 2000;
    _CDPABDEFEXT q = Default(CDPABDEFINITION_EXT_SIZE);
    EXPECT_EQ(ext.Match(q), 0);
    q.Flags2 = PABFLAG2_LM_OFFSET;
    q.LeftMarginOffset = 2000;
    EXPECT_EQ(ext.Match(q), 1);
    q.LeftMarginOffset = 2001;
    EXPECT_EQ(ext.Match(q), 0);
}

TEST(UpdateParagraph, ApplyingANumberedListIndents) {
    Parsed s;
    s.row[PAB_GIVEN_STYLES] = 1;
    s.apply = PAB_STYLE_NUMBERED;
    _CDPABDEFEXT p = Default();
    s.Update(p);
    // The implied list indent is 360, a quarter of an inch, added to both margins: 1440 + 360 =
    // 1800.
    EXPECT_EQ(p.LeftMargin, 1800);
    EXPECT_EQ(p.FirstLineLeftMargin, 1800);
    EXPECT_EQ(p.Flags & (PABFLAG_NUMBEREDLIST | PABFLAG_BULLET), PABFLAG_NUMBEREDLIST);
    EXPECT_TRUE(p.Flags & PABFLAG_UPDATED);
    EXPECT_EQ(p.Header.Length, CDPABDEFINITION_SIZE);
    EXPECT_EQ(s.row[PAB_GIVEN_SHIFT_LEFT], 0);  // the implied shift does not stay in the row
    EXPECT_EQ(s.row[PAB_GIVEN_SHIFT_LEFT_PCT], 0);

    // With LM_PERCENT the left percent grows by 3 too.
    Parsed again;
    again.row[PAB_GIVEN_STYLES] = 1;
    again.apply = PAB_STYLE_NUMBERED;
    _CDPABDEFEXT q = Default(CDPABDEFINITION_EXT_SIZE);
    q.Flags2 = PABFLAG2_LM_PERCENT;
    q.LeftMarginPercent = 10;
    again.Update(q);
    // The percent goes from 10 to 13, and the absolute margin still moves by 360 although the
    // percent mode is set.
    EXPECT_EQ(q.LeftMarginPercent, 13);
    EXPECT_EQ(q.LeftMargin, 1800);

    // A paragraph that already is a list is not indented again.
    _CDPABDEFEXT listed = Default();
    listed.Flags = PABFLAG_BULLET;
    Parsed once;
    once.row[PAB_GIVEN_STYLES] = 1;
    once.apply = PAB_STYLE_NUMBERED;
    // Only the kind of list changes here. The paragraph was a list already, so a second 360 would
    // push it to 1800.
    once.Update(listed);
    EXPECT_EQ(listed.LeftMargin, 1440);
    EXPECT_EQ(listed.Flags & (PABFLAG_NUMBEREDLIST | PABFLAG_BULLET), PABFLAG_NUMBEREDLIST);
}

TEST(UpdateParagraph, RemovingABulletOutdents) {
    _CDPABDEFEXT p = Default();
    p.Flags = PABFLAG_BULLET;
    p.LeftMargin = p.FirstLineLeftMargin = 1800;
    Parsed s;
    s.row[PAB_GIVEN_NO_STYLES] = 1;
    s.drop = PAB_STYLE_BULLET;
    s.Update(p);
    // The outdent mirrors the indent: 1800 - 360 = 1440 on both margins.
    EXPECT_EQ(p.LeftMargin, 1440);
    EXPECT_EQ(p.FirstLineLeftMargin, 1440);
    EXPECT_EQ(p.Flags & (PABFLAG_BULLET | PABFLAG_NUMBEREDLIST), 0);

    // Without implied nothing moves.
    _CDPABDEFEXT q = Default();
    q.Flags = PABFLAG_BULLET;
    Parsed plain;
    plain.row[PAB_GIVEN_NO_STYLES] = 1;
    plain.drop = PAB_STYLE_BULLET;
    plain.Update(q, 0);
    EXPECT_EQ(q.LeftMargin, 1440);
    EXPECT_EQ(q.Flags & PABFLAG_BULLET, 0);
}

TEST(UpdateParagraph, RightMarginOffsetExtendsTheRecord) {
    // RightMarginOffset='1in' as the paragraph-string parser leaves it.
    Parsed s;
    s.t.RightMarginOffset = 1440;
    s.t.Flags2 = PABFLAG2_RM_OFFSET;
    // Offset, percent and default are competing modes of one margin, so setting one must clear the
    // others. That takes both flag words, and ADD and REMOVE in the row to make them count.
    s.add2 = PABFLAG2_RM_OFFSET;
    s.remove2 = PABFLAG2_RM_PERCENT | PABFLAG2_RM_DEFAULT;
    s.row[PAB_GIVEN_RIGHT_EXT] = s.row[PAB_GIVEN_ADD] = s.row[PAB_GIVEN_REMOVE] = 1;
    _CDPABDEFEXT p = Default();
    // Junk past byte 72 shows that growing the record clears the new part; otherwise
    // LeftMarginOffset and ExtMarker would come out as 0xEE bytes.
    std::memset(reinterpret_cast<BYTE *>(&p) + CDPABDEFINITION_SIZE, 0xEE, sizeof p - CDPABDEFINITION_SIZE);
    s.Update(p, 0);
    EXPECT_EQ(p.Header.Length, CDPABDEFINITION_EXT_SIZE);
    EXPECT_TRUE(p.Flags2 & PABFLAG2_RM_OFFSET);
    EXPECT_EQ(p.RightMarginOffset, 1440);
    EXPECT_EQ(p.LeftMarginOffset, 0);  // the bytes past the old length started from zero
    EXPECT_EQ(p.ExtMarker, 0u);
}

TEST(UpdateParagraph, ThirdFlagWord) {
    Parsed s;
    s.row[PAB_GIVEN_ADD] = 1;
    s.add3 = 0x0004;  // LAYER_USES_RM
    _CDPABDEFEXT p = Default();
    s.Update(p, 0);
    // The third flag word lies beyond the first extension, so the record grows to the longest
    // form. A reader learns that the word is in use from both ExtMarker and the FLAGS3 bit in
    // Flags2.
    EXPECT_EQ(p.Header.Length, CDPABDEFINITION_EXT2_SIZE);
    EXPECT_EQ(p.Flags3, 0x0004u);
    EXPECT_EQ(p.ExtMarker, PABEXT_FLAGS3_IN_USE);
    EXPECT_TRUE(p.Flags2 & PABFLAG2_FLAGS3);

    Parsed ext;
    _CDPABDEFEXT q = Default();
    // No row entry is set; the extension argument alone lengthens the record and sets the bit.
    ext.Update(q, 0, 1);
    EXPECT_EQ(q.Header.Length, CDPABDEFINITION_EXT2_SIZE);
    EXPECT_EQ(q.Flags3, 4u);

    // Without a third word in use a short record loses the marker and the flag.
    Parsed none;
    _CDPABDEFEXT r = Default(CDPABDEFINITION_EXT_SIZE);
    r.Flags2 = PABFLAG2_FLAGS3;
    none.Update(r, 0);
    EXPECT_EQ(r.Header.Length, CDPABDEFINITION_EXT_SIZE);
    EXPECT_FALSE(r.Flags2 & PABFLAG2_FLAGS3);
}

TEST(UpdateParagraph, ImpliedMarginsCarryIntoTheTemplate) {
    Parsed s;
    // Only the plain left margin is given. With implied on, the first line follows it, and the
    // value is also written to the template as an offset with its row entries set. Those entries
    // then extend the record and fill both offset fields, so the template and row are no longer
    // what the caller passed in.
    s.row[PAB_GIVEN_LEFT] = 1;
    s.t.LeftMargin = 2160;
    _CDPABDEFEXT p = Default();
    s.Update(p);
    EXPECT_EQ(p.LeftMargin, 2160);
    EXPECT_EQ(p.FirstLineLeftMargin, 2160);
    EXPECT_EQ(s.t.LeftMarginOffset, 2160);
    EXPECT_TRUE(s.t.Flags2 & PABFLAG2_LM_OFFSET);
    EXPECT_EQ(s.row[PAB_GIVEN_LEFT_EXT], 1);
    EXPECT_EQ(s.row[PAB_GIVEN_FIRST_EXT], 1);
    EXPECT_EQ(p.Header.Length, CDPABDEFINITION_EXT_SIZE);
    EXPECT_EQ(p.LeftMarginOffset, 2160);
    EXPECT_EQ(p.FirstLineLeftMarginOffset, 2160);
    EXPECT_TRUE(p.Flags2 & PABFLAG2_LM_OFFSET);
    EXPECT_TRUE(p.Flags2 & PABFLAG2_LMF_OFFSET);
}

TEST(UpdateParagraph, PlainGroups) {
    Parsed s;
    s.row[PAB_GIVEN_ABOVE] = s.row[PAB_GIVEN_JUSTIFY] = s.row[PAB_GIVEN_TABS] = 1;
    s.t.SpacingBefore = 2;
    s.t.JustifyMode = JUSTIFY_CENTER;
    s.t.Tabs = 2;
    s.t.Tab[0] = 1440;
    s.t.Tab[1] = 3600;
    s.t.Tab[2] = 99;  // past the count: not copied
    // Two bits describe each tab, so 0x4 marks the second one as a right tab. The word is copied
    // whole.
    s.t.TabTypes = 0x4;
    _CDPABDEFEXT p = Default();
    s.Update(p, 0);
    EXPECT_EQ(p.SpacingBefore, 2);
    EXPECT_EQ(p.JustifyMode, JUSTIFY_CENTER);
    EXPECT_EQ(p.Tabs, 2);
    EXPECT_EQ(p.Tab[1], 3600);
    EXPECT_EQ(p.Tab[2], 0);
    EXPECT_EQ(p.TabTypes, 0x4u);
}

TEST(CompareParagraphs, Interchangeable) {
    _CDPABDEFEXT a = Default(), b = Default();
    // The id is ignored, since two definitions that differ only in it can stand in for each other.
    b.PABID = 9;
    b.Tab[5] = 1234;  // beyond the tab count
    EXPECT_EQ(CompareParagraphs(nullptr, Rec(a), Rec(b), 1), 1);
    // Equal flags are not enough here: HIDE_IF points to a formula that the definition itself does
    // not hold, so two such paragraphs are not treated as interchangeable.
    b.Flags = PABFLAG_HIDE_IF;
    a.Flags = PABFLAG_HIDE_IF;
    EXPECT_EQ(CompareParagraphs(nullptr, Rec(a), Rec(b), 1), 0);
    a.Flags = b.Flags = 0;
    b.LeftMargin = 720;
    EXPECT_EQ(CompareParagraphs(nullptr, Rec(a), Rec(b), 1), 0);

    _CDPABDEFEXT longer = Default(CDPABDEFINITION_EXT_SIZE);
    // The last argument decides whether the record length counts. The fields are equal, so 1
    // reports a difference and 0 does not.
    EXPECT_EQ(CompareParagraphs(nullptr, Rec(a), Rec(longer), 1), 0);
    EXPECT_EQ(CompareParagraphs(nullptr, Rec(a), Rec(longer), 0), 1);
}

TEST(DumpParagraph, DefaultDefinition) {
    _CDPABDEFEXT p = Default();
    EXPECT_EQ(Dump(p, 1), "NO_FLAGS");
    // Margins and tabs are held in 1/1440 inch and printed in inches: 1440 gives 1.00 and 720
    // gives 0.50.
    EXPECT_EQ(Dump(p, 0),
              "LeftMargin=\"1.00\" RightMargin=\"0.00\" LeftMarginFirst=\"1.00\" Above=\"SINGLE\" Below=\"SINGLE\" "
              "InterLine=\"SINGLE\" TabInterval=\"0.50\" Justify=\"LEFT\" NO_FLAGS");
}

TEST(DumpParagraph, ValuesAndFlags) {
    _CDPABDEFEXT p = Default(CDPABDEFINITION_EXT_SIZE);
    p.Tabs = 2;
    p.Tab[0] = 1440;
    p.Tab[1] = 3600;
    p.TabTypes = 0x5;  // two right tabs
    p.JustifyMode = 7;
    p.LineSpacing = 1;
    p.SpacingAfter = 2;
    p.Flags = PABFLAG_NUMBEREDLIST | PABFLAG_KEEP_TOGETHER | PABFLAG_HIDE_NOTES;
    p.Flags2 = 0x1002 | PABFLAG2_RTL | PABFLAG2_RM_PERCENT | PABFLAG2_LMF_OFFSET;
    p.RightMarginPercent = 80;
    p.FirstLineLeftMarginOffset = 2160;
    // Values come first and flags after them, each followed by a space. The numbered flag is not
    // printed under its own name, because the list bits make it a lower roman list. The offset
    // 2160 / 1440 prints as 1.50.
    EXPECT_EQ(Dump(p, 1),
              "RightMarginPercent=\"80%\" FirstLeftMarginOffset=\"1.50\" Below=\"DOUBLE\" InterLine=\"1.5\" "
              "Tabs=\"R1.00;R2.50\" Justify=\"NONE\" KEEP_TOGETHER Lower_Roman_List HIDE_NOTES RTL ");

    _CDPABDEFEXT web = Default();
    web.Flags2 = PABFLAG2_HIDE_WEB;
    EXPECT_EQ(Dump(web, 1), "HIDE_WEB ");
    _CDPABDEFEXT bullet = Default();
    bullet.Flags = PABFLAG_BULLET;
    bullet.Flags2 = PABFLAG2_CIRCLELIST;
    // An interval of 0 is treated as the default, so it is left out when defaults are omitted.
    bullet.Tab[0] = 0;
    EXPECT_EQ(Dump(bullet, 1), "Circle_List ");
    EXPECT_NE(Dump(bullet, 0).find("TabInterval=\"0.5\" "), std::string::npos);  // interval 0 prints 0.5
}

TEST(DumpParagraph, TwentyTabs) {
    // The kinds word holds two bits for each of the first 16 tabs; the rest are left tabs.
    _CDPABDEFEXT p = Default();
    p.Tabs = 20;
    for (int i = 0; i < 20; ++i) p.Tab[i] = static_cast<SWORD>(720 * (i + 1));
    p.TabTypes = 0x1;  // the first tab is a right tab
    const std::string text = Dump(p, 1);
    EXPECT_NE(text.find("Tabs=\"R0.50;L1.00;"), std::string::npos) << text;
    // Tabs 17 to 20 stand at 8.50 to 10.00 inches. Two bits for each of 16 tabs use up the 32-bit
    // word, so the kind of a later tab must not be looked up there.
    EXPECT_NE(text.find(";L8.50;L9.00;L9.50;L10.00\" "), std::string::npos) << text;
}

TEST(GetBackgroundColor, PaperColour) {
    zvtest::ScratchEnv env;
    DBHANDLE db = 0;
    ASSERT_EQ(NSFDbCreate("paper.nsf"), 0);
    ASSERT_EQ(NSFDbOpen("paper.nsf", &db), 0);
    NOTEHANDLE note = 0;
    ASSERT_EQ(NSFNoteCreate(db, &note), 0);
    // Room for "#rrggbb", seven characters, and the terminating null.
    char out[8];
    GetBackgroundColor(note, out);
    EXPECT_STREQ(out, "#ffffff");

    CDCOLOR color{};
    color.Header.Signature = static_cast<BYTE>(SIG_CD_COLOR);
    color.Header.Length = 8;
    color.Color = COLOR_VALUE{COLOR_VALUE_FLAGS_ISRGB, 0x12, 0xAB, 0x03, 0};
    BYTE value[8];
    // ODSWriteMemory moves the pointer it is given past the bytes written, so a separate one is
    // passed and value still marks the start for the item append.
    void *at = value;
    ASSERT_EQ(ODSWriteMemory(&at, ODS_CDCOLOR, &color, 1), 0);
    ASSERT_EQ(NSFItemAppend(note, 0, "$PaperColorEx", 13, TYPE_COMPOSITE, value, sizeof value), 0);
    GetBackgroundColor(note, out);
    // Each component prints as two lowercase hex digits, so 0x03 keeps its leading zero.
    EXPECT_STREQ(out, "#12ab03");

    GetBackgroundColor(note, nullptr);  // no output: nothing to do
    NSFNoteClose(note);
    NSFDbClose(db);
}

}  // namespace
