// The scan of the prepared input before the parser library reads it: element nesting (with
// the empty elements and the ends the library implies), the line index, and whether the
// input ends inside a quoted attribute value.
//
// The nesting count follows the library closely enough to stay on the safe side: elements
// it drops (unknown names) and empty elements do not count; a block element closes the open
// inline elements and an open p; li, dt, dd, tr, td, th, the row groups, option and a close
// an open element of their kind inside the same list, table or select. Font elements are
// the exception the library makes: one left open stays open across blocks and their ends
// (the library opens it again inside every later block, one level deeper each), until its
// end tag or the end of the table cell it was opened in; so open fonts count one level each
// on top of the elements. Where the library nests deeper than this count, it does so by a
// small factor, far below the stack the bound leaves. A font that spans a block and adds
// nothing to what its text shows is dropped, with the end tag that would close it (see
// AddsNothing), so that such pages cost the library what their text costs; whether a font
// spans a block is known only at its end, and what the page's sheets do to fonts only at
// the page's end, so a first scan marks the fonts that span and notes the sheets and, where
// a font spans, a second scan gives the edits. So that each block costs the library a
// bounded number of fonts, at most PARSE_MAX_OPEN_FONTS kept fonts are open in the library
// at once: past them a font opening ends one open before it, whose values the fonts above
// it set again where there is one (see MakeRoom), and that one opens again once the fonts
// above it close.
//
// Elements the library does not know it drops, their content kept: one that may be hidden
// (a hidden attribute, a style attribute that sets display, or a class or id while the
// page's style elements set display somewhere) is handed to it as a span instead, its
// attributes kept, so that the import can leave it out when it is hidden.
//
// The scan also notes what the repair of the input changes before the library reads it
// (input_repair.cpp): the end tags the library would loop on (see LoopingTableEnd), and
// nesting past PARSE_MAX_TREE_DEPTH flattened (see CloseEarly). The refusal of nesting past
// PARSE_MAX_NESTING counts the nesting the library gets, after the flattening: input that
// flattens is parsed however deep it is written. The open elements of each kind are chained,
// so that finding the nearest one open takes no walk over the others, however deep the
// input nests.
#include <strings.h>

#include <algorithm>

#include <cstring>

#include "import/html/parse_input.h"
#include "import/html/parser.h"
#include "import/html/parser_memory.h"
#include "import/html/tag_dictionary.h"

namespace {

struct Open {
    const Dict *tag;       // HTML: the element's entry
    DWORD name;            // XML: the name's offset and length in the input; a table cell:
    DWORD nameLength;      // the fonts open outside it, those kept and those dropped
    DWORD openBelow;       // the nearest element below that is not closed early (kNone)
    bool orphanRow;        // a row or row group opened outside every table
    bool outside;          // moved out of the body by the library (see LoopingTableEnd)
    bool closedEarly;      // closed before a deeper element (see CloseEarly)
    DWORD sameBelow;       // HTML: the nearest element below of the same kind (kNone)
    DWORD libraryBelow;    // a table cell: the fonts open in the library outside it
};

constexpr DWORD kNone = ~DWORD{0};
// An open font whose start tag was dropped, and one the library no longer has open (see
// MakeRoom), in the fonts' stack (the rest: its ordinal).
constexpr DWORD kDroppedFont = DWORD{1} << 31;
constexpr DWORD kEndedFont = DWORD{1} << 30;
constexpr DWORD kOrdinal = kEndedFont - 1;
// Longest font start tag copied to open a font again (see MakeRoom): font tags are short,
// and copies of long ones would let a page make the input grow many times over.
constexpr DWORD kMostCopiedTag = 512;
// Most fonts closed and opened again to end one below them (see MakeRoom): each costs the
// library a copy in every block after.
constexpr DWORD kMostReopened = 3;
// With it set (a test hook), the scan keeps every font: no bound, nothing dropped.
bool gKeepEveryFont = false;
// Dictionary ids below this have a chain of their open elements (every id the dictionary has).
constexpr int kTagSlots = 256;
// Bytes the edits insert at most; an insert of the end tags of every open element still
// fits below the offsets' range past it.
constexpr DWORD kMaxInserts = DWORD{1} << 30;

bool IsNameStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':'; }
bool IsNameChar(char c) {
    return IsNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.' || static_cast<unsigned char>(c) >= 0x80;
}
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsWhite(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
bool OnlyWhite(const char *from, const char *to) { return std::all_of(from, to, IsWhite); }

const char *Find(const char *from, const char *end, const char *what) {
    const size_t n = std::strlen(what);
    for (const char *p = from; p + n <= end; ++p) {
        p = static_cast<const char *>(std::memchr(p, what[0], static_cast<size_t>(end - p)));
        if (!p || p + n > end) return nullptr;
        if (std::memcmp(p, what, n) == 0) return p;
    }
    return nullptr;
}

// "</name" without case, from `from` on.
const char *FindEndTag(const char *from, const char *end, const char *name) {
    const size_t n = std::strlen(name);
    for (const char *p = from; (p = static_cast<const char *>(std::memchr(p, '<', static_cast<size_t>(end - p))));
         ++p) {
        if (end - p >= static_cast<long>(n + 2) && p[1] == '/' && strncasecmp(p + 2, name, n) == 0) return p;
    }
    return nullptr;
}

}  // namespace

// Which font start tags, by their order in the input, have a block start before the end tag
// that closes them (or before the input's end when none does): the fonts the library opens
// again in the blocks after them.
struct FontMarks {
    BYTE *spanning = nullptr;  // per font start tag: 1 when it spans a block
    DWORD count = 0;           // font start tags marked (those after: 0)
    DWORD capacity = 0;
    bool any = false;          // one of them spans a block (or a font was ended, see MakeRoom)
    // What of the page may make a font change its text beside its attributes: a rule of its
    // sheets that may select a font element (or sheets the scan cannot read: linked or
    // imported ones), and a font shorthand declaration, which a font element switches off.
    bool fontRules = false;
    bool fontShorthand = false;
};

namespace {

class Scanner {
public:
    // With `record` the scan fills the marks; else it reads them.
    Scanner(const parse_input *input, bool xml, parse_scan *scan, FontMarks *marks, bool record)
        : begin_(input->data), end_(input->data + input->length), xml_(xml), scan_(scan), marks_(marks),
          record_(record) {}

    void Run() {
        nearest_ = static_cast<DWORD *>(ParserAlloc(sizeof(DWORD) * kTagSlots));
        std::fill(nearest_, nearest_ + kTagSlots, kNone);
        const char *p = begin_;
        while (p < end_ && !scan_->too_deep) {
            const char *lt = static_cast<const char *>(std::memchr(p, '<', static_cast<size_t>(end_ - p)));
            if (!lt) break;
            p = Markup(lt);
        }
        while (fontCount_ > 0) PopFont();
        ParserFree(openFonts_);
        ParserFree(kept_);
        ParserFree(library_);
        ParserFree(stack_);
        ParserFree(nearest_);
        ParserFree(drops_);
        ParserFree(unknown_);
        stack_ = nullptr;
        nearest_ = nullptr;
        drops_ = nullptr;
        unknown_ = nullptr;
    }

private:
    struct Value {
        const char *at = nullptr;  // none, or one the scan does not follow
        DWORD length = 0;
    };
    struct FontValues {
        Value face, size, color;
    };
    // A font kept open as written.
    struct KeptFont {
        FontValues own;               // its face, size and colour
        FontValues effect;            // in effect inside it (none known when unknown)
        bool unknown = false;         // other attributes, or the sheets' rules, may set anything
        DWORD inlinesLeftOpen = 0;    // inlinesLeftOpen_ when it opened
        DWORD tagAt = 0;              // its start tag in the input (tagLength 0: not to copy)
        DWORD tagLength = 0;
        DWORD written = 0;            // its place in openFonts_
    };

    // Handles the markup at '<'; returns where the scan goes on.
    const char *Markup(const char *lt) {
        const char *p = lt + 1;
        if (p >= end_) return end_;
        if (*p == '!') {
            if (end_ - p >= 3 && p[1] == '-' && p[2] == '-') return Past(Find(p + 3, end_, "-->"), 3);
            if (end_ - p >= 8 && std::memcmp(p, "![CDATA[", 8) == 0) return Past(Find(p + 8, end_, "]]>"), 3);
            return Past(static_cast<const char *>(std::memchr(p, '>', static_cast<size_t>(end_ - p))), 1);
        }
        if (*p == '?') return Past(Find(p, end_, xml_ ? "?>" : ">"), xml_ ? 2 : 1);
        if (*p == '%') return Past(Find(p, end_, "%>"), 2);
        if (*p == '/') {
            const char *name = p + 1;
            // "</" before anything but a letter is text to the library.
            if (name >= end_ || !IsLetter(*name)) return name;
            const char *q = name;
            while (q < end_ && IsNameChar(*q)) ++q;
            const char *close = q < end_ ? static_cast<const char *>(std::memchr(q, '>', static_cast<size_t>(end_ - q)))
                                         : nullptr;
            const char *after = Past(close, 1);
            if (q > name) {
                if (LoopingTableEnd(name, static_cast<DWORD>(q - name))) NoteEdit(lt, after, scan_->insert_length);
                else if (!xml_ && LookupTagDefN(name, static_cast<DWORD>(q - name)) == tag_font)
                    CloseFont(lt, after);
                else if (!xml_ && !LookupTagDefN(name, static_cast<DWORD>(q - name)))
                    CloseUnknown(name, static_cast<DWORD>(q - name), lt, close && OnlyWhite(q, close) ? after : nullptr);
                else Close(name, static_cast<DWORD>(q - name), lt, close && OnlyWhite(q, close) ? after : nullptr);
            }
            return after;
        }
        if (!IsNameStart(*p)) return p;
        const char *name = p;
        while (p < end_ && IsNameChar(*p)) ++p;
        const DWORD nameLength = static_cast<DWORD>(p - name);
        bool selfClosed = false;
        const Dict *tag = xml_ ? nullptr : LookupTagDefN(name, nameLength);
        p = Attributes(p, &selfClosed, tag);
        if (xml_) {
            if (!selfClosed)
                Push({nullptr, static_cast<DWORD>(name - begin_), nameLength, kNone, false, false, false, kNone, 0});
            return p;
        }
        if (!tag) {  // the library drops unknown elements
            const bool asSpan = !selfClosed && (mayHide_ || (classOrId_ && sheetSetsDisplay_));
            if (asSpan) {
                Start(tag_span, lt);
                const DWORD insertAt = scan_->insert_length;
                InsertText("span", 4);
                NoteEdit(name, name + nameLength, insertAt);
            }
            NoteDroppedAttributes();
            if (!selfClosed) OpenUnknown(name, nameLength, asSpan);
            return p;
        }
        if (tag == tag_font) {
            OpenFont(lt, p);
            return p;
        }
        Start(tag, lt);
        NoteDroppedAttributes();
        if (tag->model & CM_RAW_TEXT || tag == tag_textarea || tag == tag_title) {
            // Their content is text up to their own end tag (or the end); the library still
            // reads a table end tag in it as one.
            const bool plaintext = std::strcmp(tag->name, "plaintext") == 0;
            const char *close = plaintext ? nullptr : FindEndTag(p, end_, tag->name);
            if (tag == tag_style && SetsDisplay(p, close ? close : end_)) sheetSetsDisplay_ = true;
            if (tag == tag_style) NoteSheet(p, close ? close : end_);
            DropLoopingTableEnds(p, close ? close : end_);
            if (!close) return end_;
            Close(close + 2, static_cast<DWORD>(std::strlen(tag->name)), close, nullptr);
            return Past(static_cast<const char *>(std::memchr(close, '>', static_cast<size_t>(end_ - close))), 1);
        }
        return p;
    }

    const char *Past(const char *at, size_t length) { return at ? at + length : end_; }

    // Attributes up to the tag's end; returns the position after it. Those named longer
    // than PARSE_MAX_ATTRIBUTE_NAME are dropped (an edit each), and so are those past
    // PARSE_MAX_ATTRIBUTES (one edit from the first of them to the end of the last); nothing
    // is dropped when the last runs on to the input's end inside its quotes.
    // A font's face, size and colour are noted (see OpenFont).
    const char *Attributes(const char *p, bool *selfClosed, const Dict *tag) {
        const bool font = tag == tag_font;
        source_attribute attribute;
        BOOL closed = 0, inQuote = 0;
        DWORD count = 0, longNames = 0;
        dropCount_ = 0;
        mayHide_ = classOrId_ = false;
        fontAttributes_ = FontValues{};
        fontOther_ = false;
        for (const char *before = p; NextSourceAttribute(&p, end_, &attribute, &closed, &inQuote); before = p) {
            NoteHiding(attribute);
            if (!xml_) NoteFontStyles(attribute, tag);
            if (font) NoteFontAttribute(attribute);
            if (++count > PARSE_MAX_ATTRIBUTES) {
                if (count == PARSE_MAX_ATTRIBUTES + 1) AddDrop(before);
                drops_[dropCount_ - 1].to = p;
            } else if (attribute.name_length > PARSE_MAX_ATTRIBUTE_NAME) {
                AddDrop(before);
                drops_[dropCount_ - 1].to = p;
                ++longNames;
            }
        }
        *selfClosed = closed != 0;
        if (inQuote) scan_->ends_in_quoted_value = 1;
        if (inQuote || xml_) {
            dropCount_ = 0;
        } else {
            if (count > PARSE_MAX_ATTRIBUTES) scan_->attributes_dropped += count - PARSE_MAX_ATTRIBUTES;
            scan_->long_names_dropped += longNames;
        }
        return p;
    }

    static bool Named(const source_attribute &a, const char *name) {
        const size_t n = std::strlen(name);
        return a.name_length == n && strncasecmp(a.name, name, n) == 0;
    }

    // Whether the text between from and to holds "display" (without regard to case).
    static bool SetsDisplay(const char *from, const char *to) {
        for (const char *at = from; to - at >= 7; ++at)
            if ((*at | 0x20) == 'd' && strncasecmp(at, "display", 7) == 0) return true;
        return false;
    }

    // Notes what of a start tag's attribute may hide its element (see Markup).
    void NoteHiding(const source_attribute &a) {
        if (Named(a, "hidden")) mayHide_ = true;
        else if (Named(a, "style") && a.value && SetsDisplay(a.value, a.value + a.value_length)) mayHide_ = true;
        else if ((Named(a, "class") || Named(a, "id")) && a.value_length > 0) classOrId_ = true;
    }

    // Notes what of a start tag's attribute may make fonts change their text (see FontMarks):
    // a style attribute with a font shorthand, a link to a style sheet.
    void NoteFontStyles(const source_attribute &a, const Dict *tag) {
        if (!a.value) return;
        if (Named(a, "style") && HoldsFontShorthand(a.value, a.value + a.value_length)) marks_->fontShorthand = true;
        if (tag && tag->name && std::strcmp(tag->name, "link") == 0 && Named(a, "rel") &&
            HoldsWord(a.value, a.value + a.value_length, "stylesheet"))
            marks_->fontRules = true;
    }

    // A character of a CSS name.
    static bool IsCssNameChar(char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
               static_cast<unsigned char>(c) >= 0x80;
    }

    // Where the text holds the word (without regard to case) not inside a longer name (nor
    // after "." or "#", as a class or an id), or nullptr.
    static const char *FindWord(const char *from, const char *to, const char *word) {
        const size_t n = std::strlen(word);
        for (const char *at = from; static_cast<size_t>(to - at) >= n; ++at) {
            if (strncasecmp(at, word, n) != 0) continue;
            const bool before = at > from && (IsCssNameChar(at[-1]) || at[-1] == '.' || at[-1] == '#');
            if (!before && !(at + n < to && IsCssNameChar(at[n]))) return at;
        }
        return nullptr;
    }
    static bool HoldsWord(const char *from, const char *to, const char *word) {
        return FindWord(from, to, word) != nullptr;
    }

    // Whether the text holds a font shorthand declaration: "font" as a word, then blanks
    // and a colon.
    static bool HoldsFontShorthand(const char *from, const char *to) {
        for (const char *at = from; (at = FindWord(at, to, "font")); ++at) {
            const char *colon = at + 4;
            while (colon < to && IsWhite(*colon)) ++colon;
            if (colon < to && *colon == ':') return true;
        }
        return false;
    }

    // Notes what a style sheet's text (a style element's) may do to fonts (see FontMarks):
    // a selector that may select a font element (one naming it, a universal one, one that
    // tests attributes), an import of another sheet, a font shorthand declaration. Selectors
    // are the text outside declaration blocks and comments, those inside at-rule blocks among
    // them.
    void NoteSheet(const char *from, const char *to) {
        if (HoldsFontShorthand(from, to)) marks_->fontShorthand = true;
        // Whether selector text may select a font element.
        auto selectsFonts = [](const char *a, const char *b) {
            return HoldsWord(a, b, "font") || std::find(a, b, '*') != b || std::find(a, b, '[') != b;
        };
        const char *prelude = from;
        bool selects = false;  // the prelude's text before a comment in it may
        for (const char *at = from; at < to; ++at) {
            if (*at == '/' && at + 1 < to && at[1] == '*') {  // a comment: what it holds counts for nothing
                selects = selects || selectsFonts(prelude, at);
                const char *close = Find(at + 2, to, "*/");
                if (!close) break;
                at = close + 1;
                prelude = close + 2;
            } else if (*at == '}' || *at == ';') {
                prelude = at + 1;
                selects = false;
            } else if (*at == '{') {
                const char *first = prelude;
                while (first < at && IsWhite(*first)) ++first;
                const bool atRule = first < at && *first == '@';
                if (!atRule && (selects || selectsFonts(prelude, at))) marks_->fontRules = true;
                if (!atRule) {  // a declaration block: up to its end
                    const char *close = static_cast<const char *>(std::memchr(at, '}', static_cast<size_t>(to - at)));
                    at = close ? close : to;
                }
                prelude = at + 1;
                selects = false;
            }
        }
        // An import of another sheet, which the scan does not read.
        if (HoldsWord(from, to, "@import")) marks_->fontRules = true;
    }

    // Adds bytes to the inserts.
    void InsertText(const char *text, DWORD length) {
        if (scan_->insert_length + length > insertCapacity_) {
            insertCapacity_ = std::max<DWORD>(insertCapacity_ * 2, scan_->insert_length + length + 256);
            scan_->inserts = static_cast<char *>(ParserRealloc(scan_->inserts, insertCapacity_));
        }
        std::memcpy(scan_->inserts + scan_->insert_length, text, length);
        scan_->insert_length += length;
    }

    // An unknown element opened (its name at `name`), handed to the library as a span or not.
    void OpenUnknown(const char *name, DWORD length, bool asSpan) {
        if (unknownCount_ == unknownCapacity_) {
            unknownCapacity_ = unknownCapacity_ ? unknownCapacity_ * 2 : 16;
            unknown_ = static_cast<Unknown *>(ParserRealloc(unknown_, unknownCapacity_ * sizeof(Unknown)));
        }
        unknown_[unknownCount_++] = {static_cast<DWORD>(name - begin_), length, asSpan};
    }

    // The end tag of an unknown element at `from` (its end `to` when it is a plain end tag):
    // it closes the nearest open one of its name among the last few opened, and when that
    // one became a span it becomes the span's end tag. The search stops after a few, so
    // that unclosed elements cost no walk.
    void CloseUnknown(const char *name, DWORD length, const char *from, const char *to) {
        constexpr DWORD kSearched = 16;
        for (DWORD i = unknownCount_, searched = 0; i-- > 0 && searched < kSearched; ++searched) {
            const Unknown &u = unknown_[i];
            if (u.length != length || strncasecmp(begin_ + u.name, name, length) != 0) continue;
            unknownCount_ = i;
            if (!u.asSpan) return;
            const DWORD edits = scan_->edit_count;
            static const char kSpan[] = "span";
            Close(kSpan, 4, from, to);
            if (scan_->edit_count == edits) {  // the end tag stays: it becomes the span's
                const DWORD insertAt = scan_->insert_length;
                InsertText(kSpan, 4);
                NoteEdit(name, name + length, insertAt);
            }
            return;
        }
    }

    // A range of the last start tag's attributes to drop, from `from` on.
    void AddDrop(const char *from) {
        if (dropCount_ == dropCapacity_) {
            dropCapacity_ = dropCapacity_ ? dropCapacity_ * 2 : 8;
            drops_ = static_cast<Drop *>(ParserRealloc(drops_, dropCapacity_ * sizeof(Drop)));
        }
        drops_[dropCount_++] = {from, from};
    }

    // Notes the drop of the last start tag's attributes, once the edits at its start (see
    // CloseEarly) are noted: the edits stay in the order of their places.
    void NoteDroppedAttributes() {
        for (DWORD i = 0; i < dropCount_; ++i) NoteEdit(drops_[i].from, drops_[i].to, scan_->insert_length);
        dropCount_ = 0;
    }

    // Notes a font's face, size or colour; any other attribute, a relative size, one given
    // twice or without a value is an attribute whose effect the scan does not follow.
    void NoteFontAttribute(const source_attribute &a) {
        Value *slot = Named(a, "face") ? &fontAttributes_.face
                      : Named(a, "size") ? &fontAttributes_.size
                      : Named(a, "color") ? &fontAttributes_.color
                                          : nullptr;
        const bool relative = slot == &fontAttributes_.size && a.value_length > 0 &&
                              (a.value[0] == '+' || a.value[0] == '-');
        if (!slot || !a.has_value || a.value_length == 0 || slot->at || relative) {
            fontOther_ = true;
            return;
        }
        *slot = Value{a.value, static_cast<DWORD>(a.value_length)};
    }

    // A font start tag from `lt` to `after`, its attributes noted. Dropped, its attributes
    // with it, when it adds nothing (see AddsNothing) and spans a block, or PARSE_MAX_OPEN_FONTS
    // kept fonts are open in the library (in the table cell, or outside tables). Kept
    // otherwise; at that bound one of the fonts open is ended first (see MakeRoom), or, where
    // none can be, the new one is dropped.
    void OpenFont(const char *lt, const char *after) {
        const DWORD ordinal = fontOrdinal_++;
        if (record_) GrowMarks(ordinal);
        const bool spans = !record_ && ordinal < marks_->count && marks_->spanning[ordinal];
        DWORD *dropped = nullptr;
        const bool full = !gKeepEveryFont && LibraryFonts() >= PARSE_MAX_OPEN_FONTS;
        // What the page's sheets do to fonts is known only at its end: the edits at the bound
        // come from the second scan.
        if (full && record_) marks_->any = true;
        if (!gKeepEveryFont && (spans || full) && AddsNothing()) dropped = &scan_->fonts_unneeded;
        else if (full && !MakeRoom(lt)) dropped = &scan_->fonts_dropped;
        else if (!full && spans && !gKeepEveryFont) EndShadowed(lt);
        if (dropped) {
            dropCount_ = 0;
            NoteEdit(lt, after, scan_->insert_length);
            ++*dropped;
            PushFont(ordinal | kDroppedFont);
            return;
        }
        const bool copyable = dropCount_ == 0 && after - lt <= static_cast<long>(kMostCopiedTag) && after[-1] == '>';
        Start(tag_font, lt);
        if (scan_->too_deep) return;
        NoteDroppedAttributes();
        PushFont(ordinal);
        // What is in effect inside it: its own face, size and colour over those below; nothing
        // known inside a font whose other attributes (or the sheets' rules) may set anything.
        KeptFont kept;
        kept.unknown = fontOther_ || marks_->fontRules;
        kept.own = fontAttributes_;
        if (!kept.unknown) {
            if (fonts_ > 1) kept.effect = kept_[keptCount_ - 1].effect;
            for (Value FontValues::*v : {&FontValues::face, &FontValues::size, &FontValues::color})
                if ((fontAttributes_.*v).at) kept.effect.*v = fontAttributes_.*v;
        }
        kept.inlinesLeftOpen = inlinesLeftOpen_;
        kept.tagAt = copyable ? static_cast<DWORD>(lt - begin_) : 0;
        kept.tagLength = copyable ? static_cast<DWORD>(after - lt) : 0;
        kept.written = fontCount_ - 1;
        if (keptCount_ == keptCapacity_) {
            keptCapacity_ = keptCapacity_ ? keptCapacity_ * 2 : 32;
            kept_ = static_cast<KeptFont *>(ParserRealloc(kept_, keptCapacity_ * sizeof(KeptFont)));
            library_ = static_cast<DWORD *>(ParserRealloc(library_, keptCapacity_ * sizeof(DWORD)));
        }
        library_[libraryCount_++] = keptCount_;
        kept_[keptCount_++] = kept;
    }

    // Whether the font start tag just read adds nothing to what the text inside it shows:
    // none of the attributes, rules or declarations the import reads of a font can make it
    // change anything. It has no attribute, or only a face, size and colour all in effect
    // already (from kept fonts whose values are known); no rule of the page's sheets may
    // select it; no inline element stands between the fonts open (or the block) and it; and
    // without a kept font open around it, no font shorthand declaration of the page is
    // switched off by it.
    bool AddsNothing() const {
        const FontValues &mine = fontAttributes_;
        if (fontOther_ || marks_->fontRules) return false;
        if (depth_ > 0 && IsInlineOnly(stack_[depth_ - 1].tag)) return false;
        const bool bare = !mine.face.at && !mine.size.at && !mine.color.at;
        if (fonts_ == 0) return bare && !marks_->fontShorthand && inlinesLeftOpen_ == 0;
        const KeptFont &open = kept_[keptCount_ - 1];
        if (open.inlinesLeftOpen != inlinesLeftOpen_) return false;
        auto same = [](Value a, Value b) {
            return !a.at || (b.at && a.length == b.length && strncasecmp(a.at, b.at, a.length) == 0);
        };
        return same(mine.face, open.effect.face) && same(mine.size, open.effect.size) &&
               same(mine.color, open.effect.color);
    }

    // Kept fonts open in the library in the current table cell (or outside tables).
    DWORD LibraryFonts() const { return libraryCount_ - libraryBase_; }

    // Whether a kept font's own values are all set again by the fonts above it in the library
    // (from `index` up) and by the font start tag just read.
    bool Overridden(const KeptFont &font, DWORD index) const {
        if (font.unknown) return false;
        for (Value FontValues::*v : {&FontValues::face, &FontValues::size, &FontValues::color}) {
            if (!(font.own.*v).at) continue;
            bool set = !fontOther_ && Sets(fontAttributes_.*v);
            for (DWORD i = index; i < libraryCount_ && !set; ++i) {
                const KeptFont &above = kept_[library_[i]];
                set = !above.unknown && Sets(above.own.*v);
            }
            if (!set) return false;
        }
        return true;
    }

    // A value that gives the run something: one with a character beside blanks, commas and
    // quotes (a face list of no name sets no face).
    static bool Sets(Value v) {
        for (DWORD i = 0; i < v.length; ++i)
            if (!std::strchr(" \t\n\r\f,'\"", v.at[i])) return true;
        return false;
    }

    // Makes room in the library for the font start tag at `lt`, PARSE_MAX_OPEN_FONTS kept
    // fonts being open there: ends the nearest font whose values the fonts above it (and the
    // new one) set again, among the innermost few, before the new one opens; where there is
    // none, the innermost, whose values the text inside the new one then lacks. The fonts
    // above the one ended are closed with it and opened again (copies of their start tags);
    // the one ended opens again once the fonts above it close (see CloseFont). Only fonts
    // with no inline element open between them and the new one, and whose start tags can be
    // copied, can be ended. False when none can: the new one is then dropped.
    bool MakeRoom(const char *lt) {
        DWORD innermost = kNone;
        DWORD chosen = ShadowedFont(&innermost);
        if (chosen == kNone) chosen = innermost;
        if (chosen == kNone) return false;
        EndFont(lt, chosen);
        ++scan_->fonts_ended;
        return true;
    }

    // A font that spans blocks is opened again by the library in every block after, with
    // every kept font open around it: a font whose values the new one (and those between)
    // set again shows nothing there, so it is ended before the new one opens, as MakeRoom
    // ends one, and opens again once the fonts above it close. Pages that leave font after
    // font open (sizes changing back and forth) then keep a few open, not the bound's worth.
    void EndShadowed(const char *lt) {
        const DWORD chosen = ShadowedFont(nullptr);
        if (chosen == kNone) return;
        EndFont(lt, chosen);
        ++scan_->fonts_shadowed;
    }

    // Among the innermost few kept fonts of the library that can be ended (see MakeRoom), the
    // nearest whose values the fonts above it and the new one set again, or kNone; the
    // innermost that can be ended into *innermost (when given).
    DWORD ShadowedFont(DWORD *innermost) const {
        if (scan_->insert_length > kMaxInserts || (depth_ > 0 && IsInlineOnly(stack_[depth_ - 1].tag))) return kNone;
        for (DWORD i = libraryCount_; i-- > libraryBase_ && libraryCount_ - i <= kMostReopened + 1;) {
            const KeptFont &font = kept_[library_[i]];
            if (font.inlinesLeftOpen != inlinesLeftOpen_ || font.tagLength == 0) break;
            if (innermost && *innermost == kNone) *innermost = i;
            if (Overridden(font, i + 1)) return i;
        }
        return kNone;
    }

    // Ends the library's font at `chosen` before the font start tag at `lt`: the fonts above
    // it close with it and open again.
    void EndFont(const char *lt, DWORD chosen) {
        const DWORD insertAt = scan_->insert_length;
        for (DWORD i = chosen; i < libraryCount_; ++i) InsertText("</font>", 7);
        for (DWORD i = chosen + 1; i < libraryCount_; ++i) InsertTag(kept_[library_[i]]);
        NoteEdit(lt, lt, insertAt);
        openFonts_[kept_[library_[chosen]].written] |= kEndedFont;
        std::memmove(library_ + chosen, library_ + chosen + 1, (libraryCount_ - chosen - 1) * sizeof(DWORD));
        --libraryCount_;
    }

    // Adds a copy of a kept font's start tag to the inserts.
    void InsertTag(const KeptFont &font) { InsertText(begin_ + font.tagAt, font.tagLength); }

    // A font end tag from `lt` to `after`: it closes the innermost font open in the table
    // cell (or outside tables), if any. When that font's start tag was dropped, or the font
    // was ended early, the end tag goes too. A font ended early (see MakeRoom) that becomes
    // the innermost opens again after it.
    void CloseFont(const char *lt, const char *after) {
        if (fontCount_ == fontBase_) return;
        const DWORD entry = PopFont();
        if (!(entry & kDroppedFont)) {
            --fonts_;
            --keptCount_;
            if (!(entry & kEndedFont)) --libraryCount_;
        }
        const bool gone = (entry & (kDroppedFont | kEndedFont)) != 0;
        if (fontCount_ > fontBase_ && (openFonts_[fontCount_ - 1] & kEndedFont) &&
            scan_->insert_length <= kMaxInserts) {
            openFonts_[fontCount_ - 1] &= ~kEndedFont;
            library_[libraryCount_++] = keptCount_ - 1;
            const DWORD insertAt = scan_->insert_length;
            InsertTag(kept_[keptCount_ - 1]);
            if (gone) NoteEdit(lt, after, insertAt);
            else NoteEdit(after, after, insertAt);
            return;
        }
        if (gone) NoteEdit(lt, after, scan_->insert_length);
    }

    void PushFont(DWORD entry) {
        if (fontCount_ == fontCapacity_) {
            fontCapacity_ = fontCapacity_ ? fontCapacity_ * 2 : 64;
            openFonts_ = static_cast<DWORD *>(ParserRealloc(openFonts_, fontCapacity_ * sizeof(DWORD)));
        }
        openFonts_[fontCount_++] = entry;
    }

    // Takes the innermost open font off the stack; when recording, marks it when a block
    // started while it was open (every font open at a block start lies below the mark
    // spanningBelow_, which pops lower as fonts close).
    DWORD PopFont() {
        const DWORD entry = openFonts_[--fontCount_];
        if (record_ && fontCount_ < spanningBelow_) {
            marks_->spanning[entry & kOrdinal] = 1;
            marks_->any = true;
        }
        spanningBelow_ = std::min(spanningBelow_, fontCount_);
        return entry;
    }

    // Room in the marks for the font start tag of that ordinal (not spanning so far).
    void GrowMarks(DWORD ordinal) {
        if (ordinal >= marks_->capacity) {
            const DWORD capacity = std::max<DWORD>(marks_->capacity * 2, 1024);
            marks_->spanning = static_cast<BYTE *>(ParserRealloc(marks_->spanning, capacity));
            std::memset(marks_->spanning + marks_->capacity, 0, capacity - marks_->capacity);
            marks_->capacity = capacity;
        }
        marks_->count = ordinal + 1;
    }

    // The nesting the library gets: the open elements less those closed early.
    DWORD Nesting() const { return depth_ - closedEarly_; }

    // The dictionary id an element's chain is kept under, or -1.
    static int Slot(const Dict *tag) { return tag && tag->id > 0 && tag->id < kTagSlots ? tag->id : -1; }

    // The nearest open element of the kind (HTML), or kNone.
    DWORD NearestOpen(const Dict *tag) const {
        if (!tag) return kNone;
        if (const int slot = Slot(tag); slot >= 0) return nearest_[slot];
        for (DWORD i = depth_; i-- > 0;)
            if (stack_[i].tag == tag) return i;
        return kNone;
    }

    // The element at `i`, or when it is closed early the nearest element below it that is
    // not; the closed elements passed then point at that one directly.
    DWORD OpenAtOrBelow(DWORD i) {
        DWORD found = i;
        while (found != kNone && stack_[found].closedEarly) found = stack_[found].openBelow;
        while (i != found) {
            const DWORD next = stack_[i].openBelow;
            stack_[i].openBelow = found;
            i = next;
        }
        return found;
    }

    // Opens an element whose start tag begins at `at` (HTML).
    void Push(Open open, const char *at = nullptr) {
        if (at && Nesting() >= PARSE_MAX_TREE_DEPTH) CloseEarly(open.tag, at);
        if (Nesting() + LibraryFonts() >= PARSE_MAX_NESTING) {
            scan_->too_deep = 1;
            return;
        }
        if (depth_ == capacity_) {
            // Room grows with the input: every level is a start tag of it.
            capacity_ = capacity_ ? capacity_ * 2 : 1024;
            stack_ = static_cast<Open *>(ParserRealloc(stack_, sizeof(Open) * capacity_));
        }
        if (TagHas(open.tag, CM_ROW)) {
            // A cell starts with no open font; those outside come back when it ends.
            open.name = fonts_;
            open.nameLength = fontBase_;
            open.libraryBelow = libraryBase_;
            fonts_ = 0;
            fontBase_ = fontCount_;
            libraryBase_ = libraryCount_;
        }
        open.openBelow = depth_ ? OpenAtOrBelow(depth_ - 1) : kNone;
        const Open *top = depth_ ? &stack_[depth_ - 1] : nullptr;
        open.sameBelow = kNone;
        if (const int slot = Slot(open.tag); slot >= 0) {
            open.sameBelow = nearest_[slot];
            nearest_[slot] = depth_;
        }
        open.orphanRow = IsRowOrGroup(open.tag) && tables_ == 0;
        open.outside = top && (top->outside || (top->orphanRow && !IsRowOrGroup(open.tag) && !TagHas(open.tag, CM_ROW)));
        if (open.tag == tag_table) ++tables_;
        if (open.outside && IsDefinitionList(open.tag)) ++listsOutside_;
        stack_[depth_++] = open;
    }

    // Pops the elements from index `to` up; `ownEnd`, when given, is the one its end tag
    // closes. Inline elements closed otherwise are counted (see AddsNothing).
    void PopTo(DWORD to, DWORD ownEnd = kNone) {
        while (depth_ > to) {
            const Open &o = stack_[--depth_];
            if (o.tag && depth_ != ownEnd && IsInlineOnly(o.tag)) ++inlinesLeftOpen_;
            if (const int slot = Slot(o.tag); slot >= 0) nearest_[slot] = o.sameBelow;
            if (o.closedEarly) --closedEarly_;
            if (TagHas(o.tag, CM_ROW)) {
                // The fonts left open in the cell end with it.
                while (fontCount_ > fontBase_) PopFont();
                keptCount_ -= fonts_;
                libraryCount_ = libraryBase_;
                fonts_ = o.name;
                fontBase_ = o.nameLength;
                libraryBase_ = o.libraryBelow;
            }
            if (o.tag == tag_table) --tables_;
            if (o.outside && IsDefinitionList(o.tag)) --listsOutside_;
        }
    }

    static bool IsRowOrGroup(const Dict *tag) { return tag == tag_tr || TagHas(tag, CM_ROWGRP); }
    static bool IsDefinitionList(const Dict *tag) { return tag == tag_dl || tag == tag_dt || tag == tag_dd; }

    // What a row or row group outside every table holds, other than cells and rows, the
    // library moves out of the body (before the table it does not find). A definition list
    // there, or one inside such content, never finds the body among its ancestors: handed
    // a table end tag, its parser infers a definition after another for ever. So a table
    // end tag while such a list is open is dropped; it stands in markup that has lost its
    // table's shape, and an end tag the parser cannot place closes nothing useful.
    bool LoopingTableEnd(const char *name, DWORD length) const {
        return !xml_ && listsOutside_ > 0 && LookupTagDefN(name, length) == tag_table;
    }

    // The table end tags between from and to, text of a raw-text element to this scan, are
    // dropped while they would send the library into its loop (see LoopingTableEnd).
    void DropLoopingTableEnds(const char *from, const char *to) {
        if (xml_ || listsOutside_ == 0) return;
        for (const char *at = from; (at = FindEndTag(at, to, "table")); ++at) {
            if (at + 7 < to && IsNameChar(at[7])) continue;  // "</tablex"
            const char *close = static_cast<const char *>(std::memchr(at, '>', static_cast<size_t>(to - at)));
            NoteEdit(at, close ? close + 1 : to, scan_->insert_length);
        }
    }

    // A head start or end tag inside a table: the library ends the open tables there, so
    // that rows after it stand outside every table.
    void HeadInTable() {
        if (xml_ || tables_ == 0) return;
        DWORD outermost = NearestOpen(tag_table);
        while (outermost != kNone && stack_[outermost].sameBelow != kNone) outermost = stack_[outermost].sameBelow;
        if (outermost != kNone) PopTo(outermost);
    }

    // Notes that the bytes from `from` to `to` give way to the inserts from `insertAt` on.
    void NoteEdit(const char *from, const char *to, DWORD insertAt) {
        if (scan_->edit_count == editCapacity_) {
            editCapacity_ = editCapacity_ ? editCapacity_ * 2 : 16;
            scan_->edits = static_cast<source_edit *>(ParserRealloc(scan_->edits, editCapacity_ * sizeof(source_edit)));
        }
        scan_->edits[scan_->edit_count++] = {static_cast<DWORD>(from - begin_), static_cast<DWORD>(to - from),
                                             insertAt, scan_->insert_length - insertAt};
    }

    // Adds the end tag of an element to the inserts.
    void InsertEndTag(const Dict *tag) {
        const DWORD length = static_cast<DWORD>(std::strlen(tag->name)) + 3;
        if (scan_->insert_length + length > insertCapacity_) {
            insertCapacity_ = std::max<DWORD>(insertCapacity_ * 2, scan_->insert_length + length + 256);
            scan_->inserts = static_cast<char *>(ParserRealloc(scan_->inserts, insertCapacity_));
        }
        char *to = scan_->inserts + scan_->insert_length;
        to[0] = '<';
        to[1] = '/';
        std::memcpy(to + 2, tag->name, length - 3);
        to[length - 1] = '>';
        scan_->insert_length += length;
    }

    // Elements whose place in a table, list, select, object or frameset the library fixes:
    // they are neither closed early, nor opened or left as siblings in place of a child.
    static bool HasFixedPlace(const Dict *tag) {
        return tag->model & (CM_LIST | CM_DEFLIST | CM_TABLE | CM_ROWGRP | CM_ROW | CM_FIELD | CM_FRAMES | CM_OBJECT) ||
               tag == tag_table || tag == tag_ul || tag == tag_ol || tag == tag_dir || tag == tag_menu || tag == tag_dl;
    }

    static bool IsList(const Dict *tag) {
        return tag == tag_ul || tag == tag_ol || tag == tag_dl || tag == tag_dir || tag == tag_menu;
    }
    static bool IsListItem(const Dict *tag) { return tag == tag_li || tag == tag_dt || tag == tag_dd; }
    // Content of a list item or of any element without a fixed place; a list among it.
    static bool IsFlow(const Dict *tag) { return !HasFixedPlace(tag) || IsList(tag); }
    // Elements that hold such content: a list holds it in the item the library infers for
    // it (or, in an ordered list, its last item), where the content after it goes too.
    static bool HoldsFlow(const Dict *tag) { return IsFlow(tag) || IsListItem(tag); }

    // Whether an element of the kind may open in the place of the open element `o`, as its
    // next sibling, and stand there as `o` stands: both flow content in an element that
    // holds it, or both items of a list of the same kind. Not inside content the library
    // moves.
    bool TakesPlaceOf(const Dict *tag, const Open &o) const {
        if (o.openBelow == kNone || o.outside || o.orphanRow) return false;
        if (IsFlow(tag) && IsFlow(o.tag)) return HoldsFlow(stack_[o.openBelow].tag);
        if (tag == tag_li) return o.tag == tag_li;
        return (tag == tag_dt || tag == tag_dd) && (o.tag == tag_dt || o.tag == tag_dd);
    }

    // An element about to open past PARSE_MAX_TREE_DEPTH (elements counted, not the open
    // fonts the library carries into them), with its start tag at `at`: the deepest open
    // element is closed before it (its end tag inserted), so that it opens one level up, as
    // that element's next sibling; or, where it cannot stand there (an item where a list
    // stands, a list where an item stands), the deepest and the element holding it are
    // closed, so that it opens as the next sibling of the latter; a list item where a
    // definition stands (the library would nest it there in a list it infers) closes the
    // definition, its list and the item holding that list, so that it opens as the next
    // sibling of that item. A closed element's own end
    // tag is dropped when it comes (see Close). Nested lists and definition lists so stay
    // within the bound as other blocks do, their items kept as items. Nothing where neither
    // fits (table parts, form controls, objects, frames), or inside content the library
    // moves: the tree then grows a level or two past the bound (without bound only where
    // such elements alone nest in each other).
    void CloseEarly(const Dict *tag, const char *at) {
        if (scan_->insert_length > kMaxInserts) return;
        const DWORD deepest = OpenAtOrBelow(depth_ - 1);
        if (deepest == kNone) return;
        // The elements closed, the deepest first: up to three, the third for an item in a
        // definition (dd, then dl, then the item holding the list).
        constexpr int kMostClosed = 3;
        Open *closed[kMostClosed] = {&stack_[deepest], nullptr, nullptr};
        int count = 1;
        while (!TakesPlaceOf(tag, *closed[count - 1])) {
            const Open &o = *closed[count - 1];
            if (count == kMostClosed || o.openBelow == kNone || o.outside || o.orphanRow) return;
            if (count == 2 && tag != tag_li) return;
            closed[count++] = &stack_[o.openBelow];
        }
        const DWORD insertAt = scan_->insert_length;
        for (int i = 0; i < count; ++i) {
            InsertEndTag(closed[i]->tag);
            closed[i]->closedEarly = true;
            ++closedEarly_;
        }
        NoteEdit(at, at, insertAt);
    }

    static bool IsInlineOnly(const Dict *tag) { return (tag->model & (CM_INLINE | CM_BLOCK)) == CM_INLINE; }

    // Elements the library opens the open fonts again in, or that end a block they stand in.
    static bool StartsBlock(const Dict *tag) {
        constexpr unsigned kBlocks = CM_BLOCK | CM_LIST | CM_DEFLIST | CM_TABLE | CM_ROWGRP | CM_ROW | CM_PARA_BLOCK |
                                     CM_DIV_LIKE | CM_HEADING;
        return (tag->model & kBlocks) && !(tag->model & CM_INLINE);
    }

    // Pops down to the nearest open element of one of the kinds, unless a boundary element
    // stands above it.
    void CloseOpen(const Dict *const *kinds, const Dict *const *boundaries) {
        // The nearest open element of the kinds and the nearest boundary, by index (kNone + 1
        // wraps to 0 for none).
        DWORD kind = 0, boundary = 0;
        for (const Dict *const *k = kinds; *k; ++k) kind = std::max(kind, NearestOpen(*k) + 1);
        for (const Dict *const *b = boundaries; *b; ++b) boundary = std::max(boundary, NearestOpen(*b) + 1);
        if (kind > boundary) PopTo(kind - 1);
    }

    void Start(const Dict *tag, const char *at) {
        if (tag == tag_head) HeadInTable();
        if (tag->model & CM_HTML) return;  // html, head, body and frameset add a level or two
        if (StartsBlock(tag)) spanningBelow_ = fontCount_;
        if (tag == tag_font) {
            if (Nesting() + LibraryFonts() >= PARSE_MAX_NESTING) scan_->too_deep = 1;
            else ++fonts_;
            return;
        }
        if (tag->model & CM_BLOCK && !(tag->model & CM_INLINE)) {
            while (depth_ > 0 && IsInlineOnly(stack_[depth_ - 1].tag)) PopTo(depth_ - 1);
            if (depth_ > 0 && stack_[depth_ - 1].tag == tag_p) PopTo(depth_ - 1);
        }
        static const Dict *const kTable[] = {tag_table, nullptr};
        if (tag == tag_li) {
            // An item inside a definition is not the next of an item outside its list: the
            // library nests it there, in a list it infers.
            static const Dict *const kinds[] = {tag_li, nullptr};
            static const Dict *const bounds[] = {tag_ul, tag_ol, tag_dir, tag_menu, tag_table, tag_dd, tag_dt, nullptr};
            CloseOpen(kinds, bounds);
        } else if (tag == tag_dt || tag == tag_dd) {
            static const Dict *const kinds[] = {tag_dt, tag_dd, nullptr};
            static const Dict *const bounds[] = {tag_dl, tag_table, nullptr};
            CloseOpen(kinds, bounds);
        } else if (tag == tag_td || tag == tag_th) {
            static const Dict *const kinds[] = {tag_td, tag_th, nullptr};
            CloseOpen(kinds, kTable);
        } else if (tag == tag_tr) {
            static const Dict *const kinds[] = {tag_tr, nullptr};
            CloseOpen(kinds, kTable);
        } else if (tag->model & CM_ROWGRP) {
            static const Dict *const kinds[] = {tag_thead, tag_tbody, tag_tfoot, nullptr};
            CloseOpen(kinds, kTable);
        } else if (tag == tag_a) {
            static const Dict *const kinds[] = {tag_a, nullptr};
            static const Dict *const bounds[] = {tag_td, tag_th, tag_table, nullptr};
            CloseOpen(kinds, bounds);
        } else if (std::strcmp(tag->name, "option") == 0) {
            static const Dict *const kinds[] = {LookupTagDef("option"), nullptr};
            static const Dict *const bounds[] = {LookupTagDef("select"), nullptr};
            CloseOpen(kinds, bounds);
        }
        if (tag->model & CM_EMPTY && tag != tag_button) return;
        Push({tag, 0, 0, kNone, false, false, false, kNone, 0}, at);
    }

    // The end tag at `from` (its end `to` when it is a plain end tag, else nullptr). The end
    // tag of an element closed early is dropped, replaced by the end tags of the elements
    // open above it that are not (the elements it closes in the input as written).
    void Close(const char *name, DWORD length, const char *from, const char *to) {
        if (!xml_ && LookupTagDefN(name, length) == tag_head) HeadInTable();
        DWORD i = kNone;
        if (!xml_) {
            i = NearestOpen(LookupTagDefN(name, length));
        } else {
            for (DWORD j = depth_; j-- > 0 && i == kNone;)
                if (stack_[j].nameLength == length && std::memcmp(begin_ + stack_[j].name, name, length) == 0) i = j;
        }
        if (i == kNone) return;
        if (stack_[i].closedEarly && to && scan_->insert_length <= kMaxInserts) {
            const DWORD insertAt = scan_->insert_length;
            for (DWORD j = depth_; j-- > i + 1;)
                if (!stack_[j].closedEarly) InsertEndTag(stack_[j].tag);
            NoteEdit(from, to, insertAt);
        }
        PopTo(i, i);
    }

    const char *begin_;
    const char *end_;
    bool xml_;
    parse_scan *scan_;
    Open *stack_ = nullptr;
    DWORD capacity_ = 0;
    DWORD depth_ = 0;
    DWORD *nearest_ = nullptr;  // by dictionary id: the nearest open element of the kind (kNone)
    FontMarks *marks_;
    bool record_;
    DWORD fonts_ = 0;  // font elements kept open as written in the current table cell (or outside tables)
    // Every open font as written, innermost last: its ordinal, with kDroppedFont when its
    // start tag was dropped, kEndedFont when the library no longer has it open; those of the
    // current cell from fontBase_ on.
    DWORD *openFonts_ = nullptr;
    DWORD fontCount_ = 0;
    DWORD fontCapacity_ = 0;
    DWORD fontBase_ = 0;
    DWORD fontOrdinal_ = 0;            // font start tags read
    DWORD spanningBelow_ = 0;          // open fonts below it span a block (see PopFont)
    // Inline elements closed other than by their end tags (at a block start, by the end of an
    // element around them): the library opens them again in the blocks after, around the
    // fonts opened after them.
    DWORD inlinesLeftOpen_ = 0;
    FontValues fontAttributes_;  // the last font start tag's
    bool fontOther_ = false;     // it has attributes beside them (see NoteFontAttribute)
    KeptFont *kept_ = nullptr;   // the fonts kept open as written, innermost last
    DWORD keptCount_ = 0;
    DWORD keptCapacity_ = 0;
    // The kept fonts the library has open (indices into kept_), innermost last; those of the
    // current cell from libraryBase_ on.
    DWORD *library_ = nullptr;
    DWORD libraryCount_ = 0;
    DWORD libraryBase_ = 0;
    DWORD tables_ = 0;        // open table elements
    DWORD listsOutside_ = 0;  // open dl, dt and dd elements moved out of the body
    DWORD closedEarly_ = 0;   // open elements closed early
    struct Drop {
        const char *from, *to;
    };
    struct Unknown {
        DWORD name, length;  // offset and length of the name in the input
        bool asSpan;
    };
    Unknown *unknown_ = nullptr;  // open unknown elements, the last opened last
    DWORD unknownCount_ = 0;
    DWORD unknownCapacity_ = 0;
    bool mayHide_ = false;           // the last start tag's attributes may hide it
    bool classOrId_ = false;         // it has a class or an id
    bool sheetSetsDisplay_ = false;  // a style element so far sets display
    Drop *drops_ = nullptr;  // attributes of the last start tag to drop, in order
    DWORD dropCount_ = 0;
    DWORD dropCapacity_ = 0;
    DWORD editCapacity_ = 0;
    DWORD insertCapacity_ = 0;
};

void IndexLines(const parse_input *input, parse_scan *scan) {
    DWORD capacity = 1024;
    scan->line_starts = static_cast<DWORD *>(ParserAlloc(capacity * sizeof(DWORD)));
    scan->line_starts[0] = 0;
    scan->line_count = 1;
    const char *data = input->data;
    const char *end = data + input->length;
    for (const char *p = data; (p = static_cast<const char *>(std::memchr(p, '\n', static_cast<size_t>(end - p))));) {
        ++p;
        if (scan->line_count == capacity) {
            capacity *= 2;
            scan->line_starts = static_cast<DWORD *>(ParserRealloc(scan->line_starts, capacity * sizeof(DWORD)));
        }
        scan->line_starts[scan->line_count++] = static_cast<DWORD>(p - data);
    }
}

// Moves `at` past one character of a line (not its end) and `col` to the next character's
// column: one column per character, tab stops every 8.
inline void StepColumn(const char *data, size_t end, size_t *at, DWORD *col) {
    if (data[*at] == '\t') *col = ((*col - 1) / 8 + 1) * 8 + 1;
    else ++*col;
    ++*at;
    while (*at < end && (static_cast<unsigned char>(data[*at]) & 0xC0) == 0x80) ++*at;
}

// Bytes between two column marks of a line, and the walk from the line's start or the last
// position asked beyond which ParseInputOffset goes from a mark instead.
constexpr DWORD kMarkSpacing = 64;
constexpr DWORD kFarColumns = 256;

// Marks the column of a character every kMarkSpacing bytes of every line, and of each line's
// start, in one walk over the input.
void MarkColumns(const parse_input *input, parse_scan *scan) {
    const size_t capacity = scan->line_count + input->length / kMarkSpacing + 1;
    column_mark *marks = static_cast<column_mark *>(ParserAlloc(capacity * sizeof(column_mark)));
    DWORD count = 0;
    const char *data = input->data;
    const size_t end = input->length;
    for (DWORD line = 0; line < scan->line_count; ++line) {
        size_t at = scan->line_starts[line];
        DWORD col = 1;
        marks[count++] = column_mark{static_cast<DWORD>(at), col};
        size_t marked = at;
        while (at < end && data[at] != '\n') {
            StepColumn(data, end, &at, &col);
            if (at - marked >= kMarkSpacing && at < end && data[at] != '\n') {
                marks[count++] = column_mark{static_cast<DWORD>(at), col};
                marked = at;
            }
        }
    }
    scan->column_marks = marks;
    scan->column_mark_count = count;
}

// The last mark of the line at or before the column.
column_mark MarkBefore(const parse_input *input, const parse_scan *scan, DWORD line, DWORD column) {
    const column_mark *marks = scan->column_marks;
    const column_mark *marksEnd = marks + scan->column_mark_count;
    const DWORD lineStart = scan->line_starts[line - 1];
    const size_t lineEnd = line < scan->line_count ? scan->line_starts[line] : input->length + 1;
    const column_mark *first = std::lower_bound(
        marks, marksEnd, lineStart, [](const column_mark &m, size_t at) { return m.at < at; });
    const column_mark *last = std::lower_bound(first, marksEnd, lineEnd,
                                               [](const column_mark &m, size_t at) { return m.at < at; });
    const column_mark *after = std::upper_bound(
        first, last, column, [](DWORD col, const column_mark &m) { return col < m.column; });
    return after == first ? *first : after[-1];
}

// Position cache of ParseInputOffset.
struct Cursor {
    const parse_scan *scan = nullptr;
    DWORD line = 0;
    DWORD column = 0;
    size_t offset = 0;
};
Cursor gCursor;

}  // namespace

BOOL NextSourceAttribute(const char **at, const char *end, source_attribute *attribute, BOOL *selfClosed,
                         BOOL *inQuote) {
    const char *p = *at;
    while (p < end && IsWhite(*p)) ++p;
    if (p >= end || *p == '<') {
        *at = p;
        return 0;
    }
    if (*p == '>') {
        *at = p + 1;
        return 0;
    }
    if (*p == '/' && p + 1 < end && p[1] == '>') {
        *selfClosed = 1;
        *at = p + 2;
        return 0;
    }
    attribute->name = p;
    while (p < end && !IsWhite(*p) && *p != '=' && *p != '>' && !(*p == '/' && p + 1 < end && p[1] == '>')) ++p;
    attribute->name_length = static_cast<size_t>(p - attribute->name);
    if (attribute->name_length == 0) ++p;  // a stray '/': pass over it
    attribute->has_value = 0;
    attribute->value = nullptr;
    attribute->value_length = 0;
    const char *afterName = p;
    while (p < end && IsWhite(*p)) ++p;
    if (p < end && *p == '=') {
        attribute->has_value = 1;
        ++p;
        while (p < end && IsWhite(*p)) ++p;
        if (p < end && (*p == '"' || *p == '\'')) {
            attribute->value = p + 1;
            const char *close = static_cast<const char *>(std::memchr(p + 1, *p, static_cast<size_t>(end - p - 1)));
            if (!close) {
                attribute->value_length = static_cast<size_t>(end - p - 1);
                *inQuote = 1;
                *at = end;
                return 1;
            }
            attribute->value_length = static_cast<size_t>(close - p - 1);
            p = close + 1;
        } else {
            attribute->value = p;
            while (p < end && !IsWhite(*p) && *p != '>') ++p;
            attribute->value_length = static_cast<size_t>(p - attribute->value);
        }
    } else {
        p = afterName;
    }
    *at = p;
    return 1;
}

void ParseTestKeepEveryFont(BOOL keep) { gKeepEveryFont = keep != 0; }

void ScanParseInput(const parse_input *input, BOOL xml, parse_scan *scan) {
    *scan = parse_scan{};
    gCursor = Cursor{};
    // Whether a font spans a block is known at its end: a first scan marks them, and where
    // one does, a second scan, which drops those that add nothing, gives the edits.
    FontMarks marks;
    Scanner(input, xml != 0, scan, &marks, true).Run();
    if (marks.any) {
        FreeParseScan(scan);
        Scanner(input, xml != 0, scan, &marks, false).Run();
    }
    ParserFree(marks.spanning);
    IndexLines(input, scan);
}

size_t ParseInputOffset(const parse_input *input, parse_scan *scan, DWORD line, DWORD column) {
    if (line == 0 || column == 0 || line > scan->line_count) return input->length;
    DWORD col = 1;
    size_t at = scan->line_starts[line - 1];
    if (gCursor.scan == scan && gCursor.line == line && gCursor.column <= column) {
        col = gCursor.column;
        at = gCursor.offset;
    }
    if (column - col > kFarColumns) {
        // Far into a long line and not just after the last position: from the nearest mark.
        if (!scan->column_marks) MarkColumns(input, scan);
        const column_mark mark = MarkBefore(input, scan, line, column);
        if (mark.column > col) {
            col = mark.column;
            at = mark.at;
        }
    }
    const char *data = input->data;
    const size_t end = input->length;
    while (col < column && at < end && data[at] != '\n') StepColumn(data, end, &at, &col);
    gCursor = Cursor{scan, line, col, at};
    return col == column ? at : end;
}
