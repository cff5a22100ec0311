// Keyword link matching over the whole item: the default chunk's matching, with the item's
// own messages, its last status and, for a MIME body, no operation on the records.
#include "toolkit/api/rtchunk_link_matching.h"
#include "toolkit/api/rtitem.h"

namespace {
constexpr STATUS kBadRequest = 20017;
}  // namespace

STATUS TavixRTItem::LinkMatching(const char *server, const char *database, const char *view, const char *keyField,
                                 const char *resultFormula, const char *options, WORD kind) {
    if (!default_chunk) return kBadRequest;
    link_matching_call call(default_chunk, this, true);
    return call.Run(server, database, view, keyField, resultFormula, options, kind);
}
