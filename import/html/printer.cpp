// The printer. The tree is walked over its parent links (no recursion), each element
// written when it is entered and closed when it is left. Texts are written in runs between
// the characters that need attention.
#include "import/html/printer.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "import/html/char_tables.h"
#include "import/html/parser.h"
#include "render/html/text_translation.h"

namespace {

// Named references by code point, for output that cannot hold a character (nbsp is always
// written as a number: the importer reads a named nbsp as a plain space).
class EntityNames {
public:
    EntityNames() {
        for (const html_entity *e = entities; e->name; ++e)
            if (e->code_point > 0x7F && e->code_point != 0xA0) byCode_.push_back({e->code_point, e->name});
        std::sort(byCode_.begin(), byCode_.end(), [](const Entry &a, const Entry &b) { return a.code < b.code; });
    }
    const char *Find(DWORD code) const {
        auto it = std::lower_bound(byCode_.begin(), byCode_.end(), code,
                                   [](const Entry &e, DWORD c) { return e.code < c; });
        return it != byCode_.end() && it->code == code ? it->name : nullptr;
    }

private:
    struct Entry {
        DWORD code;
        const char *name;
    };
    std::vector<Entry> byCode_;
};

const EntityNames &Names() {
    static const EntityNames names;
    return names;
}

bool IsBlank(char c) { return c == ' ' || c == '\n' || c == '\t'; }

constexpr size_t kBlock = 16384;
constexpr unsigned int kIndentMax = 16;  // columns: eight levels

class Printer {
public:
    Printer(Out *out, Lexer *lexer, bool xml, unsigned int indent)
        : out_(out), lexer_(lexer), xmlPrinter_(xml), xmlTree_(lexer && lexer->isxml), indent_(indent) {
        const lumbrix_options &o = gLumbrixOptions;
        xhtmlOut_ = o.xhtml_out || o.xml_out;
        xhtml_ = xml || xhtmlOut_;
        upper_ = !xhtml_ && o.upper_case_tags;
        omitEnds_ = !xhtml_ && o.hide_end_tags;
        numeric_ = o.numeric_entities;
        indentContent_ = o.indent_content != 0;
        wrap_ = o.wrap_length;
        // Texts are bytes to pass on when the tree holds raw (LMBCS) text or the output is
        // UTF-8 or raw; otherwise characters to encode.
        passBytes_ = !lexer || lexer->encoding == ENC_RAW || out->encoding == ENC_UTF8 || out->encoding == ENC_RAW;
    }

    void Print(Node *top, unsigned int mode) {
        pre_ = (mode & PRINT_PREFORMATTED) ? 1 : 0;
        Node *n = top;
        Enter(n);
        for (;;) {
            if (n->content && HasContent(n)) {
                n = n->content;
                Enter(n);
                continue;
            }
            Leave(n);
            while (n != top && !n->next) {
                n = n->parent;
                Leave(n);
            }
            if (n == top) break;
            n = n->next;
            Enter(n);
        }
        Flush();
    }

private:
    // ---- Output with column tracking ----

    // Output is gathered into blocks and handed to the stream a block at a time.
    void Flush() {
        if (pending_.empty()) return;
        WriteOutBytes(out_, pending_.data(), pending_.size());
        pending_.clear();
    }
    void Put(const char *bytes, size_t n) {
        if (pending_.size() + n > kBlock) Flush();
        if (n >= kBlock) WriteOutBytes(out_, bytes, n);
        else pending_.append(bytes, n);
    }

    void Raw(const char *bytes, size_t n) {
        if (!n) return;
        wroteAny_ = true;
        Put(bytes, n);
        const char *nl = static_cast<const char *>(memrchr(bytes, '\n', n));
        column_ = nl ? static_cast<DWORD>(bytes + n - nl - 1) : column_ + static_cast<DWORD>(n);
    }
    void Raw(const char *text) { Raw(text, std::strlen(text)); }

    // A line end and the line's indentation, which stops growing past a few levels: deep
    // nesting would otherwise make the output grow with the square of the input.
    void NewLine(unsigned int indent) {
        if (!wroteAny_) return;  // nothing on the first line yet
        static const char kLine[] = "\n                ";
        static_assert(sizeof kLine - 2 == kIndentMax);
        Raw(kLine, 1 + std::min(indent, kIndentMax));
    }
    // The line of its own that a block takes inside a block; past a few levels blocks
    // follow each other on one line (the output is read by parsers, not people).
    void BlockLine() {
        if (indent_ <= kIndentMax) NewLine(indent_);
    }

    // A reference for a character the output cannot hold.
    void Reference(DWORD c) {
        char text[24];
        const char *name = numeric_ ? nullptr : Names().Find(c);
        if (name) std::snprintf(text, sizeof text, "&%s;", name);
        else std::snprintf(text, sizeof text, "&#%u;", static_cast<unsigned>(c));
        Raw(text);
    }

    // One character (decoded from the tree's UTF-8) in the output's encoding.
    void Character(DWORD c) {
        switch (out_->encoding) {
            case ENC_ASCII:
                if (c < 0x80) break;
                Reference(c);
                return;
            case ENC_LATIN1:
                if (c < 0x100) break;
                Reference(c);
                return;
            case ENC_MACROMAN:
                if (c >= 0x80) {
                    const WORD *hit = std::find(kMacRomanHigh, kMacRomanHigh + 128, static_cast<WORD>(c));
                    if (c > 0xFFFF || hit == kMacRomanHigh + 128) {
                        Reference(c);
                        return;
                    }
                    c = 0x80 + static_cast<DWORD>(hit - kMacRomanHigh);
                }
                break;
            default:
                break;
        }
        if (out_->encoding == ENC_ISO2022) {
            // The stream follows the shift state of what it writes.
            Flush();
            WriteOutChar(c, out_);
        } else if (out_->encoding == ENC_UTF8) {
            char bytes[4];
            Put(bytes, EncodeUtf8(c, bytes));
        } else {
            const char byte = static_cast<char>(c);
            Put(&byte, 1);
        }
        ++column_;
        wroteAny_ = true;
    }

    // Text with markup characters escaped (and '"' in attribute values); with `wrap`, a
    // blank after which the next word would pass the line length becomes a line end. With
    // `keepSpaces` (HTML text outside preformatted content) a space that a parser would merge
    // with the white space before it, or drop at the text's edge (`leadingEdge`,
    // `trailingEdge`), is written as a named nbsp, which the importer reads as a space that
    // stays.
    void Escaped(const char *text, size_t length, bool attribute, bool wrap, bool keepSpaces = false,
                 bool leadingEdge = false, bool trailingEdge = false) {
        const char *p = text;
        const char *end = text + length;
        while (p < end) {
            const char *run = p;
            const bool stopAtSpace = wrap || keepSpaces;
            if (passBytes_) {
                while (p < end && *p != '<' && *p != '>' && *p != '&' && !(attribute && *p == '"') &&
                       !(stopAtSpace && *p == ' '))
                    ++p;
            } else {
                while (p < end && static_cast<unsigned char>(*p) < 0x80 && *p != '<' && *p != '>' && *p != '&' &&
                       !(attribute && *p == '"') && !(stopAtSpace && *p == ' '))
                    ++p;
            }
            Raw(run, static_cast<size_t>(p - run));
            if (p >= end) break;
            const char c = *p;
            if (c == '<') Raw("&lt;", 4), ++p;
            else if (c == '>') Raw("&gt;", 4), ++p;
            else if (c == '&') Raw("&amp;", 5), ++p;
            else if (c == '"') Raw("&quot;", 6), ++p;
            else if (c == ' ' && keepSpaces &&
                     ((p > text && (p[-1] == ' ' || p[-1] == '\n')) || (p == text && leadingEdge) ||
                      (p + 1 == end && trailingEdge))) {
                Raw("&nbsp;", 6);
                ++p;
            } else if (c == ' ') {
                const char *word = p + 1;
                while (word < end && !IsBlank(*word)) ++word;
                if (wrap_ && column_ + 1 + static_cast<DWORD>(word - p - 1) > wrap_ && column_ > 0) NewLine(indent_);
                else Raw(" ", 1);
                ++p;
            } else {
                // A UTF-8 character to encode.
                DWORD cp;
                p += DecodeUtf8(reinterpret_cast<const unsigned char *>(p), static_cast<size_t>(end - p), &cp);
                Character(cp);
            }
        }
    }

    // ---- Nodes ----

    bool HasContent(const Node *n) const { return n->type == StartTag || n->type == RootNode; }

    // Written without end tag. An XML tree's element without content; an HTML element only
    // when it is a void element (HTML readers take "<p />" for an open paragraph, and read a
    // button as a container).
    bool IsEmptyElement(const Node *n) const {
        if (n->content) return false;
        if (xmlTree_) return n->type == StartEndTag || xmlPrinter_;
        return TagHas(n->tag, CM_EMPTY) && n->tag != tag_button;
    }

    bool IsBodyElement(const Node *n) const {
        return n->tag == tag_body || (!n->tag && n->element && strcasecmp(n->element, "body") == 0);
    }

    // In indented printing, an element whose children are all blocks (white space between
    // them aside) gets one child per line.
    bool IndentsChildren(const Node *n) const {
        if (!indentContent_ || pre_ || !n->content) return false;
        if (n->type == StartTag && !TagHas(n->tag, CM_HTML) &&
            (TagHas(n->tag, CM_INLINE | CM_PRE | CM_RAW_TEXT) || (!n->tag && !xmlTree_)))
            return false;
        // Any text counts: the parser keeps no white space between blocks, so a text here (even
        // a blank one) is content.
        for (const Node *c = n->content; c; c = c->next) {
            if (c->type == TextNode) {
                return false;
            } else if ((c->type == StartTag || c->type == StartEndTag) && !xmlTree_ &&
                       (!c->tag || (TagHas(c->tag, CM_INLINE) && !TagHas(c->tag, CM_BLOCK | CM_HTML | CM_HEAD)))) {
                return false;
            }
        }
        return true;
    }

    // Whether the parent of the node being entered puts its children on lines of their own.
    bool ParentIndents() const { return !indents_.empty() && indents_.back(); }

    void Name(const char *name) {
        if (!upper_) {
            Raw(name);
            return;
        }
        for (const char *p = name; *p; ++p) {
            const char c = (*p >= 'a' && *p <= 'z') ? static_cast<char>(*p - 'a' + 'A') : *p;
            Raw(&c, 1);
        }
    }

    void Attributes(const Node *n) {
        for (const AttVal *a = n->attributes; a; a = a->next) {
            if (!a->attribute) continue;
            const size_t length = std::strlen(a->attribute) + (a->value ? std::strlen(a->value) + 3 : 0);
            if (wrap_ && column_ + 1 + length > wrap_ && column_ > 0) NewLine(indent_ + 2);
            else Raw(" ", 1);
            Raw(a->attribute);
            if (a->value) {
                Raw("=\"", 2);
                Escaped(a->value, std::strlen(a->value), true, false);
                Raw("\"", 1);
            } else if (xhtml_) {
                Raw("=\"", 2);
                Raw(a->attribute);
                Raw("\"", 1);
            }
        }
    }

    void StartTagOf(Node *n) {
        Raw("<", 1);
        Name(n->element ? n->element : "");
        Attributes(n);
        // An element written "<x/>" in the source keeps that form.
        if (IsEmptyElement(n) && (xhtml_ || n->type == StartEndTag)) Raw(" />", 3);
        else Raw(">", 1);
        if (IsBodyElement(n) && out_->extra_text) {
            Raw(out_->extra_text);
            out_->extra_text[0] = '\0';
            out_->extra_text = nullptr;
        }
    }

    void TextOf(Node *n) {
        DWORD length;
        const char *text = NodeText(lexer_, n, &length);
        if (!text) return;
        const Node *parent = n->parent;
        if (parent && TagHas(parent->tag, CM_RAW_TEXT)) {
            // Script-like content as it is; in XHTML a script or style holding markup
            // characters is wrapped as character data.
            const bool wrapCdata = xhtmlOut_ && !xmlTree_ &&
                                   (std::memchr(text, '<', length) || std::memchr(text, '&', length));
            const bool script = parent->tag == tag_script;
            if (wrapCdata) Raw(script ? "//<![CDATA[\n" : "/*<![CDATA[*/\n");
            Raw(text, length);
            if (wrapCdata) Raw(script ? "\n//]]>" : "\n/*]]>*/");
            return;
        }
        const bool keepSpaces = !pre_ && !xmlTree_;
        bool leadingEdge = false, trailingEdge = false;
        if (keepSpaces) {
            const Node *prev = n->prev;
            DWORD prevLength = 0;
            const char *prevText = prev && prev->type == TextNode ? NodeText(lexer_, prev, &prevLength) : nullptr;
            leadingEdge = !prev || (prevText && prevLength > 0 && (prevText[prevLength - 1] == ' ' ||
                                                                   prevText[prevLength - 1] == '\n'));
            trailingEdge = !n->next;
        }
        Escaped(text, length, false, wrap_ > 0 && !pre_, keepSpaces, leadingEdge, trailingEdge);
    }

    void Delimited(const char *open, Node *n, const char *close) {
        DWORD length;
        const char *text = NodeText(lexer_, n, &length);
        Raw(open);
        if (text) Raw(text, length);
        Raw(close);
    }

    void DocType(Node *n) {
        Raw("<!DOCTYPE ");
        Raw(n->element && n->element[0] ? n->element : "html");
        const char *publicId = nullptr, *systemId = nullptr;
        for (const AttVal *a = n->attributes; a; a = a->next) {
            if (!a->attribute || !a->value) continue;
            if (strcasecmp(a->attribute, "PUBLIC") == 0) publicId = a->value;
            else if (strcasecmp(a->attribute, "SYSTEM") == 0) systemId = a->value;
        }
        if (publicId) {
            Raw(" PUBLIC \"");
            Raw(publicId);
            Raw("\"");
        } else if (systemId) {
            Raw(" SYSTEM");
        }
        if (systemId) {
            Raw(" \"");
            Raw(systemId);
            Raw("\"");
        }
        Raw(">");
    }

    void Enter(Node *n) {
        // A node of a parent that indents its children starts a line of its own.
        if (ParentIndents() && n->type != TextNode) BlockLine();
        switch (n->type) {
            case RootNode:
                indents_.push_back(IndentsChildren(n));
                return;
            case TextNode: TextOf(n); return;
            case CommentTag: Delimited("<!--", n, "-->"); return;
            case ProcInsTag: Delimited("<?", n, xmlTree_ ? "?>" : ">"); return;
            case PhpTag: Delimited("<?", n, "?>"); return;
            case AspTag: Delimited("<%", n, "%>"); return;
            case JsteTag: Delimited("<#", n, "#>"); return;
            case CDATATag: Delimited("<![CDATA[", n, "]]>"); return;
            case SectionTag: Delimited("<![", n, "]>"); return;
            case DocTypeTag: DocType(n); return;
            case XmlDecl:
                Raw("<?xml");
                Attributes(n);
                Raw("?>");
                return;
            case StartTag:
            case StartEndTag:
                StartTagOf(n);
                if (TagHas(n->tag, CM_PRE)) ++pre_;
                if (HasContent(n) && n->content) {
                    indents_.push_back(IndentsChildren(n));
                    if (indents_.back()) indent_ += 2;
                }
                return;
            default:
                return;
        }
    }

    bool OmitsEndTag(const Node *n) const {
        if (!omitEnds_ || !TagHas(n->tag, CM_OPT)) return false;
        // Only where the element's end is implied: no text or inline element follows it.
        const Node *next = n->next;
        return !next || (NodeIsElement(next) && next->tag && !TagHas(next->tag, CM_INLINE));
    }

    void Leave(Node *n) {
        if (n->type == RootNode) {
            indents_.pop_back();
            return;
        }
        if (n->type != StartTag && n->type != StartEndTag) return;
        bool indented = false;
        if (HasContent(n) && n->content) {
            indented = indents_.back();
            indents_.pop_back();
        }
        if (TagHas(n->tag, CM_PRE) && pre_ > 0) --pre_;
        if (IsEmptyElement(n)) return;
        if (indented) {
            indent_ -= 2;
            BlockLine();
        }
        if (OmitsEndTag(n)) return;
        Raw("</", 2);
        Name(n->element ? n->element : "");
        Raw(">", 1);
    }

    Out *out_;
    Lexer *lexer_;
    bool xmlPrinter_;
    bool xmlTree_;
    unsigned int indent_;
    std::vector<char> indents_;  // per open element: it puts its children on lines of their own
    bool xhtml_ = false;     // elements closed the XML way
    bool xhtmlOut_ = false;  // XHTML output asked for
    bool upper_ = false;
    bool omitEnds_ = false;
    bool numeric_ = false;
    bool indentContent_ = false;
    bool passBytes_ = true;
    DWORD wrap_ = 0;
    DWORD column_ = 0;
    bool wroteAny_ = false;
    int pre_ = 0;
    std::string pending_;
};

}  // namespace

void PPrintTree(Out *out, unsigned int mode, unsigned int indent, Lexer *lexer, Node *node) {
    if (!out || !node) return;
    Printer(out, lexer, false, indent).Print(node, mode);
}

void PPrintXMLTree(Out *out, unsigned int mode, unsigned int indent, Lexer *lexer, Node *node) {
    if (!out || !node) return;
    Printer(out, lexer, true, indent).Print(node, mode);
}
