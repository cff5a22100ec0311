// Block elements (div, p, blockquote, center) and headings of the body walk: whether a block
// starts a paragraph of its own and its definition, text direction, page breaks, the
// collapsible sections and layers the system's own HTML export writes, and heading fonts.
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "import/html/body_walk.h"
#include "import/html/import_context.h"
#include "import/html/paragraph_settings.h"
#include "import/html/record_list.h"
#include "import/html/style_lookup.h"
#include "import/html/tag_dictionary.h"
#include "import/html/text_runs.h"
#include "import/html/tree_queries.h"
#include "toolkit/chunk/chunk_context.h"
#include "toolkit/chunk/chunk_engine.h"
#include "toolkit/records/generator_support.h"
#include "toolkit/records/record_generators.h"
#include "toolkit/records/record_storage.h"
#include "toolkit/session/session.h"
#include "zvp/addin.h"

namespace {

constexpr WORD kDeepest = 0xFFFF;

// A style value as a string (empty when none); a copy the look-up made is freed.
std::string Style(html_import_context *context, Node *node, const char *name, bool rules = true) {
    BOOL copied = 0;
    char *value = FindStyleValue(node, name, &copied, rules ? context->css_rules : nullptr,
                                 rules ? context->css_rules_extra : nullptr);
    std::string out = value ? value : "";
    if (value && copied) MemFree(value);
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

std::string SectionStyle(Node *node, const char *name) {
    BOOL copied = 0;
    char *value = FindStyleValueInSectionContainer(node, name, &copied);
    std::string out = value ? value : "";
    if (value && copied) MemFree(value);
    return out;
}

bool NameIsOneOf(const Node *node, std::initializer_list<const char *> names) {
    for (const char *n : names)
        if (ElementIs(node, n)) return true;
    return false;
}

bool IsHeading(const Node *node) {
    return NodeIsElement(node) && node->element && (node->element[0] == 'h' || node->element[0] == 'H') &&
           node->element[1] >= '1' && node->element[1] <= '6' && node->element[2] == '\0';
}

// No attribute other than a single align.
bool OnlyAlign(Node *node) { return !node->attributes || OnlyAttributeIs(node, "align", 0); }

bool FirstChildOfBody(const Node *node) {
    return !node->prev && node->parent && node->parent->type == StartTag && ElementIs(node->parent, "body");
}

// Unlinks a record of the import list and frees it; the insertion point moves to the record
// before it.
void RemoveImportRecord(html_import_context *context, record_storage *node) {
    record_storage *before = node->prev;
    if (before) before->next = node->next;
    if (node->next) node->next->prev = before;
    if (context->record_head == node) context->record_head = node->next;
    if (context->record_tail == node) context->record_tail = before;
    if (context->last_record == node) context->last_record = before;
    context->insert_after = before;
    ForgetImportRecord(context, node);
    node->next = node->prev = nullptr;
    ReleaseRecordStorage(node);
}

bool IsCellSignature(WORD s) { return s == SIG_CD_TABLECELL || s == SIG_CD_NESTEDTABLECELL; }

// The element's section colour (empty when none), first found wins.
std::string SectionColour(html_import_context *context, Node *div, const char *cls) {
    std::string colour;
    Node *table = FindFirstTag(div->content, tag_table, 2, 0);
    if (table && cls && strncasecmp(cls, "RTSection", 9) == 0) {
        Node *td = FindFirstTag(table->content, tag_td, 3, 0);
        if (td) {
            const std::string background = Style(context, td, "background");
            const size_t gradient = background.find("linear-gradient(");
            const size_t comma = gradient == std::string::npos ? std::string::npos : background.find(',', gradient);
            if (comma != std::string::npos) {
                std::string rest = background.substr(background.find_first_not_of(' ', comma + 1) == std::string::npos
                                                         ? background.size()
                                                         : background.find_first_not_of(' ', comma + 1));
                rest = rest.substr(0, 19);
                if (!rest.empty() && rest[0] == '#') {
                    size_t cut = rest.find(';');
                    if (cut == std::string::npos) cut = rest.find(' ');
                    colour = rest.substr(0, cut);
                } else if (rest.compare(0, 3, "rgb") == 0) {
                    const size_t close = rest.find(')');
                    colour = close == std::string::npos ? rest : rest.substr(0, close + 1);
                }
            }
            if (colour.empty()) colour = Style(context, td, "background-color").substr(0, 19);
        }
    }
    if (colour.empty()) colour = SectionStyle(div, "border-color").substr(0, 19);
    if (colour.empty()) {
        // The first hr up to two levels below the div: children before grandchildren.
        for (int level = 0; level < 2 && colour.empty(); ++level)
            for (Node *c = div->content; c && colour.empty(); c = c->next) {
                Node *candidates = level == 0 ? c : c->content;
                for (Node *h = candidates; h; h = level == 0 ? nullptr : h->next)
                    if (ElementIs(h, "hr")) {
                        const char *value = FindAttrValuePtr(h, "color");
                        if (value) colour = std::string(value).substr(0, 19);
                        break;
                    }
            }
    }
    return colour;
}

// Opens an exported section; true when the handler is done with the block.
bool OpenSection(chunk_context *chunk, html_import_context *context, Node *div, const char *cls) {
    char leading[SECTION_TITLE_PART_SIZE] = "", subject[SECTION_TITLE_SIZE] = "", middle[SECTION_TITLE_PART_SIZE] = "";
    FONTID font = FONT_MAKE(FONT_FACE_SANS, 0, 0, 10);
    DWORD rgb = 0;
    ZADLsiSession *session = context->session;
    session->scratch3[0] = '\0';
    if (!IsSectionDiv(context, div, leading, subject, middle, &font, &rgb)) return false;
    // The three parts and the two joins.
    char title[SECTION_TITLE_PART_SIZE * 2 + SECTION_TITLE_SIZE + 8];
    std::string properties;
    if (!middle[0]) {
        properties = "BorderStyle='None' ";
        if (leading[0])
            std::snprintf(title, sizeof title, "%s---%s", leading, subject);
        else
            std::snprintf(title, sizeof title, "%s", subject);
    } else {
        std::snprintf(title, sizeof title, "%s---%s---%s", leading, middle, subject);
        properties = "BorderStyle='PostReply' ";
    }
    if (cls && strncasecmp(cls, "RTSection", 9) == 0) properties = "BorderStyle='#" + std::string(cls + 9) + "' ";
    const std::string colour = SectionColour(context, div, cls);
    char colourText[48];
    if (!colour.empty())
        std::snprintf(colourText, sizeof colourText, "BorderColor='%s' ", colour.c_str());
    else if (rgb)
        std::snprintf(colourText, sizeof colourText, "BorderColor='#%02x%02x%02x'", static_cast<unsigned>(rgb & 0xFF),
                      static_cast<unsigned>((rgb >> 8) & 0xFF), static_cast<unsigned>((rgb >> 16) & 0xFF));
    else
        std::snprintf(colourText, sizeof colourText, "BorderColor='#008080' ");
    properties += colourText;
    std::snprintf(session->scratch3, sizeof session->scratch3, "%s", properties.c_str());
    const char *held = session->priv->section_properties;
    session->priv->section_properties = session->scratch3;
    GenerateSectionBegin(chunk, title, &font, rgb);
    session->priv->section_properties = held;
    // The content goes after the title text, before the paragraph the opening ends with.
    record_storage *r = context->last_record ? context->last_record->prev : nullptr;
    while (r && !IsTextSignature(r->signature) && r->signature != SIG_CD_END) r = r->prev;
    context->insert_after = r;
    return leading[0] != '\0';
}

// A div, or a block that stands as one (an HTML5 section, a definition list's term).
bool DivLike(const Node *node) { return ElementIs(node, "div") || TagHas(node ? node->tag : nullptr, CM_DIV_LIKE); }

// Whether text stands in the paragraph the import writes into: a text record with text
// after its paragraph's reference (or its cell's start). A paragraph that long without
// either counts as one with text.
bool ParagraphHasText(html_import_context *context) {
    int looked = 0;
    for (const record_storage *r = InsertionPoint(context); r && looked < 256; r = r->prev, ++looked) {
        const WORD s = r->signature;
        if (s == SIG_CD_PARAGRAPH || s == SIG_CD_PABREFERENCE || IsCellSignature(s) || s == SIG_CD_TABLEBEGIN ||
            s == SIG_CD_NESTEDTABLEBEGIN)
            return false;
        if (IsTextSignature(s) && r->length > 8) return true;
    }
    return context->record_head != nullptr && looked == 256;
}

bool StartsNoParagraph(html_import_context *context, Node *node) {
    Node *parent = node->parent;
    const bool divOrP = DivLike(node) || ElementIs(node, "p");
    if (!node->content && !node->prev && ElementIs(parent, "body")) return true;
    if (divOrP && node->content && !node->content->next &&
        (DivLike(node->content) || NameIsOneOf(node->content, {"p", "ol", "ul"})))
        return true;
    // A first child takes the paragraph its parent began, when its parent began one: a parent
    // that left its paragraph to this child (above) leaves the text before it in force, and
    // the child then begins its own.
    const bool parentsParagraph = !node->prev && !ParagraphHasText(context);
    if (divOrP && OnlyAlign(node) && parentsParagraph && node->next &&
        (DivLike(parent) || NameIsOneOf(parent, {"p", "center"})))
        return true;
    if (context->word2000 && ElementIs(node, "p") && parentsParagraph && ElementIs(parent, "div")) return true;
    if (divOrP && OnlyAlign(node) && parentsParagraph && (DivLike(parent) || ElementIs(parent, "p")) &&
        OnlyAlign(parent))
        return true;
    if (divOrP && !node->prev && ElementIs(parent, "body") && OnlyDefaultParaAttributes(node)) return true;
    if (divOrP && OnlyAlign(node) && !node->prev && NameIsOneOf(parent, {"td", "th"})) return true;
    return false;
}

// Whether the element aligns its text itself (an align attribute, a text-align of its own);
// else its text takes the alignment around it.
bool HasOwnAlignment(html_import_context *context, Node *node) {
    if (FindAttr(node, "align")) return true;
    BOOL copied = 0;
    char *own = StyleAttrElem(node, "text-align", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, &copied,
                              context->css_rules, context->css_rules_extra);
    if (own && copied) MemFree(own);
    return own != nullptr;
}

// Inside a table, the first block of a cell takes the place of the cell's own definition.
void ReplaceCellDefinition(html_import_context *context, Node *node) {
    if (context->table_level <= 0 || node->prev || !NameIsOneOf(node->parent, {"td", "th"})) return;
    for (record_storage *r = InsertionPoint(context); r; r = r->prev) {
        if (IsCellSignature(r->signature) || IsTextSignature(r->signature)) return;
        if (r->signature == SIG_CD_PABDEFINITION) {
            // The cell's reference to it goes with it: the block's own reference takes its
            // place, and no reference is left to a definition the item no longer has.
            record_storage *reference = r->next;
            if (reference && reference->signature == SIG_CD_PABREFERENCE && RecordPabId(reference) == RecordPabId(r))
                RemoveImportRecord(context, reference);
            RemoveImportRecord(context, r);
            return;
        }
    }
}

// The width the table generator recorded for the column of the enclosing cell of this table
// level, 0 when there is none.
WORD CellColumnWidth(html_import_context *context) {
    const LONG level = context->table_level;
    if (level < 1 || level > ZV_TABLE_LEVELS || !context->session) return 0;
    LONG count = 0;
    for (record_storage *r = InsertionPoint(context); r; r = r->prev) {
        const WORD s = r->signature;
        if (s == SIG_CD_TABLEEND || s == SIG_CD_NESTEDTABLEEND) {
            ++count;
        } else if (s == SIG_CD_TABLEBEGIN || s == SIG_CD_NESTEDTABLEBEGIN) {
            --count;
        } else if (IsCellSignature(s) && count == 0) {
            const BYTE column = r->length > 3 ? r->data[3] : 0;
            return column < ZV_TABLE_COLUMNS ? context->session->priv->table_column_widths[level - 1][column] : 0;
        }
    }
    return 0;
}

void ReleaseFixedFont(chunk_context *chunk, html_import_context *context) {
    if (!context->fixed_font_active) return;
    SetItemTextFont(zvgen::ContextItem(chunk), context->fixed_font);
    if (context->session) context->session->priv->run_extended_color = context->fixed_extended_color;
    context->fixed_font_active = 0;
    context->fixed_rgb = 0;
}

}  // namespace

walk_outcome BlockBefore(chunk_context *chunk, html_import_context *context, walk_frame *frame) {
    Node *node = frame->node;
    // The level the text after the block returns to: what the block and the lists inside it
    // leave in force is theirs.
    KeepLevelAround(chunk, frame);
    // A run of headings ends with a block: a table after it stands in the block's paragraph,
    // not in the one in force before the headings.
    context->heading_saved_pab_id = 0;
    const char *cls = FindAttrValuePtr(node, "class");
    if (cls && cls[0]) {
        const bool header = std::strstr(cls, "sctnh-") != nullptr, container = std::strncmp(cls, "sctnc", 5) == 0;
        if (header || container) {
            if (header && !container) context->skip_children = 1;
            return WALK_CHILDREN;
        }
        if (strcasecmp(cls, "RTTabUL") == 0) {
            context->skip_children = 1;
            return WALK_CHILDREN;
        }
    }
    if (debug_level > 2) AddInLogMessageText("%s: Step 1", 0, node->element);

    // Direction.
    context->right_to_left = 0;
    const char *dir = FindAttrValuePtr(node, "dir");
    const std::string direction = FindAttr(node, "dir") ? std::string(dir ? dir : "") : Style(context, node, "direction");
    if (strcasecmp(direction.c_str(), "rtl") == 0) context->right_to_left = 1;

    const bool div = ElementIs(node, "div");
    if (div && HasLayerElements(context, node, 1)) {
        if (strncasecmp(Style(context, node, "visibility").c_str(), "hid", 3) != 0) {
            const WORD depth = frame->depth < kDeepest ? frame->depth + 1 : kDeepest;
            walk_store_status(context, ImportHTMLLayer(chunk, context, node, depth));
        }
        return WALK_CHILDREN;
    }
    if (div && OpenSection(chunk, context, node, cls)) return WALK_CHILDREN;
    if (StaysInItemText(chunk, context, node)) {
        // A block at a list item's own level stays in the item's paragraph, on a line of its
        // own: a paragraph of its own would be a new item, or end the list.
        frame->in_item_text = 1;
        ItemLineBreak(chunk, context);
        return WALK_CHILDREN;
    }
    if (StartsNoParagraph(context, node)) return WALK_CHILDREN;

    // The paragraph.
    ZADLsiSession *session = context->session;
    PrimeChangeTemplate(chunk, context, 1);
    CalculateParagraphSettingFromHTML(context, node, session->text_buffer, sizeof session->text_buffer);
    ParseIntoChangeTemplate(chunk, context, session->text_buffer);
    _CDPABDEFEXT def;
    FreshParagraphDefinition(chunk, &def);
    def.Flags &= static_cast<WORD>(~0x07FE);
    LeaveListFlags(&def);
    ReplaceCellDefinition(context, node);
    ApplyChangeTemplate(chunk, &def);

    // Page breaks.
    if (context->page_break_pending) {
        def.Flags |= 0x0001;
        context->page_break_pending = 0;
    } else {
        const std::string before = Style(context, node, "page-break-before", false);
        if (!before.empty()) {
            if (before.find("always") != std::string::npos) def.Flags |= 0x0001;
            context->page_break_pending = 0;
        } else {
            BOOL copied = 0;
            char *after = FindStyleValue(node, "page-break-after", &copied, context->css_rules, context->css_rules_extra);
            if (!after)
                context->page_break_pending = 0;
            else if (std::strstr(after, "always"))
                context->page_break_pending = 1;
            if (after && copied) MemFree(after);
        }
    }

    // A block that opens the body continues the item's paragraph, which keeps the indent
    // in force: a block at another indent (a quote) begins a paragraph of its own.
    if (FirstChildOfBody(node) && SameIndentation(&def, DefinitionTemplate(chunk))) {
        context->body_starts_with_block = 1;
    } else if (RecordSignature(InsertionPoint(context)) != SIG_CD_PARAGRAPH) {
        walk_store_status(context, WriteParagraphRecord(chunk, context));
    }
    SetReferenceInForce(chunk, def.PABID);
    if (context->table_level > 0 && def.Header.Length > CDPABDEFINITION_SIZE) {
        TrimTableMargins(context, &def);
        if (def.RightMargin == 0) def.RightMargin = CellColumnWidth(context);
    }
    walk_store_status(context, WriteDefinitionRecord(context, &def));
    walk_store_status(context, WriteReferenceRecord(chunk, context));
    walk_store_status(context, WriteBorderRecord(chunk, context, node));
    walk_store_status(context, WriteEmptyRun(chunk, context));
    context->paragraph_text_bytes = 0;
    return WALK_CHILDREN;
}

void DivAfter(chunk_context *chunk, html_import_context *context, walk_frame *frame) {
    Node *node = frame->node;
    const char *cls = FindAttrValuePtr(node, "class");
    if (cls && cls[0] && (std::strstr(cls, "sctnh-") || std::strncmp(cls, "sctnc", 5) == 0)) return;
    if (cls && std::strncmp(cls, "RTSection", 9) == 0) {
        // The section's own paragraph reference is in force again after it.
        int count = 0;
        for (record_storage *r = context->last_record; r; r = r->prev) {
            if (r->signature == SIG_CD_V4HOTSPOTEND)
                ++count;
            else if (r->signature == SIG_CD_V4HOTSPOTBEGIN)
                --count;
            else if (r->signature == SIG_CD_PABREFERENCE && count == 0 && r->length >= 4) {
                SetReferenceInForce(chunk, static_cast<WORD>(r->data[2] | (r->data[3] << 8)));
                break;
            }
        }
        GenerateSectionEnd(chunk, SIG_CD_V4HOTSPOTEND);
        return;
    }
    ReturnToLevelAround(chunk, frame);
    DefinitionTemplate(chunk)->JustifyMode = 0;
    PrimeChangeTemplate(chunk, context, 1);
    if (!BlockEndStartsParagraph(node)) return;
    if (context->word2000 && ElementIs(node->content, "p")) return;
    WriteParagraphAround(chunk, context, frame);
}

int BlockEndStartsParagraph(const Node *block) {
    // A table before the block changes nothing: the text after the block is a paragraph of
    // its own all the same, or its first word would run on from the block's last.
    const Node *next = block->next;
    if (!next || ElementIs(next, "table")) return 0;
    return IsParagraphBlock(next) || (ElementIs(next, "br") && IsParagraphBlock(next->next)) ? 0 : 1;
}

void KeepLevelAround(chunk_context *chunk, walk_frame *frame) {
    frame->level_around = *DefinitionTemplate(chunk);
    frame->level_around_set = 1;
    frame->reference_around = ReferenceInForce(chunk);
}

void ReturnToLevelAround(chunk_context *chunk, const walk_frame *frame) {
    if (frame->level_around_set) *DefinitionTemplate(chunk) = frame->level_around;
    if (frame->reference_around) SetReferenceInForce(chunk, frame->reference_around);
}

void WriteParagraphAround(chunk_context *chunk, html_import_context *context, const walk_frame *frame) {
    if (frame->in_item_text) {
        ItemLineBreak(chunk, context);
        return;
    }
    ReturnToLevelAround(chunk, frame);
    walk_store_status(context, WriteParagraphRecord(chunk, context));
    if (InListItemParagraph(chunk)) {
        // The item's text goes on at its indent, in a paragraph that is no item.
        WriteDefinitionOutsideList(chunk, context, 0);
    }
    walk_store_status(context, WriteReferenceRecord(chunk, context));
    BYTE plain[8] = {};
    const FONTID font = FONT_MAKE(FONT_FACE_SANS, 0, 0, context->base_point_size ? context->base_point_size : 10);
    std::memcpy(plain + 4, &font, sizeof font);
    walk_store_status(context, GenerateCDTextToRec("", 0, plain, context));
    context->paragraph_text_bytes = 0;
}

int StaysInItemText(chunk_context *chunk, html_import_context *context, Node *block) {
    if (!InListItemParagraph(chunk) || ElementIs(block, "blockquote") || ElementIs(block, "center")) return 0;
    if (HasOwnAlignment(context, block)) return 0;
    // A margin or padding of its own sets the block in from the item's text.
    for (const char *name : {"margin-left", "padding-left"}) {
        BOOL copied = 0;
        char *own = StyleAttrElem(block, name, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, &copied,
                                  context->css_rules, context->css_rules_extra);
        const bool indents = own && CalculatedMarginFloat(context, own, 0.0f) > 0.0f;
        if (own && copied) MemFree(own);
        if (indents) return 0;
    }
    return 1;
}

void ItemLineBreak(chunk_context *chunk, html_import_context *context) {
    // The latest text of the paragraph: a line break after text, none after another.
    int looked = 0;
    for (const record_storage *r = InsertionPoint(context); r && looked < 256; r = r->prev, ++looked) {
        const WORD s = r->signature;
        if (s == SIG_CD_PARAGRAPH || s == SIG_CD_PABREFERENCE || IsCellSignature(s)) return;
        if (!IsTextSignature(s) || r->length <= 8) continue;
        if (r->length == 9 && r->data[8] == 0) return;
        break;
    }
    walk_store_status(context, WriteLineBreakRun(chunk, context));
}

// The text after a quote stands at the level around it: the paragraph in force as the quote
// began (another quote's, a cell's, the body's), or in a list item a paragraph of its own at
// the item's indent. The text after it is a paragraph of its own.
void BlockquoteAfter(chunk_context *chunk, html_import_context *context, walk_frame *frame) {
    ReleaseFixedFont(chunk, context);
    WriteParagraphAround(chunk, context, frame);
}

void ParagraphAfter(chunk_context *chunk, html_import_context *context, walk_frame *frame) {
    Node *node = frame->node;
    ReleaseFixedFont(chunk, context);
    if (!frame->in_item_text) {
        ReturnToLevelAround(chunk, frame);
        if (!frame->reference_around) SetReferenceInForce(chunk, context->base_pab_id ? context->base_pab_id : 1);
    }
    Node *next = node->next;
    if (!next || ElementIs(next, "table") || IsParagraphBlock(next)) return;
    // The text after the p is a paragraph of its own, after a p that opens the body or
    // follows a table too.
    WriteParagraphAround(chunk, context, frame);
}

walk_outcome HeadingBefore(chunk_context *chunk, html_import_context *context, walk_frame *frame) {
    Node *node = frame->node;
    const int n = node->element[1] - '0';
    TavixRTItem *item = zvgen::ContextItem(chunk);
    const FONTID current = ItemTextFont(item, FONT_MAKE(FONT_FACE_SANS, 0, 0, 10));
    std::snprintf(frame->heading_restore, sizeof frame->heading_restore, "%dpt %s", FONT_SIZE(current),
                  FONT_ATTRIB(current) & FONT_ATTRIB_BOLD ? "" : "-BOLD");

    context->heading_point_size = 0;
    if (!context->css_rules && !context->css_rules_extra) context->fixed_font_active = 1;
    if (context->session) context->fixed_extended_color = context->session->priv->run_extended_color;
    context->fixed_font = current;
    if (!IsHeading(node->prev)) context->heading_saved_pab_id = ReferenceInForce(chunk);

    // A configured heading font with a usable size gives that size; else the defaults.
    static const char *const kFontText[6] = {"+Bold 20pt", "+Bold 16pt", "+Bold 12pt",
                                             "+Bold 10pt", "+Bold 9pt",  "+Bold 7pt"};
    static const BYTE kSize[6] = {20, 16, 12, 10, 9, 7};
    const FONTID configured = context->heading_fonts[n - 1];
    const bool usable = FONT_SIZE(configured) >= 1 && FONT_SIZE(configured) <= 64;
    const char *fontText = usable ? "" : kFontText[n - 1];
    context->heading_point_size = usable ? FONT_SIZE(configured) : kSize[n - 1];

    // A heading at a list item's own level stays in the item's paragraph, on a line of its own.
    if (StaysInItemText(chunk, context, node)) {
        frame->in_item_text = 1;
        ItemLineBreak(chunk, context);
        return WALK_CHILDREN;
    }

    // Inside a table the first heading of a cell joins the cell's paragraph.
    bool found = false, cellFound = false, cellsOwn = false;
    record_storage *definition = nullptr;
    if (context->table_level > 0 && !node->prev && NameIsOneOf(node->parent, {"td", "th"})) {
        record_storage *r = InsertionPoint(context);
        for (; r; r = r->prev) {
            if (IsCellSignature(r->signature)) break;
            if (r->signature == SIG_CD_PABDEFINITION) break;
            if (IsTextSignature(r->signature) && r->length > 8) break;
        }
        if (r && r->signature == SIG_CD_PABDEFINITION) {
            // The cell's own definition: the heading's settings change it where it stands,
            // so that the cell's reference to it keeps a definition and the heading stays
            // at the cell's alignment.
            found = cellsOwn = true;
            definition = r;
        } else if (r && IsTextSignature(r->signature)) {
            found = true;
            FONTID font = current;
            walk_store_status(context, zvgen::ApplyFontText(chunk, fontText, &font));
            if (usable) {
                FONT_SET_SIZE(font, FONT_SIZE(configured));
                FONT_SET_ATTRIB(font, FONT_ATTRIB(configured));
            }
            SetItemTextFont(item, font);
            context->heading_point_size = FONT_SIZE(font);
            for (r = r->prev; r; r = r->prev) {
                if (IsCellSignature(r->signature)) {
                    cellFound = true;
                    break;
                }
                if (r->signature == SIG_CD_PABDEFINITION) {
                    definition = r;
                    break;
                }
            }
        }
    }
    ZADLsiSession *session = context->session;
    if (!found || definition) {
        PrimeChangeTemplate(chunk, context, 0);
        _CDPABDEFEXT def{};
        if (definition) {
            std::memcpy(&def, definition->data, std::min<size_t>(definition->length, sizeof def));
        } else {
            FreshParagraphDefinition(chunk, &def);
            LeaveListFlags(&def);
        }
        CalculateParagraphSettingFromHTML(context, node, session->text_buffer, sizeof session->text_buffer);
        const WORD cellJustify = def.JustifyMode;
        if (session->text_buffer[0]) {
            ParseIntoChangeTemplate(chunk, context, session->text_buffer);
            ApplyChangeTemplate(chunk, &def);
        }
        if (cellsOwn && !HasOwnAlignment(context, node)) def.JustifyMode = cellJustify;
        if (definition) {
            std::memcpy(definition->data, &def, std::min<size_t>(definition->length, sizeof def));
        } else {
            walk_store_status(context, WriteParagraphRecord(chunk, context));
            walk_store_status(context, WriteDefinitionRecord(context, &def));
            walk_store_status(context, WriteReferenceRecord(chunk, context));
            walk_store_status(context, WriteBorderRecord(chunk, context, node));
        }
    }
    if (cellFound) {
        walk_store_status(context, WriteParagraphRecord(chunk, context));
        walk_store_status(context, WriteReferenceRecord(chunk, context));
        FONTID font = ItemTextFont(item, current);
        walk_store_status(context, zvgen::ApplyFontText(chunk, fontText, &font));
        SetItemTextFont(item, font);
        if (!node->content) walk_store_status(context, WriteEmptyRun(chunk, context));
        context->paragraph_text_bytes = 0;
    }
    return WALK_CHILDREN;
}

void HeadingAfter(chunk_context *chunk, html_import_context *context, walk_frame *frame) {
    Node *node = frame->node;
    TavixRTItem *item = zvgen::ContextItem(chunk);
    if (context->fixed_font_active) {
        SetItemTextFont(item, context->fixed_font);
        SetReferenceInForce(chunk, context->heading_saved_pab_id);
        if (context->session) context->session->priv->run_extended_color = context->fixed_extended_color;
        context->fixed_font_active = 0;
        context->fixed_rgb = 0;
    } else {
        FONTID font = ItemTextFont(item, FONT_MAKE(FONT_FACE_SANS, 0, 0, 10));
        walk_store_status(context, zvgen::ApplyFontText(chunk, frame->heading_restore, &font));
        SetItemTextFont(item, font);
    }
    // The heading's size ends with it, whichever font was restored.
    context->heading_point_size = 0;
    Node *next = node->next;
    if (next && !NameIsOneOf(next, {"div", "p", "blockquote", "table", "center"}) && !IsHeading(next)) {
        if (frame->in_item_text)
            ItemLineBreak(chunk, context);
        else
            walk_store_status(context, WriteParagraphBreak(chunk, context));
        context->heading_saved_pab_id = 0;
    }
}
