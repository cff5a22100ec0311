// The loaders: options, input, parse, checks and clean-up passes.
#include "import/html/html_loaders.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

#include "import/html/clean_markup.h"
#include "import/html/cleanup_passes.h"
#include "import/html/input_encoding.h"
#include "import/html/input_stream.h"
#include "import/html/parser.h"
#include "import/html/tree_checks.h"
#include "import/html/tree_queries.h"
#include "toolkit/api/rtchunk.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/chunk/chunk_context.h"
#include "toolkit/chunk/passthru_html.h"
#include "toolkit/session/input_files.h"
#include "toolkit/session/pool.h"
#include "toolkit/session/properties.h"
#include "zvp/addin.h"
#include "zvp/charset.h"
#include "zvp/environment.h"
#include "zvp/item.h"
#include "zvp/status.h"

namespace {

constexpr const char *kFileTag = "html";
constexpr const char kLostIntegrity[] = "Panic - HTML tree has lost its integrity";
constexpr const char kDelayedImages[] = "$DelayedImages";
constexpr const char kDelayedImagesOK[] = "$DelayedImagesOK";
constexpr double kDelayedImagesValue = 17;
constexpr size_t kDoclinkTextMax = 64;
// Room for an encoding name: longer values name no encoding anyway.
constexpr WORD kEncodingNameMax = 31;

// ---- Options ----

// Step 1: the tables, the options of one parse reset, write-back on.
void SetUpParser() {
    InitLumbrix(1);
    InitLumbrix(0);
    gLumbrixOptions.write_back = 1;
}

bool Word(const char *options, const char *word) { return options && ExtractFlag(options, word); }

// The words that shape the parse and its printing.
void ReadLayoutWords(const char *options) {
    lumbrix_options &o = gLumbrixOptions;
    if (Word(options, "indent")) o.indent_content = 1;
    if (Word(options, "xml")) o.xml_tags = 1;
    if (Word(options, "asxml") || Word(options, "asxhtml")) o.xhtml_out = 1;
    if (Word(options, "omit")) o.hide_end_tags = 1;
    if (Word(options, "upper")) o.upper_case_tags = 1;
    if (Word(options, "clean")) o.make_clean = 1;
}

// Charset= of the in-memory loader: the names it knows, UTF-8 for any other.
int CharsetEncoding(const char *name) {
    if (strcasecmp(name, "ascii") == 0 || strcasecmp(name, "us-ascii") == 0) return ENC_ASCII;
    if (strcasecmp(name, "latin1") == 0) return ENC_LATIN1;
    if (strcasecmp(name, "iso2022") == 0) return ENC_ISO2022;
    if (strcasecmp(name, "mac") == 0) return ENC_MACROMAN;
    return ENC_UTF8;
}

// A Charset= name: read as the parser's encoding of that name; a name of another character
// set (UTF-16 aside, which a text cannot hold) is read as UTF-8 once translated from it.
void UseCharset(const char *name) {
    gLumbrixOptions.char_encoding = CharsetEncoding(name);
    if (gLumbrixOptions.char_encoding != ENC_UTF8) return;
    const WORD csid = InputCharsetFromName(name, std::strlen(name));
    if (csid != NLS_CS_UTF8 && csid != NLS_CS_UNICODE) gLumbrixOptions.input_csid = csid;
}

// A CharEncoding= name the parser knows sets its encoding; true when it did.
bool UseCharEncoding(const char *options) {
    char name[kEncodingNameMax + 1];
    if (!ExtractProperty_s(options, "CharEncoding=", name, kEncodingNameMax)) return false;
    const int encoding = CharEncodingFromName(name);
    if (encoding < 0) return false;
    gLumbrixOptions.char_encoding = encoding;
    return true;
}

// The input's encoding: the option text's (Charset= of the in-memory loader before
// CharEncoding=); for a text or a file that it leaves open, the caller's property string's;
// without any, the input decides (input_encoding.h). A body is read as its option text says.
void ReadEncoding(const char *options, html_loader_kind kind, const char *callerProperties) {
    char name[kEncodingNameMax + 1];
    if (kind == HTML_LOAD_INLINE && ExtractProperty_s(options, "Charset=", name, kEncodingNameMax)) {
        UseCharset(name);
        return;
    }
    if (ExtractProperty_s(options, "CharEncoding=", name, kEncodingNameMax)) {
        // A name the parser does not know leaves the encoding in force.
        UseCharEncoding(options);
        return;
    }
    if (kind != HTML_LOAD_INLINE) gLumbrixOptions.char_encoding = ENC_UTF8;
    if (kind == HTML_LOAD_BODY) return;
    if (UseCharEncoding(callerProperties)) return;
    if (callerProperties && ExtractProperty_s(callerProperties, "Charset=", name, kEncodingNameMax)) {
        UseCharset(name);
        return;
    }
    gLumbrixOptions.char_encoding = ENC_UTF8;
    gLumbrixOptions.input_csid = INPUT_CSID_DETECT;
}

void ReadOutputWords(const char *options) {
    lumbrix_options &o = gLumbrixOptions;
    if (Word(options, "numeric")) o.numeric_entities = 1;
    if (Word(options, "change")) o.write_back = 1;
    if (Word(options, "errors")) o.only_errors = 1;
    if (Word(options, "quiet")) o.quiet = 1;
    if (Word(options, "slides")) o.burst_slides = 1;
    char work[21];
    o.wrap_length = ExtractPropertyDWORD(options, "Wrap=", work, 0, 0xFFFFFFFFu, o.wrap_length);
}

// What the options imply: XHTML and XML input are written as XML, XML with every end tag,
// XHTML in lower case.
void FinishOptions() {
    lumbrix_options &o = gLumbrixOptions;
    if (o.xhtml_out) {
        o.xml_out = 1;
        o.upper_case_tags = 0;
    }
    if (o.xml_tags) o.xml_out = 1;
    if (o.xml_out) o.hide_end_tags = 0;
}

// ---- Steps of the loaders ----

// Body loader: the passthru markers' runs marked in the body.
STATUS MarkPassthru(body_context *body, html_import_context *context) {
    char work[11];
    if (!ExtractPropertyBOOL(context->properties, "MarkPassthruHTML=", work, 0)) return NOERROR;
    ZADLsiSession *session = context->session;
    context->passthru_start =
        TavixAllocatePtrExtractProperty(session, __LINE__, kFileTag, context->properties, "PassthruHTMLStart=");
    context->passthru_end =
        TavixAllocatePtrExtractProperty(session, __LINE__, kFileTag, context->properties, "PassthruHTMLEnd=");
    const bool ready = context->passthru_start && context->passthru_end;
    if (ready) EncodePassthruHTML(body, session, context->passthru_start, context->passthru_end);
    TavixDeallocatePtr(session, context->passthru_start);
    TavixDeallocatePtr(session, context->passthru_end);
    context->passthru_start = context->passthru_end = nullptr;
    return ready ? NOERROR : LOAD_STATUS_NO_MEMORY;
}

// In-memory loader: the text doclinks show.
STATUS SetDoclinkText(const char *options, html_import_context *context) {
    char text[PROPERTY_VALUE_MAX + 1] = "";
    if (!OSGetEnvironmentString("ZuvoLinksDocLinkText", text, MAXENVVALUE) || !text[0]) {
        if (!ExtractProperty(options, "DoclinkText=", text) || !text[0]) std::strcpy(text, "Link");
    }
    size_t length = std::strlen(text);
    char *start = text;
    if (length > 1 && text[0] == '"' && text[length - 1] == '"') {
        ++start;
        length -= 2;
    }
    if (length > kDoclinkTextMax) length = kDoclinkTextMax;
    TavixDeallocatePtr(context->session, context->doclink_text);
    context->doclink_text = nullptr;
    if (length == 0) return NOERROR;
    context->doclink_text = TavixAllocatePtrAndCopy(context->session, __LINE__, kFileTag, start,
                                                    static_cast<int>(length));
    return context->doclink_text ? NOERROR : LOAD_STATUS_NO_MEMORY;
}

TavixRTItem *ChunkItem(chunk_context *chunk) {
    if (!chunk) return nullptr;
    if (chunk->chunk && chunk->chunk->item) return chunk->chunk->item;
    return chunk->writer.item;
}

bool HasTextValue(NOTEHANDLE note, const char *name) {
    WORD type = 0;
    if (NSFItemInfo(note, name, static_cast<WORD>(std::strlen(name)), nullptr, &type, nullptr, nullptr) != NOERROR)
        return false;
    if (type != TYPE_TEXT && type != TYPE_TEXT_LIST) return false;
    char first[2];
    return NSFItemGetText(note, name, first, sizeof first) > 0;
}

// In-memory loader: the note of the item written, whose images from the web are delayed
// (NULLHANDLE: none).
NOTEHANDLE RemoteImagesNote(chunk_context *chunk) {
    TavixRTItem *item = ChunkItem(chunk);
    return item ? item->Handle : NULLHANDLE;
}

// The page shows images from the web: they are delayed, unless the note allows them.
void DelayRemoteImages(NOTEHANDLE note) {
    if (HasTextValue(note, kDelayedImagesOK)) {
        NSFItemDelete(note, kDelayedImages, static_cast<WORD>(std::strlen(kDelayedImages)));
    } else {
        const double value = kDelayedImagesValue;
        NSFItemSetNumber(note, kDelayedImages, &value);
    }
}

STATUS ReportLostIntegrity() {
    AddInLogMessageText("%s", 0, kLostIntegrity);
    TavixPostMessage(kLostIntegrity);
    return LOAD_STATUS_INTEGRITY;
}

bool IsWord2000(const Node *document) {
    Node *html = document->content;
    while (html && html->tag != tag_html) html = html->next;
    return html && FindAttr(html, "xmlns:o");
}

// Frees the stream, closing a file it still holds; the lexer no longer reads it.
void CloseInput(html_import_context *context, StreamIn *in) {
    if (context->lexer && context->lexer->in == in) context->lexer->in = nullptr;
    FILE *file = in->file;
    FreeInputStream(in);
    if (file) std::fclose(file);
}

// Steps 6 to 13 on an open input: the lexer, the parse, checks and passes, the totals, the
// stream freed.
STATUS ParseInput(html_import_context *context, chunk_context *chunk, html_loader_kind kind, StreamIn *in) {
    context->lexer = NewLexer(in);
    if (!context->lexer) {
        CloseInput(context, in);
        return LOAD_STATUS_NO_MEMORY;
    }
    const bool xml = gLumbrixOptions.xml_tags != 0;
    context->document = xml ? ParseXMLDocument(context->lexer) : ParseDocument(context->lexer);
    STATUS status = NOERROR;
    if (!context->document) {
        status = context->lexer->status ? context->lexer->status : LOAD_STATUS_NO_MEMORY;
    } else if (!xml) {
        status = CheckAndCleanParsedHTML(context, chunk, kind);
    }
    if (!status) {
        ReportParseErrors(context->session, context->lexer);
        gParseErrorTotal += context->lexer->errors;
        gParseWarningTotal += context->lexer->warnings;
    }
    CloseInput(context, in);
    return status;
}

}  // namespace

STATUS CheckAndCleanParsedHTML(html_import_context *context, chunk_context *chunk, html_loader_kind kind) {
    if (!context || !context->document || !context->lexer) return LOAD_STATUS_INTEGRITY;
    Node *document = context->document;
    Lexer *lexer = context->lexer;
    if (!CheckNodeIntegrity(document)) return ReportLostIntegrity();
    Node *body = FindBody(document);
    if (!body) body = document;
    NOTEHANDLE imagesNote = kind == HTML_LOAD_INLINE ? RemoteImagesNote(chunk) : NULLHANDLE;
    BOOL remoteImages = 0;
    const BOOL deep = ScanTablesAndImages(body, IMPORT_MAX_TABLE_NESTING, 0, imagesNote ? &remoteImages : nullptr);
    if (remoteImages) DelayRemoteImages(imagesNote);
    if (deep) {
        ReportImportAborted(context->session, "deeply nested tables");
        return LOAD_STATUS_NESTED_TOO_DEEP;
    }

    CleanNestingAndGroups(document, kind == HTML_LOAD_INLINE);
    if (kind == HTML_LOAD_INLINE) context->word2000 = IsWord2000(document) ? 1 : 0;
    StripTrailingBR(lexer, document);
    CleanRowSpan(lexer, document);
    // The passes above only unwrap, remove and rename nodes through the tree's own edits,
    // which keep a sound tree sound: the tree needs checking again only after the general
    // clean-up, which rebuilds parts of it.
    if (lexer->options.make_clean) {
        CleanDocument(lexer, document);
        if (!CheckNodeIntegrity(document)) return ReportLostIntegrity();
    }

    FixDocumentType(lexer, document);
    return NOERROR;
}

STATUS LoadAndParseHTMLFromBodyContext(body_context *body, void *bodyExtra, const char *options,
                                       html_import_context *context) {
    if (!context) return LOAD_STATUS_NO_INPUT;
    FreeImportDocument(context);
    SetUpParser();
    ReadLayoutWords(options);
    ReadEncoding(options, HTML_LOAD_BODY, nullptr);
    if (body) {
        if (STATUS status = MarkPassthru(body, context)) return status;
    }
    ReadOutputWords(options);
    FinishOptions();
    if (!body) return LOAD_STATUS_NO_INPUT;
    StreamIn *in = OpenInputFromBodyContext(body, bodyExtra);
    if (!in) return LOAD_STATUS_NO_MEMORY;
    return ParseInput(context, nullptr, HTML_LOAD_BODY, in);
}

STATUS LoadAndParseHTMLInline(const char *text, DWORD length, const char *options, html_import_context *context,
                              chunk_context *chunk) {
    if (!context) return LOAD_STATUS_NO_INPUT;
    FreeImportDocument(context);
    SetUpParser();
    gLumbrixOptions.char_encoding = ENC_UTF8;
    ReadLayoutWords(options);
    ReadEncoding(options, HTML_LOAD_INLINE, context->properties);
    ReadOutputWords(options);
    if (STATUS status = SetDoclinkText(options, context)) return status;
    if (!text) return LOAD_STATUS_NO_INPUT;
    StreamIn *in = OpenInputFromText(text, length);
    if (!in) return LOAD_STATUS_NO_MEMORY;
    return ParseInput(context, chunk, HTML_LOAD_INLINE, in);
}

STATUS LoadAndParseHTML(const char *path, const char *options, html_import_context *context) {
    if (!context) return LOAD_STATUS_NO_INPUT;
    FreeImportDocument(context);
    SetUpParser();
    ReadLayoutWords(options);
    ReadEncoding(options, HTML_LOAD_FILE, context->properties);
    ReadOutputWords(options);
    FinishOptions();
    FILE *file = path ? OpenInputFile(path) : nullptr;
    if (!file) return LOAD_STATUS_NO_INPUT;
    StreamIn *in = OpenInput(file);
    if (!in) {
        std::fclose(file);
        return LOAD_STATUS_NO_MEMORY;
    }
    return ParseInput(context, nullptr, HTML_LOAD_FILE, in);
}
