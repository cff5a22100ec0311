/* Paragraph definitions (CDPABDEFINITION, 72, 84 or 92 bytes, native form): matching a
 * definition against a parsed paragraph property string, applying a parsed string to it,
 * deciding whether two definitions are interchangeable, and printing one as paragraph
 * property text; plus the paper colour of a note as an HTML colour. */
#ifndef ZV_TOOLKIT_CHUNK_PARAGRAPH_DEFS_H
#define ZV_TOOLKIT_CHUNK_PARAGRAPH_DEFS_H

#include "toolkit/session/session.h"
#include "zvp/cdrecords.h"
#include "zvp/types.h"

/* List styles of a paragraph property string (the words LIST_TYPE, BULLET, ...). */
#define PAB_STYLE_LIST_TYPE 0x001   /* any list; applied alone: bullet */
#define PAB_STYLE_BULLET 0x002
#define PAB_STYLE_NUMBERED 0x004
#define PAB_STYLE_CHECKED 0x008
#define PAB_STYLE_CIRCLE 0x010
#define PAB_STYLE_SQUARE 0x020
#define PAB_STYLE_UNCHECKED 0x040
#define PAB_STYLE_LOWER_ALPHA 0x080
#define PAB_STYLE_LOWER_ROMAN 0x100
#define PAB_STYLE_UPPER_ALPHA 0x200
#define PAB_STYLE_UPPER_ROMAN 0x400
#define PAB_STYLE_KINDS 0x7FE       /* the styles other than LIST_TYPE */

/* Was-given row of a parsed paragraph string: one flag per property group. */
#define PAB_GIVEN_LEFT 0
#define PAB_GIVEN_RIGHT 1
#define PAB_GIVEN_FIRST 2
#define PAB_GIVEN_ABOVE 3
#define PAB_GIVEN_BELOW 4
#define PAB_GIVEN_INTERLINE 5
#define PAB_GIVEN_TABS 6
#define PAB_GIVEN_TAB_INTERVAL 7
#define PAB_GIVEN_JUSTIFY 8
#define PAB_GIVEN_FLAGS 9           /* flag words given exactly */
#define PAB_GIVEN_ADD 10            /* bits to add present */
#define PAB_GIVEN_REMOVE 11         /* bits to remove present */
#define PAB_GIVEN_LEFT_EXT 12       /* left margin offset or percent */
#define PAB_GIVEN_RIGHT_EXT 13
#define PAB_GIVEN_FIRST_EXT 14
#define PAB_GIVEN_SHIFT_LEFT 15     /* twips */
#define PAB_GIVEN_SHIFT_RIGHT 16
#define PAB_GIVEN_SHIFT_LEFT_PCT 17
#define PAB_GIVEN_SHIFT_RIGHT_PCT 18
#define PAB_GIVEN_STYLES 19         /* styles to apply or require */
#define PAB_GIVEN_NO_STYLES 20      /* styles to remove or exclude */
#define PAB_GIVEN_COUNT 21

ZVP_BEGIN_DECLS

/* 1 when the definition agrees with the template in every group the row marks: margins,
 * margin extensions, at least one of the required styles, none of the excluded ones (other
 * than LIST_TYPE), spacing, tabs, tab interval, justification, flag word. */
int MatchParagraph(const CDPABDEFINITION *definition, const _CDPABDEFEXT *templ, WORD requiredStyles,
                   WORD excludedStyles, const LONG *row);
/* Applies a parsed paragraph string to the definition, which lies in a buffer of at least 92
 * bytes and may grow to 84 or 92 bytes: margins absolute or shifted, extension margins, list
 * styles, spacing, tabs, justification and flag bits. With `implied`, applying or removing a
 * list style also indents or outdents by 360 twips and 3 percent, and margins given in twips
 * are carried into the extension margins, which changes the template and the row too (shift
 * flags 15 and 17 excepted). `extensionFlags` marks the third flag word in use. */
void UpdateParagraph(_CDPABDEFEXT *definition, _CDPABDEFEXT *templ, WORD flagsAdd, WORD flagsRemove,
                     WORD flags2Add, WORD flags2Remove, DWORD flags3Add, DWORD flags3Remove, WORD stylesApply,
                     WORD stylesRemove, SWORD shiftLeft, SWORD shiftRight, SWORD shiftLeftPercent,
                     SWORD shiftRightPercent, LONG *row, DWORD implied, DWORD extensionFlags);
/* 1 when two definitions differ at most in their ids and unused tab slots (and, unless
 * lengthsMustMatch, their lengths), and neither uses a hide-when formula. */
int CompareParagraphs(ZADLsiSession *session, const CDPABDEFINITION *first, const CDPABDEFINITION *second,
                      DWORD lengthsMustMatch);
/* Appends the definition as paragraph property text (LeftMargin="1.00" ... flag words) to
 * the text in output, which must have room for 1,024 more bytes; with omitDefaults, pairs
 * holding their default value are left out. */
void DumpParagraph(const CDPABDEFINITION *definition, char *output, DWORD omitDefaults);
/* The paragraph definition of a new body and of a rewrite's output before its first
 * definition: id 1, left and first-line margins 1,440 (also as offsets), first tab 720,
 * right margin 100 percent, in the 84-byte form. */
CDPABDEFEXT DefaultParagraphDefinition();
/* The note's "$PaperColorEx" as "#rrggbb" into output (8 bytes); "#ffffff" without it. */
void GetBackgroundColor(NOTEHANDLE note, char *output);

ZVP_END_DECLS

#endif
