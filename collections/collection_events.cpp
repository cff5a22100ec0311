// The collection's hooks: the owner's handlers raised for items, output text, links and
// export names, and the ready-made handler that collects output text in the session.
#include <cstring>

#include "collections/collection.h"
#include "toolkit/records/generator_support.h"

static_assert(sizeof(_internal_SESS::overflow_buffer) > COLL_OVERFLOW_AREA, "the overflow area's end lies inside it");

namespace {

LONG Length16(const char *text) { return text ? static_cast<LONG>(static_cast<WORD>(std::strlen(text))) : 0; }

// The database part of a link path: "%.8lX%.8lX" or "__%.8lX%.8lX.nsf"; zero otherwise.
TIMEDATE ReplicaFromLinkText(const char *text) {
    TIMEDATE replica{};
    if (!text || std::strchr(text, ':')) return replica;
    const size_t n = std::strlen(text);
    if (n == 16) {
        zvgen::ReadReplicaId(text, &replica);
    } else if (n > 17 && text[0] == '_') {
        replica.Innards[1] = zvgen::Hex8(text + 2);
        replica.Innards[0] = zvgen::Hex8(text + 10);
    }
    return replica;
}

UNIVERSALNOTEID UnidFromText(const char *text) {
    UNIVERSALNOTEID unid{};
    zvgen::ReadUnid(text, &unid);
    return unid;
}

}  // namespace

void TavixCollection::RaiseActOnResult(TavixRTItem *item) {
    if (ActOnResult && item) ActOnResult(this, item);
}

WORD TavixCollection::RaiseActOnText(const char *text, WORD length) {
    return ActOnText ? ActOnText(this, text, length) : 0;
}

void TavixCollection::RaiseQueryLinkData(const char *, WORD, WORD linkKind, const char *linkText,
                                         const char *viewText, const char *noteText, const char *text1,
                                         const char *text2, const char *text3) {
    if (!QueryLinkData) return;
    const TIMEDATE replica = ReplicaFromLinkText(linkText);
    const UNIVERSALNOTEID view = UnidFromText(viewText);
    const UNIVERSALNOTEID note = UnidFromText(noteText);
    QueryLinkData(this, linkKind, linkText, Length16(linkText), &replica, &view, &note, text1, Length16(text1), text2,
                  Length16(text2), text3, Length16(text3));
}

void TavixCollection::RaiseQueryExportNames(const char *descriptor, const char *fileName, const char *exportName) {
    if (QueryExportNames) QueryExportNames(this, descriptor, fileName, exportName);
}

WORD TavixCollection::OverflowActOnText(TavixCollection *collection, const char *text, WORD length) {
    if (!text || !length || !collection || !collection->Session || !collection->Session->priv) return 0;
    _internal_SESS &s = *collection->Session->priv;
    BYTE *const start = s.overflow_buffer;
    if (!s.overflow_position) s.overflow_position = start;
    const bool inside = s.overflow_position >= start && s.overflow_position <= start + COLL_OVERFLOW_AREA;
    const size_t stored = inside ? static_cast<size_t>(s.overflow_position - start) : COLL_OVERFLOW_AREA;
    if (!inside || stored + length > COLL_OVERFLOW_LIMIT) {
        // Refused, and so is every later block: the text stays as it was.
        s.overflow_position = start + COLL_OVERFLOW_AREA;
        return 0;
    }
    // A first block that opens a quoted value loses the escaped quote in front.
    if (stored == 0 && length > 1 && text[0] == '\\' && text[1] == '"') {
        text += 2;
        length = static_cast<WORD>(length - 2);
    }
    std::memcpy(s.overflow_position, text, length);
    s.overflow_position += length;
    *s.overflow_position = '\0';
    return 0;
}
