/* Reading the records around a picture and an attached file that the graphic actions and
 * queries share: resource links (shared image links among them), storage links, and file
 * hotspots with their stored and shown names. Reads are bounded by the record's length. */
#ifndef ZV_TOOLKIT_CHUNK_GRAPHIC_RECORDS_H
#define ZV_TOOLKIT_CHUNK_GRAPHIC_RECORDS_H

#include <algorithm>
#include <cstring>
#include <string>

#include "toolkit/chunk/record_view.h"

namespace graphic_records {

constexpr DWORD kResourceFixed = 28;
constexpr DWORD kResourceMoreBeforeName = 16;
constexpr DWORD kStorageLinkFixed = 24;
constexpr DWORD kHotspotFixed = 16;
constexpr WORD kStorageAttachment = 1;
constexpr WORD kStorageURL = 4;

inline bool IsResourceLink(WORD s) {
    return s == SIG_CD_RESOURCE || s == SIG_CD_RESOURCE_FF71 || s == SIG_CD_RESOURCE_FF78 ||
           s == SIG_CD_BACKGROUNDRESOURCE;
}
inline bool IsSharedImageLink(const record_storage *n) {
    return n && IsResourceLink(n->signature) && NodeWord(n, 8) == CDRESOURCE_TYPE_NAMEDELEMENT &&
           NodeWord(n, 10) == CDRESOURCE_CLASS_SHAREDIMAGE;
}
inline bool ResourceFormula(const record_storage *n) { return (NodeDword(n, 4) & CDRESOURCE_FLAGS_FORMULA) != 0; }

/* The name (or formula) of a resource link. */
inline std::string ResourceName(const record_storage *n) {
    if (!n || n->length < kResourceFixed) return {};
    DWORD at = kResourceFixed + NodeWord(n, 14) + NodeWord(n, 16);
    if (NodeDword(n, 4) & CDRESOURCE_FLAGS_MORE_BEFORE_NAME) at += kResourceMoreBeforeName;
    const DWORD length = NodeWord(n, 12);
    if (at >= n->length) return {};
    return std::string(reinterpret_cast<const char *>(n->data + at), std::min<DWORD>(length, n->length - at));
}

/* The first text, hotspot end or resource link from n on (NULL at the end of the list). */
inline const record_storage *ImageLead(const record_storage *n) {
    for (; n; n = n->next)
        if (n->signature == SIG_CD_TEXT || n->signature == SIG_CD_HOTSPOTEND || IsResourceLink(n->signature))
            return n;
    return nullptr;
}

/* A storage link's name (attachment or URL). */
inline std::string StorageLinkName(const record_storage *n) {
    if (!n || n->length <= kStorageLinkFixed) return {};
    const DWORD length = std::min<DWORD>(NodeWord(n, 10), n->length - kStorageLinkFixed);
    const char *name = reinterpret_cast<const char *>(n->data + kStorageLinkFixed);
    return std::string(name, strnlen(name, length));
}

/* A hotspot begin of a file (types 4 and 10): its data's stored name and shown name. */
struct FileHotspot {
    bool is_file = false;  /* type 4 or 10 */
    DWORD data_length = 0;
    std::string stored;
    std::string shown;     /* empty when the data holds none */
    bool has_shown = false;
};

inline FileHotspot ReadFileHotspot(const BYTE *data, WORD signature, DWORD length) {
    FileHotspot f;
    if (signature != SIG_CD_HOTSPOTBEGIN && signature != SIG_CD_V4HOTSPOTBEGIN) return f;
    const WORD type = RecordWord(data, length, 4);
    f.is_file = type == HOTSPOTREC_TYPE_FILE || type == 10;
    if (!f.is_file) return f;
    f.data_length = std::min<DWORD>(RecordWord(data, length, 12), length > kHotspotFixed ? length - kHotspotFixed : 0);
    if (!f.data_length) return f;
    const char *stored = reinterpret_cast<const char *>(data + kHotspotFixed);
    f.stored.assign(stored, strnlen(stored, f.data_length));
    if (f.data_length > f.stored.size() + 1) {
        const char *shown = stored + f.stored.size() + 1;
        f.shown.assign(shown, strnlen(shown, f.data_length - f.stored.size() - 1));
        f.has_shown = true;
    }
    return f;
}

}  // namespace graphic_records

#endif
