// Recognisers of the tab and caption marks of the system's own HTML table export.
#include "import/html/table_marks.h"

#include <strings.h>

#include <climits>
#include <cstring>

#include "import/html/element_slots.h"
#include "import/html/import_context.h"
#include "import/html/text_node_copy.h"
#include "import/html/tree_queries.h"
#include "toolkit/chunk/chunk_context.h"
#include "toolkit/records/record_generators.h"
#include "toolkit/records/record_storage.h"
#include "zvp/charset.h"
#include "zvp/status.h"

// A folder tab, 10 x 9 pixels: the image the export's tab boxes show beside the label.
const char kBuiltInTabImage[] =
    "data:image/gif;base64,R0lGODlhCgAJAIEAAP///wAAAPf39wAAACH5BAEAAAAAIf4QdGFibGUgdGFiIG1hcmtlcgAsAAAAAAoACQ"
    "AAAhMEgmkn7cGcTLTKGe7LWqDuVVUBADs=";

namespace {

constexpr WORD kTabLabelSignature = 0xFFE3;
constexpr WORD kTabLabelValue = 2;
// The translation of a title from the document's set into LMBCS.
constexpr WORD kToLmbcs = 8;

bool IsUsableText(const Node *n) { return n && n->type == TextNode && n->end > n->start; }

// A row that only makes room: a tr without attributes whose first child is an empty td.
bool IsSpacerRow(const Node *n) {
    return IsElementNamed(n, "tr") && !n->attributes && IsElementNamed(n->content, "td") && !n->content->content;
}

// The row a tr, table or colgroup stands for (NULL when it has no children).
Node *NormaliseRow(Node *e, bool tabRow) {
    if (IsElementNamed(e, "colgroup") && IsElementNamed(e->next, "tr")) e = e->next;
    if (!e->content) return nullptr;
    if (IsElementNamed(e, "table")) {
        Node *first = e->content;
        if (IsSpacerRow(first) && first->next && first->next->content)
            e = first->next;
        else if (IsElementNamed(first, "colgroup") && IsElementNamed(first->next, "tr"))
            e = first->next;
    }
    if (tabRow && IsSpacerRow(e) && e->next && e->next->content) e = e->next;
    return e;
}

// The row's cell that holds a table as its very first content (directly, or as the first
// child of a div that is the cell's first child).
Node *HoldingCell(Node *row) {
    Node *table = FindTagRecursively(row->content, "table", nullptr, nullptr, nullptr);
    if (!table) return nullptr;
    Node *parent = table->parent;
    if (!parent || parent->content != table) return nullptr;
    if (IsElementNamed(parent, "td")) return parent;
    if (IsElementNamed(parent, "div") && IsElementNamed(parent->parent, "td") && parent->parent->content == parent)
        return parent->parent;
    return nullptr;
}

struct TabMarker {
    Node *marker = nullptr;
    Node *label = nullptr;  // the node holding the label; may be an element (no label then)
};

// One kind of marker: an element with an attribute value (contained in it with `contains`).
struct MarkerKind {
    const char *element, *name, *value;
    int contains;
};
const MarkerKind kTabFont = {"font", "size", "4", 0};
// The tab images, by preference.
const MarkerKind kTabImages[] = {{"img", "src", kBuiltInTabImage, 0},
                                 {"img", "src", "_a_tabletab", 1},
                                 {"img", "src", "icons/folderp.gif", 1},
                                 {"img", "alt", "TableTab", 0}};
constexpr int kTabImageKinds = sizeof kTabImages / sizeof kTabImages[0];

// The first of each kind in the level order of FindTagWithAttributeValue, found in one walk.
class MarkerSearch {
public:
    MarkerSearch() : font_tag_(LookupTagDef(kTabFont.element)), image_tag_(LookupTagDef("img")) {}

    // Meets the next node of the walk; true once nothing later can change the result.
    bool Meet(Node *n, bool imageScope) {
        // Only a font, an img or an element the dictionary does not know can be either.
        if (!NodeIsElement(n) || (n->tag && n->tag != font_tag_ && n->tag != image_tag_)) return false;
        if (!font_ && Is(n, font_tag_, kTabFont)) font_ = n;
        if (font_ && font_->next) return true;
        if (imageScope)
            for (int k = 0; k < kTabImageKinds; ++k)
                if (!images_[k] && Is(n, image_tag_, kTabImages[k])) images_[k] = n;
        return font_ && images_[0];
    }
    bool FontDecided() const { return font_ != nullptr; }

    // The font beside its label, else the preferred image found (label left to the caller).
    TabMarker Result() const {
        if (font_ && font_->next) return {font_, font_->next};
        for (Node *image : images_)
            if (image) return {image, nullptr};
        return {};
    }

private:
    static bool Is(Node *n, const Dict *tag, const MarkerKind &k) {
        return IsTagWithAttributeValue(n, tag, k.element, k.name, k.value, k.contains) != 0;
    }
    const Dict *font_tag_, *image_tag_;
    Node *font_ = nullptr;
    Node *images_[kTabImageKinds] = {};
};

// The font of size 4 beside the label, searched in level order from `start` (the node, its
// following siblings and their descendants); else a tab image searched the same way from
// `start` or, with imagesBelow, from its first child, labelled by the first text at or below
// `textRoot` (NULL: the image's parent).
TabMarker FindTabMarker(Node *start, bool imagesBelow, Node *textRoot) {
    MarkerSearch search;
    if (!imagesBelow) {
        LevelOrder(start, LONG_MAX, [&](Node *n) { return search.Meet(n, true); });
    } else {
        // The level order from `start`: its chain, the start's descendants (where images
        // count), then the descendants of the nodes after it, in turn.
        bool done = false;
        for (Node *n = start; n && !done; n = n->next) done = search.Meet(n, false);
        if (!done) done = LevelOrder(start->content, LONG_MAX, [&](Node *n) { return search.Meet(n, true); });
        for (Node *s = start->next; s && !done && !search.FontDecided(); s = s->next)
            if (s->content) done = LevelOrder(s->content, LONG_MAX, [&](Node *n) { return search.Meet(n, false); });
    }
    TabMarker found = search.Result();
    if (found.marker && !found.label)
        found.label = FindTextBelow(textRoot ? textRoot : found.marker->parent, nullptr, 0);
    return found;
}

void CopyLabel(html_import_context *context, Node *text, char *label) {
    CopyTranslatedTextNode(context, text, label, TABLE_LABEL_SIZE, "", 1, 0);
}

Node *SpanAround(Node *text) {
    if (IsElementNamed(text->parent, "span")) return text->parent;
    if (text->parent && IsElementNamed(text->parent->parent, "span")) return text->parent->parent;
    return nullptr;
}

// The row of IsTabInsideRow: a tr itself, a table's first row, the row after a colgroup.
Node *OwnRow(Node *e) {
    if (IsElementNamed(e, "tr")) return e;
    if (IsElementNamed(e, "colgroup")) return IsElementNamed(e->next, "tr") ? e->next : nullptr;
    if (IsElementNamed(e, "table")) {
        Node *first = e->content;
        if (IsElementNamed(first, "tr")) return first;
        if (IsElementNamed(first, "colgroup") && IsElementNamed(first->next, "tr")) return first->next;
    }
    return nullptr;
}

// The title translated into LMBCS: at most TABLE_LABEL_SIZE - 1 bytes, cut between whole
// characters. A set that does not load leaves the label alone; a failed translation
// empties it.
void CopyTitle(html_import_context *context, const char *title, char *label) {
    NLS_PINFO charset = nullptr;
    if (NLS_load_charset(ParsedTextCharset(context), &charset) != NLS_SUCCESS || !charset) return;
    const size_t length = std::strlen(title);
    WORD room = TABLE_LABEL_SIZE - 1;
    const NLS_STATUS status =
        NLS_translate(reinterpret_cast<const BYTE *>(title), static_cast<WORD>(length > 0xFFFF ? 0xFFFF : length),
                      reinterpret_cast<BYTE *>(label), &room, kToLmbcs, charset);
    if (status != NLS_SUCCESS && status != NLS_BUFFER_TOO_SMALL) room = 0;
    label[room] = '\0';
    NLS_unload_charset(charset);
}

// The level's flag, for the levels that have flags (1 to 8); 0 for any other.
DWORD LevelFlag(const DWORD *flags, LONG level) { return level >= 1 && level <= 8 ? flags[level] : 0; }

}  // namespace

int IsTableRepresentingTab(html_import_context *context, Node *element, char *label) {
    if (!element || !element->content || !IsElementNamed(element, "table")) return 0;
    const TabMarker found = FindTabMarker(element->content, false, nullptr);
    if (!found.label) return 0;
    if (EnclosingTag(found.marker, "table") != element) return 0;
    if (label && IsUsableText(found.label)) CopyLabel(context, found.label, label);
    return 1;
}

int IsTabRow(html_import_context *context, Node *element, char *label, Node **span) {
    if (span) *span = nullptr;
    if (!element || !element->content) return 0;
    Node *row = NormaliseRow(element, true);
    if (!row) return 0;
    Node *holder = HoldingCell(row);
    if (!holder || !holder->content) return 0;
    const TabMarker found = FindTabMarker(holder, true, holder->parent);
    if (!found.label) return 0;
    if ((label || span) && IsUsableText(found.label)) {
        if (span) *span = SpanAround(found.label);
        if (label) CopyLabel(context, found.label, label);
    }
    return 1;
}

int IsTabInsideRow(html_import_context *context, Node *element, char *label) {
    if (!element || !element->content) return 0;
    Node *row = OwnRow(element);
    if (!row) return 0;
    const char *id = FindAttrValuePtr(row, "id");
    const char *title = FindAttrValuePtr(row, "title");
    if (!id || !strcasestr(id, "ttbl") || !strcasestr(id, "row") || !title || !*title) return 0;
    if (label) CopyTitle(context, title, label);
    return 1;
}

int IsCaptionRow(html_import_context *context, Node *element, char *label, Node **span) {
    if (span) *span = nullptr;
    if (!element) return 0;
    Node *row = NormaliseRow(element, false);
    if (!row || !IsElementNamed(row, "tr")) return 0;
    const char *classes = FindAttrValuePtr(row, "class");
    if (!classes || !std::strstr(classes, "RTCapTblH")) return 0;
    Node *holder = HoldingCell(row);
    if (!holder || !holder->content) return 0;
    if (span) *span = FindTagRecursively(holder->content, "span", nullptr, nullptr, nullptr);
    if (label) {
        Node *text = FindTextBelow(holder, nullptr, 0);
        if (IsUsableText(text))
            CopyLabel(context, text, label);
        else
            label[0] = '\0';
    }
    return 1;
}

int IsCellOfMarkerRow(html_import_context *context, Node *cell) {
    if (!context || !cell || !cell->parent) return 0;
    Node *row = cell->parent;
    const LONG level = context->table_level;
    auto marked = [&](LONG l) {
        // Through the element slots, so the body walk's recognisers are the ones asked.
        const html_element_slots &slots = gHtmlElementSlots;
        return (LevelFlag(context->level_has_tab_rows, l) && slots.is_tab_row &&
                slots.is_tab_row(context, row, nullptr, nullptr)) ||
               (LevelFlag(context->level_has_caption_rows, l) && slots.is_caption_row &&
                slots.is_caption_row(context, row, nullptr, nullptr));
    };
    return marked(level) || (level >= 2 && marked(level - 1));
}

int IsTabStripList(Node *element) {
    const char *classes = IsElementNamed(element, "ul") ? FindAttrValuePtr(element, "class") : nullptr;
    return classes && strcasecmp(classes, "RTTabUL") == 0;
}

STATUS ImportTableCellLabel(chunk_context *chunk, html_import_context *context, Node *cell) {
    if (!chunk || !context || !cell) return NOERROR;
    const LONG level = context->table_level;
    const bool tabbed = LevelFlag(context->level_has_tab_rows, level) != 0;
    const bool captions = LevelFlag(context->level_has_caption_rows, level) != 0;
    if (!tabbed && !captions) return NOERROR;
    Node *row = cell->parent;
    Node *previous = row && row->content == cell ? row->prev : nullptr;
    char label[TABLE_LABEL_SIZE] = "";
    bool found = false;
    if (tabbed && previous) found = IsTabRow(context, previous, label, nullptr);
    if (!found && tabbed && IsElementNamed(row, "tr")) {
        label[0] = '\0';
        found = IsTabInsideRow(context, row, label);
    }
    if (!found && captions && previous) {
        label[0] = '\0';
        found = IsCaptionRow(context, previous, label, nullptr);
    }
    if (!found) return NOERROR;
    const STATUS status =
        GenerateTabLabel(kTabLabelValue, label, static_cast<WORD>(std::strlen(label)), &chunk->writer);
    record_storage *at = context->insert_after;
    if (at && at->signature == kTabLabelSignature) context->insert_after = at->prev;
    context->status = status;
    return status;
}
