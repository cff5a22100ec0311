// The chunk's render entry points: GenerateXML, which opens the document, runs the chunk
// engine's render action and closes the document, and the three entries around it that
// choose the render-options block and deliver the result: GenerateHTMLToMime (a MIME body
// part or an HTML file), GenerateHTMLToEPub (an entry of an EPUB archive) and GenerateHTML
// (a copy of the text).
//
// The render's status is the chunk's: the engine leaves the driver's status there, and
// the entries add the failures of what they do afterwards (a postscript that did not fit,
// a part file that could not be attached, a failing flush into the caller's file). A
// picture that failed leaves the page complete and its status in the chunk's (stream.h).
#include "render/html/render_entry.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "render/html/epub_page.h"
#include "render/html/markup.h"
#include "render/html/output_characters.h"
#include "render/html/output_flush.h"
#include "render/html/render_state.h"
#include "render/html/stream.h"
#include "render/html/stream_output.h"
#include "toolkit/api/rtchunk.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/chunk/render_handoff.h"
#include "toolkit/chunk/stored_scan.h"
#include "toolkit/encode/zip_storage.h"
#include "toolkit/session/pool.h"
#include "toolkit/session/properties.h"
#include "toolkit/output_files/whole_file.h"
#include "zvp/addin.h"
#include "zvp/database.h"
#include "zvp/note.h"

RenderEntryServices gRenderEntryServices = {nullptr, nullptr};

namespace {

constexpr const char *kTag = "rendentr";
constexpr WORD kFailed = 257;
constexpr WORD kNoRoom = 263;
constexpr WORD kRenderAction = 2419;
constexpr DWORD kOwnBufferSize = ZV_SEGMENT_SIZE;
constexpr DWORD kCopySize = ZV_SEGMENT_SIZE;
constexpr int kEPubLineLength = 72;

// One GenerateXML call as the entries make it.
struct XmlCall {
    LONG reserved;         // handed to the option parser, which does not read it
    LONG mime_mode;
    const char *definition;
    const char *format;
    const char *properties;
    WORD properties_length;
    char *buffer;          // the caller's buffer, or NULL
    DWORD capacity;
    WORD part_number;
    FILE *file;
    const char *file_hint;
    TavixCollection *collection;
    ActOnTextProc act_on_text;
    QueryLinkDataProc query_link_data;
    QueryExportNamesProc query_export_names;
};

XmlCall MakeCall(LONG reserved, LONG mimeMode, const char *definition, const char *format, const char *properties,
                 WORD propertiesLength, char *buffer, const DWORD *bufferLength, WORD partNumber, FILE *file,
                 const char *fileHint, TavixCollection *collection, ActOnTextProc actOnText,
                 QueryLinkDataProc queryLinkData, QueryExportNamesProc queryExportNames) {
    const DWORD capacity = buffer && bufferLength ? *bufferLength : 0;
    return XmlCall{reserved, mimeMode,   definition, format,    properties,    propertiesLength, buffer,
                   capacity, partNumber, file,       fileHint,  collection,    actOnText,        queryLinkData,
                   queryExportNames};
}

void KeepFirstError(TavixRTChunk *chunk, WORD status) {
    if (status && !chunk->status) chunk->status = status;
}

// A value of the render's own property text, read into value (PROPERTY_VALUE_MAX + 1).
bool Property(const xml_properties *ctx, const char *key, char *value) {
    return ctx->properties && ExtractProperty(ctx->properties, key, value);
}

// The errno behind the status of a file written beside the page that failed, when the
// system failed it (storage, memory, descriptors, access): the render's output is then not
// whole. 0 for a path that names no place for the file, or a resource that cannot be read.
int SystemFailureOf(STATUS status) {
    if (status == ERR_DISK_FULL) return ENOSPC;
    if (status == ERR_MEMORY) return ENOMEM;
    if (status == ERR_IO) return EIO;
    if (status == ERR_ACCESS_DENIED) return EACCES;
    const int error = status > ERR_SYSTEM && status <= ERR_SYSTEM_LAST ? status - ERR_SYSTEM : 0;
    return zvfiles::SystemError(error) ? error : 0;
}

// "UseStyleSheet=": the CSS of a file resource in the item's database joins the render's
// rules (exported first to "ExportStylesheet=" when that is set). A sheet that cannot be
// found or read is left out. 0, or the render's failure (RenderSystemFailure) when the
// system did not let the sheet be exported: the page would name a file that is not there.
WORD LoadStyleSheet(xml_properties *ctx, TavixRTItem *item) {
    const RenderEntryServices &services = gRenderEntryServices;
    char name[PROPERTY_VALUE_MAX + 1];
    if (!Property(ctx, "UseStyleSheet=", name) || !name[0]) return 0;
    auto *sheet = new TavixRTItem(ctx->session);
    sheet->ConnectFileResource(item->server_name, item->database_path, name, nullptr);
    int failed = 0;
    if (sheet->IsConnected) {
        char *css = nullptr;
        DWORD size = 0;
        if (RetrieveAllText(sheet->Handle, "$FileData", &css, &size, 0, 1, 1, 1) == 0 && css && *css) {
            if (ctx->export_stylesheet && *ctx->export_stylesheet)
                failed = SystemFailureOf(ExportFileResource(sheet->Handle, ctx->export_stylesheet));
            if (!failed && services.parse_and_load_css)
                services.parse_and_load_css(ctx, css, static_cast<WORD>(std::min<size_t>(std::strlen(css), 0xFFFF)));
        }
        delete[] css;
    }
    delete sheet;
    if (!failed) return 0;
    // As a renderer the system failed: the output, and the files beside it, are not whole.
    const WORD status = failed == ENOMEM ? ERR_MEMORY : failed == ENOSPC ? ERR_DISK_FULL : ERR_IO;
    ctx->output_failure = status;
    zvfiles::FailCurrentSet(failed);
    AddInLogMessageText("HTML render: the style sheet %s could not be exported to %s (%s); the render ends and its "
                        "page is not written",
                        status, name, ctx->export_stylesheet, zvfiles::WriteErrorText(failed).c_str());
    return status;
}

// "Extension=": the link extension of generated pages ("none" when empty, at most 63
// characters); without it an extension that does not start with "." becomes ".html".
void LinkExtension(xml_properties *ctx) {
    char value[PROPERTY_VALUE_MAX + 1];
    if (Property(ctx, "Extension=", value)) {
        const char *text = value[0] ? value : "none";
        const size_t n = LmbcsCharacters().WholePrefix(reinterpret_cast<const BYTE *>(text), std::strlen(text),
                                                       sizeof ctx->extension - 1);
        std::memcpy(ctx->extension, text, n);
        ctx->extension[n] = '\0';
    } else if (ctx->extension[0] != '.') {
        std::strcpy(ctx->extension, ".html");
    }
}

// "Postscript=": its text after the rendered text, cut at a whole character when the
// buffer has no room for all of it.
WORD Postscript(xml_properties *ctx) {
    char value[PROPERTY_VALUE_MAX + 1];
    if (!Property(ctx, "Postscript=", value)) return 0;
    stream::TextEnd(ctx);
    return strcat_shift(ctx, XBUF_OUTPUT, value);
}

// GenerateXML, returning the length of the text left in the output buffer.
DWORD RenderXml(TavixRTChunk *chunk, const XmlCall &call) {
    chunk->error_detail = 0;
    ZADLsiSession *session = chunk->session;
    TavixRTItem *item = chunk->item;
    xml_properties *ctx = chunk->priv ? chunk->priv->render_options : nullptr;
    if (!ctx || !session || !item) {
        chunk->status = kFailed;
        return 0;
    }
    chunk->priv->act_on_text = call.act_on_text;
    chunk->priv->query_link_data = call.query_link_data;
    chunk->priv->query_export_names = call.query_export_names;
    ctx->item = item;
    ctx->session = session;
    ConnectChunkRenderEvents();
    SetChunkRenderStream(&ProcessXMLStream);

    const RenderBlockUse use = PrepareRenderBlock(session, ctx, call.format, call.properties, call.properties_length,
                                                  call.mime_mode, call.file != nullptr, call.file_hint,
                                                  call.collection != nullptr);
    ctx->mime_mode = call.mime_mode ? 1 : 0;
    ctx->collection = call.collection;
    ctx->mime_part_number = call.part_number;
    ctx->output_file = call.file;

    auto fail = [&](WORD status) {
        EndRenderBlock(ctx, use);
        chunk->status = status;
        session->text_length = 0;
        return DWORD{0};
    };
    if (call.buffer && call.capacity) {
        ctx->output_buffer = call.buffer;
        ctx->buffer_size = call.capacity;
        std::memset(call.buffer, 0, call.capacity);
        ctx->own_output_buffer = 0;
    } else {
        // Every writer ends its text with a NUL and no reader looks past it, so the render's
        // own buffer needs only an empty text, not zeros up to its end.
        ctx->output_buffer = reinterpret_cast<char *>(TavixAllocatePtr(session, __LINE__, kTag, kOwnBufferSize, 0));
        if (!ctx->output_buffer) return fail(kNoRoom);
        ctx->output_buffer[0] = '\0';
        ctx->buffer_size = kOwnBufferSize;
        ctx->own_output_buffer = 1;
    }
    ctx->properties = nullptr;
    if (call.properties && call.properties_length) {
        ctx->properties = TavixAllocatePtrAndCopy(session, __LINE__, kTag, call.properties, call.properties_length);
        if (!ctx->properties) return fail(kNoRoom);
    }
    ctx->write_cursor = ctx->output_buffer;
    ctx->chunk = chunk;
    ctx->flush_output = &stream::Flush;

    if (const WORD failed = LoadStyleSheet(ctx, item)) return fail(failed);
    LinkExtension(ctx);

    WORD status = 0;
    if (EPubPage(ctx))
        status = EPubPageStart(ctx);
    else if (ctx->generation_kind != XKIND_TEXT)
        status = strcat_shift(ctx, XBUF_OUTPUT, "<html>");
    if (!status && (ctx->element_flags & XELEMENT_WRAP_MAIL_FIELDS) && gRenderEntryServices.wrap_mail_fields) {
        const size_t end = stream::TextEnd(ctx);
        status = gRenderEntryServices.wrap_mail_fields(item, ctx->base_pathname, ctx->output_buffer + end,
                                                       ctx->buffer_size - end, 1);
        // The header holds the page's head and its "<body>": the document skeleton of a
        // markup render puts its style block into that head and opens no second body.
        if (ctx->generation_kind != XKIND_TEXT && std::strstr(ctx->output_buffer + end, "</head><body>"))
            ctx->page_body_open = 1;
        stream::TextEnd(ctx);
    }
    if (status) return fail(status);

    chunk->AlterRichText(kRenderAction, 0, 0, 0, 0, nullptr, nullptr, call.definition, nullptr);

    KeepFirstError(chunk, Postscript(ctx));
    const DWORD length = static_cast<DWORD>(stream::TextEnd(ctx));
    session->text_length = static_cast<WORD>(std::min<DWORD>(length, 0xFFFF));

    if (ctx->zip_archive && ctx->zip_entry_name) {
        const int result = TavixAddToZipFile(ctx->zip_archive, ctx->zip_entry_name, ctx->output_buffer, length,
                                             ctx->zip_entry_start ? 1 : 0, 1, 0);
        ctx->zip_entry_start = 0;
        KeepFirstError(chunk, result ? kFailed : 0);
    }
    TavixDeallocatePtr(session, ctx->properties);
    ctx->properties = nullptr;
    EndRenderBlock(ctx, use);
    return length;
}

// The image database that the options opened for this render, unless it is the item's.
void CloseImageDatabase(TavixRTChunk *chunk, xml_properties *ctx) {
    if (!chunk->error_detail && ctx->image_db && ctx->image_db != chunk->item->db_handle) NSFDbClose(ctx->image_db);
    ctx->image_db = 0;
}

// The end of every entry: the output buffer the render made, the block (kept when it is
// the session's cached one) and the chunk's hold on it.
void ReleaseRender(TavixRTChunk *chunk, xml_properties *ctx, const char *callerBuffer) {
    ZADLsiSession *session = chunk->session;
    if (ctx->output_buffer && ctx->output_buffer != callerBuffer) TavixDeallocatePtr(session, ctx->output_buffer);
    ctx->output_buffer = nullptr;
    ctx->own_output_buffer = 0;
    ReleaseRenderBlock(session, ctx);
    chunk->priv->render_options = nullptr;
}

void LinkIconsIn(xml_properties *ctx, const LONG *icons, const LONG *fifth) {
    if (icons) std::copy(icons, icons + 4, ctx->link_icons);
    if (fifth) ctx->caller_value = *fifth;
}

void LinkIconsOut(const xml_properties *ctx, LONG *icons, LONG *fifth) {
    if (icons) std::copy(ctx->link_icons, ctx->link_icons + 4, icons);
    if (fifth) *fifth = ctx->caller_value;
}

void OriginatorIn(xml_properties *ctx, const ORIGINATORID *oid) {
    if (!oid) return;
    ctx->note_oid = *oid;
    ctx->originator_id_present = 1;
}

WORD MeasuredLength(const char *properties, WORD length) {
    if (length || !properties) return length;
    return static_cast<WORD>(std::min<size_t>(std::strlen(properties), 0xFFFF));
}

bool Usable(TavixRTChunk *chunk) { return chunk->session && chunk->item && chunk->priv; }

}  // namespace

void TavixRTChunk::GenerateXML(LONG reserved, LONG mimeMode, const char *definition, const char *format,
                               const char *properties, WORD propertiesLength, char *buffer, DWORD *bufferLength,
                               WORD mimePartNumber, FILE *file, void *, const char *fileHint,
                               TavixCollection *collection, ActOnTextProc actOnText, QueryLinkDataProc queryLinkData,
                               QueryExportNamesProc queryExportNames) {
    RenderXml(this, MakeCall(reserved, mimeMode, definition, format, properties, propertiesLength, buffer, bufferLength,
                             mimePartNumber, file, fileHint, collection, actOnText, queryLinkData, queryExportNames));
}

void TavixRTChunk::GenerateXML(LONG reserved, LONG mimeMode, const char *definition, const char *format,
                               const char *properties, WORD propertiesLength, char *buffer, DWORD *bufferLength,
                               WORD mimePartNumber, FILE *file, void *unused, const char *fileHint,
                               TavixCollection *collection, ActOnTextProc actOnText, QueryLinkDataProc queryLinkData) {
    GenerateXML(reserved, mimeMode, definition, format, properties, propertiesLength, buffer, bufferLength,
                mimePartNumber, file, unused, fileHint, collection, actOnText, queryLinkData, nullptr);
}

void TavixRTChunk::GenerateHTMLToMime(LONG reserved, LONG mimeMode, const char *format, const char *properties,
                                      WORD propertiesLength, char *buffer, DWORD *bufferLength, WORD mimePartNumber,
                                      char *attachmentName, FILE *file, const char *fileHint,
                                      TavixCollection *collection, ActOnTextProc actOnText,
                                      QueryLinkDataProc queryLinkData, LONG *linkIcons, LONG *fifthValue,
                                      _Image_Offset_Info *imageOffsets, const ORIGINATORID *originatorId,
                                      WORD databaseSlot) {
    status = 0;
    error_detail = 0;
    xml_properties *ctx = Usable(this) ? AcquireRenderBlock(session, mimeMode, format, properties, propertiesLength,
                                                            file != nullptr, fileHint)
                                       : nullptr;
    if (!ctx) {
        status = Usable(this) ? kNoRoom : kFailed;
        if (bufferLength) *bufferLength = 0;
        if (attachmentName && !file) std::memset(attachmentName, 0, 8);
        return;
    }
    priv->render_options = ctx;
    ctx->database_slot = databaseSlot;
    ctx->image_offsets = imageOffsets;
    LinkIconsIn(ctx, linkIcons, fifthValue);
    ctx->mime_entry = 1;
    OriginatorIn(ctx, originatorId);
    ctx->note_opened = 0;
    const NOTEHANDLE evaluationNote = item->evaluation_note;
    ctx->improvement_count = 0;

    DWORD length = RenderXml(this, MakeCall(reserved, mimeMode, "", format, properties, propertiesLength, buffer,
                                            bufferLength, mimePartNumber, file, fileHint, collection, actOnText,
                                            queryLinkData, nullptr));

    if ((ctx->structure_flags & XSTRUCT_LOG_IMPROVEMENTS) && ctx->improvement_count) {
        ++session->priv->improved_count;
        if (ctx->improvement_count > 5) ++session->priv->much_improved_count;
    }
    // A note that a marker of the body opened during the render.
    if (ctx->note_opened && item->evaluation_note) NSFNoteClose(item->evaluation_note);
    item->evaluation_note = evaluationNote;
    LinkIconsOut(ctx, linkIcons, fifthValue);

    if (!file) {
        // The part file of a render that failed holds a cut body: it is removed, not attached.
        if (status && !ctx->output_failure) ctx->output_failure = status;
        KeepFirstError(this, FinishXMLPartFile(ctx, item->Handle, attachmentName, XMIME_ATTACHMENT_NAME_SIZE));
    } else if (ctx->output_buffer) {
        // What the render left in the buffer (the postscript) goes after the rest.
        KeepFirstError(this, FlushXMLOutput(ctx, 0));
        length = static_cast<DWORD>(stream::TextEnd(ctx));
        if (std::fflush(file) != 0) KeepFirstError(this, kFailed);
    }
    if (bufferLength) *bufferLength = length;
    CloseImageDatabase(this, ctx);
    ReleaseRender(this, ctx, buffer);
}

const char *TavixRTChunk::GenerateHTMLToEPub(zipstorage *zip, const char *entryName, const char *properties,
                                             WORD propertiesLength, const char *, DWORD *,
                                             TavixCollection *collection, QueryLinkDataProc queryLinkData,
                                             LONG *linkIcons, LONG *fifthValue, void *,
                                             const ORIGINATORID *originatorId, WORD databaseSlot,
                                             EPubResourceEntries *resources) {
    status = 0;
    error_detail = 0;
    if (!Usable(this)) {
        status = kFailed;
        return "";
    }
    auto *ctx = reinterpret_cast<xml_properties *>(
        TavixAllocatePtr(session, __LINE__, kTag, static_cast<int>(sizeof(xml_properties)), 1));
    if (!ctx) {
        status = kNoRoom;
        return "";
    }
    priv->render_options = ctx;
    ctx->zip_archive = zip;
    ctx->zip_entry_name = entryName;
    ctx->zip_entry_start = 1;
    ctx->generation_flags |= XGEN_NEWLINES_CRLF | XGEN_CSS_BORDERS | XGEN_WAI_COMPLIANT | XGEN_FORCE_PARAGRAPHS;
    ctx->html_flags |= XHTML_URL_ENCODE_NAMES | XHTML_HIDDEN_FORMULAS;
    ctx->content_flags |= XCONTENT_XML_ENTITIES;
    ctx->feature_flags |= XFEATURE_PACKAGE | XFEATURE_RELATIVE_PT | XFEATURE_PERCENT_PT;
    ctx->element_flags |= XELEMENT_CONSOLIDATE_PABIDS;
    if (!ctx->max_line_length) ctx->max_line_length = kEPubLineLength;
    std::strcpy(ctx->extension, ".xhtml");
    ctx->blank_entity = "&#160;";
    ctx->database_slot = databaseSlot;
    ctx->resource_entries = resources;
    ctx->force_font_size = 1;
    LinkIconsIn(ctx, linkIcons, fifthValue);
    OriginatorIn(ctx, originatorId);

    RenderXml(this, MakeCall(1, 0, "", "XHTML", properties, MeasuredLength(properties, propertiesLength), nullptr,
                             nullptr, 0, nullptr, nullptr, collection, nullptr, queryLinkData, nullptr));

    LinkIconsOut(ctx, linkIcons, fifthValue);
    CloseImageDatabase(this, ctx);
    ReleaseRender(this, ctx, nullptr);
    priv->act_on_text = nullptr;
    return "";
}

char *TavixRTChunk::GenerateHTML(const char *definition, const char *format, const char *properties,
                                 WORD propertiesLength, TavixCollection *collection, FILE *file,
                                 ActOnTextProc actOnText, QueryLinkDataProc queryLinkData,
                                 QueryExportNamesProc queryExportNames) {
    status = 0;
    error_detail = 0;
    const WORD length = MeasuredLength(properties, propertiesLength);
    xml_properties *ctx =
        Usable(this) ? AcquireRenderBlock(session, 0, format, properties, length, file != nullptr, nullptr) : nullptr;
    if (!ctx) {
        status = Usable(this) ? kNoRoom : kFailed;
        return nullptr;
    }
    priv->render_options = ctx;
    ctx->collection = collection;

    // Handlers not given are the ones the chunk holds.
    const DWORD rendered = RenderXml(
        this, MakeCall(0, 0, definition, format, properties, length, nullptr, nullptr, 0, file, nullptr, collection,
                       actOnText ? actOnText : priv->act_on_text, queryLinkData ? queryLinkData : priv->query_link_data,
                       queryExportNames ? queryExportNames : priv->query_export_names));

    ctx->collection = nullptr;
    char *copy = nullptr;
    if (rendered && ctx->output_buffer) {
        copy = reinterpret_cast<char *>(TavixAllocatePtr(session, __LINE__, kTag, kCopySize, 1));
        if (copy)
            std::memcpy(copy, ctx->output_buffer, std::min<DWORD>(rendered, kCopySize - 1));
        else
            KeepFirstError(this, kNoRoom);
    }
    CloseImageDatabase(this, ctx);
    ReleaseRender(this, ctx, nullptr);
    priv->act_on_text = nullptr;
    priv->query_link_data = nullptr;
    return copy;
}

char *TavixRTChunk::GenerateHTML(const char *definition, const char *format, const char *properties,
                                 WORD propertiesLength, TavixCollection *collection, ActOnTextProc actOnText,
                                 QueryLinkDataProc queryLinkData) {
    return GenerateHTML(definition, format, properties, propertiesLength, collection, nullptr, actOnText,
                        queryLinkData, nullptr);
}

char *TavixRTChunk::GenerateHTML(const char *definition, const char *format, const char *properties,
                                 WORD propertiesLength, TavixCollection *collection, FILE *file,
                                 ActOnTextProc actOnText, QueryLinkDataProc queryLinkData) {
    return GenerateHTML(definition, format, properties, propertiesLength, collection, file, actOnText,
                        queryLinkData, nullptr);
}

char *TavixRTChunk::GenerateHTML(const char *definition, const char *format, const char *properties,
                                 WORD propertiesLength, TavixCollection *collection, ActOnTextProc actOnText,
                                 QueryLinkDataProc queryLinkData, QueryExportNamesProc queryExportNames) {
    return GenerateHTML(definition, format, properties, propertiesLength, collection, nullptr, actOnText,
                        queryLinkData, queryExportNames);
}
