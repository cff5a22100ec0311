// The item's HTML export: the whole item rendered by the HTML renderer into a file or
// standard output, the caller's stream, the caller's buffer with its handler, a new item
// of the note, or an attachment; a body already held as MIME gives its HTML parts as they
// are. Beside it Export, which writes the item as a CD file or through an export filter.
//
// The outcome is left in last_error and last_status: 20014 with 546 (no path), 263 (no
// records), 260 (the target item exists), the platform's status (no work buffer) or the
// status of a render the system failed; 546 alone when an output file does not open.
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "render/html/stream.h"
#include "render/mime/mime_part_export.h"
#include "toolkit/api/item_export.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/encode/attachments.h"
#include "toolkit/encode/filters.h"
#include "toolkit/records/body_context.h"
#include "toolkit/session/helper_text.h"
#include "toolkit/session/pool.h"
#include "toolkit/session/properties.h"
#include "toolkit/session/utilities.h"
#include "toolkit/output_files/caller_output.h"
#include "toolkit/output_files/whole_file.h"
#include "zvp/cdrecords.h"
#include "zvp/item.h"
#include "zvp/memory.h"

namespace {

constexpr char kFileTag[] = "rthtml";
constexpr char kActOnTextCache[] = "ActOnText";
constexpr char kDefaultExportPath[] = "export.htm";
constexpr char kStdoutPrefix[] = "<stdout>.";
constexpr WORD kExportFailed = 20014;
constexpr WORD kNoPath = 546;
constexpr WORD kNoRecords = 263;
constexpr WORD kTargetExists = 260;
constexpr WORD kHtmlPartKind = 2;  // what the renderer is told it renders: an HTML part
constexpr DWORD kWorkBufferSize = 65406;
constexpr DWORD kOffered = 65394;
// Text positions: behind one record header in a caller's buffer, behind two in the work
// buffer (the HTML-begin and text records of a passthrough value).
constexpr DWORD kCallerTextOffset = 8;
constexpr DWORD kWorkTextOffset = 16;
constexpr DWORD kRecordHeader = 8;
constexpr size_t kSpillNameSize = 64;

bool IsMimeBody(const TavixRTItem *item) {
    return item->priv->current_body && item->priv->current_body->value_type == TYPE_MIME_PART;
}

// MarkDelimitedHTML=Yes: every "[<" and ">]" in the body is highlighted in bold black.
void MarkDelimitedHTML(TavixRTItem *item) {
    const char *font = item->HighlightFont;
    const WORD merge = item->AutoMergeText;
    item->AutoMergeText = 0;
    item->HighlightFont = "Bold Black";
    HighlightChunkText(item->default_chunk, "[<", 2);
    HighlightChunkText(item->default_chunk, ">]", 2);
    PrepareItemRecords(item);
    item->HighlightFont = font;
    item->AutoMergeText = merge;
}

// The item counts: graphics, and file hotspots that name an attachment.
void CountRecords(TavixRTItem *item, WORD *attachments, WORD *images) {
    for (record_storage *n = GetNextCDRecord(item->priv->current_body, nullptr); n; n = n->next) {
        if (n->signature == SIG_CD_GRAPHIC) {
            ++*images;
        } else if (n->signature == SIG_CD_HOTSPOTBEGIN && n->length >= sizeof(CDHOTSPOTBEGIN)) {
            CDHOTSPOTBEGIN begin;
            std::memcpy(&begin, n->data, sizeof begin);
            if ((begin.Type == HOTSPOTREC_TYPE_FILE || begin.Type == 10) && begin.DataLength) ++*attachments;
        }
    }
}

// The rendered text stored as one composite item of the evaluation note: a text record,
// inside HTML-begin and HTML-end records for passthrough HTML. The work buffer holds the
// text 16 bytes in, with room behind it for the pad byte and the end record.
STATUS StoreTextItem(TavixRTItem *item, const char *path, char *work, DWORD textLength, bool passthru) {
    DWORD recordLength = textLength + kRecordHeader;
    if (recordLength & 1) work[kWorkTextOffset + textLength] = '\0', ++recordLength;
    char *text = work + kWorkTextOffset - kRecordHeader;
    std::memcpy(text, item->priv->text_record_template, kRecordHeader);
    const WSIG header = {SIG_CD_TEXT, static_cast<WORD>(recordLength)};
    std::memcpy(text, &header, sizeof header);
    const WORD nameLength = static_cast<WORD>(std::strlen(path));
    if (!passthru) return NSFItemAppend(item->evaluation_note, 0, path, nameLength, TYPE_COMPOSITE, text, recordLength);
    BYTE bracket[kRecordHeader] = {};
    const WSIG begin = {SIG_CD_HTMLBEGIN, kRecordHeader};
    std::memcpy(bracket, &begin, sizeof begin);
    std::memcpy(work, bracket, sizeof bracket);
    const WSIG end = {SIG_CD_HTMLEND, kRecordHeader};
    std::memcpy(bracket, &end, sizeof end);
    std::memcpy(text + recordLength, bracket, sizeof bracket);
    return NSFItemAppend(item->evaluation_note, 0, path, nameLength, TYPE_COMPOSITE, work, recordLength + 16);
}

// PassthruHTML= on the new item: ALL marks the whole target, Text each non-blank text.
void MarkPassthru(TavixRTChunk *target, const char *mode) {
    if (strcasecmp(mode, "ALL") == 0) {
        SetChunkPassthruHTML(target);
    } else if (strcasecmp(mode, "Text") == 0 && target->item) {
        TavixRTChunk *texts = target->item->DefineChunk("NonBlankText 1");
        if (!texts) return;
        if (texts->Exists())
            do SetChunkPassthruHTML(texts);
            while (texts->GetNextTarget(1));
        delete texts;
    }
}

// The steps a MIME body takes. True when the call ends here.
bool ExportMimeBody(TavixRTItem *item, const char *properties, WORD length, FILE *stream, DWORD *bufferLength) {
    ZADLsiSession *session = item->session;
    if (!stream) {
        ExportMimePartsToCache(session, item->Handle, item->item_name, 1);
        if (bufferLength) *bufferLength = 0;
        return true;
    }
    char base[ZV_SCRATCH_SIZE] = "";
    ExtractProperty(properties, "BasePathname=", base);
    session->text_length = 0;
    session->text_buffer[0] = '\0';
    item->WrapMailFields(base, session->text_buffer, sizeof session->text_buffer, nullptr, 0);
    // Writing the HTML part with its images on disk takes the header into the HTML.
    ConvertItemCIDToDisk(item, base);
    ExportMimePartsToFile(session, item->Handle, item->item_name, stream, 1);
    if (!session->text_buffer[0]) {
        std::fflush(stream);
        if (bufferLength) *bufferLength = 0;
        return true;
    }
    // The mail had no HTML part to take the header: its text is rendered instead.
    item->ConvertFromMIMEBackend(item->Handle, item->item_name, properties, length, nullptr, 0);
    session->text_buffer[0] = '\0';
    item->ReconnectBackendInternal();
    item->ReleaseBodies(false);
    PrepareItemRecords(item);
    return false;
}

}  // namespace

void TavixRTItem::SaveAsHTMLInternal(const char *path, const char *format, const char *properties, WORD length,
                                     char *buffer, DWORD *bufferLength, int fileMode, TavixCollection *collection,
                                     ActOnTextProc actOnText, QueryLinkDataProc queryLinkData,
                                     ORIGINATORID *originator, WORD passOn, FILE *stream, WORD *attachmentCount,
                                     WORD *imageCount) {
    if (!session || !priv) return;
    if (attachmentCount) *attachmentCount = 0;
    if (imageCount) *imageCount = 0;
    if (!path || !*path) path = fileMode ? kDefaultExportPath : item_name;
    if (!path || !*path) return FailItemExport(this, kExportFailed, kNoPath);
    if (!length && properties) length = static_cast<WORD>(strnlen(properties, 0xFFFF));
    SetEvaluationNote(this, properties);
    if (!PrepareItemRecords(this)) return FailItemExport(this, kExportFailed, kNoRecords);

    ExportWorkBuffer work;
    if (!buffer && !fileMode)
        if (STATUS status = work.Allocate()) return FailItemExport(this, kExportFailed, static_cast<WORD>(status));
    EnsureDefaultChunk(this);
    if (IsMimeBody(this) && ExportMimeBody(this, properties, length, stream, bufferLength)) return;
    RebindDefaultChunk(this);
    char value[ZV_SCRATCH_SIZE];
    if (ExtractPropertyBOOL(properties, "MarkDelimitedHTML=", value, 0) && default_chunk) MarkDelimitedHTML(this);

    // The output. The path is the caller's output file: opening it is the job. It is
    // written whole, with the pictures and files written beside it, and put in place only
    // when the render succeeded.
    FILE *output = stream;
    zvfiles::CallerOutput named;
    if (fileMode && !stream) {
        if (zvhelpers::StartsWithNoCase(path, kStdoutPrefix)) {
            output = zvfiles::StandardOutput();  // a stop ends a write a reader does not take
        } else {
            int error = 0;  // the message names the path
            output = named.Open(path, &error);
            if (!output) {
                std::snprintf(session->message_buffer, sizeof session->message_buffer,
                              "ORVIN: Export to HTML filename '%s' invalid", path);
                TavixPostMessage(session->message_buffer);
                last_error = kNoPath;
                return;
            }
        }
    }
    const bool itemTarget = !buffer && !fileMode && !stream;
    bool createItem = true;
    TavixRTItem *target = nullptr;
    if (itemTarget) {
        const WORD nameLength = static_cast<WORD>(std::strlen(path));
        if (NSFItemIsPresent(evaluation_note, path, nameLength) &&
            !ExtractPropertyBOOL(properties, "Overwrite=", value, 0))
            return FailItemExport(this, kExportFailed, kTargetExists);
        NSFItemDelete(evaluation_note, path, nameLength);
        priv->container_type = RTITEM_CONTAINER_RICHTEXT;
        createItem = ExtractPropertyBOOL(properties, "CreateRTItem=", value, 1);
        if (createItem) {
            target = new TavixRTItem(session);
            target->CreateBackend(evaluation_note, path, 1);
            TavixRTChunk *chunk = EnsureDefaultChunk(target);
            if (!chunk) {
                delete target;
                return;
            }
            session->priv->conversion_target = chunk;
            target->CacheRecords = 1;
            actOnText = ActOnConvertToHTML;
        }
    }

    // Where the text goes and how much of it.
    char *position = nullptr;
    DWORD offered = kOffered;
    if (buffer) {
        const DWORD offset = fileMode && stream ? 0 : kCallerTextOffset;
        position = buffer + offset;
        // A caller that says how large its buffer is gets no more than that.
        if (bufferLength && *bufferLength) offered = *bufferLength > offset + 1 ? std::min(offered, *bufferLength - offset - 1) : 0;
    } else if (work.data()) {
        position = work.data() + kWorkTextOffset;
        offered = kWorkBufferSize - kWorkTextOffset - kRecordHeader - 1;  // room for a pad byte and an end record
    }
    if (position) position[0] = '\0';
    if (attachmentCount && imageCount) CountRecords(this, attachmentCount, imageCount);

    DWORD rendered = 0;
    bool renderFailed = false;
    if (DefaultChunkReady(this)) {
        char spill[kSpillNameSize] = "";
        LONG icons[4] = {};
        LONG collapse = 0;
        const chunk_render_call render{.format = format,
                                       .properties = properties,
                                       .properties_length = length,
                                       .output = position,
                                       .room = &offered,
                                       .part_kind = kHtmlPartKind,
                                       .spill_name = spill,
                                       .file = output,
                                       .path = path,
                                       .collection = collection,
                                       .act_on_text = actOnText,
                                       .query_link_data = queryLinkData,
                                       .link_icon_flags = icons,
                                       .collapse_icon = &collapse,
                                       .originator = originator,
                                       .db_slot = passOn};
        // A render the system failed (a file of the page not written, no memory) leaves no
        // page to take as whole: the caller is told.
        const STATUS status = RenderChunkForExport(default_chunk, &render);
        if (RenderSystemFailure(status)) {
            FailItemExport(this, kExportFailed, static_cast<WORD>(status));
            renderFailed = true;
        }
        else if (status == 0 && position)
            rendered = offered;
    }

    if (fileMode) {
        if (output) std::fflush(output);
        if (const int error = named.Close(!renderFailed))
            FailItemExport(this, kExportFailed, static_cast<WORD>(OSStatusFromErrno(error)));
    } else if (itemTarget && !createItem) {
        const bool passthru = ExtractProperty(properties, "PassthruHTML=", value) && strcasecmp(value, "No") != 0;
        StoreTextItem(this, path, work.data(), rendered, passthru);
    } else if (target) {
        // The text the renderer left in the work buffer (all of it unless the options send
        // output to the event) belongs in the new item too.
        if (rendered && position)
            AppendTextToChunk(session->priv->conversion_target, position, static_cast<WORD>(std::min<DWORD>(rendered, 0xFFFF)));
        if (ExtractProperty(properties, "PassthruHTML=", value)) MarkPassthru(session->priv->conversion_target, value);
        target->Commit();
        delete target;
        session->priv->conversion_target = nullptr;
    }
    if (bufferLength) *bufferLength = 0;
}

void TavixRTItem::SaveAsHTMLInternal(const char *path, const char *format, const char *properties, WORD length,
                                     char *buffer, DWORD *bufferLength, int fileMode, TavixCollection *collection,
                                     ActOnTextProc actOnText, QueryLinkDataProc queryLinkData,
                                     ORIGINATORID *originator, WORD passOn, WORD *attachmentCount, WORD *imageCount) {
    SaveAsHTMLInternal(path, format, properties, length, buffer, bufferLength, fileMode, collection, actOnText,
                       queryLinkData, originator, passOn, nullptr, attachmentCount, imageCount);
}

void TavixRTItem::GenerateHTMLForRTItem(WORD part, const char *format, const char *properties, WORD length,
                                        char *buffer, DWORD *bufferLength, ActOnTextProc actOnText,
                                        QueryLinkDataProc queryLinkData, FILE *stream, WORD *attachmentCount,
                                        WORD *imageCount) {
    if (!stream && !(buffer && bufferLength)) return;
    if (!actOnText) {
        actOnText = ActOnGenerateMIMEForRTItem;
        if (part == 0 && session) session->CleanUpCachedStuff(kActOnTextCache);
    }
    char number[16];
    std::snprintf(number, sizeof number, "%d", part);
    SaveAsHTMLInternal(number, format, properties, length, buffer, bufferLength, 0, nullptr, actOnText, queryLinkData,
                       nullptr, 0, stream, attachmentCount, imageCount);
}

void TavixRTItem::GenerateHTMLForRTItem(WORD part, const char *format, const char *properties, WORD length,
                                        char *buffer, DWORD *bufferLength, ActOnTextProc actOnText,
                                        QueryLinkDataProc queryLinkData, WORD *attachmentCount, WORD *imageCount) {
    GenerateHTMLForRTItem(part, format, properties, length, buffer, bufferLength, actOnText, queryLinkData, nullptr,
                          attachmentCount, imageCount);
}

void TavixRTItem::ExportToHTML(const char *path, const char *format, const char *properties, WORD length,
                               QueryLinkDataProc queryLinkData) {
    SaveAsHTMLInternal(path, format, properties, length, nullptr, nullptr, 1, nullptr, nullptr, queryLinkData, nullptr,
                       0, nullptr, nullptr);
}

void TavixRTItem::ConvertToHTML(const char *name, const char *format, const char *properties, WORD length,
                                QueryLinkDataProc queryLinkData) {
    debug_level = CheckDebugLevel();
    SaveAsHTMLInternal(name, format, properties, length, nullptr, nullptr, 0, nullptr, nullptr, queryLinkData, nullptr,
                       0, nullptr, nullptr);
}

void TavixRTItem::ExportToHTMLAttachment(const char *fileName, const char *format, const char *properties,
                                         WORD length, QueryLinkDataProc queryLinkData) {
    if (!session) return;
    char *buffer = reinterpret_cast<char *>(TavixAllocatePtr(session, __LINE__, kFileTag, kWorkBufferSize, 1));
    if (!buffer) return;
    SaveAsHTMLInternal(fileName, format, properties, length, buffer, nullptr, 0, nullptr, nullptr, queryLinkData,
                       nullptr, 0, nullptr, nullptr);
    const char *text = buffer + kCallerTextOffset;
    const size_t textLength = strnlen(text, kWorkBufferSize - kCallerTextOffset);
    char value[16];
    if (textLength && fileName) {
        if (ExtractPropertyBOOL(properties, "IncludeAsField=", value, 0))
            NSFItemSetTextSummary(evaluation_note, "HTML", text, FALSE);
        else
            CreateAttachmentBackendFromBuffer(db_handle, evaluation_note, fileName, text,
                                              static_cast<DWORD>(textLength));
    }
    TavixDeallocatePtr(session, buffer);
}

WORD ActOnConvertToHTML(TavixRTChunk *chunk, const char *text, WORD length) {
    if (!chunk || !chunk->session || !chunk->session->priv || !text || !length) return 0;
    if (TavixRTChunk *target = chunk->session->priv->conversion_target) AppendTextToChunk(target, text, length);
    return 0;
}

STATUS TavixRTItem::Export(const char *fileName, const char *filterName) {
    if (fileName && item_name && strcasecmp(item_name, "$FileData") == 0) return ExportItemFileResource(this, fileName);
    char workFile[ZV_SCRATCH_SIZE];
    std::snprintf(workFile, sizeof workFile, "%s", ImportExportFile ? ImportExportFile : ConstDefaultCD);
    last_error = 0;
    char module[FILTER_FIELD_SIZE], field[FILTER_FIELD_SIZE];
    const bool byName = filterName && *filterName;
    const bool found = byName ? DetermineImportExportDLL(session, filterName, module, field, 0, 1)
                              : fileName && DetermineImportExportDLL(session, fileName, module, field, 0, 0);
    STATUS status = 0;
    if (found) {
        status = CopyRTItemToFile(this, workFile);
        // The filter's outcome is the caller's: a failed export is never reported as done.
        if (!status) return ExportFile(session, fileName, workFile);
    } else {
        auto isCDFile = [](const char *name) {
            const char *dot = name ? std::strrchr(name, '.') : nullptr;
            return dot && strcasecmp(dot, ".CD") == 0;
        };
        if (!fileName || !(isCDFile(filterName) || isCDFile(fileName))) return 0;
        status = CopyRTItemToFile(this, fileName);
        if (!status) return 0;
    }
    return last_error ? last_error : status;
}
