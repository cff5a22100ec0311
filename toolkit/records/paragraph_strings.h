/* Paragraph definition strings: paragraph formatting as property text, read into paragraph
 * definitions (_CDPABDEFEXT) by TavixRTItem::ParseParagraphString (toolkit/api/rtitem.h).
 *
 * Keys: LEFTMARGIN=, RIGHTMARGIN=, LEFTMARGINFIRST= (inches), LEFTMARGINOFFSET=,
 * LEFTMARGINPERCENT=, FirstLeftMarginOffset= / FirstLineLeftMarginOffset=,
 * FirstLeftMarginPercent= / FirstLineLeftMarginPercent=, RightMarginOffset=,
 * RightMarginPercent=, Above=, Below=, InterLine= (SINGLE, DOUBLE, else one and a half),
 * TabInterval=, Tabs= (entries such as L1 R2.5 C4 D3), Justify= (LEFT, RIGHT, FULL or
 * JUSTIFY, CENTER, NONE) and, in the first text only, ShiftLeftOffset=, ShiftRightOffset=
 * (inches), ShiftLeftPercent=, ShiftRightPercent=. Flag words (HIDE_READ, KEEP_TOGETHER,
 * RTL, LM_PERCENT, BULLET, ...) set a bit in the definition, or with a leading '+' or '-'
 * in the set or clear mask; NO_FLAGS clears the definition's flags.
 *
 * Outputs besides the definitions: the six masks (added to what the caller passes in),
 * per text a list-style value and clear mask (PARAGRAPH_LIST_*), the shift values (twips and
 * percent; 0 when not given) and the was-given matrix, one row per text, slots below. */
#ifndef ZV_TOOLKIT_RECORDS_PARAGRAPH_STRINGS_H
#define ZV_TOOLKIT_RECORDS_PARAGRAPH_STRINGS_H

/* Slots of a row of the was-given matrix. */
enum paragraph_given_slot {
    PARAGRAPH_GIVEN_LEFT_MARGIN = 0,
    PARAGRAPH_GIVEN_RIGHT_MARGIN = 1,
    PARAGRAPH_GIVEN_FIRST_MARGIN = 2,
    PARAGRAPH_GIVEN_ABOVE = 3,
    PARAGRAPH_GIVEN_BELOW = 4,
    PARAGRAPH_GIVEN_INTERLINE = 5,
    PARAGRAPH_GIVEN_TABS = 6,
    PARAGRAPH_GIVEN_TAB_INTERVAL = 7,
    PARAGRAPH_GIVEN_JUSTIFY = 8,
    PARAGRAPH_GIVEN_FLAGS = 9,          /* an unsigned flag word, or NO_FLAGS */
    PARAGRAPH_GIVEN_SET_MASK = 10,
    PARAGRAPH_GIVEN_CLEAR_MASK = 11,
    PARAGRAPH_GIVEN_LM_MODE = 12,       /* left margin offset or percent */
    PARAGRAPH_GIVEN_RM_MODE = 13,
    PARAGRAPH_GIVEN_LMF_MODE = 14,
    PARAGRAPH_GIVEN_SHIFT_LEFT_OFFSET = 15,
    PARAGRAPH_GIVEN_SHIFT_RIGHT_OFFSET = 16,
    PARAGRAPH_GIVEN_SHIFT_LEFT_PERCENT = 17,
    PARAGRAPH_GIVEN_SHIFT_RIGHT_PERCENT = 18,
    PARAGRAPH_GIVEN_LIST_SET = 19,
    PARAGRAPH_GIVEN_LIST_CLEAR = 20,
    PARAGRAPH_GIVEN_SLOTS = 21
};

/* List-style values. */
#define PARAGRAPH_LIST_TYPE 1
#define PARAGRAPH_LIST_BULLET 2
#define PARAGRAPH_LIST_NUMBERED 4
#define PARAGRAPH_LIST_CHECKED 8
#define PARAGRAPH_LIST_CIRCLE 16
#define PARAGRAPH_LIST_SQUARE 32
#define PARAGRAPH_LIST_UNCHECKED 64
#define PARAGRAPH_LIST_LOWER_ALPHA 128
#define PARAGRAPH_LIST_LOWER_ROMAN 256
#define PARAGRAPH_LIST_UPPER_ALPHA 512
#define PARAGRAPH_LIST_UPPER_ROMAN 1024

#endif
