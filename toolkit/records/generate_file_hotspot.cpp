// File hotspots: an attachment of the note shown as an icon with a caption, which opens
// the attachment when clicked.
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "toolkit/api/rtchunk.h"
#include "toolkit/encode/attachments.h"
#include "toolkit/encode/filters.h"
#include "toolkit/encode/images.h"
#include "toolkit/records/generator_support.h"
#include "toolkit/session/properties.h"
#include "zvp/addin.h"
#include "zvp/cdrecords.h"
#include "zvp/object.h"

using namespace zvgen;

namespace {

// Attaches a file to the note unless the properties say it is already there, then writes the
// records that make it clickable: a begin bracket, a hotspot begin holding the stored name and the
// caption, a picture or the built-in icon, optional text, a hotspot end and an end bracket. The
// properties string steers each choice. The records go through the context's writer in the order
// of the calls, so that order is the layout on the page.
constexpr const char *kAttachmentItem = "$FILE";
constexpr WORD kImportFailedDetail = 20014;
constexpr size_t kGraphicPathMax = 255;

// The records of a graphic file converted by an import filter. This platform has no
// import filters, so ImportFile refuses and the generator ends with its status.
STATUS ImportGraphic(chunk_context *context, const char *graphic) {
    char module[FILTER_FIELD_SIZE] = "", field[FILTER_FIELD_SIZE] = "";
    // When the lookup finds no filter the result is success with nothing written, and the hotspot
    // simply goes on without a picture.
    if (!DetermineImportExportDLL(context->session, graphic, module, field, 1, 0)) return NOERROR;
    STATUS status = ImportFile(&context->writer, graphic, module);
    // A detail already recorded in the chunk is kept, so the first cause survives.
    if (status && context->chunk && !context->chunk->error_detail) context->chunk->error_detail = kImportFailedDetail;
    return status;
}

}  // namespace

STATUS GenerateFileHotspot(const char *path, const char *storedName, const char *displayName, DWORD,
                           const char *properties, chunk_context *context) {
    writer_context *writer = &context->writer;
    // The path is required even for a file already attached, because the caption may be derived
    // from it.
    if (!path || !storedName) return WRITER_STATUS_BAD_RECORD;
    char value[PROPERTY_VALUE_MAX + 1];
    // A missing key, or a value other than "Yes" in any letter case, leads to attaching.
    const bool attached = ExtractProperty(properties, "AlreadyAttached=", value) && strcasecmp(value, "Yes") == 0;
    if (!attached) {
        STATUS status = NSFNoteAttachFile(ContextNote(context), kAttachmentItem,
                                          static_cast<WORD>(std::strlen(kAttachmentItem)), path, storedName, 0);
        if (status) {
            AddInLogMessageText("Failed to attach '%s'", status, path);
            return status;
        }
    }

    std::string name;
    if (displayName) {
        name = displayName;
    } else {
        // With no display name, "/tmp/a/plan.txt" is captioned "plan.txt"; a path without a slash
        // is used whole.
        const char *slash = std::strrchr(path, '/');
        name = slash ? slash + 1 : path;
    }
    // Two zero-terminated strings, stored name first: "a.txt" and "Plan" make 6 + 5 = 11 bytes.
    std::string data(storedName);
    data.push_back('\0');
    data += name;
    data.push_back('\0');
    // The limit of 65485 bytes keeps the casts to WORD below lossless, and the test comes before
    // the begin bracket, so a refusal leaves no bracket open.
    if (data.size() > 0xFFFF - 16 - 2 - 32) return WRITER_STATUS_BAD_RECORD;
    GenerateCDBegin(SIG_CD_V4HOTSPOTBEGIN, 0, writer);
    Record begin = HotspotBeginRecord(SIG_CD_HOTSPOTBEGIN, HOTSPOTREC_TYPE_FILE, HOTSPOTREC_RUNFLAG_NOBORDER, data,
                                      static_cast<WORD>(data.size()));
    // Signing takes the record while it is still in memory, so it has to come before the write.
    if (ExtractProperty(properties, "Sign=", value) && strcasecmp(value, "Yes") == 0) SignHotspotBegin(context, begin);
    WriteEven(begin, SIG_CD_HOTSPOTBEGIN, writer);

    const BYTE *templ = ItemTemplate(context);
    // UseGraphic= with an empty value is a choice too: neither picture nor icon and caption is
    // written. The icon appears only when the key is absent.
    if (ExtractProperty_s(properties, "UseGraphic=", value, kGraphicPathMax)) {
        if (value[0]) {
            STATUS imported = ImportGraphic(context, value);
            if (imported) return imported;
        }
    } else {
        const std::vector<BYTE> icon = DefaultFileIconGif();
        record_output out = WriterOutput(writer);
        GenerateCDRecordsFromGraphicBuffer(context->session, icon.data(), static_cast<DWORD>(icon.size()),
                                                    CDIMAGETYPE_GIF, &out, 0, 0, nullptr, nullptr, nullptr, nullptr,
                                                    nullptr, 1);
        const std::string caption = " - " + name;
        GenerateCDText(caption.data(), static_cast<DWORD>(caption.size()), templ, writer);
    }
    // This text is added after the graphic or after the icon's caption, whichever was written.
    if (ExtractProperty(properties, "UseText=", value) && value[0])
        GenerateCDText(value, static_cast<DWORD>(std::strlen(value)), templ, writer);

    const BYTE end[2] = {static_cast<BYTE>(SIG_CD_HOTSPOTEND), 2};
    CopyCDUpdated(end, SIG_CD_HOTSPOTEND, sizeof end, writer);
    return GenerateCDEnd(GENERATE_HOTSPOT_CONSTRUCT, 0, writer);
}
