// Full-text search without an index: every document's text, text-list and rich-text
// items are read and each query word is looked for, without regard to case.
#include <cstring>
#include <string>
#include <vector>

#include "handles.h"
#include "text_util.h"
#include "zvp/ftsearch.h"
#include "zvp/item.h"
#include "zvp/note.h"
#include "zvp/search.h"
#include "zvp/status.h"

namespace zvp {

namespace {

// Carries no search state; the handle only shows that a search was opened.
struct FtSearchObject : HandleObject {
    FtSearchObject() : HandleObject(HandleKind::FtSearch) {}
};

// Folds only the bytes it appends. Query words are folded by ASCII rules as well, so both sides
// compare byte for byte.
void AppendLower(std::string &out, const char *p, size_t n) {
    const size_t at = out.size();
    out.append(p, n);
    for (size_t i = at; i < out.size(); ++i) out[i] = AsciiLower(out[i]);
}

// The text runs of a rich-text value (CD records after the type word); a NUL inside a
// run is a line break, and every record boundary other than text counts as a blank.
void CompositeText(const unsigned char *p, size_t len, std::string &out) {
    size_t off = 0;
    while (off + 2 <= len) {
        // The high byte of the first word selects the header form. The bytes 85 FF 0C 00 read as
        // 0xFF85, so this is the word form with a length of 12, and 4 bytes of text follow the
        // first 8.
        const WORD first = static_cast<WORD>(p[off] | (p[off + 1] << 8));
        WORD sig;
        size_t header, length;
        if ((first & 0xFF00) == 0) {  // long form: WORD signature, DWORD length
            if (off + 6 > len) break;
            sig = first;
            header = 6;
            length = p[off + 2] | (p[off + 3] << 8) | (static_cast<size_t>(p[off + 4]) << 16) |
                     (static_cast<size_t>(p[off + 5]) << 24);
        } else if ((first & 0xFF00) == 0xFF00) {  // word form: WORD signature, WORD length
            if (off + 4 > len) break;
            sig = first;
            header = 4;
            length = static_cast<size_t>(p[off + 2] | (p[off + 3] << 8));
        } else {  // byte form: signature byte, length byte
            sig = first & 0xFF;
            header = 2;
            length = first >> 8;
        }
        // The length includes the header. A smaller one could keep the loop from advancing, and a
        // larger one than the rest would read past the value; either ends the walk and keeps the
        // text found so far.
        if (length < header || length > len - off) break;
        if ((sig == 0xFF85 || sig == 0xFFE4) && length >= 8) {
            const size_t at = out.size();
            AppendLower(out, reinterpret_cast<const char *>(p + off + 8), length - 8);
            for (size_t i = at; i < out.size(); ++i)
                if (out[i] == '\0') out[i] = '\n';
        } else {
            out.push_back(' ');
        }
        // Records start at even offsets: one of 13 bytes is followed by a filler byte, so the next
        // begins 14 further on.
        off += length + (length & 1);
    }
}

// Called for each item of a note, with `ctx` pointing to the string that gathers the text. Items
// of other types, or too short for a type word, add nothing and do not stop the scan.
STATUS CollectText(WORD, WORD, char *, WORD, void *value, DWORD valueLen, void *ctx) {
    auto &out = *static_cast<std::string *>(ctx);
    if (valueLen < 2) return NOERROR;
    const auto *p = static_cast<const unsigned char *>(value);
    const WORD type = static_cast<WORD>(p[0] | (p[1] << 8));
    p += 2;
    const size_t len = valueLen - 2;
    if (type == TYPE_TEXT) {
        AppendLower(out, reinterpret_cast<const char *>(p), len);
    } else if (type == TYPE_TEXT_LIST && len >= 2) {
        const WORD n = static_cast<WORD>(p[0] | (p[1] << 8));
        // The texts follow the count and one length word per entry. With two entries of 3 and 1
        // bytes, the lengths are at 2 and 4 and the texts at 6 and 9.
        size_t off = 2 + 2u * n;
        for (WORD i = 0; i < n && off <= len; ++i) {
            const size_t l = static_cast<size_t>(p[2 + 2 * i] | (p[3 + 2 * i] << 8));
            if (off + l > len) break;
            // The line break keeps a query word from matching across two neighbouring entries.
            out.push_back('\n');
            AppendLower(out, reinterpret_cast<const char *>(p + off), l);
            off += l;
        }
    } else if (type == TYPE_COMPOSITE) {
        CompositeText(p, len, out);
    } else {
        return NOERROR;
    }
    // Separates items in the same way.
    out.push_back('\n');
    return NOERROR;
}

// Shared between FTSearch and its callback. FTSearch creates and disposes of `hits`; `refine`
// belongs to the caller and is only read. A zero `refine` or `limit` means no restriction.
struct SearchCtx {
    DBHANDLE hDb;
    std::vector<std::string> words;
    DHANDLE refine;
    WORD limit;
    DHANDLE hits;
    DWORD count = 0;
    STATUS failure = NOERROR;
};

// Not an error: a nonzero status returned by the callback is how the search is ended early.
constexpr STATUS kLimitReached = 1;

STATUS VisitDocument(void *ctx, SEARCH_MATCH *m, ITEM_TABLE *) {
    auto *c = static_cast<SearchCtx *>(ctx);
    if (!(m->SERetFlags & SE_FMATCH)) return NOERROR;
    const NOTEID id = m->ID.NoteID;
    // Checked before the note is opened, which spares reading documents that cannot count.
    if (c->refine && !IDIsPresent(c->refine, id)) return NOERROR;
    NOTEHANDLE h = 0;
    if (NSFNoteOpen(c->hDb, id, 0, &h) != NOERROR) return NOERROR;
    std::string text;
    NSFItemScan(h, CollectText, &text);
    NSFNoteClose(h);
    // All words must occur, in any order and in any items, and a match inside a longer word
    // counts: "form" finds "information".
    for (const std::string &w : c->words)
        if (text.find(w) == std::string::npos) return NOERROR;
    STATUS st = IDInsert(c->hits, id, nullptr);
    if (st) {
        // Recorded separately so that an insert error equal to kLimitReached is not taken for a
        // normal stop.
        c->failure = st;
        return st;
    }
    ++c->count;
    return c->limit && c->count >= c->limit ? kLimitReached : NOERROR;
}

}  // namespace

}  // namespace zvp

using namespace zvp;

extern "C" {

STATUS FTOpenSearch(DHANDLE *retSearch) {
    if (!retSearch) return ERR_BAD_ARGUMENT;
    *retSearch = AddHandle(std::make_unique<FtSearchObject>());
    return *retSearch ? NOERROR : ERR_MEMORY;
}

STATUS FTCloseSearch(DHANDLE search) {
    return RemoveHandle(search, HandleKind::FtSearch) ? NOERROR : ERR_INVALID_HANDLE;
}

STATUS FTSearch(DBHANDLE hDb, DHANDLE *search, HCOLLECTION, const char *query, DWORD, WORD limit, DHANDLE refine,
                DWORD *retCount, DHANDLE *, DHANDLE *retResults) {
    // Cleared first, so the caller finds zeros after an error.
    if (retCount) *retCount = 0;
    if (retResults) *retResults = 0;
    if (!search || !FindHandle(*search, HandleKind::FtSearch)) return ERR_INVALID_HANDLE;
    if (!query) return ERR_BAD_ARGUMENT;
    SearchCtx ctx{hDb, {}, refine, limit, 0};
    std::string_view q(query);
    size_t i = 0;
    while (i < q.size()) {
        while (i < q.size() && (q[i] == ' ' || q[i] == '\t')) ++i;
        size_t start = i;
        while (i < q.size() && q[i] != ' ' && q[i] != '\t') ++i;
        if (i > start) ctx.words.push_back(LowerAscii(q.substr(start, i - start)));
    }
    STATUS st = IDCreateTable(sizeof(NOTEID), &ctx.hits);
    if (st) return st;
    // A query of blanks alone succeeds with no hits, instead of matching every document as an
    // empty word list would.
    if (!ctx.words.empty()) {
        st = NSFSearch(hDb, 0, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr, VisitDocument, &ctx, nullptr);
        if (st == kLimitReached && !ctx.failure) st = NOERROR;
        if (st) {
            IDDestroyTable(ctx.hits);
            return st;
        }
    }
    if (retCount) *retCount = ctx.count;
    // On success the table passes to the caller, who must destroy it; if no result was asked for,
    // it is destroyed here.
    if (retResults) *retResults = ctx.hits;
    else IDDestroyTable(ctx.hits);
    return NOERROR;
}

}  // extern "C"
