// The style pre-pass and block. One walk over the top-level range before "<body>" gathers
// two kinds of facts: the hide facts (it evaluates the hide-when formulas and notes the
// definitions hidden by formula), and the classes (it decides which definitions are
// hidden, builds each visible definition's CSS declarations (margins, indent, spacing,
// direction, list style) and registers lists and cell border classes). A hide decision that
// needs the hide facts of the whole range first gathers them to the range's end. Then the
// class rules are written ("div.pabid3 {...}", and the "td.brdr3000 {...}" classes that
// cells with their own borders name), or nothing when the declarations go inline. The walk
// also notes the first text record of each font, for the head's font mappings
// (stream_driver.cpp), which then need no walk of their own.
#include "render/html/style_block.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <unordered_map>

#include "toolkit/css/css_rules.h"
#include "render/html/css_text.h"
#include "toolkit/chunk/formula_revision.h"
#include "toolkit/chunk/paragraph_consolidation.h"
#include "render/html/list_icons.h"
#include "render/html/markup.h"
#include "render/html/stream_output.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/chunk/record_view.h"
#include "toolkit/records/colors.h"
#include "toolkit/session/pool.h"
#include "zvp/addin.h"
#include "zvp/cdrecords.h"
#include "zvp/formula.h"
#include "zvp/memory.h"

namespace {

constexpr char kTag[] = "stylblk";
constexpr char kStyleOpen[] = "<style type=\"text/css\">";
constexpr size_t kStyleOpenLength = sizeof kStyleOpen - 1;
constexpr DWORD kPabExtensionLength = 72;  // longer definitions carry the margin extension
// Tested with a plain &, so either bit alone counts as default left margins. LeftMargin then
// leaves out its offset and twip margins, and RightMargin may give a width in place of a margin.
constexpr WORD kDefaultBits = PABFLAG2_LM_DEFAULT | PABFLAG2_LMF_DEFAULT;

// A paragraph definition's fields (the extension reads as 0 when the record has none).
struct Pab {
    // Margins and offsets are unsigned twips, 1440 to the inch. The margin functions subtract them
    // as int, so a difference may go below zero, as a hanging first line needs.
    WORD id, justify, lineSpacing, before, after, left, right, firstLine, flags, flags2;
    bool extension;
    WORD leftOffset, leftPercent, firstOffset, firstPercent, rightOffset, rightPercent;
    bool List() const { return flags & PABFLAG_LIST_MASK; }
};

// The fields are copied out once so that the class functions need no record access. Pab p{} zeroes
// everything first, which is what a record without the extension leaves in the offset and percent
// fields.
Pab ReadPab(const record_storage *r) {
    Pab p{};
    p.id = NodeWord(r, offsetof(CDPABDEFINITION, PABID));
    p.justify = NodeWord(r, offsetof(CDPABDEFINITION, JustifyMode));
    p.lineSpacing = NodeWord(r, offsetof(CDPABDEFINITION, LineSpacing));
    p.before = NodeWord(r, offsetof(CDPABDEFINITION, SpacingBefore));
    p.after = NodeWord(r, offsetof(CDPABDEFINITION, SpacingAfter));
    p.left = NodeWord(r, offsetof(CDPABDEFINITION, LeftMargin));
    p.right = NodeWord(r, offsetof(CDPABDEFINITION, RightMargin));
    p.firstLine = NodeWord(r, offsetof(CDPABDEFINITION, FirstLineLeftMargin));
    p.flags = NodeWord(r, offsetof(CDPABDEFINITION, Flags));
    p.flags2 = NodeWord(r, offsetof(CDPABDEFINITION, Flags2));
    p.extension = r->length > kPabExtensionLength;
    if (p.extension) {
        p.leftOffset = NodeWord(r, offsetof(CDPABDEFEXT, LeftMarginOffset));
        p.leftPercent = NodeWord(r, offsetof(CDPABDEFEXT, LeftMarginPercent));
        p.firstOffset = NodeWord(r, offsetof(CDPABDEFEXT, FirstLineLeftMarginOffset));
        p.firstPercent = NodeWord(r, offsetof(CDPABDEFEXT, FirstLineLeftMarginPercent));
        p.rightOffset = NodeWord(r, offsetof(CDPABDEFEXT, RightMarginOffset));
        p.rightPercent = NodeWord(r, offsetof(CDPABDEFEXT, RightMarginPercent));
    }
    return p;
}

// The sign is kept: 2160 twips give 1.5, printed by "%4.2f" as 1.50, and -360 give -0.25.
double Inches(int twips) { return twips / 1440.0; }

bool UsePTags(const xml_properties *ctx) { return ctx->structure_flags & XSTRUCT_P_TAGS; }
bool Inline(const xml_properties *ctx) { return ctx->html_flags & XHTML_STYLES_INLINE; }
bool StandardFontTags(const xml_properties *ctx) { return ctx->generation_flags & XGEN_STANDARD_FONT_TAGS; }

bool InList(const WORD *ids, WORD count, WORD id) {
    for (WORD i = 0; i < count; ++i)
        if (ids[i] == id) return true;
    return false;
}

// ---- Pre-pass state kept only for the walk ----

// The record a definition's formula reference is searched backwards from: three records
// ahead of it, or the one before it when it ends the list.
const record_storage *FormulaSearchStart(const record_storage *definition) {
    // A reference may stand just after its definition as well as before it, so the search begins
    // ahead. Near the end of the list the start is simply the last record reached.
    const record_storage *start = definition;
    for (int i = 0; i < 3 && start->next; ++i) start = start->next;
    // Reached with start unmoved just when the definition is the last record. This start lies
    // behind the one an earlier definition may have used, a case FormulaReferences::Find has to
    // handle apart.
    if (start == definition && definition->prev) start = definition->prev;
    return start;
}

// The formula reference whose user has the (mapped) id: the nearest at or before start.
const record_storage *FormulaReferenceBefore(const xml_properties *ctx, const record_storage *start, WORD id) {
    // Walking backwards, the first match is the nearest one. The id in the record is mapped before
    // the comparison, so the caller must pass a mapped id too.
    for (const record_storage *r = start; r; r = r->prev)
        if (r->signature == SIG_CD_PABFORMULAREF &&
            ConvertPABIDToMapping(ctx, NodeWord(r, offsetof(CDPABFORMULAREF, DestPABID))) == id)
            return r;
    return nullptr;
}

// The same answers for the definitions of one walk, which ask in list order: the list is
// read once from its head, each formula reference noted under the id it governs, instead
// of backwards from every definition to the head (quadratic in a large body with many
// definitions). The walk changes neither the list nor the id mapping. A search that
// starts behind what has been noted (a definition that ends the list) searches backwards.
class FormulaReferences {
public:
    // Notes the references from the list's head up to and including the start record, then looks
    // the id up. A later reference overwrites an earlier one with the same id, so the map holds
    // the nearest at or before start, as a backward search would find it.
    const record_storage *Find(const xml_properties *ctx, const record_storage *definition, WORD id) {
        const record_storage *start = FormulaSearchStart(definition);
        if (!begun_) {
            // The first call goes back to the head of the list, not to the walk's first record,
            // because a governing reference may stand before the range that is rendered.
            next_ = start;
            while (next_->prev) next_ = next_->prev;
            begun_ = true;
        }
        // Two definitions with the same start leave noted_ equal to start, and the loop does not
        // run. Otherwise it goes on from where the last call stopped, so each record is read here
        // once.
        while (noted_ != start && next_) {
            if (next_->signature == SIG_CD_PABFORMULAREF)
                nearest_[ConvertPABIDToMapping(ctx, NodeWord(next_, offsetof(CDPABFORMULAREF, DestPABID)))] = next_;
            noted_ = next_;
            next_ = next_->next;
        }
        // The list ran out without meeting start. With ten records, a definition at the eighth
        // notes up to the tenth; one at the tenth then starts from the ninth, and the map may
        // already hold a reference that lies behind that start.
        if (noted_ != start) return FormulaReferenceBefore(ctx, start, id);
        const auto found = nearest_.find(id);
        return found == nearest_.end() ? nullptr : found->second;
    }

private:
    bool begun_ = false;
    const record_storage *next_ = nullptr;   // the first record not noted yet
    const record_storage *noted_ = nullptr;  // the last record noted
    std::unordered_map<WORD, const record_storage *> nearest_;  // by governed id, the last noted
};

// The working state of one pass, built by ProcessXMLStyleBlock and dropped with it. What the
// render needs later goes into tables or ctx instead.
struct Walk {
    xml_properties *ctx;
    paragraph_styles *tables;
    // One slot for each nesting level, so that the outer table's cell is found again when an inner
    // table ends. The slots are filled by CellBorderClass, which StyleWalk calls just with
    // XGEN_CSS_BORDERS set; without it Cell() stays NULL and margins are worked out as if there
    // were no cell.
    record_storage *last_cell[ZV_TABLE_LEVELS + 1] = {};
    int cell_left = 0, cell_right = 0;  // of the current cell, kept after a table's end
    // The keys already turned into rules. Four characters are copied into each five-byte entry, so
    // the last byte stays NUL from the initialisation.
    char keys[kCellBorderClasses][5] = {};
    WORD key_count = 0;
    // The hide facts are gathered up to (not including) facts_next; facts_done once the
    // whole range has been.
    record_storage *facts_next = nullptr;
    bool facts_done = false;
    TextFontScan fonts = {};
    FormulaReferences formula_references = {};

    // The limit keeps the value usable as an index into last_cell and cell_padding, whose levels
    // run up to ZV_TABLE_LEVELS inclusive.
    WORD Level() const { return std::min<WORD>(ctx->table_level, ZV_TABLE_LEVELS); }
    // Inside a table or a layer, margins count from the container's edge, so the page's own inch
    // is not taken off there.
    bool InContainer() const { return ctx->table_level || ctx->layer_depth; }
    const record_storage *Cell() const { return last_cell[Level()]; }
};

// ---- Hide facts: hide formulas and hide-if flags ----

// 1 to hide, 0 to show; a formula that cannot be run shows.
DWORD EvaluateHideFormula(xml_properties *ctx, const record_storage *record) {
    // The formula is copied into the session's shared text buffer, evaluated against the item's
    // note and reduced to one number. The buffer's former contents are lost, so a caller must not
    // keep text in it across this call.
    ZADLsiSession *session = ctx->session;
    const DWORD fixed = sizeof(CDPABHIDE);
    // A record no longer than its fixed part has no formula behind it, and without a session there
    // is no buffer to work in. Both show the paragraph.
    if (record->length <= fixed || !session) return 0;
    WORD length = static_cast<WORD>(std::min<DWORD>(record->length - fixed, sizeof session->text_buffer));
    std::memcpy(session->text_buffer, record->data + fixed, length);
    if (ctx->formula_true & 0xBF) {
        const char *name = ctx->item ? ctx->item->item_name : nullptr;
        length = ReviseCompiledFormula(name, ctx->formula_true, 0, session->text_buffer, length,
                                       static_cast<WORD>(sizeof session->text_buffer - 1));
    }
    HCOMPUTE compute = 0;
    // A formula that fails to start leaves no computation to stop, so this return skips
    // NSFComputeStop; later paths all run down to it.
    if (NSFComputeStart(0, session->text_buffer, &compute)) return 0;
    // The note set aside for evaluation goes before the item's own handle. Without an item the
    // formula is evaluated with no note, which suits formulas that read no fields.
    NOTEHANDLE note = ctx->item ? (ctx->item->evaluation_note ? ctx->item->evaluation_note : ctx->item->Handle) : 0;
    DHANDLE result = 0;
    WORD resultLength = 0;
    BOOL shouldDelete = 0, modified = 0;
    DWORD hide = 0;
    if (!NSFComputeEvaluate(compute, note, &result, &resultLength, nullptr, &shouldDelete, &modified) && result) {
        const BYTE *value = static_cast<const BYTE *>(OSLockObject(result));
        WORD type = 0;
        if (value && resultLength >= 2) std::memcpy(&type, value, 2);
        // The value begins with its two-byte type. A single number follows directly, at byte 2; a
        // number list has two more words of counts first, so its first number stands at byte 6.
        // Any other type leaves 0, and the paragraph shows.
        const size_t at = type == TYPE_NUMBER ? 2 : type == TYPE_NUMBER_RANGE ? 6 : 0;
        double number = 0;
        // The length is checked before the read, so a truncated value or an empty number list
        // counts as "show". The number is copied out because it need not be aligned for a double.
        if (at && resultLength >= at + sizeof number) {
            std::memcpy(&number, value + at, sizeof number);
            hide = number != 0 || std::isnan(number);
        }
        OSUnlockObject(result);
        OSMemFree(result);
    }
    NSFComputeStop(compute);
    return hide;
}

// The hide facts of one record: a hide formula's result, or a definition's hide-if flag.
void HideFacts(Walk &w, record_storage *r) {
    // Records of other kinds pass through without effect, so the callers hand over every record of
    // the range. Ids are stored mapped, and lookups must use mapped ids as well.
    xml_properties *ctx = w.ctx;
    if (r->signature == SIG_CD_PABHIDE) {
        const WORD id = ConvertPABIDToMapping(ctx, NodeWord(r, offsetof(CDPABHIDE, PABID)));
        const DWORD hide = EvaluateHideFormula(ctx, r);
        // Id and result share one index across two arrays, so both are written before the count
        // moves on. Results beyond kHideListSize are dropped, and their paragraphs then count as
        // having no formula.
        if (ctx->hide_formula_count < kHideListSize) {
            ctx->hide_formula_ids[ctx->hide_formula_count] = id;
            ctx->hide_formula_flags[ctx->hide_formula_count++] = hide;
        }
    } else if (r->signature == SIG_CD_PABDEFINITION &&
               (NodeWord(r, offsetof(CDPABDEFINITION, Flags)) & PABFLAG_HIDE_IF) &&
               w.tables->hide_if_count < kHideListSize) {
        w.tables->hide_if[w.tables->hide_if_count++] =
            ConvertPABIDToMapping(ctx, NodeWord(r, offsetof(CDPABDEFINITION, PABID)));
    }
}

// Gathers the hide facts of the rest of the range, so that the lists are those of the whole
// range (the same lists, in the same order, as one walk over it would make) before a hide
// decision reads them. Most bodies have no hide decision that needs them: their walk
// gathers the facts as it goes and never comes here.
void CompleteHideFacts(Walk &w) {
    // StyleWalk sets facts_next to the record after the current one before it decides anything, so
    // no record is gathered twice. After a full walk facts_next lies past the range and the loop
    // does nothing.
    if (w.facts_done) return;
    for (record_storage *r = w.facts_next; stream::InRange(w.ctx, r); r = r->next) HideFacts(w, r);
    w.facts_done = true;
}

// ---- Hide decision ----

bool FormulaHides(const xml_properties *ctx, WORD id) {
    // The position filled in by the lookup indexes the parallel flag array. The first formula
    // noted for an id decides, even when a later one has another result.
    WORD at = 0;
    return PABIDHasHideFormula(ctx, id, &at) && ctx->hide_formula_flags[at] == 1;
}

// Does not look for duplicates; Decide asks PABIDIsHidden before it gets here. False means that
// the list is full and the id was not recorded.
bool AddHidden(paragraph_styles *t, WORD id) {
    if (t->hidden_count >= kHideListSize) return false;
    t->hidden[t->hidden_count++] = id;
    return true;
}

// Each flag hides in one setting: READ outside a preview, PRINT in a preview, NOTES outside web
// content, WEB in web content. With neither content flag set, READ and NOTES hide while PRINT and
// WEB do not.
bool HiddenByFlags(const xml_properties *ctx, const Pab &p) {
    const bool preview = ctx->content_flags & XCONTENT_PREVIEW;
    const bool web = ctx->content_flags & XCONTENT_WEB;
    return ((p.flags & PABFLAG_HIDE_READ) && !preview) || ((p.flags & PABFLAG_HIDE_PRINT) && preview) ||
           ((p.flags & PABFLAG_HIDE_NOTES) && !web) || ((p.flags2 & PABFLAG2_HIDE_WEB) && web);
}

// The record after a definition's own paragraph text: its references, text, effects,
// colours and paragraph breaks. NULL when the text runs to the end of the list.
record_storage *AfterOwnText(record_storage *definition, WORD rawId) {
    // Finds where the class walk may resume, without changing anything. Decide passes the id as
    // the definition holds it.
    record_storage *r = definition->next;
    for (; r; r = r->next) {
        const WORD s = r->signature;
        // Compared unmapped, since both records carry the ids of the same stream. A reference to
        // another definition falls through to the break and ends the text.
        if (s == SIG_CD_PABREFERENCE && NodeWord(r, offsetof(CDPABREFERENCE, PABID)) == rawId) continue;
        if (IsTextRecord(s) || IsTextEffect(s) || s == SIG_CD_COLOR || s == SIG_CD_PARAGRAPH ||
            s == SIG_CD_LARGEPARAGRAPH)
            continue;
        // Begin and end records that wrap a text record belong to the text. Those of other
        // constructs, such as a layer, end it, because StyleWalk must see them to keep its depth
        // right.
        if ((s == SIG_CD_BEGIN || s == SIG_CD_END) && IsTextRecord(NodeConstruct(r))) continue;
        break;
    }
    return r;
}

enum class Decision { Visible, Hidden };

// Decides a definition's visibility; *resume receives where the class walk goes on when
// the definition is hidden by its own flags (NULL: the record after it).
Decision Decide(Walk &w, record_storage *definition, const Pab &p, record_storage **resume) {
    // The tests go from the definition's own flags, through an id hidden earlier and a formula
    // held by another definition, to its own formula. The first that applies settles the matter,
    // so the order decides the result.
    xml_properties *ctx = w.ctx;
    paragraph_styles *t = w.tables;
    *resume = nullptr;
    // Unless hiding is asked for, every definition gets a class and the formula results are not
    // consulted here.
    if (!(ctx->html_flags & XHTML_HIDDEN_FORMULAS)) return Decision::Visible;
    const WORD id = ConvertPABIDToMapping(ctx, p.id);
    if (HiddenByFlags(ctx, p)) {
        // Worked out before the id is added, but handed back just when this definition is newly
        // hidden. Other hidden results leave *resume NULL, and the class walk carries on with the
        // next record.
        record_storage *stop = AfterOwnText(definition, p.id);
        if (!PABIDIsHidden(ctx, id) && AddHidden(t, id)) {
            *resume = stop;
            return Decision::Hidden;
        }
        return Decision::Visible;
    }
    if (PABIDIsHidden(ctx, id)) return Decision::Hidden;
    if (const record_storage *ref = w.formula_references.Find(ctx, definition, id)) {
        // The reference names two definitions: the one it governs, matched by Find, and the source
        // whose formula decides for it.
        const WORD governing = ConvertPABIDToMapping(ctx, NodeWord(ref, offsetof(CDPABFORMULAREF, SourcePABID)));
        // The formula or the flag may stand later in the range than this definition. Without
        // gathering the rest first, the lookups below would miss them and show the paragraph.
        CompleteHideFacts(w);
        // Both are needed: this id must carry the hide-if flag and the source's formula must have
        // given 1. With a reference found, the definition's own formula is not looked at.
        if (PABIDHasHideFlag(ctx, id) && FormulaHides(ctx, governing)) {
            AddHidden(t, id);
            return Decision::Hidden;
        }
        return Decision::Visible;
    }
    // Asked before gathering, so that a body without such definitions is not read ahead for
    // nothing.
    if (!(p.flags & PABFLAG_HIDE_IF)) return Decision::Visible;
    CompleteHideFacts(w);
    if (FormulaHides(ctx, id) && AddHidden(t, id)) return Decision::Hidden;
    return Decision::Visible;
}

// ---- Class text ----

void LeftMargin(const Walk &w, const Pab &p, CssText &out) {
    // Three ways of giving the margin are tried in turn: an offset in twips, a percentage, then
    // the plain margin. The first whose flag is set ends the function even if it writes nothing,
    // so the forms do not mix.
    const bool list = p.List();
    const bool container = w.InContainer();
    const bool defaults = p.flags2 & kDefaultBits;
    const record_storage *cell = w.Cell();
    if (p.extension && (p.flags2 & PABFLAG2_LM_OFFSET)) {
        if (list || defaults) return;
        // Outside a container the first inch is taken as the page's own margin: an offset of 2160
        // gives 0.50in, and one up to 1440 writes nothing. In a table or layer the same 2160 gives
        // 1.50in.
        if (container && p.leftOffset)
            out.Add("margin-left: %4.2fin; ", Inches(p.leftOffset));
        else if (!container && p.leftOffset > 1440)
            out.Add("margin-left: %4.2fin; ", Inches(p.leftOffset - 1440));
        return;
    }
    if (p.extension && (p.flags2 & PABFLAG2_LM_PERCENT)) {
        // For a list, part of the percentage becomes padding. 2 gives a margin of 2% alone, 5
        // gives no margin and 5% padding, and 20 gives 13% margin with 7% padding, which adds up
        // to 20 again.
        const int percent = p.leftPercent;
        if (!percent) return;
        if (!list)
            out.Add("margin-left:%d%%; ", percent);
        else if (percent <= 2)
            out.Add("margin-left:2%%; ");
        else if (percent <= 6)
            out.Add("margin-left:0%%; padding-left:%d%%; ", percent);
        else
            out.Add("margin-left:%d%%; padding-left:7%%; ", percent - 7);
        return;
    }
    const int left = p.left;
    if (container) {
        const int cellLeft = cell ? w.cell_left : 0;
        if (list) {
            if (!cell) return;
            // The quarter inch of padding written beside it is taken off the margin. With left at
            // 1800 in a cell starting at 1080, the distance is 720; 360 remain, so 0.25in of
            // margin and 0.25in of padding make up the half inch.
            const int value = left - cellLeft >= 360 ? left - cellLeft - 360 : left - 360;
            out.Add("padding-left: 0.25in; margin-left: %4.2fin; ", Inches(value));
        } else if (!defaults) {
            if (!cell)
                out.Add("margin-left: %4.2fin; ", Inches(left));
            else if (left > cellLeft)
                out.Add("margin-left: %4.2fin; ", Inches(left - cellLeft));
        }
        return;
    }
    // A list at 720 gets 0.25in of margin beside its padding; one at 0 gets -0.25in, which cancels
    // the padding. From 1728 on a list takes the second case like other text: 2160 gives 0.50in
    // and no padding.
    if (list && left < 1728)
        out.Add("padding-left: 0.25in; margin-left: %4.2fin; ", Inches(left - 360));
    else if (!defaults && left > 1440)
        out.Add("margin-left: %4.2fin; ", Inches(left - 1440));
}

// Follows the same order of forms as LeftMargin. Where no cell edge serves as the reference, the
// distance from the left may be written as a width, since a right margin would need the page's
// width.
void RightMargin(const Walk &w, const Pab &p, CssText &out) {
    if (p.flags2 & PABFLAG2_RM_DEFAULT) return;
    const bool defaults = p.flags2 & kDefaultBits;
    const int cellRight = w.cell_right, cellLeft = w.cell_left;
    if (p.extension && (p.flags2 & PABFLAG2_RM_OFFSET)) {
        const int offset = p.rightOffset;
        if (!offset) return;
        // With a cell from 1440 to 8640 and an offset of 1440, the test 8640 >= 2880 holds and
        // 5760 twips remain, written as 4.00in. A cell_right of 0 means that no cell has been
        // read, and the width cases are tried.
        if (cellRight && cellRight >= offset + 1440)
            out.Add("margin-right: %4.2fin; ", Inches(cellRight - cellLeft - offset));
        else if (defaults && offset > 1440)
            out.Add("width: %4.2fin; ", Inches(offset - 1440));
        else if ((p.flags2 & PABFLAG2_LM_OFFSET) && offset > p.leftOffset)
            out.Add("width: %4.2fin; ", Inches(offset - p.leftOffset));
        return;
    }
    if (p.extension && (p.flags2 & PABFLAG2_RM_PERCENT)) {
        const int percent = p.rightPercent;
        // Values from 1 to 9 are written as the margin itself; from 10 to 99 they are the right
        // edge's position, so 80 gives a margin of 20%. Zero and anything from 100 up write
        // nothing.
        if (percent >= 1 && percent <= 9)
            out.Add("margin-right:%d%%; ", percent);
        else if (percent >= 10 && percent <= 99)
            out.Add("margin-right:%d%%; ", 100 - percent);
        return;
    }
    const int right = p.right;
    // Used when neither a cell nor default left margins apply. With 8640 the right edge counts
    // from 8640 + 2160 = 10800, so a right of 9360 gives 1.00in; a right beyond 10800 writes
    // nothing, which avoids a negative margin.
    const int tableWidth = w.ctx->item ? w.ctx->item->DefaultTableWidth : 8640;
    if (!right) return;
    // The comparison keeps the margin from going below zero. A cell ending at 5760 and a right of
    // 4320 give 1.00in.
    if (cellRight && right <= cellRight)
        out.Add("margin-right: %4.2fin; ", Inches(cellRight - right));
    else if (defaults && right > 1440)
        out.Add("width: %4.2fin; ", Inches(right - 1440));
    else if (right <= tableWidth + 2160)
        out.Add("margin-right: %4.2fin; ", Inches(tableWidth + 2160 - right));
}

// CSS measures text-indent from the paragraph's left edge, while the record gives the first line a
// position of its own, so normally the left margin is subtracted. XSTRUCT_RELATIVE_INDENTS turns
// that subtraction off.
void FirstLineIndent(const xml_properties *ctx, const Pab &p, CssText &out) {
    const bool relative = ctx->structure_flags & XSTRUCT_RELATIVE_INDENTS;
    if (p.extension && (p.flags2 & PABFLAG2_LMF_OFFSET)) {
        // With a default left margin, a first line at 1440 stands on that default, so there is
        // nothing to indent.
        if ((p.flags2 & PABFLAG2_LM_DEFAULT) && (p.firstOffset == p.leftOffset || p.firstOffset == 1440)) return;
        if (p.firstOffset == p.leftOffset || (!p.firstOffset && !relative)) return;
        // A first line at 1080 with a left offset of 1440 gives -0.25in, a hanging indent. In
        // relative mode the left offset plays no part: a first line at 1800 gives 360 twips, or
        // 0.25in.
        const int value = relative ? p.firstOffset - 1440 : p.firstOffset - p.leftOffset;
        out.Add("text-indent: %4.2fin; ", Inches(value));
    } else if (p.extension && (p.flags2 & PABFLAG2_LMF_PERCENT)) {
        if (p.firstPercent != p.leftPercent)
            out.Add("text-indent:%d%%; ", relative ? p.firstPercent : p.firstPercent - p.leftPercent);
    } else if (p.firstLine != p.left) {
        // With firstLine 2160 and left 1440 this writes 0.50in, or 1.50in in relative mode, where
        // the value is taken as it stands with no inch removed.
        out.Add("text-indent: %4.2fin; ", Inches(relative ? p.firstLine : p.firstLine - p.left));
    }
}

void Spacing(const xml_properties *ctx, const Pab &p, bool list, CssText &out) {
    AppendParagraphSpacing(ctx, p.lineSpacing, p.before, p.after, list, out);
}

// The style bits of a numbered list are read in combination, not singly; one bit alone, or none,
// means decimal.
const char *NumberedType(WORD flags2) {
    const bool square = flags2 & PABFLAG2_SQUARELIST, circle = flags2 & PABFLAG2_CIRCLELIST,
               checked = flags2 & PABFLAG2_CHECKEDLIST;
    // Must come first, because three set bits would also satisfy each of the pairs below and come
    // out as upper-roman.
    if (square && circle && checked) return "lower-alpha";
    if (checked && circle) return "upper-roman";
    if (checked && square) return "lower-roman";
    if (square && circle) return "upper-alpha";
    return "decimal";
}

// Gives the marker's CSS type and, for bullets, a picture to replace it. The type is written in
// both cases, so the marker has a shape even if the picture does not load.
void ListStyle(xml_properties *ctx, const Pab &p, CssText &out) {
    const char *type = nullptr;
    const char *image = nullptr;
    const bool outlook = ctx->feature_flags & XFEATURE_SUPPORT_OUTLOOK;
    if (p.flags & PABFLAG_BULLET) {
        // The bits are tested one after another, so a bullet with several of them set takes the
        // first match: circle, unchecked, square, then checked.
        const WORD f2 = p.flags2;
        if (f2 & PABFLAG2_CIRCLELIST) {
            type = "circle";
            image = ctx->circle_bullet_graphic;
        } else if (f2 & PABFLAG2_UNCHECKEDLIST) {
            type = "circle";
            image = outlook ? ctx->check_bullet_graphic : kUncheckedIcon;
        } else if (f2 & PABFLAG2_SQUARELIST) {
            type = "square";
            image = ctx->square_bullet_graphic;
        } else if (f2 & PABFLAG2_CHECKEDLIST) {
            type = "disc";
            image = outlook ? ctx->check_bullet_graphic : kCheckedIcon;
        } else {
            type = "disc";
            image = ctx->bullet_graphic;
        }
    } else if (p.flags & PABFLAG_NUMBEREDLIST) {
        type = NumberedType(p.flags2);
    } else {
        return;
    }
    // An EPUB page refers to no file outside its book (the built-in pictures are data) and
    // takes no empty reference.
    const bool epub = ctx->feature_flags & XFEATURE_PACKAGE;
    if (epub && image && strncasecmp(image, "data:", 5) != 0) image = nullptr;
    if (image && *image) {
        out.Add("list-style-type: %s; list-style-image: url('%s'); ", type, image);
        // Stays set in ctx for the definitions that follow, so the order of the walk affects the
        // text of later classes.
        ctx->list_image_used = 1;
    } else if (ctx->list_image_used && !epub) {
        // list-style-image is inherited in CSS. Once some list has a picture, a list without one
        // states an empty picture, so that it does not take over that of a list around it.
        out.Add("list-style-type: %s; list-style-image: url(''); ", type);
    } else {
        out.Add("list-style-type: %s; ", type);
    }
}

// The result is both the body of the class rule and the key under which FindSharedPabdef shares
// equal texts. The declarations must therefore come in a fixed order, and a later one overrides an
// earlier one for the same property.
void ClassDeclarations(Walk &w, const Pab &p, CssText &out) {
    xml_properties *ctx = w.ctx;
    LeftMargin(w, p, out);
    RightMargin(w, p, out);
    FirstLineIndent(ctx, p, out);
    if (ctx->feature_flags & XFEATURE_PACKAGE) {
        if (p.justify == JUSTIFY_RIGHT) out.Put("text-align: right;");
        if (p.justify == JUSTIFY_CENTER) out.Put("text-align: center;");
        if (p.justify == JUSTIFY_BLOCK) out.Put("text-align: justify;");
    }
    // EPUB style sheets may not set the direction (the paragraph's element gives it).
    const bool epub = ctx->feature_flags & XFEATURE_PACKAGE;
    // The direction is left unstated until the first right-to-left definition. After it,
    // left-to-right ones say so explicitly, since direction is inherited. rtl_seen is noted for
    // EPUB too, although nothing is written there.
    if (p.flags2 & PABFLAG2_RTL) {
        if (!epub) out.Put("direction: rtl;");
        ctx->rtl_seen = 1;
    } else if (ctx->rtl_seen && !epub) {
        out.Put("direction: ltr;");
    }
    if (p.List() && !(ctx->feature_flags & XFEATURE_SUPPORT_OUTLOOK)) {
        // Zeroes the margins first and lets Spacing override them: with before at 2, "margin-top:
        // 1em" follows "margin-top: 0" and wins. Swapping the two would lose the paragraph's
        // spacing.
        out.Put("margin-top: 0; margin-bottom: 0; ");
        if (p.lineSpacing || p.before || p.after) Spacing(ctx, p, true, out);
    }
    if (!StandardFontTags(ctx) && (p.flags & PABFLAG_PAGINATE_BEFORE)) out.Put("page-break-before:always; ");
    if (!p.List() && !StandardFontTags(ctx)) Spacing(ctx, p, false, out);
    ListStyle(ctx, p, out);
}

void RegisterClass(Walk &w, record_storage *definition, const Pab &p) {
    xml_properties *ctx = w.ctx;
    paragraph_styles *t = w.tables;
    // Done before the registry's limit is checked, so that a list is still recognised as one when
    // there is no room for its class.
    if (p.List()) AddToOrderedList(ctx, definition);
    // A local buffer; what is kept is the shared copy made below. Building the text may also set
    // rtl_seen and list_image_used in ctx, even if the class is then dropped.
    CssBuffer<XP_STYLE_BUFFER_SIZE> text;
    ClassDeclarations(w, p, text);
    if (Inline(ctx) && text.size() > 1 && text.c_str()[text.size() - 1] == ' ') text.Cut(text.size() - 1);
    if (t->class_count >= kClassRegistrySize) return;
    const WORD id = ConvertPABIDToMapping(ctx, p.id);
    // The mapped id fills the upper half and the position the lower: id 3 as the sixth class gives
    // 0x00030005. Sorting these numbers groups the classes by id and, within an id, by order of
    // registration.
    const DWORD key = DWORD(id) << 16 | t->class_count;
    DWORD *end = t->class_order + t->class_count;
    DWORD *at = std::upper_bound(t->class_order, end, key);
    // Moves the larger keys up one place to open a gap. The limit check above leaves room for the
    // one extra entry.
    std::memmove(at + 1, at, size_t(end - at) * sizeof *at);
    *at = key;
    t->class_text[t->class_count] = FindSharedPabdef(ctx, text.c_str());
    // The count moves last, because the key, the text and the id must all be stored under the same
    // position.
    t->class_id[t->class_count++] = id;
}

// ---- Cell border classes ("CSSBorders=") ----

void CellBorderClass(Walk &w, const record_storage *cell) {
    xml_properties *ctx = w.ctx;
    // The cell and its edges are noted before any early return: the margins of the definitions
    // inside the cell depend on them even if no border rule is made.
    w.last_cell[w.Level()] = const_cast<record_storage *>(cell);
    w.cell_left = NodeWord(cell, offsetof(CDTABLECELL, LeftMargin));
    w.cell_right = NodeWord(cell, offsetof(CDTABLECELL, RightMargin));
    int top, right, bottom, left;
    // Bit 0x02 selects the wider field with four bits a side; otherwise two bits a side are packed
    // in one byte. A byte of 0x30 and a wide value of 0x0300 both mean a top border of 3 and none
    // elsewhere, giving the key "3000".
    if (RecordByte(cell->data, cell->length, offsetof(CDTABLECELL, Flags)) & 0x02) {
        const WORD b = NodeWord(cell, offsetof(CDTABLECELL, v42Border));
        left = b & 0xF, right = (b >> 4) & 0xF, top = (b >> 8) & 0xF, bottom = (b >> 12) & 0xF;
    } else {
        const BYTE b = RecordByte(cell->data, cell->length, offsetof(CDTABLECELL, Border));
        left = b & 3, right = (b >> 2) & 3, top = (b >> 4) & 3, bottom = (b >> 6) & 3;
    }
    if (StandardFontTags(ctx)) return;
    char key[16];  // only its first four characters are compared and kept
    CellBorderKey(key, top, right, bottom, left);
    // Cells with the same borders share one rule, so a large table with uniform cells adds a
    // single entry.
    for (WORD i = 0; i < w.key_count; ++i)
        if (std::strncmp(w.keys[i], key, 4) == 0) return;
    if (w.key_count >= kCellBorderClasses) return;
    std::memcpy(w.keys[w.key_count++], key, 4);

    CssBuffer<512> rule;
    // The opening brace stays unclosed in the stored text; WriteRules adds the closing one.
    rule.Add("td.brdr%.4s {", key);
    if (top == right && top == bottom && top == left) {
        if (top)
            rule.Add("border:%dpx solid black", top);
        else
            rule.Put("border:none; ");
    } else {
        // Takes both complete texts, so each side is written even when it has no border, and none
        // is left to other style rules.
        const auto side = [&](const char *solid, const char *none, int width) {
            if (width)
                rule.Add(solid, width);
            else
                rule.Put(none);
        };
        side("border-top:%dpx solid black; ", "border-top:none; ", top);
        side("border-left:%dpx solid black; ", "border-left:none; ", left);
        side("border-right: %dpx solid black; ", "border-right:none; ", right);
        side("border-bottom: %dpx solid black; ", "border-bottom:none; ", bottom);
        // Takes off the last "; ", which CSS does not need before a closing brace. Both versions
        // of the last side end in these two characters, so the cut holds for either.
        rule.Cut(rule.size() - 2);
    }
    paragraph_styles *t = w.tables;
    // The rule is built in a local buffer, so a copy goes into the session's pool. The tables own
    // it until ReleaseParagraphTables frees it.
    char *copy = TavixAllocatePtrAndCopy(ctx->session, __LINE__, kTag, rule.c_str(), static_cast<int>(rule.size()));
    if (!copy || t->border_count >= kCellBorderClasses) {
        TavixDeallocatePtr(ctx->session, copy);
        return;
    }
    t->border_text[t->border_count] = copy;
    std::memcpy(t->border_key[t->border_count++], key, 4);
}

// ---- Text fonts ----

// Notes a text record whose font no earlier one had; past kTextFonts fonts the list is
// incomplete and the head walks the range itself.
void NoteTextFont(Walk &w, record_storage *r) {
    // The fonts and their first records are kept in two arrays under one index, in the order in
    // which the fonts first occur.
    paragraph_styles *t = w.tables;
    FONTID font = 0;
    if (!w.fonts.Next(r, &font) || !t->text_fonts_complete) return;
    for (WORD i = 0; i < t->text_font_count; ++i)
        if (t->text_font[i] == font) return;
    if (t->text_font_count >= kTextFonts) {
        // Once set to false, the flag also stops further entries, because a partial list would be
        // no use to the head.
        t->text_fonts_complete = false;
        return;
    }
    t->text_font_record[t->text_font_count] = r;
    t->text_font[t->text_font_count++] = font;
}

// ---- The walk ----

constexpr int kPrefetchDistance = 16;  // records

// One pass does several jobs for each record, in this order: hide facts, fonts, then table, layer
// and class handling. The first two come before the skip test, so text that belongs to a hidden
// definition still counts for them.
void StyleWalk(Walk &w) {
    xml_properties *ctx = w.ctx;
    paragraph_styles *t = w.tables;
    // The formula results live in ctx and outlast the tables, so those of an earlier pass must be
    // dropped here.
    ctx->hide_formula_count = 0;
    record_storage *r = ctx->current_record;
    t->text_font_count = 0;
    // The range is stored with the fonts, so that a reader can tell which records the list stands
    // for.
    t->text_fonts_from = r;
    t->text_fonts_to = ctx->end_record;
    t->text_fonts_complete = true;
    record_storage *skipTo = nullptr;  // the classes skip a hidden definition's own text
    // The walk reads nearly every record's data (the text records' fonts): it asks for the
    // data of a record some way ahead, which a large body's walk would otherwise wait for.
    const record_storage *ahead = r;
    for (int i = 0; i < kPrefetchDistance && ahead; ++i) ahead = ahead->next;
    while (stream::InRange(ctx, r)) {
        record_storage *next = r->next;
        if (ahead) {
            // Just a hint to the processor: it changes no result, and the loop would work without
            // it.
            __builtin_prefetch(ahead->data);
            ahead = ahead->next;
        }
        // Must run before Decide. If a decision completes the facts, the flag stops this step for
        // the remaining records, which would otherwise be entered twice.
        if (!w.facts_done) {
            HideFacts(w, r);
            w.facts_next = next;
        }
        NoteTextFont(w, r);
        if (skipTo) {
            if (r != skipTo) {
                r = next;
                continue;
            }
            // The resume record itself is handled normally. It may be the next definition or a
            // table start, which must not be lost.
            skipTo = nullptr;
        }
        const WORD s = r->signature;
        if (s == SIG_CD_PRETABLEBEGIN) {
            const BYTE kind = RecordByte(r->data, r->length, offsetof(CDPRETABLEBEGIN, ViewerType));
            const DWORD flags = NodeDword(r, offsetof(CDPRETABLEBEGIN, Flags));
            // These marks are set but not cleared during the walk, so one match anywhere in the
            // range is enough. ProcessXMLStyleBlock clears them beforehand.
            if (kind == 8) ctx->caption_tables_present = 1;
            if (kind == 4 || (kind == 5 && ((flags & 0x80) || (ctx->element_flags & XELEMENT_EXPAND_ALL))))
                ctx->tabbed_tables_present = 1;
        } else if (s == SIG_CD_V4HOTSPOTBEGIN || s == SIG_CD_BAR) {
            const WORD type = NodeWord(r, offsetof(CDHOTSPOTBEGIN, Type));
            if (s == SIG_CD_BAR || type == 12 || type == 13) ctx->collapsible_sections_present = 1;
        } else if (IsTableBegin(s)) {
            // Raised before the level is read, so that the paddings and the cell slot belong to
            // the new table. A second table at the same level overwrites the paddings of the
            // first.
            ctx->table_level = std::min<WORD>(ctx->table_level + 1, ZV_TABLE_LEVELS);
            const WORD level = w.Level();
            t->cell_padding[level][0] = NodeWord(r, offsetof(CDTABLEBEGIN, V4HorizInterCellSpace));
            t->cell_padding[level][1] = NodeWord(r, offsetof(CDTABLEBEGIN, V4VertInterCellSpace));
            // A definition between the table's start and its first cell must not be measured
            // against a cell of an earlier table at this level.
            w.last_cell[level] = nullptr;
        } else if (IsTableEnd(s)) {
            // Cleared while the level still names the table that is ending; after the decrement
            // this would wipe the outer table's cell.
            w.last_cell[w.Level()] = nullptr;
            // The level is unsigned, so an end without a beginning must not count below zero.
            if (ctx->table_level) --ctx->table_level;
        } else if (s == SIG_CD_BEGIN && NodeConstruct(r) == SIG_CD_LAYER) {
            ++ctx->layer_depth;
        } else if (s == SIG_CD_END && NodeConstruct(r) == SIG_CD_LAYER) {
            if (ctx->layer_depth) --ctx->layer_depth;
        } else if (IsTableCell(s)) {
            if (ctx->generation_flags & XGEN_CSS_BORDERS) CellBorderClass(w, r);
        } else if (s == SIG_CD_PABDEFINITION && (ctx->feature_flags & XFEATURE_RESTORE_CSS_REFS) && r->next &&
                   r->next->signature == SIG_CD_STYLENAME) {
            // Its paragraphs take their look from the named style.
        } else if (s == SIG_CD_PABDEFINITION) {
            const Pab p = ReadPab(r);
            record_storage *resume = nullptr;
            if (Decide(w, r, p, &resume) == Decision::Hidden) {
                // The records up to the resume point are still walked for their hide
                // facts and fonts.
                if (resume) skipTo = resume;
            } else {
                RegisterClass(w, r, p);
            }
        }
        r = next;
    }
}

// ---- The block ----

bool OutputEndsWithOpener(xml_properties *ctx) {
    // Finding the end first also puts the write cursor there. The length test then keeps the
    // comparison from starting before the buffer.
    const size_t end = stream::TextEnd(ctx);
    return end >= kStyleOpenLength && end <= ctx->buffer_size &&
           std::memcmp(ctx->output_buffer + end - kStyleOpenLength, kStyleOpen, kStyleOpenLength) == 0;
}

// Empties the tables of a block taken unfilled from the pool. The id and text arrays are
// read only below their counts, so only the counts and the arrays read without one (the
// list definitions end at an empty slot; the cell paddings) are cleared: about a tenth of
// the block.
void ClearParagraphStyles(paragraph_styles *t) {
    // border_count is not named here, so it depends on lying behind list_definitions, within the
    // cleared part. A new field that is read before it is written must stand there too, or be
    // cleared by name.
    t->hide_if_count = t->hidden_count = t->class_count = t->shared_count = 0;
    std::memset(static_cast<void *>(&t->list_definitions), 0,
                sizeof(paragraph_styles) - offsetof(paragraph_styles, list_definitions));
}

// Call after OutputEndsWithOpener has said yes, since the length is subtracted unchecked. The
// bytes are zeroed because TextEnd finds the end of the text by its NUL.
void CutOpener(xml_properties *ctx) {
    const size_t end = stream::TextEnd(ctx);
    std::memset(ctx->output_buffer + end - kStyleOpenLength, 0, kStyleOpenLength);
    ctx->write_cursor = ctx->output_buffer + end - kStyleOpenLength;
}

// Appends to the opener already written. The first failing status ends each loop and is returned,
// so a full buffer does not lead to further writes.
WORD WriteRules(xml_properties *ctx) {
    const paragraph_styles *t = ctx->style_tables;
    // Line breaks are left out under quoted-printable, whatever the newline flags say.
    const bool newlines = (ctx->generation_flags & (XGEN_NEWLINES_LF | XGEN_NEWLINES_CRLF)) &&
                          !(ctx->encoding_flags & XENC_QUOTED_PRINTABLE);
    WORD status = newlines ? strcat_shift(ctx, XBUF_OUTPUT, "\n") : 0;
    for (WORD i = 0; !status && i < t->class_count; ++i) {
        const char *text = t->class_text[i];
        // A definition without declarations, or one whose text could not be stored, gets no rule.
        // Its position stays in use, as class_order points to it.
        if (text && *text) {
            const WORD id = t->class_id[i];
            // The element must match the one the paragraphs use, or the rule will not apply. A
            // numbered list with id 3 gives "ol.pabid3 {...}", a plain paragraph "div.pabid3
            // {...}" or "p.pabid3 {...}".
            const char *element = OrderedList(ctx, id) ? "ol" : UnorderedList(ctx, id) ? "ul" : UsePTags(ctx) ? "p" : "div";
            status = sprintf_shift(ctx, XBUF_OUTPUT, "%s.pabid%u {%s}", element, unsigned(id), text);
            if (!status && newlines) status = strcat_shift(ctx, XBUF_OUTPUT, "\n");
        }
        // A table of many classes may outgrow the event block, so the flush point is tested at the
        // first class and every hundredth after it. Renders without an event block skip this.
        if (!status && i % 100 == 0 && ctx->event_block_size) status = stream::FlushCheck(ctx);
    }
    // The cell border classes that table cells name (class='brdr3000'): each stored rule
    // text lacks only its closing brace.
    for (WORD i = 0; !status && i < t->border_count; ++i) {
        if (!t->border_text[i]) continue;
        status = sprintf_shift(ctx, XBUF_OUTPUT, "%s}", t->border_text[i]);
        if (!status && newlines) status = strcat_shift(ctx, XBUF_OUTPUT, "\n");
    }
    if (!status && (t->class_count || t->border_count)) status = strcat_shift(ctx, XBUF_OUTPUT, "</style>");
    return status;
}

WORD CloseBlock(xml_properties *ctx) {
    const bool standard = StandardFontTags(ctx);
    const paragraph_styles *t = ctx->style_tables;
    if ((standard && !(ctx->structure_flags & XSTRUCT_HYBRID_FONT_TAGS)) ||
        (standard || (!t->class_count && !t->border_count))) {
        // An opener with no rules to follow is taken back, so the page gets no empty style
        // element. It must happen before anything else is written, since just the very end of the
        // text is compared.
        if (OutputEndsWithOpener(ctx)) CutOpener(ctx);
        return 0;
    }
    // Inline styles had no opener written. The class texts stay in the tables, where PabClassText
    // finds them for the paragraphs.
    return Inline(ctx) ? 0 : WriteRules(ctx);
}

}  // namespace

// Sets up fresh tables, writes the opener, walks the range and then writes the rules or removes
// the opener. The tables stay in ctx for the render until ReleaseParagraphTables is called.
WORD ProcessXMLStyleBlock(xml_properties *ctx) {
    if (!ctx || !ctx->session) return 0;
    if (debug_level > 2) AddInLogMessageText("PrXMLStr - Step 3", 0);
    // Frees the tables of an earlier run before the pointer is replaced, so the function can be
    // called again on the same ctx.
    ReleaseParagraphTables(ctx);
    auto *tables = reinterpret_cast<paragraph_styles *>(
        TavixAllocatePtr(ctx->session, __LINE__, kTag, static_cast<int>(sizeof(paragraph_styles)), 0));
    if (!tables) return 0;  // no classes: paragraphs render without them
    ClearParagraphStyles(tables);
    ctx->style_tables = tables;
    ctx->table_level = 0;
    ctx->layer_depth = 0;
    stream::TextEnd(ctx);
    // A failure here is held back until after the walk, because the render still needs the classes
    // and hide facts; it just keeps CloseBlock from running.
    WORD status = Inline(ctx) ? 0 : strcat_shift(ctx, XBUF_OUTPUT, kStyleOpen);
    ctx->caption_tables_present = ctx->tabbed_tables_present = ctx->collapsible_sections_present = 0;

    Walk walk{ctx, tables};
    StyleWalk(walk);
    CompleteHideFacts(walk);  // the render reads the hide formulas of the whole range
    // A range that ends inside a table or layer leaves these counts raised, and the render must
    // start from zero.
    ctx->table_level = 0;
    ctx->layer_depth = 0;
    stream::TextEnd(ctx);
    if (!status) status = CloseBlock(ctx);
    return status;
}

namespace {

// All three steps belong together: neither pointer may go on referring to rules that have been
// deleted.
void ReleaseNamedStyles(xml_properties *ctx) {
    DeleteCSSRules(ctx->named_style_rules);
    ctx->named_style_rules = nullptr;
    ctx->current_named_style = nullptr;
}

}  // namespace

// Turns the style name records into rules that FindNamedStyle can look up by paragraph id. It
// reads to the end of the list without regard to end_record, stops after kNamedStyles rules and
// returns 0 on every path.
WORD PreLoadCSSFromXMLStream(xml_properties *ctx) {
    if (!ctx || !ctx->session) return 0;
    ReleaseNamedStyles(ctx);
    WORD count = 0;
    for (record_storage *r = ctx->current_record; r && count < kNamedStyles; r = r->next) {
        if (r->signature != SIG_CD_STYLENAME) continue;
        // One byte longer than the record's field and filled with zeros, so the name ends in a NUL
        // even when it takes up the whole field.
        char name[sizeof(CDSTYLENAME::StyleName) + 1] = "";
        // Both limits guard against a short record: one that ends before the name copies 0 bytes
        // from a position still within its data, and the name stays empty.
        std::memcpy(name, r->data + std::min<DWORD>(r->length, offsetof(CDSTYLENAME, StyleName)),
                    std::min<DWORD>(sizeof name - 1, r->length > offsetof(CDSTYLENAME, StyleName)
                                                         ? r->length - offsetof(CDSTYLENAME, StyleName)
                                                         : 0));
        if (name[0] == '[') continue;
        char element[sizeof name], className[sizeof name];
        // Splits at the first dot: "p.note" gives element "p" and class "note". Without a dot the
        // whole name is the element and the class is empty.
        const char *dot = std::strchr(name, '.');
        const size_t elementLength = dot ? static_cast<size_t>(dot - name) : std::strlen(name);
        std::snprintf(element, sizeof element, "%.*s", int(elementLength), name);
        std::snprintf(className, sizeof className, "%s", dot ? dot + 1 : "");
        auto *rule = new _CSSRules;
        if (!rule) return 0;
        rule->AddSelector(element, className, 0);
        rule->pabid = NodeWord(r, offsetof(CDSTYLENAME, PABID));
        // The font follows the fixed part of the record and is read just when this bit says that
        // it is there.
        if (NodeDword(r, offsetof(CDSTYLENAME, Flags)) & 0x00000001) {
            rule->font = NodeDword(r, sizeof(CDSTYLENAME));
            const BYTE colour = FONT_COLOR(rule->font);
            // The colour is an index and the table is finite, so an index beyond it gives 0
            // instead of a read past the end.
            rule->rgb = colour < RGB_TABLE_COLORS ? RGB_TABLE[colour] : 0;
        }
        // Made with the first rule, so a stream without usable style names leaves the pointer
        // NULL, which FindNamedStyle takes as "none".
        if (!ctx->named_style_rules) ctx->named_style_rules = new _CSSSRuleHeader;
        if (!ctx->named_style_rules) {
            delete rule;
            return 0;
        }
        ctx->named_style_rules->AddRuleToOther(rule);
        ++count;
    }
    return 0;
}

const _CSSRules *FindNamedStyle(const xml_properties *ctx, WORD id) {
    const _CSSSRuleHeader *rules = ctx ? ctx->named_style_rules : nullptr;
    if (!rules) return nullptr;
    // The rules keep the ids as read, so both sides are mapped at each lookup. Two ids that map to
    // the same number find the same style.
    const WORD mapped = ConvertPABIDToMapping(ctx, id);
    for (const _CSSRules *rule = rules->others; rule; rule = rule->next)
        if (ConvertPABIDToMapping(ctx, rule->pabid) == mapped) return rule;
    return nullptr;
}

void ReleaseStyleTables(xml_properties *ctx) {
    if (!ctx) return;
    ReleaseNamedStyles(ctx);
    ReleaseParagraphTables(ctx);
}

namespace {
void ReleaseParagraphTablesImpl(xml_properties *ctx) {
    if (!ctx->style_tables) return;
    paragraph_styles *t = ctx->style_tables;
    // Frees the texts before the block that holds their pointers. The class_text entries are not
    // freed: they point into shared or to a constant empty string, and freeing them would release
    // a text twice.
    for (WORD i = 0; i < t->shared_count; ++i) TavixDeallocatePtr(ctx->session, t->shared[i]);
    for (WORD i = 0; i < t->border_count; ++i) TavixDeallocatePtr(ctx->session, t->border_text[i]);
    TavixDeallocatePtr(ctx->session, t);
    // Makes a second call harmless and lets the lookups report that nothing is there.
    ctx->style_tables = nullptr;
}
}  // namespace

void ReleaseParagraphTables(xml_properties *ctx) {
    if (ctx) ReleaseParagraphTablesImpl(ctx);
}

// A spacing of 2 means double and any other nonzero value one and a half. With before at 2 and
// after at 1, the margins come out as 1em and 0.5em.
void AppendParagraphSpacing(const xml_properties *ctx, WORD lineSpacing, WORD before, WORD after, bool list,
                            CssText &out) {
    if (lineSpacing == 2)
        out.Put(list ? "line-height: 200%; " : "line-height: 2em; ");
    else if (lineSpacing)
        out.Put(list ? "line-height: 150%; " : "line-height: 1.5em; ");
    // Lists rendered with p tags state zero margins outright, because browsers give such elements
    // margins of their own. Elsewhere a zero writes nothing.
    const bool zero = list && UsePTags(ctx);
    const auto margin = [&](const char *side, WORD value) {
        if (value == 2)
            out.Add("margin-%s: 1em; ", side);
        else if (value)
            out.Add("margin-%s: 0.5em; ", side);
        else if (zero)
            out.Add("margin-%s: 0em; ", side);
    };
    margin("top", before);
    margin("bottom", after);
}

WORD ConvertPABIDToMapping(const xml_properties *ctx, WORD id) {
    return ctx ? MappedParagraphId(ctx->pabid_old, ctx->pabid_new, ctx->pabid_count, id) : id;
}

int PABIDIsMapped(const xml_properties *ctx, WORD id) {
    // The binary search requires pabid_old to be in ascending order.
    return ctx && ctx->pabid_old && std::binary_search(ctx->pabid_old, ctx->pabid_old + ctx->pabid_count, id);
}

// Expects an id that is already mapped, as the list holds mapped ones. Before the tables exist
// nothing counts as hidden.
int PABIDIsHidden(const xml_properties *ctx, WORD id) {
    const paragraph_styles *t = ctx ? ctx->style_tables : nullptr;
    return t && InList(t->hidden, t->hidden_count, id);
}

int PABIDHasHideFlag(const xml_properties *ctx, WORD id) {
    const paragraph_styles *t = ctx ? ctx->style_tables : nullptr;
    return t && InList(t->hide_if, t->hide_if_count, id);
}

int PABIDHasHideFormula(const xml_properties *ctx, WORD id, WORD *position) {
    // Reports the first entry for the id. *position is written just on a match, so a caller must
    // test the result before using it.
    if (!ctx) return 0;
    const WORD count = std::min<WORD>(ctx->hide_formula_count, kHideListSize);
    for (WORD i = 0; i < count; ++i)
        if (ctx->hide_formula_ids[i] == id) {
            if (position) *position = i;
            return 1;
        }
    return 0;
}

// Keeps one copy of each distinct text, so many definitions with the same look cost one string.
// The result is never NULL, but it may be empty if there are no tables, no room or no memory. It
// stays valid until the tables are released.
const char *FindSharedPabdef(xml_properties *ctx, const char *text) {
    paragraph_styles *t = ctx ? ctx->style_tables : nullptr;
    if (!t || !text) return "";
    for (WORD i = 0; i < t->shared_count; ++i)
        if (std::strcmp(t->shared[i], text) == 0) return t->shared[i];
    if (t->shared_count >= kSharedStyleTexts) return "";
    char *copy = TavixAllocatePtrAndCopy(ctx->session, __LINE__, kTag, text, static_cast<int>(std::strlen(text)));
    if (!copy) return "";
    t->shared[t->shared_count++] = copy;
    return copy;
}

// Takes bulleted lists as well as numbered ones; FindList tells them apart by their flags. Slots
// fill from the front without gaps, which the searches rely on to stop early. When all are taken,
// the definition is left out.
void AddToOrderedList(xml_properties *ctx, record_storage *definition) {
    paragraph_styles *t = ctx ? ctx->style_tables : nullptr;
    if (!t || !definition) return;
    for (record_storage *&slot : t->list_definitions) {
        if (slot == definition) return;
        if (!slot) {
            slot = definition;
            return;
        }
    }
}

namespace {
record_storage *FindList(const xml_properties *ctx, WORD id, WORD flag) {
    const paragraph_styles *t = ctx ? ctx->style_tables : nullptr;
    if (!t) return nullptr;
    const WORD mapped = ConvertPABIDToMapping(ctx, id);
    for (record_storage *slot : t->list_definitions) {
        if (!slot) break;
        // The first definition with the id settles the answer: if it is a list of the other kind,
        // the result is NULL and later slots are not tried.
        if (NodeWord(slot, offsetof(CDPABDEFINITION, PABID)) == mapped)
            return (NodeWord(slot, offsetof(CDPABDEFINITION, Flags)) & flag) ? slot : nullptr;
    }
    return nullptr;
}
}  // namespace

record_storage *OrderedList(const xml_properties *ctx, WORD id) { return FindList(ctx, id, PABFLAG_NUMBEREDLIST); }
record_storage *UnorderedList(const xml_properties *ctx, WORD id) { return FindList(ctx, id, PABFLAG_BULLET); }

// Expects a mapped id, like those the classes were registered under. The text belongs to the
// tables and must not be freed by the caller.
const char *PabClassText(const xml_properties *ctx, WORD id, int *found) {
    if (found) *found = 0;
    const paragraph_styles *t = ctx ? ctx->style_tables : nullptr;
    if (!t || !t->class_count) return nullptr;
    // The id's first class: its entries sort by position.
    const DWORD *end = t->class_order + t->class_count;
    // The id with position 0 is the smallest key it can have. For id 3 registered at positions 2
    // and 5, the search for 0x00030000 lands on 0x00030002, the earlier one.
    const DWORD *at = std::lower_bound(t->class_order, end, DWORD(id) << 16);
    // An unknown id gets the first class's text with *found left at 0, so callers that must tell
    // the two apart have to pass found.
    if (at == end || (*at >> 16) != id) return t->class_text[0];
    if (found) *found = 1;
    // The cast keeps the lower 16 bits of the key, which are the position.
    return t->class_text[WORD(*at)];
}

// Writes the sides in the order top, right, bottom, left, the same order the class names use. A
// width of 12 takes two characters, so four sides up to 15 need as many as nine bytes with the
// NUL.
void CellBorderKey(char *key, int top, int right, int bottom, int left) {
    for (const int width : {top, right, bottom, left}) {
        if (width >= 10) *key++ = '1';
        *key++ = static_cast<char>('0' + width % 10);
    }
    *key = '\0';
}

// Compares four characters, the part that was stored. The text returned still lacks its closing
// brace, so it serves as a sign that the class exists more than as a finished rule.
const char *FindCellBorderClass(const xml_properties *ctx, const char *key) {
    const paragraph_styles *t = ctx ? ctx->style_tables : nullptr;
    if (!t || !key) return nullptr;
    for (WORD i = 0; i < t->border_count; ++i)
        if (std::strncmp(t->border_key[i], key, 4) == 0) return t->border_text[i];
    return nullptr;
}
