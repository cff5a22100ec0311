// Image resources of a stored field: the shared images that its resource records name,
// directly or through a name formula, appended once per name and tag to a caller's list.
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "toolkit/api/rtitem.h"
#include "toolkit/chunk/record_view.h"
#include "toolkit/chunk/stored_scan.h"
#include "toolkit/session/db_helpers.h"
#include "zvp/cdrecords.h"
#include "zvp/formula.h"
#include "zvp/memory.h"
#include "zvp/status.h"

namespace {

constexpr STATUS kFailed = 257;
constexpr STATUS kNoMemory = 263;
constexpr DWORD kResourceFixed = 28;   // fixed part of a resource record
constexpr DWORD kReplicaIdSize = 8;    // a named element's replica id, before its name
constexpr DWORD kNameTextMax = 65342;  // longest name text the session text buffer takes

struct image_scan {
    TavixRTItem *item;
    _Image_Offset_Info *head;
    WORD tag;
};

bool IsResourceRecord(WORD signature) {
    return signature == SIG_CD_RESOURCE || signature == SIG_CD_RESOURCE_FF71 || signature == SIG_CD_RESOURCE_FF78 ||
           signature == SIG_CD_BACKGROUNDRESOURCE;
}

// Evaluates the compiled name formula (handed over in the session text buffer) on the
// item's evaluation note and leaves its value as text there. The status of a start that
// fails, else that of stopping the computation; an evaluation that fails leaves "".
STATUS ComputeName(TavixRTItem *item, const BYTE *formula, DWORD formulaLength) {
    ZADLsiSession *session = item->session;
    char *text = session->text_buffer;
    // The rest of the buffer is cleared so that the computation never reads old text.
    std::memcpy(text, formula, formulaLength);
    std::memset(text + formulaLength, 0, sizeof session->text_buffer - formulaLength);
    HCOMPUTE compute = nullptr;
    STATUS status = NSFComputeStart(0, text, &compute);
    if (status) {
        text[0] = '\0';
        return status;
    }
    const NOTEHANDLE note = item->evaluation_note ? item->evaluation_note : item->Handle;
    DHANDLE result = NULLHANDLE;
    WORD resultLength = 0;
    if (NSFComputeEvaluate(compute, note, &result, &resultLength, nullptr, nullptr, nullptr) == NOERROR && result) {
        if (const void *value = OSLockObject(result)) {
            FormulaValueToText(static_cast<const BYTE *>(value), resultLength, text, kNameTextMax + 1, -1, nullptr);
            OSUnlockObject(result);
        }
    } else {
        text[0] = '\0';
    }
    if (result) OSMemFree(result);
    return NSFComputeStop(compute);
}

// Appends a resource node for the name unless the list holds one of that name and tag.
STATUS AddResource(image_scan *scan, const char *name, size_t length) {
    _Image_Offset_Info **link = &scan->head;
    for (; *link; link = &(*link)->next) {
        const _Image_Offset_Info *node = *link;
        if (node->resource && node->tag == scan->tag && std::strlen(node->name) == length &&
            strncasecmp(node->name, name, length) == 0)
            return NOERROR;
    }
    auto *node = new (std::nothrow) _Image_Offset_Info{};
    if (!node) return kNoMemory;
    node->resource = 1;
    std::memcpy(node->name, name, length);
    node->name[length] = '\0';
    node->tag = scan->tag;
    *link = node;
    return NOERROR;
}

}  // namespace

STATUS ListRTImages_OneCDRecord(const BYTE *record, WORD signature, DWORD length, void *state) {
    auto *scan = static_cast<image_scan *>(state);
    if (!IsResourceRecord(signature) || length < kResourceFixed) return NOERROR;
    if (RecordWord(record, length, 8) != CDRESOURCE_TYPE_NAMEDELEMENT ||
        RecordWord(record, length, 10) != CDRESOURCE_CLASS_SHAREDIMAGE)
        return NOERROR;
    const DWORD flags = RecordDword(record, length, 4);
    const DWORD hints = DWORD{RecordWord(record, length, 14)} + RecordWord(record, length, 16);
    const DWORD nameAt = kResourceFixed + hints + kReplicaIdSize;
    // The name or formula as far as the record holds it.
    const DWORD stated = RecordWord(record, length, 12);
    const DWORD available = nameAt < length ? length - nameAt : 0;
    const DWORD nameLength = std::min({stated, available, kNameTextMax});
    const BYTE *nameBytes = record + std::min(nameAt, length);

    ZADLsiSession *session = scan->item->session;
    char *text = session->text_buffer;
    STATUS status = NOERROR;
    if (flags & CDRESOURCE_FLAGS_FORMULA) {
        status = ComputeName(scan->item, nameBytes, nameLength);
    } else {
        const void *nul = std::memchr(nameBytes, 0, nameLength);
        const DWORD n = nul ? static_cast<DWORD>(static_cast<const BYTE *>(nul) - nameBytes) : nameLength;
        std::memcpy(text, nameBytes, n);
        text[n] = '\0';
    }
    session->text_length = static_cast<WORD>(std::strlen(text));
    // The name before an alias, as long as a node holds it; names compare as they are kept.
    size_t kept = std::strcspn(text, "|");
    if (kept > IMAGE_LIST_NAME_MAX) kept = IMAGE_LIST_NAME_MAX;
    const STATUS added = AddResource(scan, text, kept);
    return status ? status : added;
}

STATUS ListRTImages(TavixRTItem *item, _Image_Offset_Info **list, WORD tag) {
    if (!item || !item->session || !list) return kFailed;
    image_scan scan = {item, *list, tag};
    const stored_walk walk = {item->session, item->Handle, item->item_name, item, 0, nullptr};
    const STATUS status = WalkStoredRecords(&walk, ListRTImages_OneCDRecord, &scan);
    // Nodes added before a failure stay the caller's.
    *list = scan.head;
    return status;
}
