// Paragraph property text of block elements, the recognition of the sections the system's
// own HTML export writes, and positioned divs as layers.
#include "import/html/paragraph_settings.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <unordered_map>
#include <vector>

#include "import/html/element_slots.h"
#include "import/html/import_context.h"
#include "import/html/record_list.h"
#include "import/html/style_lookup.h"
#include "import/html/tree_queries.h"
#include "toolkit/chunk/chunk_context.h"
#include "toolkit/chunk/chunk_engine.h"
#include "toolkit/records/colors.h"
#include "toolkit/records/record_generators.h"
#include "toolkit/session/pool.h"
#include "toolkit/session/session.h"

namespace {

constexpr STATUS kNoMemory = 263;
constexpr STATUS kFailed = 257;
// Room of the session text buffer the paragraph text is written into.
constexpr size_t kSessionTextRoom = 65342;

// The twisty characters of exported section titles, UTF-8: expanded, then collapsed.
constexpr char kTwistyExpanded[] = "\xE2\x96\xBC";
constexpr char kTwistyCollapsed[] = "\xE2\x96\xB6";
constexpr size_t kTwistyBytes = 3;
constexpr char kTitleClass[] = "sctnh-";
constexpr size_t kTitleClassLength = 6;
constexpr size_t kColourDigits = 6;

bool Named(const Node *n, const char *name) {
    return NodeIsElement(n) && n->element && strcasecmp(n->element, name) == 0;
}

_CSSSRuleHeader *Rules(const html_import_context *context) { return context ? context->css_rules : nullptr; }
_CSSSRuleHeader *Extra(const html_import_context *context) { return context ? context->css_rules_extra : nullptr; }

// ---- Section recognition ----

struct SectionTitles {
    char *part1;
    char *title;
    char *part3;
    FONTID *font;
    DWORD *rgb;
};

WORD CopyTitle(html_import_context *context, Node *text, char *output, WORD size, const char *dflt) {
    return gHtmlElementSlots.copy_translated_text_node(context, text, output, size, dflt, 1, 0);
}

// The first text below the node that begins with a twisty.
Node *TwistyText(Lexer *lexer, Node *below) {
    Node *text = FirstNonBlankTextNodeMatchingString(lexer, below, nullptr, kTwistyExpanded, 1);
    return text ? text : FirstNonBlankTextNodeMatchingString(lexer, below, nullptr, kTwistyCollapsed, 1);
}

// The title after a twisty: the twisty's own text without the twisty, else, for a twisty
// alone in a font or span, the next text below `below`.
void TitleAfterTwisty(html_import_context *context, Node *twisty, Node *below, char *title) {
    if (twisty->end - twisty->start > kTwistyBytes) {
        gHtmlElementSlots.copy_translated_text_node(context, twisty, title, SECTION_TITLE_SIZE, "No subject", 1,
                                                    static_cast<WORD>(kTwistyBytes));
    } else if (Named(twisty->parent, "font") || Named(twisty->parent, "span")) {
        if (Node *next = FindNonBlankTextBelow(context->lexer, below, twisty, 0))
            CopyTitle(context, next, title, SECTION_TITLE_SIZE, "No subject");
    }
}

// The title div's bar colour and title font from its class "sctnh-RRGGBB<FONTID>".
void TitleClassSettings(const char *cls, const SectionTitles &out) {
    const char *marker = std::strstr(cls, kTitleClass);
    const size_t length = std::strlen(marker);
    const char *digits = marker + kTitleClassLength;
    if (out.rgb && length > kTitleClassLength + 5) {
        char colour[1 + kColourDigits + 1] = "#";
        std::memcpy(colour + 1, digits, kColourDigits);
        *out.rgb = TranslateColorToDWORD(colour);
    }
    if (out.font && length > kTitleClassLength + 7)
        *out.font = static_cast<FONTID>(std::strtoul(digits + kColourDigits, nullptr, 10));
}

constexpr char kCollapseSource[] = "_a_collapse";             // in the image's src
constexpr char kCollapseAlt[] = "Inactive - section collapsed";  // the image's whole alt

bool CollapseBySource(Node *n, const Dict *img) {
    return IsTagWithAttributeValue(n, img, "img", "src", kCollapseSource, 1) != 0;
}
bool CollapseByAlt(Node *n, const Dict *img) {
    return IsTagWithAttributeValue(n, img, "img", "alt", kCollapseAlt, 0) != 0;
}

}  // namespace

// The answers of CollapseImageBelow for every node of one tree. The search runs over a
// node's children, then over each child's subtree in turn, so a node's answer comes from its
// children's: its first child that is a collapse image, else the first answer among its
// children. One pass from the leaves up answers every node, where a search from each of
// nested divs would pass over the same subtree again and again. An image by src is preferred
// anywhere below to one by alt, so both answers are kept.
struct CollapseImageIndex {
    struct Answers {
        Node *by_source;
        Node *by_alt;
    };
    std::unordered_map<const Node *, Answers> below;  // only nodes with an image below

    explicit CollapseImageIndex(Node *root) {
        const Dict *img = LookupTagDef("img");
        ForEachPostOrder(root, [this, img](Node *node) { Answer(node, img); });
    }

    // The node's answers from its children's (a leaf has none).
    void Answer(Node *node, const Dict *img) {
        Answers answers{nullptr, nullptr};
        for (Node *child = node->content; child; child = child->next) {
            if (!NodeIsElement(child) || (child->tag && child->tag != img)) continue;
            if (!answers.by_source && CollapseBySource(child, img)) answers.by_source = child;
            if (!answers.by_alt && CollapseByAlt(child, img)) answers.by_alt = child;
        }
        for (Node *child = below.empty() ? nullptr : node->content; child && !(answers.by_source && answers.by_alt);
             child = child->next) {
            const auto found = below.find(child);
            if (found == below.end()) continue;
            if (!answers.by_source) answers.by_source = found->second.by_source;
            if (!answers.by_alt) answers.by_alt = found->second.by_alt;
        }
        if (answers.by_source || answers.by_alt) below.emplace(node, answers);
    }
};

namespace {

// The collapse image of the export's other section forms below the node: by src, else by
// alt, each the first in the level order of FindTagWithAttributeValue from its first child.
Node *CollapseImageBelow(html_import_context *context, Node *parent) {
    if (!parent) return nullptr;
    if (!context->document) {
        Node *image = FindTagWithAttributeValue(parent->content, "img", "src", kCollapseSource, 1);
        return image ? image : FindTagWithAttributeValue(parent->content, "img", "alt", kCollapseAlt, 0);
    }
    if (!context->collapse_images) {
        context->collapse_images = new (std::nothrow) CollapseImageIndex(context->document);
        if (!context->collapse_images) return nullptr;
    }
    const auto &below = context->collapse_images->below;
    const auto found = below.find(parent);
    if (found == below.end()) return nullptr;
    return found->second.by_source ? found->second.by_source : found->second.by_alt;
}

// The first text after the image below the image's parent. The tree's text buffer holds
// no tag text, so the image's end offset is where the text after it begins: a text ending
// beyond it follows the image.
Node *TextAfterImage(html_import_context *context, Node *image) {
    return FindNonBlankTextBelow(context->lexer, image->parent, nullptr, image->end);
}

int TitleAfterImage(html_import_context *context, Node *text, const SectionTitles &out) {
    if (out.part1) out.part1[0] = '\0';
    if (out.part3) out.part3[0] = '\0';
    if (out.title) CopyTitle(context, text, out.title, SECTION_TITLE_SIZE, "No subject");
    return 1;
}

// The collapse image in a table: the texts of the cells to the right of the image's cell.
int CollapseImageInTable(html_import_context *context, Node *image, const SectionTitles &out) {
    Node *cell = image->parent;
    if (!Named(cell, "td") && !Named(cell, "th")) {
        cell = cell ? cell->parent : nullptr;
        if (!Named(cell, "td") && !Named(cell, "th")) return 0;
    }
    struct Part {
        char *output;
        WORD size;
        const char *dflt;
    } const parts[] = {{out.part1, SECTION_TITLE_PART_SIZE, "Unknown"},
                       {out.title, SECTION_TITLE_SIZE, "No subject"},
                       {out.part3, SECTION_TITLE_PART_SIZE, nullptr}};
    for (const Part &part : parts) {
        if (!Named(cell->next, "td")) break;
        cell = cell->next;
        if (!part.output) continue;
        if (Node *text = FindNonBlankTextBelow(context->lexer, cell, nullptr, 0))
            CopyTitle(context, text, part.output, part.size, part.dflt);
    }
    return 1;
}

// The section element an element stands for, or NULL when it stands for none.
Node *SectionElement(Node *element) {
    if (element->tag == tag_table || Named(element, "table")) {
        Node *parent = element->parent;
        if (!Named(parent, "div") || FindFirstTag(parent, tag_table, 2, 0) != element) return nullptr;
        return parent;
    }
    if (Named(element, "div")) {
        Node *first = element->content;
        const Node *parent = element->parent;
        if (Named(first, "img") && Named(parent, "div") && parent->content == element) return element;
        if (Named(first, "span") && !first->content && Named(first->next, "div")) return first->next;
    }
    return element;
}

// ---- Layers ----

const char *const kLayerProperties[] = {"position", "left",  "top",    "right", "bottom",
                                        "width",    "height", "background-color", nullptr};

// The indent a blockquote gets of itself, where neither it nor an element around it sets a
// margin-left.
constexpr float kQuoteIndent = 0.25f;

// The nearest blockquote around the node, up to its table cell, or NULL.
Node *QuoteAround(Node *node) {
    const DWORD question = StyleQuestion("quote or cell", nullptr, nullptr, nullptr, nullptr, nullptr);
    auto quoteOrCell = [](Node *n) { return Named(n, "blockquote") || Named(n, "td") || Named(n, "th"); };
    Node *found = FirstAnsweringUp(node->parent, question, quoteOrCell);
    return Named(found, "blockquote") ? found : nullptr;
}

// The quote and those around it outwards, up to its table cell, for which `known` (may be
// NULL) holds no answer yet, the nearest first: the walk stops at the first it holds one
// for, whose answer *answer takes (left as it was when there is none).
template <typename Answer>
std::vector<Node *> QuotesNotKnown(const std::unordered_map<const Node *, Answer> *known, Node *quote,
                                   Answer *answer) {
    std::vector<Node *> quotes;
    for (; quote; quote = QuoteAround(quote)) {
        if (known) {
            const auto found = known->find(quote);
            if (found != known->end()) {
                *answer = found->second;
                break;
            }
        }
        quotes.push_back(quote);
    }
    return quotes;
}

}  // namespace

// What is known of the blockquotes of one tree: the indent each gives the blocks inside it
// (QuotesAround) and the outermost quote each stands in (OutermostQuote).
struct QuoteIndents {
    std::unordered_map<const Node *, float> inside;
    std::unordered_map<const Node *, Node *> outermost;
};

namespace {

QuoteIndents *KnownQuotes(html_import_context *context) {
    if (context && !context->quote_indents) context->quote_indents = new (std::nothrow) QuoteIndents;
    return context ? context->quote_indents : nullptr;
}

// The outermost quote around the quote, up to its table cell; the quote itself when it
// stands in none. Each quote's is found once per tree, so that deep nests of quotes cost
// what they did.
Node *OutermostQuote(html_import_context *context, Node *quote) {
    QuoteIndents *known = KnownQuotes(context);
    Node *outermost = nullptr;
    const std::vector<Node *> unknown = QuotesNotKnown(known ? &known->outermost : nullptr, quote, &outermost);
    if (!outermost) outermost = unknown.back();
    if (known)
        for (Node *q : unknown) known->outermost.emplace(q, outermost);
    return outermost;
}

}  // namespace

float MarginInForce(html_import_context *context, Node *node, const char *name) {
    if (!node) return 0.0f;
    Node *quote = Named(node, "blockquote") ? node : QuoteAround(node);
    if (!quote) return CumulativeMarginFloat(context, node, name, 0, 0);
    Node *outermost = OutermostQuote(context, quote);
    // The values from the quote in: the sum up to the cell but for the part around the quote.
    Node *around = outermost->parent;
    if (!around) return CumulativeMarginFloat(context, node, name, 2, 1);
    return CumulativeMarginFloat(context, around, name, 0, 0) + CumulativeMarginFloat(context, node, name, 2, 1) -
           CumulativeMarginFloat(context, around, name, 2, 1);
}

Node *EnclosingList(Node *node) {
    if (!node) return nullptr;
    const DWORD question = StyleQuestion("list or cell", nullptr, nullptr, nullptr, nullptr, nullptr);
    auto listOrCell = [](Node *n) { return Named(n, "ul") || Named(n, "ol") || Named(n, "td") || Named(n, "th"); };
    Node *found = FirstAnsweringUp(node->parent, question, listOrCell);
    return Named(found, "ul") || Named(found, "ol") ? found : nullptr;
}

namespace {

// The indent of a list's items: a quarter inch, or its own margin-left when that is wider.
constexpr float kListIndent = 0.25f;

// The indent the lists around the element give it, up to its table cell: a block in a list
// item stands at the item's text, each list one indent deeper.
float ListsAround(html_import_context *context, Node *element) {
    float indent = 0;
    for (Node *list = EnclosingList(element); list; list = EnclosingList(list)) {
        BOOL copied = 0;
        char *own = StyleAttrElem(list, "margin-left", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, &copied,
                                  context ? context->css_rules : nullptr, context ? context->css_rules_extra : nullptr);
        const float margin = own && !std::strchr(own, '%') ? CalculatedMarginFloat(context, own, 0) : 0.0f;
        if (own && copied) MemFree(own);
        indent += margin > kListIndent ? margin : kListIndent;
    }
    return indent;
}

}  // namespace

namespace {

// The indent of the quotes around the element, up to its table cell: each blockquote that
// got its own indent (kQuoteIndent) gives it to the blocks inside it, so that quoted
// paragraphs stand indented, nested quotes deeper. Each quote's is found once per tree.
float QuotesAround(html_import_context *context, Node *element) {
    QuoteIndents *known = KnownQuotes(context);
    // The quotes around it whose indent is not known yet, the nearest first.
    float indent = 0;
    const std::vector<Node *> quotes = QuotesNotKnown(known ? &known->inside : nullptr, QuoteAround(element), &indent);
    for (auto q = quotes.rbegin(); q != quotes.rend(); ++q) {
        if (CumulativeMarginFloat(context, *q, "margin-left", 2, 0) == 0.0f) indent += kQuoteIndent;
        if (known) known->inside.emplace(*q, indent);
    }
    return indent;
}

}  // namespace

float QuoteIndentAround(html_import_context *context, Node *element) { return element ? QuotesAround(context, element) : 0.0f; }

namespace {

// "Key=<q>value<q> " for an attribute of the element, quoted so that the value stands whole.
void AddQuotedAttribute(Node *element, const char *attribute, const char *key, PropertyText &out) {
    const char *value = FindAttrValuePtr(element, attribute);
    if (!value) return;
    if (const char quote = PropertyQuote(value)) out.Add("%s=%c%s%c ", key, quote, value, quote);
}

}  // namespace

int CSSValueIs(const char *value, const char *wanted) {
    if (!value || !wanted) return 0;
    size_t n = std::strlen(value);
    while (n && value[n - 1] == ' ') --n;
    return n == std::strlen(wanted) && strncasecmp(value, wanted, n) == 0;
}

void AppendParagraphSpacing(const html_import_context *context, const char *value, const char *key,
                            PropertyText &out) {
    if (CSSValueIs(value, "1.5em")) {
        out.Add(" %s=DOUBLE", key);
    } else if (CSSValueIs(value, "0.5em")) {
        out.Add(" %s='1.5'", key);
    } else {
        const float inches = CalculatedMarginFloat(context, value, 0);
        if (inches >= 0.25f)
            out.Add(" %s=DOUBLE", key);
        else if (inches > 0.1f)
            out.Add(" %s='1.5'", key);
    }
}

void AppendLineSpacing(const html_import_context *context, const char *value, PropertyText &out) {
    if (CSSValueIs(value, "1.5em")) {
        out.Add(" InterLine=DOUBLE");
    } else if (CSSValueIs(value, "0.5em")) {
        out.Add(" InterLine='1.5'");
    } else {
        const float inches = CalculatedMarginFloat(context, value, 0);
        if (inches >= 0.5f)
            out.Add(" InterLine=DOUBLE");
        else if (inches >= 0.25f)
            out.Add(" InterLine='1.5'");
    }
}

void CalculateParagraphSettingFromHTML(html_import_context *context, Node *element, char *output, size_t size) {
    PropertyText out(output, size);
    out.Add("-LIST_TYPE");
    if (!element) return;
    _CSSSRuleHeader *rules = Rules(context), *extra = Extra(context);
    auto own = [&](const char *name, HeldStyleValue &held) {
        held.text = FindStyleValue(element, name, &held.copied, rules, extra);
        return held.text;
    };
    auto inherited = [&](const char *name, HeldStyleValue &held) {
        held.text = StyleAttrElem(element, name, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1, &held.copied,
                                  rules, extra);
        return held.text;
    };

    {  // Space below and above.
        HeldStyleValue below, above;
        if (own("margin-bottom", below)) AppendParagraphSpacing(context, below.text, "Below", out);
        if (own("margin-top", above)) {
            AppendParagraphSpacing(context, above.text, "Above", out);
        } else if (Named(element, "p") && element->parent && !Named(element->parent, "td") &&
                   !Named(element->parent, "th")) {
            const char *cls = FindAttrValuePtr(element, "class");
            if (!cls || strcasecmp(cls, "MsoNormal") != 0) out.Add(" Above='double'");
        }
    }
    {
        HeldStyleValue lineHeight;
        if (own("line-height", lineHeight)) AppendLineSpacing(context, lineHeight.text, out);
    }
    {  // Justification: the value stands between apostrophes, so it is taken only as one
       // word without quotes; anything else gets the element's default.
        HeldStyleValue css;
        const char *align = FindAttrValuePtr(element, "align");
        const char *value = align && *align ? align : own("text-align", css);
        bool written = false;
        if (value) {
            size_t n = std::strlen(value);
            while (n && value[n - 1] == ' ') --n;
            if (n && std::strcspn(value, "'\"| \t\r\n") >= n)
                written = out.Add(" Justify='%.*s'", static_cast<int>(n), value) != 0;
        }
        if (!written) out.Add(Named(element, "center") ? " Justify='center'" : " Justify='left'");
    }
    out.Add(context && context->right_to_left ? " +RTL" : " -RTL");

    // Left margins: the summed margin-left and padding-left, and those in force (the nearest,
    // in a quote the ones that nest: MarginInForce).
    const bool inTable = context && context->table_level != 0;
    float base = CumulativeMarginFloat(context, element, "margin-left", 2, 0) + 1.0f;
    float margin = MarginInForce(context, element, "margin-left") + (inTable ? 0.0f : 1.0f);
    const float padding = CumulativeMarginFloat(context, element, "padding-left", 2, 0);
    const float nearestPadding = MarginInForce(context, element, "padding-left");
    if (Named(element, "blockquote") && base == 1.0f) {
        base += kQuoteIndent;
        margin += kQuoteIndent;
    }
    // The quotes and lists around it move the left margins alone.
    const float quoted = QuotesAround(context, element) + ListsAround(context, element);
    out.Add(" LeftMargin='%3.2fin' LeftMarginOffset='%3.2fin'", base + quoted + padding, margin + quoted + nearestPadding);

    {  // First line.
        HeldStyleValue indent;
        if (inherited("text-indent", indent) && std::strchr(indent.text, '%')) {
            out.Add(" FirstLeftMarginPercent='%ld%%'", static_cast<long>(base + quoted + std::atof(indent.text)));
        } else {
            float inches = indent.text ? CalculatedMarginFloat(context, indent.text, 0) : 0.0f;
            if (!inTable && inches >= 1.0f) inches -= 1.0f;
            out.Add(" LeftMarginFirst='%3.2fin' FirstLeftMarginOffset='%3.2fin'", base + quoted + padding + inches,
                    margin + quoted + nearestPadding + inches);
        }
    }
    {  // Right margin.
        HeldStyleValue right;
        if (inherited("margin-right", right)) {
            if (std::strchr(right.text, '%')) {
                const int whole = static_cast<int>(std::atof(right.text));
                if (whole > 0) out.Add(" RightMarginPercent='%d'", 100 - whole);
            } else {
                const float inches = CalculatedMarginFloat(context, right.text, 0);
                if (inches > base + 0.01f) out.Add(" RightMarginOffset='%3.2fin'", inches + 1.0f);
            }
        } else {
            HeldStyleValue width;
            const float inches = own("width", width) ? CalculatedMarginFloat(context, width.text, 0) : 0.0f;
            if (inches > 0)
                out.Add(" RightMarginOffset='%3.2fin'", base + inches);
            else
                out.Add(" RightMarginPercent='100%%'");
        }
    }
}

void ForgetParagraphLookups(html_import_context *context) {
    delete context->collapse_images;
    context->collapse_images = nullptr;
    delete context->quote_indents;
    context->quote_indents = nullptr;
}

int IsSectionDiv(html_import_context *context, Node *element, char *titlePart1, char *title, char *titlePart3,
                 FONTID *font, DWORD *rgb) {
    if (!context || !context->lexer || !element || !element->content) return 0;
    Node *section = SectionElement(element);
    Node *first = section ? section->content : nullptr;
    if (!first) return 0;
    const SectionTitles out{titlePart1, title, titlePart3, font, rgb};

    // A title div: class "sctnh-...", the twisty and the title inside it.
    const char *cls = Named(first, "div") ? FindAttrValuePtr(first, "class") : nullptr;
    if (cls && std::strstr(cls, kTitleClass)) {
        Node *twisty = TwistyText(context->lexer, first);
        if (twisty && EnclosingTag(twisty, "div") == first) {
            if (title) {
                TitleClassSettings(cls, out);
                TitleAfterTwisty(context, twisty, first, title);
            }
            return 1;
        }
    }
    if (Named(first, "table")) {
        // A title table: the twisty in its first cell.
        if (Node *cell = FindFirstTag(section, tag_td, 4, 0)) {
            Node *twisty = TwistyText(context->lexer, cell);
            if (twisty && EnclosingTag(twisty, "table") == first) {
                if (title) TitleAfterTwisty(context, twisty, cell, title);
                return 1;
            }
        }
        // The collapse image in a cell, the title parts in the cells to its right.
        if (Node *image = CollapseImageBelow(context, first)) return CollapseImageInTable(context, image, out);
    }
    const bool paragraph = Named(first, "p") || Named(first, "div");
    if (Node *image = CollapseImageBelow(context, paragraph ? first : section))
        if (Node *text = TextAfterImage(context, image)) return TitleAfterImage(context, text, out);
    return 0;
}

int OnlyDefaultParaAttributes(Node *element) {
    if (!element) return 0;
    for (const AttVal *a = element->attributes; a; a = a->next) {
        const char *v = a->value;
        const bool plain = !v || !*v;
        if (a->attribute && std::strcmp(a->attribute, "dir") == 0 && (plain || std::strcmp(v, "ltr") == 0)) continue;
        if (a->attribute && std::strcmp(a->attribute, "align") == 0 && (plain || std::strcmp(v, "left") == 0)) continue;
        return 0;
    }
    return 1;
}

int HasLayerElements(html_import_context *context, Node *element, int useRules) {
    if (!element) return 0;
    _CSSSRuleHeader *rules = useRules ? Rules(context) : nullptr, *extra = useRules ? Extra(context) : nullptr;
    if (const char *z = FindStyleValue(element, "z-index", nullptr, rules, extra); z && std::atoi(z) != 999) return 1;
    for (const char *name : {"position", "left", "top", "bottom", "right"})
        if (FindStyleValue(element, name, nullptr, rules, extra)) return 1;
    return 0;
}

STATUS ImportHTMLLayer(chunk_context *chunk, html_import_context *context, Node *element, WORD) {
    if (!chunk || !context || !element) return kFailed;
    ZADLsiSession *session = context->session ? context->session : chunk->session;
    if (!session) return kFailed;
    _CSSSRuleHeader *rules = Rules(context), *extra = Extra(context);
    const WORD zIndex = static_cast<WORD>(FindStyleInt(element, "z-index", rules, extra, 0));

    char *text = reinterpret_cast<char *>(
        TavixAllocatePtr(session, __LINE__, HTML_IMPORT_FILE_TAG, LAYER_PROPERTY_TEXT_SIZE, 1));
    if (!text) {
        ReportImportOutOfMemory(context, __LINE__);
        return kNoMemory;
    }
    CreatePropertiesStringFromArgs(element, kLayerProperties, rules, extra, text, LAYER_PROPERTY_TEXT_SIZE);
    PropertyText out(text, LAYER_PROPERTY_TEXT_SIZE, true);
    AddQuotedAttribute(element, "class", "LayerHTMLClass", out);
    AddQuotedAttribute(element, "id", "LayerHTMLID", out);

    // The layer's paragraph: the element's paragraph settings parsed into the chunk's
    // paragraph change template, which the layer generator applies.
    session->text_buffer[0] = '\0';
    CalculateParagraphSettingFromHTML(context, element, session->text_buffer, kSessionTextRoom);
    session->text_length = static_cast<WORD>(std::strlen(session->text_buffer));
    context->status = ParseChunkParagraphStrings(chunk, session->text_buffer, nullptr);

    const STATUS status = GenerateLayer(zIndex, chunk, text, nullptr);
    TavixDeallocatePtr(session, text);
    return status;
}
