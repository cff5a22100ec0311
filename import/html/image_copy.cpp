// The round trip of exported images: an img whose URL names an image element of a
// rich-text field ("/0/<UNID>/<field>/<index>.<offset>?OpenElement&FieldElemFormat=...")
// gets that image's records back, adjusted to the element.
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "import/html/element_slots.h"
#include "import/html/image_import.h"
#include "import/html/import_context.h"
#include "import/html/note_access.h"
#include "import/html/record_list.h"
#include "toolkit/api/rtchunk.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/chunk/chunk_context.h"
#include "toolkit/records/attribute_readers.h"
#include "toolkit/records/body_context.h"
#include "toolkit/records/record_output.h"
#include "toolkit/session/pool.h"
#include "toolkit/session/properties.h"
#include "toolkit/session/session.h"
#include "zvp/addin.h"
#include "zvp/cdrecords.h"
#include "zvp/database.h"
#include "zvp/note.h"

namespace {

// Tracing starts when debug_level reaches this value; below it Debug and the guarded log calls
// write nothing.
constexpr WORD kDebugResolve = 3;
// Byte offsets into a graphic record. The highest is 27, which is why the copy loop wants at least
// 28 bytes before it writes through them.
constexpr size_t kGraphicWidth = 8, kGraphicHeight = 10, kGraphicResize = 24, kGraphicVersion = 26,
                 kGraphicFlags = 27;
// Bytes before the texts of an IDNAME: the two header words, six text lengths at offsets 4 to 14,
// and ten more bytes that are carried over as they are.
constexpr size_t kIdNameFixed = 26;
constexpr size_t kAltFixed = 12;
constexpr size_t kBorderSize = 60;
// Cuts the alternate text only where form A rewrites an alt record of the source; an alt record
// added after the loop takes the whole text.
constexpr size_t kFormAAltMax = 256;

// The texts searched are NUL-terminated right behind their view.
bool Holds(std::string_view text, const char *needle) { return stristr(text.data(), needle) != nullptr; }
void Debug(const char *text) {
    if (debug_level >= kDebugResolve) AddInLogMessageText("%s", 0, text);
}
// Assembles the word byte by byte, low byte first, so the position needs no alignment: 34 12 in
// hex reads as 0x1234.
WORD GetWord(const BYTE *at) { return static_cast<WORD>(at[0] | (at[1] << 8)); }
void PutWord(BYTE *at, WORD value) {
    at[0] = static_cast<BYTE>(value);
    at[1] = static_cast<BYTE>(value >> 8);
}
// Tells whether a BEGIN or END record is about the given construct, which stands in the word at
// offset 4. The length test keeps that read inside shorter records.
bool Names(const record_storage *r, WORD signature, WORD construct) {
    return r->signature == signature && r->length >= 6 && GetWord(r->data + 4) == construct;
}

// The records copied into the import, each status noted.
struct copy_output {
    chunk_context *chunk;
    html_import_context *context;
    image_outcome *outcome;
    // A failed write is noted in the outcome and does not stop the copy; the caller learns of it
    // from there.
    void Put(const BYTE *record, WORD signature, DWORD length) {
        outcome->Note(CopyRecordToWriter(&chunk->writer, record, signature, length));
    }
    void Put(const std::vector<BYTE> &record, WORD signature) {
        Put(record.data(), signature, static_cast<DWORD>(record.size()));
    }
};

// Where the source records come from: the handed-over ones, or another field's loaded here.
struct copy_source {
    // Borrowed: points either at the handed-over records or at `loaded`. Release frees only the
    // latter.
    body_context *records = nullptr;
    // The field name FindImage puts at the start of its search key, so it has to belong to the
    // same field as `records`.
    std::string item_name;
    // This pointer, `loaded` and the two handles are owned here; null or 0 means there is nothing
    // to give back.
    TavixRTItem *loaded_item = nullptr;
    body_context *loaded = nullptr;
    DBHANDLE db = 0;
    NOTEHANDLE note = 0;

    // Gives things back in the reverse order of their opening: records, item, note, database. The
    // reset at the end clears `records` as well, and makes a second call do nothing. Record
    // pointers taken from a loaded source are dead afterwards.
    void Release(ZADLsiSession *session) {
        if (loaded) {
            CleanupBodyContext(session, loaded);
            TavixDeallocatePtr(session, loaded);
        }
        delete loaded_item;
        if (note) NSFNoteClose(note);
        if (db) NSFDbClose(db);
        *this = copy_source{};
    }
};

std::string NoteUnid(NOTEHANDLE note) {
    // 32 hexadecimal digits and the terminating NUL.
    char text[33];
    NoteUnidText(note, text);
    return text;
}


// Loads the records of another note's or field's image when the URL names one (and the
// import may read it); the handed-over records otherwise.
void ChooseSource(chunk_context *chunk, html_import_context *context, std::string_view src, copy_source *source) {
    TavixRTItem *item = chunk->chunk ? chunk->chunk->item : nullptr;
    // The handed-over records are the default. The early returns below leave them in place, so a
    // URL that does not parse is still searched for in them.
    source->records = static_cast<body_context *>(context->body_source);
    source->item_name = item && item->item_name ? item->item_name : "";
    // The name kept with the records wins over the item's, as it tells where these records came
    // from.
    if (source->records && source->records->item_name) source->item_name = source->records->item_name;
    // An empty base path (the body import's default) is held by every URL.
    const std::string base = context->base_path;
    // A URL that lacks the base path is not followed to another note or field.
    if (!base.empty() && !Holds(src, base.c_str())) return;
    Debug("Resolved another way #1");
    const size_t zero = src.find("/0/");
    // "/0/" takes 3 characters and the UNID 32, so the next '/' stands at offset 35 and the field
    // name begins at 36. Anything else in that place is not a note's URL.
    if (zero == std::string::npos || src.size() - zero < 36 || src[zero + 35] != '/') return;
    const std::string unidText(src.substr(zero + 3, 32));
    const size_t start = zero + 36;
    const size_t slash = src.find('/', start + 1);
    std::string field;
    // The name is cut to 31 characters. Without a closing '/' it stays empty, and the default
    // source remains.
    if (slash != std::string::npos) field = src.substr(start, std::min<size_t>(slash - start, 31));  // copied
    if (field.empty()) return;
    const std::string current = item ? NoteUnid(item->Handle) : "";
    // Without an item `current` is empty, which cannot equal 32 characters, so the note then
    // counts as another one.
    const bool sameNote = strcasecmp(unidText.c_str(), current.c_str()) == 0;
    // The URL names the very field being imported, for which nothing has to be loaded.
    if (sameNote && item && item->item_name && strcasecmp(field.c_str(), item->item_name) == 0) return;
    if (!sameNote && !context->resolve_other_notes) return;  // another note: only when allowed
    UNID unid{};
    // The steps run in order and the first failure ends the chain, so the note is opened only in a
    // database that was reopened. Release then closes whatever had been opened.
    if (!item || !UnidFromText(unidText.c_str(), &unid) || ReopenDbForProcessUser(item->db_handle, &source->db) ||
        OpenNoteForUser(source->db, &unid, 0, 0, &source->note)) {
        source->Release(context->session);
        // Release has cleared this pointer too, so the default is set again.
        source->records = static_cast<body_context *>(context->body_source);
        return;
    }
    source->loaded_item = new TavixRTItem(context->session);
    if (source->loaded_item->ConnectBackend(source->note, field.c_str(), 0) == 0)
        source->loaded = StoreItemsAndRecords(source->loaded_item, 0, 0, nullptr, 0, 0, source->note, field.c_str());
    // Records and name change together. If the connection or the loading failed, both keep their
    // defaults, and the opened note and database wait for Release.
    if (source->loaded) {
        source->records = source->loaded;
        source->item_name = field;
    }
}

// The graphic record of the image the URL names, or NULL.
record_storage *FindImage(const copy_source &source, std::string_view src) {
    char key[160];
    for (record_storage *r = GetNextCDRecord(source.records, nullptr); r; r = GetNextCDRecord(source.records, r)) {
        // Records without a position in `side` cannot be compared with a URL and are passed over.
        if ((r->signature != SIG_CD_GRAPHIC && r->signature != SIG_CD_BITMAPHEADER) || !r->side) continue;
        const auto *position = static_cast<const image_position *>(r->side);
        // The offset is written in hexadecimal: item index 0 and offset 420 in field Body give
        // "Body/0.1a4?". The closing '?' keeps offset 1a from matching a URL that says 1a4.
        std::snprintf(key, sizeof key, "%s/%d.%x?", source.item_name.c_str(), position->item_index,
                      static_cast<unsigned>(position->offset));
        if (!Holds(src, key)) continue;
        while (r && r->signature != SIG_CD_GRAPHIC) r = r->prev;
        // When a bitmap header matched, this is the nearest graphic record before it, or null if
        // the walk back found none; the caller takes null as no image.
        return r;
    }
    return nullptr;
}

// Looks for the words inside the text without regard to case, and the first hit in this order
// wins: "absmiddle" gives 1, "texttop" gives 2. Since baseline is 0 as well, `known` is what
// separates it from a text such as "left", which names no vertical alignment.
WORD VerticalAlignment(const std::string &align, bool *known) {
    *known = true;
    if (Holds(align, "TOP")) return 2;
    if (Holds(align, "middle")) return 1;
    if (Holds(align, "bottom")) return 5;
    if (Holds(align, "baseline")) return 0;
    *known = false;
    return 0;
}
// 0 means that the alignment asks for no float, as with "top" or an empty text.
WORD FloatValue(const std::string &align) {
    if (Holds(align, "left")) return 1;
    if (Holds(align, "right")) return 2;
    return 0;
}

// Builds a four-byte record: signature, length 4, and one value word. The signature gets a single
// byte here, so this suits only signatures whose low byte is enough. Value 5 gives the bytes
// signature, 4, 5, 0.
std::vector<BYTE> SmallRecord(WORD signature, WORD value) {
    std::vector<BYTE> r(4);
    r[0] = static_cast<BYTE>(signature);
    r[1] = 4;
    PutWord(r.data() + 2, value);
    return r;
}

// Builds an alt record around the text. `fixed`, when given, must hold 12 bytes; its bytes 6 to 11
// survive, while signature and both lengths are written anew. "Logo" gives a record of 16 bytes
// with 16 at offset 2 and 4 at offset 4.
std::vector<BYTE> AltRecord(const BYTE *fixed, const std::string &alt, size_t max) {
    const size_t n = std::min(alt.size(), max);
    std::vector<BYTE> r(kAltFixed + n, 0);
    if (fixed) std::memcpy(r.data(), fixed, kAltFixed);
    PutWord(r.data(), SIG_CD_ALTTEXT);
    PutWord(r.data() + 2, static_cast<WORD>(r.size()));
    PutWord(r.data() + 4, static_cast<WORD>(n));
    std::memcpy(r.data() + kAltFixed, alt.data(), n);
    return r;
}

// Replaces (or adds) the hspace=/vspace= pair of an IDNAME's other-attributes text.
void EditSpacing(std::string *other, const char *key, const char *format, const std::string &value) {
    // The property functions need a writable, NUL-terminated text, so they work on a padded copy.
    std::vector<char> text(other->size() + 64, '\0');
    std::memcpy(text.data(), other->data(), other->size());
    char old[ZV_SCRATCH_SIZE] = {0};
    const bool present = ExtractProperty(text.data(), key, old) != 0;
    // A pair that already has the wanted value is left alone, which lets the text keep its length.
    const bool same = present && !value.empty() && strcasecmp(old, value.c_str()) == 0;
    // An empty value also gets here, so an element without the attribute removes the source's
    // pair. A different value removes the old pair first and appends the new one below.
    if (present && !same) EliminateProperty(text.data(), key);
    std::string edited = text.data();
    if (!value.empty() && !same) {
        char pair[ZV_SCRATCH_SIZE];
        std::snprintf(pair, sizeof pair, format, value.c_str());
        edited += pair;
    }
    *other = edited;
}

// The IDNAME record with its other-attributes text edited; empty when the record is damaged.
std::vector<BYTE> EditIdName(const record_storage *r, const image_attributes &image, bool *inPlace) {
    if (r->length < kIdNameFixed) return {};
    size_t lengths[6], total = kIdNameFixed;
    for (int i = 0; i < 6; ++i) total += lengths[i] = GetWord(r->data + 4 + 2 * i);
    // The six lengths come from the record itself. If together they reach past its end, the texts
    // are not read, and the caller copies the record unchanged.
    if (total > r->length) return {};
    const BYTE *texts = r->data + kIdNameFixed;
    // The other-attributes text is the fifth of the six, behind the first four; its length word is
    // at 4 + 2 * 4 = 12.
    const size_t otherAt = lengths[0] + lengths[1] + lengths[2] + lengths[3];
    std::string other(reinterpret_cast<const char *>(texts + otherAt), lengths[4]);
    EditSpacing(&other, "hspace=", "hspace=\"%s\" ", image.hspace);
    EditSpacing(&other, "vspace=", "vspace=\"%s\" ", image.vspace);
    if (other.size() > 0xFFFF) return {};
    *inPlace = other.size() == lengths[4];
    // Put together from the header with the first four texts, the edited fifth, and the sixth. The
    // source's padding is left behind and decided again below.
    std::vector<BYTE> out(r->data, r->data + kIdNameFixed + otherAt);
    out.insert(out.end(), other.begin(), other.end());
    out.insert(out.end(), texts + otherAt + lengths[4], texts + otherAt + lengths[4] + lengths[5]);
    PutWord(out.data() + 12, static_cast<WORD>(other.size()));
    // Records are padded to an even size before the length is stored, so the length at offset 2
    // counts the pad byte while the text length at 12 does not.
    if (out.size() & 1) out.push_back(0);
    PutWord(out.data() + 2, static_cast<WORD>(out.size()));
    return out;
}

// A new IDNAME holding only the spacing.
std::vector<BYTE> NewIdName(const image_attributes &image) {
    std::string other;
    if (!image.hspace.empty()) other += "hspace='" + image.hspace + "' ";
    if (!image.vspace.empty()) other += "vspace='" + image.vspace + "'";
    std::vector<BYTE> r(kIdNameFixed, 0);
    r.insert(r.end(), other.begin(), other.end());
    if (r.size() & 1) r.push_back(0);
    PutWord(r.data(), SIG_CD_IDNAME);
    PutWord(r.data() + 2, static_cast<WORD>(r.size()));
    // Only the fifth text has a length; the other five stay 0 from the zeroed header.
    PutWord(r.data() + 12, static_cast<WORD>(other.size()));
    return r;
}

// Form B has no END record to stop at, so the image is taken to end where text, a paragraph, a
// hotspot end or a map element begins.
bool StopsFormB(const record_storage *r) {
    switch (r->signature) {
        case SIG_CD_TEXT:
        case SIG_CD_RTLTEXT:
        case SIG_CD_PARAGRAPH:
        case SIG_CD_HOTSPOTEND:
        case SIG_CD_V4HOTSPOTEND:
        case SIG_CD_MAPELEMENT:
        case SIG_CD_LARGEPARAGRAPH: return true;
        default: return Names(r, SIG_CD_BEGIN, SIG_CD_MAPELEMENT);
    }
}

}  // namespace

// Returns false before anything has been written, so the caller can still write a link instead.
// Once the image is found the result is true, and write failures show only in `outcome`. The copy
// then runs in three steps: source records up to the image's end, the parts the element asks for
// that the source lacked, and the closing END.
bool CopyRoundTripImage(chunk_context *chunk, html_import_context *context, Node *element,
                        const image_attributes &image, image_outcome *outcome) {
    if (!chunk || !context || !outcome) return false;
    const std::string_view src = image.source;
    const bool elementUrl = Holds(src, "?OpenElement") && Holds(src, "FieldElemFormat");
    copy_source source;
    if (elementUrl) ChooseSource(chunk, context, src, &source);
    Debug("Resolved another way #2");
    record_storage *graphic = nullptr;
    if (elementUrl && source.records) {
        Debug("Resolved another way #3");
        graphic = FindImage(source, src);
    }
    if (!graphic) {
        source.Release(context->session);
        return false;
    }

    copy_output out{chunk, context, outcome};
    // Form A is a graphic directly behind its own BEGIN: that BEGIN and its END are copied. In
    // form B the graphic stands alone, and a pair is generated around it.
    const bool formA = graphic->prev && Names(graphic->prev, SIG_CD_BEGIN, SIG_CD_GRAPHIC);
    record_storage *r = graphic;
    if (formA) {
        Debug("Looking for graphic record #1");
        r = graphic->prev;
    } else {
        outcome->Note(GenerateCDBeginToRec(SIG_CD_GRAPHIC, 1, context));
        Debug("Looking for graphic record #3");
    }
    const bool both = image.width && image.height;
    const bool alignSet = !image.align.empty();
    bool known = false;
    const WORD vertical = VerticalAlignment(image.align, &known);
    const WORD floatValue = FloatValue(image.align);
    // Each flag is set when a record of its kind has taken the element's value. Later ones of that
    // kind are then not adjusted again, and after the loop the flags tell which parts to add.
    bool altWritten = false, borderAdjusted = false, verticalAdjusted = false, floatAdjusted = false;
    bool idnameEdited = false, idnameReplaced = false;
    record_storage *end = nullptr;
    for (; r; r = GetNextCDRecord(source.records, r)) {
        // In form A the END is held back instead of copied, so that the missing parts can be
        // written in front of it.
        if (formA ? Names(r, SIG_CD_END, SIG_CD_GRAPHIC) : StopsFormB(r)) {
            end = formA ? r : nullptr;
            break;
        }
        // Works on a copy, as the source records may serve further images and must stay unchanged.
        std::vector<BYTE> record(r->data, r->data + r->length);
        switch (r->signature) {
            case SIG_CD_GRAPHIC:
                // With one side missing, say 200 by 0, the source's size is kept unless zero sizes
                // are allowed; then 200 and 0 are stored and the resize word becomes 0.
                if (record.size() >= 28 && (both || context->allow_zero_size)) {
                    PutWord(record.data() + kGraphicWidth, image.width);
                    PutWord(record.data() + kGraphicHeight, image.height);
                    PutWord(record.data() + kGraphicResize, both ? 1 : 0);
                    record[kGraphicVersion] = 2;
                    record[kGraphicFlags] |= 1;
                    if (debug_level >= kDebugResolve && !formA)
                        AddInLogMessageText("Looking for graphic record #4 width=%ld height=%ld", outcome->first_failure,
                                            static_cast<long>(image.width), static_cast<long>(image.height));
                }
                out.Put(record, r->signature);
                if (debug_level >= kDebugResolve && formA && record.size() >= 12)
                    AddInLogMessageText("Updating graphic record #2a width=%ld height=%ld", outcome->first_failure,
                                        static_cast<long>(GetWord(record.data() + kGraphicWidth)),
                                        static_cast<long>(GetWord(record.data() + kGraphicHeight)));
                continue;
            case SIG_CD_ALTTEXT:
                // Without an alternate text of the element, the source's is copied as it is.
                if (image.alt.empty()) break;
                if (!altWritten && record.size() >= kAltFixed) {
                    out.Put(AltRecord(record.data(), image.alt, formA ? kFormAAltMax : image.alt.size()),
                            SIG_CD_ALTTEXT);
                    altWritten = true;
                }
                continue;  // the source's alt texts give way to the element's
            case SIG_CD_BORDERINFO:
                if (image.border_present && !borderAdjusted && record.size() >= kBorderSize) {
                    const WORD style = GetWord(record.data() + 8);
                    // Width 0 clears the style, a width on a style of 0 sets style 1, and any
                    // other style stays: border 2 on style 0 gives 1, border 0 on style 3 gives 0.
                    PutWord(record.data() + 8, image.border_width == 0 ? 0 : style == 0 ? 1 : style);
                    for (size_t at = 10; at <= 16; at += 2) PutWord(record.data() + at, static_cast<WORD>(image.border_width));
                    borderAdjusted = true;
                }
                break;
            case SIG_CD_VERTICALALIGN:
                if (!alignSet) break;
                if (!known) continue;  // an alignment of its own replaces every vertical one
                if (!verticalAdjusted && record.size() >= 4) {
                    PutWord(record.data() + 2, vertical);
                    verticalAdjusted = true;
                }
                break;
            case SIG_CD_FLOAT:
                if (alignSet && !floatAdjusted && record.size() >= 4) {
                    PutWord(record.data() + 2, floatValue);
                    floatAdjusted = true;
                }
                // A float of 0 is dropped, not written. With align "top" a source float of 1
                // becomes 0 here and so disappears.
                if (record.size() >= 4 && GetWord(record.data() + 2) == 0) continue;
                break;
            case SIG_CD_IDNAME:
                if (!formA) break;
                // After an edit that changed the record's length, further IDNAME records of the
                // source are left out.
                if (idnameReplaced) continue;
                // Only the first IDNAME is edited. A damaged one gives an empty result and falls
                // through to the plain copy, yet still counts as met, so form A adds no new one.
                if (!idnameEdited) {
                    idnameEdited = true;
                    bool inPlace = false;
                    std::vector<BYTE> edited = EditIdName(r, image, &inPlace);
                    if (!edited.empty()) {
                        out.Put(edited, r->signature);
                        idnameReplaced = !inPlace;
                        continue;
                    }
                }
                break;
            default: break;
        }
        out.Put(record, r->signature);
    }

    // The parts still missing.
    if (!image.alt.empty() && !altWritten) out.Put(AltRecord(nullptr, image.alt, image.alt.size()), SIG_CD_ALTTEXT);
    char border[1024] = {0};
    // The slot may be unset; the border text then stays empty.
    if (gHtmlElementSlots.calculate_border_setting)
        gHtmlElementSlots.calculate_border_setting(context, element, border, sizeof border, 0);
    // A source border already adjusted to the attribute is final; otherwise either the attribute
    // or the element's border text is enough to add one.
    if (!borderAdjusted && (image.border_present || border[0])) {
        BYTE record[kBorderSize] = {0};
        PutWord(record, SIG_CD_BORDERINFO);
        PutWord(record + 2, kBorderSize);
        if (image.border_present) {
            PutWord(record + 8, image.border_width ? 1 : 0);
            for (size_t at = 10; at <= 16; at += 2) PutWord(record + at, static_cast<WORD>(image.border_width));
        }
        // Applied after the attribute's widths have been stored, so the property text works on a
        // record that already holds them.
        if (border[0])
            ApplyPropertiesToBorderRecord(context->session, SIG_CD_BORDERINFO, reinterpret_cast<CDBORDERINFO *>(record),
                                          border, 0);
        out.Put(record, SIG_CD_BORDERINFO, kBorderSize);
    }
    // With align "left" nothing vertical is known, so only the float is added; with "middle" it is
    // the other way round.
    const bool addVertical = alignSet && !verticalAdjusted && known;
    const bool addFloat = alignSet && !floatAdjusted && floatValue != 0;
    // Form A adds spacing only if it met no IDNAME to edit. Form B copies those unedited, so it
    // adds its own record whenever spacing is given.
    const bool addIdName = (!image.hspace.empty() || !image.vspace.empty()) && (!formA || !idnameEdited);
    if (formA) {
        if (addVertical) out.Put(SmallRecord(SIG_CD_VERTICALALIGN, vertical), SIG_CD_VERTICALALIGN);
        if (addFloat) out.Put(SmallRecord(SIG_CD_FLOAT, floatValue), SIG_CD_FLOAT);
        if (addIdName) out.Put(NewIdName(image), SIG_CD_IDNAME);
        if (end) {
            out.Put(end->data, end->signature, end->length);
        } else {
            outcome->Note(GenerateCDEndToRec(SIG_CD_GRAPHIC, 1, context));  // a damaged source: close what was opened
        }
    } else {
        if (addVertical) out.Put(SmallRecord(SIG_CD_VERTICALALIGN, vertical), SIG_CD_VERTICALALIGN);
        if (addIdName) out.Put(NewIdName(image), SIG_CD_IDNAME);
        if (addFloat) out.Put(SmallRecord(SIG_CD_FLOAT, floatValue), SIG_CD_FLOAT);
        outcome->Note(GenerateCDEndToRec(SIG_CD_GRAPHIC, 1, context));
    }
    // Has to come last: `graphic`, `r` and `end` point into the records this may free.
    source.Release(context->session);
    return true;
}
