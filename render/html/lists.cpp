// Lists. Rich text has no list records: a list is a run of paragraphs whose definitions
// carry the bullet or numbered flag, indented by their first-line margin. Before a new
// paragraph the closing rounds end the list items and lists it leaves; for a list
// paragraph the opening continues the list at the top, closes deeper levels when the
// indent shrinks, or opens a nested "ul" or "ol", and then writes the "li". Every list
// element and item pushes its closing tag, and every close pops through the stack, so the
// output stays well-formed at any depth.
#include "render/html/lists.h"

#include <cstddef>
#include <cstring>

#include "render/html/css_text.h"
#include "render/html/epub_page.h"
#include "render/html/font_styling.h"
#include "render/html/markup.h"
#include "render/html/paragraphs.h"
#include "render/html/style_block.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/chunk/record_view.h"
#include "toolkit/records/colors.h"
#include "zvp/cdrecords.h"

namespace {

constexpr WORD kMaxListLevel = 49;
constexpr WORD kNoDefinition = 1028;
constexpr char kLi[] = "</li>";
constexpr char kOl[] = "</ol>";
constexpr char kUl[] = "</ul>";
constexpr char kTypeKey[] = "list-style-type: ";

WORD Append(xml_properties *ctx, const char *text) { return strcat_shift(ctx, XBUF_OUTPUT, text); }
// Closes through a tag that is open, never across a table cell.
bool Close(xml_properties *ctx, const char *tag) { return PopXMLStack(ctx, 0, tag, 1, 1, 0, 0, 1) != 0; }
// Closes the item open in the innermost list. An item of an outer list stays open: closing
// through it would close the lists inside it that the level still counts, and the next item
// would stand outside any list.
bool CloseItem(xml_properties *ctx) { return TagOnXMLStackBeforeView(ctx, 0, kLi, kUl, kOl) && Close(ctx, kLi); }

WORD Field(const record_storage *d, size_t offset) { return NodeWord(d, static_cast<DWORD>(offset)); }
WORD Indent(const record_storage *d) { return Field(d, offsetof(CDPABDEFINITION, FirstLineLeftMargin)); }
WORD Flags(const record_storage *d) { return Field(d, offsetof(CDPABDEFINITION, Flags)); }
bool IsList(const record_storage *d) { return d && (Flags(d) & PABFLAG_LIST_MASK); }
int KindOf(const record_storage *d) {
    return (Flags(d) & PABFLAG_NUMBEREDLIST) ? 1 : (Flags(d) & PABFLAG_BULLET) ? 2 : 0;
}

record_storage *&Top(xml_properties *ctx) { return ctx->list_slots[std::min(ctx->list_level, kMaxListLevel)]; }

// Whether a list element is open inside the table cell being rendered (nearer than the
// cell's end tag); outside any cell, whether one is open at all.
bool ListOpenInCell(xml_properties *ctx) {
    return TagOnXMLStackBeforeView(ctx, 0, kUl, "</td>", "</th>") || TagOnXMLStackBeforeView(ctx, 0, kOl, "</td>", "</th>");
}

bool InCell(xml_properties *ctx) { return TagOnXMLStackView(ctx, 0, "</td>", 0) || TagOnXMLStackView(ctx, 0, "</th>", 0); }

// Lowers the level after a list element was closed.
void LevelClosed(xml_properties *ctx) {
    if (!ctx->list_level) return;
    Top(ctx) = nullptr;
    --ctx->list_level;
}

WORD MappedId(xml_properties *ctx, const record_storage *d) {
    return ConvertPABIDToMapping(ctx, Field(d, offsetof(CDPABDEFINITION, PABID)));
}

// The remembered numbering of a list definition at the current table level, or NULL.
xml_properties::list_resume *ResumeOf(xml_properties *ctx, WORD id) {
    for (xml_properties::list_resume &resume : ctx->list_resumes)
        if (resume.id && resume.id == id && resume.table_level == ctx->table_level) return &resume;
    return nullptr;
}

// The same after a plain paragraph closed it: a numbered list is remembered with the items
// it numbered, for its definition's next list to go on counting.
void LevelClosedByParagraph(xml_properties *ctx) {
    const WORD level = std::min(ctx->list_level, kMaxListLevel);
    const record_storage *top = level ? Top(ctx) : nullptr;
    if (top && KindOf(top) == 1 && ctx->list_numbers[level]) {
        const WORD id = MappedId(ctx, top);
        xml_properties::list_resume *slot = ResumeOf(ctx, id);
        for (xml_properties::list_resume &resume : ctx->list_resumes)
            if (!slot && !resume.id) slot = &resume;
        if (slot)
            *slot = {id, ctx->list_numbers[level], Field(top, offsetof(CDPABDEFINITION, LeftMargin)),
                     ctx->table_level};
    }
    LevelClosed(ctx);
}

bool IsTableOrGraphicStart(const record_storage *r) {
    if (!r) return false;
    const WORD s = r->signature == SIG_CD_BEGIN ? NodeConstruct(r) : r->signature;
    return s == SIG_CD_PRETABLEBEGIN || IsTableBegin(s) || s == SIG_CD_GRAPHIC;
}

// An empty text record followed by a paragraph break.
record_storage *EmptyParagraphAfter(record_storage *reference) {
    record_storage *text = reference->next;
    if (!text || !IsTextRecord(text->signature) || text->length != sizeof(CDTEXT)) return nullptr;
    return text->next && text->next->signature == SIG_CD_PARAGRAPH ? text : nullptr;
}

bool FollowsTableEnd(const record_storage *reference) {
    const record_storage *r = reference->prev;
    while (r && (r->signature == SIG_CD_LARGEPARAGRAPH || r->signature == SIG_CD_PARAGRAPH ||
                 r->signature == SIG_CD_PABDEFINITION || r->signature == SIG_CD_STYLENAME ||
                 r->signature == SIG_CD_PABFORMULAREF))
        r = r->prev;
    return r && IsTableEnd(r->signature);
}

// Closes innermost lists, one per round, while the level allows.
void CloseRounds(xml_properties *ctx, const record_storage *definition, bool stopAtIndent) {
    bool first = true;
    while (first || ctx->list_level > 0) {
        first = false;
        if (stopAtIndent && definition && ctx->list_level > 0 && Top(ctx) && Indent(definition) >= Indent(Top(ctx)))
            return;
        const char *tag = TagOnXMLStackBeforeView(ctx, 0, kUl, kOl, "</td>", "</th>")   ? kUl
                          : TagOnXMLStackBeforeView(ctx, 0, kOl, kUl, "</td>", "</th>") ? kOl
                                                                                   : nullptr;
        if (!tag || !Close(ctx, tag)) return;
        if (definition)
            LevelClosed(ctx);
        else
            LevelClosedByParagraph(ctx);
    }
}

// The type attribute named by a class text's "list-style-type: ". rows: 1 numbered
// lists, 2 bulleted lists, 0 list items.
void TypeAttribute(const char *text, int rows, CssText &out) {
    static const struct {
        const char *value, *type;
        int rows;
    } kTypes[] = {{"decimal", "1", 1},  {"upper-alpha", "A", 1}, {"lower-alpha", "a", 1}, {"upper-roman", "I", 1},
                  {"lower-roman", "i", 1}, {"square", "square", 2}, {"circle", "circle", 2}, {"", "disc", 2}};
    const char *at = text ? std::strstr(text, kTypeKey) : nullptr;
    if (!at) return;
    at += sizeof kTypeKey - 1;
    for (const auto &t : kTypes) {
        if (std::strncmp(at, t.value, std::strlen(t.value)) != 0) continue;
        if (!rows || rows == t.rows) out.Add(" type=\"%s\"", t.type);
        return;
    }
}

// The margin of a list definition: its left margin offset when it has one, else its left
// margin.
int ListMargin(const record_storage *d) {
    if (Field(d, offsetof(CDPABDEFINITION, Flags2)) & PABFLAG2_LM_OFFSET)
        return Field(d, offsetof(CDPABDEFEXT, LeftMarginOffset));
    return Field(d, offsetof(CDPABDEFINITION, LeftMargin));
}

WORD NestingMargins(xml_properties *ctx, const record_storage *reference, const char *text, CssText &out) {
    if (!reference) return kNoDefinition;
    const bool padding = text && std::strstr(text, "padding-left");
    const bool margin = text && std::strstr(text, "margin-left");
    if (padding && margin) return 0;
    const WORD id = NodeWord(reference, offsetof(CDPABREFERENCE, PABID));
    const record_storage *definition = DefinitionBefore(reference->prev, id);
    if (!IsList(definition)) return kNoDefinition;
    const int own = ListMargin(definition);
    int delta = -1;
    for (const record_storage *r = reference->prev; r; r = r->prev) {
        if (r->signature != SIG_CD_PABREFERENCE) continue;
        const record_storage *outer = DefinitionBefore(r->prev, NodeWord(r, offsetof(CDPABREFERENCE, PABID)));
        if (!IsList(outer)) break;
        const int m = ListMargin(outer);
        if (m < own) {
            delta = own - m;
            break;
        }
    }
    const bool extension = definition->length > sizeof(CDPABDEFINITION);
    const int value = delta >= 0 ? delta : extension ? Field(definition, offsetof(CDPABDEFEXT, LeftMarginOffset)) : 0;
    const bool contained = ctx->table_level || ctx->layer_depth || delta >= 0;
    if (!padding) out.Put("padding-left: 0.00in; ");
    if (!margin) {
        const double inches = contained ? (value < 360 ? 0.25 : value / 1440.0) : (value < 1800 ? 0.25 : (value - 1440) / 1440.0);
        out.Add("margin-left: %4.2fin; ", inches);
    }
    return 0;
}

// The declarations of the font of a list item's first run that holds text (an empty run
// before it, such as one a link left in its own font, says nothing of the item's text);
// without one in the item's paragraph, of its first run.
void ItemFont(xml_properties *ctx, const record_storage *reference, CssText &out) {
    const record_storage *text = nullptr, *first = nullptr;
    FONTID font = 0, firstFont = 0;
    bool effect = false, firstEffect = false;
    for (const record_storage *r = reference->next; r; r = r->next) {
        if (r->signature == SIG_CD_PARAGRAPH && first) break;
        if (IsTextEffect(r->signature) && !effect) {
            font = NodeDword(r, 4);
            effect = true;
        }
        if (!IsTextRecord(r->signature)) continue;
        if (!first) {
            first = r;
            firstFont = font;
            firstEffect = effect;
        }
        if (r->length > sizeof(CDTEXT)) {
            text = r;
            break;
        }
        effect = false;  // an effect before an empty run is that run's
    }
    if (!text) {
        text = first;
        font = firstFont;
        effect = firstEffect;
    }
    if (!text) return;
    if (!effect) font = NodeDword(text, offsetof(CDTEXT, FontID));
    const record_storage *colour = text->next && text->next->signature == SIG_CD_COLOR ? text->next : nullptr;
    const bool forced = ctx->force_font_size || ctx->force_font_face || ctx->force_font_color;
    if (font == ctx->default_font && !colour && !forced) return;
    if (TagOnXMLStackView(ctx, 0, "</span>", 0) && font == ctx->current_font && !colour && !forced) return;

    const FONTID base = ctx->default_font;
    const BYTE size = FONT_SIZE(font);
    const bool relative = ctx->feature_flags & XFEATURE_RELATIVE_PT;
    if (ctx->force_font_size || size != FONT_SIZE(base) || relative) {
        if (relative && (ctx->feature_flags & XFEATURE_PERCENT_PT))
            out.Add("font-size: %ld%%; ", long(size) * 10);
        else if (relative)
            out.Add("font-size: %3.1fem; ", size / 10.0);
        else
            out.Add("font-size: %dpt; ", size);
    }
    const WORD colourFlags = NodeWord(colour, offsetof(CDCOLOR, Color));
    if (colour && colourFlags >= 0x2000)
        out.Add("background: %s", (colourFlags & 0x8000)   ? "#ffffc2;"
                                  : (colourFlags & 0x4000) ? "#ffe0e6;"
                                  : (colourFlags & 0x2000) ? "#e0ffff;"
                                                           : "; ");
    const BYTE index = FONT_COLOR(font);
    if (ctx->force_font_color || index != FONT_COLOR(base)) {
        const size_t at = offsetof(CDCOLOR, Color);
        const BYTE red = RecordByte(colour ? colour->data : nullptr, colour ? colour->length : 0, DWORD(at + 2));
        const BYTE green = RecordByte(colour ? colour->data : nullptr, colour ? colour->length : 0, DWORD(at + 3));
        const BYTE blue = RecordByte(colour ? colour->data : nullptr, colour ? colour->length : 0, DWORD(at + 4));
        if (colour && (colourFlags & COLOR_VALUE_FLAGS_ISRGB) && (index == 0 || red + green + blue)) {
            out.Add("color: rgb(%d,%d,%d); ", red, green, blue);
        } else {
            char name[32] = "";
            CalculateColorString(index, name, sizeof name, COLOR_FORM_NAME);
            out.Add("color: %s; ", name);
        }
    }
    const BYTE attributes = FONT_ATTRIB(font);
    if (attributes != FONT_ATTRIB(base)) {
        const bool underline = attributes & 0x04, strike = attributes & 0x08;
        if (underline && strike)
            out.Put("text-decoration: underline line-through; ");
        else if (underline)
            out.Put("text-decoration: underline; ");
        else if (strike)
            out.Put("text-decoration: line-through; ");
    }
    if ((ctx->force_font_face || FONT_FACE(font) != FONT_FACE(base)) && !(ctx->content_flags & XCONTENT_NO_FONT_FACE) &&
        ctx->item) {
        char face[96] = "";
        size_t n = 0;
        const int found = ctx->item->FindFaceByID(FONT_FACE(font), face, FONT_FACE_NAME_SIZE + 1, &n);
        FaceNameForPage(ctx, face, n, sizeof face);
        if (found == 0 || face[0]) out.Add("font-family: %s; ", face);
    }
    // EPUB pages give the direction as an attribute (WriteItem).
    if (text->signature == SIG_CD_RTLTEXT || ctx->paragraph_rtl) {
        if (!EPubPage(ctx)) out.Put("direction: rtl;");
        ctx->rtl_seen = 1;
    } else if (ctx->rtl_seen && !EPubPage(ctx)) {
        out.Put("direction: ltr;");
    }
}

// Line height and paragraph spacing of a list item.
void ItemSpacing(const xml_properties *ctx, const record_storage *d, CssText &out) {
    AppendParagraphSpacing(ctx, Field(d, offsetof(CDPABDEFINITION, LineSpacing)),
                           Field(d, offsetof(CDPABDEFINITION, SpacingBefore)),
                           Field(d, offsetof(CDPABDEFINITION, SpacingAfter)), true, out);
}

WORD WriteItem(xml_properties *ctx, record_storage *reference, WORD id, const record_storage *definition, int kind) {
    // A paragraph that begins with a table or picture stays in the open item; a new list
    // gets an item of its own, so that the table never stands directly in the list.
    const bool itemOpen = TagOnXMLStackBeforeView(ctx, 0, kLi, kUl, kOl);
    if (IsTableOrGraphicStart(reference->next) && itemOpen) return 0;
    // An item belongs directly in its list, never in a cell: a cell's list paragraphs open a
    // list of their own in the cell (OpenListParagraph), so none comes here without one.
    if (!ListOpenInCell(ctx) && InCell(ctx)) return 0;
    const char *text = PabClassText(ctx, id, nullptr);
    CssBuffer<XP_STYLE_BUFFER_SIZE * 2> tag;
    tag.Put("<li");
    const record_storage *top = ctx->list_level ? Top(ctx) : nullptr;
    if (IsTableOrGraphicStart(reference->next)) {
        // nothing more: the item only holds the table or picture
    } else if (kind == 2 && OnlySpacesAndTabsToEndOfParagraph(reference)) {
        tag.Put(" style=\"list-style-type: none;\"");
    } else if (top && Indent(top) == Indent(definition) && IsList(top) && IsList(definition)) {
        if (!EPubPage(ctx)) TypeAttribute(text, 0, tag);  // EPUB pages: the list style's CSS alone
        if (!(ctx->generation_flags & XGEN_STANDARD_FONT_TAGS)) {
            const size_t mark = tag.size();
            tag.Add(" style=\"%s", ctx->curly_open ? ctx->curly_open : "");
            const size_t start = tag.size();
            if (const char *type = text ? std::strstr(text, kTypeKey) : nullptr) tag.Put(type);
            ItemSpacing(ctx, definition, tag);
            ItemFont(ctx, reference, tag);
            if (tag.size() == start)
                tag.Cut(mark);
            else
                tag.Add("%s\"", ctx->curly_close ? ctx->curly_close : "");
        }
    }
    tag.Put(EPubDirection(ctx, ctx->paragraph_rtl));
    tag.Put(">");
    const WORD status = Append(ctx, tag.c_str());
    PushXMLStackView(ctx, 0, kLi);
    if (kind == 1 && ctx->list_level) ++ctx->list_numbers[std::min(ctx->list_level, kMaxListLevel)];
    return status;
}

WORD OpenListElement(xml_properties *ctx, record_storage *reference, WORD id, record_storage *definition, int kind) {
    const char *text = PabClassText(ctx, id, nullptr);
    const char *prefix = ctx->curly_open ? ctx->curly_open : "";
    const char *suffix = ctx->curly_close ? ctx->curly_close : "";
    CssBuffer<XP_STYLE_BUFFER_SIZE * 2> tag;
    tag.Put(kind == 1 ? "<ol" : "<ul");
    if (!EPubPage(ctx)) TypeAttribute(text, kind, tag);
    // A numbered list of the definition a plain paragraph within its items closed goes on
    // counting (a book's pages, of a markup without the attribute, count anew).
    WORD numbered = 0;
    if (xml_properties::list_resume *resume = kind == 1 ? ResumeOf(ctx, id) : nullptr) {
        numbered = resume->numbers;
        if (!EPubPage(ctx)) tag.Add(" start=\"%u\"", unsigned(numbered) + 1);
        *resume = {};
    }
    if (ctx->generation_flags & XGEN_STANDARD_FONT_TAGS) {
        tag.Put(">");
    } else if (ctx->html_flags & XHTML_STYLES_INLINE) {
        tag.Add(" style=\"%s", prefix);
        NestingMargins(ctx, reference, text, tag);
        TinyFontLineHeight(ctx, reference, tag);
        tag.Add("%s%s\">", text ? text : "", suffix);
    } else {
        tag.Add(" class=\"pabid%u\"", unsigned(id));
        const size_t mark = tag.size();
        tag.Put(" style=\"");
        const size_t start = tag.size();
        if (NestingMargins(ctx, reference, text, tag)) {
            const bool contained = ctx->table_level || ctx->layer_depth;
            tag.Add(contained ? "margin-left: 0.0in; padding-left: 0.25in; %s" : "padding-left: 0.25in; %s",
                    text ? text : "");
        }
        TinyFontLineHeight(ctx, reference, tag);
        if (tag.size() == start) {
            tag.Cut(mark);
            tag.Put(">");
        } else {
            tag.Put("\">");
        }
    }
    // A list opened in another list stands in an item. When the item that held the list
    // before it was closed (an outdent closed a deeper list, or a list of another kind
    // replaced one), an unmarked item holds the new list: a list directly inside a list is
    // invalid markup and clients lay it out apart from its items.
    WORD status = 0;
    if (ctx->list_level > 0 && (TagOnXMLStackBeforeView(ctx, 0, kUl, kLi, "</td>", "</th>") ||
                                TagOnXMLStackBeforeView(ctx, 0, kOl, kLi, "</td>", "</th>"))) {
        status = Append(ctx, "<li style=\"list-style-type: none;\">");
        PushXMLStackView(ctx, 0, kLi);
    }
    if (!status) status = Append(ctx, tag.c_str());
    ctx->list_level = std::min<WORD>(ctx->list_level + 1, kMaxListLevel);
    Top(ctx) = definition;
    ctx->list_numbers[ctx->list_level] = numbered;
    PushXMLStack(ctx, 0, kind == 1 ? kOl : kUl);
    return status;
}

// Closes the list at the top level (and the item that holds it).
bool CloseTopLevel(xml_properties *ctx) {
    const record_storage *top = Top(ctx);
    if (!Close(ctx, KindOf(top) == 1 ? kOl : kUl)) return false;
    if (ctx->list_level > 0) CloseItem(ctx);
    LevelClosed(ctx);
    return true;
}

}  // namespace

int CloseListsForParagraph(xml_properties *ctx, record_storage *reference, WORD id, record_storage *definition) {
    if (TagOnXMLStackView(ctx, 0, kLi, 0) && IsTableOrGraphicStart(reference->next) &&
        reference->next->signature != SIG_CD_GRAPHIC && IsList(ctx->current_pabdef))
        return 0;
    const bool numbered = TagOnXMLStackBeforeView(ctx, 0, kOl, kUl);
    const bool bulleted = !numbered && TagOnXMLStackBeforeView(ctx, 0, kUl, kOl);
    if (!numbered && !bulleted) return 0;
    if (record_storage *empty = EmptyParagraphAfter(reference)) {
        if (FollowsTableEnd(reference) || definition) {
            ctx->current_record = empty;
            return 1;
        }
    }
    if (numbered) {
        if (!definition && Close(ctx, kOl)) LevelClosedByParagraph(ctx);
        if (id != ctx->previous_pabid) {
            const record_storage *top = ctx->list_level ? Top(ctx) : nullptr;
            if (definition && top && Indent(top) == Indent(definition) && IsList(top) && IsList(definition))
                CloseItem(ctx);
            else if (!definition)
                CloseRounds(ctx, nullptr, false);
        }
    } else if (id != ctx->previous_pabid) {
        CloseRounds(ctx, definition, true);
    }
    return 0;
}

void ForgetNumberingBefore(xml_properties *ctx, const record_storage *definition) {
    if (!definition) return;
    const WORD margin = Field(definition, offsetof(CDPABDEFINITION, LeftMargin));
    for (xml_properties::list_resume &resume : ctx->list_resumes)
        if (resume.id && resume.table_level == ctx->table_level && margin < resume.margin) resume = {};
}

int ContinuesListAroundCell(xml_properties *ctx, WORD id) {
    if (!ctx->list_level || !InCell(ctx) || ListOpenInCell(ctx)) return 0;
    for (WORD v = std::min(ctx->list_level, kMaxListLevel); v > 0; --v) {
        const record_storage *slot = ctx->list_slots[v];
        if (slot && ConvertPABIDToMapping(ctx, Field(slot, offsetof(CDPABDEFINITION, PABID))) == id) return 1;
    }
    return 0;
}

WORD OpenListParagraph(xml_properties *ctx, record_storage *reference, WORD id, record_storage *definition, int kind) {
    if (!definition) return 0;
    // In a table cell the lists open around the table are none of the cell's: the cell's
    // first list paragraph opens a list in the cell, so that each of its paragraphs is an
    // item of its own (an item never stands in a cell outside a list).
    const record_storage *top = ctx->list_level && (ListOpenInCell(ctx) || !InCell(ctx)) ? Top(ctx) : nullptr;
    const bool newList = !top || ConvertPABIDToMapping(ctx, Field(top, offsetof(CDPABDEFINITION, PABID))) != id;
    if (!newList) {
        if (!IsTableOrGraphicStart(reference->next)) CloseItem(ctx);
        return WriteItem(ctx, reference, id, definition, kind);
    }
    bool outdent = !top || Indent(definition) < Indent(top) || (Indent(definition) == Indent(top) && KindOf(top) == kind);
    bool open = true;
    if (top) {
        if (Indent(top) == Indent(definition) && KindOf(top) == kind) {
            CloseItem(ctx);
            open = false;
        } else {
            WORD v = ctx->list_level;
            for (; v > 0; --v) {
                const record_storage *slot = ctx->list_slots[std::min(v, kMaxListLevel)];
                if (slot && (ConvertPABIDToMapping(ctx, Field(slot, offsetof(CDPABDEFINITION, PABID))) == id ||
                             Indent(slot) <= Indent(definition)))
                    break;
            }
            if (v > 0) {
                while (ctx->list_level > v && CloseTopLevel(ctx)) {
                }
                const record_storage *slot = Top(ctx);
                const bool stop = !slot ||
                                  ConvertPABIDToMapping(ctx, Field(slot, offsetof(CDPABDEFINITION, PABID))) == id ||
                                  (Indent(slot) == Indent(definition) && KindOf(slot) == 1 && kind == 1) || !outdent;
                if (!stop) {
                    outdent = false;
                    CloseTopLevel(ctx);
                }
            }
            open = ctx->list_level == 0 || !outdent;
            if (!open) CloseItem(ctx);
        }
    }
    WORD status = open ? OpenListElement(ctx, reference, id, definition, kind) : 0;
    if (!status) status = WriteItem(ctx, reference, id, definition, kind);
    return status;
}

WORD HandleSpecialListNesting(xml_properties *ctx, const record_storage *reference, const char *classText) {
    if (!ctx) return kNoDefinition;
    CssBuffer<256> margins;
    const WORD status = NestingMargins(ctx, reference, classText, margins);
    if (!status && !margins.empty()) return strcat_shift(ctx, XBUF_OUTPUT, margins.c_str());
    return status;
}
