// Reading doclink records: the link texts of link records, the fields of resource
// references and the note link a record holds or points to. Shared by the link property
// actions, the doclink rewrite and the link removal.
#include "toolkit/chunk/link_records.h"

#include <cstring>

#include "toolkit/chunk/notelink_lookup.h"
#include "zvp/status.h"

namespace {

// The text that starts at `at` and runs to its zero byte, when that byte lies in the record.
bool NextText(const BYTE *data, DWORD length, DWORD *at, std::string_view *text) {
    if (*at >= length) return false;
    const void *zero = std::memchr(data + *at, 0, length - *at);
    if (!zero) return false;
    const DWORD end = static_cast<DWORD>(static_cast<const BYTE *>(zero) - data);
    *text = std::string_view(reinterpret_cast<const char *>(data + *at), end - *at);
    *at = end + 1;
    return true;
}

// Up to `count` bytes at `at`, cut at a zero byte and at the record's end.
std::string_view CutText(const BYTE *data, DWORD length, DWORD at, DWORD count) {
    if (at >= length) return {};
    if (count > length - at) count = length - at;
    const char *text = reinterpret_cast<const char *>(data + at);
    const void *zero = std::memchr(text, 0, count);
    return std::string_view(text, zero ? static_cast<const char *>(zero) - text : count);
}

}  // namespace

link_texts ReadLinkTexts(const BYTE *data, DWORD length, WORD signature) {
    link_texts out;
    DWORD at = signature == SIG_CD_LINK ? kLinkTextsOfLink : kLinkTextsOfExport;
    out.has_comment = NextText(data, length, &at, &out.comment);
    out.has_hint = out.has_comment && NextText(data, length, &at, &out.hint);
    out.has_anchor = out.has_hint && NextText(data, length, &at, &out.anchor);
    return out;
}

bool ReadResource(const BYTE *data, DWORD length, resource_view *out) {
    if (!data || length < kResourceFixed) return false;
    out->flags = RecordDword(data, length, kResourceFlags);
    out->type = RecordWord(data, length, kResourceType);
    const DWORD server = RecordWord(data, length, kResourceServerHint);
    const DWORD file = RecordWord(data, length, kResourceFileHint);
    out->texts.hint = CutText(data, length, kResourceFixed, server);
    out->texts.comment = CutText(data, length, kResourceFixed + server, file);
    out->texts.has_hint = out->texts.has_comment = true;
    const DWORD dataAt = kResourceFixed + server + file;
    out->data = dataAt <= length ? data + dataAt : nullptr;
    const DWORD room = dataAt <= length ? length - dataAt : 0;
    const DWORD stated = RecordWord(data, length, kResourceDataLength);
    out->data_length = static_cast<WORD>(stated < room ? stated : room);
    out->holds_link = (out->flags & CDRESOURCE_FLAGS_NOTELINKINLINE) != 0;
    if (out->type == CDRESOURCE_TYPE_NOTELINK) {
        const DWORD linkSize = out->holds_link ? DWORD{kNoteLinkSize} : DWORD{2};
        out->link = room >= linkSize ? out->data : nullptr;
        out->texts.anchor = out->link ? CutText(data, length, dataAt + linkSize, stated) : std::string_view();
        out->texts.has_anchor = true;
    }
    return true;
}

bool ReadNoteLink(const BYTE *data, DWORD length, WORD signature, NOTEHANDLE note, NOTELINK *link) {
    if (signature == SIG_CD_LINKEXPORT2) {
        if (length < kNoteLinkOfExport + kNoteLinkSize) return false;
        std::memcpy(link, data + kNoteLinkOfExport, kNoteLinkSize);
        return true;
    }
    WORD index = 0;
    if (signature == SIG_CD_LINK) {
        if (length < kLinkTextsOfLink) return false;
        index = RecordWord(data, length, 4);
    } else {
        resource_view r;
        if (!ReadResource(data, length, &r) || r.type != CDRESOURCE_TYPE_NOTELINK || !r.link) return false;
        if (r.holds_link) {
            std::memcpy(link, r.link, kNoteLinkSize);
            return true;
        }
        std::memcpy(&index, r.link, 2);
    }
    return GetNotelinkUsingLinkID(note, link, index, 1, 1) == NOERROR;
}
