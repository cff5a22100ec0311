// Processing of a loaded import context: character set, head walk, body walk and the copy
// of the import's records into the chunk's writer.
#include "import/html/html_processing.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "import/html/import_services.h"
#include "import/html/parser.h"
#include "import/html/record_list.h"
#include "import/html/tree_queries.h"
#include "toolkit/session/charsets.h"
#include "toolkit/api/rtchunk.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/chunk/chunk_context.h"
#include "toolkit/records/record_writer.h"
#include "toolkit/session/properties.h"
#include "zvp/addin.h"
#include "zvp/charset.h"
#include "zvp/item.h"
#include "zvp/status.h"

html_import_services gHtmlImportServices = {&ParseAndLoadCSS, &ImportHTMLText, &RecurseOnParsedHTML};

namespace {

constexpr WORD kDefaultCsid = NLS_CS_UTF8;
constexpr STATUS kNoMemory = 263;
// Longest text handed to the style-sheet loader at once.
constexpr DWORD kCssTextMax = 0xFFFF;
// Longest meta content stored, in bytes (a text-list entry's length is 16 bits).
constexpr DWORD kMetaContentMax = 0xFFFE;
// Debug level above which refused meta names are logged.
constexpr WORD kMetaDebugLevel = 3;

TavixRTItem *ChunkItem(chunk_context *chunk) {
    if (!chunk) return nullptr;
    if (chunk->chunk && chunk->chunk->item) return chunk->chunk->item;
    return chunk->writer.item;
}

NOTEHANDLE ChunkNote(chunk_context *chunk) {
    TavixRTItem *item = ChunkItem(chunk);
    return item ? item->Handle : NULLHANDLE;
}

// ---- Texts for the note ----

// The length cut back to the start of a UTF-8 character.
DWORD Utf8Cut(const char *text, DWORD length, DWORD cut) {
    if (cut >= length) return length;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return cut;
}

// A document text as a note item holds it, at most `maxBytes` bytes: the parser's UTF-8
// translated into the platform's character set when the document is UTF-8 (as text runs
// are), else the bytes as they are.
std::string NoteText(const html_import_context *context, const char *text, DWORD length, DWORD maxBytes) {
    const bool utf8 = context->csid == NLS_CS_UTF8 && context->lexer && context->lexer->encoding != ENC_RAW;
    if (!utf8 || length == 0) return std::string(text, std::min(length, maxBytes));
    // A UTF-8 character gives at least one byte: 4 bytes of text per byte of room suffice.
    const DWORD source = Utf8Cut(text, length, std::min<DWORD>({length, maxBytes * 4, 0xFFFE}));
    std::string out(std::min<DWORD>(maxBytes + 1, 0xFFFF), '\0');
    const WORD written = ConvertToLMBCS(context->session, text, static_cast<WORD>(source), out.data(),
                                        static_cast<WORD>(out.size()), NLS_CS_UTF8);
    out.resize(written);
    return out;
}

// ---- Head elements ----

void WriteTitle(chunk_context *chunk, html_import_context *context, Node *title) {
    char field[MAXITEMNAME + 1];
    if (!ExtractProperty_s(context->properties, "TitleField=", field, MAXITEMNAME) || !field[0]) return;
    NOTEHANDLE note = ChunkNote(chunk);
    if (!note) return;
    DWORD length = 0;
    const char *text = NodeIsText(title->content) ? NodeText(context->lexer, title->content, &length) : nullptr;
    const std::string stored = text ? NoteText(context, text, length, IMPORT_TITLE_MAX) : std::string();
    NSFItemSetText(note, field, stored.data(), static_cast<WORD>(stored.size()));
}

// Items a document's meta data must never write: those that route or address the note,
// its form, and the item the import writes into.
const char *const kProtectedItems[] = {"Form",   "From",        "Principal",  "SendTo", "CopyTo",
                                       "BlindCopyTo", "Recipients", "ReplyTo"};

bool IsStorableMetaName(const char *name, const TavixRTItem *item) {
    const size_t length = std::strlen(name);
    if (length == 0 || length > MAXITEMNAME || !std::isalpha(static_cast<unsigned char>(name[0]))) return false;
    for (const char *p = name; *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (!std::isalnum(c) && c != '_' && c != '-' && c != '.') return false;
    }
    for (const char *protectedName : kProtectedItems)
        if (strcasecmp(name, protectedName) == 0) return false;
    return !(item && item->item_name && strcasecmp(name, item->item_name) == 0);
}

void LogRefusedMeta(html_import_context *context, const char *name) {
    if (debug_level <= kMetaDebugLevel) return;
    char shown[65];
    size_t n = 0;
    for (; name[n] && n < sizeof shown - 1; ++n) {
        const unsigned char c = static_cast<unsigned char>(name[n]);
        shown[n] = c < 0x20 || c == 0x7F ? '?' : static_cast<char>(c);
    }
    shown[n] = '\0';
    AddInLogMessageText("%s: HTML import did not store the meta data item '%s'", 0,
                        context->session ? context->session->product_name : "", shown);
}

void StoreMeta(chunk_context *chunk, html_import_context *context, Node *meta) {
    context->scratch_attr = FindAttr(meta, "name");
    const char *name = context->scratch_attr ? context->scratch_attr->value : nullptr;
    char work[11];
    if (!name || !ExtractPropertyBOOL(context->properties, "StoreMetaData=", work, 0)) return;
    context->scratch_attr = FindAttr(meta, "content");
    AttVal *content = context->scratch_attr;
    NOTEHANDLE note = ChunkNote(chunk);
    if (!content || !note) return;
    if (!IsStorableMetaName(name, ChunkItem(chunk))) {
        LogRefusedMeta(context, name);
        return;
    }
    const WORD nameLength = static_cast<WORD>(std::strlen(name));
    WORD type = 0;
    const bool exists = NSFItemInfo(note, name, nameLength, nullptr, &type, nullptr, nullptr) == NOERROR;
    if (exists && type != TYPE_TEXT && type != TYPE_TEXT_LIST) {
        LogRefusedMeta(context, name);
        return;
    }
    if (content->value) {
        const std::string stored =
            NoteText(context, content->value, static_cast<DWORD>(std::strlen(content->value)), kMetaContentMax);
        NSFItemAppendTextList(note, name, stored.data(), static_cast<WORD>(stored.size()), 0);
    } else if (!exists) {
        NSFItemSetText(note, name, "", 0);
    }
}

bool HasTypeOtherThanCss(Node *style) {
    const char *type = FindAttrValuePtr(style, "type");
    return type && strcasecmp(type, "text/css") != 0;
}

void LoadCss(html_import_context *context, const char *text, DWORD length) {
    context->status = gHtmlImportServices.parse_and_load_css(context, nullptr, text,
                                                             static_cast<WORD>(std::min(length, kCssTextMax)));
}

// Steps 2 to 5 of the head walk for one node.
void VisitHeadNode(chunk_context *chunk, html_import_context *context, Node *n) {
    context->skip_children = 0;
    if (n->type == CommentTag || n->type == ProcInsTag) {
        context->skip_children = 1;
        return;
    }
    if (n->type == TextNode) {
        if (context->in_head && !context->in_style) return;
        if (context->in_style) {
            DWORD length = 0;
            const char *text = NodeText(context->lexer, n, &length);
            if (text) LoadCss(context, text, length);
        } else if (!context->suppress_text) {
            context->status = gHtmlImportServices.import_text(chunk, context, n);
            if (n->end > n->start) context->insert_after = context->last_record;
        }
        return;
    }
    if (!NodeIsElement(n) || !n->element || !n->tag) return;
    context->in_style = 0;
    if (n->tag == tag_style) {
        if (!HasTypeOtherThanCss(n)) context->in_style = 1;
    } else if (n->tag == tag_head) {
        if (n->content) context->in_head = 1;
    } else if (n->tag == tag_script) {
        context->skip_children = 1;
    } else if (n->tag == tag_title) {
        WriteTitle(chunk, context, n);
    } else if (n->tag == tag_meta) {
        StoreMeta(chunk, context, n);
    }
}

// ---- Records ----

// Hands the records, first to last, to the chunk's writer, each released after its copy.
void CopyRecordsToWriter(chunk_context *chunk, html_import_context *context) {
    if (TavixRTItem *item = ChunkItem(chunk)) item->AutoMergeText = 0;
    if (chunk) chunk->writer.import = nullptr;
    record_storage *r = context->record_head;
    context->record_head = context->record_tail = context->insert_after = context->last_record = nullptr;
    ForgetImportRecord(context, nullptr);
    for (bool first = true; r; first = false) {
        record_storage *next = r->next;
        if (chunk) {
            chunk->writer.mark_existing = first && context->body_starts_with_block ? 1 : 0;
            const DWORD even = r->length + (r->length & 1);
            // The writer's statuses do not stop the copy; only lost records fail the import.
            if (CopyCDUpdated(r->data, r->signature, even, &chunk->writer) == kNoMemory) context->out_of_memory = 1;
        }
        r->next = r->prev = nullptr;
        if (next) next->prev = nullptr;
        ReleaseRecordStorage(r);
        r = next;
    }
    if (chunk) chunk->writer.mark_existing = 0;
}

void ReleaseRecords(html_import_context *context) {
    record_storage *r = context->record_head;
    context->record_head = context->record_tail = context->insert_after = context->last_record = nullptr;
    ForgetImportRecord(context, nullptr);
    while (r) {
        record_storage *next = r->next;
        ReleaseRecordStorage(r);
        r = next;
    }
}

void FreeRuleStores(html_import_context *context) {
    if (!gSessionHooks.delete_css_rules) return;
    if (context->css_rules) gSessionHooks.delete_css_rules(context->css_rules);
    if (context->css_rules_extra) gSessionHooks.delete_css_rules(context->css_rules_extra);
    if (context->css_display_rules) gSessionHooks.delete_css_rules(context->css_display_rules);
    context->css_rules = context->css_rules_extra = context->css_display_rules = nullptr;
}

}  // namespace

WORD LoadedTextCharset(const html_import_context *context) {
    return context && context->lexer && context->lexer->encoding == ENC_RAW ? NLS_CS_LMBCS : kDefaultCsid;
}

void RecurseOnParsedHTMLHead(chunk_context *chunk, html_import_context *context, Node *node, WORD depth) {
    if (!context) return;
    if (depth == 1) {
        const _internal_RTCHUNK *own = chunk && chunk->chunk ? chunk->chunk->priv : nullptr;
        if (own && own->style_text && own->style_text_length) LoadCss(context, own->style_text, own->style_text_length);
        context->status = 0;
    }
    // The walk keeps the elements whose children it is in on a stack of its own, so that
    // trees of any depth are safe.
    std::vector<Node *> open;
    Node *n = node;
    for (;;) {
        if (n) {
            VisitHeadNode(chunk, context, n);
            if (n->content && !context->skip_children) {
                open.push_back(n);
                n = n->content;
                continue;
            }
        } else {
            // The end of a sibling chain: back to the element whose children these were.
            context->in_head = 0;
            if (open.empty()) return;
            n = open.back();
            open.pop_back();
        }
        const bool headOrBody = NodeIsElement(n) && (n->tag == tag_head || n->tag == tag_body);
        if (n->tag == tag_head && n->type == StartTag) context->in_head = 0;
        if (headOrBody || (n->next && n->next->tag == tag_body)) {
            n = nullptr;
            continue;
        }
        n = n->next;
    }
}

STATUS ProcessParsedHTML(const char *, chunk_context *chunk, html_import_context *context) {
    if (!context) {
        DeInitLumbrix();
        return kNoMemory;
    }
    context->pixel_multiplier = 15.0f;
    context->em_multiplier = 0.15f;
    context->cm_factor = 0.3937f;
    context->mm_factor = 0.03937f;
    context->pt_factor = 1.0f / 72.0f;
    char work[11];
    context->suppress_black_background = ExtractPropertyBOOL(context->properties, "SuppressBlackBackground=", work, 0);
    context->retrieve_url_images = ExtractPropertyBOOL(context->properties, "RetrieveURLImages=", work, 0);

    context->csid = LoadedTextCharset(context);

    Node *document = context->document;
    Lexer *lexer = context->lexer;
    if (document && lexer && !lexer->options.only_errors && lexer->errors == 0) {
        context->status = 0;
        context->out_of_memory = 0;
        Node *head = FindHead(document);
        RecurseOnParsedHTMLHead(chunk, context, head ? head : document, 1);
        Node *body = FindBody(document);
        gHtmlImportServices.walk_body(chunk, context, body ? body : document, 1);
        // The records hold copies of all they need from the tree and its texts: the tree
        // goes before the writer makes the body, so that both are never held at once.
        context->scratch_attr = nullptr;
        context->scratch_node = nullptr;
        FreeImportDocument(context);
        CopyRecordsToWriter(chunk, context);
    }
    ReleaseRecords(context);
    FreeRuleStores(context);
    context->scratch_attr = nullptr;
    context->scratch_node = nullptr;
    FreeImportDocument(context);
    DeInitLumbrix();
    if (context->out_of_memory) return kNoMemory;
    if (gParseErrorTotal) return PROCESS_RESULT_ERRORS;
    if (gParseWarningTotal) return PROCESS_RESULT_WARNINGS;
    return context->status;
}
