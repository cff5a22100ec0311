// Entries of a document collection: document entries, view-cursor entries that read the
// rows of an open view while a walk goes over them, and the walk itself.
#include <cstring>

#include "collections/collection.h"
#include "toolkit/session/helper_text.h"
#include "zvp/memory.h"
#include "zvp/view.h"

using zvhelpers::CopyBounded;
using zvhelpers::PostFormatted;

namespace {

constexpr DWORD kAsManyAsThePlatformGives = 0xFFFFFFFF;

COLLECTIONPOSITION FirstRow() {
    COLLECTIONPOSITION position{};
    position.Level = 0;
    position.Tumbler[0] = 1;
    return position;
}

// The first 32 bits of a UNID: 0 for a row without a document (a category row).
DWORD &LeadingWord(UNID &unid) { return unid.File.Innards[0]; }

}  // namespace

tavix_collection::tavix_collection(TavixCollection *collection, const NOTELINK *link, int annotate)
    : data(nullptr), flags(0), link{}, doc_count(0), indent_level(0), next(nullptr), owner(nullptr) {
    if (!collection || !link) return;
    flags = COLL_DOCUMENT;
    if (annotate) {
        data = new collection_annotation{};
        flags |= COLL_ANNOTATED;
    }
    doc_count = 1;
    Append(collection, link);
}

tavix_collection::tavix_collection(TavixCollection *collection, HCOLLECTION view, const char *key,
                                   const DWORD *start, const NOTELINK *link, const char *restrictForm)
    : data(nullptr), flags(0), link{}, doc_count(0), indent_level(0), next(nullptr), owner(nullptr) {
    if (!collection || !link || !view) return;
    flags = COLL_VIEW_CURSOR;
    auto *cursor = new view_cursor{};
    data = cursor;
    cursor->view = view;
    if (start) cursor->start_marker = *start;
    if (key && *key) CopyBounded(cursor->key, sizeof cursor->key, key);
    if (restrictForm && *restrictForm)
        CopyBounded(cursor->restrict_form, sizeof cursor->restrict_form, restrictForm);
    const DWORD limit = collection->MaxToAdd;
    cursor->row_limit = limit;

    // Count the rows, a platform page at a time, up to the collection's MaxToAdd.
    cursor->position = FirstRow();
    for (bool firstRead = true;; firstRead = false) {
        DHANDLE buffer = 0;
        DWORD returned = 0;
        WORD signal = 0;
        const STATUS status =
            NIFReadEntries(view, &cursor->position, NAVIGATE_NEXT, firstRead ? 0 : 1, NAVIGATE_NEXT,
                           kAsManyAsThePlatformGives, READ_MASK_NOTEID, &buffer, nullptr, nullptr, &returned, &signal);
        if (buffer) OSMemFree(buffer);
        if (status) break;
        const uint64_t counted = static_cast<uint64_t>(doc_count) + returned;
        doc_count = counted > limit ? limit : static_cast<DWORD>(counted);
        const long total = static_cast<long>(collection->DocCount) + static_cast<long>(doc_count);
        if (cursor->restrict_form[0])
            PostFormatted("Collection now has %ld entries, though not all may match form", total);
        else if (cursor->key[0])
            PostFormatted("Collection now has %ld entries, though not all may match key", total);
        else
            PostFormatted("Collection now has %ld entries", total);
        if (!(signal & SIGNAL_MORE_TO_DO) || doc_count >= limit) break;
    }
    cursor->position = FirstRow();
    Append(collection, link);
}

void tavix_collection::Append(TavixCollection *collection, const NOTELINK *source) {
    link = *source;
    owner = collection;
    collection->DocCount += doc_count;
    if (collection->EntryTail) collection->EntryTail->next = this;
    else collection->EntryHead = this;
    collection->EntryTail = this;
    indent_level = 0;
    collection->IndexEntryUnid(this);
}

tavix_collection::~tavix_collection() {
    if (owner) owner->UnindexEntryUnid(this);  // an owner may empty its list entry by entry
    if (flags & COLL_ANNOTATED) {
        delete static_cast<collection_annotation *>(data);
    } else if ((flags & COLL_VIEW_CURSOR) && data) {
        auto *cursor = static_cast<view_cursor *>(data);
        if (cursor->view) NIFCloseCollection(cursor->view);
        delete cursor;
    }
    data = nullptr;
    flags = 0;
    doc_count = 0;
}

int tavix_collection::Annotate() {
    if (!(flags & COLL_DOCUMENT)) return 0;
    if (flags & COLL_ANNOTATED) return 1;
    data = new collection_annotation{};
    flags |= COLL_ANNOTATED;
    return 1;
}

tavix_collection *tavix_collection::GetNext(int first, int single) {
    // Passing on: the following entry, read as a first read. A document entry passes on
    // too when it is not read first, so a view cursor after it starts its rows over.
    for (tavix_collection *entry = this; entry; entry = entry->next, first = 1) {
        if (entry->flags & COLL_DOCUMENT) {
            if (first) return entry;
            continue;
        }
        if ((entry->flags & COLL_VIEW_CURSOR) && entry->data && entry->ReadRow(first, single)) return entry;
    }
    return nullptr;
}

// One row of the cursor into link; false when the view, a read or the row limit ends it.
// The collection's look-up by UNID follows the Note the row leaves.
bool tavix_collection::ReadRow(int first, int single) {
    if (owner) owner->UnindexEntryUnid(this);
    const bool read = ReadRowNote(first, single);
    if (owner) owner->IndexEntryUnid(this);
    return read;
}

bool tavix_collection::ReadRowNote(int first, int single) {
    auto *cursor = static_cast<view_cursor *>(data);
    for (;;) {
        LeadingWord(link.Note) = 0;
        if (first) cursor->rows_read = 0;
        else if (cursor->row_limit && cursor->rows_read >= cursor->row_limit) return false;
        if (first && !cursor->start_marker) cursor->position = FirstRow();

        DHANDLE buffer = 0;
        WORD length = 0;
        DWORD returned = 0;
        const STATUS status = NIFReadEntries(cursor->view, &cursor->position, NAVIGATE_NEXT, first ? 0 : 1,
                                             NAVIGATE_NEXT, 1, READ_MASK_NOTEUNID, &buffer, &length, nullptr,
                                             &returned, nullptr);
        bool found = false;
        if (!status && buffer && returned && length >= sizeof(UNID)) {
            if (const void *row = OSLockObject(buffer)) {
                std::memcpy(&link.Note, row, sizeof(UNID));
                OSUnlockObject(buffer);
                ++cursor->rows_read;
                found = true;
            }
        }
        if (buffer) OSMemFree(buffer);
        if (!found) return false;
        if (single || LeadingWord(link.Note) != 0) return true;
        first = 0;  // a category row, skipped when asked
    }
}
