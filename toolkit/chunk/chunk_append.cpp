// Appending the records of another source at a rewrite's output position: the source is
// chosen and loaded by the action, then every record is made valid in its new home on its
// way through the record writer. Paragraph-definition ids are matched to equal
// definitions of the target or moved above the target's base, font faces follow the
// merged font table, paragraph margins are fitted to the table cell being written,
// doclinks by number become self-contained, OLE objects and attachments follow to the
// target note, and fields are written anew.
#include "toolkit/chunk/chunk_append.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "toolkit/api/rtchunk.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/chunk/chunk_engine.h"
#include "toolkit/chunk/paragraph_defs.h"
#include "toolkit/chunk/record_relink.h"
#include "toolkit/chunk/record_view.h"
#include "toolkit/chunk/table_rows.h"
#include "toolkit/chunk/target_types.h"
#include "toolkit/records/body_context.h"
#include "toolkit/records/record_generators.h"
#include "toolkit/records/record_writer.h"
#include "toolkit/session/db_helpers.h"
#include "toolkit/session/pool.h"
#include "toolkit/session/properties.h"
#include "zvp/cdrecords.h"
#include "zvp/memory.h"
#include "zvp/note.h"
#include "zvp/ods.h"
#include "zvp/status.h"

namespace {

// Runs one append from source choice to the last written record. AppendChunk picks and loads the
// source, then hands each node to AppendChunk_OneCDRecord, which works on a copy: paragraph ids
// first, then image sizes or row handling, then WriteRecord, then ConvertRecord for what the
// writer must not take as it is. The steps share the chunk_context, the process-wide id map and
// the session's face map, so AppendChunk clears the id map at the start and the face map marker on
// the way out. The node must be set before a record is handled, because paragraph references and
// fields look at its neighbours in the list.
enum : WORD {
    kRow = 2355,
    kOtherChunk = 2356,
    kItem = 2357,
    kSubform = 2358,
    kLinkMatching = 2386,
    kSort = 2396,
    kImageResource = 2424,
    kForm = 2808,
    kPage = 2809,
};

constexpr STATUS kNoChunk = 1028;
// Byte offset of the id word in definition and hide records; a paragraph reference has its id at
// byte 2 instead.
constexpr WORD kPabIdAt = 4;
constexpr WORD kPabLeft = 14, kPabRight = 16, kPabFirst = 18, kPabFlags = 62;
// Added to the left and first-line margins of a bullet or numbered paragraph fitted to a cell, on
// top of the cell's own left margin.
constexpr WORD kListIndent = 480;
constexpr WORD kListFlags = 0x0400 | 0x1000;  // bullet, numbered list
// Faces below this number are never looked up in the face map.
constexpr BYTE kFirstMappedFace = 5;
// A map entry whose target is this number or more is passed over.
constexpr BYTE kMappedFaceLimit = 200;
constexpr DWORD kFieldBlockSize = 65406;
constexpr WORD kFieldBlockType = 0x8000;

// Where records of a signature carry their FONTID.
struct font_field {
    WORD signature;
    WORD offset;
};
// The byte at each offset is also the face, the part that MapFace replaces. A signature missing
// here gets no face mapping and reads as font 0 in RecordWithFontID.
constexpr font_field kFontFields[] = {
    {SIG_CD_TEXT, 4},       {SIG_CD_RTLTEXT, 4},       {SIG_CD_KEYWORD, 4},     {SIG_CD_TEXTEFFECT, 4},
    {SIG_CD_BAR, 8},        {SIG_CD_CAPTION, 8},       {SIG_CD_EMBEDDEDVIEW, 8}, {SIG_CD_BUTTON, 12},
    {SIG_CD_LAYOUTTEXT, 12}, {SIG_CD_LAYOUTFIELD, 12}, {SIG_CD_PLACEHOLDER, 16}, {SIG_CD_FIELD, 20},
    {SIG_CD_HEADERFOOTER, 40}, {SIG_CD_STYLENAME, 48}, {SIG_CD_TABLEDATAEXTENSION, 48},
};

int FontOffset(WORD signature) {
    for (const font_field &f : kFontFields)
        if (f.signature == signature) return f.offset;
    // Minus one means that the signature has no FONTID; callers test for it before they index the
    // record.
    return -1;
}

// The paragraph-id remap of one append: source id to target id, first match wins. It
// grows as needed, so an incoming definition never keeps an id that collides with one of
// the target's. Process-wide like the rest of the append state: one append at a time.
struct pab_pair {
    WORD from;
    WORD to;
};
std::vector<pab_pair> gPabMap;

// Leaves the output untouched on a miss, so callers must test the result before they use it.
bool MappedId(WORD id, WORD *to) {
    for (const pab_pair &p : gPabMap)
        if (p.from == id) {
            *to = p.to;
            return true;
        }
    return false;
}

// With replace set, the pair that MappedId would find is changed in place. Otherwise the new pair
// goes to the end, where an earlier pair for the same id still hides it.
void SetMapping(WORD from, WORD to, bool replace) {
    if (replace)
        for (pab_pair &p : gPabMap)
            if (p.from == from) {
                p.to = to;
                return;
            }
    gPabMap.push_back({from, to});
}

// Stores the low byte first, so 0x0102 becomes 02 01, and needs no alignment. It checks no bounds;
// the caller must know that two bytes are there.
void PutWord(BYTE *record, DWORD at, WORD value) {
    record[at] = static_cast<BYTE>(value);
    record[at + 1] = static_cast<BYTE>(value >> 8);
}

// Decides whether cell fitting, face mapping and conversions apply. A row action counts only with
// a nonzero p3, and the sort action does not count, so its records skip all three.
bool IsAppending(const chunk_context *c) {
    switch (c->action) {
    case kOtherChunk:
    case kItem:
    case kSubform:
    case kLinkMatching:
    case kImageResource:
    case kForm:
    case kPage: return true;
    case kRow: return c->p3 != 0;
    default: return false;
    }
}

// The other half of the row action: for a row exactly one of RowMode and IsAppending holds.
bool RowMode(const chunk_context *c) { return c->action == kRow && c->p3 == 0; }

// ---- The source ----

struct append_source {
    DBHANDLE db = NULLHANDLE;
    // Borrowed from an item or the session unless design is set; only then does ReleaseSource
    // close it.
    NOTEHANDLE note = NULLHANDLE;
    // Points into an item, the context, the session or a literal and is not copied, so the owner
    // must outlive the append.
    const char *item_name = nullptr;
    bool design = false;      // a design note this append opened
    body_context *loaded = nullptr;  // a body this append loaded
    // Either the same pointer as loaded or the target's own cached body, which ReleaseSource must
    // leave alone.
    body_context *body = nullptr;    // the records walked
};

const char *DesignPattern(WORD action) {
    switch (action) {
    case kImageResource: return "+i";
    case kForm: return "-UW";
    case kPage: return "+W";
    // Reached for the subform action, the remaining one that opens a design note.
    default: return "+U";
    }
}

STATUS OpenDesignNote(TavixRTChunk *chunk, chunk_context *c, append_source *s) {
    TavixRTItem *item = chunk->item;
    // An empty name is passed on as null, the same as a missing one.
    const char *name = c->str1 && c->str1[0] ? c->str1 : nullptr;
    s->db = item->db_handle;
    const STATUS status =
        OpenNoteInDB(c->session, item->db_handle, item->note_id, name, DesignPattern(c->action), nullptr, &s->note, 0,
                     item->AutoDecrypt, reinterpret_cast<ENCRYPTION_KEY *>(item->attachment_key));
    chunk->status = status;
    if (status) {
        // Drops whatever the failed open left in the handle, so that AppendChunk sees no note.
        s->note = NULLHANDLE;
        return status;
    }
    // Set only after a successful open, because this flag is what makes ReleaseSource close the
    // note.
    s->design = true;
    s->item_name = c->action == kImageResource ? "$ImageData" : "$Body";
    return NOERROR;
}

// Steps 2 and 3: the source note and item, and the font-table merge.
STATUS ChooseSource(TavixRTChunk *chunk, chunk_context *c, append_source *s) {
    TavixRTItem *target = c->chunk->item;
    _internal_SESS *priv = c->session->priv;
    switch (c->action) {
    case kRow:
    case kSort:
        // Rows and sorting read the chunk's own item and return early, so they skip the font-table
        // merge and the note check at the end.
        if (!chunk) return kNoChunk;
        chunk->status = 0;
        s->db = chunk->item->db_handle;
        s->note = chunk->item->Handle;
        s->item_name = chunk->item->item_name;
        return NOERROR;
    case kOtherChunk: {
        TavixRTChunk *other = c->other_chunk;
        if (!other || !other->item) return kNoChunk;
        s->db = other->item->db_handle;
        s->note = other->item->Handle;
        s->item_name = other->item->item_name;
        break;
    }
    case kItem:
    case kLinkMatching:
        s->db = priv->copy_db;
        s->note = priv->copy_note;
        // The item action prefers the session's copy item, then str1, then Body. Link matching
        // takes str1 or nothing, and without a name it ends in kNoChunk below.
        s->item_name = c->action == kItem && priv->copy_item && priv->copy_item[0] ? priv->copy_item
                       : c->str1 && c->str1[0]                                     ? c->str1
                       : c->action == kItem                                        ? "Body"
                                                                                   : nullptr;
        break;
    case kImageResource:
    case kForm:
    case kPage:
    case kSubform:
        if (!chunk || !chunk->item) return kNoChunk;
        if (const STATUS status = OpenDesignNote(chunk, c, s)) return status;
        break;
    // Another action leaves the note null with no error, and AppendChunk then returns success
    // without writing a record.
    default: return NOERROR;
    }
    if (!s->note || !s->item_name) return kNoChunk;
    // If the merge fails after a design note was opened, the note is still recorded in the source,
    // and AppendChunk closes it through ReleaseSource.
    return target->MergeFontTables(s->note);
}

// Step 4: the paragraph-definition offset and image.
void SetParagraphStart(chunk_context *c, WORD base) {
    switch (c->action) {
    case kRow:
        // Row actions keep the offset of 0 that AppendChunk set, which turns paragraph-id mapping
        // off for them.
        if (RowMode(c)) ResetRowAppend(c);
        return;
    case kSort:
    case kImageResource: return;
    default: break;
    }
    // With a base of 20 the offset is 21 and source id 3 becomes 24, clear of the target's ids up
    // to 20. A base of 0 gives offset 0, and then no ids are mapped.
    c->pab_offset = base ? static_cast<WORD>(base + 1) : 0;
    // A nonzero p2 carries on from the saved definition; otherwise the appended text starts from
    // the default one.
    if ((c->action == kOtherChunk || c->action == kItem) && c->p2)
        std::memcpy(c->writer.pabdef_image, c->saved_pabdef, CHUNK_PAB_IMAGE);
    else
        ResetAppendParagraphImage(c);
}

// Database, note and item name must all agree, the name without regard to case.
bool SameItem(const append_source &s, const TavixRTItem *item) {
    return s.db == item->db_handle && s.note == item->Handle && item->item_name &&
           strcasecmp(s.item_name, item->item_name) == 0;
}

// Step 6: the target's own loaded records, or the source loaded for this append.
STATUS LoadSource(chunk_context *c, append_source *s) {
    TavixRTItem *target = c->chunk->item;
    if (SameItem(*s, target)) {
        // Loaded at most once and kept on the target, so later appends from the same item reuse
        // it.
        if (!target->priv->current_body)
            target->priv->current_body =
                StoreItemsAndRecords(target, 0, target->priv->record_filter, nullptr, 0, 0, NULLHANDLE, nullptr);
        s->body = target->priv->current_body;
        return NOERROR;
    }
    // Naming the note and item makes this a separate body that belongs to this append, to be freed
    // by ReleaseSource.
    s->loaded = StoreItemsAndRecords(target, 0, target->priv->record_filter, nullptr, 0, 0, s->note, s->item_name);
    s->body = s->loaded;
    return NOERROR;
}

// Frees only what this append loaded or opened, so it can be called on the failure path too,
// before anything was loaded. The body's contents are cleaned up before its block is freed, and
// the cleared fields make a second call do nothing.
void ReleaseSource(chunk_context *c, append_source *s) {
    if (s->loaded) {
        CleanupBodyContext(c->session, s->loaded);
        TavixDeallocatePtr(c->session, s->loaded);
        s->loaded = nullptr;
    }
    if (s->design && s->note) NSFNoteClose(s->note);
    s->note = NULLHANDLE;
}

// ---- Paragraph ids ----

// The first definition of the target's loaded records equal to this one, or NULL.
const record_storage *EqualTargetDefinition(chunk_context *c, const BYTE *definition, DWORD length) {
    body_context *body = c->chunk->item->priv->current_body;
    // Both sides are compared as zero-filled images of one size, so a short definition compares
    // with zeros in its missing tail instead of reading past its end.
    BYTE wanted[CHUNK_PAB_IMAGE] = {};
    std::memcpy(wanted, definition, std::min<DWORD>(length, CHUNK_PAB_IMAGE));
    for (const record_storage *n = GetNextCDRecord(body, nullptr); n; n = n->next) {
        // A record shorter than the structure is no candidate for a match.
        if (n->signature != SIG_CD_PABDEFINITION || n->length < CDPABDEFINITION_SIZE) continue;
        BYTE other[CHUNK_PAB_IMAGE] = {};
        std::memcpy(other, n->data, std::min<DWORD>(n->length, CHUNK_PAB_IMAGE));
        if (CompareParagraphs(c->session, reinterpret_cast<const CDPABDEFINITION *>(wanted),
                              reinterpret_cast<const CDPABDEFINITION *>(other), 1))
            return n;
    }
    return nullptr;
}

// A definition of the source takes the id of an equal target definition, or its own id
// moved above the target's base.
WORD MapDefinition(chunk_context *c, const BYTE *definition, DWORD length) {
    // Source id 3 whose definition equals the target's definition 12 is mapped to 12; with no
    // equal one and an offset of 21 it is mapped to 24. The caller stores the result in the
    // record.
    const WORD id = RecordWord(definition, length, kPabIdAt);
    if (const record_storage *equal = EqualTargetDefinition(c, definition, length)) {
        const WORD to = NodeWord(equal, kPabIdAt);
        // Replacing matters when the source defines an id again: if 3 was mapped to 24 and its new
        // definition equals target 12, later references must go to 12. References already written
        // keep 24.
        SetMapping(id, to, true);
        return to;
    }
    const WORD to = static_cast<WORD>(id + c->pab_offset);
    SetMapping(id, to, false);
    return to;
}

// Changes nothing when the record is too short for the id or the id has no mapping.
void MapIdAt(BYTE *record, DWORD length, DWORD at) {
    WORD to;
    if (at + 2 <= length && MappedId(RecordWord(record, length, at), &to)) PutWord(record, at, to);
}

// A reference whose definition the map does not know: the definition before it in the
// source is matched or written with a moved id; a leading reference without one gets the
// appended text's default definition.
STATUS MapReference(chunk_context *c, BYTE *reference, DWORD length) {
    const WORD id = RecordWord(reference, length, 2);
    WORD to;
    if (MappedId(id, &to)) {
        PutWord(reference, 2, to);
        return NOERROR;
    }
    const record_storage *definition = nullptr;
    // Needed when a range starts after the definition: with the definition at sequence 4 and the
    // range at 6, record 4 was skipped unmapped. Searching backwards finds the nearest definition,
    // the one in force at this reference.
    for (const record_storage *n = c->node ? c->node->prev : nullptr; n; n = n->prev)
        if (n->signature == SIG_CD_PABDEFINITION && NodeWord(n, kPabIdAt) == id) {
            definition = n;
            break;
        }
    if (definition) {
        if (const record_storage *equal = EqualTargetDefinition(c, definition->data, definition->length)) {
            to = NodeWord(equal, kPabIdAt);
            SetMapping(id, to, false);
        } else {
            BYTE copy[CHUNK_PAB_IMAGE] = {};
            // A short definition is padded with zeros to the full structure and a long one is cut
            // to the image; the length word is then set to agree.
            const DWORD size = std::clamp<DWORD>(definition->length, CDPABDEFINITION_SIZE, CHUNK_PAB_IMAGE);
            std::memcpy(copy, definition->data, std::min<DWORD>(definition->length, CHUNK_PAB_IMAGE));
            PutWord(copy, 2, static_cast<WORD>(size));
            to = static_cast<WORD>(id + c->pab_offset);
            PutWord(copy, kPabIdAt, to);
            // Written now because the caller writes the reference only after this returns, and a
            // definition has to precede its reference. The mapping is stored only once the write
            // has succeeded, so later references do not write it again.
            if (const STATUS status = CopyCDUpdated(copy, SIG_CD_PABDEFINITION, size, &c->writer)) return status;
            SetMapping(id, to, false);
        }
        PutWord(reference, 2, to);
        return NOERROR;
    }
    // Applies only to a reference that is the very first record of the source. Any other reference
    // without a definition keeps its id.
    if (c->node && c->node->sequence == 1) {
        // The default definition under a moved id, so that it redefines none of the
        // target's paragraphs.
        to = static_cast<WORD>(id + c->pab_offset);
        BYTE image[CHUNK_PAB_IMAGE];
        // The id is changed in a copy, which leaves the writer's own image as it was.
        std::memcpy(image, c->writer.pabdef_image, CHUNK_PAB_IMAGE);
        const DWORD size = std::clamp<DWORD>(RecordWord(image, CHUNK_PAB_IMAGE, 2), CDPABDEFINITION_SIZE,
                                             CHUNK_PAB_IMAGE);
        PutWord(image, kPabIdAt, to);
        if (const STATUS status = CopyCDUpdated(image, SIG_CD_PABDEFINITION, size, &c->writer)) return status;
        SetMapping(id, to, false);
        PutWord(reference, 2, to);
    }
    return NOERROR;
}

// Step 4: the ids the record carries, in the changeable copy.
STATUS MapParagraphIds(chunk_context *c, BYTE *record, WORD signature, DWORD length) {
    switch (signature) {
    case SIG_CD_PABFORMULAREF:
        // This record carries two paragraph ids, and each is mapped on its own.
        MapIdAt(record, length, 2);
        MapIdAt(record, length, 4);
        return NOERROR;
    case SIG_CD_STYLENAME: MapIdAt(record, length, 8); return NOERROR;
    case SIG_CD_PABHIDE: MapIdAt(record, length, kPabIdAt); return NOERROR;
    case SIG_CD_PABDEFINITION:
        if (length >= CDPABDEFINITION_SIZE) PutWord(record, kPabIdAt, MapDefinition(c, record, length));
        return NOERROR;
    // May write a definition to the output ahead of the record being mapped.
    case SIG_CD_PABREFERENCE: return length >= 4 ? MapReference(c, record, length) : NOERROR;
    default: return NOERROR;
    }
}

// Step 5: an image resource takes the size and wrapping its properties ask for.
void SizeImageResource(chunk_context *c, BYTE *record, WORD signature, DWORD length) {
    const char *properties = c->image_properties;
    char value[PROPERTY_VALUE_MAX + 1];
    if (signature == SIG_CD_IMAGEHEADER && length >= 14) {
        // A missing or empty property leaves the image's own size. A value above 65535 keeps only
        // its low 16 bits.
        if (ExtractProperty(properties, "ImageWidth=", value) && value[0])
            PutWord(record, 10, static_cast<WORD>(std::strtoul(value, nullptr, 10)));
        if (ExtractProperty(properties, "ImageHeight=", value) && value[0])
            PutWord(record, 12, static_cast<WORD>(std::strtoul(value, nullptr, 10)));
    } else if (signature == SIG_CD_GRAPHIC && length >= 28) {
        record[26] = 1;
        // Matches any value that starts with WRAP in either case. The flag is only added; other
        // values leave it as the source had it.
        if (ExtractProperty(properties, "WrapText=", value) && strncasecmp(value, "WRAP", 4) == 0)
            record[27] = static_cast<BYTE>(record[27] | CDGRAPHIC_FLAG_SPANSLINES);
    }
}

// ---- Fields ----

BYTE **FieldBuffer(_internal_RTCHUNK *priv, int index) {
    // The order here must agree with FieldBufferIndex and with field_handles, since one index
    // serves all three. The address is returned so that callers can also set the pointer.
    BYTE **buffers[RTCHUNK_FIELD_BLOCKS] = {&priv->field_record, &priv->extfield_record, &priv->ext2field_record,
                                            &priv->control_record, &priv->idname_record};
    return buffers[index];
}

int FieldBufferIndex(WORD signature) {
    switch (signature) {
    case SIG_CD_FIELD: return 0;
    case SIG_CD_EXTFIELD: return 1;
    case SIG_CD_EXT2FIELD: return 2;
    case SIG_CD_EMBEDDEDCTL: return 3;
    case SIG_CD_IDNAME: return 4;
    default: return -1;
    }
}

void FreeFieldBuffers(_internal_RTCHUNK *priv) {
    for (int i = 0; i < RTCHUNK_FIELD_BLOCKS; ++i) {
        if (priv->field_handles[i]) {
            // The block is unlocked before it is freed. Clearing handle and pointer lets
            // RegenerateField and the end of AppendChunk both call this without freeing twice.
            OSUnlockObject(priv->field_handles[i]);
            OSMemFree(priv->field_handles[i]);
        }
        priv->field_handles[i] = NULLHANDLE;
        *FieldBuffer(priv, i) = nullptr;
    }
}

// A zeroed field buffer; NULL when it cannot be had (the record is then left out).
BYTE *HoldFieldBuffer(_internal_RTCHUNK *priv, int index) {
    // A buffer already held comes back with its contents. That is how extended records met before
    // a field survive until the field is generated.
    if (*FieldBuffer(priv, index)) return *FieldBuffer(priv, index);
    DHANDLE handle = NULLHANDLE;
    if (OSMemAlloc(kFieldBlockType, kFieldBlockSize, &handle)) return nullptr;
    auto *block = static_cast<BYTE *>(OSLockObject(handle));
    if (!block) {
        OSMemFree(handle);
        return nullptr;
    }
    std::memset(block, 0, kFieldBlockSize);
    priv->field_handles[index] = handle;
    *FieldBuffer(priv, index) = block;
    return block;
}

void KeepFieldRecord(_internal_RTCHUNK *priv, const BYTE *record, WORD signature, DWORD length) {
    const int index = FieldBufferIndex(signature);
    // Signatures without a buffer are ignored, so callers may pass any record.
    if (index < 0) return;
    if (BYTE *buffer = HoldFieldBuffer(priv, index))
        std::memcpy(buffer, record, std::min<DWORD>(length, kFieldBlockSize));
}

BYTE MapFace(const ZADLsiSession *session, BYTE face);

// A field of the source is written anew from its records: the extended records met
// before it, the field itself (its face mapped), and the name record that follows it
// before any paragraph or text.
STATUS RegenerateField(chunk_context *c, const BYTE *field, DWORD length) {
    _internal_RTCHUNK *priv = c->chunk->priv;
    KeepFieldRecord(priv, field, SIG_CD_FIELD, length);
    // Byte 20 is the face of the field's FONTID, as in kFontFields. It is mapped here because
    // WriteRecord leaves fields out of its own face mapping.
    if (priv->field_record && length > 20) priv->field_record[20] = MapFace(c->session, priv->field_record[20]);
    // Looks ahead in the list because the field is generated now, before the walk reaches its name
    // record. Stopping at a paragraph or text keeps it from taking the name of a later field.
    for (const record_storage *n = c->node ? c->node->next : nullptr; n; n = n->next) {
        if (n->signature == SIG_CD_PARAGRAPH || IsTextRecord(n->signature)) break;
        if (n->signature == SIG_CD_IDNAME) {
            KeepFieldRecord(priv, n->data, n->signature, n->length);
            break;
        }
    }
    // Records the source did not have get zeroed buffers here, so GenerateField normally finds all
    // five in place.
    for (int i = 0; i < RTCHUNK_FIELD_BLOCKS; ++i) HoldFieldBuffer(priv, i);
    const STATUS status = GenerateField(nullptr, nullptr, 0, c->p4 ? "Raw" : "Copy", c);
    // Done on failure too, so that the next field does not inherit this one's extended records.
    FreeFieldBuffers(priv);
    return status;
}

// ---- Writing ----

BYTE MapFace(const ZADLsiSession *session, BYTE face) {
    const _internal_SESS *map = session->priv;
    // The marker is both the switch and the number of entries; 0 leaves every face alone. With an
    // entry from 7 to 9, face 7 becomes 9 while face 3 is returned unchanged.
    if (face < kFirstMappedFace || !map->face_map_marker) return face;
    // Keeps the search inside the arrays if the count is larger than they are.
    const WORD entries = std::min<WORD>(map->face_map_marker, FONT_FACE_MAP_SIZE);
    for (WORD i = 0; i < entries; ++i)
        if (map->face_map_from[i] == face && map->face_map_to[i] < kMappedFaceLimit) return map->face_map_to[i];
    return face;
}

bool InTable(const writer_context &w) {
    // The level is checked against both bounds before it indexes the arrays. FirstRowDefinition
    // and FitDefinitionToCell index by level unchecked and rely on callers having tested this.
    return w.table_level > 0 && w.table_level < WRITER_LEVELS && w.level_in_table[w.table_level];
}
bool InCell(const writer_context &w) { return InTable(w) && !w.level_no_cell_yet[w.table_level]; }

// Returns the definition kept for the current column, or null when the column is out of range or
// its entry still has id 0, meaning nothing was kept.
const BYTE *FirstRowDefinition(const writer_context &w) {
    const int level = w.table_level;
    if (w.level_column[level] >= WRITER_COLUMNS) return nullptr;
    const BYTE *entry = w.level_columns[level][w.level_column[level]];
    return RecordWord(entry, WRITER_PABDEF_IMAGE, kPabIdAt) ? entry : nullptr;
}

// Cases (c) and (d): a definition inside a table fitted to the cell being written.
void FitDefinitionToCell(const writer_context &w, BYTE *definition, DWORD length) {
    if (length < CDPABDEFINITION_SIZE) return;
    const int level = w.table_level;
    const bool merged = w.level_cell_hidden[level] != 0;
    const bool spans = w.level_cell_spans[level] != 0;
    const WORD list = (RecordWord(definition, length, kPabFlags) & kListFlags) ? kListIndent : 0;
    WORD left, right;
    if (w.level_row[level] == 0) {
        // In the first row the margins come from the cell edges, less the spacing. Edges of 1440
        // and 4320 with a spacing of 100 give 1540 and 4220, and a list paragraph gets a left
        // margin of 2020.
        left = static_cast<WORD>(w.level_cell_left[level] + w.level_intercell[level]);
        right = static_cast<WORD>(w.level_cell_right[level] - w.level_intercell[level]);
    } else {
        // Later rows repeat the margins kept for this column in the first row; with none kept, the
        // definition stays as the source had it.
        const BYTE *first = FirstRowDefinition(w);
        if (!first) return;
        left = RecordWord(first, WRITER_PABDEF_IMAGE, kPabLeft);
        right = RecordWord(first, WRITER_PABDEF_IMAGE, kPabRight);
    }
    // A spanning cell takes only the right margin and keeps its own left ones, while a merged cell
    // keeps all three.
    if (!merged && !spans) {
        PutWord(definition, kPabLeft, static_cast<WORD>(left + list));
        PutWord(definition, kPabFirst, static_cast<WORD>(left + list));
    }
    if (!merged) PutWord(definition, kPabRight, right);
}

// Records that go to the conversions instead of being copied as they are.
bool LeftToConversions(chunk_context *c, const BYTE *record, WORD signature, DWORD length) {
    // What this accepts is not copied by WriteRecord, so ConvertRecord has to produce its
    // replacement. A type added here needs a branch there as well, or its records vanish from the
    // output.
    switch (signature) {
    case SIG_CD_LINK:
    case SIG_CD_FIELD:
    case SIG_CD_EXTFIELD:
    case SIG_CD_EXT2FIELD: return true;
    case SIG_CD_IDNAME:
        // A name record after a field or embedded control was already picked up by
        // RegenerateField's look-ahead, and copying it too would write it twice. Other name
        // records are copied.
        return c->last_begin_construct == SIG_CD_EMBEDDEDCTL || c->last_begin_construct == SIG_CD_FIELD;
    default: return IsResourceByNumber(record, signature, length);
    }
}

// Step 7: the record through the writer, as the table state and the action call for.
// *plain is set when it went the writer's plain path.
STATUS WriteRecord(chunk_context *c, BYTE *record, WORD signature, DWORD length, bool *plain) {
    writer_context &w = c->writer;
    const bool appending = IsAppending(c);
    *plain = false;
    if (signature == SIG_CD_PABREFERENCE && InCell(w)) {
        const int level = w.table_level;
        if ((c->action == kRow || c->action == kSort) && w.level_row[level] == 0) {
            // The column's own definition is written ahead of the reference, under the id kept for
            // that column.
            if (const BYTE *first = FirstRowDefinition(w)) {
                const WORD id = RecordWord(first, WRITER_PABDEF_IMAGE, kPabIdAt);
                BYTE copy[WRITER_PABDEF_IMAGE];
                std::memcpy(copy, first, sizeof copy);
                const DWORD size = std::clamp<DWORD>(RecordWord(copy, sizeof copy, 2), CDPABDEFINITION_SIZE,
                                                     WRITER_PABDEF_IMAGE);
                w.forced_pabid = id;
                if (const STATUS status = CopyCDUpdated(copy, SIG_CD_PABDEFINITION, size, &w)) return status;
                // Set again so that the reference gets the same id whatever the definition's write
                // left in this field.
                w.forced_pabid = id;
            }
            return CopyCDUpdated(record, signature, length, &w);
        }
        // Below the first row the reference takes the id held for the cell; without one it keeps
        // its own. Rows written in row mode do not come here but fall through to the plain path.
        if (appending && w.level_row[level] > 0) {
            if (const WORD id = w.level_cell_pabid[level]) {
                w.forced_pabid = id;
                PutWord(record, 2, id);
            }
            return CopyCDUpdated(record, signature, length, &w);
        }
    }
    if (appending && signature == SIG_CD_PABDEFINITION && InTable(w)) {
        FitDefinitionToCell(w, record, length);
        return CopyCDUpdated(record, signature, length, &w);
    }
    // Fields are left out because RegenerateField maps their face. Doing both could map twice:
    // with entries 7 to 9 and 9 to 11, face 7 would end up as 11.
    if (appending && c->session->priv->face_map_marker && signature != SIG_CD_FIELD) {
        const int at = FontOffset(signature);
        if (at >= 0 && static_cast<DWORD>(at) < length) record[at] = MapFace(c->session, record[at]);
    }
    // Success with nothing written; ConvertRecord receives the record next.
    if (appending && LeftToConversions(c, record, signature, length)) return NOERROR;
    // Remembered so that LeftToConversions can tell whose name record follows.
    if (appending && signature == SIG_CD_BEGIN) c->last_begin_construct = RecordConstruct(record, length);
    *plain = true;
    return CopyCDUpdated(record, signature, length, &w);
}

// Step 8: the conversions of an appended record.
STATUS ConvertRecord(chunk_context *c, const append_source &s, const BYTE *record, WORD signature, DWORD length) {
    // Within one note the objects are already attached, so only a different source note needs them
    // attached again.
    const bool sameNote = s.note == c->chunk->item->Handle;
    const bool form = c->action == kSubform || c->action == kForm || c->action == kPage;
    const TavixRTItem *target = c->chunk->item;
    const relink_source from = {c->session, &c->writer, s.note, target->Handle, form ? 0u : 1u,
                                form ? 1u : 0u, true, target->priv && target->priv->never_saved};
    std::string name;
    const char kind = ShownObject(record, signature, length, &name);
    // A record that shows an object was already copied by WriteRecord; only the object itself
    // remains to be carried over.
    if (kind != RELINK_NONE) return sameNote ? NOERROR : ReattachObject(from, kind, name);
    if (signature == SIG_CD_LINK) return RelinkLink(from, record, length);
    STATUS status = NOERROR;
    if (RelinkResource(from, record, signature, length, &status)) return status;
    if (signature == SIG_CD_FIELD) return RegenerateField(c, record, length);
    // Held until the field they belong to arrives and RegenerateField uses them.
    if (signature == SIG_CD_EXTFIELD || signature == SIG_CD_EXT2FIELD || signature == SIG_CD_EMBEDDEDCTL)
        KeepFieldRecord(c->chunk->priv, record, signature, length);
    return NOERROR;
}

}  // namespace

// Returns 0 for a signature without a FONTID or a null record. No length is passed, so the caller
// must make sure that four bytes are present at the offset; the byte copy avoids any need for
// alignment.
DWORD RecordWithFontID(WORD signature, const BYTE *record) {
    const int at = FontOffset(signature);
    if (at < 0 || !record) return 0;
    DWORD font;
    std::memcpy(&font, record + at, sizeof font);
    return font;
}

// Writes the whole four-byte FONTID, face included, under the same demand on the record's size.
// Signatures without one are left untouched.
void UpdateRecordWithFontID(WORD signature, BYTE *record, DWORD fontId) {
    const int at = FontOffset(signature);
    if (at >= 0 && record) std::memcpy(record + at, &fontId, sizeof fontId);
}

void ResetAppendParagraphImage(chunk_context *context) {
    CDPABDEFINITION pab{};
    pab.Header.Signature = SIG_CD_PABDEFINITION;
    pab.Header.Length = static_cast<WORD>(ODSLength(ODS_CDPABDEFINITION));
    // A placeholder id: MapReference puts the moved id into its copy before writing it.
    pab.PABID = 1;
    pab.LeftMargin = 1440;
    pab.FirstLineLeftMargin = 1440;
    pab.Tab[0] = 720;
    // Clears the whole image first, so that nothing of an earlier definition remains beyond the
    // structure.
    std::memset(context->writer.pabdef_image, 0, sizeof context->writer.pabdef_image);
    std::memcpy(context->writer.pabdef_image, &pab, sizeof pab);
}

STATUS AppendChunk_OneCDRecord(const BYTE *data, WORD signature, DWORD length, chunk_context *c) {
    ++c->record_number;
    const DWORD number = c->node ? c->node->sequence : c->record_number;
    // A first bound of 0 means no range, and a last bound of 0 means no upper end. With 5 and 8,
    // record 4 is skipped, 5 to 8 are handled and 9 returns CHUNK_STATUS_DONE.
    if (c->range_first && number < c->range_first) return NOERROR;
    if (c->range_first && c->range_last && number > c->range_last) return CHUNK_STATUS_DONE;
    // Row actions drop the source's definitions; WriteRecord supplies the one kept for the column
    // instead.
    if (signature == SIG_CD_PABDEFINITION && c->action == kRow) return NOERROR;

    // Records are changed in a copy: the source may be the target's own body, which the
    // running walk still reads.
    std::vector<BYTE> copy(data, data + length);
    // The buffer has at least 32 bytes, and an odd record gets a zero byte after it: 10 bytes are
    // held in 32, 45 in 46. The length itself stays unchanged.
    copy.resize(std::max<size_t>(length, 32) + (length & 1), 0);
    BYTE *record = copy.data();
    STATUS status = NOERROR;
    // Comes before WriteRecord, which can then replace a mapped id with that of the table cell.
    if (c->pab_offset && (status = MapParagraphIds(c, record, signature, length))) return status;
    if (c->action == kImageResource) SizeImageResource(c, record, signature, length);
    if (c->action == kRow) {
        row_append_outcome outcome = ROW_RECORD_WRITE;
        // Takes the length by address, so the steps below must use the value it leaves.
        if ((status = RowAppendRecord(c, record, signature, &length, &outcome))) return status;
        if (outcome == ROW_RECORD_DROP) return NOERROR;
    }
    bool plain = false;
    if ((status = WriteRecord(c, record, signature, length, &plain))) return status;
    if (IsAppending(c) && c->append_source)
        status = ConvertRecord(c, *static_cast<const append_source *>(c->append_source), record, signature, length);
    // Only for references that took the plain path; those written with a column's first-row
    // definition returned earlier.
    if (!status && plain && RowMode(c) && signature == SIG_CD_PABREFERENCE) status = RowAppendAfterReference(c);
    return status;
}

STATUS AppendChunk(TavixRTChunk *chunk, chunk_context *c, WORD base) {
    if (!c || !c->session || !c->session->priv || !c->chunk || !c->chunk->item) return kNoChunk;
    gPabMap.clear();
    // Must be reset here because row, sort and image actions do not set it, and a value left from
    // an earlier append would turn id mapping on for them.
    c->pab_offset = 0;
    append_source source;
    STATUS status = ChooseSource(chunk, c, &source);
    if (status || !source.note) {
        ReleaseSource(c, &source);
        // Cleared on this exit too, so that the merged faces are not applied to records of a later
        // append.
        c->session->priv->face_map_marker = 0;
        return status;
    }
    // Another chunk is limited to the range held in the session. Rows and sorting keep the range
    // already in the context, and the other actions take the whole source.
    if (c->action == kOtherChunk) {
        c->range_first = c->session->priv->stat_first;
        c->range_last = c->session->priv->stat_second;
    } else if (c->action != kRow && c->action != kSort) {
        c->range_first = c->range_last = 0;
    }
    SetParagraphStart(c, base);
    c->source_db = source.db;
    c->source_note = source.note;
    LoadSource(c, &source);

    // A source that opens with paragraph settings starts a paragraph of its own.
    record_storage *first = GetNextCDRecord(source.body, nullptr);
    while (first && c->range_first && first->sequence < c->range_first) first = first->next;
    c->prev_signature = 0;
    // Looks at the first record inside the range, since that is what the output will begin with.
    // The item action is exempt and continues the current paragraph.
    if (first && c->action != kItem &&
        (first->signature == SIG_CD_PABDEFINITION || first->signature == SIG_CD_PABREFERENCE)) {
        status = CopyCDUpdated(c->paragraph_record, SIG_CD_PARAGRAPH, 2, &c->writer);
        c->prev_signature = SIG_CD_PARAGRAPH;
    }

    // Kept and put back after the walk, because the context must not go on pointing at this
    // function's local source.
    const void *outer = c->append_source;
    c->append_source = &source;
    c->last_begin_construct = 0;
    writer_context &w = c->writer;
    for (record_storage *n = GetNextCDRecord(source.body, nullptr); n && !status; n = n->next) {
        c->node = n;
        // The level is raised before the begin record is written and lowered after the end record,
        // so both are handled at the table's own level. During a rewrite this loop leaves the
        // level alone.
        if (!c->rewrite && IsTableBegin(n->signature) && w.table_level < 8) EnterWriterTableLevel(&w);
        status = AppendChunk_OneCDRecord(n->data, n->signature, n->length, c);
        // Neither status is a failure. The walk goes on past the end of a range, which keeps the
        // table level in step with the remaining begin and end records.
        if (status == CHUNK_STATUS_DONE || status == 1540) status = NOERROR;
        if (!c->rewrite && IsTableEnd(n->signature) && w.table_level > 0) --w.table_level;
        c->prev_signature = n->signature;
    }
    c->append_source = outer;
    // Releases extended records that were held but never followed by a field.
    FreeFieldBuffers(c->chunk->priv);

    if (!status && c->chunk->last_target_type == TARGET_SECTION) {
        // The length word of the image is held between the structure's size and the image's, so
        // the write neither falls short nor reads past the buffer.
        const DWORD size = std::clamp<DWORD>(RecordWord(w.pabdef_image, WRITER_PABDEF_IMAGE, 2), CDPABDEFINITION_SIZE,
                                             WRITER_PABDEF_IMAGE);
        if (RecordWord(w.pabdef_image, WRITER_PABDEF_IMAGE, 0) == SIG_CD_PABDEFINITION)
            status = CopyCDUpdated(w.pabdef_image, SIG_CD_PABDEFINITION, size, &w);
        // The reference follows its definition and is left out if that write failed.
        if (!status)
            status = CopyCDUpdated(w.pabref_image, SIG_CD_PABREFERENCE, ODSLength(ODS_CDPABREFERENCE), &w);
    }
    ReleaseSource(c, &source);
    c->session->priv->face_map_marker = 0;
    return status;
}

// In-line image resources reach the append through the generators' hook.
namespace {
// The comma expression stores the function pointer while statics are initialized and then yields
// true; the constant exists only to make that assignment happen.
const bool kHooked = (gGeneratorHooks.append_chunk = AppendChunk, true);
}
