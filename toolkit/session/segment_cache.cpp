// The named segment cache of the session and its one-segment buffer.
#include "toolkit/session/segment_cache.h"

#include <cstring>
#include <new>

#include "toolkit/session/pool.h"
#include "zvp/charset.h"
#include "zvp/item.h"
#include "zvp/status.h"


namespace {

constexpr WORD kTranslateFromLMBCS = 144;
constexpr BYTE kUnicodeGroup = 20;
// LMBCS bytes translated at once: no output set makes more than eight bytes of one, so
// the output of a piece stays within the 65,535 bytes one translation can report.
constexpr WORD kTranslatePiece = 8000;

// A name as the cache keeps it: at most 15 characters.
struct CacheName {
    char text[CACHE_NAME_SIZE];
    explicit CacheName(const char *name) {
        // strncpy adds no NUL when the name fills the space, hence the explicit one below, and it
        // zero-fills after a shorter name. Longer names that agree in their first 15 characters
        // address the same segments.
        std::strncpy(text, name, CACHE_NAME_SIZE - 1);
        text[CACHE_NAME_SIZE - 1] = '\0';
    }
    bool matches(const cachedstuff_info *segment) const { return std::strcmp(segment->name, text) == 0; }
};

bool Named(const char *name) { return name && *name; }

// Source bytes of one translation: at most kTranslatePiece, ended after a whole LMBCS
// character when the text goes on (the whole piece when it cannot be measured).
WORD WholeCharacters(const BYTE *text, DWORD length, NLS_PINFO lmbcs) {
    if (length <= kTranslatePiece) return static_cast<WORD>(length);
    WORD chars = 0, bytes = 0;
    // The last character of the piece may be cut, so it is left for the next one: if 5000
    // characters are counted, the bytes of the first 4999 are taken. Requiring more than one
    // character and a byte count above zero makes sure the caller moves forward.
    if (lmbcs && NLS_string_chars(text, kTranslatePiece, &chars, lmbcs) == NLS_SUCCESS && chars > 1 &&
        NLS_string_bytes(text, static_cast<WORD>(chars - 1), &bytes, lmbcs) == NLS_SUCCESS && bytes > 0 &&
        bytes <= kTranslatePiece)
        return bytes;
    return kTranslatePiece;
}

DWORD StandardCapacity(const CacheName &name) {
    return std::strcmp(name.text, "ActOnText") == 0 ? CACHE_ACTONTEXT_SIZE : CACHE_SEGMENT_SIZE;
}

}  // namespace

// Adds an empty, unsealed segment even if the name already has some, since several segments
// together can hold one value. Returns null if storage cannot be had, with the list unchanged.
cachedstuff_info *ZADLsiSession::CreateCachedStuff(DWORD capacity, const char *name) {
    if (!priv || !Named(name) || capacity == 0) return nullptr;
    CacheName key(name);
    // A one-byte request would get the pool's shared empty string, which every holder of
    // an empty text reads: a segment is always storage of its own.
    DWORD request = capacity < 2 ? 2 : capacity;
    tavix_allocation *block = TavixAllocate(this, CACHE_SEGMENT_LINE, key.text, request, 1);
    if (block && block->size < capacity) {  // the pool's largest block is smaller
        TavixDeallocate(this, block);
        return nullptr;
    }
    if (!block || !block->data) {
        if (block) TavixDeallocate(this, block);
        return nullptr;
    }
    auto *segment = new (std::nothrow) cachedstuff_info{};
    if (!segment) {
        TavixDeallocate(this, block);
        return nullptr;
    }
    // The requested capacity is recorded, not the enlarged request: a capacity of 1 gets two bytes
    // of storage but accepts one byte of data.
    segment->capacity = capacity;
    std::memcpy(segment->name, key.text, sizeof segment->name);
    // Just the data pointer is kept, not the block, which is why the cleanup methods release by
    // pointer.
    segment->data = block->data;
    // New segments go to the end, because the reading methods join a name's segments in list
    // order.
    cachedstuff_info **at = &priv->cache_list;
    while (*at) at = &(*at)->next;
    *at = segment;
    return segment;
}

// Returns the number of bytes stored, without the added NUL. It is less than length when an
// allocation fails part way, and what was stored by then remains in the cache.
DWORD ZADLsiSession::CopyToCachedStuff(DWORD length, const char *name, const void *source, WORD kind) {
    if (!priv || !Named(name) || !source || length == 0) return 0;
    CacheName key(name);
    const BYTE *bytes = static_cast<const BYTE *>(source);

    if (kind != CACHE_KIND_APPENDED) {
        // A one-piece value closes the name's earlier segments and is kept with a NUL.
        for (cachedstuff_info *s = priv->cache_list; s; s = s->next)
            if (key.matches(s)) s->sealed = 1;
        // With the largest DWORD, length + 1 would wrap to 0. That case, like a failed single
        // allocation, continues below and is spread over standard segments, without the NUL and
        // without recording kind.
        if (length < 0xFFFFFFFFu) {
            if (cachedstuff_info *s = CreateCachedStuff(length + 1, key.text)) {
                std::memcpy(s->data, bytes, length);
                s->data[length] = 0;
                s->used = length + 1;
                s->sealed = 1;
                s->kind = kind;
                return length;
            }
        }
    }

    cachedstuff_info *current = nullptr;
    // The search runs on to the last open segment, because filling an earlier one would place the
    // new bytes ahead of data added later.
    for (cachedstuff_info *s = priv->cache_list; s; s = s->next)
        if (key.matches(s) && !s->sealed) current = s;
    if (!current || current->used >= current->capacity) current = CreateCachedStuff(StandardCapacity(key), key.text);

    DWORD stored = 0;
    while (current) {
        // The list is shared by all names, so the walk can meet segments of other names, sealed
        // ones or full ones, and passes over them.
        if (!current->sealed && key.matches(current) && current->data && current->used < current->capacity) {
            // With capacity 100, used 90 and 25 bytes to store, 10 go here and the other 15 into
            // the next open segment.
            DWORD n = current->capacity - current->used;
            if (n > length - stored) n = length - stored;
            std::memcpy(current->data + current->used, bytes + stored, n);
            current->used += n;
            stored += n;
            if (stored == length) break;
        }
        // A new segment is made only at the end of the list. If that fails, current becomes null
        // and the loop ends with a short count.
        current = current->next ? current->next : CreateCachedStuff(StandardCapacity(key), key.text);
    }
    return stored;
}

// Joins the name's segments in list order and cuts at maximum. No NUL is added here; the one kept
// with a one-piece value is copied like any other byte.
DWORD ZADLsiSession::CopyFromCachedStuff(DWORD maximum, const char *name, void *target) {
    if (!priv || !target || maximum == 0 || !Named(name)) return 0;
    CacheName key(name);
    BYTE *out = static_cast<BYTE *>(target);
    DWORD copied = 0;
    for (cachedstuff_info *s = priv->cache_list; s && copied < maximum; s = s->next) {
        if (!key.matches(s) || !s->capacity || !s->used || !s->data) continue;
        DWORD n = s->used < maximum - copied ? s->used : maximum - copied;
        std::memcpy(out + copied, s->data, n);
        copied += n;
    }
    return copied;
}

// Finds or creates an open segment with at least room free bytes. It does not change used, so
// until used is raised the same space can be handed out again.
cachedstuff_info *ZADLsiSession::GetCacheBuffer(DWORD room, const char *name) {
    if (!priv || !Named(name) || room == 0) return nullptr;
    CacheName key(name);
    cachedstuff_info *found = nullptr;
    // used is compared with capacity before the subtraction, which is unsigned and would otherwise
    // wrap to a huge free space.
    for (cachedstuff_info *s = priv->cache_list; s; s = s->next)
        if (key.matches(s) && !s->sealed && s->data && s->used <= s->capacity && s->capacity - s->used >= room)
            found = s;
    if (found) return found;
    DWORD capacity = StandardCapacity(key);
    // A room above the standard size is raised to CACHE_SEGMENT_SIZE, or to room itself if that is
    // larger, so one contiguous piece can hold it.
    if (capacity < room) capacity = room < CACHE_SEGMENT_SIZE ? CACHE_SEGMENT_SIZE : room;
    return CreateCachedStuff(capacity, key.text);
}

// Passing null starts at the head, and passing the last result continues after it. That segment
// must still exist, so fetch the next one before removing it.
cachedstuff_info *ZADLsiSession::GetNextCache(const char *name, cachedstuff_info *segment) {
    if (!priv || !Named(name)) return nullptr;
    CacheName key(name);
    for (cachedstuff_info *s = segment ? segment->next : priv->cache_list; s; s = s->next)
        if (key.matches(s)) return s;
    return nullptr;
}

DWORD ZADLsiSession::LengthOfCachedStuff(const char *name) {
    if (!priv || !Named(name)) return 0;
    CacheName key(name);
    // The sum includes the NUL of a one-piece value: five bytes stored that way count as six.
    DWORD total = 0;
    for (cachedstuff_info *s = priv->cache_list; s; s = s->next)
        if (key.matches(s)) total += s->used;
    return total;
}

// A segment that holds no bytes yet also counts as existing.
int ZADLsiSession::CachedStuffExists(const char *name) { return GetNextCache(name, nullptr) ? 1 : 0; }

// A null name removes the segments of all names, while an empty name removes nothing.
void ZADLsiSession::CleanUpCachedStuff(const char *name) {
    if (!priv) return;
    if (name && !*name) return;
    CacheName key(name ? name : "");
    // at is the link that leads to the current segment. After a removal it stays in place, now
    // leading to the following segment, so adjacent matches are not skipped.
    cachedstuff_info **at = &priv->cache_list;
    while (cachedstuff_info *s = *at) {
        if (name && !key.matches(s)) {
            at = &s->next;
            continue;
        }
        *at = s->next;
        // The data goes first, since its pointer is lost once the segment is deleted.
        TavixDeallocatePtr(this, s->data);
        delete s;
    }
}

void ZADLsiSession::CleanUpPartialCachedStuff(cachedstuff_info *segment) {
    if (!priv || !segment) return;
    // The segment is looked up by address before it is touched, so a pointer that is not in this
    // session's list is ignored. Other segments of the same name remain.
    for (cachedstuff_info **at = &priv->cache_list; *at; at = &(*at)->next) {
        if (*at == segment) {
            *at = segment->next;
            TavixDeallocatePtr(this, segment->data);
            delete segment;
            return;
        }
    }
}

DWORD ZADLsiSession::CopyFromCachedStuffToField(const char *name, NOTEHANDLE note, const char *itemName) {
    if (!priv || !note || !Named(name) || !itemName) return 0;
    CacheName key(name);
    WORD nameLen = static_cast<WORD>(strnlen(itemName, 0xFFFF));
    DWORD total = 0;
    for (cachedstuff_info *s = priv->cache_list; s; s = s->next) {
        if (!key.matches(s) || !s->capacity || !s->used || !s->data) continue;
        // Each segment becomes an item of its own under the same item name. On failure the items
        // already appended stay in the note, and the returned total covers just those.
        if (NSFItemAppend(note, 0, itemName, nameLen, TYPE_TEXT, s->data, s->used) != NOERROR) break;
        total += s->used;
    }
    return total;
}

DWORD ZADLsiSession::TranslateFromCachedStuff(DWORD maximum, const char *name, void *target, WORD charset) {
    NLS_PINFO info = nullptr;
    // The character set is loaded before the other arguments are checked. From here on each path
    // must reach the unload at the end, so the loops stop through full and break instead of
    // returning.
    if (NLS_load_charset(charset, &info) != NLS_SUCCESS) return 0;
    BYTE *out = static_cast<BYTE *>(target);
    DWORD written = 0;
    bool full = false;
    if (priv && out && maximum && Named(name)) {
        CacheName key(name);
        for (cachedstuff_info *s = priv->cache_list; s && !full && written < maximum; s = s->next) {
            if (!key.matches(s) || !s->capacity || !s->used || !s->data) continue;
            // A segment goes through in pieces of whole characters, small enough that no
            // output set can grow one past what a single translation may write.
            const BYTE *src = s->data;
            DWORD left = s->used < s->capacity ? s->used : s->capacity;
            while (left && written < maximum) {
                WORD piece = WholeCharacters(src, left, priv->lmbcs_cls);
                DWORD room = maximum - written;
                // outLen goes in as the space available and comes back as the bytes written. It is
                // a WORD, so a room of 100,000 is offered as 65,535.
                WORD outLen = static_cast<WORD>(room < 0xFFFF ? room : 0xFFFF);
                // The platform writes whole characters only and cuts what does not fit.
                NLS_STATUS status = NLS_translate(src, piece, out + written, &outLen, kTranslateFromLMBCS, info);
                // A buffer that is too small still yields usable output, which is counted below
                // before the loops stop. Any other error ends the translation with what was
                // written earlier.
                if (status != NLS_SUCCESS && status != NLS_BUFFER_TOO_SMALL) {
                    full = true;
                    break;
                }
                written += outLen;
                // The NUL is not counted in the result, and the next piece overwrites it. Output
                // that fills maximum exactly has none.
                if (written < maximum) out[written] = 0;
                if (status == NLS_BUFFER_TOO_SMALL) {
                    full = true;
                    break;
                }
                src += piece;
                left -= piece;
            }
        }
    }
    NLS_unload_charset(info);
    return written;
}

int ZADLsiSession::MultibyteCharactersInCachedStuff(const char *name, int includeSealed) {
    if (!priv || !Named(name)) return 0;
    CacheName key(name);
    for (cachedstuff_info *s = priv->cache_list; s; s = s->next) {
        // The choice goes by kind and not by the sealed flag: a segment of any other kind than
        // CACHE_KIND_APPENDED is examined only when includeSealed is set.
        if (!key.matches(s) || !s->data || (s->kind != CACHE_KIND_APPENDED && !includeSealed)) continue;
        const BYTE *p = s->data;
        const BYTE *end = s->data + (s->used < s->capacity ? s->used : s->capacity);
        while (p < end) {
            // Control bytes are not skipped here, because LMBCS uses some of them to introduce
            // longer characters, so they must be measured.
            if (*p >= 0x20 && *p < 0x80) {  // plain ASCII is one byte in LMBCS
                ++p;
                continue;
            }
            // Measure a character cut by the end of the data from a padded copy.
            BYTE tail[4] = {0};
            const BYTE *at = p;
            if (end - p < 4) {
                std::memcpy(tail, p, static_cast<size_t>(end - p));
                at = tail;
            }
            WORD bytes = 0;
            // Characters that begin with a byte up to 3 or with kUnicodeGroup are stepped over at
            // their measured length but do not count, even if they take several bytes. Neither do
            // single bytes from 0x80 up.
            if (NLS_string_bytes(at, 1, &bytes, priv->lmbcs_cls) == NLS_SUCCESS && bytes > 1 && *p > 3 &&
                *p != kUnicodeGroup)
                return 1;
            // If nothing was measured, one byte is skipped so that the loop always advances. A cut
            // character can carry p beyond end, which the loop condition accepts as finished.
            p += bytes ? bytes : 1;
        }
    }
    return 0;
}

// Hands out the session's own buffer, not a copy, so whatever is written through it is what
// CopyFromOneSegBuffer later reads.
BYTE *ZADLsiSession::GetOneSegBuffer() { return priv ? priv->one_seg_buffer : nullptr; }

// Copies all of length or nothing: a length above ONE_SEG_COPY_MAX is refused rather than
// shortened. The buffer has no fill count, so the caller must know how many bytes are meaningful.
int ZADLsiSession::CopyFromOneSegBuffer(WORD length, void *target) {
    if (!priv || !target || length == 0 || length > ONE_SEG_COPY_MAX) return 0;
    std::memcpy(target, priv->one_seg_buffer, length);
    return 1;
}
