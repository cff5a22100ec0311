// The chunk's methods for pictures and embedded objects: checking and repairing picture
// records, repairing table structure, expanding paragraph definitions, bringing pictures
// kept in attached files back inline and old bitmaps to GIF images, writing a picture to
// a file, resetting picture sizes, and the attachment icon and OLE object passes. Each
// sends one or more chunk-engine operations through the gateway; the image map hotspot
// is in rtchunk_graphics_hotspot.cpp.
#include <algorithm>
#include <array>
#include <cstring>
#include <initializer_list>

#include "toolkit/api/call_options.h"
#include "toolkit/api/rtchunk.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/chunk/stored_scan.h"
#include "toolkit/records/body_context.h"
#include "toolkit/records/record_writer.h"
#include "zvp/item.h"
#include "zvp/status.h"

namespace {

enum : WORD {
    kExpandPabDefs = 69,
    kGraphicStorage = 68,
    kConvertBitmaps = 2807,
    kExportGraphic = 2367,
    kRefreshIcon = 2814,
    kFixupGraphics = 2822,
    kVerifyGraphics = 2823,
    kExtractOLE = 2826,
    kResetDimensions = 2827,
    kFixupTables = 2828,
};

constexpr DWORD kStorageCode = 2367;  // the code 68 carries when sent by these methods
constexpr STATUS kNoName = 1028;
constexpr STATUS kNoMemory = 263;

// Sends one repair or check with the record writer's structure checks relaxed; the
// count the engine left.
WORD RunCounted(TavixRTChunk *chunk, WORD action, WORD level, const char *options, bool clearReport) {
    _internal_SESS *s = chunk->session->priv;
    chunk->status = 0;
    s->result_count = 0;
    if (clearReport) s->graphic_report_number = 0;
    allow_save_with_defects = 1;
    chunk->AlterRichText(action, level, 0, 0, 0, options, nullptr, nullptr, nullptr);
    allow_save_with_defects = 0;
    return static_cast<WORD>(s->result_count);
}

// Whether the item holds a record of one of the signatures: its loaded records when it has
// them, else its stored field. Unsure (no field to read, a read that fails) counts as yes.
bool HoldsRecord(TavixRTItem *item, std::initializer_list<WORD> signatures) {
    // Every record of the body is tested (a conversion asks twice): its low byte, the record
    // type, is looked up in a table of 256 first, and only a matching type is compared whole.
    std::array<bool, 256> types{};
    for (WORD signature : signatures) types[signature & 0xFF] = true;
    const auto wanted = [&](WORD signature) {
        return types[signature & 0xFF] &&
               std::find(signatures.begin(), signatures.end(), signature) != signatures.end();
    };
    if (!item || !item->priv) return true;
    if (body_context *body = item->priv->current_body) {
        for (record_storage *r = body->head; r; r = r->next)
            if (wanted(r->signature)) return true;
        return false;
    }
    if (!item->Handle || !item->item_name) return true;
    struct Scan {
        decltype(wanted) *match;
        DWORD found;
    } scan{&wanted, 0};
    const stored_walk walk = {item->session, item->Handle, item->item_name, item, 1, &scan.found};
    const STATUS status = WalkStoredRecords(
        &walk,
        [](const BYTE *, WORD signature, DWORD, void *state) -> STATUS {
            auto *s = static_cast<Scan *>(state);
            if ((*s->match)(signature)) s->found = 1;
            return NOERROR;
        },
        &scan);
    return scan.found || status != NOERROR;
}

bool HasAttachedFiles(const TavixRTItem *item) {
    return item && item->Handle && NSFItemInfo(item->Handle, "$FILE", 5, nullptr, nullptr, nullptr, nullptr) == NOERROR;
}

bool Holds(const char *letters, char letter) { return !letters || !letters[0] || std::strchr(letters, letter); }

// Sends a rewrite with the options as the call options.
STATUS WithOptions(TavixRTChunk *chunk, WORD action, WORD flag, const char *options) {
    ScopedCallOptions call(chunk->session, options);
    if (call.failed()) return kNoMemory;
    chunk->status = 0;
    chunk->AlterRichText(action, flag, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    return chunk->status;
}

}  // namespace

WORD TavixRTChunk::VerifyGraphics(WORD level) { return RunCounted(this, kVerifyGraphics, level, nullptr, false); }

WORD TavixRTChunk::FixupGraphics(WORD level, const char *options) {
    return RunCounted(this, kFixupGraphics, level, options, true);
}

WORD TavixRTChunk::Fixup(WORD level, const char *options) {
    session->priv->graphic_report_number = 0;
    return RunCounted(this, kFixupTables, level, options, false);
}

STATUS TavixRTChunk::ExpandPabDefs(const char *options) {
    status = 0;
    return AlterRichText(kExpandPabDefs, 0, 0, 0, 0, options, nullptr, nullptr, nullptr);
}

void TavixRTChunk::ConvertBitmaps(const char *letters) {
    status = 0;
    // A body held as MIME has no pictures of its own to convert; a rewrite would replace it.
    if (!item || item->GetContainerType() == RTITEM_CONTAINER_MIME) return;
    // Each pass rewrites the whole item, so it runs only when there is something for it:
    // a picture kept in an attached file, or bitmap records.
    if (Holds(letters, 'S') && HasAttachedFiles(item) && HoldsRecord(item, {SIG_CD_STORAGELINK}))
        AlterRichText(kGraphicStorage, kStorageCode, 0, 0, 0, "inline", nullptr, nullptr, nullptr);
    if (Holds(letters, 'B') && HoldsRecord(item, {SIG_CD_BITMAPHEADER, SIG_CD_BITMAPSEGMENT, SIG_CD_COLORTABLE,
                                                  SIG_CD_PATTERNTABLE, SIG_CD_TRANSPARENTTABLE})) {
        status = 0;
        AlterRichText(kConvertBitmaps, 0, 0, 0, 0, letters, nullptr, nullptr, nullptr);
    }
}

STATUS TavixRTChunk::ExportGraphic(const char *path, const char *options) {
    if (!path) return kNoName;
    status = 0;
    AlterRichText(kGraphicStorage, kStorageCode, 0, 0, 0, "inline", nullptr, nullptr, nullptr);
    ConvertBitmaps("");
    AlterRichText(kExportGraphic, 0, 0, 0, 0, path, options, nullptr, nullptr);
    return status;
}

STATUS TavixRTChunk::ResetGraphicDimensions(WORD flag, const char *options) {
    return WithOptions(this, kResetDimensions, flag, options);
}

STATUS TavixRTChunk::RefreshAttachmentIcon(WORD flag, const char *options) {
    return WithOptions(this, kRefreshIcon, flag, options);
}

STATUS TavixRTChunk::ExtractOLEFile(const char *name, const char *path) {
    if (!name) return kNoName;
    status = 0;
    AlterRichText(kExtractOLE, 0, 0, 0, 0, name, path, nullptr, nullptr);
    return status;
}
