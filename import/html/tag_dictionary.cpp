// The tag dictionary: a constant table in the order of the parser's tag ids, so that a
// parsed element finds its entry by id, and a name index for look-ups by name.
#include "import/html/tag_dictionary.h"

#include <strings.h>
#include <tidy/tidyenum.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace {

// These shorthands are the flag sets that recur in the table below. They can be joined where an
// element belongs to more than one content class: del, for instance, is kInline | kBlock, so a
// test for either flag matches it.
constexpr unsigned kInline = CM_INLINE;
constexpr unsigned kBlock = CM_BLOCK;
// This set contains CM_BLOCK, so a test for CM_BLOCK also matches entries given kPara or kDivLike.
// Changing it alters every row built on either name, from p and div to section and nav.
constexpr unsigned kPara = CM_BLOCK | CM_PARA_BLOCK;
constexpr unsigned kDivLike = kPara | CM_DIV_LIKE;

// Ids of the two elements the importer declares to the parser itself.
constexpr int kImageDataId = N_TIDY_TAGS;
// The two extra ids continue straight after the parser's range, so they cannot collide with an
// enumerator below N_TIDY_TAGS. They also serve as row indexes, which means the two rows must stay
// last in kTags and in this order.
constexpr int kWrapId = N_TIDY_TAGS + 1;

// Index i holds the entry of tag id i (entry 0 stands for the unknown id and is never
// handed out).
const Dict kTags[] = {
    {TidyTag_UNKNOWN, "", 0},
    {TidyTag_A, "a", kInline},
    {TidyTag_ABBR, "abbr", kInline},
    {TidyTag_ACRONYM, "acronym", kInline},
    {TidyTag_ADDRESS, "address", kDivLike},
    {TidyTag_ALIGN, "align", kPara},
    {TidyTag_APPLET, "applet", CM_OBJECT | CM_IMG | kInline},
    {TidyTag_AREA, "area", kBlock | CM_EMPTY},
    {TidyTag_B, "b", kInline},
    {TidyTag_BASE, "base", CM_HEAD | CM_EMPTY},
    {TidyTag_BASEFONT, "basefont", kInline | CM_EMPTY},
    {TidyTag_BDO, "bdo", kInline},
    {TidyTag_BGSOUND, "bgsound", CM_HEAD | CM_EMPTY},
    {TidyTag_BIG, "big", kInline},
    {TidyTag_BLINK, "blink", kInline},
    {TidyTag_BLOCKQUOTE, "blockquote", kPara},
    {TidyTag_BODY, "body", CM_HTML | CM_OPT},
    {TidyTag_BR, "br", kInline | CM_EMPTY},
    {TidyTag_BUTTON, "button", kInline | CM_FIELD | CM_EMPTY},
    {TidyTag_CAPTION, "caption", CM_TABLE},
    {TidyTag_CENTER, "center", kPara},
    {TidyTag_CITE, "cite", kInline},
    {TidyTag_CODE, "code", kInline},
    {TidyTag_COL, "col", CM_TABLE | CM_EMPTY},
    {TidyTag_COLGROUP, "colgroup", CM_TABLE | CM_OPT},
    {TidyTag_COMMENT, "comment", kInline},
    {TidyTag_DD, "dd", CM_DEFLIST | CM_OPT | CM_PARA_BLOCK | CM_DIV_LIKE},
    {TidyTag_DEL, "del", kInline | kBlock},
    {TidyTag_DFN, "dfn", kInline},
    {TidyTag_DIR, "dir", kBlock},
    {TidyTag_DIV, "div", kPara},
    {TidyTag_DL, "dl", kBlock},
    {TidyTag_DT, "dt", CM_DEFLIST | CM_OPT | CM_PARA_BLOCK | CM_DIV_LIKE},
    {TidyTag_EM, "em", kInline},
    {TidyTag_EMBED, "embed", kInline | CM_IMG | CM_EMPTY},
    {TidyTag_FIELDSET, "fieldset", kDivLike},
    {TidyTag_FONT, "font", kInline},
    {TidyTag_FORM, "form", kBlock},
    {TidyTag_FRAME, "frame", CM_FRAMES | CM_EMPTY},
    {TidyTag_FRAMESET, "frameset", CM_HTML | CM_FRAMES},
    {TidyTag_H1, "h1", kPara | CM_HEADING},
    {TidyTag_H2, "h2", kPara | CM_HEADING},
    {TidyTag_H3, "h3", kPara | CM_HEADING},
    {TidyTag_H4, "h4", kPara | CM_HEADING},
    {TidyTag_H5, "h5", kPara | CM_HEADING},
    {TidyTag_H6, "h6", kPara | CM_HEADING},
    {TidyTag_HEAD, "head", CM_HTML | CM_OPT},
    {TidyTag_HR, "hr", kBlock | CM_EMPTY},
    {TidyTag_HTML, "html", CM_HTML | CM_OPT},
    {TidyTag_I, "i", kInline},
    {TidyTag_IFRAME, "iframe", kInline},
    {TidyTag_ILAYER, "ilayer", kInline},
    {TidyTag_IMG, "img", kInline | CM_IMG | CM_EMPTY},
    {TidyTag_INPUT, "input", kInline | CM_IMG | CM_FIELD | CM_EMPTY},
    {TidyTag_INS, "ins", kInline | kBlock},
    {TidyTag_ISINDEX, "isindex", kBlock | CM_EMPTY},
    {TidyTag_KBD, "kbd", kInline},
    {TidyTag_KEYGEN, "keygen", kInline | CM_EMPTY},
    {TidyTag_LABEL, "label", kInline},
    {TidyTag_LAYER, "layer", kBlock},
    {TidyTag_LEGEND, "legend", kInline},
    {TidyTag_LI, "li", CM_LIST | CM_OPT},
    {TidyTag_LINK, "link", CM_HEAD | CM_EMPTY},
    {TidyTag_LISTING, "listing", kBlock | CM_PRE | CM_RAW_TEXT},
    {TidyTag_MAP, "map", kInline | kBlock},
    {TidyTag_MATHML, "math", kInline},
    {TidyTag_MARQUEE, "marquee", kInline},
    {TidyTag_MENU, "menu", kBlock},
    {TidyTag_META, "meta", CM_HEAD | CM_EMPTY},
    {TidyTag_MULTICOL, "multicol", kBlock},
    {TidyTag_NOBR, "nobr", kInline},
    {TidyTag_NOEMBED, "noembed", kInline},
    {TidyTag_NOFRAMES, "noframes", kBlock | CM_FRAMES},
    {TidyTag_NOLAYER, "nolayer", kBlock | kInline},
    {TidyTag_NOSAVE, "nosave", kBlock},
    {TidyTag_NOSCRIPT, "noscript", kBlock | kInline},
    {TidyTag_OBJECT, "object", CM_OBJECT | CM_HEAD | CM_IMG | kInline},
    {TidyTag_OL, "ol", kPara},
    {TidyTag_OPTGROUP, "optgroup", CM_FIELD | CM_OPT},
    {TidyTag_OPTION, "option", CM_FIELD | CM_OPT},
    {TidyTag_P, "p", kPara | CM_OPT},
    {TidyTag_PARAM, "param", kInline | CM_EMPTY},
    {TidyTag_PICTURE, "picture", kInline},
    {TidyTag_PLAINTEXT, "plaintext", kBlock | CM_PRE | CM_RAW_TEXT},
    {TidyTag_PRE, "pre", kPara | CM_PRE},
    {TidyTag_Q, "q", kInline},
    {TidyTag_RB, "rb", kInline},
    {TidyTag_RBC, "rbc", kInline},
    {TidyTag_RP, "rp", kInline},
    {TidyTag_RT, "rt", kInline},
    {TidyTag_RTC, "rtc", kInline},
    {TidyTag_RUBY, "ruby", kInline},
    {TidyTag_S, "s", kInline},
    {TidyTag_SAMP, "samp", kInline},
    {TidyTag_SCRIPT, "script", CM_HEAD | kBlock | kInline | CM_RAW_TEXT},
    {TidyTag_SELECT, "select", kInline | CM_FIELD},
    {TidyTag_SERVER, "server", CM_HEAD | kBlock | kInline},
    {TidyTag_SERVLET, "servlet", CM_OBJECT | CM_IMG | kInline},
    {TidyTag_SMALL, "small", kInline},
    {TidyTag_SPACER, "spacer", kInline | CM_EMPTY},
    {TidyTag_SPAN, "span", kInline},
    {TidyTag_STRIKE, "strike", kInline},
    {TidyTag_STRONG, "strong", kInline},
    {TidyTag_STYLE, "style", CM_HEAD | CM_RAW_TEXT},
    {TidyTag_SUB, "sub", kInline},
    {TidyTag_SUP, "sup", kInline},
    {TidyTag_SVG, "svg", kInline},
    {TidyTag_TABLE, "table", kBlock},
    {TidyTag_TBODY, "tbody", CM_TABLE | CM_ROWGRP | CM_OPT},
    {TidyTag_TD, "td", CM_ROW | CM_OPT},
    {TidyTag_TEXTAREA, "textarea", kInline | CM_FIELD | CM_PRE},
    {TidyTag_TFOOT, "tfoot", CM_TABLE | CM_ROWGRP | CM_OPT},
    {TidyTag_TH, "th", CM_ROW | CM_OPT},
    {TidyTag_THEAD, "thead", CM_TABLE | CM_ROWGRP | CM_OPT},
    {TidyTag_TITLE, "title", CM_HEAD},
    {TidyTag_TR, "tr", CM_TABLE | CM_OPT},
    {TidyTag_TT, "tt", kInline},
    {TidyTag_U, "u", kInline},
    {TidyTag_UL, "ul", kPara},
    {TidyTag_VAR, "var", kInline},
    {TidyTag_WBR, "wbr", kInline | CM_EMPTY},
    {TidyTag_XMP, "xmp", kBlock | CM_PRE | CM_RAW_TEXT},
    {TidyTag_NEXTID, "nextid", CM_HEAD | CM_EMPTY},
    {TidyTag_ARTICLE, "article", kDivLike},
    {TidyTag_ASIDE, "aside", kDivLike},
    {TidyTag_AUDIO, "audio", kInline},
    {TidyTag_BDI, "bdi", kInline},
    {TidyTag_CANVAS, "canvas", kInline},
    {TidyTag_COMMAND, "command", kInline | CM_EMPTY},
    {TidyTag_DATALIST, "datalist", kInline},
    {TidyTag_DETAILS, "details", kBlock},
    {TidyTag_DIALOG, "dialog", kBlock},
    {TidyTag_FIGCAPTION, "figcaption", kDivLike},
    {TidyTag_FIGURE, "figure", kDivLike},
    {TidyTag_FOOTER, "footer", kDivLike},
    {TidyTag_HEADER, "header", kDivLike},
    {TidyTag_HGROUP, "hgroup", kBlock},
    {TidyTag_MAIN, "main", kDivLike},
    {TidyTag_MARK, "mark", kInline},
    {TidyTag_MENUITEM, "menuitem", kInline},
    {TidyTag_METER, "meter", kInline},
    {TidyTag_NAV, "nav", kDivLike},
    {TidyTag_OUTPUT, "output", kInline},
    {TidyTag_PROGRESS, "progress", kInline},
    {TidyTag_SECTION, "section", kDivLike},
    {TidyTag_SOURCE, "source", kInline | CM_EMPTY},
    {TidyTag_SUMMARY, "summary", kBlock},
    {TidyTag_TEMPLATE, "template", kBlock | CM_HEAD},
    {TidyTag_TIME, "time", kInline},
    {TidyTag_TRACK, "track", kInline | CM_EMPTY},
    {TidyTag_VIDEO, "video", kInline},
    // Word's VML image and wrapping elements, declared to the parser as new empty tags.
    {kImageDataId, "v:imagedata", kInline | CM_IMG | CM_EMPTY},
    {kWrapId, "w:wrap", kInline | CM_IMG | CM_EMPTY},
};
// The count includes the unused row 0, so the highest valid id is kTagCount - 1.
constexpr size_t kTagCount = sizeof kTags / sizeof kTags[0];
// A parser library with a different number of tags stops the build here. Only the count is
// checked, not the order: two swapped rows would still compile, but look-ups by id and the tag_
// pointers below would then yield the wrong entry. A new row therefore has to go at the position
// of its enumerator.
static_assert(kTagCount == N_TIDY_TAGS + 2, "the table follows the parser's tag ids");

// Entries by name, for look-ups by name.
struct NameIndex {
    // One slot fewer than the table has, because row 0 with its empty name is left out. The slots
    // point into kTags and own nothing.
    std::array<const Dict *, kTagCount - 1> byName{};
    NameIndex() {
        // Table row i lands in slot i - 1, so the loop starts at 1 and fills the array exactly.
        for (size_t i = 1; i < kTagCount; ++i) byName[i - 1] = &kTags[i];
        // The binary search relies on this order agreeing with CompareName. Both compare bytes as
        // unsigned values and place a prefix before the longer name, so "b" comes before "base".
        // Names have to be unique, since equal ones would make it unspecified which entry is
        // found.
        std::sort(byName.begin(), byName.end(),
                  [](const Dict *a, const Dict *b) { return std::strcmp(a->name, b->name) < 0; });
    }
};
// The index is built and sorted on the first look-up by name and kept for the rest of the run.
// Initialisation of a local static happens once even if several threads arrive together, and
// afterwards the index is only read.
const NameIndex &Names() {
    static const NameIndex index;
    return index;
}

// Compares a dictionary name (lower case) with `length` bytes of name, the latter folded
// to lower case.
int CompareName(const char *entry, const char *name, size_t length) {
    // The name needs no terminator, because no more than `length` bytes of it are read. The entry
    // cannot be overrun either: at its terminating zero the bytes either differ or are both zero,
    // and both cases return.
    for (size_t i = 0; i < length; ++i) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        // Only ASCII letters are folded, whatever the locale, and other bytes are compared
        // unchanged. The entry is not folded, so a table name with a capital letter could never be
        // matched.
        if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c + ('a' - 'A'));
        const unsigned char e = static_cast<unsigned char>(entry[i]);
        // The sign describes the entry relative to the name. Entry "td" against "TR" agrees on
        // 't', then 'd' is below 'r', giving -1, which sends the search to later entries.
        if (e != c) return e < c ? -1 : 1;
        // A zero byte inside the given length ends the comparison as a match, and the bytes after
        // it are ignored.
        if (e == 0) return 0;
    }
    // The given bytes are used up without a difference, so only an entry that ends here too is
    // equal. Entry "tbody" against "tb" gives 1, because the longer entry sorts later.
    return entry[length] == 0 ? 0 : 1;
}

}  // namespace

// Finds an entry by binary search, ignoring ASCII case. The result points into the constant table,
// so it stays valid for the whole run, must not be freed, and can be compared directly with the
// tag_ pointers below. A null, empty or unknown name gives null.
const Dict *LookupTagDefN(const char *name, size_t length) {
    if (!name || length == 0) return nullptr;
    const auto &index = Names().byName;
    // The candidates are the half-open range from lo up to but not including hi.
    size_t lo = 0, hi = index.size();
    while (lo < hi) {
        const size_t mid = (lo + hi) / 2;
        const int c = CompareName(index[mid]->name, name, length);
        if (c == 0) return index[mid];
        // The probed slot is dropped on either side: mid + 1 skips it, and hi = mid excludes it
        // because hi lies outside the range. The range thus shrinks on every pass and the loop
        // ends.
        if (c < 0) lo = mid + 1;
        else hi = mid;
    }
    return nullptr;
}

// The null test has to come before strlen, which may not be given a null pointer. An empty string
// reaches LookupTagDefN with length 0 and gives null there.
const Dict *LookupTagDef(const char *name) { return name ? LookupTagDefN(name, std::strlen(name)) : nullptr; }

// Indexes the table directly, without a search or the name index, which works only while row and
// id agree. N_TIDY_TAGS, for example, gives the v:imagedata entry.
const Dict *TagDefById(int id) {
    // Id 0 is refused along with negative ids, so the unknown row never gets out. The cast keeps
    // the comparison signed.
    if (id <= 0 || id >= static_cast<int>(kTagCount)) return nullptr;
    return &kTags[id];
}

// Each pointer addresses the same row that the look-ups return, so an element's kind can be tested
// by comparing pointers instead of names. They are address constants, set before any dynamic
// initialisation runs, so other static initialisers can use them.
const Dict *const tag_html = &kTags[TidyTag_HTML];
const Dict *const tag_head = &kTags[TidyTag_HEAD];
const Dict *const tag_body = &kTags[TidyTag_BODY];
const Dict *const tag_title = &kTags[TidyTag_TITLE];
const Dict *const tag_meta = &kTags[TidyTag_META];
const Dict *const tag_style = &kTags[TidyTag_STYLE];
const Dict *const tag_script = &kTags[TidyTag_SCRIPT];
const Dict *const tag_link = &kTags[TidyTag_LINK];
const Dict *const tag_table = &kTags[TidyTag_TABLE];
const Dict *const tag_tr = &kTags[TidyTag_TR];
const Dict *const tag_td = &kTags[TidyTag_TD];
const Dict *const tag_th = &kTags[TidyTag_TH];
// The three row groups are separate entries that share CM_ROWGRP, so a test for that flag covers
// them together.
const Dict *const tag_tbody = &kTags[TidyTag_TBODY];
const Dict *const tag_thead = &kTags[TidyTag_THEAD];
const Dict *const tag_tfoot = &kTags[TidyTag_TFOOT];
const Dict *const tag_colgroup = &kTags[TidyTag_COLGROUP];
const Dict *const tag_col = &kTags[TidyTag_COL];
const Dict *const tag_caption = &kTags[TidyTag_CAPTION];
const Dict *const tag_p = &kTags[TidyTag_P];
const Dict *const tag_div = &kTags[TidyTag_DIV];
const Dict *const tag_span = &kTags[TidyTag_SPAN];
const Dict *const tag_font = &kTags[TidyTag_FONT];
const Dict *const tag_br = &kTags[TidyTag_BR];
const Dict *const tag_li = &kTags[TidyTag_LI];
const Dict *const tag_ul = &kTags[TidyTag_UL];
const Dict *const tag_ol = &kTags[TidyTag_OL];
const Dict *const tag_dl = &kTags[TidyTag_DL];
// Unlike p or div, dt and dd have CM_PARA_BLOCK without CM_BLOCK, so a test for CM_BLOCK alone
// misses them.
const Dict *const tag_dt = &kTags[TidyTag_DT];
const Dict *const tag_dd = &kTags[TidyTag_DD];
const Dict *const tag_dir = &kTags[TidyTag_DIR];
const Dict *const tag_menu = &kTags[TidyTag_MENU];
const Dict *const tag_pre = &kTags[TidyTag_PRE];
const Dict *const tag_a = &kTags[TidyTag_A];
const Dict *const tag_img = &kTags[TidyTag_IMG];
const Dict *const tag_input = &kTags[TidyTag_INPUT];
const Dict *const tag_form = &kTags[TidyTag_FORM];
const Dict *const tag_textarea = &kTags[TidyTag_TEXTAREA];
const Dict *const tag_button = &kTags[TidyTag_BUTTON];
// Elements of like meaning keep separate entries: a comparison with tag_b does not match strong,
// nor does tag_i match em.
const Dict *const tag_b = &kTags[TidyTag_B];
const Dict *const tag_strong = &kTags[TidyTag_STRONG];
const Dict *const tag_i = &kTags[TidyTag_I];
const Dict *const tag_em = &kTags[TidyTag_EM];
const Dict *const tag_u = &kTags[TidyTag_U];
// The six heading entries carry CM_HEADING, which lets code test for a heading of whatever level
// without comparing six pointers.
const Dict *const tag_h1 = &kTags[TidyTag_H1];
const Dict *const tag_h2 = &kTags[TidyTag_H2];
const Dict *const tag_h3 = &kTags[TidyTag_H3];
const Dict *const tag_h4 = &kTags[TidyTag_H4];
const Dict *const tag_h5 = &kTags[TidyTag_H5];
const Dict *const tag_h6 = &kTags[TidyTag_H6];
const Dict *const tag_blockquote = &kTags[TidyTag_BLOCKQUOTE];
const Dict *const tag_center = &kTags[TidyTag_CENTER];
const Dict *const tag_hr = &kTags[TidyTag_HR];
const Dict *const tag_frameset = &kTags[TidyTag_FRAMESET];
// The last two pointers use the importer's own ids, as the parser has no enumerator for these
// elements.
const Dict *const tag_v_imagedata = &kTags[kImageDataId];
const Dict *const tag_w_wrap = &kTags[kWrapId];
