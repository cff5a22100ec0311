// Link and hotspot actions: reading and setting anchor texts, button texts, action
// formulas, hotspot borders and target frames (16 to 23, 43, 44), reading the properties
// of doclinks (15), rewriting doclinks into self-contained records (2362), image map areas
// (2447), new hotspots (2423), a link around a part (2387, 2388) and text turned into links
// (2385). Get actions answer from the first matching record (`found`); set actions either
// change a record in place or hand the frame a new image in a pooled block.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "toolkit/api/rtchunk.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/chunk/action_writes.h"
#include "toolkit/chunk/chunk_actions.h"
#include "toolkit/chunk/chunk_engine.h"
#include "toolkit/chunk/link_records.h"
#include "toolkit/chunk/text_search.h"
#include "toolkit/chunk/walk_support.h"
#include "toolkit/records/hotspot_geometry.h"
#include "toolkit/records/generator_support.h"
#include "toolkit/records/record_generators.h"
#include "toolkit/session/pool.h"
#include "toolkit/session/utilities.h"
#include "zvp/addin.h"
#include "zvp/formula.h"
#include "zvp/memory.h"
#include "zvp/status.h"

namespace {

// Reads and edits link, hotspot, button, anchor and target frame records as the walk hands them
// over one at a time. The hook tables at the end tie each group of actions to its functions, and
// Record picks the handler by the action number; a handler returns NOERROR for records it has no
// interest in, which leaves them as they are. Answers travel in session buffers: text_buffer with
// text_length, scratch1 or scratch3, depending on the action. A changed record is either
// overwritten where it lies or rebuilt in a zeroed block and swapped in by Replace, while wholly
// new records go straight to the chunk's writer. Since found carries state from one record to the
// next, the order of the walk decides which record answers.
constexpr char kFileTag[] = "rtlink";

enum : WORD {
    kLinkProperty = 15,
    kGetAnchor = 16,
    kSetAnchor = 17,
    kGetBorder = 18,
    kSetBorder = 19,
    kGetFormula = 20,
    kSetFormula = 21,
    kGetButton = 22,
    kSetButton = 23,
    kGetTarget = 43,
    kSetTarget = 44,
    kTextToLinks = 2385,
    kLinkAround = 2387,
    kLinkAround2 = 2388,
    kRewriteDoclinks = 2362,
    kImageHotspot = 2447,
};

// Property codes of the link properties.
enum : DWORD {
    kNoteUnid = 2322,
    kReplicaId = 2323,
    kViewUnid = 2324,
    kAnchorText = 2338,
    kHintServer = 2339,
    kPopupText = 2340,
    kURL = 2341,
};

// Each of these is the number of bytes before the variable text, so the text starts at that offset
// and a record's length is the fixed part plus the text.
constexpr DWORD kAnchorFixed = 12;
constexpr DWORD kButtonFixed = 16;
constexpr DWORD kHotspotFixed = 16;
constexpr DWORD kTargetFixed = 12;
// A link id value that is not an id of the right length in hexadecimal digits.
constexpr STATUS kBadLinkValue = 20017;
// Byte offsets inside a hotspot's opening record; the data itself starts at kHotspotFixed.
constexpr DWORD kHotspotType = 4, kHotspotFlags = 8, kHotspotDataLength = 12;
// One byte less than a scratch string, which leaves room for the closing zero.
constexpr DWORD kLongestResult = ZV_SCRATCH_SIZE - 1;

// Both opening signatures are read with the same offsets for type, flags and data length.
bool IsHotspotBegin(WORD s) { return s == SIG_CD_HOTSPOTBEGIN || s == SIG_CD_V4HOTSPOTBEGIN; }

// memcpy is used because a field inside a record's bytes need not be aligned for its type.
void PutWord(BYTE *at, WORD value) { std::memcpy(at, &value, 2); }
void PutDword(BYTE *at, DWORD value) { std::memcpy(at, &value, 4); }

// A zero-filled pooled block the frame frees after the record; NULL when the pool is out.
BYTE *NewImage(chunk_context *c, chunk_record *r, DWORD size) {
    BYTE *block = TavixAllocatePtr(c->session, __LINE__, kFileTag, static_cast<int>(size), 1);
    if (block) {
        // The zero fill matters to callers that round the size up to an even number: the pad byte
        // behind an odd text is then already 0.
        std::memset(block, 0, size);
        // Handing the block to r->work is what passes its ownership to the frame, so no handler
        // frees it, not even on a later error.
        r->work = block;
    }
    return block;
}

// Puts a new record image in place of the walked record.
void Replace(chunk_context *c, chunk_record *r, const BYTE *image, DWORD length) {
    // From here on the old bytes are out of reach through the record, so a handler must have
    // copied the old fixed part into the image before it calls Replace.
    r->data = image;
    r->length = length;
    MarkItemModified(c);
}

// Copies at most kLongestResult bytes and closes them with a zero, so out must be a buffer of
// ZV_SCRATCH_SIZE bytes. Longer data is cut without an error.
void Answer(char *out, const BYTE *from, DWORD count) {
    count = std::min(count, kLongestResult);
    if (count) std::memcpy(out, from, count);
    out[count] = '\0';
}

// Like Answer, but for the larger text buffer, and with the count kept in text_length. Compiled
// formulas and other data may hold zero bytes, so a reader has to go by text_length and not by the
// closing zero.
void AnswerText(ZADLsiSession *s, const BYTE *from, DWORD count) {
    count = std::min<DWORD>(count, ZV_TEXT_BUFFER_SIZE - 1);
    if (count) std::memcpy(s->text_buffer, from, count);
    s->text_buffer[count] = '\0';
    s->text_length = static_cast<WORD>(count);
}

// ---- Anchors, buttons, formulas, borders, target frames ----

// 16, 17: the first anchor of the parts.
STATUS Anchor(chunk_context *c, chunk_record *r) {
    // Testing found first limits both reading and setting to one anchor; later anchors pass
    // unchanged.
    if (c->found || r->signature != SIG_CD_ANCHOR) return NOERROR;
    c->found = 1;
    // The stated length comes from the record and may exceed what is really there, so the read
    // below takes the smaller of it and the bytes behind the fixed part.
    const DWORD stated = RecordWord(r->data, r->length, 4);
    if (c->action == kGetAnchor) {
        const DWORD room = r->length > kAnchorFixed ? r->length - kAnchorFixed : 0;
        AnswerText(c->session, r->data + kAnchorFixed, std::min(stated, room));
        return NOERROR;
    }
    // The new record is bounded by the record work area; a longer name is refused.
    const DWORD length = c->str1 ? static_cast<DWORD>(std::strlen(c->str1)) : 0;
    if (length > ZV_SCRATCH_SIZE - kAnchorFixed - 1) {
        AddInLogMessageText("%s: An anchor text of %lu bytes is too long; the anchor was not changed", 0,
                            c->session->product_name, static_cast<unsigned long>(length));
        return CHUNK_STATUS_FAILED;
    }
    // Rounds up to an even size: a name of 5 bytes gives (12 + 5 + 1) & ~1 = 18, and one of 6
    // bytes gives 18 as well. The word at offset 4 keeps the exact text length, so the pad byte is
    // not taken for text.
    const DWORD size = (kAnchorFixed + length + 1) & ~1u;
    BYTE *image = NewImage(c, r, size);
    if (!image) return CHUNK_STATUS_NO_MEMORY;
    // Keeps the fields of the old fixed part that are not set again below; a record shorter than
    // that leaves zeros in their place.
    std::memcpy(image, r->data, std::min<DWORD>(kAnchorFixed, r->length));
    PutWord(image, SIG_CD_ANCHOR);
    PutWord(image + 2, static_cast<WORD>(size));
    PutWord(image + 4, static_cast<WORD>(length));
    if (length) std::memcpy(image + kAnchorFixed, c->str1, length);
    Replace(c, r, image, size);
    return NOERROR;
}

// 22, 23: button labels.
STATUS Button(chunk_context *c, chunk_record *r) {
    if (r->signature != SIG_CD_BUTTON) return NOERROR;
    if (c->action == kGetButton) {
        // Only reading stops at the first button. Setting doesn't test found, so each button
        // record of the walk gets the new label.
        if (c->found) return NOERROR;
        c->found = 1;
        // Both the start and the count are bounded by the record, so a button without a label
        // answers with an empty text.
        AnswerText(c->session, r->data + std::min(r->length, kButtonFixed),
                   r->length > kButtonFixed ? r->length - kButtonFixed : 0);
        return NOERROR;
    }
    // The label ends at the count in p2 or at its closing zero, whichever comes first; no string
    // means an empty label.
    const DWORD length = c->str1 ? std::min<DWORD>(c->p2, static_cast<DWORD>(std::strlen(c->str1))) : 0;
    // A label of 3 bytes takes a block of 20 bytes, while the record states 19. A button record
    // has no separate text length here, so its own length must stay exact or the pad byte would
    // read as part of the label.
    const DWORD size = (kButtonFixed + length + 1) & ~1u;
    // A record's length is stored in a word, so a size beyond 0xFFFE is refused instead of being
    // cut to 16 bits.
    if (size > 0xFFFE) return CHUNK_STATUS_FAILED;
    BYTE *image = NewImage(c, r, size);
    if (!image) return CHUNK_STATUS_NO_MEMORY;
    std::memcpy(image, r->data, std::min(kButtonFixed, r->length));
    PutWord(image + 2, static_cast<WORD>(kButtonFixed + length));
    if (length) std::memcpy(image + kButtonFixed, c->str1, length);
    Replace(c, r, image, kButtonFixed + length);
    return NOERROR;
}

// 20, 21: the compiled formula of the first button or formula hotspot.
STATUS Formula(chunk_context *c, chunk_record *r) {
    if (c->found || !IsHotspotBegin(r->signature)) return NOERROR;
    const WORD type = RecordWord(r->data, r->length, kHotspotType);
    const DWORD flags = RecordDword(r->data, r->length, kHotspotFlags);
    // A hotspot counts when it is a button or when its flags say that its data is a formula;
    // others are passed over without setting found, so the search goes on.
    if (type != HOTSPOTREC_TYPE_BUTTON && !(flags & HOTSPOTREC_RUNFLAG_FORMULA)) return NOERROR;
    c->found = 1;
    const DWORD room = r->length > kHotspotFixed ? r->length - kHotspotFixed : 0;
    const DWORD dataLength = std::min<DWORD>(RecordWord(r->data, r->length, kHotspotDataLength), room);
    ZADLsiSession *s = c->session;
    if (c->action == kGetFormula) {
        AnswerText(s, r->data + kHotspotFixed, dataLength);
        return NOERROR;
    }
    // When setting, text_buffer and text_length are the input: the caller must have left the
    // compiled formula there before the walk.
    const DWORD formula = std::min<DWORD>(s->text_length, ZV_TEXT_BUFFER_SIZE);
    // A formula of the same length fits over the old one, so neither the record length nor the
    // data length needs a change and no block is taken.
    if (formula == dataLength && r->length >= kHotspotFixed + formula) {
        std::memcpy(const_cast<BYTE *>(r->data) + kHotspotFixed, s->text_buffer, formula);
        MarkItemModified(c);
        return NOERROR;
    }
    const DWORD size = (kHotspotFixed + formula + 1) & ~1u;
    if (size > 0xFFFE) return CHUNK_STATUS_FAILED;
    BYTE *image = NewImage(c, r, size);
    if (!image) return CHUNK_STATUS_NO_MEMORY;
    std::memcpy(image, r->data, std::min(kHotspotFixed, r->length));
    PutWord(image + 2, static_cast<WORD>(size));
    // The data length must follow the formula: the record length is rounded up to even and can't
    // tell where the formula ends.
    PutWord(image + kHotspotDataLength, static_cast<WORD>(formula));
    std::memcpy(image + kHotspotFixed, s->text_buffer, formula);
    Replace(c, r, image, size);
    return NOERROR;
}

// 18, 19: the border flag of hotspots.
STATUS Border(chunk_context *c, chunk_record *r) {
    // The flags occupy bytes 8 to 11, so a record shorter than 12 bytes has none to read or to
    // overwrite.
    if (!IsHotspotBegin(r->signature) || r->length < kHotspotFlags + 4) return NOERROR;
    DWORD flags = RecordDword(r->data, r->length, kHotspotFlags);
    if (c->action == kGetBorder) {
        if (c->found) return NOERROR;
        c->found = 1;
        // The flag is a negative one: set means no border, so it answers FALSE, and clear answers
        // TRUE.
        std::snprintf(c->session->scratch1, ZV_SCRATCH_SIZE, "%s",
                      (flags & HOTSPOTREC_RUNFLAG_NOBORDER) ? "FALSE" : "TRUE");
        return NOERROR;
    }
    // A nonzero p2 asks for a border and therefore clears the bit; zero sets it. The other flags
    // keep their values.
    flags = c->p2 ? (flags & ~HOTSPOTREC_RUNFLAG_NOBORDER) : (flags | HOTSPOTREC_RUNFLAG_NOBORDER);
    PutDword(const_cast<BYTE *>(r->data) + kHotspotFlags, flags);
    return NOERROR;
}

// 43, 44: target frames; 44 also gives a part without one a frame before its closing record.
STATUS Target(chunk_context *c, chunk_record *r) {
    if (c->action == kGetTarget) {
        if (c->found || r->signature != SIG_CD_TARGET) return NOERROR;
        c->found = 1;
        const DWORD room = r->length > kTargetFixed ? r->length - kTargetFixed : 0;
        Answer(c->session->scratch1, r->data + kTargetFixed,
               std::min<DWORD>(RecordWord(r->data, r->length, 4), room));
        return NOERROR;
    }
    const DWORD length = c->str1 ? std::min<DWORD>(c->p2, static_cast<DWORD>(std::strlen(c->str1))) : 0;
    if (kTargetFixed + length > 0xFFFE) return CHUNK_STATUS_FAILED;
    if (r->signature == SIG_CD_TARGET) {
        // Marks that a frame exists, so that the closing record reached later does not get a
        // second one.
        c->found = 1;
        // Same text length, so the name can be overwritten where it lies. The record's length word
        // is set to the exact length, and a byte behind the name, where there is one, is zeroed as
        // padding.
        if (RecordWord(r->data, r->length, 4) == length && r->length >= kTargetFixed + length) {
            BYTE *data = const_cast<BYTE *>(r->data);
            if (length) std::memcpy(data + kTargetFixed, c->str1, length);
            PutWord(data + 2, static_cast<WORD>(kTargetFixed + length));
            if (kTargetFixed + length < r->length) data[kTargetFixed + length] = 0;
            MarkItemModified(c);
            return NOERROR;
        }
        BYTE *image = NewImage(c, r, (kTargetFixed + length + 1) & ~1u);
        if (!image) return CHUNK_STATUS_NO_MEMORY;
        std::memcpy(image, r->data, std::min(kTargetFixed, r->length));
        PutWord(image + 2, static_cast<WORD>(kTargetFixed + length));
        PutWord(image + 4, static_cast<WORD>(length));
        if (length) std::memcpy(image + kTargetFixed, c->str1, length);
        Replace(c, r, image, kTargetFixed + length);
        return NOERROR;
    }
    // A new frame needs the part's definition, because its target type selects the row that says
    // which records may close such a part. Without a definition or a row, nothing is inserted.
    if (c->found || !c->def_head) return NOERROR;
    const target_parameter *row = TargetRow(c->def_head->target_type);
    if (!row) return NOERROR;
    // An END record is compared by the construct it closes, any other record by its own signature,
    // so one list of terminators serves both kinds.
    const WORD tested = r->signature == SIG_CD_END ? RecordConstruct(r->data, r->length) : r->signature;
    if (!WORDInArray(row->terminators, 7, tested)) return NOERROR;
    BYTE record[ZV_SCRATCH_SIZE + kTargetFixed] = {};
    // For a name of 5 bytes the record states a length of 17 but 18 bytes are written, the last
    // one being zero from the cleared array.
    const DWORD size = (kTargetFixed + length + 1) & ~1u;
    if (size > sizeof record) return CHUNK_STATUS_FAILED;
    PutWord(record, SIG_CD_TARGET);
    PutWord(record + 2, static_cast<WORD>(kTargetFixed + length));
    PutWord(record + 4, static_cast<WORD>(length));
    if (length) std::memcpy(record + kTargetFixed, c->str1, length);
    c->found = 1;
    MarkItemModified(c);
    // The new frame is written straight away, while the walked closing record is left untouched in
    // r and so still comes after it.
    return CopyCDUpdated(record, SIG_CD_TARGET, size, &c->writer);
}

// ---- Doclink properties (15) ----

void PrintReplicaId(char *out, const TIMEDATE &id) {
    // The second half comes first: Innards[1] = 0x0000000A and Innards[0] = 0x00000001 print as
    // 0000000A00000001, always 16 digits because of the zero padding.
    std::snprintf(out, ZV_SCRATCH_SIZE, "%.8lX%.8lX", static_cast<unsigned long>(id.Innards[1]),
                  static_cast<unsigned long>(id.Innards[0]));
}
void PrintUnid(char *out, const UNID &id) {
    FormatUnidText(id.File, id.Note, out);
}

// Passes a view on with its size, since a view into a record need not end in a zero.
void AnswerView(char *out, std::string_view text) {
    Answer(out, reinterpret_cast<const BYTE *>(text.data()), static_cast<DWORD>(text.size()));
}

// LinkURL: a URL hotspot's data, or a URL resource's text or decompiled formula.
STATUS LinkURL(chunk_context *c, chunk_record *r) {
    char *out = c->session->scratch3;
    if (IsHotspotBegin(r->signature)) {
        // Clears the answer even for hotspots that turn out not to be URLs; found stays 0, so a
        // later record can still answer.
        out[0] = '\0';
        const WORD type = RecordWord(r->data, r->length, kHotspotType);
        const DWORD flags = RecordDword(r->data, r->length, kHotspotFlags);
        // Both are needed: the type says that the hotspot is a URL, the flag that its data holds
        // the URL itself.
        if (type != HOTSPOTREC_TYPE_URL || !(flags & HOTSPOTREC_RUNFLAG_URLDATA)) return NOERROR;
        const DWORD room = r->length > kHotspotFixed ? r->length - kHotspotFixed : 0;
        Answer(out, r->data + kHotspotFixed, std::min<DWORD>(RecordWord(r->data, r->length, kHotspotDataLength), room));
        c->found = 1;
        return NOERROR;
    }
    resource_view res;
    if (!IsResourceReference(r->signature) || !ReadResource(r->data, r->length, &res) ||
        res.type != CDRESOURCE_TYPE_URL)
        return NOERROR;
    c->found = 1;
    if (!(res.flags & CDRESOURCE_FLAGS_FORMULA)) {
        Answer(out, res.data, res.data_length);
        return NOERROR;
    }
    AnswerText(c->session, res.data, res.data_length);
    DHANDLE text = NULLHANDLE;
    WORD length = 0;
    if (STATUS status = NSFFormulaDecompile(c->session->text_buffer, FALSE, &text, &length)) return status;
    const char *decompiled = static_cast<const char *>(OSLockObject(text));
    Answer(out, reinterpret_cast<const BYTE *>(decompiled), decompiled ? length : 0);
    OSUnlockObject(text);
    OSMemFree(text);
    return NOERROR;
}

// Answers one property, chosen by p1, from the first link record that can give it. URLs have their
// own path because they sit in other records than doclinks do.
STATUS LinkProperty(chunk_context *c, chunk_record *r) {
    if (c->found) return NOERROR;
    if (c->p1 == kURL) return LinkURL(c, r);
    const WORD s = r->signature;
    resource_view res;
    const bool resource = IsResourceReference(s) && ReadResource(r->data, r->length, &res) &&
                          res.type == CDRESOURCE_TYPE_NOTELINK;
    if (!IsDoclinkRecord(s) && !resource) return NOERROR;
    char *out = c->session->scratch3;
    out[0] = '\0';
    if (c->p1 == kNoteUnid || c->p1 == kReplicaId || c->p1 == kViewUnid) {
        NOTELINK link{};
        // When the ids can't be read, found stays 0 and the next link record gets its turn.
        if (!ReadNoteLink(r->data, r->length, s, c->chunk->item->Handle, &link)) return NOERROR;
        if (c->p1 == kReplicaId)
            PrintReplicaId(out, link.File);
        else
            PrintUnid(out, c->p1 == kNoteUnid ? link.Note : link.View);
    } else {
        // The texts are read from the record itself: no "$Links" entry is fetched.
        const link_texts texts = resource ? res.texts : ReadLinkTexts(r->data, r->length, s);
        if (c->p1 == kAnchorText) AnswerView(out, texts.anchor);
        if (c->p1 == kHintServer) AnswerView(out, texts.hint);
        if (c->p1 == kPopupText) AnswerView(out, texts.comment);
    }
    // Set even when the text is empty: the first link with readable ids or texts settles the
    // answer, and a later link with a fuller text is not consulted.
    c->found = 1;
    return NOERROR;
}

// ---- Doclink rewrite (2362) ----

// The ids of one rewrite: taken from the value this call sets, never from state an earlier
// operation left behind.
struct link_change {
    // Each flag says whether the id beside it is to replace the link's own; with both false, the
    // link is rewritten with the ids it already has.
    bool replica = false, note = false;
    TIMEDATE replica_id{};
    UNID note_unid{};
};

// True only for exactly the given number of hexadecimal digits, in either case: 16 for a replica
// id, 32 for a universal id. NULL is refused as well, so the readers that follow get a complete
// string.
bool AllHex(const char *text, size_t digits) {
    if (!text || std::strlen(text) != digits) return false;
    for (size_t i = 0; i < digits; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
    return true;
}

// The value of a LinkReplicaID or LinkNoteUniversalID set; 20017 for a value that is not
// an id of the right length in hexadecimal digits.
STATUS ReadChange(const chunk_context *c, link_change *change) {
    if (c->p1 == kReplicaId) {
        if (!AllHex(c->str1, 16)) return kBadLinkValue;
        zvgen::ReadReplicaId(c->str1, &change->replica_id);
        change->replica = true;
    } else if (c->p1 == kNoteUnid) {
        if (!AllHex(c->str1, 32)) return kBadLinkValue;
        zvgen::ReadUnid(c->str1, &change->note_unid);
        change->note = true;
    }
    return NOERROR;
}

// Moves the caller's write position past the text, and past a closing zero when asked for one. It
// checks no bounds, so the caller must have counted the same texts and zeros in the size of its
// image.
void Append(BYTE *&at, std::string_view text, bool zero) {
    if (!text.empty()) std::memcpy(at, text.data(), text.size());
    at += text.size();
    if (zero) *at++ = 0;
}

// Turns a doclink into a record that carries its NOTELINK and texts itself. Doclink records become
// export records with zero-terminated texts, while note link resources stay resources and get the
// link placed among their data.
STATUS RewriteDoclink(chunk_context *c, chunk_record *r) {
    const WORD s = r->signature;
    if ((s == SIG_CD_BEGIN || s == SIG_CD_END) && RecordConstruct(r->data, r->length) == SIG_CD_LINK) {
        // The BEGIN and END around a doclink name the construct they enclose, so both must change
        // along with the record between them.
        PutWord(const_cast<BYTE *>(r->data) + 4, SIG_CD_LINKEXPORT2);
        MarkItemModified(c);
        return NOERROR;
    }
    resource_view res;
    const bool resource = IsResourceReference(s) && ReadResource(r->data, r->length, &res) &&
                          res.type == CDRESOURCE_TYPE_NOTELINK;
    if (!IsDoclinkRecord(s) && !resource) return NOERROR;
    link_change change;
    if (STATUS status = ReadChange(c, &change)) return status;
    NOTELINK link{};
    // The link is resolved through the item's note handle; one that can't be resolved is left as
    // it stands and raises no error.
    if (!ReadNoteLink(r->data, r->length, s, c->chunk->item->Handle, &link)) return NOERROR;
    if (change.replica) link.File = change.replica_id;
    if (change.note) link.Note = change.note_unid;
    const link_texts texts = resource ? res.texts : ReadLinkTexts(r->data, r->length, s);
    const DWORD textBytes =
        static_cast<DWORD>(texts.comment.size() + texts.hint.size() + texts.anchor.size());

    if (!resource) {
        // Two bytes are for the zeros behind comment and hint, one more for the anchor's when
        // there is one. With the comment "Home", the hint "Srv" and the anchor "a1" that is 2 + 9
        // + 1 = 12 bytes, which the appends below fill as 5 + 4 + 3.
        const DWORD length = kLinkTextsOfExport + 2 + textBytes + (texts.has_anchor ? 1 : 0);
        if (length > 0xFFFE) return CHUNK_STATUS_FAILED;
        BYTE *image = NewImage(c, r, (length + 1) & ~1u);
        if (!image) return CHUNK_STATUS_NO_MEMORY;
        PutWord(image, SIG_CD_LINKEXPORT2);
        PutWord(image + 2, static_cast<WORD>(length));
        std::memcpy(image + kNoteLinkOfExport, &link, kNoteLinkSize);
        BYTE *at = image + kLinkTextsOfExport;
        Append(at, texts.comment, true);
        Append(at, texts.hint, true);
        if (texts.has_anchor) Append(at, texts.anchor, true);
        // The record changes its kind here, so the signature held beside the data has to change
        // with the one in the image.
        r->signature = SIG_CD_LINKEXPORT2;
        Replace(c, r, image, length);
        return NOERROR;
    }
    const DWORD length = kResourceFixed + kNoteLinkSize + textBytes;
    if (length > 0xFFFE) return CHUNK_STATUS_FAILED;
    BYTE *image = NewImage(c, r, (length + 1) & ~1u);
    if (!image) return CHUNK_STATUS_NO_MEMORY;
    std::memcpy(image, r->data, kResourceFixed);
    PutWord(image + 2, static_cast<WORD>(length));
    // The flag tells a reader that the NOTELINK lies inside this record; the other flags are kept.
    PutDword(image + kResourceFlags, res.flags | CDRESOURCE_FLAGS_NOTELINKINLINE);
    // The texts of a resource have no closing zeros, so these three lengths are what separates
    // them. They must match the order of the data: hint, comment, NOTELINK, anchor. The NOTELINK
    // has a fixed size and is counted in none of them.
    PutWord(image + kResourceServerHint, static_cast<WORD>(texts.hint.size()));
    PutWord(image + kResourceFileHint, static_cast<WORD>(texts.comment.size()));
    PutWord(image + kResourceDataLength, static_cast<WORD>(texts.anchor.size()));
    BYTE *at = image + kResourceFixed;
    Append(at, texts.hint, false);
    Append(at, texts.comment, false);
    std::memcpy(at, &link, kNoteLinkSize);
    at += kNoteLinkSize;
    Append(at, texts.anchor, false);
    Replace(c, r, image, length);
    return NOERROR;
}

// Refuses a bad id value before any record is changed.
STATUS CheckDoclinkChange(chunk_context *c, chunk_record *) {
    link_change change;
    return ReadChange(c, &change);
}

// ---- Image map areas (2447) ----

STATUS AddImageArea(chunk_context *c) {
    // Set before the generator runs, so that a failure here does not lead the stop hook to add the
    // area again.
    c->found = 1;
    MarkItemModified(c);
    return GenerateImageHotspot(c->str2, nullptr, nullptr, nullptr, nullptr, 1, 1, c->str1, c);
}

// Looks for the closing record of an image map or a graphic and adds one area for the whole walk.
STATUS ImageHotspot(chunk_context *c, chunk_record *r) {
    if (c->found || r->signature != SIG_CD_END) return NOERROR;
    const WORD construct = RecordConstruct(r->data, r->length);
    if (construct == SIG_CD_MAPELEMENT) {
        // The area goes into the map that follows the graphic, before the map's END.
        STATUS status = AddImageArea(c);
        return status;
    }
    if (construct != SIG_CD_GRAPHIC) return NOERROR;
    const record_storage *next = c->node ? c->node->next : nullptr;
    // A map follows the graphic, so nothing is written yet; found stays 0 and the END of that map
    // takes the area.
    if (NodeIsBegin(next, SIG_CD_MAPELEMENT)) return NOERROR;
    // A new map right behind the graphic's END: the END is written first and not again.
    STATUS status = CopyCDUpdated(r->data, r->signature, r->length, &c->writer);
    // A length of zero keeps the frame from writing the END that has just been written.
    r->length = 0;
    if (!status) status = AddImageArea(c);
    return status;
}

// Covers a walk that met neither a map nor a graphic to hold the area: it is then generated at the
// end.
STATUS ImageHotspotStop(chunk_context *c, chunk_record *) { return c->found ? NOERROR : AddImageArea(c); }

// ---- New hotspots (2423) ----

STATUS InsertHotspot(chunk_context *c, chunk_record *, bool) {
    // The kind of hotspot and the kind of its code are not arguments of the action but session
    // values, so they must be set before it runs.
    const _internal_SESS *s = c->session->priv;
    MarkItemModified(c);
    return GenerateHotspot(s->hotspot_type, s->hotspot_code_kind, c->str2, static_cast<WORD>(c->p4), c->str1, 0, c);
}

// ---- A link around each part (2387, 2388) ----

STATUS LinkAroundStart(chunk_context *c, chunk_record *) {
    MarkItemModified(c);
    return GenerateLinkBeginFromEventData(c->str1, static_cast<WORD>(c->p1), c, 1);
}

// The part's text loses its envelopes (BEGIN/END of text runs and their colours) so that
// it reads as the text of one link.
STATUS LinkAroundRecord(chunk_context *c, chunk_record *r) {
    const WORD s = r->signature;
    if ((s == SIG_CD_BEGIN || s == SIG_CD_END) && RecordConstruct(r->data, r->length) == SIG_CD_TEXT) {
        // Marks that a text run has been opened; colour records before the first such BEGIN are
        // kept, those after it are dropped.
        if (s == SIG_CD_BEGIN) c->found = 1;
        // Drops the record from the output; records not matched here pass through and lie inside
        // the link.
        r->length = 0;
    } else if (s == SIG_CD_COLOR && c->found) {
        r->length = 0;
    }
    return NOERROR;
}

// Closes what LinkAroundStart opened, so the two must stay paired for the link to enclose the
// part.
STATUS LinkAroundStop(chunk_context *c, chunk_record *) {
    return GenerateLinkEnd(c, GENERATE_HOTSPOT_CONSTRUCT);
}

// ---- Text to links (2385) ----

STATUS TextToLinks(chunk_context *c, chunk_record *r) {
    // Text inside an existing link is left alone so that links don't nest, and a record of 8 bytes
    // or less has no text to search.
    if (r->signature != SIG_CD_TEXT || r->length <= 8 || !c->str2 || !c->p2 || c->writer.in_link) return NOERROR;
    BYTE header[8];
    // The fixed part is copied once and handed to the generator with each plain piece, so that the
    // pieces keep the settings of the original run.
    std::memcpy(header, r->data, 8);
    const char *text = reinterpret_cast<const char *>(r->data) + 8;
    const WORD length = static_cast<WORD>(std::min<DWORD>(r->length - 8, 0xFFFF));
    const TavixRTChunk *chunk = c->chunk;
    char *matched = c->session->scratch1;
    STATUS status = NOERROR;
    WORD from = 0;
    while (from < length) {
        WORD size = 0;
        // In "see docs now" a search for "docs" gives at = 4 and size = 4: "see " is written as
        // text, "docs" as a link, and from becomes 8. The next search finds nothing, and " now" is
        // written behind the loop.
        const int at = SearchBuffer(text + from, static_cast<WORD>(length - from), c->str2, static_cast<WORD>(c->p2),
                                    static_cast<int>(c->wildcards), chunk->CaseSensitive, chunk->AccentSensitive,
                                    chunk->SearchWordBoundaries, &size, c->session->priv->lmbcs_cls);
        // Besides a failed search, this stops on an empty match, which would never move from
        // forward, and on a match that would run past the end of the text.
        if (at < 0 || size == 0 || size > length - from - at) break;
        const size_t n = std::min<size_t>(size, ZV_SCRATCH_SIZE - 1);
        std::memcpy(matched, text + from + at, n);
        matched[n] = '\0';
        if (at) {
            STATUS s = GenerateCDText(text + from, static_cast<DWORD>(at), header, &c->writer);
            if (s) status = s;
        }
        STATUS s = GenerateLinkFromEventData(matched, 0, c);
        status = s;
        from = static_cast<WORD>(from + at + size);
    }
    STATUS s = GenerateCDText(text + from, length - from, header, &c->writer);
    if (s) status = s;
    // The pieces replace the walked record, which must not be written a second time. This also
    // holds when nothing matched, since the whole text then went out as the last piece.
    r->length = 0;
    MarkItemModified(c);
    return status;
}

// ---- Dispatch ----

STATUS Record(chunk_context *c, chunk_record *r) {
    switch (c->action) {
    case kLinkProperty: return LinkProperty(c, r);
    case kGetAnchor:
    case kSetAnchor: return Anchor(c, r);
    case kGetBorder:
    case kSetBorder: return Border(c, r);
    case kGetFormula:
    case kSetFormula: return Formula(c, r);
    case kGetButton:
    case kSetButton: return Button(c, r);
    case kGetTarget:
    case kSetTarget: return Target(c, r);
    case kRewriteDoclinks: return RewriteDoclink(c, r);
    case kTextToLinks: return TextToLinks(c, r);
    default: return NOERROR;
    }
}

}  // namespace

const chunk_action_hooks kLinkActions = {nullptr, nullptr, Record, nullptr};
// Uses the same Record dispatch as the other link actions, but with a check in front, since a bad
// id found midway would leave some links rewritten and others not.
const chunk_action_hooks kDoclinkRewriteActions = {CheckDoclinkChange, nullptr, Record, nullptr};
const chunk_action_hooks kImageHotspotActions = {nullptr, nullptr, ImageHotspot, ImageHotspotStop};
const chunk_action_hooks kHotspotInsertActions = InsertionHooks<InsertHotspot>::kHooks;
const chunk_action_hooks kLinkAroundActions = {nullptr, LinkAroundStart, LinkAroundRecord, LinkAroundStop};
