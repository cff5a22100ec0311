// Paragraph property strings run through the paragraph-string parser and applied with
// UpdateParagraph, as the paragraph actions do.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "support/scratch_env.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/chunk/chunk_context.h"
#include "toolkit/chunk/paragraph_defs.h"
#include "toolkit/records/paragraph_strings.h"
#include "toolkit/session/session.h"

namespace {

// A 72-byte definition in a 92-byte buffer: margins 1,440 left and first line, right 0,
// tab interval 720. The bytes past its length hold junk, as a record buffer may.
_CDPABDEFEXT Definition() {
    _CDPABDEFEXT p{};
    // The order matters: the whole buffer is filled with junk first, then the first 72 bytes are
    // cleared. An update that grows the record without clearing the new bytes shows up as 0xEE
    // values.
    std::memset(&p, 0xEE, sizeof p);
    std::memset(&p, 0, CDPABDEFINITION_SIZE);
    p.Header.Signature = SIG_CD_PABDEFINITION;
    p.Header.Length = CDPABDEFINITION_SIZE;
    p.PABID = 7;
    p.LeftMargin = p.FirstLineLeftMargin = 1440;
    p.Tab[0] = 720;
    return p;
}

// Runs a real change string through both stages, so the tests cover what the parser hands over as
// well as what the update does with it. The item is built on the session and is deleted in
// TearDown, before the session member goes away.
class ParagraphStringUpdate : public ::testing::Test {
protected:
    zvtest::ScratchEnv env_;
    std::unique_ptr<ZADLsiSession> session_ = std::make_unique<ZADLsiSession>();
    TavixRTItem *item_ = nullptr;

    void SetUp() override {
        session_->InitializeProduct();
        item_ = new TavixRTItem(session_.get());
    }
    void TearDown() override { delete item_; }

    // Parses the change string into the chunk operation's work areas and applies it to p.
    void Apply(const char *change, _CDPABDEFEXT &p, DWORD implied = 1) {
        // Each call gets its own context, so flags and shifts of one string cannot leak into the
        // next; the bullet test applies two strings to the same paragraph in a row.
        auto context = std::make_unique<chunk_context>();
        pab_parse_fields &f = context->pab_fields;
        // A string the parser rejects ends Apply here, and p stays unchanged.
        ASSERT_EQ(item_->ParseParagraphString(change, nullptr, context->pab_image, &f.flags_add, &f.flags_remove,
                                              &f.flags2_add, &f.flags2_remove, &f.flags3_add, &f.flags3_remove,
                                              f.styles, f.styles_clear, &f.shift_left, &f.shift_right,
                                              &f.shift_left_percent, &f.shift_right_percent, f.given),
                  0);
        // The parser fills arrays, and a single change string uses entry 0 of each. Styles and
        // shifts are narrowed to the 16-bit types UpdateParagraph takes, the shifts as signed
        // values because an outdent is negative.
        UpdateParagraph(&p, &context->pab_image[0], f.flags_add, f.flags_remove, f.flags2_add, f.flags2_remove,
                        f.flags3_add, f.flags3_remove, static_cast<WORD>(f.styles[0]),
                        static_cast<WORD>(f.styles_clear[0]), static_cast<SWORD>(f.shift_left),
                        static_cast<SWORD>(f.shift_right), static_cast<SWORD>(f.shift_left_percent),
                        static_cast<SWORD>(f.shift_right_percent), f.given[0], implied, 0);
    }
};

TEST_F(ParagraphStringUpdate, NumberedListIndentsAndRemovingTheBulletOutdents) {
    _CDPABDEFEXT p = Definition();
    Apply("+NUMBERED_LIST", p);
    EXPECT_EQ(p.LeftMargin, 1800);
    EXPECT_EQ(p.FirstLineLeftMargin, 1800);
    EXPECT_EQ(p.Flags & (PABFLAG_NUMBEREDLIST | PABFLAG_BULLET), PABFLAG_NUMBEREDLIST);
    // A plain numbered list has no list bits in Flags2; any left set would turn it into another
    // kind, such as lower roman.
    EXPECT_EQ(p.Flags2 & PABFLAG2_LIST_MASK, 0);
    EXPECT_EQ(p.Header.Length, CDPABDEFINITION_SIZE);

    // With the left margin held as a percent, the percent moves by 3.
    _CDPABDEFEXT q = Definition();
    q.Header.Length = CDPABDEFINITION_EXT_SIZE;
    // This record already claims the extended length, so the update will not clear that part. The
    // junk has to be removed here, before the percent is set.
    std::memset(reinterpret_cast<BYTE *>(&q) + CDPABDEFINITION_SIZE, 0, sizeof q - CDPABDEFINITION_SIZE);
    q.Flags2 = PABFLAG2_LM_PERCENT;
    q.LeftMarginPercent = 10;
    // The same style without the plus sign; both spellings add it.
    Apply("NUMBERED_LIST", q);
    EXPECT_EQ(q.LeftMarginPercent, 13);
    EXPECT_EQ(q.LeftMargin, 1800);

    _CDPABDEFEXT b = Definition();
    Apply("BULLET", b);
    EXPECT_EQ(b.LeftMargin, 1800);
    EXPECT_EQ(b.Flags & (PABFLAG_NUMBEREDLIST | PABFLAG_BULLET), PABFLAG_BULLET);
    // Applied to the paragraph just indented, so the two changes cancel out: 1440 + 360 - 360 =
    // 1440.
    Apply("-BULLET", b);
    EXPECT_EQ(b.LeftMargin, 1440);
    EXPECT_EQ(b.FirstLineLeftMargin, 1440);
    EXPECT_EQ(b.Flags & (PABFLAG_NUMBEREDLIST | PABFLAG_BULLET), 0);
}

TEST_F(ParagraphStringUpdate, RightMarginOffsetExtendsTheRecord) {
    // An offset given outright leaves nothing to imply, so both settings must end in the same
    // record.
    for (DWORD implied : {0u, 1u}) {
        _CDPABDEFEXT p = Definition();
        // Both competing modes are set beforehand. The parsed string has to clear them as well as
        // set RM_OFFSET, or the margin would be left with several modes at once.
        p.Flags2 = PABFLAG2_RM_PERCENT | PABFLAG2_RM_DEFAULT;
        Apply("RightMarginOffset='1in'", p, implied);
        EXPECT_EQ(p.Header.Length, CDPABDEFINITION_EXT_SIZE) << implied;
        EXPECT_EQ(p.RightMarginOffset, 1440) << implied;
        EXPECT_EQ(p.Flags2 & (PABFLAG2_RM_OFFSET | PABFLAG2_RM_PERCENT | PABFLAG2_RM_DEFAULT), PABFLAG2_RM_OFFSET)
            << implied;
        EXPECT_EQ(p.LeftMarginOffset, 0) << implied;  // the bytes past the old length start from zero
        EXPECT_EQ(p.ExtMarker, 0u) << implied;
    }
}

TEST_F(ParagraphStringUpdate, LeftMarginOffsetTakesItsMode) {
    _CDPABDEFEXT p = Definition();
    // Keywords are accepted in capitals as well as in mixed case. Half an inch is 0.5 * 1440 =
    // 720.
    Apply("LEFTMARGINOFFSET='0.5in'", p, 0);
    EXPECT_EQ(p.Header.Length, CDPABDEFINITION_EXT_SIZE);
    EXPECT_EQ(p.LeftMarginOffset, 720);
    EXPECT_EQ(p.Flags2 & (PABFLAG2_LM_OFFSET | PABFLAG2_LM_PERCENT), PABFLAG2_LM_OFFSET);
}

}  // namespace
