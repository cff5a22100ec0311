// Lists of the body walk. Rich text has no list container: every li becomes a paragraph
// whose definition carries the list style (bullet, circle, square, numbered, roman, alpha,
// checkbox) and the indent. A list start works out its property text, parses it into the
// change template and writes (or, first in a table cell, takes over) the definition its
// items share; each li reuses a definition that agrees with its own type before it writes
// a new one; a list end restores the definition that was in force before the outermost
// list, or opens the paragraph that continues the enclosing list.
#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "import/html/body_walk.h"
#include "import/html/import_context.h"
#include "import/html/paragraph_settings.h"
#include "import/html/property_text.h"
#include "import/html/record_list.h"
#include "import/html/style_lookup.h"
#include "import/html/table_marks.h"
#include "import/html/tree_queries.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/chunk/chunk_context.h"
#include "toolkit/chunk/paragraph_defs.h"
#include "toolkit/records/generator_support.h"
#include "toolkit/records/record_generators.h"
#include "toolkit/records/record_storage.h"
#include "toolkit/session/session.h"

namespace {

constexpr size_t kListEntries = sizeof(static_cast<html_import_context *>(nullptr)->list_definitions) /
                                sizeof(static_cast<html_import_context *>(nullptr)->list_definitions[0]);
constexpr WORD kListFlags = PABFLAG_BULLET | PABFLAG_NUMBEREDLIST;

// The system's own checkbox markers, as its HTML export writes them in list-style-image.
const char kCheckedIcon[] = "vwicn201";
const char kUncheckedIcon[] = "vwicn200";
const char kCheckedImage[] =
    "data:image/gif;base64,R0lGODlhBwAHAKUPAAAAAIAAAACAAICAAAAAgIAAgACAgICAgMDAwP8AAAD/AP//AAAA//8A/wD/////"
    "/wAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"
    "P//////////////////////////////////////////////////////////////////////////////////////////yH5BAEAAD8ALAA"
    "AAAAHAAcAAAYSQJRwKPwZjcXhL8lcNo9OojAIADs=";
const char kUncheckedImage[] =
    "data:image/gif;base64,R0lGODlhBwAHAIABAAAAAP///yH5BAEKAAEALAAAAAAHAAcAAAIMhG+hmhu9IAPuoVMAADs=";

const char kChecked[] = "+CHECKED_LIST";
const char kUnchecked[] = "+UNCHECKED_LIST";
const char kBullet[] = "+BULLET";
const char kCircle[] = "+CIRCLE_LIST";
const char kSquare[] = "+SQUARE_LIST";
const char kNumbered[] = "+NUMBERED_LIST";
const char kUpperRoman[] = "+UPPER_ROMAN_LIST";
const char kLowerRoman[] = "+LOWER_ROMAN_LIST";
const char kUpperAlpha[] = "+UPPER_ALPHA_LIST";
const char kLowerAlpha[] = "+LOWER_ALPHA_LIST";

bool Contains(const char *value, const char *part) { return value && strcasestr(value, part) != nullptr; }

// The list entry of a depth, or NULL past the entries (a deeper list keeps no entry).
record_storage **Entry(html_import_context *context, WORD depth) {
    return depth < kListEntries ? &context->list_definitions[depth] : nullptr;
}
record_storage *EntryAt(html_import_context *context, WORD depth) {
    record_storage **entry = Entry(context, depth);
    return entry ? *entry : nullptr;
}

// A looked-up style value, freed when it goes.
struct Style {
    HeldStyleValue held;
    Style(html_import_context *context, Node *node, const char *name) {
        if (node) held.text = FindStyleValue(node, name, &held.copied, context->css_rules, context->css_rules_extra);
    }
    // The value of the element alone (no inheritance, no attribute).
    static void Own(HeldStyleValue &out, html_import_context *context, Node *node, const char *name) {
        out.text = StyleAttrElem(node, name, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, &out.copied,
                                 context->css_rules, context->css_rules_extra);
    }
    const char *get() const { return held.text; }
};

const char *DepthDefault(WORD depth) {
    if (depth <= 1) return kBullet;
    return depth == 2 ? kCircle : kSquare;
}

// The checkbox type a class or a list-style-image names, or NULL.
const char *CheckboxFromClass(const char *cls) {
    if (!cls) return nullptr;
    if (std::strcmp(cls, "checked") == 0) return kChecked;
    if (std::strcmp(cls, "unchecked") == 0) return kUnchecked;
    return nullptr;
}
const char *CheckboxFromImage(const char *image) {
    if (!image) return nullptr;
    if (std::strstr(image, kCheckedIcon) || std::strstr(image, kCheckedImage)) return kChecked;
    if (std::strstr(image, kUncheckedIcon) || std::strstr(image, kUncheckedImage)) return kUnchecked;
    return nullptr;
}

// Checkbox lists: the element's class, else the second element's; then the element's
// list-style-image, else in editor mode the second element's (when it may be asked).
const char *CheckboxType(html_import_context *context, Node *element, Node *second, bool secondImage) {
    const char *cls = FindAttrValuePtr(element, "class");
    if (!cls && second) cls = FindAttrValuePtr(second, "class");
    if (const char *type = CheckboxFromClass(cls)) return type;
    Style image(context, element, "list-style-image");
    if (image.get()) return CheckboxFromImage(image.get());
    if (context->editor_mode && secondImage && second) {
        Style other(context, second, "list-style-image");
        return CheckboxFromImage(other.get());
    }
    return nullptr;
}

// The first of list-style-type, list-style and the type attribute the element has.
struct ListValue {
    HeldStyleValue held;
    const char *attribute = nullptr;
    const char *get() const { return held.text ? held.text : attribute; }
};
bool ReadListValue(html_import_context *context, Node *element, ListValue &out) {
    if (!element) return false;
    for (const char *name : {"list-style-type", "list-style"}) {
        out.held.text = FindStyleValue(element, name, &out.held.copied, context->css_rules, context->css_rules_extra);
        if (out.held.text) return true;
    }
    out.attribute = FindAttrValuePtr(element, "type");
    return out.attribute != nullptr;
}

const char *UnorderedType(const char *value, WORD depth) {
    if (Contains(value, "unchecked")) return kUnchecked;
    if (Contains(value, "checked")) return kChecked;
    if (Contains(value, "disc")) return kBullet;
    if (Contains(value, "circle")) return kCircle;
    if (Contains(value, "square")) return kSquare;
    return DepthDefault(depth);
}

const char *OrderedType(const char *value) {
    if (!value) return kNumbered;
    if (Contains(value, "decimal")) return kNumbered;
    if (Contains(value, "upper-roman")) return kUpperRoman;
    if (Contains(value, "lower-roman")) return kLowerRoman;
    if (Contains(value, "upper-latin") || Contains(value, "upper-alpha")) return kUpperAlpha;
    if (Contains(value, "lower-latin") || Contains(value, "lower-alpha")) return kLowerAlpha;
    if (std::strcmp(value, "a") == 0) return kLowerAlpha;
    if (std::strcmp(value, "A") == 0) return kUpperAlpha;
    if (std::strcmp(value, "i") == 0) return kLowerRoman;
    if (std::strcmp(value, "I") == 0) return kUpperRoman;
    return kNumbered;
}

// The type of a list at its start: the list, with its first child as second element.
const char *StartType(html_import_context *context, Node *list) {
    const bool unordered = ElementIs(list, "ul");
    if (unordered) {
        Node *first = list->content;
        if (const char *type = CheckboxType(context, list, first, ElementIs(first, "li"))) return type;
    }
    ListValue value;
    ReadListValue(context, list, value);
    return unordered ? UnorderedType(value.get(), context->list_depth) : OrderedType(value.get());
}

// The type of an li: from its list (ul or ol); none under any other parent.
const char *ItemType(html_import_context *context, Node *item) {
    Node *parent = item->parent;
    const bool unordered = ElementIs(parent, "ul");
    if (!unordered && !ElementIs(parent, "ol")) return "";
    if (unordered)
        if (const char *type = CheckboxType(context, item, parent, true)) return type;
    ListValue value;
    if (!ReadListValue(context, item, value)) ReadListValue(context, parent, value);
    return unordered ? UnorderedType(value.get(), context->list_depth) : OrderedType(value.get());
}

// The type of the enclosing list a continuation paragraph takes after a nested list ends.
const char *AncestorType(html_import_context *context, Node *ancestor, bool endedOrdered) {
    const bool ordered = ElementIs(ancestor, "ol");
    Node *first = ancestor->content;
    const char *cls = FindAttrValuePtr(ancestor, "class");
    if (!cls && first) cls = FindAttrValuePtr(first, "class");
    if (const char *type = CheckboxFromClass(cls)) return type;
    {
        Style image(context, ancestor, "list-style-image");
        if (const char *type = CheckboxFromImage(image.get())) return type;
        Style firstImage(context, first, "list-style-image");
        if (const char *type = CheckboxFromImage(firstImage.get())) return type;
    }
    ListValue read;
    if (!ReadListValue(context, ancestor, read)) return ordered ? kNumbered : DepthDefault(context->list_depth);
    const char *value = read.get();
    static const struct {
        const char *part, *part2, *type;
    } kParts[] = {
        {"_a_checked", nullptr, kChecked},      {"_a_unchecked", nullptr, kUnchecked},
        {"disc", nullptr, kBullet},             {"circle", nullptr, kCircle},
        {"square", nullptr, kSquare},           {"decimal", nullptr, kNumbered},
        {"upper-roman", nullptr, kUpperRoman},  {"lower-roman", nullptr, kLowerRoman},
        {"upper-latin", "upper-alpha", kUpperAlpha}, {"lower-latin", "lower-alpha", kLowerAlpha},
    };
    for (const auto &p : kParts)
        if (Contains(value, p.part) || (p.part2 && Contains(value, p.part2))) return p.type;
    return endedOrdered ? kNumbered : DepthDefault(context->list_depth);
}

// A spacing value in inches: "1.5em" counts as 0.25 in, "0.5em" as 0.15 in.
float SpacingInches(html_import_context *context, const char *value) {
    if (!value) return 0;
    if (CSSValueIs(value, "1.5em")) return 0.25f;
    if (CSSValueIs(value, "0.5em")) return 0.15f;
    return CalculatedMarginFloat(context, value, 0);
}

float OwnSpacing(html_import_context *context, Node *node, const char *name) {
    HeldStyleValue value;
    Style::Own(value, context, node, name);
    return SpacingInches(context, value.text);
}

void AppendSpacing(PropertyText &out, float inches, const char *key) {
    if (inches >= 0.25f)
        out.Add(" %s=DOUBLE", key);
    else if (inches >= 0.1f)
        out.Add(" %s='1.5'", key);
}

bool HasPercent(const char *value) { return value && std::strchr(value, '%'); }

// The property text of a list start: its type, its spacing, its margins.
void StartText(html_import_context *context, Node *list, const char *type, PropertyText &out) {
    out.Add("%s", type ? type : "");
    Node *parent = list->parent;
    const bool lastOfBlock = !list->next && (ElementIs(parent, "div") || ElementIs(parent, "p"));
    struct {
        const char *name, *key;
    } const spacings[] = {{"margin-bottom", "Below"}, {"margin-top", "Above"}, {"line-height", "InterLine"}};
    for (const auto &s : spacings) {
        float inches = OwnSpacing(context, list, s.name);
        if (lastOfBlock && s.key[0] == 'B') inches += OwnSpacing(context, parent, s.name);
        AppendSpacing(out, inches, s.key);
    }

    HeldStyleValue marginLeft, paddingLeft;
    Style::Own(marginLeft, context, list, "margin-left");
    Style::Own(paddingLeft, context, list, "padding-left");
    float indent = 0.25f;
    if (marginLeft.text && paddingLeft.text) {
        if (!HasPercent(marginLeft.text) && !HasPercent(paddingLeft.text))
            indent = CalculatedMarginFloat(context, paddingLeft.text, 0.25f);
        else if (HasPercent(marginLeft.text) && HasPercent(paddingLeft.text))
            indent = static_cast<float>(std::atof(paddingLeft.text));
    }
    const int ancestors = CountAncestorTags(list, "ol", "ul");
    const bool inTable = context->table_level > 0;
    // A list in a quote stands at the quote's indent and its own.
    const double quoted = QuoteIndentAround(context, list);
    if (!marginLeft.text) {
        // It stands in at the margin of the block around it.
        const double around = quoted + MarginInForce(context, list->parent, "margin-left");
        const double margin = 1.25 + 0.25 * ancestors + around, offset = inTable ? 0.25 + 0.25 * ancestors + around : margin;
        out.Add(" LeftMargin='%f' LeftMarginFirst='%f' LeftMarginOffset='%f' FirstLineLeftMarginOffset='%f'", margin,
                margin, offset, offset);
    } else if (!HasPercent(marginLeft.text)) {
        double total = CumulativeMarginFloat(context, list, "margin-left", 2, 1) +
                       CumulativeMarginFloat(context, list, "padding-left", 2, 1) + quoted;
        const double least = 0.25 * (ancestors + 1);
        if (total > least) total = total - 0.13 < least ? least : total - 0.13;
        const double offset = inTable ? total : total + 1;
        out.Add(" LeftMargin='%3.2fin' LeftMarginFirst='%3.2fin' LeftMarginOffset='%3.2fin' "
                "FirstLineLeftMarginOffset='%3.2fin'",
                total + 1, total + 1, offset, offset);
    } else {
        const double percent = std::atof(marginLeft.text) + indent;
        out.Add(" LeftMarginPercent='%3.0f%%' FirstLineLeftMarginPercent='%3.0f%%'", percent, percent);
    }
}

bool IsListDefinition(const record_storage *r) {
    if (!r || r->signature != SIG_CD_PABDEFINITION || !r->data || r->length < CDPABDEFINITION_SIZE) return false;
    const WORD flags = static_cast<WORD>(r->data[62] | (r->data[63] << 8));
    return (flags & kListFlags) != 0;
}

bool IsPlainDefinition(const record_storage *r) {
    return r->signature == SIG_CD_PABDEFINITION && r->data && r->length >= CDPABDEFINITION_SIZE && !IsListDefinition(r);
}

// The definition in force before the outermost list: the nearest plain one before the
// insertion point; past a cell or layer record, the earliest plain one.
record_storage *DefinitionBeforeList(html_import_context *context) {
    bool crossed = false;
    for (record_storage *r = InsertionPoint(context); r; r = r->prev) {
        const WORD s = r->signature;
        if (s == SIG_CD_TABLECELL || s == SIG_CD_NESTEDTABLECELL || s == SIG_CD_LAYER) crossed = true;
        if (!IsPlainDefinition(r)) continue;
        if (!crossed) return r;
        // The earliest plain definition lies at or before this one: looked for from the
        // list's head, not by passing every record back from here.
        for (record_storage *e = context->record_head; e && e != r; e = e->next)
            if (IsPlainDefinition(e)) return e;
        return r;
    }
    return nullptr;
}

// The empty paragraph the table generator opened in a cell: an empty text record after a
// reference after a whole definition. The definition, or NULL.
record_storage *EmptyCellParagraph(html_import_context *context) {
    record_storage *text = InsertionPoint(context);
    if (!text || text->signature != SIG_CD_TEXT || text->length != 8) return nullptr;
    record_storage *reference = text->prev;
    if (!reference || reference->signature != SIG_CD_PABREFERENCE) return nullptr;
    record_storage *definition = reference->prev;
    if (!definition || definition->signature != SIG_CD_PABDEFINITION || !definition->data ||
        definition->length < sizeof(_CDPABDEFEXT))
        return nullptr;
    return definition;
}

_CDPABDEFEXT *AsDefinition(record_storage *r) { return reinterpret_cast<_CDPABDEFEXT *>(r->data); }

bool Agrees(chunk_context *chunk, const void *definition) {
    const pab_parse_fields &f = chunk->pab_fields;
    return MatchParagraph(static_cast<const CDPABDEFINITION *>(definition), &chunk->pab_image[0],
                          static_cast<WORD>(f.styles[0]), static_cast<WORD>(f.styles_clear[0]), f.given[0]) != 0;
}

// A definition record as a whole 92-byte definition (the bytes past its length zero).
_CDPABDEFEXT Loaded(const record_storage *r) {
    _CDPABDEFEXT d{};
    if (r && r->data) std::memcpy(&d, r->data, r->length < sizeof d ? r->length : sizeof d);
    return d;
}

// The same left margin and the same two extension offsets.
bool SameIndent(const record_storage *a, const record_storage *b) {
    const _CDPABDEFEXT x = Loaded(a), y = Loaded(b);
    return x.LeftMargin == y.LeftMargin && x.LeftMarginOffset == y.LeftMarginOffset &&
           x.FirstLineLeftMarginOffset == y.FirstLineLeftMarginOffset;
}

void MarkItemModified(chunk_context *chunk) {
    if (TavixRTItem *item = zvgen::ContextItem(chunk)) item->Modified = 1;
}

// The paragraph text outside any list.
const char kOutsideLists[] =
    "-LIST_TYPE LeftMargin='1.000000'  FirstLineLeftMargin='1.000000' LeftMarginOffset='1.000000' "
    "FirstLeftMarginOffset='1.000000'";

// The template takes the text outside any list, under an id of its own.
void LeaveListStyle(chunk_context *chunk, html_import_context *context) {
    PrimeChangeTemplate(chunk, context, 1);
    ParseIntoChangeTemplate(chunk, context, kOutsideLists);
    SetLastPABID(chunk);
    _CDPABDEFEXT *templ = DefinitionTemplate(chunk);
    templ->PABID = NextParagraphId(chunk);
    ApplyChangeTemplate(chunk, templ);
    TrimTableMargins(context, templ);
}

bool IsListElement(const Node *node) { return ElementIs(node, "ul") || ElementIs(node, "ol") || ElementIs(node, "li"); }

// Whether the element's first content is a list (blank text before it passed over).
bool OpensWithList(const Node *element) {
    for (const Node *c = element->content; c; c = c->next) {
        if (c->type == TextNode && c->start >= c->end) continue;
        return ElementIs(c, "ul") || ElementIs(c, "ol");
    }
    return false;
}

// A list that opens with no item: empty, or with a list of its own straight inside it (a
// page's markup left open). The page shows no marker there, so its start begins no paragraph.
bool OpensNoItem(const Node *list) { return !list->content || OpensWithList(list); }

// The level around a list is in force again after it, and text after it begins a paragraph
// there. A list that took over its cell's paragraph left no definition of that level: one of
// its own is written, the level's without list flags.
void ReturnAfterList(chunk_context *chunk, html_import_context *context, const walk_frame *frame) {
    ReturnToLevelAround(chunk, frame);
    Node *after = frame->node->next;
    if (!frame->reference_around && after) WriteDefinitionOutsideList(chunk, context, 1);
    if (after && !IsParagraphBlock(after)) walk_store_status(context, WriteParagraphBreak(chunk, context));
    context->list_paragraph_open = 0;
}

}  // namespace

walk_outcome ListBefore(chunk_context *chunk, html_import_context *context, walk_frame *frame) {
    Node *list = frame->node;
    // The tab strip of the export's tabbed tables: the table's rows stand for it.
    if (IsTabStripList(list)) return WALK_PASS_OVER;

    // What the text after a nested list returns to: the item it stands in goes on, or the
    // level around the list (a quote, a block or a cell in an item) is in force again.
    KeepLevelAround(chunk, frame);
    frame->in_item_text = InListItemParagraph(chunk) ? 1 : 0;
    if (context->list_depth == 0) context->list_definitions[0] = DefinitionBeforeList(context);
    if (context->list_depth < 0xFFFF) ++context->list_depth;
    PrimeChangeTemplate(chunk, context, 1);
    ZADLsiSession *session = context->session;
    PropertyText text(session->text_buffer, sizeof session->text_buffer);
    StartText(context, list, StartType(context, list), text);
    walk_store_status(context, ParseIntoChangeTemplate(chunk, context, session->text_buffer));

    record_storage **entry = Entry(context, context->list_depth);
    if (context->table_level > 0) {
        if (record_storage *definition = EmptyCellParagraph(context)) {
            // First in a table cell: the cell's own paragraph becomes the list's (and is no
            // level around it any more).
            frame->reference_around = 0;
            record_storage *reference = definition->next;
            SetLastPABID(chunk);
            NextParagraphId(chunk);
            ApplyChangeTemplate(chunk, AsDefinition(definition));
            context->list_paragraph_open = 1;
            if (entry) *entry = definition;
            TakeDefinition(chunk, definition);
            context->insert_after = reference;
            SetReferenceInForce(chunk, RecordPabId(definition));
            return WALK_CHILDREN;
        }
    }
    SetLastPABID(chunk);
    _CDPABDEFEXT def;
    const WORD around = ReferenceInForce(chunk);
    FreshParagraphDefinition(chunk, &def);
    ApplyChangeTemplate(chunk, &def);
    // A list that opens with no item shows none there: its definition is written for the
    // items it may hold later, no paragraph.
    const bool silent = OpensNoItem(list);
    if (!silent) walk_store_status(context, WriteParagraphRecord(chunk, context));
    context->list_paragraph_open = silent ? 0 : 1;
    TrimTableMargins(context, &def);
    const STATUS written = WriteDefinitionRecord(context, &def);
    walk_store_status(context, written);
    *DefinitionTemplate(chunk) = def;
    SetReferenceInForce(chunk, silent ? around : def.PABID);
    if (entry) *entry = written == 0 ? InsertionPoint(context) : nullptr;
    if (silent) return WALK_CHILDREN;
    walk_store_status(context, WriteReferenceRecord(chunk, context));
    context->paragraph_text_bytes = 0;
    MarkItemModified(chunk);
    return WALK_CHILDREN;
}

walk_outcome ListItemBefore(chunk_context *chunk, html_import_context *context, walk_frame *frame) {
    if (context->list_paragraph_open) {
        // The list start (or a nested list's end) opened this item's paragraph.
        context->list_paragraph_open = 0;
        return WALK_CHILDREN;
    }
    walk_store_status(context, ParseIntoChangeTemplate(chunk, context, ItemType(context, frame->node)));

    _CDPABDEFEXT *templ = DefinitionTemplate(chunk);
    if (templ->Header.Length < CDPABDEFINITION_SIZE) *templ = DefaultParagraphDefinition();
    const WORD inForce = ReferenceInForce(chunk);
    record_storage *at = InsertionPoint(context);
    const bool atDefinition = at && at->signature == SIG_CD_PABDEFINITION && RecordPabId(at) == inForce;
    if (atDefinition) TakeDefinition(chunk, at);
    if (atDefinition && at->next && at->next->signature == SIG_CD_PABREFERENCE) {
        walk_store_status(context, WriteParagraphRecord(chunk, context));
    } else if (Agrees(chunk, templ)) {
        SetReferenceInForce(chunk, templ->PABID);
    } else {
        record_storage *listEntry = EntryAt(context, context->list_depth);
        record_storage *agreeing = nullptr;
        if (listEntry && RecordPabId(listEntry) != templ->PABID && Agrees(chunk, listEntry->data)) {
            agreeing = listEntry;
        } else if (listEntry) {
            // The nearest definition written since the list's own, with its indent.
            for (record_storage *r = at; r && r != listEntry; r = r->prev)
                if (r->signature == SIG_CD_PABDEFINITION && r->data && r->length >= CDPABDEFINITION_SIZE &&
                    Agrees(chunk, r->data) && SameIndent(r, listEntry)) {
                    agreeing = r;
                    break;
                }
        }
        if (agreeing) {
            TakeDefinition(chunk, agreeing);
            SetReferenceInForce(chunk, RecordPabId(agreeing));
        } else {
            SetLastPABID(chunk);
            const WORD id = NextParagraphId(chunk);
            ApplyChangeTemplate(chunk, templ);
            templ->PABID = id;
            SetReferenceInForce(chunk, id);
            walk_store_status(context, WriteDefinitionRecord(context, templ));
        }
    }

    at = InsertionPoint(context);
    if (at && at->signature == SIG_CD_PABDEFINITION && RecordPabId(at) == ReferenceInForce(chunk) && at->next &&
        at->next->signature == SIG_CD_PABREFERENCE) {
        context->insert_after = at->next;
        if (at->next->next && at->next->next->signature == SIG_CD_TEXT) context->insert_after = at->next->next;
        return WALK_CHILDREN;
    }
    if (RecordSignature(at) != SIG_CD_PARAGRAPH) walk_store_status(context, WriteParagraphRecord(chunk, context));
    walk_store_status(context, WriteReferenceRecord(chunk, context));
    // An item that opens with a list holds no text of its own before it: without an empty
    // run its paragraph is no empty item to pass over, and keeps its number or bullet.
    if (!OpensWithList(frame->node)) walk_store_status(context, WriteEmptyRun(chunk, context));
    context->paragraph_text_bytes = 0;
    context->list_paragraph_open = 0;
    return WALK_CHILDREN;
}

void ListAfter(chunk_context *chunk, html_import_context *context, walk_frame *frame) {
    Node *list = frame->node;
    if (!context->list_paragraph_open) {
        // The lists closing here, and the node the walk up from this one stops at.
        int closing = 0;
        Node *stop = list;
        while (IsListElement(stop) && !stop->next) {
            if (!ElementIs(stop, "li")) ++closing;
            stop = stop->parent;
        }
        record_storage *before = context->list_definitions[0];
        Node *next = stop ? stop->next : nullptr;
        if (context->list_depth < 2 && before) {
            // The outermost list ends: what was in force before it is again.
            TakeDefinition(chunk, before);
            SetReferenceInForce(chunk, RecordPabId(before));
            if (list->next && !IsParagraphBlock(list->next))
                walk_store_status(context, WriteParagraphBreak(chunk, context));
            context->list_paragraph_open = 0;
        } else if (context->list_depth < 2 && !EnclosingList(list) && IsParagraphBlock(next) &&
                   !ElementIs(next, "ol") && !ElementIs(next, "ul")) {
            // The outermost list ends with nothing before it to restore and a block after
            // it that opens its own paragraph: the template leaves the list all the same,
            // or a paragraph copied from it later (the end of a div or pre) would carry
            // the list style, and the reference leaves the list for the paragraph in force
            // before it, the import's own.
            LeaveListStyle(chunk, context);
            SetReferenceInForce(chunk, context->base_pab_id ? context->base_pab_id : 1);
        } else if (context->list_depth >= 2 && !frame->in_item_text) {
            // A list in a quote, block or cell inside an item: the level around it.
            ReturnAfterList(chunk, context, frame);
        } else if (ElementIs(stop, "body") || !next || !NodeIsElement(next) || !next->tag || ElementIs(next, "ol") ||
                   ElementIs(next, "ul") || !IsParagraphBlock(next)) {
            // The list around it in its cell: a list outside the table is none of the cell's,
            // so that the text after a cell's list takes no item of it.
            Node *ancestor = EnclosingList(list);
            record_storage *outer = ancestor && context->list_depth >= 2 ? EntryAt(context, static_cast<WORD>(context->list_depth - 1)) : nullptr;
            if (ElementIs(next, "li") && outer) {
                // The next item of the enclosing list: its list's definition is in force
                // again and the item opens its own paragraph with it.
                TakeDefinition(chunk, outer);
                SetReferenceInForce(chunk, RecordPabId(outer));
                context->list_paragraph_open = 0;
            } else if (ancestor && outer) {
                // A list nested in an item ends and the item goes on: its text stands at the
                // item's indent in a paragraph that is no item, the enclosing list's
                // definition without its list flags. What follows takes it, a block too.
                TakeDefinition(chunk, outer);
                WriteDefinitionOutsideList(chunk, context, 0);
                if (next && !ElementIs(next, "div") && !ElementIs(next, "table")) {
                    walk_store_status(context, WriteParagraphRecord(chunk, context));
                    walk_store_status(context, WriteReferenceRecord(chunk, context));
                    walk_store_status(context, WriteEmptyRun(chunk, context));
                    context->paragraph_text_bytes = 0;
                }
            } else {
                PrimeChangeTemplate(chunk, context, 1);
                ZADLsiSession *session = context->session;
                PropertyText text(session->text_buffer, sizeof session->text_buffer);
                if (!ancestor) {
                    text.Add("%s", kOutsideLists);
                } else {
                    int m = CountAncestorTags(ancestor, "ol", "ul");
                    if (closing - 1 <= m) m -= closing - 1;
                    text.Add("%s LeftMarginOffset='%f'", AncestorType(context, ancestor, ElementIs(list, "ol")),
                             1.25 + 0.25 * m + QuoteIndentAround(context, list));
                }
                ParseIntoChangeTemplate(chunk, context, session->text_buffer);
                SetLastPABID(chunk);
                _CDPABDEFEXT *templ = DefinitionTemplate(chunk);
                templ->PABID = NextParagraphId(chunk);
                ApplyChangeTemplate(chunk, templ);
                TrimTableMargins(context, templ);
                if (next && !ElementIs(next, "div") && !ElementIs(next, "table")) {
                    walk_store_status(context, WriteParagraphRecord(chunk, context));
                    SetLastPABID(chunk);
                    templ->Flags &= static_cast<WORD>(~0x07FE);
                    templ->Flags2 &= static_cast<WORD>(~0x3802);
                    walk_store_status(context, WriteDefinitionRecord(context, templ));
                    SetReferenceInForce(chunk, templ->PABID);
                    walk_store_status(context, WriteReferenceRecord(chunk, context));
                    walk_store_status(context, WriteEmptyRun(chunk, context));
                    context->paragraph_text_bytes = 0;
                    context->list_paragraph_open = ElementIs(next, "li") ? 1 : 0;
                } else if (!ancestor) {
                    // No paragraph of its own: what follows stands in the import's paragraph,
                    // in no item of the list.
                    SetReferenceInForce(chunk, context->base_pab_id ? context->base_pab_id : 1);
                }
            }
        }
    }
    if (context->list_depth > 0) {
        record_storage **entry = Entry(context, context->list_depth);
        if (entry) *entry = nullptr;
        --context->list_depth;
    }
}
