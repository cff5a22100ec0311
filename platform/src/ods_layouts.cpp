// The layout table: the field list of every ODS structure and the CD signature table,
// expanded from zvp/cd_structs.inc and zvp/ods_structs.inc (the same lines that declare
// the native structs), checked at compile time, and turned into field descriptions and
// copy runs once at first use.
#include <array>
#include <bit>
#include <cstddef>
#include <cstring>
#include <deque>
#include <iterator>
#include <vector>

#include "ods_layouts.h"
#include "zvp/object.h"
#include "zvp/odslayout.h"

// The copy runs move bytes without swapping them, so on a big-endian machine every number would
// come out reversed. The build stops there instead.
static_assert(std::endian::native == std::endian::little,
              "canonical form is little-endian; conversion copies fields as they stand");

namespace zvp::layouts {

// One row of a field list: count elements of nativeWidth bytes each, starting at nativeOffset in
// the native struct. Canonical offsets are not stored, because BuildFor adds them up from the
// order of the rows.
struct FieldDef {
    const char *name;
    WORD kind;
    WORD count;
    WORD nativeWidth;
    WORD nativeOffset;
};

struct StructDef {
    const char *name;
    const FieldDef *fields;
    size_t fieldCount;
    size_t nativeSize;
    bool record;  // a CD record (or one of its parts): body identical in both forms
};

// Field kinds by the type token used in the tables.
constexpr WORD Kind_BYTE = ODSF_BYTE;
// The field macros paste the type token onto Kind_, so a field type without a constant here does
// not compile. A new field type needs its constant before a table can use it.
constexpr WORD Kind_char = ODSF_CHAR;
constexpr WORD Kind_WORD = ODSF_WORD;
constexpr WORD Kind_SWORD = ODSF_SWORD;
constexpr WORD Kind_DWORD = ODSF_DWORD;
constexpr WORD Kind_LONG = ODSF_LONG;
constexpr WORD Kind_double = ODSF_DOUBLE;
constexpr WORD Kind_FONTID = ODSF_FONTID;
constexpr WORD Kind_COLOR_VALUE = ODSF_COLOR_VALUE;
constexpr WORD Kind_LENGTH_VALUE = ODSF_LENGTH_VALUE;
constexpr WORD Kind_NFMT = ODSF_NFMT;
constexpr WORD Kind_TFMT = ODSF_TFMT;
constexpr WORD Kind_TIMEDATE = ODSF_TIMEDATE;
constexpr WORD Kind_UNID = ODSF_UNID;
constexpr WORD Kind_NOTELINK = ODSF_NOTELINK;
// The three header kinds. Only ODSF_LSIG has different widths in the two forms, so it is treated
// apart in CanonicalWidth and BuildFor.
constexpr WORD Kind_BSIG = ODSF_BSIG;
constexpr WORD Kind_WSIG = ODSF_WSIG;
constexpr WORD Kind_LSIG = ODSF_LSIG;

// Form letters as the signature lines spell them; ZVP_SIG pastes the letter onto Form_.
constexpr BYTE Form_B = CD_HEADER_BYTE;
constexpr BYTE Form_W = CD_HEADER_WORD;
constexpr BYTE Form_L = CD_HEADER_LONG;

// Compound field types are copied whole, so they must have no padding of their own.
static_assert(sizeof(COLOR_VALUE) == 6 && sizeof(LENGTH_VALUE) == 24 && sizeof(NFMT) == 4 && sizeof(TFMT) == 4);
static_assert(sizeof(TIMEDATE) == 8 && sizeof(UNID) == 16 && sizeof(NOTELINK) == 40);
// BuildFor moves the long header's length to native offset 4 by a fixed number, so that offset is
// checked here.
static_assert(sizeof(BSIG) == 2 && sizeof(WSIG) == 4 && sizeof(LSIG) == CD_LSIG_NATIVE_SIZE &&
              offsetof(LSIG, Length) == 4);

// The long header takes 8 bytes in memory but 6 in canonical form, where the two pad bytes are
// dropped. Other kinds have one width for both.
constexpr WORD CanonicalWidth(WORD kind, WORD nativeWidth) {
    return kind == ODSF_LSIG ? CD_LSIG_SIZE : nativeWidth;
}

template <size_t N>
constexpr size_t PackedSize(const FieldDef (&f)[N]) {
    // Adds up the canonical widths without any padding. FILEOBJECT, for example, gives 2 + 4 + 5 *
    // 2 + 4 + 8 + 8 = 36, the size stated in its table line.
    size_t n = 0;
    for (const FieldDef &d : f) n += static_cast<size_t>(d.count) * CanonicalWidth(d.kind, d.nativeWidth);
    return n;
}

// True when the fields follow one another without gaps and fill the struct: the layout
// rule of records (only the long header's own pad bytes differ between the forms).
template <size_t N>
constexpr bool Contiguous(const FieldDef (&f)[N], size_t structSize) {
    size_t at = 0;
    for (const FieldDef &d : f) {
        // Each field must start where the one before it ended. A BYTE at 0 followed by a WORD at 2
        // fails, because the running offset is 1.
        if (d.nativeOffset != at) return false;
        at += static_cast<size_t>(d.count) * d.nativeWidth;
    }
    // Catches padding after the last field, which the loop cannot see.
    return at == structSize;
}

constexpr WORD HeaderKindOf(BYTE form) {
    return form == CD_HEADER_BYTE ? ODSF_BSIG : form == CD_HEADER_WORD ? ODSF_WSIG : ODSF_LSIG;
}

// ---- Pass 1: the field lists, one namespace per struct, with their checks ----

#define ZVP_BEGIN_DEF(S, REC, CANON)          \
    namespace S##_def {                       \
    using T = ::S;                            \
    constexpr bool kRecord = REC;             \
    constexpr size_t kCanonical = CANON;      \
    constexpr FieldDef fields[] = {
// Records pass 0 as canonical size, since their check is Contiguous and the number is not used.
#define ZVP_REC(S) ZVP_BEGIN_DEF(S, true, 0)
// A packed structure may have gaps in its native form. Its canonical size is stated by hand, so a
// forgotten or mistyped field stops the build.
#define ZVP_PACKED(S, C) ZVP_BEGIN_DEF(S, false, C)
// Width and offset come from the compiler through sizeof and offsetof, so the row follows the real
// struct. T is the alias that ZVP_BEGIN_DEF sets for the struct being described.
#define ZVP_F(K, N) {#N, Kind_##K, 1, sizeof(K), offsetof(T, N)},
#define ZVP_A(K, N, C) {#N, Kind_##K, C, sizeof(K), offsetof(T, N)},
// Closes the field list, checks it by the rule that fits its kind, and defines the info object.
// The later passes reach that object as S##_def::info, so the struct must be listed in this pass
// first.
#define ZVP_END(S)                                                                                   \
    }                                                                                                \
    ;                                                                                                \
    static_assert(kRecord ? Contiguous(fields, sizeof(T)) : PackedSize(fields) == kCanonical,        \
                  "layout of " #S " breaks the layout rule or its stated canonical size");           \
    constexpr StructDef info{#S, fields, std::size(fields), sizeof(T), kRecord};                     \
    }
// The same include files are read several times, and each pass blanks the line kinds it does not
// need. Here the type and signature lines vanish and only the field lists remain.
#define ZVP_ODS(C, T, S)
#define ZVP_SIG(N, V, F, C, S, Z)
#include "zvp/cd_structs.inc"
#include "zvp/ods_structs.inc"

// Structures declared elsewhere in the layer, described with the same macros.
ZVP_PACKED(FILEOBJECT, 36)
ZVP_F(WORD, ObjectType) ZVP_F(DWORD, RRV) ZVP_F(WORD, FileNameLength) ZVP_F(WORD, HostType)
    ZVP_F(WORD, CompressionType) ZVP_F(WORD, FileAttributes) ZVP_F(WORD, Flags) ZVP_F(DWORD, FileSize)
        ZVP_F(TIMEDATE, FileCreated) ZVP_F(TIMEDATE, FileModified) ZVP_END(FILEOBJECT)
ZVP_PACKED(NOTELINK, 40) ZVP_F(TIMEDATE, File) ZVP_F(UNID, View) ZVP_F(UNID, Note) ZVP_END(NOTELINK)
ZVP_PACKED(TIMEDATE, 8) ZVP_A(DWORD, Innards, 2) ZVP_END(TIMEDATE)

#undef ZVP_SIG
#undef ZVP_ODS
#undef ZVP_END
#undef ZVP_A
#undef ZVP_F
#undef ZVP_PACKED
#undef ZVP_REC

namespace WORD_def {
// Plain numbers get a one-field layout written by hand, so ODS_WORD and ODS_DWORD pass through the
// same table as the structures.
constexpr FieldDef fields[] = {{"Value", ODSF_WORD, 1, 2, 0}};
constexpr StructDef info{"WORD", fields, 1, 2, false};
}  // namespace WORD_def
namespace DWORD_def {
constexpr FieldDef fields[] = {{"Value", ODSF_DWORD, 1, 4, 0}};
constexpr StructDef info{"DWORD", fields, 1, 4, false};
}  // namespace DWORD_def

// ---- Pass 2: native sizes of the signature table ----

#define ZVP_REC(S)
#define ZVP_PACKED(S, C)
#define ZVP_F(K, N)
#define ZVP_A(K, N, C)
#define ZVP_END(S)
#define ZVP_ODS(C, T, S)
// Runs after pass 1 because it needs the field lists. It checks each signature line against its
// struct: the stated size, and a first field whose header kind fits the form letter. Signatures
// 0x8C and 0x8D are exempt from the second check.
#define ZVP_SIG(N, V, F, C, S, Z)                                                                           \
    static_assert(sizeof(S) == (Z), "native fixed size of SIG_CD_" #N);                                     \
    static_assert(S##_def::fields[0].kind == HeaderKindOf(Form_##F) || (V) == 0x8C || (V) == 0x8D,        \
                  "header form of SIG_CD_" #N);
#include "zvp/cd_structs.inc"
#undef ZVP_SIG
#undef ZVP_ODS

// ---- Pass 3: the tables ----

struct OdsDef {
    WORD type;
    const StructDef *def;
};

// One row of the signature table. An odsType of ODS_NONE means that the layout has to be found
// through def.
struct SigDef {
    WORD signature;
    const char *name;
    BYTE form;
    WORD odsType;
    const StructDef *def;
    WORD nativeSize;
};

// Now the type lines become rows and everything else is blank. The blank field macros from pass 2
// are still defined and are needed here, as the include files contain those lines too.
#define ZVP_ODS(C, T, S) {T, &S##_def::info},
#define ZVP_SIG(N, V, F, C, S, Z)
constexpr OdsDef kOdsTypes[] = {
    {ODS_WORD, &WORD_def::info},
    {ODS_DWORD, &DWORD_def::info},
    {ODS_TIMEDATE, &TIMEDATE_def::info},
    {ODS_NOTELINK, &NOTELINK_def::info},
    {ODS_FILEOBJECT, &FILEOBJECT_def::info},
#include "zvp/cd_structs.inc"
#include "zvp/ods_structs.inc"
};
#undef ZVP_ODS
#undef ZVP_SIG

#define ZVP_ODS(C, T, S)
// Reads the signature lines once more, this time as rows. The signature name is kept as a string
// without the SIG_CD_ prefix.
#define ZVP_SIG(N, V, F, C, S, Z) {V, #N, Form_##F, C, &S##_def::info, Z},
constexpr SigDef kSignatures[] = {
#include "zvp/cd_structs.inc"
};
#undef ZVP_ODS
#undef ZVP_SIG
#undef ZVP_END
#undef ZVP_A
#undef ZVP_F
#undef ZVP_PACKED
#undef ZVP_REC

// Structures looked up by name that neither an ODS type nor a signature names.
constexpr const StructDef *kExtraStructs[] = {&CDPABDEFEXT_def::info};

// ---- Built once: field descriptions, copy runs, look-up arrays ----

struct Built {
    // Identifies the entry: BuildFor compares this pointer, so types and signatures that share a
    // struct also share one Built.
    const StructDef *def = nullptr;
    std::vector<ODSFIELD> fields;
    std::vector<OdsSegment> segments;
    WORD canonicalSize = 0;
    bool nativeHasGaps = false;
};

// Filled completely in the constructor and only read afterwards, so the look-ups need no lock. The
// public structures hold raw pointers into its containers, which is why the order of the steps and
// the choice of container matter.
class Table {
public:
    Table() {
        byType_.fill(kNone);
        for (const OdsDef &o : kOdsTypes) {
            // The reference and the data pointers taken from it stay good, because a deque does
            // not move its elements on emplace_back and a Built is complete when BuildFor returns.
            const Built &b = BuildFor(o.def);
            layouts_.push_back(MakeLayout(b, o.type));
            conversions_.push_back(OdsConversion{b.canonicalSize, static_cast<WORD>(b.def->nativeSize),
                                                 b.nativeHasGaps, b.segments.data(), b.segments.size()});
        }
        for (size_t i = 0; i < std::size(kOdsTypes); ++i) {
            WORD t = kOdsTypes[i].type;
            // Maps a type to its row for direct access; if a type is listed twice, the later row
            // wins. Types from 1024 up get no entry, so Layout and Conversion return null for
            // them.
            if (t < byType_.size()) byType_[t] = i;
        }
        // Must come before the signature loop, which looks up CDPABDEFEXT by name.
        for (const StructDef *d : kExtraStructs) unnamed_.push_back(MakeLayout(BuildFor(d), ODS_NONE));
        bySignature_[0].fill(-1);
        bySignature_[1].fill(-1);
        for (const SigDef &s : kSignatures) {
            CDSIGNATUREINFO info{};
            info.Signature = s.signature;
            info.Form = s.form;
            // 0x57 is the one entry without an ODS type that is copied, not converted.
            info.Converted = s.odsType != ODS_NONE || s.signature == SIG_CD_IMAGEEXT;
            info.OdsType = s.odsType;
            info.NativeSize = s.nativeSize;
            info.Name = s.name;
            // Takes a pointer into layouts_, which is allowed only because that vector is full by
            // now; a later push_back could move its elements.
            info.Layout = s.odsType != ODS_NONE ? Layout(s.odsType) : LayoutForUntyped(s.def);
            info.Extended = s.signature == SIG_CD_PABDEFINITION ? ByName("CDPABDEFEXT") : nullptr;
            // The first index is 1 for a high byte of 0xFF and 0 otherwise, the second is the low
            // byte. Signature 0xFF85 thus lands in [1][0x85], apart from 0x0085 in [0][0x85].
            bySignature_[(s.signature >> 8) == 0xFF][s.signature & 0xFF] = static_cast<int>(signatures_.size());
            signatures_.push_back(info);
        }
    }

    const ODSLAYOUT *Layout(WORD type) const {
        size_t i = type < byType_.size() ? byType_[type] : kNone;
        return i == kNone ? nullptr : &layouts_[i];
    }
    const OdsConversion *Conversion(WORD type) const {
        size_t i = type < byType_.size() ? byType_[type] : kNone;
        return i == kNone ? nullptr : &conversions_[i];
    }
    // Lets a caller walk the typed layouts from 0 until null comes back. Layouts without an ODS
    // type are not part of this walk and can be found by name.
    const ODSLAYOUT *LayoutAt(WORD index) const { return index < layouts_.size() ? &layouts_[index] : nullptr; }
    const ODSLAYOUT *ByName(const char *name) const {
        if (!name) return nullptr;
        for (const ODSLAYOUT &l : layouts_)
            if (std::strcmp(l.Name, name) == 0) return &l;
        for (const ODSLAYOUT &l : unnamed_)
            if (std::strcmp(l.Name, name) == 0) return &l;
        return nullptr;
    }
    const CDSIGNATUREINFO *Signature(WORD sig) const {
        BYTE high = static_cast<BYTE>(sig >> 8);
        // Only high bytes 0 and 0xFF have a look-up array. Any other value must be refused, or
        // 0x1285 would be taken for 0x0085.
        if (high != 0 && high != 0xFF) return nullptr;
        int i = bySignature_[high == 0xFF][sig & 0xFF];
        return i < 0 ? nullptr : &signatures_[static_cast<size_t>(i)];
    }
    const CDSIGNATUREINFO *SignatureAt(WORD index) const {
        return index < signatures_.size() ? &signatures_[index] : nullptr;
    }

private:
    // Marks a type without a row. 0 cannot serve, because it is the index of the first row.
    static constexpr size_t kNone = static_cast<size_t>(-1);

    // Turns a field list into public field descriptions and copy runs, once per struct. The
    // running value canon gives each field its canonical offset, while covered counts the native
    // bytes that the runs fill.
    const Built &BuildFor(const StructDef *def) {
        for (const Built &b : built_)
            if (b.def == def) return b;
        Built &b = built_.emplace_back();
        b.def = def;
        WORD canon = 0;
        size_t covered = 0;
        for (size_t i = 0; i < def->fieldCount; ++i) {
            const FieldDef &f = def->fields[i];
            WORD cw = CanonicalWidth(f.kind, f.nativeWidth);
            b.fields.push_back(ODSFIELD{f.name, f.kind, f.count, canon, f.nativeOffset, cw, f.nativeWidth});
            if (f.kind == ODSF_LSIG) {
                // Signature in place; the 32-bit length moves from canonical 2 to native 4.
                AddSegment(b, canon, f.nativeOffset, 2);
                AddSegment(b, static_cast<WORD>(canon + 2), static_cast<WORD>(f.nativeOffset + 4), 4);
                covered += 6;
            } else {
                // An array counts as one piece: two DWORD elements give a length of 2 * 4 = 8.
                WORD len = static_cast<WORD>(f.count * cw);
                AddSegment(b, canon, f.nativeOffset, len);
                covered += len;
            }
            canon = static_cast<WORD>(canon + f.count * cw);
        }
        b.canonicalSize = canon;
        // Native bytes that no run fills are gaps, and ODSReadMemory clears them. A long header
        // always causes this, as 6 of its 8 bytes are covered.
        b.nativeHasGaps = covered != def->nativeSize;
        return b;
    }

    static void AddSegment(Built &b, WORD canonical, WORD native, WORD length) {
        if (length == 0) return;
        if (!b.segments.empty()) {
            OdsSegment &last = b.segments.back();
            // A run grows only if the new piece follows on in both forms. After a long header the
            // runs are 0 to 0 for 2 bytes and 2 to 4 for 4 bytes. A field at canonical 6 and
            // native 8 then extends the second run, so such a record needs just two copies.
            if (last.canonical + last.length == canonical && last.native + last.length == native) {
                last.length = static_cast<WORD>(last.length + length);
                return;
            }
        }
        b.segments.push_back(OdsSegment{canonical, native, length});
    }

    static ODSLAYOUT MakeLayout(const Built &b, WORD type) {
        return ODSLAYOUT{b.def->name,
                         type,
                         b.canonicalSize,
                         static_cast<WORD>(b.def->nativeSize),
                         static_cast<WORD>(b.fields.size()),
                         b.fields.data()};
    }

    // Several signatures may share a struct that has no ODS type. Searching first keeps one layout
    // per struct name.
    const ODSLAYOUT *LayoutForUntyped(const StructDef *def) {
        for (const ODSLAYOUT &l : unnamed_)
            if (std::strcmp(l.Name, def->name) == 0) return &l;
        unnamed_.push_back(MakeLayout(BuildFor(def), ODS_NONE));
        return &unnamed_.back();
    }

    std::deque<Built> built_;  // stable addresses: layouts point into them
    std::vector<ODSLAYOUT> layouts_;
    std::vector<OdsConversion> conversions_;
    // A deque, because LayoutForUntyped goes on adding while the signature entries already hold
    // pointers to earlier elements.
    std::deque<ODSLAYOUT> unnamed_;
    std::array<size_t, 1024> byType_{};
    // Holds indexes into signatures_, with -1 for no entry. The zeros given here would be valid
    // indexes, so the constructor overwrites them before use.
    std::array<std::array<int, 256>, 2> bySignature_{};
    std::vector<CDSIGNATUREINFO> signatures_;
};

// Built on the first call. C++ makes the initialization of a local static thread-safe, so callers
// that arrive together wait for one finished table.
const Table &TheTable() {
    static const Table table;
    return table;
}

}  // namespace zvp::layouts

namespace zvp {

// Returns null for an unknown type and does not log it; Lookup in the conversion code adds the
// logging.
const OdsConversion *FindOdsConversion(WORD odsType) { return layouts::TheTable().Conversion(odsType); }

}  // namespace zvp

using zvp::layouts::TheTable;

extern "C" {

const ODSLAYOUT *ZVPOdsLayout(WORD odsType) { return TheTable().Layout(odsType); }

const ODSLAYOUT *ZVPOdsLayoutByName(const char *name) { return TheTable().ByName(name); }

const ODSLAYOUT *ZVPOdsLayoutAt(WORD index) { return TheTable().LayoutAt(index); }

// Takes a signature with high byte 0 or 0xFF and returns null for others. ZVPCDSignatureForm
// relies on that null to fall back to the short form.
const CDSIGNATUREINFO *ZVPCDSignature(WORD signature) { return TheTable().Signature(signature); }

const CDSIGNATUREINFO *ZVPCDSignatureAt(WORD index) { return TheTable().SignatureAt(index); }

}  // extern "C"
