// The chunk's methods for pictures and embedded objects: checking and repairing picture
// records, repairing table structure, expanding paragraph definitions, bringing pictures
// kept in attached files back inline and old bitmaps to GIF images, writing a picture to
// a file, resetting picture sizes, and the attachment icon and OLE object passes. Each
// sends one or more chunk-engine operations through the gateway; the image map hotspot
// is in rtchunk_graphics_hotspot.cpp.
#include <algorithm>
#include <array>
#include <cstring>
#include <span>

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

constexpr WORD kStorageSignatures[] = {SIG_CD_STORAGELINK};
constexpr WORD kBitmapSignatures[] = {SIG_CD_BITMAPHEADER, SIG_CD_BITMAPSEGMENT, SIG_CD_COLORTABLE,
                                      SIG_CD_PATTERNTABLE, SIG_CD_TRANSPARENTTABLE};

// Which of two sets of signatures the item holds a record of: bit 1 for the first set, bit
// 2 for the second. Its loaded records are read when it has them, else its stored field;
// unsure (no field to read, a read that fails) counts as yes for both. One walk answers
// both sets: each record's low byte, the record type, is looked up in a table of 256
// first, and only a set that holds that type is searched for the whole signature.
unsigned HeldSets(TavixRTItem *item, std::span<const WORD> first, std::span<const WORD> second) {
    const unsigned asked = (first.empty() ? 0u : 1u) | (second.empty() ? 0u : 2u);
    std::array<BYTE, 256> types{};
    for (WORD signature : first) types[signature & 0xFF] |= 1;
    for (WORD signature : second) types[signature & 0xFF] |= 2;
    const auto held = [&](WORD signature) {
        const BYTE sets = types[signature & 0xFF];
        unsigned found = 0;
        if ((sets & 1) && std::find(first.begin(), first.end(), signature) != first.end()) found |= 1;
        if ((sets & 2) && std::find(second.begin(), second.end(), signature) != second.end()) found |= 2;
        return found;
    };
    if (!item || !item->priv) return asked;
    if (body_context *body = item->priv->current_body) {
        unsigned found = 0;
        for (record_storage *r = body->head; r; r = r->next)
            if (types[r->signature & 0xFF] && (found |= held(r->signature)) == asked) break;
        return found;
    }
    if (!item->Handle || !item->item_name) return asked;
    struct Scan {
        decltype(held) *match;
        unsigned asked;
        unsigned found;
        DWORD done;  // every set asked for is found: the walk stops
    } scan{&held, asked, 0, 0};
    const stored_walk walk = {item->session, item->Handle, item->item_name, item, 1, &scan.done};
    const STATUS status = WalkStoredRecords(
        &walk,
        [](const BYTE *, WORD signature, DWORD, void *state) -> STATUS {
            auto *s = static_cast<Scan *>(state);
            s->found |= (*s->match)(signature);
            s->done = s->found == s->asked;
            return NOERROR;
        },
        &scan);
    return status != NOERROR ? asked : scan.found;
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
    const bool storage = Holds(letters, 'S') && HasAttachedFiles(item);
    const bool bitmaps = Holds(letters, 'B');
    if (!storage && !bitmaps) return;
    // One walk answers both passes; when the first pass rewrites the item, the second asks
    // again of what it left.
    unsigned held = HeldSets(item, storage ? std::span<const WORD>(kStorageSignatures) : std::span<const WORD>(),
                             bitmaps ? std::span<const WORD>(kBitmapSignatures) : std::span<const WORD>());
    if (held & 1) {
        AlterRichText(kGraphicStorage, kStorageCode, 0, 0, 0, "inline", nullptr, nullptr, nullptr);
        if (bitmaps) held = HeldSets(item, {}, kBitmapSignatures);
    }
    if (held & 2) {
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
