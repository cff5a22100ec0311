// The body walk: the sibling loop on a stack of frames, the element table, the shared steps
// and the handlers of the inline, body, link, image, rule and table elements.
#include "import/html/body_walk.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "toolkit/css/css_rules.h"
#include "import/html/element_slots.h"
#include "import/html/font_mapping.h"
#include "import/html/import_context.h"
#include "import/html/in_page_targets.h"
#include "import/html/paragraph_settings.h"
#include "import/html/record_list.h"
#include "import/html/style_lookup.h"
#include "import/html/table_limits.h"
#include "import/html/table_marks.h"
#include "import/html/tag_dictionary.h"
#include "import/html/text_runs.h"
#include "import/html/tree_queries.h"
#include "toolkit/api/rtchunk.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/chunk/chunk_actions.h"
#include "toolkit/chunk/chunk_context.h"
#include "toolkit/chunk/chunk_engine.h"
#include "toolkit/chunk/paragraph_defs.h"
#include "toolkit/records/attribute_readers.h"
#include "toolkit/records/colors.h"
#include "toolkit/records/generator_support.h"
#include "toolkit/records/record_generators.h"
#include "toolkit/records/record_storage.h"
#include "toolkit/session/pool.h"
#include "toolkit/session/session.h"
#include "toolkit/session/utilities.h"
#include "zvp/addin.h"
#include "zvp/item.h"
#include "zvp/status.h"

namespace {

constexpr STATUS kNoMemory = 263;
constexpr STATUS kUnavailable = 257;
constexpr LONG kParagraphTextLimit = 16000;
constexpr WORD kDeepest = 0xFFFF;

TavixRTItem *ItemOf(const chunk_context *chunk) { return chunk ? zvgen::ContextItem(chunk) : nullptr; }

const BYTE *TextTemplate(const chunk_context *chunk) {
    TavixRTItem *item = ItemOf(chunk);
    return item && item->priv ? item->priv->text_record_template : nullptr;
}

void Log(const char *format, const char *name = nullptr) {
    if (name)
        AddInLogMessageText(format, 0, name);
    else
        AddInLogMessageText("%s", 0, format);
}

const char *ClassOf(Node *node) { return FindAttrValuePtr(node, "class"); }

// ---- Records built in place ----

STATUS WriteFixedRecord(html_import_context *context, WORD signature, WORD length) {
    BYTE record[16] = {};
    record[0] = static_cast<BYTE>(signature);
    record[1] = static_cast<BYTE>(signature >> 8);
    record[2] = static_cast<BYTE>(length);
    record[3] = static_cast<BYTE>(length >> 8);
    return CopyCDUpdatedToRec(record, signature, length, context);
}

STATUS WriteHorizontalRule(html_import_context *context) {
    // Fit to window, no 3D shadow, 100 percent wide, 25 twips high, default colours.
    const BYTE rule[16] = {0xC9, 0xFF, 0x10, 0x00, 0x0D, 0x00, 0x00, 0x00,
                           0x64, 0x00, 0x19, 0x00, 0xFF, 0xFF, 0xFF, 0xFF};
    return CopyCDUpdatedToRec(rule, SIG_CD_HRULE, sizeof rule, context);
}

// ---- Handlers ----

walk_outcome LineBreak(chunk_context *chunk, html_import_context *context, walk_frame *frame) {
    Node *node = frame->node;
    if (context->paragraph_text_bytes > kParagraphTextLimit) {
        walk_store_status(context, WriteParagraphBreak(chunk, context));
        return WALK_CHILDREN;
    }
    Node *parent = node->parent;
    const bool lastChild = !node->next;
    const bool endsBlock = (lastChild && ElementIs(parent, "div")) ||
                           (lastChild && ElementIs(parent, "span") && !parent->next && ElementIs(parent->parent, "div")) ||
                           IsParagraphBlock(node->next);
    if (endsBlock) {
        if (context->insert_after && !IsTextSignature(context->insert_after->signature))
            walk_store_status(context, WriteEmptyRun(chunk, context));
        return WALK_CHILDREN;
    }
    walk_store_status(context, WriteLineBreakRun(chunk, context));
    return WALK_CHILDREN;
}

walk_outcome FontBefore(chunk_context *chunk, html_import_context *context, walk_frame *frame) {
    TavixRTItem *item = ItemOf(chunk);
    if (context->font_level > 9) context->font_level = 9;
    context->font_color_text[0] = '\0';
    FONTID font = context->font_stack[context->font_level];
    SetItemTextFont(item, font);
    for (AttVal *a = frame->node->attributes; a; a = a->next) {
        if (!a->attribute || !a->value) continue;
        if (strcasecmp(a->attribute, "face") == 0) {
            int found = 0;
            const BYTE face = FaceIdFromFaceName(context, item, a->value, &found);
            if (found) FONT_SET_FACE(font, face);
        } else if (strcasecmp(a->attribute, "size") == 0) {
            const char *v = a->value;
            const bool relative = v[0] == '+' || v[0] == '-';
            const BYTE size = PointSizeFromHTMLSize(context, std::atoi(relative ? v + 1 : v), v[0], FONT_SIZE(font));
            FONT_SET_SIZE(font, size);
        } else if (strcasecmp(a->attribute, "color") == 0) {
            std::snprintf(context->font_color_text, sizeof context->font_color_text, "%s", a->value);
        }
    }
    // The colour the text after this font takes is that of the nearest coloured font around
    // it: kept as the walk enters and leaves fonts, never searched for up the tree.
    frame->colour_around_font = context->open_font_colour;
    if (const char *colour = FindAttrValuePtr(frame->node, "color")) context->open_font_colour = colour;
    SetItemTextFont(item, font);
    if (context->font_level < 9) ++context->font_level;
    context->font_stack[context->font_level] = font;
    return WALK_CHILDREN;
}

void FontAfter(chunk_context *chunk, html_import_context *context, walk_frame *frame) {
    if (context->font_level > 9) context->font_level = 9;
    if (context->font_level > 0) --context->font_level;
    SetItemTextFont(ItemOf(chunk), context->font_stack[context->font_level]);
    context->open_font_colour = frame->colour_around_font;
    std::snprintf(context->font_color_text, sizeof context->font_color_text, "%s",
                  context->open_font_colour ? context->open_font_colour : "");
}

walk_outcome StyleBefore(chunk_context *, html_import_context *context, walk_frame *frame) {
    AttVal *type = FindAttr(frame->node, "type");
    if (!type || !type->value || !type->value[0] || strcasecmp(type->value, "text/css") == 0) context->in_style = 1;
    return WALK_CHILDREN;
}

// The style sheet ends with its element: text after it is body text again.
void StyleAfter(chunk_context *, html_import_context *context, walk_frame *) { context->in_style = 0; }

walk_outcome LinkBefore(chunk_context *chunk, html_import_context *context, walk_frame *frame) {
    Node *node = frame->node;
    frame->inner_link = context->link_open ? 1 : 0;
    if (context->link_open && !(FindAttr(node, "name") && !FindAttr(node, "href"))) return WALK_CHILDREN;
    if (const BYTE *templ = TextTemplate(chunk)) {
        std::memcpy(&frame->font_before_link, templ + 4, sizeof frame->font_before_link);
        frame->font_before_link_set = 1;
    }
    if (gHtmlElementSlots.import_hotspot) {
        const WORD depth = frame->depth < kDeepest ? frame->depth + 1 : kDeepest;
        walk_store_status(context, gHtmlElementSlots.import_hotspot(chunk, context, node, depth));
    } else {
        ReportMissingImporter(context, WALK_MISSING_LINKS, "Link import");
    }
    return WALK_CHILDREN;
}

void LinkAfter(chunk_context *chunk, html_import_context *context, walk_frame *frame) {
    // The hotspot ends with the a that opened it, not with an a inside it.
    // A link whose generator closed its own hotspot (or opened none) gets no end here.
    if (context->link_open && !frame->inner_link) {
        if (!context->link_closed) {
            walk_store_status(context, GenerateLinkEnd(chunk, SIG_CD_V4HOTSPOTEND));
            // Text after the link is no part of it: the run that follows the hotspot (and
            // the runs that begin the next paragraphs) take the font in force before it.
            TavixRTItem *item = ItemOf(chunk);
            if (frame->font_before_link_set && item && item->priv)
                std::memcpy(item->priv->text_record_template + 4, &frame->font_before_link,
                            sizeof frame->font_before_link);
            walk_store_status(context, WriteEmptyRun(chunk, context));
        }
        context->link_open = 0;
        context->link_closed = 0;
    }
    context->font_color_text[0] = '\0';
    context->suppress_text = 0;
}

walk_outcome BodyBefore(chunk_context *chunk, html_import_context *context, walk_frame *frame) {
    context->in_head = 0;
    const char *colour = FindAttrValuePtr(frame->node, "bgcolor");
    if (!colour || !colour[0] || strcasecmp(colour, "transparent") == 0) return WALK_CHILDREN;
    WORD index = 0;
    DWORD rgb = 0;
    if (ParseColorString(colour, &index, &rgb) != 0) return WALK_CHILDREN;
    TavixRTItem *item = ItemOf(chunk);
    const NOTEHANDLE note = chunk ? zvgen::ContextNote(chunk) : 0;
    if (!item || !note) return WALK_CHILDREN;
    BYTE record[8] = {static_cast<BYTE>(SIG_CD_COLOR), 8, 0x01, 0x00, static_cast<BYTE>(rgb),
                      static_cast<BYTE>(rgb >> 8), static_cast<BYTE>(rgb >> 16), 0};
    DWORD length = sizeof record;
    const BYTE *canonical = item->ConvertToCanonicalData(record, SIG_CD_COLOR, &length);
    if (!canonical) {
        walk_store_status(context, kNoMemory);
        return WALK_CHILDREN;
    }
    context->canonical_record = const_cast<BYTE *>(canonical);
    context->canonical_length = length;
    // One paper colour: an older item would stay the one read.
    NSFItemDelete(note, "$PaperColorEx", 13);
    walk_store_status(context, NSFItemAppend(note, ITEM_SUMMARY, "$PaperColorEx", 13, TYPE_COMPOSITE, canonical, length));
    context->paper_color_number = index;
    walk_store_status(context, NSFItemSetNumber(note, "$PaperColor", &context->paper_color_number));
    return WALK_CHILDREN;
}

walk_outcome SkipContent(chunk_context *, html_import_context *context, walk_frame *) {
    context->skip_children = 1;
    return WALK_CHILDREN;
}

const char kPassthruClass[] = "NotesPassthruHTML";

walk_outcome SpanBefore(chunk_context *, html_import_context *context, walk_frame *frame) {
    if (context->in_passthru) return WALK_CHILDREN;
    const char *cls = ClassOf(frame->node);
    if (cls && std::strcmp(cls, kPassthruClass) == 0) {
        context->in_passthru = 1;
        WriteFixedRecord(context, SIG_CD_HTMLBEGIN, 8);
    }
    return WALK_CHILDREN;
}

void SpanAfter(chunk_context *, html_import_context *context, walk_frame *frame) {
    const char *cls = ClassOf(frame->node);
    if (!context->in_passthru || !cls || std::strcmp(cls, kPassthruClass) != 0) return;
    context->in_passthru = 0;
    for (Node *n = frame->node->parent; n; n = n->parent) {
        if (!ElementIs(n, "span")) continue;
        const char *outer = ClassOf(n);
        if (!outer) continue;
        if (std::strcmp(outer, kPassthruClass) == 0) context->in_passthru = 1;
        break;
    }
    if (!context->in_passthru) WriteFixedRecord(context, SIG_CD_HTMLEND, 8);
}

walk_outcome ImageBefore(chunk_context *chunk, html_import_context *context, walk_frame *frame) {
    if (context->skip_next_image) {
        context->skip_next_image = 0;
        return WALK_CHILDREN;
    }
    if (gHtmlElementSlots.import_graphic) {
        const WORD depth = frame->depth < kDeepest ? frame->depth + 1 : kDeepest;
        walk_store_status(context, gHtmlElementSlots.import_graphic(chunk, context, frame->node, depth));
    } else {
        ReportMissingImporter(context, WALK_MISSING_IMAGES, "Image import");
    }
    return WALK_CHILDREN;
}

walk_outcome RuleBefore(chunk_context *chunk, html_import_context *context, walk_frame *frame) {
    const char *cls = ClassOf(frame->node);
    if (cls && std::strncmp(cls, "RTSection", 9) == 0) return WALK_CHILDREN;
    walk_store_status(context, WriteEmptyRun(chunk, context));
    walk_store_status(context, WriteHorizontalRule(context));
    walk_store_status(context, WriteEmptyRun(chunk, context));
    return WALK_CHILDREN;
}

walk_outcome TableBefore(chunk_context *chunk, html_import_context *context, walk_frame *frame) {
    Node *table = frame->node;
    if (context->table_level > 0 && gHtmlElementSlots.is_table_representing_tab(context, table, nullptr))
        return WALK_PASS_OVER;
    if (IsSectionDiv(context, table, nullptr, nullptr, nullptr, nullptr, nullptr) || !table->content)
        return WALK_PASS_OVER;
    if (!gHtmlElementSlots.generate_sparse_table) {
        ReportMissingImporter(context, WALK_MISSING_TABLES, "Table import");
        return WALK_CHILDREN;
    }
    // Deeper tables were refused when the document was checked; their content stays in the flow.
    if (context->table_level < 0 || context->table_level >= IMPORT_TABLE_LEVELS) return WALK_CHILDREN;

    global_adjustable_table = 0;
    global_hideformula_table = 0;
    Node *first = table->content;
    if (ElementIs(first, "colgroup") && first->next) first = first->next;
    gHtmlElementSlots.count_rows_and_columns(context, first, &context->table_rows, &context->table_columns);

    const LONG level = ++context->table_level;
    context->table_saved_pab_ids[level] = ReferenceInForce(chunk);
    // What the cells' blocks and lists leave in force is theirs: the template as the table
    // began comes back at its end.
    KeepLevelAround(chunk, frame);
    ClearTableGrid(context, level);
    gHtmlElementSlots.check_spans(context, table->content);

    char *caller = context->properties;
    char *grown = TableProperties(context, table, "");
    if (!grown) {
        ReportImportOutOfMemory(context, __LINE__);
        walk_note_failure(context, kNoMemory);
    } else {
        context->properties = grown;
    }
    const WORD depth = frame->depth < kDeepest ? frame->depth + 1 : kDeepest;
    walk_store_status(context, gHtmlElementSlots.generate_sparse_table(context->table_columns, context->table_rows,
                                                                        context, chunk, table, depth));
    context->properties = caller;
    TavixDeallocatePtr(context->session, grown);
    context->insert_after = context->last_record;
    frame->handed_on = 1;
    return WALK_CHILDREN;
}

// The table generator closes a table with a paragraph of the reference in force before it,
// right after the table's end; the cell's content after a nested table goes in before that
// paragraph. In a list item it would be an empty item at the end of the cell: it takes a
// definition of the item's indent that is no item. What follows the table goes on in the
// item's paragraph.
void EndNestedTableInItem(chunk_context *chunk, html_import_context *context, record_storage *end, WORD saved) {
    if (!end || !InListItemParagraph(chunk)) return;
    record_storage *paragraph = end->next;
    record_storage *reference = paragraph ? paragraph->next : nullptr;
    if (!paragraph || paragraph->signature != SIG_CD_PARAGRAPH || !reference ||
        reference->signature != SIG_CD_PABREFERENCE || RecordPabId(reference) != saved || reference->length < 4)
        return;
    const WORD id = WriteDefinitionOutsideList(chunk, context, 0);
    reference->data[2] = static_cast<BYTE>(id);
    reference->data[3] = static_cast<BYTE>(id >> 8);
    context->insert_after = end;
    SetReferenceInForce(chunk, saved);
}

void TableAfter(chunk_context *chunk, html_import_context *context, walk_frame *frame) {
    if (!frame->handed_on) return;
    if (frame->level_around_set) *DefinitionTemplate(chunk) = frame->level_around;
    const LONG level = context->table_level;
    record_storage *resume = nullptr;
    if (level > 0 && level <= IMPORT_TABLE_LEVELS) {
        resume = context->table_resume_records[level];
        if (resume) {
            context->insert_after = resume;
            context->table_resume_records[level] = nullptr;
        }
        --context->table_level;
    }
    if (context->table_level >= 1) {
        // A nested table: the cell around it goes on in the paragraph in force before it.
        if (level > IMPORT_TABLE_LEVELS) return;
        if (const WORD saved = context->table_saved_pab_ids[level]) {
            SetReferenceInForce(chunk, saved);
            EndNestedTableInItem(chunk, context, resume, saved);
        }
        context->table_saved_pab_ids[level] = 0;
        return;
    }
    context->insert_after = nullptr;
    _CDPABDEFEXT *templ = reinterpret_cast<_CDPABDEFEXT *>(chunk->writer.pabdef_image);
    if ((templ->Flags2 & 0x0004) && templ->LeftMarginOffset + 720 < templ->LeftMargin) {
        templ->LeftMarginOffset = static_cast<WORD>(templ->LeftMarginOffset + 1440);
        templ->FirstLineLeftMarginOffset = static_cast<WORD>(templ->FirstLineLeftMarginOffset + 1440);
    }
    if (level < 1 || level > IMPORT_TABLE_LEVELS) return;
    Node *table = frame->node;
    // The paragraph definitions of the cells end with the table: a block after it (a
    // heading, which keeps the reference in force for the text after it) takes none of a
    // cell's list, so that what follows stands in no item of it.
    const WORD saved = context->table_saved_pab_ids[level];
    if (saved) SetReferenceInForce(chunk, saved);
    if (saved && InListItemParagraph(chunk)) {
        // In a list item what follows the table goes on at the item's indent, in no item of
        // its own (the paragraph the table generator closed the table with is one); nothing
        // after it in the item gives no paragraph (it would be an empty item).
        if (table->next) WriteParagraphAround(chunk, context, frame);
    } else if (saved && !IsParagraphBlock(table->parent) && !IsParagraphBlock(table->next)) {
        walk_store_status(context, WriteParagraphBreak(chunk, context));
    }
    context->table_saved_pab_ids[level] = 0;
}

walk_outcome RowBefore(chunk_context *, html_import_context *context, walk_frame *frame) {
    return gHtmlElementSlots.is_tab_row(context, frame->node, nullptr, nullptr) ? WALK_PASS_OVER : WALK_CHILDREN;
}

void HeadAfter(chunk_context *, html_import_context *context, walk_frame *) { context->in_head = 0; }

// The cell's own paragraph is the one in force in it, at the cell's level: its definition
// (the one before the insertion point, back to the cell record) is the template, with the
// margins of a paragraph that stands at no indent, so that the lists, quotes and indents
// around the table give none of the cell's blocks theirs.
void EnterCellParagraph(chunk_context *chunk, html_import_context *context) {
    for (record_storage *r = InsertionPoint(context); r; r = r->prev) {
        const WORD s = r->signature;
        if (s == SIG_CD_TABLECELL || s == SIG_CD_NESTEDTABLECELL) return;
        if (s != SIG_CD_PABDEFINITION || !r->data || r->length < CDPABDEFINITION_SIZE) continue;
        TakeDefinition(chunk, r);
        _CDPABDEFEXT *templ = DefinitionTemplate(chunk);
        const _CDPABDEFEXT level = DefaultParagraphDefinition();
        templ->LeftMargin = level.LeftMargin;
        templ->FirstLineLeftMargin = level.FirstLineLeftMargin;
        if (templ->Header.Length > CDPABDEFINITION_SIZE) {
            templ->LeftMarginOffset = level.LeftMarginOffset;
            templ->FirstLineLeftMarginOffset = level.FirstLineLeftMarginOffset;
            templ->LeftMarginPercent = templ->FirstLineLeftMarginPercent = 0;
        }
        LeaveListFlags(templ);
        SetReferenceInForce(chunk, RecordPabId(r));
        return;
    }
}

// A cell of the export's tab or caption rows ends its row: the label step of the rows
// around it imports what it stands for. Any other cell is formatted, and its content then
// lands where the formatting step left the insertion point. A cell outside an imported
// table (the table import is missing) has no records to format.
walk_outcome CellBefore(chunk_context *chunk, html_import_context *context, walk_frame *frame) {
    if (IsCellOfMarkerRow(context, frame->node)) return WALK_END_CHAIN;
    if (context->table_level <= 0) return WALK_CHILDREN;
    if (gHtmlElementSlots.format_table_cell)
        walk_store_status(context, gHtmlElementSlots.format_table_cell(chunk, context, frame->node));
    else
        ReportMissingImporter(context, WALK_MISSING_TABLES, "Table import");
    EnterCellParagraph(chunk, context);
    return WALK_CHILDREN;
}

// A form control. The input import writes a textarea's text into the control, so its text
// is not imported a second time as body text; without the input import it is.
walk_outcome InputBefore(chunk_context *chunk, html_import_context *context, walk_frame *frame) {
    if (!gHtmlElementSlots.import_input) {
        ReportMissingImporter(context, WALK_MISSING_INPUTS, "Input import");
        return WALK_CHILDREN;
    }
    const WORD depth = frame->depth < kDeepest ? frame->depth + 1 : kDeepest;
    const STATUS status = gHtmlElementSlots.import_input(chunk, context, frame->node, depth);
    walk_store_status(context, status);
    if (status == 0 && ElementIs(frame->node, "textarea")) context->skip_children = 1;
    return WALK_CHILDREN;
}

// A select's options, each on a line of its own: the select starts a line when text stands
// before it in its paragraph, every option after the first starts one, and text that
// follows the select starts one again. (The control itself is not imported: its options'
// texts are what it shows.)
Node *SelectOf(Node *option) {
    for (Node *n = option->parent; n; n = n->parent)
        if (ElementIs(n, "select")) return n;
    return nullptr;
}

walk_outcome SelectBefore(chunk_context *chunk, html_import_context *context, walk_frame *frame) {
    Node *prev = frame->node->prev;
    if (prev && !IsParagraphBlock(prev)) walk_store_status(context, WriteLineBreakRun(chunk, context));
    return WALK_CHILDREN;
}

void SelectAfter(chunk_context *chunk, html_import_context *context, walk_frame *frame) {
    Node *next = frame->node->next;
    if (next && !IsParagraphBlock(next)) walk_store_status(context, WriteLineBreakRun(chunk, context));
}

walk_outcome OptionBefore(chunk_context *chunk, html_import_context *context, walk_frame *frame) {
    Node *select = SelectOf(frame->node);
    Node *first = select ? FindTagRecursively(select->content, "option", nullptr, nullptr, nullptr) : nullptr;
    if (first && first != frame->node) walk_store_status(context, WriteLineBreakRun(chunk, context));
    return WALK_CHILDREN;
}

// ---- The sibling loop ----

void VisitText(chunk_context *chunk, html_import_context *context, Node *node) {
    if (debug_level > 2) Log("TextNode in");
    if (node->end != 0 && (!context->in_head || context->in_style)) {
        if (context->in_style) {
            DWORD length = 0;
            const char *text = NodeText(context->lexer, node, &length);
            if (text && length) {
                walk_store_status(context, gHtmlImportServices.parse_and_load_css(
                                               context, nullptr, text, static_cast<WORD>(length > 0xFFFF ? 0xFFFF : length)));
                ForgetResolvedStyles();  // the rules changed
            }
        } else if (!context->suppress_text) {
            walk_store_status(context, gHtmlImportServices.import_text(chunk, context, node));
            if (node->start < node->end) context->insert_after = context->last_record;
        }
    }
    if (debug_level > 2) Log("TextNode out");
}

// Parts of the system's own HTML export that a reader opens (a collapsed section, the tabs
// and captions of a table not shown first) are hidden by their style only until then.
bool IsExportedCollapsible(Node *node) {
    const char *id = FindAttrValuePtr(node, "id");
    const char *cls = FindAttrValuePtr(node, "class");
    return (id && (std::strncmp(id, "sctn", 4) == 0 || std::strncmp(id, "ttbl", 4) == 0 ||
                   std::strncmp(id, "ctbl", 4) == 0)) ||
           (cls && (std::strncmp(cls, "sctn", 4) == 0 || std::strncmp(cls, "RTTab", 5) == 0));
}

// Content a reader never sees: an element with the hidden attribute, one whose style says
// display:none (its own style attribute, else a rule of the page's sheets that every screen
// applies), and a hidden input, whose value is not meant to be seen. The system's own
// exported collapsible sections are hidden by their sheet only until opened, and stay.
bool IsHidden(html_import_context *context, Node *node) {
    if (ElementIs(node, "input")) {
        const char *type = FindAttrValuePtr(node, "type");
        if (type && strcasecmp(type, "hidden") == 0) return true;
    }
    _CSSSRuleHeader *sheet = context->css_display_rules;
    const bool hiddenAttribute = FindAttr(node, "hidden") != nullptr;
    if (!hiddenAttribute && !sheet && !FindAttr(node, "style")) return false;
    if (IsExportedCollapsible(node)) return false;
    if (hiddenAttribute) return true;
    BOOL copied = 0;
    char *display = FindStyleValue(node, "display", &copied, sheet, nullptr);
    if (!display) return false;
    const char *p = display;
    while (*p == ' ' || *p == '\t') ++p;
    const bool none = strncasecmp(p, "none", 4) == 0 && (!p[4] || p[4] == ' ' || p[4] == '\t' || p[4] == '!');
    if (copied) MemFree(display);
    return none;
}

walk_outcome VisitElement(chunk_context *chunk, html_import_context *context, walk_frame *frame) {
    Node *node = frame->node;
    if (!node->element || !node->tag) return WALK_CHILDREN;
    if (debug_level > 2) Log("StartTag in with %s", node->element);
    context->in_style = 0;
    if (IsHidden(context, node)) return WALK_PASS_OVER;
    const walk_element_entry *entry = FindWalkEntry(node);
    const InPageTargetPlace target = context->in_page_targets ? InPageTargetPlaceOf(node) : TARGET_NONE;
    if (target == TARGET_BEFORE)
        if (const STATUS status = WriteInPageTarget(chunk, context, node)) walk_store_status(context, status);
    const walk_outcome outcome = entry && entry->before ? entry->before(chunk, context, frame) : WALK_CHILDREN;
    if (target == TARGET_AFTER)
        if (const STATUS status = WriteInPageTarget(chunk, context, node)) walk_store_status(context, status);
    return outcome;
}

// Direction ends with the element that set it (a dir attribute or its own CSS direction):
// what follows reads in the direction its parent gives, so that no right-to-left record
// starts the next cell or paragraph. Left-to-right text needs no look-up: every run and
// block works out its own direction.
void EndDirection(html_import_context *context, Node *node) {
    if (!context->right_to_left) return;
    HeldStyleValue own;
    if (!FindAttr(node, "dir")) {
        own.text = FindStyleValue(node, "direction", &own.copied, context->css_rules, context->css_rules_extra);
        if (!own.text) return;
    }
    HeldStyleValue inherited;
    if (NodeIsElement(node->parent))
        inherited.text = StyleAttrElem(node->parent, "direction", "dir", nullptr, nullptr, nullptr, nullptr, nullptr, 1,
                                       &inherited.copied, context->css_rules, context->css_rules_extra);
    context->right_to_left = inherited.text && CSSValueIs(inherited.text, "rtl") ? 1 : 0;
}

void AfterElement(chunk_context *chunk, html_import_context *context, walk_frame *frame) {
    Node *node = frame->node;
    if (node->type != StartTag || !node->element) return;
    if (debug_level > 3) Log("POSTPROCESS StartTag in with %s", node->element);
    const walk_element_entry *entry = node->tag ? FindWalkEntry(node) : nullptr;
    if (entry && entry->after) entry->after(chunk, context, frame);
    EndDirection(context, node);
    if (debug_level > 4) Log("POSTPROCESS StartTag done with %s", node->element);
}

// The answers the style look-ups remembered in a node the walk is done with: no look-up
// from a node walked later passes through it (those walk up through their own ancestors),
// so they would only hold memory until the tree is freed. An answer asked again is found
// again.
void DoneWith(Node *node) {
    FreeResolvedStyles(node->resolved);
    node->resolved = nullptr;
}

// A frame for the node, nothing of it done yet.
walk_frame FrameOf(Node *node, WORD depth) {
    walk_frame frame{};
    frame.node = node;
    frame.depth = depth;
    return frame;
}

void Walk(chunk_context *chunk, html_import_context *context, Node *first, WORD depth) {
    std::vector<walk_frame> stack;
    stack.push_back(FrameOf(first, depth));
    while (!stack.empty()) {
        walk_frame &frame = stack.back();
        Node *node = frame.node;
        if (!node) {
            stack.pop_back();
            continue;
        }
        if (!frame.children_done) {
            context->skip_children = 0;
            walk_outcome outcome = WALK_CHILDREN;
            if (node->type == CommentTag || node->type == ProcInsTag)
                context->skip_children = 1;
            else if (node->type == TextNode)
                VisitText(chunk, context, node);
            else if (NodeIsElement(node))
                outcome = VisitElement(chunk, context, &frame);
            if (outcome == WALK_END_CHAIN) {
                DoneWith(node);
                stack.pop_back();
                continue;
            }
            if (outcome == WALK_PASS_OVER) {
                DoneWith(node);
                frame = FrameOf(node->next, frame.depth);
                continue;
            }
            frame.children_done = 1;
            if (node->content && !context->skip_children) {
                const WORD below = frame.depth < kDeepest ? frame.depth + 1 : kDeepest;
                stack.push_back(FrameOf(node->content, below));  // frame is not used after this
                continue;
            }
        }
        AfterElement(chunk, context, &frame);
        DoneWith(node);
        frame = FrameOf(node->next, frame.depth);
    }
}

}  // namespace

// Match order matters: the first entry whose name matches wins.
walk_element_entry gWalkElements[] = {
    {"br", &LineBreak, nullptr},
    {"font", &FontBefore, &FontAfter},
    {"style", &StyleBefore, &StyleAfter},
    {"a", &LinkBefore, &LinkAfter},
    {"button", nullptr, nullptr},
    {"body", &BodyBefore, nullptr},
    {"script", &SkipContent, nullptr},
    {"div", &BlockBefore, &DivAfter},
    {"p", &BlockBefore, &ParagraphAfter},
    {"blockquote", &BlockBefore, &BlockquoteAfter},
    {"center", &BlockBefore, &DivAfter},
    {"span", &SpanBefore, &SpanAfter},
    {"h1", &HeadingBefore, &HeadingAfter},
    {"h2", &HeadingBefore, &HeadingAfter},
    {"h3", &HeadingBefore, &HeadingAfter},
    {"h4", &HeadingBefore, &HeadingAfter},
    {"h5", &HeadingBefore, &HeadingAfter},
    {"h6", &HeadingBefore, &HeadingAfter},
    {"img", &ImageBefore, nullptr},
    {"v:imagedata", &ImageBefore, nullptr},
    {"hr", &RuleBefore, nullptr},
    {"table", &TableBefore, &TableAfter},
    {"tr", &RowBefore, nullptr},
    {"td", &CellBefore, nullptr},
    {"th", &CellBefore, nullptr},
    {"ul", &ListBefore, &ListAfter},
    {"ol", &ListBefore, &ListAfter},
    {"li", &ListItemBefore, nullptr},
    {"input", &InputBefore, nullptr},
    {"textarea", &InputBefore, nullptr},
    {"select", &SelectBefore, &SelectAfter},
    {"option", &OptionBefore, nullptr},
    {"pre", &PreformattedBefore, &PreformattedAfter},
    {"dl", &DefinitionListBefore, &DefinitionListAfter},
    {"head", nullptr, &HeadAfter},
    {nullptr, nullptr, nullptr},
};

namespace {

// The entry an element name finds: the first of its name, else for a block that stands as
// a div does the div's.
const walk_element_entry *WalkEntryByName(const char *name, const Dict *tag) {
    const walk_element_entry *div = nullptr;
    for (const walk_element_entry *e = gWalkElements; e->name; ++e) {
        if (strcasecmp(e->name, name) == 0) return e;
        if (!div && std::strcmp(e->name, "div") == 0) div = e;
    }
    return TagHas(tag, CM_DIV_LIKE) ? div : nullptr;
}

// The entries of the dictionary's elements by tag id, found once: an element with an entry
// in the dictionary has its entry's name.
const walk_element_entry *WalkEntryByTag(const Dict *tag) {
    static const std::vector<const walk_element_entry *> byId = [] {
        std::vector<const walk_element_entry *> entries;
        for (int id = 1; const Dict *d = TagDefById(id); ++id) {
            entries.resize(static_cast<size_t>(id) + 1);
            entries[static_cast<size_t>(id)] = WalkEntryByName(d->name, d);
        }
        return entries;
    }();
    const auto id = static_cast<size_t>(tag->id);
    return id < byId.size() && TagDefById(tag->id) == tag ? byId[id] : WalkEntryByName(tag->name, tag);
}

}  // namespace

const walk_element_entry *FindWalkEntry(const Node *element) {
    if (!element || !element->element) return nullptr;
    return element->tag ? WalkEntryByTag(element->tag) : WalkEntryByName(element->element, nullptr);
}

void walk_store_status(html_import_context *context, STATUS status) {
    context->status = status;
    if (status == kNoMemory) context->walk_noted_status = kNoMemory;
}

void walk_note_failure(html_import_context *context, STATUS status) {
    context->status = status;
    if (context->walk_noted_status != kNoMemory) context->walk_noted_status = status;
}

void ReportMissingImporter(html_import_context *context, DWORD bit, const char *what) {
    if (!(context->walk_unavailable & bit)) {
        context->walk_unavailable |= bit;
        ReportUnavailable(context->session, what);
    }
    walk_note_failure(context, kUnavailable);
}

char *TableProperties(html_import_context *context, Node *table, const char *extra) {
    ZADLsiSession *session = context->session;
    const char *caller = context->properties ? context->properties : "";
    char *cells = session->scratch2;
    cells[0] = '\0';
    gHtmlElementSlots.calculate_cell_border_setting(context, table, cells, sizeof session->scratch2);
    char border[32] = "";
    const char *value = FindAttrValuePtr(table, "border");
    if (FindAttr(table, "border") && !strcasestr(caller, "CellBorder=")) {
        const char c = value && value[0] ? value[0] : '1';
        std::snprintf(border, sizeof border, " CellBorder='%c%c%c%c'", c, c, c, c);
    }
    if (!extra) extra = "";
    const size_t length = std::strlen(caller) + std::strlen(border) + 1 + std::strlen(cells) + std::strlen(extra) + 1;
    char *copy = reinterpret_cast<char *>(
        TavixAllocatePtr(session, __LINE__, HTML_IMPORT_FILE_TAG, static_cast<int>(length), 0));
    if (!copy) return nullptr;
    std::snprintf(copy, length, "%s%s %s%s", caller, border, cells, extra);
    return copy;
}


void RecurseOnParsedHTML(chunk_context *chunk, html_import_context *context, Node *node, WORD depth) {
    if (!context) return;
    bool routed = false;
    if (depth == 1) {
        context->walk_noted_status = 0;
        context->walk_unavailable = 0;
        ForgetParagraphLookups(context);
        if (chunk && !chunk->writer.import) {
            RouteWriterToImport(&chunk->writer, context);
            routed = true;
        }
        TavixRTChunk *owner = chunk ? chunk->chunk : nullptr;
        if (owner && owner->priv && owner->priv->style_text && owner->priv->style_text_length) {
            const DWORD length = owner->priv->style_text_length;
            context->status = gHtmlImportServices.parse_and_load_css(context, nullptr, owner->priv->style_text,
                                                                     static_cast<WORD>(length > 0xFFFF ? 0xFFFF : length));
            context->status = 0;
        }
    }
    debug_level = CheckDebugLevel();
    BeginResolvedStyles();
    InPageTargets targets;
    try {
        // Tables longer than a rich-text table holds go on in tables of their own.
        if (depth == 1) SplitLongTables(context, node);
        if (depth == 1) {
            CollectInPageTargets(node, &targets);
            context->in_page_targets = targets.names.empty() ? nullptr : &targets;
        }
        Walk(chunk, context, node, depth);
    } catch (const std::bad_alloc &) {
        ReportImportOutOfMemory(context, __LINE__);
    }
    EndResolvedStyles();
    if (depth != 1) return;
    context->in_page_targets = nullptr;
    if (routed) RouteWriterToImport(&chunk->writer, nullptr);
    if (context->out_of_memory) context->walk_noted_status = kNoMemory;
    if (context->walk_noted_status) context->status = context->walk_noted_status;
}

// ---- Shared steps ----

WORD RecordSignature(const void *record) {
    return record ? static_cast<const record_storage *>(record)->signature : 0;
}

int IsTextSignature(WORD signature) { return signature == SIG_CD_TEXT || signature == SIG_CD_RTLTEXT; }

int IsParagraphBlock(const Node *node) {
    return NodeIsElement(node) && node->tag && (node->tag->model & CM_PARA_BLOCK) ? 1 : 0;
}

int ElementIs(const Node *node, const char *name) {
    return NodeIsElement(node) && node->element && strcasecmp(node->element, name) == 0 ? 1 : 0;
}

STATUS WriteEmptyRun(chunk_context *chunk, html_import_context *context) {
    return GenerateCDTextToRec("", 0, TextTemplate(chunk), context);
}

STATUS WriteLineBreakRun(chunk_context *chunk, html_import_context *context) {
    return GenerateCDTextToRec("", 1, TextTemplate(chunk), context);
}

WORD ReferenceInForce(const chunk_context *chunk) {
    return static_cast<WORD>(chunk->writer.pabref_image[2] | (chunk->writer.pabref_image[3] << 8));
}

void SetReferenceInForce(chunk_context *chunk, WORD id) {
    chunk->writer.pabref_image[0] = static_cast<BYTE>(SIG_CD_PABREFERENCE);
    chunk->writer.pabref_image[1] = 4;
    chunk->writer.pabref_image[2] = static_cast<BYTE>(id);
    chunk->writer.pabref_image[3] = static_cast<BYTE>(id >> 8);
}

STATUS WriteParagraphRecord(chunk_context *, html_import_context *context) {
    const BYTE paragraph[2] = {static_cast<BYTE>(SIG_CD_PARAGRAPH), 2};
    return CopyCDUpdatedToRec(paragraph, SIG_CD_PARAGRAPH, sizeof paragraph, context);
}

STATUS WriteReferenceRecord(chunk_context *chunk, html_import_context *context) {
    SetReferenceInForce(chunk, ReferenceInForce(chunk));
    return CopyCDUpdatedToRec(chunk->writer.pabref_image, SIG_CD_PABREFERENCE, 4, context);
}

STATUS WriteParagraphBreak(chunk_context *chunk, html_import_context *context) {
    STATUS status = WriteParagraphRecord(chunk, context);
    const STATUS reference = WriteReferenceRecord(chunk, context);
    if (!status) status = reference;
    const STATUS run = WriteEmptyRun(chunk, context);
    if (!status) status = run;
    context->paragraph_text_bytes = 0;
    return status;
}

WORD NextParagraphId(chunk_context *chunk) {
    const WORD highest = zvgen::HighestPabId(chunk);
    const WORD own = DefinitionTemplate(chunk)->PABID;
    const WORD id = static_cast<WORD>((highest > own ? highest : own) + 1);
    chunk->last_pab_id = id;
    return id;
}

_CDPABDEFEXT *DefinitionTemplate(chunk_context *chunk) {
    return reinterpret_cast<_CDPABDEFEXT *>(chunk->writer.pabdef_image);
}

void TakeDefinition(chunk_context *chunk, const record_storage *definition) {
    if (!definition || !definition->data) return;
    const size_t length = definition->length < sizeof(_CDPABDEFEXT) ? definition->length : sizeof(_CDPABDEFEXT);
    _CDPABDEFEXT copy{};
    std::memcpy(&copy, definition->data, length);
    *DefinitionTemplate(chunk) = copy;
}

int SameIndentation(const _CDPABDEFEXT *a, const _CDPABDEFEXT *b) {
    if (a->LeftMargin != b->LeftMargin || a->FirstLineLeftMargin != b->FirstLineLeftMargin) return 0;
    if (a->Header.Length <= CDPABDEFINITION_SIZE || b->Header.Length <= CDPABDEFINITION_SIZE) return 1;
    return a->LeftMarginOffset == b->LeftMarginOffset && a->FirstLineLeftMarginOffset == b->FirstLineLeftMarginOffset;
}

WORD RecordPabId(const record_storage *record) {
    if (!record || !record->data) return 0;
    if (record->signature == SIG_CD_PABREFERENCE && record->length >= 4)
        return static_cast<WORD>(record->data[2] | (record->data[3] << 8));
    if (record->signature == SIG_CD_PABDEFINITION && record->length >= 6)
        return static_cast<WORD>(record->data[4] | (record->data[5] << 8));
    return 0;
}

record_storage *InsertionPoint(html_import_context *context) {
    return context->insert_after ? context->insert_after : context->record_tail;
}

WORD FreshParagraphDefinition(chunk_context *chunk, _CDPABDEFEXT *definition) {
    _CDPABDEFEXT *templ = DefinitionTemplate(chunk);
    if (templ->Header.Length < CDPABDEFINITION_SIZE) *templ = DefaultParagraphDefinition();
    const WORD id = NextParagraphId(chunk);
    *definition = *templ;
    definition->Header.Signature = SIG_CD_PABDEFINITION;
    if (definition->Header.Length > sizeof *definition) definition->Header.Length = sizeof *definition;
    definition->PABID = id;
    SetReferenceInForce(chunk, id);
    return definition->Header.Length;
}

void PrimeChangeTemplate(chunk_context *chunk, html_import_context *context, int tableFlags) {
    for (_CDPABDEFEXT &d : chunk->pab_image) d.Flags = d.Flags2 = 0;
    pab_parse_fields &f = chunk->pab_fields;
    f.flags_add = tableFlags && context->table_level > 0 ? 0x0086 : 0;
    f.flags_remove = f.flags2_add = f.flags2_remove = f.flags3_remove = 0;
    f.flags3_add = 4;
}

STATUS ParseIntoChangeTemplate(chunk_context *chunk, html_import_context *context, const char *text) {
    pab_parse_fields &f = chunk->pab_fields;
    const WORD flagsAdd = f.flags_add, flags3Add = f.flags3_add;
    const STATUS status = ParseChunkParagraphStrings(chunk, text, "");
    context->status = 0;
    // The primed flags stay: the text adds to them.
    f.flags_add |= flagsAdd;
    f.flags3_add |= flags3Add;
    return status;
}

void ApplyChangeTemplate(chunk_context *chunk, _CDPABDEFEXT *definition) {
    pab_parse_fields &f = chunk->pab_fields;
    UpdateParagraph(definition, &chunk->pab_image[0], f.flags_add, f.flags_remove, f.flags2_add, f.flags2_remove,
                    f.flags3_add, f.flags3_remove, static_cast<WORD>(f.styles[0]), static_cast<WORD>(f.styles_clear[0]),
                    static_cast<SWORD>(f.shift_left), static_cast<SWORD>(f.shift_right),
                    static_cast<SWORD>(f.shift_left_percent), static_cast<SWORD>(f.shift_right_percent), f.given[0], 1,
                    1);
}

STATUS WriteBorderRecord(chunk_context *, html_import_context *context, Node *element) {
    ZADLsiSession *session = context->session;
    char *text = session->text_buffer;
    text[0] = '\0';
    gHtmlElementSlots.calculate_border_setting(context, element, text, sizeof session->text_buffer, 1);
    if (!text[0]) return 0;
    BYTE record[60] = {};
    record[0] = static_cast<BYTE>(SIG_CD_BORDERINFO);
    record[1] = static_cast<BYTE>(SIG_CD_BORDERINFO >> 8);
    record[2] = sizeof record;
    ApplyPropertiesToBorderRecord(session, SIG_CD_BORDERINFO, reinterpret_cast<CDBORDERINFO *>(record), text, 1);
    return CopyCDUpdatedToRec(record, SIG_CD_BORDERINFO, sizeof record, context);
}

void ClearTableGrid(html_import_context *context, LONG level) {
    if (!context || level < 1 || level > IMPORT_TABLE_LEVELS) return;
    import_table_grid &grid = context->table_grid[level - 1];
    WORD &marked = context->table_grid_rows[level - 1];
    const size_t rows = std::min<size_t>(marked, IMPORT_GRID_ROWS);
    std::memset(grid.column_spans, 0, rows * sizeof grid.column_spans[0]);
    std::memset(grid.row_spans, 0, rows * sizeof grid.row_spans[0]);
    std::memset(grid.cell_flags, 0, rows * sizeof grid.cell_flags[0]);
    marked = 0;
}

void LeaveListFlags(_CDPABDEFEXT *definition) {
    definition->Flags &= static_cast<WORD>(~PABFLAG_LIST_MASK);
    definition->Flags2 &= static_cast<WORD>(~PABFLAG2_LIST_MASK);
}

WORD WriteDefinitionOutsideList(chunk_context *chunk, html_import_context *context, int intoCell) {
    _CDPABDEFEXT def;
    FreshParagraphDefinition(chunk, &def);
    LeaveListFlags(&def);
    if (intoCell) TrimTableMargins(context, &def);
    walk_store_status(context, WriteDefinitionRecord(context, &def));
    return def.PABID;
}

int InListItemParagraph(chunk_context *chunk) {
    const _CDPABDEFEXT *templ = DefinitionTemplate(chunk);
    return templ->Header.Length >= CDPABDEFINITION_SIZE && (templ->Flags & PABFLAG_LIST_MASK) &&
                   templ->PABID == ReferenceInForce(chunk)
               ? 1
               : 0;
}

void TrimTableMargins(const html_import_context *context, _CDPABDEFEXT *definition) {
    if (context->table_level <= 0 || definition->Header.Length <= CDPABDEFINITION_SIZE) return;
    if (definition->FirstLineLeftMarginOffset > 1439)
        definition->FirstLineLeftMarginOffset = static_cast<WORD>(definition->FirstLineLeftMarginOffset - 1440);
    if (definition->LeftMarginOffset > 1439)
        definition->LeftMarginOffset = static_cast<WORD>(definition->LeftMarginOffset - 1440);
}

STATUS WriteDefinitionRecord(html_import_context *context, const _CDPABDEFEXT *definition) {
    return CopyCDUpdatedToRec(definition, SIG_CD_PABDEFINITION, definition->Header.Length, context);
}
