// Insertion of files at the edges of the chunk's parts: an attached file with its hotspot
// (2812), an imported file (2352: an image, a text or HTML file, a file an import filter
// converts, or a file of CD records) and HTML converted to rich text (2448).
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>

#include "toolkit/api/rtchunk.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/chunk/action_writes.h"
#include "toolkit/chunk/attachment_names.h"
#include "toolkit/chunk/chunk_actions.h"
#include "toolkit/chunk/chunk_append.h"
#include "toolkit/chunk/chunk_engine.h"
#include "toolkit/chunk/html_import_entry.h"
#include "toolkit/chunk/item_copy.h"
#include "toolkit/encode/attachments.h"
#include "toolkit/encode/filters.h"
#include "toolkit/encode/images.h"
#include "toolkit/encode/zip_storage.h"
#include "toolkit/output_files/path_calls.h"
#include "toolkit/records/record_generators.h"
#include "toolkit/records/record_output.h"
#include "toolkit/session/properties.h"
#include "toolkit/session/segment_cache.h"
#include "zvp/addin.h"
#include "zvp/status.h"

namespace {

enum : WORD { kImport = 2352, kHtml = 2448, kAttach = 2812 };

constexpr WORD kImportFailed = 20014;
constexpr WORD kDefaultLineLength = 132;
constexpr WORD kLongestLine = 32000;
constexpr WORD kAltTextFixed = 12;

const char *CallOptions(const chunk_context *c) { return c->session->priv->call_options; }

// The option text holds Key=Yes.
bool OptionIsYes(const chunk_context *c, const char *key) {
    char value[PROPERTY_VALUE_MAX + 1];
    return ExtractProperty(CallOptions(c), key, value) && strcasecmp(value, "Yes") == 0;
}

// 2812: the file attached under its own name, or under the first free name made from
// "Att" with a number and the file's extension when the note holds that name already.
STATUS AttachFile(chunk_context *c) {
    if (!c->str1) return CHUNK_STATUS_NO_CHUNK;
    std::string name, base;
    if (ChooseAttachmentName(c->session, c->writer.note, c->str1, c->str2, OptionIsYes(c, "AlreadyAttached="), &name,
                             &base))
        return CHUNK_STATUS_FAILED;
    const STATUS status = GenerateFileHotspot(c->str1, name.c_str(), base.c_str(), c->p1, CallOptions(c), c);
    MarkItemModified(c);
    return status;
}

bool EndsWith(const char *text, const char *suffix) {
    const size_t n = std::strlen(text), m = std::strlen(suffix);
    return n >= m && strcasecmp(text + n - m, suffix) == 0;
}

// The text from the last '.' on, "" when there is none.
const char *Suffix(const char *text) {
    const char *dot = text ? std::strrchr(text, '.') : nullptr;
    return dot ? dot : "";
}

// An image file as image records, when the item takes images as they are.
bool ImportNativeImage(chunk_context *c, STATUS *status) {
    const char *path = c->str1;
    if (!c->chunk->item->ImportNativeImages || std::strlen(path) < 5) return false;
    const bool gif = EndsWith(path, ".gif"), png = EndsWith(path, ".png");
    if (!gif && !png && !EndsWith(path, ".jpg") && !EndsWith(path, ".jpeg")) return false;
    char alt[PROPERTY_VALUE_MAX + 1] = "";
    if (c->p4 && CallOptions(c)) ExtractProperty(CallOptions(c), "AltText=", alt);
    record_output out = WriterOutput(&c->writer);
    const WORD type = gif ? CDIMAGETYPE_GIF : png ? CDIMAGETYPE_PNG : CDIMAGETYPE_JPEG;
    *status = GenerateCDRecordsFromGraphicFile(c->session, path, type, &out, 0, 0, alt, nullptr, nullptr, nullptr,
                                               nullptr, nullptr);
    return true;
}

// An alternative-text record (0xFFCA) for the text.
STATUS WriteAltText(chunk_context *c, const char *text) {
    const size_t n = strnlen(text, PROPERTY_VALUE_MAX);
    BYTE record[kAltTextFixed + PROPERTY_VALUE_MAX + 1] = {};
    const WORD header[3] = {SIG_CD_ALTTEXT, static_cast<WORD>(kAltTextFixed + n), static_cast<WORD>(n)};
    std::memcpy(record, header, sizeof header);
    std::memcpy(record + kAltTextFixed, text, n);
    return CopyCDUpdated(record, SIG_CD_ALTTEXT, kAltTextFixed + n, &c->writer);
}

// A file for a platform import filter; with "AltText=" the import is a graphic with that
// alternative text. The filter writes a CD file, which is appended and then removed.
STATUS ImportThroughFilter(chunk_context *c, const char *module) {
    char alt[PROPERTY_VALUE_MAX + 1] = "";
    const bool framed = c->p4 && ExtractProperty(CallOptions(c), "AltText=", alt) && alt[0];
    writer_context *writer = &c->writer;
    STATUS status = framed ? GenerateCDBegin(SIG_CD_GRAPHIC, 1, writer) : NOERROR;
    if (!status) status = ImportFile(writer, c->str1, module);
    if (!status) {
        const char *converted = c->chunk->item->ImportExportFile;
        const std::string file = std::string(temp_directory) + (converted ? converted : ConstDefaultCD);
        status = AppendImportFile(file.c_str(), c);
        zvfiles::RemoveName(file);
    }
    if (framed && !status) status = WriteAltText(c, alt);
    if (framed && !status) status = GenerateCDEnd(SIG_CD_GRAPHIC, 1, writer);
    return status;
}

// 2352: by the file and the import type.
STATUS ImportFileAction(chunk_context *c) {
    if (!c->str1) return CHUNK_STATUS_NO_CHUNK;
    STATUS status = NOERROR;
    if (!ImportNativeImage(c, &status)) {
        const char *type = c->str2 ? c->str2 : "";
        char module[FILTER_FIELD_SIZE] = "", field[FILTER_FIELD_SIZE] = "";
        if (strncasecmp(type, "Tavix", 5) == 0 && strcasecmp(Suffix(type), ".txt") == 0) {
            char value[PROPERTY_VALUE_MAX + 1];
            const WORD given = ExtractPropertyWORD(type, "LineLength=", value, 0, 0xFFFF, 0);
            const WORD lineLength = given >= 1 && given <= kLongestLine ? given : kDefaultLineLength;
            status = GenerateCDRecordsFromTextFile(c->str1, lineLength, c);
        } else if (strncasecmp(type, "Tavix", 5) == 0 && strcasecmp(Suffix(type), ".htm") == 0) {
            status = GenerateCDRecordsFromHTMLFile(c->str1, type, c);
        } else if (DetermineImportExportDLL(c->session, *type ? type : c->str1, module, field, 1, 0) ||
                   (*type && DetermineImportExportDLL(c->session, c->str1, module, field, 1, 0))) {
            status = ImportThroughFilter(c, module);
        } else if (strcasecmp(Suffix(type), ".CD") == 0 || strcasecmp(Suffix(c->str1), ".CD") == 0) {
            status = AppendImportFile(c->str1, c);
        } else {
            return CHUNK_STATUS_NO_CHUNK;
        }
        if (status && !c->chunk->error_detail) c->chunk->error_detail = kImportFailed;
    }
    MarkItemModified(c);
    return status;
}

// 2448, a file: the matching entry of the session's HTML package, else the file itself.
STATUS HtmlFromFile(chunk_context *c) {
    zipstorage *package = c->session->priv->html_package;
    if (!package) return GenerateCDRecordsFromHTMLFile(c->str1, c->str2, c);
    // The look-up rewrites the path it is given: it works on a copy.
    std::string path = c->str1;
    zip_item_storage *entry = TavixFindMatchingZipItem(package, path.data(), 0);
    if (!entry || TavixUnzipFile(package, entry, 0, 0) == 2 || !entry->data) return CHUNK_STATUS_NO_CHUNK;
    const STATUS status = GenerateCDRecordsFromHTMLInline(reinterpret_cast<const char *>(entry->data), entry->length,
                                                          c->str2, c, nullptr, HTML_IMPORT_WHOLE);
    entry->DeleteData();
    return status;
}

// 2448, HTML text: a context the session loaded before, else the text itself.
STATUS HtmlFromText(chunk_context *c) {
    static const char kLoadedContext[] = "CONTEXT8";
    ZADLsiSession *session = c->session;
    if (session->LengthOfCachedStuff(kLoadedContext)) {
        cachedstuff_info *loaded = session->GetNextCache(kLoadedContext, nullptr);
        return GenerateCDRecordsFromHTMLInline(nullptr, 0, c->str2, c, loaded, HTML_IMPORT_CONVERT);
    }
    const STATUS status = GenerateCDRecordsFromHTMLInline(c->str1, 0, c->str2, c, nullptr, HTML_IMPORT_WHOLE);
    if (status == HTML_IMPORT_UNSUPPORTED) c->chunk->error_detail = HTML_IMPORT_UNSUPPORTED;
    return status;
}

// 2448, the item's body: the HTML records a conversion loaded for it, with the item's own
// records as their source, else the item's loaded body.
STATUS HtmlFromBody(chunk_context *c) {
    _internal_RTITEM *priv = c->chunk->item->priv;
    if (priv->html_import_bodies[0])
        return GenerateCDRecordsFromHTMLBodyContext(priv->html_import_bodies[0], priv->html_import_bodies[1], c->str2,
                                                    c);
    return GenerateCDRecordsFromHTMLBodyContext(priv->current_body, nullptr, c->str2, c);
}

// 2448: HTML from a file, a text or the item's own body.
STATUS HtmlAction(chunk_context *c) {
    STATUS status = NOERROR;
    switch (c->p1) {
    case 1: status = c->str1 ? HtmlFromFile(c) : CHUNK_STATUS_NO_CHUNK; break;
    case 3: status = HtmlFromText(c); break;
    case 4: status = HtmlFromBody(c); break;
    default: return NOERROR;
    }
    if (status) {
        if (!c->chunk->error_detail) c->chunk->error_detail = kImportFailed;
        return status;
    }
    MarkItemModified(c);
    return NOERROR;
}

STATUS Insert(chunk_context *c, chunk_record *, bool) {
    switch (c->action) {
    case kAttach: return AttachFile(c);
    case kImport: return ImportFileAction(c);
    case kHtml: return HtmlAction(c);
    default: return NOERROR;
    }
}

}  // namespace

const chunk_action_hooks kFileInsertActions = InsertionHooks<Insert>::kHooks;
