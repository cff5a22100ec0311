/* Reading the doclink records the link and removal actions share: the three link texts of
 * a link record, the fields of a resource reference, and the note link a record holds or
 * points to in the note's "$Links". Every read stays inside the record's length. */
#ifndef ZV_TOOLKIT_CHUNK_LINK_RECORDS_H
#define ZV_TOOLKIT_CHUNK_LINK_RECORDS_H

#include <string_view>

#include "toolkit/chunk/record_view.h"
#include "zvp/types.h"

/* Resource references: the four signatures of the CDRESOURCE layout. */
inline bool IsResourceReference(WORD s) {
    return s == SIG_CD_RESOURCE || s == SIG_CD_RESOURCE_FF71 || s == SIG_CD_RESOURCE_FF78 ||
           s == SIG_CD_BACKGROUNDRESOURCE;
}
inline bool IsDoclinkRecord(WORD s) { return s == SIG_CD_LINK || s == SIG_CD_LINKEXPORT2; }

/* Fixed offsets of the records read here (native form). */
enum : DWORD {
    kLinkTextsOfLink = 6,        /* CDLINK2: texts behind the $Links index */
    kLinkTextsOfExport = 44,     /* CDLINKEXPORT2: texts behind the NOTELINK */
    kNoteLinkOfExport = 4,
    kResourceFlags = 4,
    kResourceType = 8,
    kResourceClass = 10,
    kResourceDataLength = 12,
    kResourceServerHint = 14,
    kResourceFileHint = 16,
    kResourceFixed = 28,
    kNoteLinkSize = 40,
};

/* The texts of a doclink: comment (popup text), hint and anchor text. */
struct link_texts {
    std::string_view comment, hint, anchor;
    bool has_comment = false, has_hint = false, has_anchor = false;
};

/* The fields of a resource reference, with its texts cut at their first zero byte. */
struct resource_view {
    DWORD flags = 0;
    WORD type = 0;
    link_texts texts;                /* hint: server hint; comment: file hint; anchor: after the link */
    const BYTE *link = nullptr;      /* the NOTELINK held (flag 0x2) or the 2-byte index */
    bool holds_link = false;
    const BYTE *data = nullptr;      /* the data that follows the two hints */
    WORD data_length = 0;            /* as the record states it, bounded by the record */
};

ZVP_BEGIN_DECLS

/* The fields of a resource reference; false when the record is too short for them. */
bool ReadResource(const BYTE *data, DWORD length, resource_view *out);
/* The NOTELINK of a doclink record or resource reference of type 2: held in the record or
 * fetched by its index from the note's "$Links" (then "$FormLinks"). false when it cannot
 * be had (the fetch reports its own failure). */
bool ReadNoteLink(const BYTE *data, DWORD length, WORD signature, NOTEHANDLE note, NOTELINK *link);

ZVP_END_DECLS

/* The link texts of a CDLINK2 or CDLINKEXPORT2: each runs to its zero byte; a text whose
 * zero byte lies beyond the record is absent. */
link_texts ReadLinkTexts(const BYTE *data, DWORD length, WORD signature);

#endif
