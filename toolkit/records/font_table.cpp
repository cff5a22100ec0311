// The item's font table and the note's "$Fonts" item: loading, adding faces, look-ups by
// face id, RTF font tables, and merging another note's or a CD file's font table.
#include "toolkit/records/font_table.h"

#include <algorithm>
#include <cstring>
#include <strings.h>
#include <vector>

#include "toolkit/api/rtitem.h"
#include "toolkit/records/attribute_text.h"
#include "toolkit/session/charsets.h"
#include "toolkit/session/pool.h"
#include "zvp/item.h"
#include "zvp/memory.h"
#include "zvp/ods.h"
#include "zvp/status.h"

namespace {

constexpr char kFileTag[] = "fonttab";
constexpr char kFontsItem[] = "$Fonts";
constexpr WORD kFontsItemLength = 6;
constexpr STATUS kFailure = 257;
constexpr STATUS kNoMemory = 263;
constexpr WORD kBlockType = 0x8000;
constexpr DWORD kHeaderSize = 6;  // canonical font table header
constexpr DWORD kFaceSize = 34;   // canonical face
// Most faces one "$Fonts" value can hold (its value, type word included, within 65,535).
constexpr DWORD kMaxFaces = (MAXONESEGSIZE - 2 - kHeaderSize) / kFaceSize;
static_assert(sizeof(CDFONTTABLE) == kHeaderSize && sizeof(CDFACE) == kFaceSize, "font table layout");

struct StandardFace {
    BYTE id;
    const char *name;
};
constexpr StandardFace kStandardFaces[FONT_TABLE_STANDARD] = {
    {0, "Default Serif"},     {1, "Default Sans Serif"},     {2, "Default MultiLingual"}, {4, "Default Monospace"},
    {3, "Default User Interface"}, {4, "COURIER"}, {0, "Roman"}, {1, "Swiss"},
};

// Spellings a cleaned face name takes when it equals one of them without regard to case.
constexpr const char *kCanonicalFaces[] = {
    "Arial",         "Arial Black",       "Comic Sans MS", "Courier New",    "Georgia", "Impact",
    "Lucida Console", "Lucida Sans Unicode", "Palatino Linotype", "Tahoma", "Times New Roman", "Trebuchet MS",
    "Verdana",       "Symbol",            "MS Sans Serif", "MS Serif",
};

// The faces of a canonical font table record: as many as its header counts and its bytes hold.
struct FaceList {
    const BYTE *faces = nullptr;
    DWORD count = 0;
};

FaceList ReadFaces(const BYTE *record, DWORD length) {
    FaceList list;
    if (!record || length < kHeaderSize) return list;
    CDFONTTABLE header{};
    void *p = const_cast<BYTE *>(record);
    if (ODSReadMemory(&p, ODS_CDFONTTABLE, &header, 1) != NOERROR) return list;
    list.faces = record + kHeaderSize;
    list.count = std::min<DWORD>(header.Fonts, (length - kHeaderSize) / kFaceSize);
    return list;
}

// Face i of a list, its name always NUL-terminated.
CDFACE FaceAt(const FaceList &list, DWORD i) {
    CDFACE face{};
    void *p = const_cast<BYTE *>(list.faces + i * kFaceSize);
    ODSReadMemory(&p, ODS_CDFACE, &face, 1);
    face.Name[sizeof face.Name - 1] = '\0';
    return face;
}

void WriteHeader(BYTE *record, DWORD length, DWORD count) {
    CDFONTTABLE header{};
    header.Header.Signature = SIG_CD_FONTTABLE;
    header.Header.Length = static_cast<WORD>(length);
    header.Fonts = static_cast<WORD>(count);
    void *p = record;
    ODSWriteMemory(&p, ODS_CDFONTTABLE, &header, 1);
}

// Copies a name into a buffer of `size` bytes, cut and NUL-terminated.
void CopyName(char *destination, size_t size, const char *name) {
    const size_t n = strnlen(name, size - 1);
    std::memcpy(destination, name, n);
    destination[n] = '\0';
}

void WriteFace(BYTE *at, BYTE id, BYTE family, const char *name) {
    CDFACE face{};
    face.Face = id;
    face.Family = family;
    CopyName(face.Name, sizeof face.Name, name);
    void *p = at;
    ODSWriteMemory(&p, ODS_CDFACE, &face, 1);
}

// Position of the first face of the list with that name (case ignored), or -1.
long FindName(const FaceList &list, const char *name) {
    for (DWORD i = 0; i < list.count; ++i)
        if (strcasecmp(FaceAt(list, i).Name, name) == 0) return static_cast<long>(i);
    return -1;
}

// The note's "$Fonts": status 0 when found, 546 when missing, 257 when not composite.
struct FontsItem {
    STATUS status = 0;
    BLOCKID item{};
    BLOCKID value{};
    DWORD length = 0;
    WORD type = 0;
};

FontsItem LookupFonts(NOTEHANDLE note) {
    FontsItem f;
    f.status = ERR(NSFItemInfo(note, kFontsItem, kFontsItemLength, &f.item, &f.type, &f.value, &f.length));
    if (f.status == NOERROR && (f.type != TYPE_COMPOSITE || f.length < 2)) f.status = kFailure;
    return f;
}

// The record of a locked "$Fonts" value (behind its type word); NULL when it cannot be locked.
const BYTE *LockRecord(const FontsItem &f) {
    auto *base = static_cast<const BYTE *>(OSLockObject(f.value.pool));
    return base ? base + f.value.block + 2 : nullptr;
}

std::vector<BLOCKID> FontsItems(NOTEHANDLE note) {
    std::vector<BLOCKID> items;
    BLOCKID item{};
    STATUS status = NSFItemInfo(note, kFontsItem, kFontsItemLength, &item, nullptr, nullptr, nullptr);
    while (status == NOERROR) {
        items.push_back(item);
        BLOCKID next{};
        status = NSFItemInfoNext(note, item, kFontsItem, kFontsItemLength, &next, nullptr, nullptr, nullptr);
        item = next;
    }
    return items;
}

bool SameBlock(const BLOCKID &a, const BLOCKID &b) { return a.pool == b.pool && a.block == b.block; }

// Replaces the note's "$Fonts" by one holding `record`. The new item is appended before the
// old ones are removed, so a failing append (or removal) leaves "$Fonts" as it was.
STATUS ReplaceFonts(NOTEHANDLE note, WORD type, const BYTE *record, DWORD length) {
    const std::vector<BLOCKID> old = FontsItems(note);
    STATUS status = NSFItemAppend(note, 0, kFontsItem, kFontsItemLength, type, record, length);
    if (status) return status;
    for (const BLOCKID &item : old) {
        status = NSFItemDeleteByBLOCKID(note, item);
        if (status) break;
    }
    if (status) {
        // Take the new item back out again; the old value stays first.
        for (const BLOCKID &item : FontsItems(note))
            if (std::none_of(old.begin(), old.end(), [&](const BLOCKID &b) { return SameBlock(b, item); }))
                NSFItemDeleteByBLOCKID(note, item);
    }
    return status;
}

// Letters, digits and blanks of a face name, at most 31, up to a line end.
// Keeps ASCII letters, digits and blanks, and every character beyond ASCII (an LMBCS
// character of a group, or of the Latin pages, kept whole: faces are named in Chinese,
// Japanese and Korean too), until a line end or 31 bytes; a character that does not fit
// whole is left out.
void CleanFaceName(const char *name, char (&clean)[FONT_FACE_NAME_SIZE]) {
    const BYTE *lengths = LmbcsCharLengths();
    size_t kept = 0;
    for (const char *p = name; *p && *p != '\n' && *p != '\r' && kept < FONT_FACE_NAME_SIZE - 1;) {
        const char c = *p;
        const auto lead = static_cast<unsigned char>(c);
        if (lead < 0x20 || lead >= 0x80) {
            const size_t n = std::max<size_t>(lengths[lead], 1);
            if (strnlen(p, n) < n) break;  // the name ends inside the character
            const bool character = lead >= 0x80 || n > 1;  // a group byte alone is a control
            if (character && kept + n > FONT_FACE_NAME_SIZE - 1) break;
            if (character) {
                std::memcpy(clean + kept, p, n);
                kept += n;
            }
            p += n;
            continue;
        }
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ') clean[kept++] = c;
        ++p;
    }
    clean[kept] = '\0';
}

// Replaces the name by its canonical spelling; the list is searched in its order and the
// search ends at the first entry that sorts after the name.
void CanonicalSpelling(char (&name)[FONT_FACE_NAME_SIZE]) {
    for (const char *entry : kCanonicalFaces) {
        const int order = strcasecmp(entry, name);
        if (order == 0) {
            CopyName(name, sizeof name, entry);
            return;
        }
        if (order > 0) return;
    }
}

const char *FamilyKeyword(BYTE family) {
    switch (family & 0xF0) {
        case 0x10: return "\\froman";
        case 0x20: return "\\fswiss";
        case 0x30: return "\\fmodern";
        case 0x40: return "\\fscript";
        case 0x50: return "\\fdecor";
        default: return "\\fnil";
    }
}

// Merges the faces of s into the note's existing "$Fonts" t and fills the session's face
// map. With the shortcut, nothing happens when every face of s stands at the same
// position in t.
STATUS MergeInto(TavixRTItem *item, const FontsItem &t, const FaceList &s, bool shortcut) {
    _internal_SESS &map = *item->session->priv;
    const BYTE *tRecord = LockRecord(t);
    if (!tRecord) return kFailure;
    const FaceList target = ReadFaces(tRecord, t.length - 2);

    bool allFound = true;
    bool samePositions = true;
    for (DWORD i = 0; i < s.count; ++i) {
        const long at = FindName(target, FaceAt(s, i).Name);
        if (at < 0) allFound = samePositions = false;
        else if (static_cast<DWORD>(at) != i) samePositions = false;
    }
    if (shortcut && allFound && samePositions) {
        OSUnlockObject(t.value.pool);
        return NOERROR;
    }

    // Some face is missing: the new value is built in a pool block, t's faces first.
    BYTE *block = nullptr;
    DWORD room = 0;
    FaceList merged = target;
    const DWORD mapped = std::min<DWORD>(s.count, FONT_FACE_MAP_SIZE);
    if (!allFound) {
        room = kHeaderSize + kFaceSize * std::min<DWORD>(target.count + mapped, kMaxFaces);
        block = TavixAllocatePtr(item->session, __LINE__, kFileTag, static_cast<int>(room), 1);
        if (!block) {
            OSUnlockObject(t.value.pool);
            return kNoMemory;
        }
        std::memcpy(block + kHeaderSize, target.faces, kFaceSize * target.count);
        merged.faces = block + kHeaderSize;
    }

    int nextId = FONT_FACE_FIRST_TABLE - 1;
    for (DWORD i = 0; i < target.count; ++i) nextId = std::max<int>(nextId, FaceAt(target, i).Face);
    ++nextId;

    bool added[FONT_FACE_MAP_SIZE] = {};
    for (DWORD i = 0; i < mapped; ++i) {
        const CDFACE face = FaceAt(s, i);
        map.face_map_from[i] = face.Face;
        map.face_map_to[i] = FONT_FACE_UNMAPPED;
        const long at = FindName(merged, face.Name);
        if (at >= 0) {
            const BYTE id = FaceAt(merged, static_cast<DWORD>(at)).Face;
            map.face_map_to[i] = id;
            if (id != face.Face) map.face_map_marker = static_cast<WORD>(i + 1);
        } else if (block && nextId <= 0xFF && kHeaderSize + kFaceSize * (merged.count + 1) <= room) {
            WriteFace(block + kHeaderSize + kFaceSize * merged.count, static_cast<BYTE>(nextId), face.Family,
                      face.Name);
            ++merged.count;
            map.face_map_to[i] = static_cast<BYTE>(nextId++);
            map.face_map_marker = static_cast<WORD>(i + 1);
            added[i] = true;
        }
    }
    OSUnlockObject(t.value.pool);

    STATUS status = NOERROR;
    if (block && merged.count > target.count) {
        const DWORD length = kHeaderSize + kFaceSize * merged.count;
        WriteHeader(block, length, merged.count);
        status = ReplaceFonts(item->Handle, t.type, block, length);
        if (status == NOERROR) {
            item->RecordFontFaces(block, length);
        } else {
            // The faces were not added: records keep the face ids they have.
            WORD marker = 0;
            for (DWORD i = 0; i < mapped; ++i) {
                if (added[i]) map.face_map_to[i] = FONT_FACE_UNMAPPED;
                else if (map.face_map_to[i] != FONT_FACE_UNMAPPED && map.face_map_to[i] != map.face_map_from[i])
                    marker = static_cast<WORD>(i + 1);
            }
            map.face_map_marker = marker;
        }
    }
    if (block) TavixDeallocatePtr(item->session, block);
    return status;
}

}  // namespace

void InitializeStandardFaces(font_table *table) {
    if (!table) return;
    for (int i = 0; i < FONT_TABLE_STANDARD; ++i) {
        CDFACE &face = table->faces[i];
        face = CDFACE{};
        face.Face = kStandardFaces[i].id;
        CopyName(face.Name, sizeof face.Name, kStandardFaces[i].name);
    }
    table->count = FONT_TABLE_STANDARD;
}

STATUS TavixRTItem::InitialFontTable() {
    if (!priv) return kFailure;
    const FontsItem f = LookupFonts(Handle);
    if (f.status == ERR_ITEM_NOT_FOUND) return RecordFontFaces(nullptr, 0);
    if (f.status) return f.status;
    const BYTE *record = LockRecord(f);
    if (!record) return kFailure;
    STATUS status = RecordFontFaces(record, f.length - 2);
    OSUnlockObject(f.value.pool);
    return status;
}

STATUS TavixRTItem::RecordFontFaces(const BYTE *record, DWORD length) {
    if (!priv) return NOERROR;
    font_table &table = priv->fonts;
    table.count = FONT_TABLE_STANDARD;
    if (!record) return NOERROR;
    const FaceList list = ReadFaces(record, length);
    const DWORD n = std::min<DWORD>(list.count, FONT_TABLE_NOTE_FACES);
    for (DWORD i = 0; i < n; ++i) table.faces[FONT_TABLE_STANDARD + i] = FaceAt(list, i);
    table.count = static_cast<WORD>(FONT_TABLE_STANDARD + n);
    return NOERROR;
}

BYTE TavixRTItem::AddToFontTable(const char *name, BYTE family) {
    if (!name || !*name) return 0;
    char clean[FONT_FACE_NAME_SIZE];
    CleanFaceName(name, clean);
    if (clean[std::strspn(clean, " ")] == '\0') return 0;  // nothing but blanks names no face
    if (!std::strcmp(clean, "serif") || !std::strcmp(clean, "cursive") || !std::strcmp(clean, "fantasy")) return 0;
    if (!std::strcmp(clean, "monospace")) return FONT_FACE_MONOSPACE;
    if (!std::strcmp(clean, "sansserif")) return FONT_FACE_SANS;
    CanonicalSpelling(clean);
    if (!priv) return 0;

    const FontsItem f = LookupFonts(Handle);
    if (f.status == ERR_ITEM_NOT_FOUND) {
        BYTE record[kHeaderSize + kFaceSize];
        WriteHeader(record, sizeof record, 1);
        WriteFace(record + kHeaderSize, FONT_FACE_FIRST_TABLE, family, clean);
        if (NSFItemAppend(Handle, 0, kFontsItem, kFontsItemLength, TYPE_COMPOSITE, record, sizeof record)) return 0;
        RecordFontFaces(record, sizeof record);
        return FONT_FACE_FIRST_TABLE;
    }
    if (f.status) return 0;

    const BYTE *old = LockRecord(f);
    if (!old) return 0;
    const FaceList list = ReadFaces(old, f.length - 2);
    int highest = FONT_FACE_FIRST_TABLE - 1;
    for (DWORD i = 0; i < list.count; ++i) {
        const CDFACE face = FaceAt(list, i);
        if (strncasecmp(face.Name, clean, FONT_FACE_NAME_SIZE - 1) == 0) {
            OSUnlockObject(f.value.pool);
            return face.Face;
        }
        highest = std::max<int>(highest, face.Face);
    }
    // A new face: one more id than the highest; none left above 255, no room above kMaxFaces.
    if (highest >= 0xFF || list.count >= kMaxFaces) {
        OSUnlockObject(f.value.pool);
        return 0;
    }
    const BYTE id = static_cast<BYTE>(highest + 1);
    const DWORD length = kHeaderSize + kFaceSize * (list.count + 1);
    DHANDLE handle = NULLHANDLE;
    BYTE *record = nullptr;
    if (OSMemAlloc(kBlockType, length, &handle) == NOERROR) record = static_cast<BYTE *>(OSLockObject(handle));
    if (!record) {
        if (handle) OSMemFree(handle);
        OSUnlockObject(f.value.pool);
        return 0;
    }
    WriteHeader(record, length, list.count + 1);
    std::memcpy(record + kHeaderSize, list.faces, kFaceSize * list.count);
    WriteFace(record + kHeaderSize + kFaceSize * list.count, id, family, clean);
    OSUnlockObject(f.value.pool);

    const STATUS status = ReplaceFonts(Handle, f.type, record, length);
    if (status == NOERROR) RecordFontFaces(record, length);
    OSUnlockObject(handle);
    OSMemFree(handle);
    return status == NOERROR ? id : 0;
}

BYTE TavixRTItem::DefineFont(const char *name) { return Handle ? AddToFontTable(name, 0) : 0; }

int TavixRTItem::FindFaceByID(BYTE faceId, char *buffer, size_t size, size_t *length) {
    if (length) *length = 0;
    if (!priv || !buffer || size == 0) return 0;
    const font_table &table = priv->fonts;
    for (WORD i = 0; i < table.count && i < FONT_TABLE_ENTRIES; ++i) {
        if (table.faces[i].Face != faceId) continue;
        const char *name = table.faces[i].Name;
        const size_t limit = sizeof table.faces[i].Name;
        size_t start = 0;
        while (start < limit && name[start] == ' ') ++start;
        const size_t n = std::min(strnlen(name + start, limit - start), size - 1);
        std::memcpy(buffer, name + start, n);
        buffer[n] = '\0';
        if (length) *length = n;
        return 1;
    }
    return 0;
}

int TavixRTItem::ListFontFaces(char *buffer, size_t size) {
    zvrecords::TextAppender out(buffer, size, false);
    if (!priv) return 1;
    const font_table &table = priv->fonts;
    for (WORD i = 0; i < table.count && i < FONT_TABLE_ENTRIES; ++i) {
        const size_t mark = out.Mark();
        if (i) out.Put(",");
        out.Put(std::string_view(table.faces[i].Name, strnlen(table.faces[i].Name, FONT_FACE_NAME_SIZE)));
        if (!out.Commit(mark)) break;
    }
    return 1;
}

int TavixRTItem::ListFontFacesAsRTF(char *buffer, size_t size, WORD *wingdings) {
    if (!buffer || size == 0) return 1;
    buffer[0] = '\0';
    if (size < 2) return 1;
    // The closing brace always has its byte kept back.
    zvrecords::TextAppender out(buffer, size - 1, false);
    out.Put("{\\fonttbl{\\f0\\froman Tms Rmn;}{\\f1\\fswiss Helv;}{\\f2\\fmodern Courier;}");
    if (out.Commit(0) && priv) {
        const font_table &table = priv->fonts;
        const WORD count = std::min<WORD>(table.count, FONT_TABLE_ENTRIES);
        int wingdingsEntry = -1;
        for (WORD e = FONT_TABLE_STANDARD; e < count && wingdingsEntry < 0; ++e)
            if (strncasecmp(table.faces[e].Name, "Wingdings", FONT_FACE_NAME_SIZE) == 0) wingdingsEntry = e;
        bool fits = true;
        if (wingdings) {
            *wingdings = static_cast<WORD>(wingdingsEntry >= 0 ? wingdingsEntry - 3 : 3);
            if (wingdingsEntry < 0) {
                const size_t mark = out.Mark();
                out.Put("{\\f3\\fnil\\fcharset2 \nWingdings;}");
                fits = out.Commit(mark);
            }
        }
        for (WORD e = FONT_TABLE_STANDARD; fits && e < count; ++e) {
            const size_t mark = out.Mark();
            const CDFACE &face = table.faces[e];
            if (e == wingdingsEntry) {
                out.Putf("{\\f%d\\fnil\\fcharset2 \nWingdings;}", e - 3);
            } else {
                out.Putf("{\\f%d", e - 3);
                out.Put(FamilyKeyword(face.Family));
                out.Put(" \\fcharset0 \n");
                out.Put(std::string_view(face.Name, strnlen(face.Name, FONT_FACE_NAME_SIZE)));
                out.Put(";}");
            }
            fits = out.Commit(mark);
        }
    }
    const size_t length = std::strlen(buffer);
    buffer[length] = '}';
    buffer[length + 1] = '\0';
    return 1;
}

STATUS TavixRTItem::MapFontTable(const char *, WORD, DWORD, void *) { return NOERROR; }

STATUS TavixRTItem::MergeFontTables(NOTEHANDLE other) {
    if (!priv || !session || !session->priv) return kFailure;
    session->priv->face_map_marker = 0;
    const FontsItem t = LookupFonts(Handle);
    if (t.status && t.status != ERR_ITEM_NOT_FOUND) return t.status;
    const FontsItem s = LookupFonts(other);
    if (s.status == ERR_ITEM_NOT_FOUND) return NOERROR;
    if (s.status) return s.status;
    if (t.status == ERR_ITEM_NOT_FOUND) {
        // The note takes the other note's faces as they are: face ids stay valid.
        const STATUS status = ERR(NSFItemCopy(Handle, s.item));
        if (status == NOERROR) InitialFontTable();
        return status;
    }
    const BYTE *record = LockRecord(s);
    if (!record) return kFailure;
    const STATUS status = MergeInto(this, t, ReadFaces(record, s.length - 2), true);
    OSUnlockObject(s.value.pool);
    return status;
}

STATUS TavixRTItem::MergeWithCDFONTTABLE(const BYTE *record, WORD signature, DWORD length) {
    if (!priv || !session || !session->priv) return kFailure;
    session->priv->face_map_marker = 0;
    if (!record || signature != SIG_CD_FONTTABLE || length < kHeaderSize) return kFailure;
    const FontsItem t = LookupFonts(Handle);
    if (t.status && t.status != ERR_ITEM_NOT_FOUND) return t.status;
    if (t.status == ERR_ITEM_NOT_FOUND) {
        const STATUS status = NSFItemAppend(Handle, 0, kFontsItem, kFontsItemLength, TYPE_COMPOSITE, record, length);
        if (status) return status;
        return RecordFontFaces(record, length);
    }
    return MergeInto(this, t, ReadFaces(record, length), false);
}
