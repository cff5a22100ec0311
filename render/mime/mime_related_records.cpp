// The records that make up one picture of a body.
#include "render/mime/mime_related_records.h"

#include <cstddef>
#include <string_view>

#include "toolkit/chunk/record_view.h"
#include "zvp/cdrecords.h"

namespace {

// Gathers what belongs to one graphic by walking forward from its record: the image header, the
// alternative text and whether a shared image is named. The result points at the body's own
// records and owns nothing. The alternative text found can go straight to IsLinkIconAltText, which
// takes null as no link icon.
bool IsSharedImageReference(const record_storage *n) {
    const WORD s = n->signature;
    return (s == SIG_CD_RESOURCE || s == SIG_CD_RESOURCE_FF71 || s == SIG_CD_RESOURCE_FF78 ||
            s == SIG_CD_BACKGROUNDRESOURCE) &&
           NodeWord(n, offsetof(CDRESOURCE, Type)) == CDRESOURCE_TYPE_NAMEDELEMENT &&
           NodeWord(n, offsetof(CDRESOURCE, ResourceClass)) == CDRESOURCE_CLASS_SHAREDIMAGE;
}

}  // namespace

picture_records ScanPictureRecords(record_storage *graphic) {
    picture_records r;
    for (record_storage *n = graphic->next; n; n = n->next) {
        const WORD s = n->signature;
        // The next picture's records are its own.
        if (s == SIG_CD_END || s == SIG_CD_TEXT || s == SIG_CD_RTLTEXT || s == SIG_CD_GRAPHIC) break;
        // If a record kind repeats before the walk stops, the last one wins.
        if (s == SIG_CD_IMAGEHEADER) r.header = n;
        else if (s == SIG_CD_ALTTEXT) r.alt = n;
        else if (IsSharedImageReference(n)) r.shared_image = true;
    }
    return r;
}

bool IsLinkIconAltText(const record_storage *alt) {
    if (!alt) return false;
    const WORD length = NodeWord(alt, offsetof(CDALTTEXT, Length));
    // The prefixes are 12 to 14 characters long; the second test keeps the text inside the record.
    if (length < 12 || length > 14 || sizeof(CDALTTEXT) + length > alt->length) return false;
    const std::string_view text(reinterpret_cast<const char *>(alt->data) + sizeof(CDALTTEXT), length);
    for (std::string_view prefix : {"Notes doclink", "Notes viewlink", "Notes dblink"})
        if (text.substr(0, prefix.size()) == prefix) return true;
    return false;
}
