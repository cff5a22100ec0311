// The parse: the prepared input through the HTML parser library into the importer's tree.
//
// The library's document is made with the binding's allocator, read from the prepared
// bytes, copied node by node into the importer's nodes and released at once. Its messages
// are counted, never printed. A fatal error (memory, or a library panic) jumps back here;
// no object with a destructor lives between this entry and the allocator.
#include <strings.h>
#include <tidy/tidy.h>
#include <tidy/tidybuffio.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "import/html/char_tables.h"
#include "import/html/input_stream.h"
#include "import/html/parse_input.h"
#include "import/html/parser_library.h"
#include "import/html/parser.h"
#include "import/html/parser_memory.h"
#include "toolkit/session/session.h"
#include "zvp/addin.h"
#include "zvp/charset.h"

namespace {

// ---- Tables prepared once ----

uint gCodeMissingQuote, gCodeEofInAttribute, gCodeDuplicateFrameset, gCodeUnexpectedEndTagIn, gCodeUnexpectedEndTag;
NLS_PINFO gUtf8Set = nullptr;
bool gPrepared = false;

// ---- The parse's state (static: the fatal path reaches it after a jump) ----

struct ParseState {
    Lexer *lexer;
    bool xml;
    int encoding;
    TidyDoc doc;
    parse_input input;
    parse_scan scan;
    size_t read;            // next byte the library reads
    Node *root;             // the tree built so far
    TidyBuffer value;       // node values from the library
    bool valueReady;
    char *scratch;          // decoded texts
    size_t scratchSize;
    int preDepth;           // open preformatted elements during the copy
};
ParseState gState;
jmp_buf gFatalJump;

// ---- The binding's allocator ----

void *TIDY_CALL BindingAlloc(TidyAllocator *, size_t size) { return ParserAlloc(size); }
void *TIDY_CALL BindingRealloc(TidyAllocator *, void *block, size_t size) { return ParserRealloc(block, size); }
void TIDY_CALL BindingFree(TidyAllocator *, void *block) { ParserFree(block); }
void TIDY_CALL BindingPanic(TidyAllocator *, ctmbstr message) { FatalParserError(message); }
const TidyAllocatorVtbl kAllocatorCalls = {BindingAlloc, BindingRealloc, BindingFree, BindingPanic};
TidyAllocator gAllocator = {&kAllocatorCalls};

// ---- The byte source and the silent sink ----

int TIDY_CALL SourceGetByte(void *) {
    if (gState.read >= gState.input.length) return static_cast<int>(EndOfStream);
    return static_cast<unsigned char>(gState.input.data[gState.read++]);
}
void TIDY_CALL SourceUngetByte(void *, byte) {
    if (gState.read > 0) --gState.read;
}
Bool TIDY_CALL SourceAtEnd(void *) { return gState.read >= gState.input.length ? yes : no; }
void TIDY_CALL DiscardByte(void *, byte) {}

// ---- Messages: counted as the importer counts them ----

Bool TIDY_CALL CountMessage(TidyMessage message) {
    Lexer *lexer = gState.lexer;
    const TidyReportLevel level = tidyGetMessageLevel(message);
    if (level != TidyWarning && level != TidyError && level != TidyBadDocument) return no;
    const uint code = tidyGetMessageCode(message);
    bool error = code == gCodeMissingQuote || code == gCodeDuplicateFrameset ||
                 (code == gCodeEofInAttribute && gState.scan.ends_in_quoted_value) ||
                 (gState.xml && (code == gCodeUnexpectedEndTagIn || code == gCodeUnexpectedEndTag));
    if (error) {
        if (lexer->errors == 0) {
            lexer->first_error_line = static_cast<DWORD>(std::max(tidyGetMessageLine(message), 0));
            lexer->first_error = code == gCodeMissingQuote       ? "an attribute value misses its closing quote"
                                 : code == gCodeEofInAttribute    ? "the page ends inside a quoted attribute value"
                                 : code == gCodeDuplicateFrameset ? "a second frameset"
                                                                  : "an end tag without its element";
        }
        if (lexer->errors < PARSE_MAX_ERRORS) ++lexer->errors;
    } else {
        ++lexer->warnings;
    }
    return no;  // nothing is printed
}

}  // namespace

void SetParserLibraryOptions(TidyDoc doc, BOOL xml) {
    tidySetInCharEncoding(doc, "utf8");
    tidyOptSetBool(doc, TidyXmlTags, xml ? yes : no);
    tidyOptSetBool(doc, TidyQuiet, yes);
    tidyOptSetBool(doc, TidyShowWarnings, yes);
    tidyOptSetBool(doc, TidyShowInfo, no);
    tidyOptSetInt(doc, TidyShowErrors, 1000000);
    // The source's tree: empty elements and paragraphs stay, attribute values and style
    // elements are left as written, the first of repeated attributes is kept.
    tidyOptSetBool(doc, TidyDropEmptyElems, no);
    tidyOptSetBool(doc, TidyDropEmptyParas, no);
    tidyOptSetBool(doc, TidyFixUri, no);
    tidyOptSetBool(doc, TidyFixBackslash, no);
    tidyOptSetBool(doc, TidyLowerLiterals, no);
    tidyOptSetBool(doc, TidyLiteralAttribs, yes);
    tidyOptSetBool(doc, TidyStyleTags, no);
    tidyOptSetBool(doc, TidyJoinStyles, no);
    tidyOptSetBool(doc, TidyJoinClasses, no);
    tidyOptSetInt(doc, TidyDuplicateAttrs, TidyKeepFirst);
    tidyOptSetBool(doc, TidyMark, no);
    if (!xml) {
        tidyOptSetValue(doc, TidyEmptyTags, "v:imagedata w:wrap");
        tidyOptSetValue(doc, TidyInlineTags, "v:imagedata w:wrap");
    }
}

namespace {

// ---- Decoding the library's texts ----

void ReserveScratch(size_t size) {
    if (size <= gState.scratchSize) return;
    size_t grown = gState.scratchSize ? gState.scratchSize : 4096;
    while (grown < size) grown *= 2;
    gState.scratch = static_cast<char *>(ParserRealloc(gState.scratch, grown));
    gState.scratchSize = grown;
}

// A mark at p (4 bytes, lead F4 8F): its code point, else 0.
DWORD MarkAt(const unsigned char *p, const unsigned char *end) {
    if (end - p < 4 || p[0] != 0xF4 || p[1] != 0x8F || p[2] < 0xB8 || (p[3] & 0xC0) != 0x80) return 0;
    return 0x10F000u | (static_cast<DWORD>(p[2] & 0x3F) << 6) | (p[3] & 0x3F);
}

bool IsNbspAt(const unsigned char *p, const unsigned char *end) { return end - p >= 2 && p[0] == 0xC2 && p[1] == 0xA0; }

// Raw input: characters the library made of entities (UTF-8) become LMBCS; when the
// translation fails, each code point's low eight bits.
// `room` bytes are free at out; a code point's LMBCS form never takes more bytes than its
// UTF-8 form, nor does its low byte.
size_t TranslateToLmbcs(const unsigned char *text, size_t length, char *out, size_t room) {
    size_t written = 0;
    while (length > 0) {
        const WORD piece = static_cast<WORD>(length > 16000 ? 16000 : length);
        const size_t free = room - written;
        WORD produced = static_cast<WORD>(free < 0xFFF0u ? free : 0xFFF0u);
        if (gUtf8Set && NLS_translate(text, piece, reinterpret_cast<BYTE *>(out + written), &produced, 64,
                                      gUtf8Set) == NLS_SUCCESS) {
            written += produced;
        } else {
            for (size_t i = 0; i < piece;) {
                DWORD c;
                i += DecodeUtf8(text + i, piece - i, &c);
                if (written < room) out[written++] = static_cast<char>(c & 0xFF);
            }
        }
        text += piece;
        length -= piece;
    }
    return written;
}

// A text of the library as the importer's text: marks turned back, and for raw input the
// entity characters in LMBCS. Returns the scratch buffer and the length in *length. A text
// without a mark (and not raw) is returned as it is.
const char *Decode(const char *text, size_t length, size_t *outLength) {
    const bool raw = gState.encoding == ENC_RAW;
    const bool noMark = !std::memchr(text, 0xF4, length);
    if (noMark && !raw) {
        *outLength = length;
        return text;
    }
    ReserveScratch(length * 2 + 16);
    char *out = gState.scratch;
    size_t w = 0;
    const auto *p = reinterpret_cast<const unsigned char *>(text);
    const auto *end = p + length;
    const bool spaceBySet = gState.encoding == ENC_RAW || gState.encoding == ENC_ASCII || gState.encoding == ENC_LATIN1;
    auto putNbsp = [&](bool asSpace) {
        if (asSpace) {
            out[w++] = ' ';
        } else if (raw) {
            static const unsigned char kNbsp[2] = {0xC2, 0xA0};
            w += TranslateToLmbcs(kNbsp, 2, out + w, gState.scratchSize - w);
        } else {
            out[w++] = static_cast<char>(0xC2);
            out[w++] = static_cast<char>(0xA0);
        }
    };
    while (p < end) {
        // A run without marks: copied, or for raw input the non-ASCII part translated.
        const unsigned char *run = p;
        while (p < end && *p != 0xF4) ++p;
        if (p > run) {
            if (!raw) {
                std::memcpy(out + w, run, static_cast<size_t>(p - run));
                w += static_cast<size_t>(p - run);
            } else {
                for (const unsigned char *q = run; q < p;) {
                    const unsigned char *ascii = q;
                    while (q < p && *q < 0x80) ++q;
                    std::memcpy(out + w, ascii, static_cast<size_t>(q - ascii));
                    w += static_cast<size_t>(q - ascii);
                    const unsigned char *wide = q;
                    while (q < p && *q >= 0x80) ++q;
                    if (q > wide)
                        w += TranslateToLmbcs(wide, static_cast<size_t>(q - wide), out + w, gState.scratchSize - w);
                }
            }
        }
        if (p >= end) break;
        const DWORD mark = MarkAt(p, end);
        if (!mark) {
            // A four-byte character of the text itself.
            const size_t n = end - p >= 4 ? 4 : static_cast<size_t>(end - p);
            if (raw) {
                w += TranslateToLmbcs(p, n, out + w, gState.scratchSize - w);
            } else {
                std::memcpy(out + w, p, n);
                w += n;
            }
            p += n;
            continue;
        }
        p += 4;
        if (mark < MARK_BASE) {
            out[w++] = static_cast<char>(mark & 0xFF);  // a raw byte
            continue;
        }
        switch (mark) {
            case MARK_KEPT_SPACE:
                out[w++] = ' ';
                break;
            case MARK_NBSP_ENTITY:
                if (IsNbspAt(p, end)) {
                    out[w++] = ' ';
                    p += 2;
                }
                break;
            case MARK_NUM160_AFTER_TEXT:
            case MARK_NUM160_AFTER_WHITE:
                if (IsNbspAt(p, end)) {
                    putNbsp(gState.preDepth > 0 || (spaceBySet && mark == MARK_NUM160_AFTER_TEXT));
                    p += 2;
                }
                break;
            case MARK_ESCAPE_FE:
            case MARK_ESCAPE_FF: {
                const DWORD byte = MarkAt(p, end);
                if (byte >= MARK_RAW_BASE && byte < MARK_BASE) {
                    const DWORD cp = (mark == MARK_ESCAPE_FF ? MARK_BASE : MARK_RAW_BASE) | (byte & 0xFF);
                    char utf8[4];
                    const size_t n = EncodeUtf8(cp, utf8);
                    if (raw) {
                        w += TranslateToLmbcs(reinterpret_cast<const unsigned char *>(utf8), n, out + w,
                                              gState.scratchSize - w);
                    } else {
                        std::memcpy(out + w, utf8, n);
                        w += n;
                    }
                    p += 4;
                }
                break;
            }
            default:
                break;  // a mark that stands for nothing here
        }
    }
    *outLength = w;
    return out;
}

char *DecodedCopy(const char *text) {
    if (!text) return nullptr;
    size_t length;
    const char *decoded = Decode(text, std::strlen(text), &length);
    return MemStrndup(decoded, length);  // a fatal error when memory runs out
}

// Above this, the value buffer is given back before the next value: the library clears
// the buffer's whole allocation on every call, so a buffer kept at the size of the largest
// value so far would make every later clear cost that size.
constexpr uint kValueBufferKept = 64 * 1024;

// The node's value from the library (its text), or NULL.
const char *NodeValue(TidyNode t, size_t *length) {
    if (gState.value.allocated > kValueBufferKept) tidyBufFree(&gState.value);
    gState.value.size = 0;
    if (!tidyNodeGetValue(gState.doc, t, &gState.value) || !gState.value.bp) {
        *length = 0;
        return nullptr;
    }
    *length = gState.value.size;
    return reinterpret_cast<const char *>(gState.value.bp);
}

// ---- Source positions ----

size_t SourceOffset(DWORD line, DWORD column) {
    return ParseInputOffset(&gState.input, &gState.scan, line, column);
}

bool IsSourceWhite(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// Whether the source at the node's position begins with the element's own start tag.
bool StartTagAt(size_t at, const char *name) {
    const size_t length = std::strlen(name);
    const char *data = gState.input.data;
    if (at + 1 + length > gState.input.length || data[at] != '<' || strncasecmp(data + at + 1, name, length) != 0)
        return false;
    const char next = at + 1 + length < gState.input.length ? data[at + 1 + length] : '>';
    return IsSourceWhite(next) || next == '>' || next == '/';
}

// Offset after the start tag at `at`, or the input's length.
size_t TagEnd(size_t at, const char *name) {
    if (at + 1 + std::strlen(name) > gState.input.length) return gState.input.length;
    const char *p = gState.input.data + at + 1 + std::strlen(name);
    const char *end = gState.input.data + gState.input.length;
    source_attribute attribute;
    BOOL selfClosed = 0, inQuote = 0;
    while (NextSourceAttribute(&p, end, &attribute, &selfClosed, &inQuote)) {
    }
    return static_cast<size_t>(p - gState.input.data);
}

// Whether the start tag at `at` writes the attribute with '=' (1), without (0), or not
// at all (-1).
int SourceAttributeHasValue(size_t at, const char *element, const char *name) {
    if (at + 1 + std::strlen(element) > gState.input.length) return -1;
    const char *p = gState.input.data + at + 1 + std::strlen(element);
    const char *end = gState.input.data + gState.input.length;
    const size_t length = std::strlen(name);
    source_attribute attribute;
    BOOL selfClosed = 0, inQuote = 0;
    while (NextSourceAttribute(&p, end, &attribute, &selfClosed, &inQuote)) {
        if (attribute.name_length == length && strncasecmp(attribute.name, name, length) == 0)
            return attribute.has_value ? 1 : 0;
    }
    return -1;
}

// ---- The copy ----

WORD KindOf(TidyNode t) { return static_cast<WORD>(tidyNodeGetType(t)); }

// Names of the attributes the library knows, by its attribute id, each kept for the process
// as first spelt: the attributes of a page mostly repeat a few names, which so need no
// block each. A name spelt otherwise (an XML page's case) gets a copy of its own.
char *gAttributeNames[N_TIDY_ATTRIBS];

void NameAttribute(AttVal *attribute, TidyAttr a, const char *name) {
    size_t length;
    const char *decoded = Decode(name, std::strlen(name), &length);
    length = strnlen(decoded, length);
    const TidyAttrId id = tidyAttrGetId(a);
    char **kept = id > TidyAttr_UNKNOWN && id < N_TIDY_ATTRIBS ? &gAttributeNames[id] : nullptr;
    if (kept && !*kept) {
        // Made outside the parse's memory: it outlives every parse, a failed one too.
        if (char *copy = static_cast<char *>(std::malloc(length + 1))) {
            std::memcpy(copy, decoded, length);
            copy[length] = '\0';
            *kept = copy;
        }
    }
    if (kept && *kept && std::strncmp(*kept, decoded, length) == 0 && (*kept)[length] == '\0') {
        attribute->attribute = *kept;
        attribute->shared_name = 1;
    } else {
        attribute->attribute = MemStrndup(decoded, length);  // a fatal error when memory runs out
    }
}

void CopyAttributes(TidyNode t, Node *node, size_t sourceAt) {
    AttVal **tail = &node->attributes;
    for (TidyAttr a = tidyAttrFirst(t); a; a = tidyAttrNext(a)) {
        const char *name = tidyAttrName(a);
        if (!name) continue;
        const char *value = tidyAttrValue(a);
        // Linked before its texts are made, so that a fatal error frees it with the tree.
        AttVal *attribute = NewAttribute();
        *tail = attribute;
        tail = &attribute->next;
        NameAttribute(attribute, a, name);
        if (value) {
            attribute->value = DecodedCopy(value);
        } else if (!node->implicit && node->element && sourceAt < gState.input.length &&
                   SourceAttributeHasValue(sourceAt, node->element, name) == 1) {
            // The library gives no value for an empty one: the source tells them apart.
            attribute->value = MemStrdup("");
        }
    }
}

bool KeepsLeadingSpace(const Node *element) {
    if (element->tag != tag_span && element->tag != tag_font) return false;
    for (const AttVal *a = element->attributes; a; a = a->next) {
        if (!a->attribute || !a->value) continue;
        if (strcasecmp(a->attribute, "face") == 0 && strcasecmp(a->value, "monospace") == 0) return true;
        if (strcasecmp(a->attribute, "style") == 0 &&
            (strcasestr(a->value, "monospace") || strcasestr(a->value, "background")))
            return true;
    }
    return false;
}

// Whether the library trimmed the leading blank of an inline element's first text: the
// source has white space right after the start tag, the text does not begin with it.
bool LeadingBlankTrimmed(const Node *element, const char *text, size_t length) {
    if (!TagHas(element->tag, CM_INLINE) || element->implicit) return false;
    if (length > 0 && IsSourceWhite(text[0])) return false;
    const size_t at = SourceOffset(element->line, element->column);
    if (at >= gState.input.length) return false;
    const size_t after = TagEnd(at, element->element);
    return after < gState.input.length && after > at && gState.input.data[after - 1] == '>' &&
           IsSourceWhite(gState.input.data[after]);
}

// The library moved a kept leading blank before the element: its previous text got a blank
// the source does not have there (or a text of one blank was made for it).
void UndoMovedBlank(Node *element) {
    Node *prev = element->prev;
    if (!NodeIsText(prev) || prev->end <= prev->start || gState.lexer->lexbuf[prev->end - 1] != ' ') return;
    const size_t at = SourceOffset(element->line, element->column);
    if (at == 0 || at >= gState.input.length || IsSourceWhite(gState.input.data[at - 1])) return;
    --prev->end;
    if (prev->end == prev->start) FreeNode(prev);
}

// A processing instruction's text from the source: what stands between its "<?" and its
// end (">" in HTML, "?>" in XML), as the library reads it. The library's own value is never
// asked for: for a short instruction ("<?x?>") it has a negative length. The node's position
// is its "<?", or just past it after a text. NULL when the source does not show it there.
const char *InstructionText(const Node *node, size_t *length) {
    *length = 0;
    const char *data = gState.input.data;
    const size_t size = gState.input.length;
    auto opensAt = [&](size_t i) { return i + 1 < size && data[i] == '<' && data[i + 1] == '?'; };
    size_t at = SourceOffset(node->line, node->column);
    if (!opensAt(at)) {
        if (at < 2 || !opensAt(at - 2)) return nullptr;
        at -= 2;
    }
    const char *text = data + at + 2;
    const char *end = data + size;
    const char *close = nullptr;
    if (!gState.xml) {
        close = static_cast<const char *>(std::memchr(text, '>', static_cast<size_t>(end - text)));
    } else {
        for (const char *q = text; !close && q + 1 < end; ++q)
            if (q[0] == '?' && q[1] == '>') close = q;
    }
    *length = static_cast<size_t>((close ? close : end) - text);
    return text;
}

void CopyText(TidyNode t, Node *node, Node *parent) {
    size_t length = 0;
    const char *value = node->type == ProcInsTag ? InstructionText(node, &length) : NodeValue(t, &length);
    if (!value) value = "";
    size_t decodedLength;
    const char *text = Decode(value, length, &decodedLength);
    Lexer *lexer = gState.lexer;
    DWORD start = lexer->lexlength;
    if (node->type == TextNode && parent && parent->type == StartTag && parent->content == node &&
        LeadingBlankTrimmed(parent, text, decodedLength)) {
        // The blank stands at the element's content offset, right before the text; a
        // monospace or highlighted span or font keeps it in its text.
        const bool keep = KeepsLeadingSpace(parent);
        if (keep) UndoMovedBlank(parent);
        AddTextToLexer(lexer, " ", 1, &start);
        parent->start = start;
        if (!keep) start = lexer->lexlength;
    }
    DWORD at = 0;
    AddTextToLexer(lexer, text, static_cast<DWORD>(decodedLength), &at);
    node->start = start;
    node->end = lexer->lexlength;
}

Node *CopyNode(TidyNode t, Node *parent) {
    const WORD kind = KindOf(t);
    Node *node = NewNode(kind, nullptr, 0);
    node->line = tidyNodeLine(t);
    node->column = tidyNodeColumn(t);
    InsertNodeAtEnd(parent, node);
    size_t sourceAt = gState.input.length;
    if (kind == StartTag || kind == StartEndTag || kind == DocTypeTag || kind == XmlDecl) {
        const char *name = kind != XmlDecl ? tidyNodeGetName(t) : nullptr;
        size_t length = 0;
        const char *decoded = name ? Decode(name, std::strlen(name), &length) : nullptr;
        if ((kind == StartTag || kind == StartEndTag) && !gState.xml) {
            node->tag = TagDefById(static_cast<int>(tidyNodeGetId(t)));
            if (!node->tag && decoded) node->tag = LookupTagDefN(decoded, strnlen(decoded, length));
        }
        if (decoded) SetElementName(node, decoded, length);  // a fatal error when memory runs out
        if (kind == StartTag || kind == StartEndTag) {
            sourceAt = SourceOffset(node->line, node->column);
            node->implicit = node->element && StartTagAt(sourceAt, node->element) ? 0 : 1;
        }
        CopyAttributes(t, node, sourceAt);
        node->start = node->end = gState.lexer->lexlength;
    }
    if (kind != StartTag && kind != StartEndTag && kind != RootNode && kind != XmlDecl) CopyText(t, node, parent);
    return node;
}

// Copies the library's tree below its root, in document order, without recursion. Each node
// of the library's tree is released once its subtree is copied, so that the copy reuses its
// memory instead of touching new memory.
void CopyTree(TidyNode root) {
    Node *domParent = gState.root;
    TidyNode t = tidyGetChild(root);
    while (t) {
        Node *node = CopyNode(t, domParent);
        if (TagHas(node->tag, CM_PRE)) ++gState.preDepth;
        if (TidyNode child = tidyGetChild(t)) {
            domParent = node;
            t = child;
            continue;
        }
        if (TagHas(node->tag, CM_PRE)) --gState.preDepth;
        // Release the node, then up to the next sibling, closing the elements left.
        for (;;) {
            TidyNode next = tidyGetNext(t);
            TidyNode parent = tidyGetParent(t);
            tidyDiscardElement(gState.doc, t);
            if (next) {
                t = next;
                break;
            }
            if (!parent || parent == root) {
                t = nullptr;
                break;
            }
            domParent->end = gState.lexer->lexlength;
            if (TagHas(domParent->tag, CM_PRE)) --gState.preDepth;
            domParent = domParent->parent;
            t = parent;  // its children are gone: it is released next
        }
    }
}

// A button is an empty element: its children move after it.
void EmptyButtons(Node *root) {
    for (Node *n = root; n; n = NextNodeBelow(root, n, 0)) {
        if (n->tag != tag_button || !n->content) continue;
        Node *after = n;
        while (Node *child = n->content) {
            RemoveNode(child);
            InsertNodeAfter(after, child);
            after = child;
        }
        n->end = n->start;
    }
}

void ReleaseDocument() {
    if (gState.valueReady) tidyBufFree(&gState.value);
    gState.valueReady = false;
    if (gState.doc) tidyRelease(gState.doc);
    gState.doc = nullptr;
    ParserFree(gState.scratch);
    gState.scratch = nullptr;
    gState.scratchSize = 0;
    FreeParseScan(&gState.scan);
    ParserFree(gState.input.data);
    gState.input.data = nullptr;
}

// The parse between the jump target and the end; everything it makes is reachable from
// gState, so the fatal path can free it.
Node *RunParse() {
    Lexer *lexer = gState.lexer;
    PrepareParseInput(lexer->in, &gState.input);
    // What the library may hold is bounded by the input's size: input it would parse for
    // ever ends as running out of memory does.
    ParserSetLimit(ParserLimitForInput(gState.input.length));
    ScanParseInput(&gState.input, gState.xml, &gState.scan);
    RepairParseInput(&gState.input, gState.xml, &gState.scan);
    if (gState.scan.too_deep) {
        ReleaseDocument();
        lexer->status = PARSE_STATUS_TOO_DEEP;
        ReportImportAborted(nullptr, "deeply nested elements");
        return nullptr;
    }
    gState.doc = tidyCreateWithAllocator(&gAllocator);
    SetParserLibraryOptions(gState.doc, gState.xml);
    tidySetMessageCallback(gState.doc, CountMessage);
    static TidyOutputSink silent;
    tidyInitSink(&silent, &gState, DiscardByte);
    tidySetErrorSink(gState.doc, &silent);
    static TidyInputSource source;
    tidyInitSource(&source, &gState, SourceGetByte, SourceUngetByte, SourceAtEnd);
    gState.read = 0;
    tidyParseSource(gState.doc, &source);

    tidyBufInitWithAllocator(&gState.value, &gAllocator);
    gState.valueReady = true;
    gState.root = NewNode(RootNode, nullptr, 0);
    // The texts take at most the input's bytes and a blank per element: room for them once.
    if (lexer->lexsize < gState.input.length + 1) {
        char *text = static_cast<char *>(MemRealloc(lexer->lexbuf, gState.input.length + 1));
        lexer->lexbuf = text;
        lexer->lexsize = static_cast<DWORD>(gState.input.length + 1);
    }
    CopyTree(tidyGetRoot(gState.doc));
    gState.root->end = lexer->lexlength;
    if (!gState.xml) EmptyButtons(gState.root);
    ReleaseDocument();
    Node *root = gState.root;
    gState.root = nullptr;
    return root;
}

Node *Parse(Lexer *lexer, bool xml) {
    if (!lexer || !lexer->in) return nullptr;
    PrepareParseTables();
    gState = ParseState{};
    gState.lexer = lexer;
    gState.xml = xml;
    gState.encoding = lexer->in->encoding;
    lexer->status = 0;
    lexer->isxml = xml ? 1 : 0;
    lexer->encoding = static_cast<BYTE>(gState.encoding);
    lexer->options = gLumbrixOptions;
    if (setjmp(gFatalJump)) {
        // A fatal parser error: every block of the parse is freed, the tree built so far
        // too, and the input is closed; the process goes on.
        SetParserFatalTarget(nullptr);
        ParserSetLimit(0);
        ParserFreeAll();
        gState.doc = nullptr;
        FreeNode(gState.root);
        gState = ParseState{};
        lexer->lexlength = 0;
        lexer->status = PARSE_STATUS_NO_MEMORY;
        if (lexer->in && lexer->in->file) {
            std::fclose(lexer->in->file);
            lexer->in->file = nullptr;
        }
        return nullptr;
    }
    SetParserFatalTarget(&gFatalJump);
    Node *root = RunParse();
    SetParserFatalTarget(nullptr);
    ParserSetLimit(0);
    gState = ParseState{};
    return root;
}

}  // namespace

void PrepareParseTables(void) {
    if (gPrepared) return;
    gCodeMissingQuote = tidyErrorCodeFromKey("MISSING_QUOTEMARK");
    gCodeEofInAttribute = tidyErrorCodeFromKey("UNEXPECTED_END_OF_FILE_ATTR");
    gCodeDuplicateFrameset = tidyErrorCodeFromKey("DUPLICATE_FRAMESET");
    gCodeUnexpectedEndTagIn = tidyErrorCodeFromKey("UNEXPECTED_ENDTAG_IN");
    gCodeUnexpectedEndTag = tidyErrorCodeFromKey("UNEXPECTED_ENDTAG");
    NLS_load_charset(NLS_CS_UTF8, &gUtf8Set);
    gPrepared = true;
}

void ReportImportAborted(ZADLsiSession *session, const char *what) {
    if (!session) session = gSession_;
    char local[ZV_MESSAGE_SIZE];
    char *message = session ? session->message_buffer : local;
    std::snprintf(message, ZV_MESSAGE_SIZE, "%s: HTML import aborted due to unsupported %s",
                  session ? session->product_name : "", what);
    AddInLogMessageText("%s", 0, message);
    TavixPostMessage(message);
}

void ReportParseErrors(ZADLsiSession *session, const Lexer *lexer) {
    if (!lexer || lexer->errors == 0) return;
    if (!session) session = gSession_;
    char local[ZV_MESSAGE_SIZE];
    char *message = session ? session->message_buffer : local;
    const char *product = session ? session->product_name : "";
    const char *what = lexer->first_error ? lexer->first_error : "a parse error";
    if (lexer->first_error_line)
        std::snprintf(message, ZV_MESSAGE_SIZE, "%s: HTML import refused: the page has parse errors, the first at line %lu: %s",
                      product, static_cast<unsigned long>(lexer->first_error_line), what);
    else
        std::snprintf(message, ZV_MESSAGE_SIZE, "%s: HTML import refused: the page has parse errors, the first: %s", product,
                      what);
    AddInLogMessageText("%s", 0, message);
    TavixPostMessage(message);
}

Node *ParseDocument(Lexer *lexer) { return Parse(lexer, false); }
Node *ParseXMLDocument(Lexer *lexer) { return Parse(lexer, true); }
