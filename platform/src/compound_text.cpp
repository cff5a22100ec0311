// Compound text: contexts, text and paragraphs, writing the item at close, the note's
// font table, and the test hook that makes the calls fail.
#include "compound_text.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "cd_walk.h"
#include "charset_engine.h"
#include "memory_block.h"
#include "text_util.h"
#include "zvp/compound.h"
#include "zvp/item.h"
#include "zvp/status.h"
#include "zvp/testhooks.h"

namespace zvp {
namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

constexpr size_t kMaxRunText = 32000;  // text bytes of one run: well inside an item
// The two bytes taken off leave room for the type word that starts each item value.
constexpr size_t kMaxItemRecords = COMPOUND_TEXT_ITEM_MAX - 2;
constexpr char kFontsItem[] = "$Fonts";
constexpr size_t kFaceSize = 34;
constexpr WORD kDefaultMargin = 1440;  // one inch, in twips

// memcpy lets the word sit at any address, odd ones included.
void Put16(uint8_t *p, WORD v) { std::memcpy(p, &v, 2); }
WORD Get16(const uint8_t *p) {
    WORD v;
    std::memcpy(&v, p, 2);
    return v;
}

struct HookState {
    DWORD countdown = 0;
    STATUS status = 0;
};

// The map is allocated once and never destroyed, so calls made while the process shuts down can
// still use it. Callers hold LayerMutex().
std::map<std::string, HookState> &Hooks() {
    static auto *m = new std::map<std::string, HookState>;
    return *m;
}

// The byte offsets where the text may be cut between characters, at most kMaxRunText apart.
std::vector<size_t> RunCuts(std::string_view text) {
    // Text that fits one run returns no cuts and skips the decoding.
    std::vector<size_t> cuts;
    if (text.size() <= kMaxRunText) return cuts;
    std::u16string units;
    std::vector<int32_t> starts;
    cs::Decode(cs::Lmbcs(), text, units, &starts);
    std::set<size_t> bounds(starts.begin(), starts.end());
    bounds.insert(text.size());
    size_t at = 0;
    while (text.size() - at > kMaxRunText) {
        // The first boundary past the limit is found, and the one before it is the furthest usable
        // cut. If a two-byte character starts at 31,999, the boundaries around the limit are
        // 31,999 and 32,001, so the cut falls at 31,999 and the character moves whole into the
        // next run.
        auto it = bounds.upper_bound(at + kMaxRunText);
        size_t cut = it == bounds.begin() ? at + kMaxRunText : *std::prev(it);
        if (cut <= at) cut = at + kMaxRunText;  // damaged text: cut where it must
        cuts.push_back(cut);
        at = cut;
    }
    return cuts;
}

void AppendTextRun(CompoundContext &c, FONTID font, std::string_view text) {
    uint8_t header[8];
    Put16(header, SIG_CD_TEXT);
    // The length counts the 8 header bytes and the text but not the padding: 5 bytes of text give
    // a length of 13 and take 14 bytes in the buffer. Run text is at most kMaxRunText, so the sum
    // fits a WORD.
    Put16(header + 2, static_cast<WORD>(8 + text.size()));
    std::memcpy(header + 4, &font, 4);
    c.records.insert(c.records.end(), header, header + 8);
    c.records.insert(c.records.end(), text.begin(), text.end());
    if (text.size() & 1) c.records.push_back(0);
}

// Text in the character set of `info`, as LMBCS.
STATUS ToLmbcs(std::string_view text, NLS_PINFO info, std::string *out) {
    // A null info means the text is LMBCS already. LMBCS input is copied byte for byte, without a
    // check of its content.
    const cs::Charset *from = info ? cs::FromInfo(info) : &cs::Lmbcs();
    if (!from) return ERR_BAD_ARGUMENT;
    if (from->kind == cs::Kind::Lmbcs) {
        out->assign(text);
        return NOERROR;
    }
    std::u16string units;
    cs::Decode(*from, text, units);
    // The buffer allows three bytes for each UTF-16 unit plus 16; Encode reports through cut if
    // that is not enough, and the call then fails instead of storing shortened text.
    out->resize(units.size() * 3 + 16);
    bool cut = false;
    size_t n = cs::Encode(cs::Lmbcs(), units, out->data(), out->size(), &cut);
    out->resize(n);
    return cut ? ERR_NLS_TRANSLATE : NOERROR;
}

// Adds text split into paragraphs at each line delimiter.
void AppendLines(CompoundContext &c, FONTID font, std::string_view text, std::string_view delim) {
    EnsureParagraphStyle(c);
    // Each delimiter ends a paragraph, even the last one: "a;b;" with ";" gives a, a break, b, a
    // break, and then an empty rest that adds no run. An empty delimiter keeps the text in one
    // paragraph.
    while (true) {
        size_t at = delim.empty() ? std::string_view::npos : text.find(delim);
        AppendTextRuns(c, font, text.substr(0, at));
        if (at == std::string_view::npos) break;
        AppendParagraph(c);
        text.remove_prefix(at + delim.size());
    }
}

std::vector<uint8_t> FontTableValue(const std::vector<CDFACE> &faces) {
    // The value is the type word, a 6-byte record header (signature, length, count) and 34 bytes
    // per face. Two faces take 76 bytes, and the record length is 74 because it leaves out the
    // type word.
    std::vector<uint8_t> v(2 + 6 + faces.size() * kFaceSize, 0);
    Put16(v.data(), TYPE_COMPOSITE);
    Put16(v.data() + 2, SIG_CD_FONTTABLE);
    Put16(v.data() + 4, static_cast<WORD>(6 + faces.size() * kFaceSize));
    Put16(v.data() + 6, static_cast<WORD>(faces.size()));
    for (size_t i = 0; i < faces.size(); ++i) {
        uint8_t *p = v.data() + 8 + i * kFaceSize;
        p[0] = faces[i].Face;
        p[1] = faces[i].Family;
        std::memcpy(p + 2, faces[i].Name, sizeof faces[i].Name);
        // The last name byte is forced to zero so that a stored name is always terminated.
        p[2 + sizeof faces[i].Name - 1] = 0;
    }
    return v;
}

std::string_view FaceName(const CDFACE &f) { return std::string_view(f.Name, strnlen(f.Name, sizeof f.Name)); }

// Item values of at most kMaxItemRecords record bytes each (a longer record alone), type
// word first, cut between records.
STATUS SplitIntoValues(std::vector<uint8_t> &records, std::vector<std::vector<uint8_t>> *values) {
    std::vector<uint8_t> current;
    STATUS st = WalkRecords(records, [&](const RecordView &r) -> STATUS {
        // The record length leaves out the pad byte, but the buffer holds it, so it has to be
        // counted and copied too.
        size_t size = r.length + (r.length & 1);
        // The first test keeps a record larger than the limit from pushing out a value that holds
        // nothing but the type word.
        if (current.size() > 2 && current.size() - 2 + size > kMaxItemRecords) {
            values->push_back(std::move(current));
            current.clear();
        }
        if (current.empty()) current = {static_cast<uint8_t>(TYPE_COMPOSITE), 0};
        current.insert(current.end(), r.data, r.data + size);
        return NOERROR;
    });
    // With no records at all no value is produced, so closing an empty context removes the old
    // item and writes none.
    if (current.size() > 2) values->push_back(std::move(current));
    return st;
}

}  // namespace

CompoundContext *FindCompound(HANDLE h) { return FindAs<CompoundContext>(h, HandleKind::CompoundText); }

bool CompoundTestHookFails(const char *function, STATUS *status) {
    Lock lock(LayerMutex());
    auto it = Hooks().find(function);
    if (it == Hooks().end() || it->second.countdown == 0) return false;
    // The countdown fires once, on the call that brings it to zero: armed with 2, the first call
    // passes, the second fails, and later calls pass again.
    if (--it->second.countdown != 0) return false;
    *status = it->second.status;
    return true;
}

void AppendRecord(CompoundContext &c, const uint8_t *record, size_t length) {
    c.records.insert(c.records.end(), record, record + length);
    if (length & 1) c.records.push_back(0);
}

void AppendParagraph(CompoundContext &c) {
    // This is the byte form of a record header: signature in the first byte, total length in the
    // second.
    const uint8_t rec[2] = {static_cast<uint8_t>(SIG_CD_PARAGRAPH), 2};
    AppendRecord(c, rec, sizeof rec);
}

void AppendPabReference(CompoundContext &c, WORD pabId) {
    uint8_t rec[4] = {static_cast<uint8_t>(SIG_CD_PABREFERENCE), 4};
    Put16(rec + 2, pabId);
    AppendRecord(c, rec, sizeof rec);
}

void EnsureParagraphStyle(CompoundContext &c) {
    // A pabMax of zero doubles as the sign that no definition exists yet, so whatever adds a
    // definition must raise it.
    if (c.pabMax != 0) return;
    CDPABDEFINITION pab{};
    pab.Header.Signature = SIG_CD_PABDEFINITION;
    pab.Header.Length = sizeof pab;
    pab.PABID = 1;
    pab.JustifyMode = JUSTIFY_LEFT;
    pab.LeftMargin = kDefaultMargin;
    pab.FirstLineLeftMargin = kDefaultMargin;
    AppendRecord(c, reinterpret_cast<const uint8_t *>(&pab), sizeof pab);
    c.pabMax = 1;
    AppendPabReference(c, 1);
}

void AppendTextRuns(CompoundContext &c, FONTID font, std::string_view lmbcs) {
    size_t at = 0;
    for (size_t cut : RunCuts(lmbcs)) {
        AppendTextRun(c, font, lmbcs.substr(at, cut - at));
        at = cut;
    }
    if (at < lmbcs.size()) AppendTextRun(c, font, lmbcs.substr(at));
}

std::vector<CDFACE> NoteFontTable(Note &n) {
    std::vector<CDFACE> faces;
    Item *it = FirstItemNamed(n, kFontsItem);
    if (!it || ValueType(*it) != TYPE_COMPOSITE) return faces;
    auto v = ValueBytes(*it);
    // The 8 bytes are the type word, signature, length and face count, which must all be present
    // before they are read.
    if (v.size() < 2 + 6 || Get16(v.data() + 2) != SIG_CD_FONTTABLE) return faces;
    size_t length = Get16(v.data() + 4), count = Get16(v.data() + 6);
    // The length starts at the signature, hence the 2 taken off the value size. The second test
    // keeps the loop below inside the record whatever the count says.
    if (length > v.size() - 2 || 6 + count * kFaceSize > length) return faces;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t *p = v.data() + 8 + i * kFaceSize;
        CDFACE f{};
        f.Face = p[0];
        f.Family = p[1];
        // One byte less than the field is copied, so the zero from the initialiser stays as the
        // terminator.
        std::memcpy(f.Name, p + 2, sizeof f.Name - 1);
        faces.push_back(f);
    }
    return faces;
}

FaceMap MergeFontTable(CompoundContext &c, Note &source) {
    FaceMap map;
    for (size_t i = 0; i < map.size(); ++i) map[i] = static_cast<BYTE>(i);
    // The context's table was started from this note's own, so its ids already agree.
    if (source.self == c.note) return map;
    for (const CDFACE &f : NoteFontTable(source)) {
        if (f.Face < FONT_FACE_FIRST_TABLE) continue;
        const CDFACE *same = nullptr;
        // Starting just below the first table id gives that id to the first face added to an empty
        // table. Otherwise the new id is one above the highest in use: a table with ids 5 and 7
        // gives 8, and the gap at 6 stays.
        int highest = FONT_FACE_FIRST_TABLE - 1;
        for (const CDFACE &t : c.fonts) {
            if (!same && EqualsNoCase(FaceName(t), FaceName(f))) same = &t;
            highest = std::max<int>(highest, t.Face);
        }
        if (same) {
            map[f.Face] = same->Face;
        } else if (highest < 255) {
            CDFACE added = f;
            added.Face = static_cast<BYTE>(highest + 1);
            c.fonts.push_back(added);
            // Without this flag CompoundTextClose would not write the table, and the copied text
            // would name faces the note lacks.
            c.fontsChanged = true;
            map[f.Face] = added.Face;
        }
    }
    return map;
}

}  // namespace zvp

using namespace zvp;

extern "C" {

void ZVPTestFailCompoundText(const char *function, DWORD n, STATUS status) {
    if (!function) return;
    Lock lock(LayerMutex());
    // Arming the same function again replaces its earlier setting, and an n of 0 switches the hook
    // off.
    Hooks()[function] = HookState{n, status};
}

STATUS CompoundTextCreate(NOTEHANDLE hNote, const char *itemName, HANDLE *retHandle) {
    if (retHandle) *retHandle = 0;
    if (!itemName || !*itemName || !retHandle || std::strlen(itemName) > MAXITEMNAME) return ERR_BAD_ARGUMENT;
    Lock lock(LayerMutex());
    Note *n = FindNote(hNote);
    if (!n) return ERR_INVALID_HANDLE;
    STATUS st = NOERROR;
    // The hook is asked only after the arguments and the note have passed, so rejected calls do
    // not use up the countdown.
    if (CompoundTestHookFails("CompoundTextCreate", &st)) return st;
    auto c = std::make_unique<CompoundContext>();
    c->note = hNote;
    c->itemName = itemName;
    // The context works on a copy; the note's own table stays unchanged until the close.
    c->fonts = NoteFontTable(*n);
    *retHandle = AddHandle(std::move(c));
    return *retHandle ? NOERROR : ERR_MEMORY;
}

STATUS CompoundTextAddTextExt(HANDLE hCompound, DWORD, DWORD fontId, const char *text, DWORD len,
                              const char *lineDelim, DWORD, NLS_PINFO info) {
    if (!text && len) return ERR_BAD_ARGUMENT;
    std::string lmbcs;
    // Converting before the context is looked up means a failed conversion adds nothing to it.
    if (STATUS st = ToLmbcs(std::string_view(text ? text : "", len), info, &lmbcs)) return st;
    Lock lock(LayerMutex());
    CompoundContext *c = FindCompound(hCompound);
    if (!c) return ERR_INVALID_HANDLE;
    // The delimiter is compared with the converted text and is not converted itself, so it has to
    // be given as LMBCS bytes.
    AppendLines(*c, fontId, lmbcs, lineDelim ? std::string_view(lineDelim) : std::string_view());
    return NOERROR;
}

STATUS CompoundTextAddParagraphExt(HANDLE hCompound, DWORD, DWORD fontId, const char *text, DWORD len,
                                   NLS_PINFO info) {
    if (!text && len) return ERR_BAD_ARGUMENT;
    std::string lmbcs;
    if (STATUS st = ToLmbcs(std::string_view(text ? text : "", len), info, &lmbcs)) return st;
    Lock lock(LayerMutex());
    CompoundContext *c = FindCompound(hCompound);
    if (!c) return ERR_INVALID_HANDLE;
    EnsureParagraphStyle(*c);
    // The break comes before the text, so text added later without a delimiter goes on in this
    // paragraph.
    AppendParagraph(*c);
    AppendTextRuns(*c, fontId, lmbcs);
    return NOERROR;
}

STATUS CompoundTextClose(HANDLE hCompound, DHANDLE *retBuffer, DWORD *retSize, char *file, WORD) {
    // Output goes only to the note's item; asking for a buffer or a file is refused, and the
    // context stays open.
    if (retBuffer || retSize || file) return ERR_BAD_ARGUMENT;
    Lock lock(LayerMutex());
    CompoundContext *c = FindCompound(hCompound);
    if (!c) return ERR_INVALID_HANDLE;
    Note *n = FindNote(c->note);
    if (!n) return ERR_INVALID_HANDLE;
    STATUS st = NOERROR;
    if (CompoundTestHookFails("CompoundTextClose", &st)) return st;

    std::vector<std::vector<uint8_t>> values;
    if ((st = SplitIntoValues(c->records, &values))) return st;
    // The font table goes last, which lets the code below take it as blocks.back() and count the
    // rest as body items.
    if (c->fontsChanged) values.push_back(FontTableValue(c->fonts));
    // Every block first, so that a failed allocation leaves the note as it was.
    std::vector<DHANDLE> blocks;
    for (const auto &v : values) {
        DHANDLE b = NewMemBlock(v.data(), static_cast<DWORD>(v.size()), &st);
        if (!b) {
            for (DHANDLE h : blocks) RemoveHandle(h, HandleKind::Memory);
            return st;
        }
        blocks.push_back(b);
    }
    // The flags must be read before the old items are deleted, since the new items take them over.
    Item *old = FirstItemNamed(*n, c->itemName);
    WORD flags = old ? old->flags : 0;
    DeleteItemsNamed(*n, c->itemName);
    size_t bodyItems = blocks.size() - (c->fontsChanged ? 1 : 0);
    for (size_t i = 0; i < bodyItems; ++i)
        if (!st) st = AppendItemBlock(*n, c->itemName, flags, blocks[i], nullptr);
        else RemoveHandle(blocks[i], HandleKind::Memory);
    if (c->fontsChanged) {
        Item *fonts = FirstItemNamed(*n, kFontsItem);
        WORD fontFlags = fonts ? fonts->flags : 0;
        DeleteItemsNamed(*n, kFontsItem);
        if (!st) st = AppendItemBlock(*n, kFontsItem, fontFlags, blocks.back(), nullptr);
        else RemoveHandle(blocks.back(), HandleKind::Memory);
    }
    // After an error the context is still open, and the caller has to close or discard it.
    if (st) return st;
    // This destroys the context, so c must not be used past this point.
    RemoveHandle(hCompound, HandleKind::CompoundText);
    return NOERROR;
}

STATUS CompoundTextDiscard(HANDLE hCompound) {
    // The collected records and fonts go with the context; the note is not touched.
    return RemoveHandle(hCompound, HandleKind::CompoundText) ? NOERROR : ERR_INVALID_HANDLE;
}

}  // extern "C"
