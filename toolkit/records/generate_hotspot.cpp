// Hotspots with actions: action hotspots, buttons, popups and computed text, subforms,
// file-upload controls, embedded views, embedded controls and embedded elements, with
// their formula, script or JavaScript action, their label and their HTML attributes.
#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <string>
#include <strings.h>

#include "toolkit/records/generator_support.h"
#include "toolkit/session/properties.h"
#include "zvp/cdrecords.h"

using namespace zvgen;
using zvwriter::Put16;
using zvwriter::Put32;

namespace {

// Writes one hotspot as a run of records whose make-up depends on its type and run flags.
// GenerateHotspot takes the action from the session's text buffer, opens a bracket where needed,
// writes a design or note reference, then at most one hotspot begin with its label or button, then
// target, element and view records, HTML attributes and the closing records. The helpers build
// each record in memory, fill its fixed part by offset, append the variable part and pass it to
// the writer. The order of calls is the order of the records, so moving a call changes the
// hotspot's structure.
constexpr size_t kButtonFixed = 16;
constexpr size_t kEventFixed = 32;
constexpr size_t kBlobFixed = 18;
constexpr size_t kResourceFixed = 28;
constexpr size_t kTargetFixed = 12;
constexpr size_t kElementFixed = 64;
constexpr size_t kNoteRefFixed = 64;
constexpr size_t kViewFixed = 32;

constexpr WORD kHotspotConstruct = SIG_CD_V4HOTSPOTBEGIN;
constexpr DWORD kCodeFlags = HOTSPOTREC_RUNFLAG_FORMULA | HOTSPOTREC_RUNFLAG_SCRIPT;
constexpr DWORD kAddedFlags = 0x0008;         // no border
constexpr DWORD kAddedClickFlags = 0x000C;    // action hotspots and buttons
constexpr WORD kEventClick = 1;
constexpr WORD kActionJavaScript = 4;
constexpr WORD kBlobMax = 20000;

// Button flags: no wrap, and the fit bits.
constexpr WORD kButtonNoWrap = 0x0002;
// Covers the three fit bits (0x0200 + 0x0400 + 0x0800 = 0x0E00) and 0x4000 as well.
constexpr WORD kButtonFitMask = 0x4E00;
constexpr WORD kButtonFitFixed = 0x0200, kButtonFitMinimum = 0x0400, kButtonFitContent = 0x0800;
// In twips, 1440 to the inch: 2 inches, used when no width is given.
constexpr WORD kButtonWidth = 2880;

// Embedded elements.
constexpr DWORD kElementFlags = 0x4408;
// This bit is part of kElementFlags, so scroll bars are off until WriteElement clears it, which
// turns 0x4408 into 0x4400.
constexpr DWORD kElementScrollbarsOff = 0x0008;
// In twips: 3.5 inches wide and, below, 2 inches high.
constexpr WORD kElementWidth = 5040;
constexpr WORD kElementHeight = 2880;
constexpr WORD kElementColorFlags = 0x0005;
constexpr DWORD kNoteRefLabel = 0x0001;
constexpr DWORD kNoteRefHideActionBar = 0x0004;
constexpr DWORD kViewFlags = 2;

bool OneOf(WORD type, std::initializer_list<WORD> types) {
    return std::find(types.begin(), types.end(), type) != types.end();
}

// A missing key and a value other than "Yes" both give false, so callers can't tell them apart.
bool YesValue(const char *properties, const char *key) {
    char value[PROPERTY_VALUE_MAX + 1];
    return ExtractProperty(properties, key, value) && strcasecmp(value, "Yes") == 0;
}

// The action data the item interface left in the session.
std::string_view ActionData(const ZADLsiSession *session) {
    if (!session) return {};
    const size_t room = ZV_TEXT_BUFFER_SIZE - HOTSPOT_ACTION_DATA_OFFSET;
    // The view points into the session's buffer and is no copy, so it holds only while that text
    // stays unchanged. The length is clamped to the room behind the offset, which keeps a too
    // large text_length from reading past the buffer.
    return std::string_view(session->text_buffer + HOTSPOT_ACTION_DATA_OFFSET,
                            std::min<size_t>(session->text_length, room));
}

std::string_view Label(const char *label, WORD length) {
    if (!label) return {};
    // A length of zero means a zero-terminated label. Otherwise the length is an upper bound and
    // an earlier zero byte still ends the label: "OK" followed by a zero gives two characters even
    // with length 5.
    return std::string_view(label, length ? strnlen(label, length) : std::strlen(label));
}

// Clamps where a plain cast would wrap: 70000 becomes 65535, not 4464.
WORD Length16(std::string_view text) { return static_cast<WORD>(std::min<size_t>(text.size(), 0xFFFF)); }

STATUS WriteLabel(chunk_context *context, std::string_view label) {
    BYTE templ[8];
    FontFromContext(context, templ);
    return GenerateCDText(label.data(), static_cast<DWORD>(label.size()), templ, &context->writer);
}

// The hotspot begin of a type with the action data; signed when the properties ask.
STATUS WriteBegin(chunk_context *context, WORD signature, WORD type, DWORD flags, std::string_view data,
                  WORD dataLength, const char *properties, bool signable) {
    Record r = HotspotBeginRecord(signature, type, flags, data, dataLength);
    // Signing works on the record in memory and so precedes the write. Callers pass signable as
    // false for begins on which Sign= is to have no effect, such as those with a JavaScript
    // action.
    if (signable && YesValue(properties, "Sign=")) SignHotspotBegin(context, r);
    return WriteEven(r, signature, &context->writer);
}

// A font id changed by the font text of a key, when the key is there.
void FontFromKey(chunk_context *context, const char *properties, const char *key, FONTID *font) {
    char value[PROPERTY_VALUE_MAX + 1];
    // The font is changed in place, so the value the caller puts in it beforehand serves as the
    // default.
    if (ExtractProperty(properties, key, value)) ApplyFontText(context, value, font);
}

// Without sized, as for JavaScript buttons, the width stays at 2880 and the flags at 0 whatever
// the properties say; TextFont= is read in both cases.
STATUS WriteButton(chunk_context *context, std::string_view label, const char *properties, bool sized) {
    Record r = NewRecord(SIG_CD_BUTTON, kButtonFixed);
    WORD flags = 0;
    WORD width = kButtonWidth;
    char value[PROPERTY_VALUE_MAX + 1];
    if (sized) {
        // Width= is consulted only when ButtonWidth= is missing. The bounds are 360 and 32760
        // twips, so the result fits a WORD; "1.5" gives 2160.
        if (ExtractProperty(properties, "ButtonWidth=", value) || ExtractProperty(properties, "Width=", value))
            width = InchesToTwipsWithin(value, 0.25, 22.75, "ORVIN: Minimum button width of 0.25 used.",
                                        "ORVIN: Maximum button width of 22.75 used.");
        // Wrapping is turned off only by an explicit value other than yes; a missing key leaves it
        // on.
        if (ExtractProperty(properties, "ButtonWrap=", value) && strcasecmp(value, "YES") != 0) flags |= kButtonNoWrap;
        flags &= static_cast<WORD>(~kButtonFitMask);
        if (ExtractProperty(properties, "ButtonFit=", value)) {
            // Only the first three letters count, in any case, so "min" and "Minimum" are the
            // same. Another value leaves all fit bits clear.
            if (strncasecmp(value, "Min", 3) == 0) flags |= kButtonFitMinimum;
            else if (strncasecmp(value, "Fit", 3) == 0) flags |= kButtonFitContent;
            else if (strncasecmp(value, "Fix", 3) == 0) flags |= kButtonFitFixed;
        }
    }
    FONTID font = 0;
    FontFromKey(context, properties, "TextFont=", &font);
    Put16(r.data() + 4, flags);
    Put16(r.data() + 6, width);
    std::memcpy(r.data() + 12, &font, sizeof font);
    // The label's length is the record's: an odd length stays odd (the writer pads it).
    Append(r, label.substr(0, 0xFFFF - kButtonFixed));
    return Write(r, SIG_CD_BUTTON, &context->writer);
}

// A JavaScript click event and the blob part that carries the script.
STATUS WriteScriptEvent(WORD eventSignature, WORD blobSignature, std::string_view script, writer_context *writer) {
    // The event holds no script text, just its kind and length; the text travels in the blob
    // record that follows it.
    Record event = NewRecord(eventSignature, kEventFixed);
    Put16(event.data() + 8, kEventClick);
    Put16(event.data() + 10, kActionJavaScript);
    Put32(event.data() + 12, static_cast<DWORD>(script.size()));
    STATUS status = WriteEven(event, eventSignature, writer);
    Record blob = NewRecord(blobSignature, kBlobFixed);
    // Ties the blob to its event by signature, so callers must pass the two signatures as a
    // matching pair.
    Put16(blob.data() + 4, eventSignature);
    // An odd script length is counted up to even, in step with the even-sized record: 7 characters
    // are stored as 8, and 8 stay 8.
    Put16(blob.data() + 6, static_cast<WORD>(Length16(script) + (script.size() & 1)));
    Put16(blob.data() + 8, kBlobMax);
    Append(blob, script);
    status = WriteEven(blob, blobSignature, writer);
    return status;
}

// The embedded view's design reference: its name (the action data) by reference.
STATUS WriteViewReference(std::string_view data, writer_context *writer) {
    // Room for a TIMEDATE lies between the fixed part and the name. Nothing is put there here, but
    // the name has to start behind it.
    Record r = NewRecord(SIG_CD_RESOURCE_FF71, kResourceFixed + sizeof(TIMEDATE));
    Put16(r.data() + 8, CDRESOURCE_TYPE_NAMEDELEMENT);
    Put16(r.data() + 10, 2);
    Put16(r.data() + 12, Length16(data));
    Append(r, data);
    return WriteEven(r, SIG_CD_RESOURCE_FF71, writer);
}

// The embedded element's note link from REPID=, VIEWID= and UNID=.
STATUS WriteElementReference(const char *properties, writer_context *writer) {
    // Starts zeroed, so an id whose key is missing stays zero in the link.
    NOTELINK link{};
    char value[PROPERTY_VALUE_MAX + 1];
    if (ExtractProperty(properties, "REPID=", value)) ReadReplicaId(value, &link.File);
    if (ExtractProperty(properties, "VIEWID=", value)) ReadUnid(value, &link.View);
    if (ExtractProperty(properties, "UNID=", value)) ReadUnid(value, &link.Note);
    Record r = NewRecord(SIG_CD_RESOURCE_FF71, kResourceFixed + sizeof link);
    Put32(r.data() + 4, CDRESOURCE_FLAGS_NOTELINKINLINE);
    Put16(r.data() + 8, CDRESOURCE_TYPE_NOTELINK);
    Put16(r.data() + 10, 1);
    std::memcpy(r.data() + kResourceFixed, &link, sizeof link);
    return WriteEven(r, SIG_CD_RESOURCE_FF71, writer);
}

STATUS WriteTarget(std::string_view frame, writer_context *writer) {
    Record r = NewRecord(SIG_CD_TARGET, kTargetFixed);
    // The cut leaves room for the closing zero byte: 12 + 65521 + 1 = 65534, which is even and
    // fits a WORD. The length stored below leaves the zero byte out, so "main" has length 4 but
    // takes 5 bytes.
    frame = frame.substr(0, 0xFFFF - kTargetFixed - 2);
    Put16(r.data() + 4, Length16(frame));
    Append(r, frame);
    r.push_back(0);
    return WriteEven(r, SIG_CD_TARGET, writer);
}

// The embedded element record: size, scroll bars, its three fonts and colours.
STATUS WriteElement(chunk_context *context, WORD type, const char *properties) {
    Record r = NewRecord(SIG_CD_PLACEHOLDER, kElementFixed);
    DWORD flags = kElementFlags;
    WORD width = kElementWidth, height = kElementHeight;
    char value[PROPERTY_VALUE_MAX + 1];
    if (ExtractProperty(properties, "Width=", value))
        width = InchesToTwipsWithin(value, 0.25, 22.75, "ORVIN: Minimum embedded control width of 0.25 used.",
                                    "ORVIN: Maximum embedded control width of 22.75 used.");
    if (ExtractProperty(properties, "Height=", value))
        height = InchesToTwipsWithin(value, 0.167, 22.75, "ORVIN: Minimum embedded control height of 0.167 used.",
                                     "ORVIN: Maximum embedded control height of 22.75 used.");
    if (ExtractProperty(properties, "Scrollbars=", value) && strcasecmp(value, "yes") == 0)
        flags &= ~kElementScrollbarsOff;
    // The fonts cascade: the first sub font starts from the text font and the second from the
    // first. With just Sub1Font= given, the second sub font takes it over too.
    FONTID text = FONT_MAKE(FONT_FACE_SANS, 0, 0, 10);
    FontFromKey(context, properties, "TextFont=", &text);
    FONTID first = text;
    FontFromKey(context, properties, "Sub1Font=", &first);
    FONTID second = first;
    FontFromKey(context, properties, "Sub2Font=", &second);
    Put16(r.data() + 4, type);
    Put32(r.data() + 8, flags);
    Put16(r.data() + 12, width);
    Put16(r.data() + 14, height);
    std::memcpy(r.data() + 16, &text, sizeof text);
    std::memcpy(r.data() + 28, &first, sizeof first);
    std::memcpy(r.data() + 32, &second, sizeof second);
    // Two colour fields of the same layout: a flags word, then three bytes of 255, which is white.
    // The first covers offsets 38 to 42, the second 44 to 48.
    for (int at : {38, 44}) {
        Put16(r.data() + at, kElementColorFlags);
        r[at + 2] = r[at + 3] = r[at + 4] = 255;
    }
    return WriteEven(r, SIG_CD_PLACEHOLDER, &context->writer);
}

STATUS WriteNoteReference(std::string_view label, const char *properties, writer_context *writer) {
    Record r = NewRecord(SIG_CD_NOTEREFELEMENT, kNoteRefFixed);
    DWORD flags = 0;
    if (!label.empty()) {
        flags |= kNoteRefLabel;
        // Same reasoning as for the target frame, though no zero byte is added here: at most 65470
        // characters, so the record ends at 65534 bytes.
        label = label.substr(0, 0xFFFF - kNoteRefFixed - 1);
        Put16(r.data() + 8, Length16(label));
        Append(r, label);
    }
    char value[PROPERTY_VALUE_MAX + 1];
    if (ExtractProperty(properties, "HideActionBar=", value) && strcasecmp(value, "Yes") != 0)
        flags |= kNoteRefHideActionBar;
    // Written last because both the label and the properties can add bits. The pointer is fetched
    // anew, since appending the label may have moved the record's storage.
    Put32(r.data() + 4, flags);
    return WriteEven(r, SIG_CD_NOTEREFELEMENT, writer);
}

STATUS WriteEmbeddedView(writer_context *writer) {
    Record r = NewRecord(SIG_CD_EMBEDDEDVIEW, kViewFixed);
    Put32(r.data() + 4, kViewFlags);
    return WriteEven(r, SIG_CD_EMBEDDEDVIEW, writer);
}

STATUS WriteEnd(BYTE signature, writer_context *writer) {
    const BYTE end[2] = {signature, 2};
    return CopyCDUpdated(end, signature, sizeof end, writer);
}

}  // namespace

STATUS GenerateHotspot(WORD type, DWORD runFlags, const char *labelText, WORD labelLength, const char *properties,
                       WORD, chunk_context *context) {
    writer_context *writer = &context->writer;
    const std::string_view action = ActionData(context->session);
    const WORD actionLength = Length16(action);
    const std::string_view label = Label(labelText, labelLength);
    char frame[PROPERTY_VALUE_MAX + 1] = "";
    // True even for an empty value: the bracket is then opened and closed, but the target record,
    // which needs a non-empty frame, is left out.
    const bool target = ExtractProperty(properties, "Target=", frame);
    // A search of the whole properties text in any letter case, not a key lookup, so the word
    // counts wherever it stands.
    const bool html = properties && stristr(properties, "HotspotHTML");

    STATUS status = NOERROR;
    // A type outside the list still gets a bracket when there is a target or HTML attributes to
    // put in it.
    const bool opened = OneOf(type, {1, 2, 3, 14, 19, 22, 24, 34}) || target || html;
    if (opened) status = GenerateCDBegin(kHotspotConstruct, 0, writer);

    char value[PROPERTY_VALUE_MAX + 1];
    // References go out before the hotspot begin. An embedded element gets one only if UNID= is
    // there; REPID= or VIEWID= alone does nothing.
    if (type == HOTSPOTREC_TYPE_EMBEDDEDVIEW) {
        status = WriteViewReference(action, writer);
        if (status) return status;
    } else if (type == HOTSPOTREC_TYPE_EMBEDDEDELEMENT && ExtractProperty(properties, "UNID=", value)) {
        status = WriteElementReference(properties, writer);
    }

    const bool popup = type == HOTSPOTREC_TYPE_POPUP || type == HOTSPOTREC_TYPE_MOUSEOVER_POPUP;
    const bool clickable = type == HOTSPOTREC_TYPE_ACTION || type == HOTSPOTREC_TYPE_BUTTON;
    // Formula and script are tested ahead of JavaScript, so a button with both kinds of flag takes
    // this branch and writes no click event.
    if (OneOf(type, {2, 3, 14, 19, 24, 34}) && (runFlags & kCodeFlags)) {
        const DWORD flags = runFlags | (clickable ? kAddedClickFlags : kAddedFlags);
        status = WriteBegin(context, SIG_CD_V4HOTSPOTBEGIN, type, flags, action, actionLength, properties, true);
        if (type == HOTSPOTREC_TYPE_ACTION) status = WriteLabel(context, label);
        else if (type == HOTSPOTREC_TYPE_BUTTON) status = WriteButton(context, label, properties, true);
    } else if (clickable && (runFlags & HOTSPOTREC_RUNFLAG_JAVASCRIPT)) {
        // The hotspot begin carries no data here, because the script goes into the event and blob
        // records, which must follow it and precede the label.
        status = WriteBegin(context, SIG_CD_V4HOTSPOTBEGIN, type, runFlags | kAddedClickFlags, {}, 0, properties, false);
        status = WriteScriptEvent(SIG_CD_EVENT, SIG_CD_BLOBPART, action, writer);
        // The same script is written a second time under the other pair of signatures, not instead
        // of the first.
        if (YesValue(properties, "CommonJavaScript="))
            status = WriteScriptEvent(SIG_CD_EVENT_FF66, SIG_CD_BLOBPART_FF65, action, writer);
        if (type == HOTSPOTREC_TYPE_ACTION) status = WriteLabel(context, label);
        else status = WriteButton(context, label, properties, false);
    } else if (popup && (runFlags & HOTSPOTREC_RUNFLAG_FORMULA)) {
        // Popups with a formula can be signed; those in the next branch, which have none, can't.
        status = WriteBegin(context, SIG_CD_HOTSPOTBEGIN, type, runFlags | kAddedClickFlags, action, actionLength,
                            properties, true);
        // For computed text the label passed in is dropped and an empty one is written.
        status = WriteLabel(context, (runFlags & HOTSPOT_RUNFLAG_COMPUTED_TEXT) ? std::string_view() : label);
    } else if (popup) {
        status = WriteBegin(context, SIG_CD_HOTSPOTBEGIN, type, runFlags | kAddedClickFlags, action, actionLength,
                            properties, false);
        status = WriteLabel(context, label);
    } else if (OneOf(type, {14, 19, 24, 34})) {
        // Reached by these types when no formula or script flag is set. Subforms and embedded
        // views carry the action data as a zero-terminated name; the others get a begin with
        // length 0.
        const bool withData = type == HOTSPOTREC_TYPE_SUBFORM || type == HOTSPOTREC_TYPE_EMBEDDEDVIEW;
        std::string data;
        if (withData) {
            // Room is kept for the zero byte: 16 + 65517 + 1 = 65534 bytes at most.
            data.assign(action.substr(0, 0xFFFF - 16 - 2));
            data.push_back('\0');
        }
        status = WriteBegin(context, SIG_CD_V4HOTSPOTBEGIN, type, runFlags | kAddedFlags, data, Length16(data),
                            properties, false);
    }

    if (type == HOTSPOTREC_TYPE_EMBEDDEDVIEW && frame[0]) {
        status = WriteTarget(frame, writer);
        if (status) return status;
    }
    if (OneOf(type, {19, 28, 34})) {
        status = WriteElement(context, type, properties);
        if (status) return status;
    }
    if (type == HOTSPOTREC_TYPE_EMBEDDEDELEMENT) {
        status = WriteNoteReference(label, properties, writer);
        if (status) return status;
    } else if (type == HOTSPOTREC_TYPE_EMBEDDEDVIEW) {
        status = WriteEmbeddedView(writer);
        if (status) return status;
    }
    // Has to come before the end records so that the attributes fall inside the hotspot's bracket.
    if (html) status = WriteHtmlIdName(context->session, SIG_CD_IDNAME, "Hotspot", properties, writer);

    if (OneOf(type, {2, 3, 14, 19, 24, 28, 34})) {
        // The end record holds its signature in one byte, hence the cast, followed by its length
        // of 2.
        status = WriteEnd(static_cast<BYTE>(SIG_CD_V4HOTSPOTEND), writer);
        status = GenerateCDEnd(GENERATE_HOTSPOT_CONSTRUCT, 0, writer);
    } else if (popup) {
        status = WriteEnd(static_cast<BYTE>(SIG_CD_HOTSPOTEND), writer);
        status = GenerateCDEnd(GENERATE_HOTSPOT_CONSTRUCT, 0, writer);
    } else if (target || html) {
        status = GenerateCDEnd(GENERATE_HOTSPOT_CONSTRUCT, 0, writer);
    }
    return status;
}
