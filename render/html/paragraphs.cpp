// The paragraph step. At an admitted paragraph reference it closes the block element of
// the paragraph before (or the list items and lists the new paragraph ends), passes over
// paragraphs whose definition is hidden, and opens the new paragraph: a list item, or a
// "div" or "p" in one of three forms: legacy alignment attributes ("StandardFontTags="),
// the declarations inline ("MoveStylesInline="), or the "pabid" class of the style block.
// The closing tags go on the main open-tag stack, so the paragraph's text lands inside.
#include "render/html/paragraphs.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "toolkit/css/css_rules.h"
#include "render/html/borders.h"
#include "render/html/css_text.h"
#include "render/html/epub_page.h"
#include "render/html/lists.h"
#include "render/html/markup.h"
#include "render/html/nearest_definition.h"
#include "render/html/stream_output.h"
#include "render/html/style_block.h"
#include "toolkit/chunk/record_view.h"
#include "zvp/cdrecords.h"

namespace {

// These strings are both written out and used as the keys of the open-tag stack: what is pushed on
// opening has to be spelled exactly as the later search and pop spell it.
constexpr char kDiv[] = "</div>";
constexpr char kP[] = "</p>";
constexpr char kOl[] = "</ol>";
constexpr char kUl[] = "</ul>";
constexpr size_t kTextHead = 8;  // header and font of a text record
constexpr char kZeroMargin[] = "margin-left: 0.00in;";

bool UsePTags(const xml_properties *ctx) { return ctx->structure_flags & XSTRUCT_P_TAGS; }
bool StandardFontTags(const xml_properties *ctx) { return ctx->generation_flags & XGEN_STANDARD_FONT_TAGS; }
bool EPub(const xml_properties *ctx) { return ctx->feature_flags & XFEATURE_PACKAGE; }
// Caps the depth used to index table_tabbed and pending_cell_break, so tables nested deeper than
// ZV_TABLE_LEVELS share the last slot.
WORD Level(const xml_properties *ctx) { return std::min<WORD>(ctx->table_level, ZV_TABLE_LEVELS); }

WORD Append(xml_properties *ctx, const char *text) { return strcat_shift(ctx, XBUF_OUTPUT, text); }

// This is the id as stored in the record. It has to pass through ConvertPABIDToMapping before it
// is used as the paragraph's id in this step.
WORD ReferenceId(const record_storage *r) { return NodeWord(r, offsetof(CDPABREFERENCE, PABID)); }

bool IsPreTable(const record_storage *r) {
    return r && (r->signature == SIG_CD_PRETABLEBEGIN || NodeIsBegin(r, SIG_CD_PRETABLEBEGIN));
}

// The first record of the item, or right after its own definition when that comes first.
bool OpensTheItem(const record_storage *reference) {
    const record_storage *before = reference->prev;
    if (!before) return true;
    // Both ids are stored ids here, so they compare without mapping. The definition must also be
    // the very first record, otherwise something of the item already stands before this paragraph.
    return before->signature == SIG_CD_PABDEFINITION && !before->prev &&
           NodeWord(before, offsetof(CDPABDEFINITION, PABID)) == ReferenceId(reference);
}

// ---- Hidden paragraphs ----

bool EndsHiddenRun(const record_storage *r, const record_storage *reference) {
    const WORD s = r->signature;
    return (s == SIG_CD_PABREFERENCE && r != reference) || s == SIG_CD_PARAGRAPH || IsTableCell(s) ||
           IsTableEnd(s) || s == SIG_CD_TABLEBEGIN || IsPreTable(r);
}

// Closes at most one block: the "div" if the stack check finds one, else a "p" when P tags are in
// use. Lists are left alone here.
void CloseBlockBefore(xml_properties *ctx) {
    // Never across a table cell: a paragraph in a cell closes its own block only.
    if (TagOnXMLStackBeforeView(ctx, 0, kDiv, kP, kOl, kUl))
        PopXMLStack(ctx, 0, kDiv, 1, 0, 0, 0, 1);
    else if (UsePTags(ctx) && TagOnXMLStackBeforeView(ctx, 0, kP, kDiv, kOl, kUl))
        PopXMLStack(ctx, 0, kP, 1, 0, 0, 0, 1);
}

// Passes over hidden paragraphs. Returns the reference to render (with *id its mapped id),
// or NULL when the walk came to a record that is no paragraph reference (the current
// record then stands on it).
record_storage *SkipHidden(xml_properties *ctx, record_storage *reference, WORD *id) {
    // With the option off, no hidden definitions, or a visible first paragraph, the reference
    // comes back untouched and the block before stays open for the caller to deal with.
    const paragraph_styles *t = ctx->style_tables;
    if (!(ctx->html_flags & XHTML_HIDDEN_FORMULAS) || !t || !t->hidden_count || !PABIDIsHidden(ctx, *id))
        return reference;
    // For references A (hidden), B (hidden) and C (visible), the walk goes from A to B to C,
    // mapping the id anew at each, and returns C. If a table cell or a paragraph record comes
    // first, the reference becomes NULL and the loop ends.
    while (reference && PABIDIsHidden(ctx, *id)) {
        record_storage *r = reference->next;
        while (r && !EndsHiddenRun(r, reference)) r = r->next;
        // Set on each round, so that when no reference is left the caller can return at once and
        // the flush goes on from the stopping record, or from NULL at the list's end.
        ctx->current_record = r;
        reference = r && r->signature == SIG_CD_PABREFERENCE ? r : nullptr;
        if (reference) *id = ConvertPABIDToMapping(ctx, ReferenceId(reference));
    }
    // Closed once for the whole run of hidden paragraphs, after the walk, because the skipped ones
    // opened nothing of their own.
    CloseBlockBefore(ctx);
    return reference;
}

// ---- The current definition ----

void FindCurrentDefinition(xml_properties *ctx, const record_storage *reference, WORD id) {
    // The old index has to be saved before the next line replaces it.
    ctx->previous_pabdef_index = ctx->pabdef_index;
    ctx->pabdef_index = DefinitionIndexAt(ctx, reference, id);
    // An index of 0 also stands for "no definition found", so in that case the current definition
    // is whatever slot 0 holds, which may be NULL.
    ctx->current_pabdef = ctx->pabdef_nodes && ctx->pabdef_count ? ctx->pabdef_nodes[ctx->pabdef_index] : nullptr;
}

// ---- Named paragraph styles ("RestoreCSSRefs=") ----

// A plain element or class name: letters, digits, "-" and "_", beginning with a letter
// (an element) or anything but a digit (a class). Raw-text elements would swallow the
// document and are refused. Stored names that are not plain shape no markup.
bool PlainName(const char *name, bool element) {
    if (!*name) return false;
    if (element && !std::isalpha(static_cast<unsigned char>(name[0]))) return false;
    for (const char *c = name; *c; ++c)
        if (!std::isalnum(static_cast<unsigned char>(*c)) && *c != '-' && *c != '_') return false;
    if (!element) return !std::isdigit(static_cast<unsigned char>(name[0]));
    static const char *const kRawText[] = {"script", "style", "textarea", "title", "xmp", "iframe", "noscript",
                                           "plaintext", "object", "embed"};
    // Case is ignored because HTML element names are case-insensitive: "SCRIPT" has to be refused
    // like "script".
    for (const char *raw : kRawText)
        if (strcasecmp(name, raw) == 0) return false;
    return true;
}

// The element a named style opens, or NULL.
const char *NamedElement(const _CSSRules *named) {
    // Only the head of the selector chain is looked at; a missing style, chain or name, or a name
    // that is not plain, gives NULL and the caller falls back to "div" or "p".
    const char *element = named && named->chain ? named->chain->name : nullptr;
    return element && PlainName(element, true) ? element : nullptr;
}

// The class of a named style's selector, or NULL.
const char *NamedClassOf(const _CSSRules *named) {
    // A class test whose value is missing or not plain is passed over, and the next test in the
    // list gets its chance.
    for (const css_attrib_match *t = named && named->chain ? named->chain->tests : nullptr; t; t = t->next)
        if (strcasecmp(t->name, "class") == 0 && t->value && PlainName(t->value, false)) return t->value;
    return nullptr;
}

// Closes the element of the previous paragraph's named style and finds this one's.
void SwitchNamedStyle(xml_properties *ctx, WORD id) {
    // The pop has to come before the lookup below, since current_named_style still describes the
    // paragraph before and is the only record here of which element that one opened.
    if (const char *element = NamedElement(ctx->current_named_style)) {
        // The same size as Opening::closing. Names up to 44 characters fit, and a longer one is
        // cut the same way in both places, so the tag popped here equals the tag that was pushed.
        char closing[48];
        std::snprintf(closing, sizeof closing, "</%s>", element);
        PopXMLStack(ctx, 0, closing, 1, 1, 0, 0, 1);
    }
    ctx->current_named_style = FindNamedStyle(ctx, id);
}

// The opening of a named style's element ("<h2 class=\"title\"" or "<h2"), with its
// closing tag pushed; false when the current named style names no element.
bool OpenNamedElement(xml_properties *ctx, CssText &tag) {
    // The start tag is left without its ">" so the caller can still add alignment, direction and
    // class. The push itself happens later, in Finish, with the closing tag that PrepareOpening
    // built.
    const char *element = NamedElement(ctx->current_named_style);
    if (!element) return false;
    if (const char *className = NamedClassOf(ctx->current_named_style))
        tag.Add("<%s class=\"%s\"", element, className);
    else
        tag.Add("<%s", element);
    return true;
}

const char *NamedClass(const xml_properties *ctx) { return NamedClassOf(ctx->current_named_style); }

// ---- Closing the paragraph before ----

const record_storage *NearestBefore(const record_storage *r, bool (*match)(const record_storage *)) {
    // The search begins one record before r, so r never matches itself; NULL in gives NULL out.
    for (r = r ? r->prev : nullptr; r; r = r->prev)
        if (match(r)) return r;
    return nullptr;
}

bool KeepPreviousOpen(xml_properties *ctx, const record_storage *reference) {
    // In a tabbed table, the first paragraph of a cell in column 0 keeps the open division: the
    // nearest reference or cell going backwards must be the cell itself. If another reference
    // comes first, this is a later paragraph and the rule does not apply.
    if ((ctx->html_flags & XHTML_TABBED_TABLES_CSS) && ctx->table_tabbed[Level(ctx)] &&
        TagOnXMLStackWithID(ctx, 0, kDiv, 0) == 1 && TagOnXMLStackView(ctx, 0, "</td>", 0)) {
        const record_storage *near = NearestBefore(reference, [](const record_storage *r) {
            return r->signature == SIG_CD_PABREFERENCE || IsTableCell(r->signature);
        });
        if (near && IsTableCell(near->signature) &&
            RecordByte(near->data, near->length, offsetof(CDTABLECELL, Column)) == 0)
            return true;
    }
    // Layers: the paragraph before stays open unless the layer's own record comes first.
    if (ctx->layer_start_level) {
        const record_storage *near = NearestBefore(reference, [](const record_storage *r) {
            const WORD s = r->signature;
            return s == SIG_CD_PABREFERENCE || IsTableEnd(s) || s == SIG_CD_BOXSIZE || s == SIG_CD_POSITIONING ||
                   s == SIG_CD_LAYER;
        });
        // Finding nothing before the reference does not keep the block open; the decision then
        // falls to the sections test below.
        if (near && near->signature != SIG_CD_LAYER) return true;
    }
    return (ctx->html_flags & XHTML_SECTIONS_CSS) && TagOnXMLStackWithID(ctx, 0, kDiv, 0) == 1;
}

bool PassedBeforeParagraph(const record_storage *r) {
    const WORD s = r->signature;
    // A text record of exactly the head's length has no characters, so it does not separate two
    // paragraphs.
    return s == SIG_CD_LARGEPARAGRAPH || s == SIG_CD_PARAGRAPH || s == SIG_CD_PABDEFINITION ||
           s == SIG_CD_STYLENAME || s == SIG_CD_PABFORMULAREF || (IsTextRecord(s) && r->length == kTextHead);
}

// Closes the "div" of the paragraph before. Returns 0 or a status.
WORD CloseDiv(xml_properties *ctx, const stream::StreamCall &call, const record_storage *reference) {
    // Looks back over records that write no text of their own, to learn whether a paragraph record
    // stands between the last content and this reference. That decides below whether an empty
    // division may be dropped.
    bool sawParagraph = false;
    for (const record_storage *r = reference->prev; r && PassedBeforeParagraph(r); r = r->prev)
        if (r->signature == SIG_CD_PARAGRAPH) sawParagraph = true;
    WORD status = 0;
    if (ctx->clear_pending) {
        status = AddBRElement(ctx, 1, 0);
    } else if (call.begin_signature == SIG_CD_V4HOTSPOTBEGIN && TagOnXMLStackView(ctx, 0, "</a>", 0)) {
        // The link has to be closed before the break and the division's end are written, or the
        // tags would overlap.
        PopXMLStackView(ctx, 0, "</a>", 1, 0);
        status = AddBRElement(ctx, 0, 0);
    }
    // A division outside the current table cell (the paragraph that held the table) stays
    // open: closing it here would close the cell, the row and the table with it.
    PopXMLStack(ctx, 0, kDiv, 1, 0, 0, 0, 1);
    // Compares the whole buffer, so only a bare division with nothing before it is dropped. One
    // with attributes, or with a paragraph record behind it, is kept because it stands for a blank
    // line.
    if (!sawParagraph && std::strcmp(ctx->output_buffer, "<div></div>") == 0) {
        std::memset(ctx->output_buffer, 0, std::strlen(ctx->output_buffer));
        // The cursor has to go back with the text; otherwise the next append would land after the
        // wiped bytes.
        ctx->write_cursor = ctx->output_buffer;
    }
    // A nonzero status from the break makes ProcessXMLParagraph skip the opening of the new
    // element.
    return status;
}

// ---- Opening the new paragraph ----

// The first record after the reference up to a stop, or NULL.
template <class Stop, class Match>
record_storage *FindAfter(record_storage *reference, Stop stop, Match match) {
    for (record_storage *r = reference->next; r; r = r->next) {
        // The match is tested before the stop, so a record that satisfies both is returned.
        if (match(r)) return r;
        if (stop(r)) return nullptr;
    }
    return nullptr;
}

// A border belongs to this paragraph only if it comes before the paragraph's first text, BEGIN,
// table or the next reference. Searching further would pick up the border of something else.
record_storage *BorderRecord(record_storage *reference) {
    return FindAfter(
        reference,
        [](const record_storage *r) {
            const WORD s = r->signature;
            return s == SIG_CD_TEXT || s == SIG_CD_BEGIN || s == SIG_CD_PABREFERENCE || IsTableBegin(s);
        },
        [](const record_storage *r) { return r->signature == SIG_CD_BORDERINFO; });
}

// The class text of a CDIDNAME that names the paragraph ("CheckParaIDs="); empty for none.
struct IdClass {
    // Points into the record's own data and has no NUL at its end, so it is always printed
    // together with its length ("%.*s") and must not outlive the record.
    const char *text = nullptr;
    int length = 0;
};

IdClass ParagraphIdClass(xml_properties *ctx, record_storage *reference) {
    IdClass result;
    if (!(ctx->structure_flags & XSTRUCT_CHECK_PARA_IDS)) return result;
    const record_storage *id = FindAfter(
        reference,
        [](const record_storage *r) {
            const WORD s = r->signature;
            // A BEGIN around text is passed over, while a BEGIN of something else ends the search:
            // an id found after that would name the other construct, not the paragraph.
            return s == SIG_CD_V4HOTSPOTBEGIN || s == SIG_CD_PABREFERENCE || s == SIG_CD_GRAPHIC ||
                   (s == SIG_CD_BEGIN && !IsTextRecord(NodeConstruct(r))) || IsTableBegin(s) || IsTableCell(s) ||
                   IsTableEnd(s);
        },
        [](const record_storage *r) { return r->signature == SIG_CD_IDNAME; });
    if (!id) return result;
    const DWORD idLength = NodeWord(id, offsetof(CDIDNAME, IdLength));
    const DWORD classLength = NodeWord(id, offsetof(CDIDNAME, ClassLength));
    // The class text follows the id text. With IdLength 5 and ClassLength 4 it takes the 4 bytes
    // from sizeof(CDIDNAME) + 5, and the record must reach to their end. The sums are DWORDs, so
    // two WORD lengths cannot wrap past the check.
    const DWORD at = sizeof(CDIDNAME) + idLength;
    if (!classLength || at + classLength > id->length) return result;
    result.text = reinterpret_cast<const char *>(id->data + at);
    result.length = static_cast<int>(classLength);
    return result;
}

// " align='...'" of a paragraph after the first, by its definition's justification.
void AlignAttribute(const xml_properties *ctx, const record_storage *reference, CssText &out) {
    const record_storage *d = ctx->current_pabdef;
    if (!d || OpensTheItem(reference)) return;
    // In right-to-left text the two sides change places: JUSTIFY_LEFT becomes align='right' and
    // JUSTIFY_RIGHT becomes align='left'. Centre and block do not depend on direction.
    const bool rtl = ctx->paragraph_rtl;
    switch (NodeWord(d, offsetof(CDPABDEFINITION, JustifyMode))) {
        case JUSTIFY_LEFT: out.Put(rtl ? " align='right'" : " align='left'"); break;
        case JUSTIFY_RIGHT: out.Put(rtl ? " align='left'" : " align='right'"); break;
        case JUSTIFY_CENTER: out.Put(" align='center'"); break;
        case JUSTIFY_BLOCK: out.Put(" align='justify'"); break;
        // JUSTIFY_NONE and unknown modes write no attribute.
        default: break;
    }
}

void SpaceAttributes(const xml_properties *ctx, const record_storage *border, CssText &out) {
    if (!border || EPub(ctx)) return;
    const WORD top = NodeWord(border, offsetof(CDBORDERINFO, OuterWidthTop));
    const WORD bottom = NodeWord(border, offsetof(CDBORDERINFO, OuterWidthBottom));
    const WORD left = NodeWord(border, offsetof(CDBORDERINFO, OuterWidthLeft));
    const WORD right = NodeWord(border, offsetof(CDBORDERINFO, OuterWidthRight));
    // One attribute covers two sides, so the larger width wins: top 0 and bottom 120 give
    // vspace="120". With both at 0 the attribute is left out.
    if (top + bottom) out.Add(" vspace=\"%d\"", std::max(top, bottom));
    if (left + right) out.Add(" hspace=\"%d\"", std::max(left, right));
}

// What the class and inline forms share.
struct Opening {
    record_storage *reference;
    const char *element;           // "p" or "div"
    char closing[48];              // "</p>", "</div>" or the named style's element
    record_storage *border;        // the paragraph's border record, or NULL
    // Holds the border declarations and, when a clear is pending, "clear:both;" as well, so it can
    // be filled without a border record.
    CssBuffer<XP_STYLE_BUFFER_SIZE> border_text;
    // NULL and an empty text mean different things to the class form: an empty entry has no rule
    // to refer to and drops the "pabid" class, while NULL keeps it.
    const char *class_text;        // the registry entry's text, NULL without a registry
};

// Works out what both forms need before a tag is written. It reads clear_pending but leaves it
// set, because the forms still test it; they reset it themselves once the tag holds it.
void PrepareOpening(xml_properties *ctx, record_storage *reference, WORD id, Opening &o) {
    const bool p = UsePTags(ctx);
    o.reference = reference;
    o.element = p ? "p" : "div";
    std::snprintf(o.closing, sizeof o.closing, "%s", p ? kP : kDiv);
    // The named element replaces only the closing tag; o.element stays "p" or "div" for the
    // branches that open no named element.
    if (const char *element = NamedElement(ctx->current_named_style))
        std::snprintf(o.closing, sizeof o.closing, "</%s>", element);
    o.class_text = PabClassText(ctx, id, nullptr);
    o.border = BorderRecord(reference);
    if (o.border) {
        CalculateXMLBorderString(o.border, ctx);
        // The border text is handed over in the session's scratch buffer, so it is copied here at
        // once. A text shorter than two characters counts as no border.
        if (std::strlen(ctx->session->scratch3) >= 2) o.border_text.Add(" %s", ctx->session->scratch3);
    }
    // This alone makes border_text longer than the two-character limit that the forms test, so a
    // pending clear gets its style attribute even without a border.
    if (ctx->clear_pending) o.border_text.Put("clear:both;");
}

// Ends both forms: the start tag goes out first, then its closing tag goes on the stack. An
// element now stands at this table level, so the break that was pending for the cell is dropped.
WORD Finish(xml_properties *ctx, const Opening &o, CssText &tag) {
    WORD status = Append(ctx, tag.c_str());
    PushXMLStack(ctx, 0, o.closing);
    ctx->pending_cell_break[Level(ctx)] = 0;
    return status;
}

WORD OpenClassForm(xml_properties *ctx, record_storage *reference, WORD id) {
    Opening o;
    PrepareOpening(ctx, reference, id, o);
    const IdClass idClass = ParagraphIdClass(ctx, reference);
    CssBuffer<XP_STYLE_BUFFER_SIZE * 2> tag;
    const char *namedClass = NamedClass(ctx);
    // The choices run from the most specific to the least: a named style's element, a class from
    // the paragraph's id record, the named style's class, then a plain element with or without the
    // border's declarations.
    if (OpenNamedElement(ctx, tag)) {
        // the named style's element holds the paragraph
    } else if (idClass.text || namedClass) {
        if (idClass.text)
            tag.Add("<%s class=\"%.*s\"", o.element, idClass.length, idClass.text);
        else
            tag.Join({"<", o.element, " class=\"", namedClass, "\""});
        // The border text is not written in this branch, so the clear it holds has to be added on
        // its own.
        if (ctx->clear_pending) tag.Put(" style=\"clear:both;\"");
    } else if (o.border_text.size() < 2) {
        tag.Join({"<", o.element});
    } else {
        tag.Add("<%s style=\"%s%s%s\"", o.element, ctx->curly_open ? ctx->curly_open : "", o.border_text.c_str(),
                ctx->curly_close ? ctx->curly_close : "");
    }
    ctx->clear_pending = 0;
    SpaceAttributes(ctx, o.border, tag);
    if (!EPub(ctx)) AlignAttribute(ctx, reference, tag);
    tag.Put(EPubDirection(ctx, ctx->paragraph_rtl));
    // A tag may carry just one class attribute, so the "pabid" class is left out when an id class
    // or a named style is in charge. Otherwise the mapped id is used: id 3 ends the tag with
    // class="pabid3">.
    if ((ctx->structure_flags & XSTRUCT_NO_DIV_INFO) || idClass.text || ctx->current_named_style ||
        (o.class_text && !*o.class_text))
        tag.Put(">");
    else
        tag.Add(" class=\"pabid%u\">", unsigned(id));
    return Finish(ctx, o, tag);
}

// A bare "<div" before a table or hotspot keeps the normal line height.
bool TableOrHotspotFollows(const record_storage *reference) {
    // Looks at no more than seven records after the reference and gives up at the first text
    // record, since a table further on does not belong to the start of this paragraph.
    int n = 0;
    for (const record_storage *r = reference->next; r && n < 7 && !IsTextRecord(r->signature); r = r->next, ++n) {
        const WORD s = r->signature;
        if (IsPreTable(r) || IsTableBegin(s) || s == SIG_CD_V4HOTSPOTBEGIN || NodeIsBegin(r, SIG_CD_TABLEBEGIN) ||
            NodeIsBegin(r, SIG_CD_NESTEDTABLEBEGIN) || NodeIsBegin(r, SIG_CD_V4HOTSPOTBEGIN))
            return true;
    }
    return false;
}

WORD OpenInlineForm(xml_properties *ctx, record_storage *reference, WORD id) {
    Opening o;
    PrepareOpening(ctx, reference, id, o);
    const bool div = !UsePTags(ctx);
    const char *text = o.class_text ? o.class_text : "";
    // A zero left margin on its own says nothing, so the text becomes empty for both elements.
    // With more behind it, "margin-left: 0.00in; color:red;" becomes "color:red;" for a "div", but
    // a "p" keeps the full text.
    if (std::strncmp(text, kZeroMargin, sizeof kZeroMargin - 1) == 0) {
        const char *rest = text + sizeof kZeroMargin - 1;
        if (*rest == ' ') ++rest;
        if (!*rest)
            text = "";
        else if (div)
            text = rest;
    }
    const char *prefix = ctx->curly_open ? ctx->curly_open : "";
    const char *suffix = ctx->curly_close ? ctx->curly_close : "";
    CssBuffer<XP_STYLE_BUFFER_SIZE * 2> tag;
    const char *namedClass = NamedClass(ctx);
    if (OpenNamedElement(ctx, tag)) {
        if (*text) ctx->clear_pending = 0;
    } else if (namedClass) {
        tag.Join({"<", o.element, " class=\"", namedClass, "\""});
        if (ctx->clear_pending) {
            tag.Put(" style=\"clear:both;\"");
        } else if (!*text && div) {
            // Tried only when no clear was written, because both would need the tag's single style
            // attribute.
            CssBuffer<64> height;
            TinyFontLineHeight(ctx, reference, height);
            if (!height.empty()) tag.Join({" style=\"", height.c_str(), "\""});
        }
    } else if (!*text) {
        // Nothing to declare and no border: no element is opened and nothing is pushed, so no
        // closing tag is owed. A pending clear and cell break stay set for a later paragraph.
        if (!(ctx->structure_flags & XSTRUCT_EMPTY_DIVS) && !o.border) return 0;
        if (o.border_text.size() < 2) {
            tag.Join({"<", o.element});
            if (div) {
                CssBuffer<64> height;
                // An earlier paragraph left a tiny line height in force. A table or hotspot would
                // take it over, so it is reset here without looking at the font of the text.
                if (ctx->small_line_height && TableOrHotspotFollows(reference)) {
                    height.Put("line-height:normal;");
                    ctx->small_line_height = 0;
                } else {
                    TinyFontLineHeight(ctx, reference, height);
                }
                if (!height.empty()) tag.Join({" style=\"", height.c_str(), "\""});
            }
        } else if (div) {
            CssBuffer<64> height;
            TinyFontLineHeight(ctx, reference, height);
            tag.Join({"<div style=\"", prefix, o.border_text.c_str(), height.c_str(), suffix, "\""});
        } else {
            tag.Join({"<p style=\"", prefix, o.border_text.c_str(), suffix, "\""});
        }
    } else {
        // Border declarations come after the class text, so in a conflict between equal properties
        // the border's win, as later declarations do in CSS.
        tag.Add("<%s style=\"%s%s%s%s\"", o.element, prefix, text, o.border_text.c_str(), suffix);
    }
    ctx->clear_pending = 0;
    SpaceAttributes(ctx, o.border, tag);
    if (!EPub(ctx)) AlignAttribute(ctx, reference, tag);
    tag.Put(EPubDirection(ctx, ctx->paragraph_rtl));
    tag.Put(">");
    const WORD status = Finish(ctx, o, tag);
    // A paragraph record right behind the reference means the element just opened has no content
    // yet. The early return above skips this, as no element was opened there.
    if (reference->next && reference->next->signature == SIG_CD_PARAGRAPH) ctx->paragraph_break_pending = 1;
    return status;
}

WORD OpenLegacyForm(xml_properties *ctx, record_storage *reference) {
    // An open "p" has to end first, since HTML allows no "div" or "p" inside a "p". This happens
    // even when the next test finds that no new element is needed.
    if (TagOnXMLStackView(ctx, 0, kP, 0)) PopXMLStackToBuffer(ctx, 0, kP, 1, 0, nullptr, 0, 0, 0, 0);
    const record_storage *d = ctx->current_pabdef;
    if (!d || OpensTheItem(reference)) return 0;
    const bool rtl = ctx->paragraph_rtl;
    // Left is the default alignment, so it is spelled out only when empty divisions are off or the
    // target is EPub. Used for left-to-right text alone.
    const bool plainLeft = !(ctx->structure_flags & XSTRUCT_EMPTY_DIVS) || EPub(ctx);
    CssBuffer<64> height;
    TinyFontLineHeight(ctx, reference, height);
    CssBuffer<96> heightAttribute;
    // The height is kept in two shapes. For font size 2, "line-height:6px;" goes inside a style
    // attribute that right-to-left text already has, while heightAttribute is the complete
    // attribute for tags without one.
    if (!height.empty()) heightAttribute.Add(" style=\"%s\"", height.c_str());
    CssBuffer<256> tag;
    // Has to match the element written below; just the default case can switch it to "p".
    const char *closing = kDiv;
    switch (NodeWord(d, offsetof(CDPABDEFINITION, JustifyMode))) {
        case JUSTIFY_RIGHT:
            if (rtl)
                tag.Add("<div align='right' style='direction: rtl;%s'>", height.c_str());
            else
                tag.Add("<div align='right'%s>", heightAttribute.c_str());
            break;
        case JUSTIFY_CENTER: tag.Add("<div align='center'%s", rtl ? " style='direction: rtl;'>" : ">"); break;
        case JUSTIFY_BLOCK: tag.Add("<div align='justify'%s", rtl ? " style='direction: rtl;'>" : ">"); break;
        case JUSTIFY_NONE: {
            // This mode writes a break in place of an element and returns before the push, so the
            // stack stays balanced.
            const WORD status = AddBRElement(ctx, 1, 0);
            ctx->pending_cell_break[Level(ctx)] = 0;
            return status;
        }
        default:
            if (UsePTags(ctx)) {
                closing = kP;
                if (rtl)
                    tag.Add("<p style='direction: rtl;%s' align='right'>", height.c_str());
                else
                    tag.Add(plainLeft ? "<p align='left'%s>" : "<p%s>", heightAttribute.c_str());
            } else if (rtl) {
                tag.Add("<div style='direction: rtl;%s' align='right'>", height.c_str());
            } else {
                tag.Add(plainLeft ? "<div align='left'%s>" : "<div%s>", heightAttribute.c_str());
            }
            ctx->pending_cell_break[Level(ctx)] = 0;
            break;
    }
    const WORD status = Append(ctx, tag.c_str());
    PushXMLStack(ctx, 0, closing);
    return status;
}

// The first paragraph of a table cell or of the item opens no element when it carries
// nothing worth one.
bool SuppressFirstParagraph(xml_properties *ctx, const record_storage *reference) {
    // With forced paragraphs the first one always gets its element, whatever stands before it.
    if (ctx->generation_flags & XGEN_FORCE_PARAGRAPHS) return false;
    const record_storage *r = reference->prev;
    // Steps back over at most one definition, one paragraph and one large-paragraph record, in
    // that order. A second definition in a row stops the walk and the paragraph is not suppressed.
    if (r && r->signature == SIG_CD_PABDEFINITION) r = r->prev;
    if (r && r->signature == SIG_CD_PARAGRAPH) r = r->prev;
    if (r && r->signature == SIG_CD_LARGEPARAGRAPH) r = r->prev;
    // The walk reached the start of the item, so this is its first paragraph.
    if (!r) return true;
    if (!IsTableCell(r->signature)) return false;
    const BYTE flags = RecordByte(r->data, r->length, offsetof(CDTABLECELL, Flags));
    // One of the three is enough: legacy font tags, a first paragraph whose definition adds
    // nothing, or either bit of 0x0C in the cell's flags.
    return StandardFontTags(ctx) || FirstTablecellParagraphUseless(ctx, r) || (flags & 0x0C);
}

// These records change how text looks but show nothing themselves, so a paragraph holding just
// them and blanks still counts as blank.
bool IgnorableInParagraph(const record_storage *r) {
    const WORD s = r->signature;
    return s == SIG_CD_TEXTEFFECT || s == SIG_CD_TEXTEFFECT_FFE5 || s == SIG_CD_COLOR ||
           ((s == SIG_CD_BEGIN || s == SIG_CD_END) && IsTextRecord(NodeConstruct(r)));
}

bool EndsParagraph(WORD s) {
    return s == SIG_CD_PABDEFINITION || s == SIG_CD_PABREFERENCE || s == SIG_CD_PARAGRAPH || s == SIG_CD_PABHIDE ||
           s == SIG_CD_PABFORMULAREF;
}

}  // namespace

WORD DefinitionIndexAt(const xml_properties *ctx, const record_storage *reference, WORD id) {
    record_storage **nodes = ctx->pabdef_nodes;
    const WORD count = nodes ? ctx->pabdef_count : 0;
    // The sorted table packs the mapped id in the high word and the index into nodes in the low
    // word. It has count - 1 entries, because slot 0 is not a definition to be found.
    if (const DWORD *order = count > 1 ? ctx->pabdef_by_id : nullptr) {
        // The id's definitions in item order: the last at or before the reference.
        const DWORD *end = order + (count - 1);
        // For id 3 the range runs from 0x00030000 up to, but not including, 0x00040000. An entry
        // 0x00030005 in it refers to nodes[5].
        const DWORD *first = std::lower_bound(order, end, DWORD(id) << 16);
        const DWORD *last = std::lower_bound(first, end, (DWORD(id) + 1) << 16);
        // Relies on the entries of one id being in item order, so that those at or before the
        // reference form the front part of the range. The entry just before the split is the
        // latest one that applies.
        const DWORD *after = std::partition_point(
            first, last, [&](DWORD entry) { return nodes[WORD(entry)]->sequence <= reference->sequence; });
        return after == first ? 0 : WORD(after[-1]);
    }
    // Without the table, the nodes are walked from the last down to 1, so the first hit is the
    // latest definition. Stored ids are mapped here before comparing, and empty slots are skipped.
    for (WORD i = count; i-- > 1;) {
        const record_storage *d = nodes[i];
        if (d && d->sequence <= reference->sequence &&
            ConvertPABIDToMapping(ctx, NodeWord(d, offsetof(CDPABDEFINITION, PABID))) == id)
            return i;
    }
    return 0;
}

void TinyFontLineHeight(xml_properties *ctx, const record_storage *reference, CssText &out) {
    const record_storage *next = reference ? reference->next : nullptr;
    // Only the record directly after the reference is examined; with anything else in between, the
    // font counts as not tiny.
    if (next && IsTextRecord(next->signature)) {
        const BYTE size = FONT_SIZE(NodeDword(next, offsetof(CDTEXT, FontID)));
        if (size <= 3) {
            // Three pixels per size unit: size 2 gives "line-height:6px;". The flag remembers that
            // a reset is owed.
            out.Add("line-height:%upx;", 3u * size);
            ctx->small_line_height = 1;
            return;
        }
    }
    // The reset is written once, by the first paragraph after the tiny one, and clearing the flag
    // keeps later paragraphs free of it. Without the flag, out is left as it was.
    if (ctx->small_line_height) {
        out.Put("line-height:normal;");
        ctx->small_line_height = 0;
    }
}

// Compares stored ids, so the caller must not pass a mapped one. The starting record itself is
// included, and the nearest definition wins.
const record_storage *DefinitionBefore(const record_storage *from, WORD id) {
    for (const record_storage *r = from; r; r = r->prev)
        if (r->signature == SIG_CD_PABDEFINITION && NodeWord(r, offsetof(CDPABDEFINITION, PABID)) == id) return r;
    return nullptr;
}

int OnlySpacesAndTabs(const char *text, DWORD length) {
    // A NULL text counts as blank only with length 0, and is never read.
    if (!text) return length == 0;
    for (DWORD i = 0; i < length; ++i)
        if (text[i] != ' ' && text[i] != '\t') return 0;
    return 1;
}

int OnlySpacesAndTabsToEndOfParagraph(const record_storage *record) {
    const record_storage *r = record;
    // A reference ends a paragraph, so starting on it would end the walk before the paragraph's
    // own text is seen.
    if (r && r->signature == SIG_CD_PABREFERENCE) r = r->next;
    for (; r && !EndsParagraph(r->signature); r = r->next) {
        if (IsTextRecord(r->signature)) {
            if (r->length > kTextHead &&
                !OnlySpacesAndTabs(reinterpret_cast<const char *>(r->data + kTextHead), r->length - kTextHead))
                return 0;
        } else if (!IgnorableInParagraph(r)) {
            return 0;
        }
    }
    return 1;
}

int FirstTablecellParagraphUseless(xml_properties *ctx, const record_storage *cell) {
    if (!cell || !IsTableCell(cell->signature)) return 0;
    const record_storage *definition = nullptr;
    // Whichever comes first decides: a definition is used directly, while a reference leads to the
    // definition that applies to it.
    for (const record_storage *r = cell->next; r; r = r->next) {
        if (r->signature == SIG_CD_PABDEFINITION) {
            definition = r;
            break;
        }
        if (r->signature == SIG_CD_PABREFERENCE) {
            // The mapped id against the definitions' stored ids.
            definition = NearestDefinition(ctx, r, ConvertPABIDToMapping(ctx, ReferenceId(r)), DefinitionId::kStored);
            break;
        }
    }
    // With no definition there is no formatting to lose, so the paragraph needs no element.
    if (!definition) return 1;
    // From here on the paragraph is useless only if it looks like default text: left-justified, no
    // list, a default right margin and hardly any left margin.
    if (NodeWord(definition, offsetof(CDPABDEFINITION, JustifyMode)) != JUSTIFY_LEFT) return 0;
    const WORD flags = NodeWord(definition, offsetof(CDPABDEFINITION, Flags));
    const WORD flags2 = NodeWord(definition, offsetof(CDPABDEFINITION, Flags2));
    if (flags & PABFLAG_LIST_MASK) return 0;
    const bool defaultLeft = flags2 & PABFLAG2_LM_DEFAULT;
    // An offset of 20 still counts as no margin and 21 does not, unless the left margin is flagged
    // as default, in which case the value is ignored.
    if ((flags2 & PABFLAG2_LM_OFFSET) && (flags2 & PABFLAG2_RM_DEFAULT))
        return NodeWord(definition, offsetof(CDPABDEFEXT, LeftMarginOffset)) <= 20 || defaultLeft;
    if ((flags2 & PABFLAG2_LM_PERCENT) && (flags2 & PABFLAG2_RM_DEFAULT))
        return NodeWord(definition, offsetof(CDPABDEFEXT, LeftMarginPercent)) == 0 || defaultLeft;
    // With neither kind of left margin, or a right margin that is not default, the paragraph keeps
    // its element.
    return 0;
}

WORD ProcessXMLParagraph(xml_properties *ctx, stream::StreamCall &call) {
    record_storage *reference = ctx->current_record;
    if (!reference) return 0;
    WORD id = ConvertPABIDToMapping(ctx, ReferenceId(reference));
    // May move both the reference and the id on to a later paragraph, so the definition, named
    // style and list lookups have to come after it.
    reference = SkipHidden(ctx, reference, &id);
    // SkipHidden has already put current_record on the stopping record; moving it on here would
    // lose that record.
    if (!reference) return 0;
    FindCurrentDefinition(ctx, reference, id);
    SwitchNamedStyle(ctx, id);

    record_storage *list = OrderedList(ctx, id);
    // Ordered lists are asked first and win; kind is 1 for ordered, 2 for unordered and 0 for a
    // plain paragraph.
    int kind = list ? 1 : (list = UnorderedList(ctx, id)) ? 2 : 0;
    // Such a paragraph is treated as plain, so that it does not open the same list a second time.
    if (kind && ContinuesListAroundCell(ctx, id)) {
        list = nullptr;
        kind = 0;
    }
    WORD status = 0;
    // At most one of the three closings runs. The lists get their turn only when neither a "div"
    // nor a "p" of the paragraph before was found open.
    if (!KeepPreviousOpen(ctx, reference)) {
        if (TagOnXMLStackBeforeView(ctx, 0, kDiv, kP, kOl, kUl)) {
            status = CloseDiv(ctx, call, reference);
        } else if (UsePTags(ctx) && TagOnXMLStackBeforeView(ctx, 0, kP, kDiv, kOl, kUl)) {
            PopXMLStackView(ctx, 0, kP, 1, 0);
        } else if (CloseListsForParagraph(ctx, reference, id, list)) {
            return status;  // an empty list paragraph: nothing of it is written
        }
    }
    const record_storage *definition = ctx->current_pabdef;
    ForgetNumberingBefore(ctx, definition);
    // Has to be set before the opening, because the alignment and direction attributes are chosen
    // by it.
    ctx->paragraph_rtl = definition && (NodeWord(definition, offsetof(CDPABDEFINITION, Flags2)) & PABFLAG2_RTL);
    if ((ctx->generation_flags & XGEN_FORCE_PARAGRAPHS) && TagOnXMLStackView(ctx, 0, kP, 0))
        PopXMLStackView(ctx, 0, kP, 1, 0);
    const bool suppressed = SuppressFirstParagraph(ctx, reference);
    // Set for list paragraphs too, although they open their item regardless of suppression.
    call.cell_start_paragraph = suppressed;

    // A failed closing opens nothing, but the bookkeeping below still runs, so the walk moves past
    // this reference.
    if (!status) {
        // The order matters: a list item is opened even where a first paragraph would be
        // suppressed, and the legacy form takes precedence over inline styles.
        if (kind)
            status = OpenListParagraph(ctx, reference, id, list, kind);
        else if (suppressed)
            status = 0;
        else if (StandardFontTags(ctx))
            status = OpenLegacyForm(ctx, reference);
        else if (ctx->html_flags & XHTML_STYLES_INLINE)
            status = OpenInlineForm(ctx, reference, id);
        else
            status = OpenClassForm(ctx, reference, id);
    }
    // Stored last, so the steps above still find the id of the paragraph before. It is the mapped
    // id, not the stored one.
    ctx->previous_pabid = id;
    ctx->current_record = reference->next;
    // Inside a nested call for a hotspot, a new paragraph ends that call.
    if (call.level > 0 && call.begin_signature == SIG_CD_V4HOTSPOTBEGIN) call.end_call = true;
    return status;
}
