// The target property actions that write: a property string applied to the records of the
// chunk's graphics, paragraphs, horizontal rules, layers and URL links (2437), and one HTML
// identity string set on a table, a cell or any identity record (2422).
//
// Keys are read with the property-string reader (values into the session's second scratch
// string), so case does not matter and absent keys leave a field as it is. A record is
// changed on a pooled copy that the walk then writes, or replaced by a rebuilt one; records
// a target lacks are written ahead of the record where the walk stands.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <strings.h>

#include "toolkit/api/rtchunk.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/chunk/chunk_actions.h"
#include "toolkit/chunk/chunk_engine.h"
#include "toolkit/chunk/font_filter.h"
#include "toolkit/chunk/property_actions.h"
#include "toolkit/chunk/record_view.h"
#include "toolkit/chunk/target_types.h"
#include "toolkit/chunk/walk_support.h"
#include "toolkit/records/attribute_readers.h"
#include "toolkit/records/attribute_text.h"
#include "toolkit/records/colors.h"
#include "toolkit/records/record_generators.h"
#include "toolkit/session/pool.h"
#include "toolkit/session/properties.h"
#include "zvp/status.h"

namespace {

constexpr char kFileTag[] = "rtpropset";
// The text of a record starts right behind its fixed part, so these sizes serve both as the offset
// of the text and as the least length a record must have before its fields are read or changed.
constexpr DWORD kIdentityFixed = sizeof(CDIDNAME);
constexpr DWORD kAltTextFixed = sizeof(CDALTTEXT);
constexpr DWORD kCaptionFixed = sizeof(CDCAPTION);
constexpr DWORD kTargetFixed = sizeof(CDTARGET);
constexpr DWORD kResourceFixed = sizeof(CDRESOURCE);
constexpr DWORD kBorderLength = sizeof(CDBORDERINFO);
// A border added to a graphic starts with this drop shadow width, set before the property text is
// applied. A border added to a paragraph starts from zeros instead.
constexpr WORD kNewBorderShadow = 12;
constexpr WORD kBackgroundResourceClass = 19;

// Graphic and layer flags the set action uses beyond the property indexes.
constexpr int kAltTextSeen = 0;
// These numbers index graphic_flags, and kIdentitySeen also indexes layer_flags. A set flag tells
// the stop step that the record exists or has been dealt with, so no second one is added at the
// end.
constexpr int kCaptionSeen = 1;
constexpr int kIdentitySeen = 2;
constexpr int kBorderSeen = 8;

using Keys = const char *const[6];
// The order is fixed: Id, Class, Style, Title, Other, Name, the same as the length words in
// CDIDNAME. BuildIdentity pairs key k with length word k, so swapping two entries would put values
// into the wrong strings.
constexpr Keys kGraphicKeys = {"GraphicHTMLID=",    "GraphicHTMLClass=", "GraphicHTMLStyle=",
                               "GraphicHTMLTitle=", "GraphicHTMLOther=", "GraphicHTMLName="};
constexpr Keys kRuleKeys = {"HRHTMLID=", "HRHTMLClass=", "HRHTMLStyle=", "HRHTMLTitle=", "HRHTMLOther=",
                            "HRHTMLName="};
constexpr Keys kLayerKeys = {"LayerHTMLID=",    "LayerHTMLClass=", "LayerHTMLStyle=",
                             "LayerHTMLTitle=", "LayerHTMLOther=", "LayerHTMLName="};
// Link keys have no common prefix, so their presence is tested key by key with AnyKey, where the
// other targets look for one substring such as "HRHTML".
constexpr Keys kLinkKeys = {"ID=", "Class=", "Style=", "Title=", "Other=", "Name="};

// Where an odd identity record's pad byte goes.
enum class Pad { Counted, Uncounted };

// A record header is the signature word followed by the length word, so the length lies at byte 2.
void SetLength(BYTE *record, WORD length) { StoreWord(record + 2, length); }

// A missing property string reads as empty, which lets the searches below run without a null
// check: no key is found and the fields stay as they are.
const char *Text(const chunk_context *context) { return context->str1 ? context->str1 : ""; }

// The key's value into the second scratch string; NULL when the key is absent.
const char *Value(chunk_context *context, const char *key) {
    // The result lies in one string shared by the whole session, so it holds at most until the
    // next call. A caller that reads another key while it still needs this value must copy it
    // first, as GraphicStop does with the caption text.
    char *out = context->session->scratch2;
    return ExtractProperty(Text(context), key, out) ? out : nullptr;
}

// Searches the whole property text without regard to case, values included. It is a quick test for
// a group of keys and says nothing about which key is there.
bool Contains(const chunk_context *context, const char *part) { return stristr(Text(context), part) != nullptr; }

void Modified(chunk_context *context) { context->chunk->item->Modified = 1; }

// A pooled buffer the walk's frame returns when the hook ends; the record now reads from it.
BYTE *Replace(chunk_context *context, chunk_record *record, DWORD size) {
    // The old bytes are neither copied nor released here, and record->length is left alone. A
    // caller that still needs the old content must save the data pointer and length first, and
    // must set the new length itself when the size changes. On failure the record is untouched.
    BYTE *work = TavixAllocatePtr(context->session, __LINE__, kFileTag, static_cast<int>(size + 1), 1);
    if (!work) return nullptr;
    record->work = work;
    record->data = work;
    return work;
}

// A changed copy of the whole record, `extra` bytes of room behind it.
BYTE *ChangeInPlace(chunk_context *context, chunk_record *record, DWORD extra = 0) {
    // Pointer and length are taken before Replace, which redirects record->data to the new buffer.
    // The length stays as it was, so this suits changes that keep the record's size.
    const BYTE *old = record->data;
    const DWORD length = record->length;
    BYTE *work = Replace(context, record, length + extra);
    if (work) std::memcpy(work, old, length);
    return work;
}

// Cuts a string to what the record really holds, so a damaged length word cannot lead a read past
// the end. With a record of 40 bytes, offset 30 and length 20, the result is the last 10 bytes; an
// offset of 40 or more gives an empty text.
std::string_view OldText(const chunk_record *record, DWORD offset, DWORD length) {
    if (!record || offset >= record->length) return {};
    return {reinterpret_cast<const char *>(record->data) + offset, std::min(length, record->length - offset)};
}

// A record of a fixed part and a text: the old fixed part (zeros when there is none), the
// text, its 16-bit length at lengthOffset and the record length fixed + text.
void BuildFixedAndText(const BYTE *oldFixed, DWORD oldLength, WORD signature, DWORD fixed, DWORD lengthOffset,
                       std::string_view text, BYTE *out) {
    // Zeroing first means that an old record shorter than the fixed part leaves zeros in the
    // fields it lacks, not stray bytes.
    std::memset(out, 0, fixed);
    // Carries over the fields besides the text, such as a caption's position and font. It must
    // come before the header and text length are stored, or the old values would overwrite the new
    // ones.
    if (oldFixed) std::memcpy(out, oldFixed, std::min(fixed, oldLength));
    const WSIG header = {signature, static_cast<WORD>(fixed + text.size())};
    std::memcpy(out, &header, sizeof header);
    StoreWord(out + lengthOffset, static_cast<WORD>(text.size()));
    std::memcpy(out + fixed, text.data(), text.size());
}

// Writes a new record of a fixed part and a text ahead of the walk's record.
STATUS WriteFixedAndText(chunk_context *context, WORD signature, DWORD fixed, DWORD lengthOffset,
                         std::string_view text, void (*finish)(chunk_context *, BYTE *) = nullptr) {
    // The optional finish callback works on the complete image just before it is written. If the
    // callback reads property keys, the text passed in must not lie in the scratch string, since
    // it would be overwritten.
    const DWORD length = fixed + static_cast<DWORD>(text.size());
    BYTE *out = TavixAllocatePtr(context->session, __LINE__, kFileTag, static_cast<int>(length + 1), 1);
    if (!out) return CHUNK_STATUS_NO_MEMORY;
    BuildFixedAndText(nullptr, 0, signature, fixed, lengthOffset, text, out);
    if (finish) finish(context, out);
    const STATUS status = CopyCDUpdated(out, signature, length, &context->writer);
    // The buffer is returned whether or not the write succeeded, and the item counts as changed
    // only after a successful write.
    TavixDeallocatePtr(context->session, out);
    if (!status) Modified(context);
    return status;
}

// An identity record: per string the value of its key when the text has it, else the old
// record's string (none for a new record). Returns the record length; 0 when it would not
// fit a record.
DWORD BuildIdentity(chunk_context *context, const chunk_record *old, WORD signature, Keys &keys, BYTE *out,
                    DWORD room, Pad pad) {
    // Builds into `out` while the old record stays intact, because its strings are still read from
    // there. A record shorter than the fixed part yields zero lengths for the missing words.
    std::memset(out, 0, kIdentityFixed);
    if (old) std::memcpy(out, old->data, std::min(kIdentityFixed, old->length));
    CDIDNAME header{};
    std::memcpy(&header, out, kIdentityFixed);
    WORD *lengths[6] = {&header.IdLength,    &header.ClassLength, &header.StyleLength,
                        &header.TitleLength, &header.OtherLength, &header.NameLength};
    WORD oldLengths[6];
    // The old lengths are set aside because the loop overwrites the same header words with the new
    // ones.
    for (int k = 0; k < 6; ++k) oldLengths[k] = old ? *lengths[k] : 0;
    DWORD at = kIdentityFixed, oldAt = kIdentityFixed;
    for (int k = 0; k < 6; ++k) {
        const char *value = Value(context, keys[k]);
        const std::string_view piece = value ? std::string_view(value) : OldText(old, oldAt, oldLengths[k]);
        // The old position moves on by the old length even when a key replaced the string,
        // otherwise later strings would be read from the wrong place. With old strings "a", "bb",
        // "c" and a new Class value "xyzw", the third is still read 3 bytes behind the fixed part
        // but written 5 bytes behind it.
        oldAt += oldLengths[k];
        // The extra byte keeps room for the pad byte that may follow the last string.
        if (at + piece.size() + 1 > room) return 0;
        if (!piece.empty()) std::memcpy(out + at, piece.data(), piece.size());
        *lengths[k] = static_cast<WORD>(piece.size());
        at += static_cast<DWORD>(piece.size());
    }
    // An odd total gets a zero byte behind the strings. Counted includes it in the record length,
    // Uncounted does not: with 61 bytes used, the first returns 62 and the second 61.
    if (at & 1) {
        out[at] = 0;
        if (pad == Pad::Counted) ++at;
    }
    // The header keeps the length in 16 bits, so a longer record cannot be expressed and is
    // reported as 0.
    if (at > 0xFFFF) return 0;
    header.Header = {signature, static_cast<WORD>(at)};
    std::memcpy(out, &header, kIdentityFixed);
    return at;
}

// Space for six values as large as the scratch string, plus the pad. Strings kept from an old
// record are not bound by that size; if they do not fit, BuildIdentity returns 0.
constexpr DWORD kIdentityRoom = kIdentityFixed + 6 * ZV_SCRATCH_SIZE + 2;

// Replaces the walk's identity record by one rebuilt from the keys.
STATUS RebuildIdentity(chunk_context *context, chunk_record *record, Keys &keys, Pad pad) {
    // A copy of the view, not of the bytes: it keeps pointing at the old record after the walk's
    // record has been redirected.
    const chunk_record old = *record;
    BYTE *out = TavixAllocatePtr(context->session, __LINE__, kFileTag, static_cast<int>(kIdentityRoom), 1);
    if (!out) return CHUNK_STATUS_NO_MEMORY;
    const DWORD length = BuildIdentity(context, &old, record->signature, keys, out, kIdentityRoom, pad);
    // A result that does not fit is not an error. The buffer goes back and the walk continues with
    // the old record unchanged.
    if (!length) {
        TavixDeallocatePtr(context->session, out);
        return NOERROR;
    }
    // From here the buffer belongs to the record and is returned with its work pointer, so it must
    // not be released in this function.
    record->work = out;
    record->data = out;
    record->length = length;
    Modified(context);
    return NOERROR;
}

// Writes a new identity record holding the strings whose keys the text has.
STATUS WriteNewIdentity(chunk_context *context, Keys &keys, WORD signature = SIG_CD_IDNAME) {
    // Without an old record, a string whose key is absent comes out empty. When the result would
    // not fit, nothing is written and the operation goes on without an error.
    BYTE *out = TavixAllocatePtr(context->session, __LINE__, kFileTag, static_cast<int>(kIdentityRoom), 1);
    if (!out) return CHUNK_STATUS_NO_MEMORY;
    const DWORD length = BuildIdentity(context, nullptr, signature, keys, out, kIdentityRoom, Pad::Counted);
    const STATUS status = length ? CopyCDUpdated(out, signature, length, &context->writer) : NOERROR;
    TavixDeallocatePtr(context->session, out);
    if (!status && length) Modified(context);
    return status;
}

bool AnyKey(chunk_context *context, Keys &keys) {
    // Each probe may overwrite the scratch string, so a value fetched earlier is no longer valid
    // after this call.
    for (const char *key : keys)
        if (Value(context, key)) return true;
    return false;
}

// "CaptionPosition=" and "CaptionFont=" on a caption image.
void CaptionStyle(chunk_context *context, BYTE *caption) {
    // Works on raw offsets in the caption: the text length at byte 4, the position at 6, the font
    // at 8 and the color at 12. The comparison covers six letters, so "Centered" also counts as
    // center, and an unknown word leaves the position alone.
    if (const char *position = Value(context, "CaptionPosition=")) {
        if (strncasecmp(position, "Center", 6) == 0)
            caption[6] = 1;
        else if (strncasecmp(position, "Bottom", 6) == 0)
            caption[6] = 0;
    }
    const char *font = Value(context, "CaptionFont=");
    if (!font) return;
    // A font string that cannot be parsed leaves the caption's font and color as they are; a
    // position set above stays.
    if (ParseFontString(font, nullptr, context->chunk->item, context->font, context->font_mask)) return;
    _internal_SESS *s = context->session->priv;
    FONTID id;
    std::memcpy(&id, caption + 8, sizeof id);
    // The override starts from the color pending in the session and its result is stored back
    // there, so the color carries over to later captions of the same session.
    DWORD rgb = s->pending_text_color;
    WORD effects = s->pending_text_color_flags;
    ApplyFontOverride(&id, &rgb, &effects, &context->font[0], &context->font_mask[0]);
    s->pending_text_color = rgb;
    std::memcpy(caption + 8, &id, sizeof id);
    // With no RGB value pending, a font color index from 0 to 15 is looked up in the table. Index
    // 2 with pending color 0 takes RGB_TABLE[2]; a pending color other than 0 wins over the index.
    if (FONT_COLOR(id) <= 15 && s->pending_text_color == 0) s->pending_text_color = RGB_TABLE[FONT_COLOR(id)];
    COLOR_VALUE color{};
    color.Flags = 1;
    // The color is unpacked from the low byte upward: 0x00332211 gives the components 0x11, 0x22
    // and 0x33.
    color.Component1 = static_cast<BYTE>(s->pending_text_color & 0xFF);
    color.Component2 = static_cast<BYTE>((s->pending_text_color >> 8) & 0xFF);
    color.Component3 = static_cast<BYTE>((s->pending_text_color >> 16) & 0xFF);
    std::memcpy(caption + 12, &color, sizeof color);
}

// ---- Graphics ----

STATUS GraphicStop(chunk_context *context);

STATUS GraphicRecord(chunk_context *context, chunk_record *record) {
    // Records the graphic already has are changed as the walk meets them, and the flags note which
    // kinds were met. GraphicStop later adds what is missing from that knowledge.
    DWORD *flags = context->graphic_flags;
    switch (record->signature) {
    case SIG_CD_ALTTEXT:
        // The first alternate text is the one that counts; later ones pass through unchanged.
        if (!flags[kAltTextSeen]) {
            flags[kAltTextSeen] = 1;
            if (const char *text = Value(context, "AltText=")) {
                const std::string_view value(text);
                // Saved before Replace redirects the record. The new value still lies in the
                // scratch string, so no other key may be read until BuildFixedAndText has copied
                // it.
                const BYTE *old = record->data;
                const DWORD oldLength = record->length;
                BYTE *out = Replace(context, record, kAltTextFixed + static_cast<DWORD>(value.size()));
                if (!out) return CHUNK_STATUS_NO_MEMORY;
                BuildFixedAndText(old, oldLength, SIG_CD_ALTTEXT, kAltTextFixed, 4, value, out);
                record->length = kAltTextFixed + static_cast<DWORD>(value.size());
                Modified(context);
            }
        }
        break;
    case SIG_CD_CAPTION: {
        // A caption shorter than its fixed part passes through without setting the flag, so
        // GraphicStop can still write a complete one.
        if (flags[kCaptionSeen] || record->length < kCaptionFixed) break;
        flags[kCaptionSeen] = 1;
        const char *text = Value(context, "Caption=");
        const std::string_view value = text ? std::string_view(text) : std::string_view();
        BYTE *caption = nullptr;
        // Equal length allows the text to be overwritten in a plain copy, which also keeps bytes
        // behind it. A different length needs a rebuild: replacing "Left" with "Front" makes the
        // record the fixed part plus 5 bytes and sets the length word to 5.
        if (text && value.size() == LoadWord(record->data + 4) && kCaptionFixed + value.size() <= record->length) {
            caption = ChangeInPlace(context, record);
            if (caption) std::memcpy(caption + kCaptionFixed, value.data(), value.size());
        } else if (text) {
            const BYTE *old = record->data;
            const DWORD oldLength = record->length;
            caption = Replace(context, record, kCaptionFixed + static_cast<DWORD>(value.size()));
            if (caption) {
                BuildFixedAndText(old, oldLength, SIG_CD_CAPTION, kCaptionFixed, 4, value, caption);
                record->length = kCaptionFixed + static_cast<DWORD>(value.size());
            }
        } else {
            caption = ChangeInPlace(context, record);
        }
        if (!caption) return CHUNK_STATUS_NO_MEMORY;
        // Must follow the text copy, because reading the style keys reuses the scratch string that
        // held the caption.
        CaptionStyle(context, caption);
        Modified(context);
        break;
    }
    case SIG_CD_IDNAME:
        // GraphicStop makes the same substring test, so the flag matters just when the text has
        // such keys.
        if (Contains(context, "GraphicHTML")) {
            flags[kIdentitySeen] = 1;
            return RebuildIdentity(context, record, kGraphicKeys, Pad::Counted);
        }
        break;
    case SIG_CD_BORDERINFO: {
        // Set before the length check: a border too short to change is left as it is, and none is
        // added beside it.
        flags[kBorderSeen] = 1;
        if (record->length < kBorderLength) break;
        BYTE *border = ChangeInPlace(context, record);
        if (!border) return CHUNK_STATUS_NO_MEMORY;
        ApplyPropertiesToBorderRecord(context->session, SIG_CD_BORDERINFO, reinterpret_cast<CDBORDERINFO *>(border),
                                      Text(context), 0);
        Modified(context);
        break;
    }
    case SIG_CD_END:
        // The graphic's own END closes its part: what the graphic lacks goes in ahead of it.
        if (RecordConstruct(record->data, record->length) == SIG_CD_GRAPHIC) return GraphicStop(context);
        break;
    case SIG_CD_GRAPHIC:
        // A graphic that does not stand directly inside its own BEGIN gets one, so that the added
        // records have a construct to belong to. The '=' test avoids this for a text that cannot
        // hold a property. The flag makes GraphicStop write the matching END.
        if (std::strchr(Text(context), '=') && TopOfBeginStack(context) != SIG_CD_GRAPHIC) {
            if (STATUS status = GenerateCDBegin(SIG_CD_GRAPHIC, 1, &context->writer)) return status;
            context->graphic_begin_written = 1;
            Modified(context);
        }
        break;
    default: break;
    }
    return NOERROR;
}

void CaptionFinish(chunk_context *context, BYTE *caption) { CaptionStyle(context, caption); }

bool WantsBorder(chunk_context *context) {
    // The named keys are looked up as properties, while the last two tests accept the part
    // anywhere in the text, which covers longer key names built on it.
    return Value(context, "BorderColor=") || Value(context, "BorderStyle=") || Value(context, "BorderEffects=") ||
           std::strstr(Text(context), "Outer") || Contains(context, "BorderThickness");
}

STATUS WriteNewBorder(chunk_context *context) {
    alignas(8) BYTE border[kBorderLength] = {};
    const WSIG header = {SIG_CD_BORDERINFO, static_cast<WORD>(kBorderLength)};
    std::memcpy(border, &header, sizeof header);
    // The default comes before the properties are applied, so the text can still override it. The
    // last argument 1 marks a new border, where existing ones are changed with 0.
    StoreWord(border + offsetof(CDBORDERINFO, DropShadowWidth), kNewBorderShadow);
    ApplyPropertiesToBorderRecord(context->session, SIG_CD_BORDERINFO, reinterpret_cast<CDBORDERINFO *>(border),
                                  Text(context), 1);
    const STATUS status = CopyCDUpdated(border, SIG_CD_BORDERINFO, kBorderLength, &context->writer);
    if (!status) Modified(context);
    return status;
}

// At the graphic's end (ahead of its END, or where its part ends): the records the text
// asks for that the graphic did not have, then the END of a BEGIN this operation wrote.
STATUS GraphicStop(chunk_context *context) {
    // Can run twice for one graphic, at its END and again when the part stops. Each flag is set
    // once its record has been handled, so the second run does not write the same record again.
    // After a failed write the remaining steps are skipped.
    DWORD *flags = context->graphic_flags;
    STATUS status = NOERROR;
    if (!flags[kAltTextSeen]) {
        if (const char *text = Value(context, "AltText=")) {
            // Passing the scratch string directly works here because no finish callback reads
            // another key before the text is copied.
            status = WriteFixedAndText(context, SIG_CD_ALTTEXT, kAltTextFixed, 4, text);
            flags[kAltTextSeen] = 1;
        }
    }
    if (!status && !flags[kCaptionSeen]) {
        if (const char *text = Value(context, "Caption=")) {
            const std::string caption(text);  // the scratch string is reused by the style keys
            status = WriteFixedAndText(context, SIG_CD_CAPTION, kCaptionFixed, 4, caption, CaptionFinish);
            flags[kCaptionSeen] = 1;
        }
    }
    if (!status && !flags[kIdentitySeen] && Contains(context, "GraphicHTML")) {
        status = WriteNewIdentity(context, kGraphicKeys);
        flags[kIdentitySeen] = 1;
    }
    if (!status && !flags[kBorderSeen] && WantsBorder(context)) {
        status = WriteNewBorder(context);
        flags[kBorderSeen] = 1;
    }
    // The END comes last, so the records added above lie between it and the BEGIN. Clearing the
    // mark keeps a second run from writing another END.
    if (!status && context->graphic_begin_written) {
        status = GenerateCDEnd(SIG_CD_GRAPHIC, 1, &context->writer);
        context->graphic_begin_written = 0;
    }
    return status;
}

// ---- Paragraphs ----

// The paragraph targets whose borders the text sets (a rich-text field's own paragraph is
// left alone).
bool IsParagraphGroup(DWORD type) {
    return IsParagraphTarget(static_cast<WORD>(type)) && type != TARGET_PRERTFIELDPARAGRAPH;
}

STATUS ParagraphRecord(chunk_context *context, chunk_record *record) {
    // An existing border is changed where it stands. The other branch handles a paragraph that has
    // none, using its PABREFERENCE as the place for a new one.
    if (record->signature == SIG_CD_BORDERINFO && record->length >= kBorderLength) {
        BYTE *border = ChangeInPlace(context, record);
        if (!border) return CHUNK_STATUS_NO_MEMORY;
        ApplyPropertiesToBorderRecord(context->session, SIG_CD_BORDERINFO, reinterpret_cast<CDBORDERINFO *>(border),
                                      Text(context), 0);
        Modified(context);
    } else if (record->signature == SIG_CD_PABREFERENCE) {
        // Looks one record ahead. If a border follows the reference, the walk reaches it next and
        // changes it there, so inserting one here would give the paragraph two. With no following
        // record, nothing is inserted.
        const record_storage *next = context->node ? context->node->next : nullptr;
        const bool hasBorder = next && (next->signature == SIG_CD_BORDERINFO || NodeIsBegin(next, SIG_CD_BORDERINFO));
        const bool wanted = Contains(context, "BorderStyle=") || Contains(context, "BorderColor=") ||
                            Contains(context, "BorderEffects=") || Contains(context, "BorderThickness");
        if (next && !hasBorder && wanted) {
            alignas(8) BYTE border[kBorderLength] = {};
            const WSIG header = {SIG_CD_BORDERINFO, static_cast<WORD>(kBorderLength)};
            std::memcpy(border, &header, sizeof header);
            ApplyPropertiesToBorderRecord(context->session, SIG_CD_BORDERINFO,
                                          reinterpret_cast<CDBORDERINFO *>(border), Text(context), 1);
            // The new border is written at once, so it lands ahead of the reference the walk is
            // still holding.
            if (STATUS status = CopyCDUpdated(border, SIG_CD_BORDERINFO, kBorderLength, &context->writer))
                return status;
            Modified(context);
        }
    }
    return NOERROR;
}

// ---- Horizontal rules ----

STATUS RuleRecord(chunk_context *context, chunk_record *record) {
    if (record->signature == SIG_CD_HRULE) {
        BYTE *rule = ChangeInPlace(context, record);
        if (!rule) return CHUNK_STATUS_NO_MEMORY;
        ApplyPropertiesToHRuleRecord(context->session, SIG_CD_HRULE, rule, Text(context), 0);
    } else if (record->signature == SIG_CD_IDNAME && Contains(context, "HRHTML")) {
        return RebuildIdentity(context, record, kRuleKeys, Pad::Uncounted);
    }
    return NOERROR;
}

// ---- Layers ----

void LayerPositioning(chunk_context *context, BYTE *data) {
    // The caller has checked that the record holds the whole structure. Copying it out and back
    // avoids relying on the buffer's alignment, and fields without a key return unchanged.
    CDPOSITIONING p;
    std::memcpy(&p, data, sizeof p);
    if (const char *v = Value(context, "ZIndex=")) p.ZIndex = zvrecords::ReadInteger(v);
    if (const char *v = Value(context, "Top=")) ParseLengthValue(&p.Top, v, 1);
    if (const char *v = Value(context, "Left=")) ParseLengthValue(&p.Left, v, 1);
    // The whole word must match, in upper or lower case; an unknown scheme keeps the old value.
    if (const char *v = Value(context, "Scheme=")) {
        static const struct {
            const char *name;
            BYTE scheme;
        } schemes[] = {{"absolute", 1}, {"static", 0}, {"relative", 2}, {"fixed", 3}};
        for (const auto &s : schemes)
            if (strcasecmp(v, s.name) == 0) p.Scheme = s.scheme;
    }
    if (const char *v = Value(context, "BrowserLeftOffset=")) p.BrowserLeftOffset = zvrecords::ReadDecimal(v);
    if (const char *v = Value(context, "BrowserRightOffset=")) p.BrowserRightOffset = zvrecords::ReadDecimal(v);
    std::memcpy(data, &p, sizeof p);
}

// "BackgroundRepeat=": once 1, tile 4, and by their first letters vert 2, horiz 3, cente 6,
// size 5; anything else leaves the byte.
void BackgroundRepeat(const char *value, BYTE *repeat) {
    if (strcasecmp(value, "once") == 0)
        *repeat = 1;
    else if (strcasecmp(value, "tile") == 0)
        *repeat = 4;
    else if (strncasecmp(value, "vert", 4) == 0)
        *repeat = 2;
    else if (strncasecmp(value, "horiz", 5) == 0)
        *repeat = 3;
    else if (strncasecmp(value, "cente", 5) == 0)
        *repeat = 6;
    else if (strncasecmp(value, "size", 4) == 0)
        *repeat = 5;
}

// A background image resource named anew: written over the old name when the length is
// the same, else rebuilt with the new name behind its hints.
STATUS BackgroundImage(chunk_context *context, chunk_record *record, const char *name) {
    CDRESOURCE r;
    std::memcpy(&r, record->data, sizeof r);
    // The name follows two hint strings. With hints of 0 and 5 characters it starts 5 bytes behind
    // the fixed part.
    const DWORD nameAt = kResourceFixed + r.ServerHintLength + r.FileHintLength;
    const std::string_view value(name);
    if (value.size() == r.Length1 && nameAt + value.size() <= record->length) {
        BYTE *out = ChangeInPlace(context, record);
        if (!out) return CHUNK_STATUS_NO_MEMORY;
        std::memcpy(out + nameAt, value.data(), value.size());
        return NOERROR;
    }
    // Hints that reach past the record's end, or a result too long for the 16-bit length, leave
    // the record as it is.
    if (nameAt > record->length || nameAt + value.size() > 0xFFFF) return NOERROR;
    const BYTE *old = record->data;
    BYTE *out = Replace(context, record, nameAt + static_cast<DWORD>(value.size()));
    if (!out) return CHUNK_STATUS_NO_MEMORY;
    // Takes over the fixed part and both hints in one piece. What followed the old name is
    // dropped, as the new record ends with the new name.
    std::memcpy(out, old, nameAt);
    std::memcpy(out + nameAt, value.data(), value.size());
    record->length = nameAt + static_cast<DWORD>(value.size());
    // Two lengths have to agree with the new size: the name's own length word and the one in the
    // record header.
    StoreWord(out + offsetof(CDRESOURCE, Length1), static_cast<WORD>(value.size()));
    SetLength(out, static_cast<WORD>(record->length));
    return NOERROR;
}

STATUS LayerRecord(chunk_context *context, chunk_record *record) {
    switch (record->signature) {
    case SIG_CD_POSITIONING:
        if (record->length >= sizeof(CDPOSITIONING)) {
            BYTE *out = ChangeInPlace(context, record);
            if (!out) return CHUNK_STATUS_NO_MEMORY;
            LayerPositioning(context, out);
        }
        break;
    case SIG_CD_BOXSIZE:
        if (record->length >= sizeof(CDBOXSIZE)) {
            BYTE *out = ChangeInPlace(context, record);
            if (!out) return CHUNK_STATUS_NO_MEMORY;
            CDBOXSIZE box;
            std::memcpy(&box, out, sizeof box);
            // Each value is used up before the next key is read, since both come through the same
            // scratch string.
            if (const char *v = Value(context, "Width=")) ParseLengthValue(&box.Width, v, 1);
            if (const char *v = Value(context, "Height=")) ParseLengthValue(&box.Height, v, 1);
            std::memcpy(out, &box, sizeof box);
        }
        break;
    case SIG_CD_RESOURCE:
        // A resource record can serve other purposes, so it counts as the background image just
        // when it stands directly inside a background construct and is an unflagged named element
        // of the expected class.
        if (record->length >= kResourceFixed && TopOfBeginStack(context) == SIG_CD_BACKGROUNDPROPERTIES) {
            CDRESOURCE r;
            std::memcpy(&r, record->data, sizeof r);
            const char *name = Value(context, "BackgroundImage=");
            if (name && r.Type == CDRESOURCE_TYPE_NAMEDELEMENT && r.ResourceClass == kBackgroundResourceClass &&
                r.Flags == 0)
                return BackgroundImage(context, record, name);
        }
        break;
    case SIG_CD_BACKGROUNDPROPERTIES:
        // The repeat byte lies at offset 2, hence the minimum length of 3. The value stays valid
        // across the copy because no other key is read in between.
        if (const char *v = Value(context, "BackgroundRepeat="); v && record->length >= 3) {
            BYTE *out = ChangeInPlace(context, record);
            if (!out) return CHUNK_STATUS_NO_MEMORY;
            BackgroundRepeat(v, out + 2);
        }
        break;
    case SIG_CD_IDNAME:
        if (Contains(context, "LayerHTML")) {
            // Tells the stop hook that the layer has its identity record, so no second one is
            // written at the end.
            context->layer_flags[kIdentitySeen] = 1;
            return RebuildIdentity(context, record, kLayerKeys, Pad::Uncounted);
        }
        break;
    default: break;
    }
    return NOERROR;
}

// ---- URL links ----

STATUS LinkRecord(chunk_context *context, chunk_record *record) {
    switch (record->signature) {
    case SIG_CD_V4HOTSPOTBEGIN: {
        // If a target frame follows, the walk changes it in the case below, and nothing is
        // inserted here.
        const record_storage *next = context->node ? context->node->next : nullptr;
        const char *target = Value(context, "Target=");
        if (!target || (next && next->signature == SIG_CD_TARGET)) break;
        const std::string frame(target);
        // New records normally land ahead of the one the walk holds, but a target frame has to
        // follow the hotspot's begin. So the begin is written here first, and its length is then
        // zeroed to keep the walk from writing it again.
        if (STATUS status = CopyCDUpdated(record->data, record->signature, record->length, &context->writer))
            return status;
        record->length = 0;  // written here, ahead of its new target frame
        return WriteFixedAndText(context, SIG_CD_TARGET, kTargetFixed, 4, frame);
    }
    case SIG_CD_TARGET:
        if (const char *target = Value(context, "Target="); target && record->length >= kTargetFixed) {
            const std::string_view value(target);
            // The same choice as for captions: equal length is overwritten in a copy, another
            // length is rebuilt around the old fixed part.
            if (value.size() == LoadWord(record->data + 4) && kTargetFixed + value.size() <= record->length) {
                BYTE *out = ChangeInPlace(context, record);
                if (!out) return CHUNK_STATUS_NO_MEMORY;
                std::memcpy(out + kTargetFixed, value.data(), value.size());
            } else {
                const BYTE *old = record->data;
                const DWORD oldLength = record->length;
                BYTE *out = Replace(context, record, kTargetFixed + static_cast<DWORD>(value.size()) + 1);
                if (!out) return CHUNK_STATUS_NO_MEMORY;
                BuildFixedAndText(old, oldLength, SIG_CD_TARGET, kTargetFixed, 4, value, out);
                record->length = kTargetFixed + static_cast<DWORD>(value.size());
            }
            Modified(context);
        }
        break;
    case SIG_CD_IDNAME:
        if (AnyKey(context, kLinkKeys)) {
            // The link has its identity record now: none is added at its end.
            context->link_idname_written = 1;
            return RebuildIdentity(context, record, kLinkKeys, Pad::Uncounted);
        }
        break;
    case SIG_CD_V4HOTSPOTEND:
        // A link without an identity record gets one here, ahead of the hotspot's end record and
        // so still inside the link.
        if (!context->link_idname_written && AnyKey(context, kLinkKeys)) {
            context->link_idname_written = 1;
            return WriteNewIdentity(context, kLinkKeys);
        }
        break;
    default: break;
    }
    return NOERROR;
}

// 2437: p1 target type, str1 the property string.
STATUS SetTargetPropertiesRecord(chunk_context *context, chunk_record *record) {
    // A target type not handled here passes through unchanged.
    const DWORD type = context->p1;
    if (type == TARGET_GRAPHIC) return GraphicRecord(context, record);
    if (IsParagraphGroup(type)) return ParagraphRecord(context, record);
    if (type == TARGET_HR) return RuleRecord(context, record);
    if (type == TARGET_LAYER) return LayerRecord(context, record);
    if (type == TARGET_URLLINK) return LinkRecord(context, record);
    return NOERROR;
}

STATUS SetTargetPropertiesStop(chunk_context *context, chunk_record *) {
    // Covers a graphic whose part ends without its own END record; after a normal END the flags
    // leave nothing more to add.
    if (context->p1 == TARGET_GRAPHIC) return GraphicStop(context);
    // A layer that met no identity record during the walk gets a new one here, provided the text
    // has layer keys.
    if (context->p1 == TARGET_LAYER && !context->layer_flags[kIdentitySeen] && Contains(context, "LayerHTML")) {
        context->layer_flags[kIdentitySeen] = 1;
        return WriteNewIdentity(context, kLayerKeys);
    }
    return NOERROR;
}

// ---- 2422: one HTML identity string ----

constexpr DWORD kScopeAny = 0;
// The scope picks the identity signature: table accepts SIG_CD_IDNAME, cell accepts
// SIG_CD_IDNAME_FF7B, and kScopeAny accepts both.
constexpr DWORD kScopeTable = 1;
constexpr DWORD kScopeCell = 2;

// A missing new value counts as empty text, which sets the chosen string's length to 0.
std::string_view NewValue(const chunk_context *context) { return context->str2 ? context->str2 : ""; }

// A new identity record carrying only the chosen string.
STATUS WriteChosenIdentity(chunk_context *context, WORD signature) {
    const std::string_view value = NewValue(context);
    // Rounds up to an even length, with the pad byte counted: 37 becomes 38, and 38 stays 38.
    const DWORD length = ((kIdentityFixed + static_cast<DWORD>(value.size())) + 1) & ~1u;
    if (length > 0xFFFF) return NOERROR;
    BYTE *out = TavixAllocatePtr(context->session, __LINE__, kFileTag, static_cast<int>(length), 1);
    if (!out) return CHUNK_STATUS_NO_MEMORY;
    const WSIG header = {signature, static_cast<WORD>(length)};
    std::memcpy(out, &header, sizeof header);
    // The six length words start at byte 4, behind the header, two bytes each, so index 2 lands at
    // byte 8. The text can follow the fixed part directly because no other string stands before
    // it.
    StoreWord(out + 4 + 2 * IdentityStringIndex(context->p1), static_cast<WORD>(value.size()));
    std::memcpy(out + kIdentityFixed, value.data(), value.size());
    const STATUS status = CopyCDUpdated(out, signature, length, &context->writer);
    TavixDeallocatePtr(context->session, out);
    if (!status) Modified(context);
    return status;
}

// The chosen string of an existing identity record set to the new text.
STATUS SetChosenString(chunk_context *context, chunk_record *record) {
    if (record->length < kIdentityFixed) return NOERROR;
    const int chosen = IdentityStringIndex(context->p1);
    // The strings lie one after another without separators, so the start is found by adding the
    // lengths before it. With lengths 3 and 4 ahead of index 2, the text starts 7 bytes behind the
    // fixed part.
    DWORD at = kIdentityFixed;
    for (int k = 0; k < chosen; ++k) at += LoadWord(record->data + 4 + 2 * k);
    const WORD oldLength = LoadWord(record->data + 4 + 2 * chosen);
    if (at + oldLength > record->length) return NOERROR;  // damaged: left as it is
    const std::string_view value = NewValue(context);
    if (value.size() == oldLength) {
        BYTE *out = ChangeInPlace(context, record);
        if (!out) return CHUNK_STATUS_NO_MEMORY;
        std::memcpy(out + at, value.data(), value.size());
        Modified(context);
        return NOERROR;
    }
    // Adding before subtracting keeps the unsigned sum from going below zero, as the old string
    // was just shown to lie inside the record. A record of 50 bytes whose string grows from 4 to 7
    // characters comes to 53 and is then padded to 54.
    DWORD length = record->length + static_cast<DWORD>(value.size()) - oldLength;
    if (length & 1) ++length;
    if (length > 0xFFFF) return NOERROR;
    const BYTE *old = record->data;
    const DWORD oldTotal = record->length;
    BYTE *out = Replace(context, record, length);
    if (!out) return CHUNK_STATUS_NO_MEMORY;
    // Three pieces are joined: what lies before the string, the new text, and the strings behind
    // the old text. The later strings move, but their length words stay right because offsets are
    // not stored.
    std::memcpy(out, old, at);
    std::memcpy(out + at, value.data(), value.size());
    std::memcpy(out + at + value.size(), old + at + oldLength, oldTotal - at - oldLength);
    StoreWord(out + 4 + 2 * chosen, static_cast<WORD>(value.size()));
    SetLength(out, static_cast<WORD>(length));
    record->length = length;
    Modified(context);
    return NOERROR;
}

STATUS HtmlValueStart(chunk_context *context, chunk_record *record) {
    // A table part that starts directly with its pre-table record has no construct to hold an
    // identity, so one is opened here. A part that starts with another record is left alone.
    if (context->chunk->last_target_type != TARGET_TABLE || record->signature != SIG_CD_PRETABLEBEGIN)
        return NOERROR;
    const STATUS status = GenerateCDBegin(SIG_CD_PRETABLEBEGIN, 1, &context->writer);
    if (!status) context->property_scratch = 1;  // this operation opened the construct
    return status;
}

STATUS HtmlValueRecord(chunk_context *context, chunk_record *record) {
    const DWORD scope = context->p2;
    const WORD signature = record->signature;
    STATUS status = NOERROR;
    // There is no test of the found mark here, so each matching record in the part is changed, not
    // just the first.
    if ((signature == SIG_CD_IDNAME && scope != kScopeCell) ||
        (signature == SIG_CD_IDNAME_FF7B && scope != kScopeTable)) {
        context->found = 1;
        return SetChosenString(context, record);
    }
    if (!context->found) {
        // A cell's new identity closes the cell before the record: the part's own first
        // record has no cell before it inside the part.
        const bool atCell = scope == kScopeCell && !context->part_started &&
                            (IsTableCell(signature) || IsTableEnd(signature));
        // For a table the new identity goes ahead of the pre-table record.
        const bool atTable = scope == kScopeTable && signature == SIG_CD_PRETABLEBEGIN;
        if (atCell || atTable) {
            status = WriteChosenIdentity(context, atCell ? SIG_CD_IDNAME_FF7B : SIG_CD_IDNAME);
            // The END closes only the construct this operation opened at the part's start.
            if (!status && context->property_scratch) {
                // When the start hook opened the construct, the output order becomes BEGIN,
                // identity, END, pre-table record. Clearing the mark keeps the stop hook from
                // closing it a second time.
                status = GenerateCDEnd(SIG_CD_PRETABLEBEGIN, 1, &context->writer);
                context->property_scratch = 0;
            }
            if (status) return status;
        }
    }
    // Cells of the table that begins here are judged anew, so an identity met before it does not
    // keep them from getting theirs. With table scope the mark is kept.
    if ((scope == kScopeAny || scope == kScopeCell) && IsTableBegin(signature)) context->found = 0;
    return NOERROR;
}

STATUS HtmlValueStop(chunk_context *context, chunk_record *) {
    STATUS status = NOERROR;
    const DWORD scope = context->p2;
    const WORD type = context->chunk->last_target_type;
    // The last cell of a row or column has no later cell or table end inside the part to trigger
    // its identity, so it is written when the part stops.
    if (!context->found && (scope == kScopeAny || scope == kScopeCell) && IsRowOrColumn(type))
        status = WriteChosenIdentity(context, SIG_CD_IDNAME_FF7B);
    // Closes a construct the start hook opened that no record has closed yet, so BEGIN and END
    // stay balanced.
    if (!status && context->property_scratch) {
        status = GenerateCDEnd(SIG_CD_PRETABLEBEGIN, 1, &context->writer);
        context->property_scratch = 0;
    }
    return status;
}

}  // namespace

// There is no start hook: what a target already has becomes known during the walk, and the stop
// hook adds what is still missing.
const chunk_action_hooks kSetTargetPropertyActions = {nullptr, nullptr, SetTargetPropertiesRecord,
                                                      SetTargetPropertiesStop};
// The three hooks share two marks in the context: property_scratch for a construct still to be
// closed, and found for an identity already met.
const chunk_action_hooks kSetHtmlValueActions = {nullptr, HtmlValueStart, HtmlValueRecord, HtmlValueStop};
