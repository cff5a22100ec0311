// The walk of a rich-text field's stored items for the doclink rewrite: a read-only first
// pass that counts links, and the second pass that copies every record into new items,
// parks the records of a link until the link is recognised, and hands it to handle_link.
#include <algorithm>
#include <cstring>
#include <string_view>

#include "app/doclinks.h"
#include "app/link_rewrite.h"
#include "toolkit/session/helper_text.h"
#include "zvp/addin.h"
#include "zvp/cdrecords.h"
#include "zvp/item.h"
#include "zvp/memory.h"
#include "zvp/status.h"

namespace {

// ProcessRichTextFieldZV drives everything here: an optional counting pass, the check of the link
// limit, then the copying pass, whose output is appended only after the whole field went through.
// Both passes use ForEachFieldItem for the items and WalkValue for the records, and differ in the
// function given each record. One link_rewrite_context lives for the whole field, so a group of
// records may begin in one item and end in a later one. Its parking flag steers the copying pass:
// Keep sends records to the reserve while it is set, until LinkReady replaces them or WriteBack
// returns them.
constexpr WORD kBegin = 0xDD;
constexpr WORD kEnd = 0xDE;
constexpr WORD kLinkFixed = 6;         // CDLINK2: header and link index
constexpr WORD kLinkExportFixed = 44;  // CDLINKEXPORT2: header and NOTELINK
constexpr size_t kVisibleTextMax = 127;
constexpr size_t kServerKeep = 79;
constexpr size_t kTextKeep = 511;
// A URL hotspot with any of these bits set does not start parking.
constexpr DWORD kNoParkingFlags = 0x1000 | 0x4000 | 0x40000;

// Reads a field by copying, since a record need not lie on an aligned address. A field that would
// cross the record's end reads as 0, so callers can ask a short record for its type or flags
// without checking the length first.
WORD Word(const BYTE *record, DWORD length, DWORD at) {
    WORD value = 0;
    if (at + sizeof value <= length) std::memcpy(&value, record + at, sizeof value);
    return value;
}

DWORD Dword(const BYTE *record, DWORD length, DWORD at) {
    DWORD value = 0;
    if (at + sizeof value <= length) std::memcpy(&value, record + at, sizeof value);
    return value;
}

// The three signatures count alike here, but only SIG_CD_V4HOTSPOTBEGIN can start or end parking
// in HotspotBegin.
bool IsHotspotBegin(WORD signature) {
    return signature == SIG_CD_HOTSPOTBEGIN || signature == SIG_CD_V4HOTSPOTBEGIN ||
           signature == SIG_CD_HOTSPOTBEGIN_FF7E;
}

bool IsHotspotEnd(WORD signature) {
    return signature == SIG_CD_HOTSPOTEND || signature == SIG_CD_V4HOTSPOTEND || signature == SIG_CD_HOTSPOTEND_7F;
}

// Dereferences without a test; ProcessRichTextFieldZV checks the settings before it builds a
// context.
const PreloadContext &Settings(const link_rewrite_context *context) { return *ZVJobSettings(context->job); }

WORD DebugLevel(const link_rewrite_context *context) { return context->job ? context->job->debug_level : 0; }

// The bitmap and stored-image marks both passes leave in the job.
void NoteContent(const BYTE *record, WORD signature, DWORD length, link_rewrite_context *context) {
    JobContext *job = context->job;
    if (signature == SIG_CD_BITMAPHEADER) {
        // SegmentCount: native offset 34, two less in the stored long form.
        if (!context->inside_file_hotspot && Word(record, length, 32)) {
            // Only bitmaps outside a file hotspot and with a non-zero count get here; a header too
            // short to hold the count reads as 0 and is passed over.
            job->bitmaps = 1;
            if (Settings(context).skip_notes_bitmaps) {
                job->skip_mail = 1;
                // Ends the first pass only; the second pass does not look at this flag.
                context->first_pass_stop = 1;
            }
        }
    } else if (signature == SIG_CD_STORAGELINK && Word(record, length, 4) == 1) {
        job->stored_images = 1;
    }
}

// The common name of a server hint: the CN part of a canonical name, the first part of an
// abbreviated one; empty for anything else.
void CommonName(const char *hint, char *target, size_t size) {
    // "CN=Mail1/O=Org" and "Mail1/Org" both give "Mail1", while "O=Org" gives an empty name
    // because it holds '=' without starting with "CN=".
    std::string_view text(hint);
    if (zvhelpers::StartsWithNoCase(text, "CN="))
        text.remove_prefix(3);
    else if (text.find('=') != std::string_view::npos)
        text = {};
    zvhelpers::CopyBounded(target, size, text.substr(0, text.find('/')));
}

// The texts behind a link record's fixed part: comment, server hint and anchor, each
// NUL-ended and read only while more than one byte of the record remains.
void ReadLinkTexts(const BYTE *record, DWORD length, DWORD at, link_rewrite_context *context) {
    // The lambda moves the shared offset forward, so the three calls below must stay in the order
    // in which the texts are stored.
    auto next = [&](char *target, size_t size, size_t keep) {
        target[0] = '\0';
        if (at + 1 >= length) return;
        const char *text = reinterpret_cast<const char *>(record + at);
        // The bound makes a text without its NUL end at the record's end.
        const size_t n = strnlen(text, length - at);
        zvhelpers::CopyBounded(target, size, std::string_view(text, std::min(n, keep)));
        // Advances by the stored length and not by the kept one, so a text that was cut does not
        // shift the next. With a fixed part of 6 and the comment "Note", the server hint starts at
        // 6 + 4 + 1 = 11.
        at += static_cast<DWORD>(n + 1);
    };
    // The hint goes through a local buffer because the context keeps only its common name.
    char hint[kServerKeep + 1];
    next(context->comment, sizeof context->comment, kTextKeep);
    next(hint, sizeof hint, kServerKeep);
    CommonName(hint, context->server, sizeof context->server);
    next(context->anchor, sizeof context->anchor, kTextKeep);
}

// Entry `index` of the note's link list; the list may go on over several "$Links" items.
STATUS LinkFromList(NOTEHANDLE note, WORD index, NOTELINK *link) {
    BLOCKID item{}, value{};
    DWORD length = 0;
    STATUS status = NSFItemInfo(note, "$Links", 6, &item, nullptr, &value, &length);
    while (!status) {
        const BYTE *bytes = static_cast<const BYTE *>(OSLockObject(value.pool));
        if (!bytes) {
            AddInLogMessageText("ZuvoLinks: Memory could not be locked at CDR347", 0);
            return ZV_ERR_NO_MEMORY;
        }
        bytes += value.block;
        // The count stands at offset 2 and the entries follow from offset 4.
        const WORD count = Word(bytes, length, 2);
        // Counts the entries that really fit in the value; the length test keeps the subtraction
        // from wrapping on a value shorter than 4 bytes.
        const DWORD available = length >= 4 ? (length - 4) / sizeof(NOTELINK) : 0;
        const bool here = index < count && index < available;
        // The entry is copied out while the value is still locked, as the pointer is not valid
        // after the unlock.
        if (here) std::memcpy(link, bytes + 4 + index * sizeof(NOTELINK), sizeof(NOTELINK));
        OSUnlockObject(value.pool);
        if (here) return NOERROR;
        if (index < count) break;  // a list shorter than it says
        // The index becomes relative to the next item: index 5 after an item of 3 entries asks for
        // index 2 of the following one.
        index = static_cast<WORD>(index - count);
        BLOCKID next{};
        // Running out of items leaves status at NOERROR, so the return below reports
        // ZV_ERR_LINK_INDEX.
        if (NSFItemInfoNext(note, item, "$Links", 6, &next, nullptr, &value, &length)) break;
        item = next;
    }
    return status ? status : static_cast<STATUS>(ZV_ERR_LINK_INDEX);
}

// A record in order: into the reserve while parking, else to the output.
STATUS Keep(const BYTE *record, WORD signature, DWORD length, link_rewrite_context *context) {
    // Note the argument order: StoreCDInReserve takes the length before the signature, Keep the
    // other way round.
    return context->parking ? StoreCDInReserve(record, length, signature, context)
                            : CopyCDUpdatedZV(record, length, context);
}

// A group signature of 0 stands for a group opened by a hotspot record itself; otherwise it is the
// signature named by the BEGIN. Clearing the link flags keeps an earlier link from completing the
// new group.
void StartParking(link_rewrite_context *context, WORD groupSignature) {
    context->parking = 1;
    context->link_present = 0;
    context->link_captured = 0;
    context->group_signature = groupSignature;
}

// The parked records go out unchanged and parking ends.
STATUS WriteBack(link_rewrite_context *context) {
    // Parking ends even when the restore fails.
    context->parking = 0;
    return RestoreCDFromReserve(context);
}

// The explanatory text before the body's first text, for prepend modes 1 and 3.
STATUS PrependBeforeText(link_rewrite_context *context) {
    const WORD mode = Settings(context).prepend_doclink;
    if ((mode != 1 && mode != 3) || !context->links_found) return NOERROR;
    // Cleared so that the text is inserted once per field, at the first text met, and not again at
    // later ones.
    context->links_found = 0;
    return PrependMessageText(context, 1);
}

// A recognised link: its records give way to its replacement (or stay before it).
STATUS LinkReady(link_rewrite_context *context) {
    const PreloadContext &settings = Settings(context);
    STATUS status = NOERROR;
    // With doclink_preserve the original records go out first, then a blank, then whatever
    // handle_link writes.
    if (settings.doclink_preserve) {
        status = WriteBack(context);
        if (!status) status = GenerateCDTextZV(" ", context, 0, 0, 0);
    }
    if (!status) status = handle_link(context, context->server, context->comment, context->anchor, &context->link);
    // The excluded_link mark is read after handle_link has run for this link. The reserve has not
    // been dropped yet, so the original records can still be written back.
    if (!status && !settings.doclink_preserve && settings.excluded_doclink_preserve && context->job->excluded_link) {
        status = WriteBack(context);
        if (!status) status = GenerateCDTextZV(" ", context, 0, 0, 0);
    }
    // Done on failure as well: from here on the reserve and all texts of this link are gone, so
    // nothing of it can leak into the next link or come out twice.
    DropReserveZV(context);
    context->anchor[0] = context->server[0] = context->comment[0] = '\0';
    context->job->link_text[0] = '\0';
    context->link = NOTELINK{};
    // Clearing parking here matters when the link was replaced without WriteBack, since records
    // after the group must go to the output again.
    context->link_present = context->link_captured = context->parking = 0;
    return status;
}

STATUS DocLinkRecord(const BYTE *record, WORD signature, DWORD length, link_rewrite_context *context) {
    const WORD fixed = signature == SIG_CD_LINKEXPORT2 ? kLinkExportFixed : kLinkFixed;
    // The first link read in a group wins; a further link record is only parked along with the
    // rest.
    if (!context->link_captured) {
        // Too short to hold the link or its index, it is passed along without marking the group as
        // having a link.
        if (length < fixed) return Keep(record, signature, length, context);  // not a readable link
        NOTELINK link{};
        STATUS status = NOERROR;
        if (signature == SIG_CD_LINKEXPORT2)
            std::memcpy(&link, record + 4, sizeof link);
        else
            status = LinkFromList(context->note, Word(record, length, 4), &link);
        if (status) {
            // The record stays as it is, in its place.
            const STATUS kept = Keep(record, signature, length, context);
            // The record is kept, yet the failure is still returned and ends the walk; a failure
            // of the keeping itself takes precedence.
            return kept ? kept : status;
        }
        // The context takes the link only after the reading succeeded, so a failed list look-up
        // leaves the previous values in place.
        context->link = link;
        ReadLinkTexts(record, length, fixed, context);
        // Inside a group the link waits for the group's end, so that the group's records
        // are replaced together and no END is left without its BEGIN.
        context->link_captured = context->parking;
    }
    context->link_present = 1;
    // A link outside any group also goes through the reserve, so LinkReady finds its record there
    // when originals are to be preserved.
    const STATUS status = StoreCDInReserve(record, length, signature, context);
    if (status || context->parking) return status;
    return LinkReady(context);
}

STATUS HotspotBegin(const BYTE *record, WORD signature, DWORD length, link_rewrite_context *context) {
    const WORD type = Word(record, length, 4);
    const DWORD flags = Dword(record, length, 8);
    // Keeps NoteContent from counting a bitmap inside a file hotspot until the next hotspot end
    // clears the mark.
    if (type == HOTSPOTREC_TYPE_FILE || type == 10) context->inside_file_hotspot = 1;
    if (signature == SIG_CD_V4HOTSPOTBEGIN) {
        const bool linkHotspot =
            type == HOTSPOTREC_TYPE_LINK || (type == HOTSPOTREC_TYPE_URL && !(flags & kNoParkingFlags));
        if (linkHotspot) {
            // A link hotspot met while already parking belongs to the open group; restarting would
            // lose that group's signature and flags.
            if (!context->parking) StartParking(context, 0);
        } else if (context->parking) {
            // A hotspot of another kind shows that the parked records were no link group. They
            // must go out before this record to keep the order.
            const STATUS status = WriteBack(context);
            if (status) return status;
        }
    }
    return Keep(record, signature, length, context);
}

STATUS HotspotEnd(const BYTE *record, WORD signature, DWORD length, link_rewrite_context *context) {
    context->inside_file_hotspot = 0;
    // The end record is kept before the group is settled, so it is replaced or restored together
    // with its begin.
    STATUS status = Keep(record, signature, length, context);
    if (!status && context->parking) {
        // A group opened by the hotspot itself is settled here. One opened by a BEGIN and holding
        // a link waits for its END, while without a link there is nothing to wait for and it is
        // written back.
        if (context->group_signature == 0)
            status = context->link_present ? LinkReady(context) : WriteBack(context);
        else if (!context->link_present)
            status = WriteBack(context);
    }
    context->link_captured = 0;
    return status;
}

// Whether an END naming `named` closes the group a BEGIN of `group` opened.
bool EndClosesGroup(WORD group, WORD named) {
    // A hotspot group may be closed by an END naming either a hotspot begin or a hotspot end; a
    // link group needs exactly its own signature.
    if (IsHotspotBegin(group))
        return IsHotspotEnd(named) || IsHotspotBegin(named);
    return (group == SIG_CD_LINK || group == SIG_CD_LINKEXPORT2) && named == group;
}

STATUS EndRecord(const BYTE *record, WORD signature, DWORD length, link_rewrite_context *context) {
    if (!context->parking) return CopyCDUpdatedZV(record, length, context);
    // The END is parked first, so it shares the fate of the group it closes. An END that does not
    // close the group, such as one for text inside it, just stays parked.
    STATUS status = StoreCDInReserve(record, length, signature, context);
    if (!status && context->first_parked_signature == kBegin &&
        EndClosesGroup(context->group_signature, Word(record, length, 4)))
        status = context->link_present ? LinkReady(context) : WriteBack(context);
    return status;
}

// One item value: checks its size and type, then hands each record to `visit` until
// visit asks to stop or fails. Malformed records end the walk with 257.
template <class Visit>
STATUS WalkValue(BLOCKID value, DWORD length, link_rewrite_context *context, bool secondPass, Visit visit) {
    // Two bytes hold only the type word, so there are no records to visit and this is no failure.
    if (length <= 2) {
        if (secondPass && DebugLevel(context) > 1) {
            char subject[81];
            NSFItemGetText(context->note, "Subject", subject, sizeof subject);
            AddInLogMessageText("Length too short subject: %s", 0, subject);
        }
        return NOERROR;
    }
    if (length >= ZV_BODY_ITEM_SIZE) {
        AddInLogMessageText(secondPass ? "ZuvoLinks: Length too long on rich text item encountered at CDR875"
                                       : "ZuvoLinks: Invalid length on rich text item encountered at CDR740",
                            0);
        return ZV_ERR_BAD_RICH_TEXT;
    }
    const BYTE *base = static_cast<const BYTE *>(OSLockObject(value.pool));
    if (!base) {
        AddInLogMessageText(secondPass ? "ZuvoLinks: Memory could not be locked at CDR887"
                                       : "ZuvoLinks: Memory could not be locked at CDR748",
                            0);
        return ZV_ERR_NO_MEMORY;
    }
    const BYTE *bytes = base + value.block;
    STATUS status = NOERROR;
    if (Word(bytes, length, 0) != TYPE_COMPOSITE) {
        if (secondPass) AddInLogMessageText("ZuvoLinks: Non-rich text item encountered at CDR899", 0);
        status = ZV_ERR_BAD_RICH_TEXT;
    }
    // Records start after the 2-byte type word. A failing visit ends the loop through status.
    for (DWORD at = 2; !status && at < length;) {
        CDHEADERINFO header{};
        // Each test guards a later step: a length below 2 might not move the walk forward, and one
        // beyond the remaining bytes would let a visitor read past the value.
        if (!ZVPCDReadHeader(bytes + at, length - at, FALSE, &header) || header.Length < 2 ||
            header.Length > ZV_RECORD_MAX || header.Length > length - at) {
            if (secondPass)
                AddInLogMessageText("ZuvoLinks: Invalid length on composite data record encountered at CDR934", 0);
            status = ZV_ERR_BAD_RICH_TEXT;
            break;
        }
        bool stop = false;
        status = visit(bytes + at, header.Signature, header.Length, &stop);
        if (stop) break;
        // Records start at even offsets, so an odd length is followed by a pad byte: a record of 7
        // bytes moves the walk by 8.
        at += header.Length + (header.Length & 1);
    }
    // Reached by every way out of the loop, which is why errors after the lock set status and do
    // not return at once.
    OSUnlockObject(value.pool);
    return status;
}

void LogMailOnFailure(link_rewrite_context *context) {
    if (DebugLevel(context) <= 1) return;
    char text[257];
    NSFItemGetText(context->note, "Subject", text, sizeof text);
    AddInLogMessageText("Mail subject: '%s'", 0, text);
    NSFItemGetText(context->note, "SendTo", text, sizeof text);
    AddInLogMessageText("Mail send to: '%s'", 0, text);
}

void Trace(const link_rewrite_context *context, const char *text) {
    if (DebugLevel(context) > 3) AddInLogMessageText("%s", 0, text);
}

// Runs fn over the first item of the name and then each next one; false from fn ends the
// walk. Returns the first failure of fn, or of the item look-up other than the end (546).
template <class Fn>
STATUS ForEachFieldItem(NOTEHANDLE note, const char *name, Fn fn) {
    const WORD nameLength = static_cast<WORD>(std::strlen(name));
    BLOCKID item{}, value{};
    WORD type = 0;
    DWORD length = 0;
    STATUS status = NSFItemInfo(note, name, nameLength, &item, &type, &value, &length);
    bool first = true;
    while (!status) {
        bool more = true;
        status = fn(first, type, item, value, length, &more);
        // A failure of fn is returned as it is and does not pass through the translation of "not
        // found" below.
        if (status || !more) return status;
        first = false;
        BLOCKID next{};
        status = NSFItemInfoNext(note, item, name, nameLength, &next, &type, &value, &length);
        // Each step needs the item before it, so the new one is received separately and then takes
        // its place.
        item = next;
    }
    // A field without any item also gives NOERROR; a caller that must tell the difference has to
    // note whether fn ran.
    return ERR(status) == ERR_ITEM_NOT_FOUND ? NOERROR : status;
}

}  // namespace

STATUS CheckOneCDRecordZV(const BYTE *record, WORD signature, DWORD length, link_rewrite_context *context) {
    if (!context || !context->job || !record) return ZV_ERR_BAD_RICH_TEXT;
    JobContext *job = context->job;
    if (signature == SIG_CD_LINK || signature == SIG_CD_LINKEXPORT2 ||
        (signature == SIG_CD_RESOURCE && Word(record, length, 8) == CDRESOURCE_TYPE_NOTELINK)) {
        // links_found belongs to this field, whereas the counter below sits in the job and is not
        // reset here, so it adds to what the job already holds.
        context->links_found = 1;
        ++job->first_pass_link_count;
    } else if (IsHotspotBegin(signature)) {
        const WORD type = Word(record, length, 4);
        const DWORD flags = Dword(record, length, 8);
        // These hotspots end the counting pass. If no link was found before them,
        // ProcessRichTextFieldZV leaves the whole field as it is.
        if (type == HOTSPOTREC_TYPE_EMBEDDEDVIEW || type == HOTSPOTREC_TYPE_FILEUPLOAD ||
            type == HOTSPOTREC_TYPE_EMBEDDEDELEMENT)
            context->first_pass_stop = 1;
        else if (type == HOTSPOTREC_TYPE_FILE || type == 10)
            context->inside_file_hotspot = 1;
        else if ((type == HOTSPOTREC_TYPE_ACTION || type == HOTSPOTREC_TYPE_BUTTON) &&
                 (flags & (HOTSPOTREC_RUNFLAG_FORMULA | HOTSPOTREC_RUNFLAG_SCRIPT)))
            context->first_pass_stop = 1;
    } else if (IsHotspotEnd(signature)) {
        context->inside_file_hotspot = 0;
    } else {
        NoteContent(record, signature, length, context);
    }
    return NOERROR;
}

STATUS ProcessOneCDRecordZV(const BYTE *record, WORD signature, DWORD length, link_rewrite_context *context) {
    if (!context || !context->job || !record) return ZV_ERR_BAD_RICH_TEXT;
    JobContext *job = context->job;
    switch (signature) {
    case SIG_CD_TEXT: {
        // Inserted before this record is kept, so that the explanatory text stands in front of the
        // body's own.
        const STATUS status = PrependBeforeText(context);
        if (status) return status;
        // The text follows 8 bytes of fixed fields, and the first test keeps the subtraction from
        // wrapping. Only text inside a parked group is remembered as link text; one longer than
        // 127 bytes clears it and is not cut.
        if (context->parking && length >= 8 && length - 8 <= kVisibleTextMax)
            zvhelpers::CopyBounded(job->link_text, sizeof job->link_text,
                                   std::string_view(reinterpret_cast<const char *>(record + 8), length - 8));
        else
            job->link_text[0] = '\0';
        return Keep(record, signature, length, context);
    }
    case kBegin: {
        const WORD named = Word(record, length, 4);
        // When a BEGIN announces the text, the insertion has to come before that BEGIN, or it
        // would land between the two. The text record itself then finds links_found cleared.
        if (named == SIG_CD_TEXT) {
            const STATUS status = PrependBeforeText(context);
            if (status) return status;
        }
        // Parking starts before the BEGIN is kept, so the BEGIN becomes the first parked record,
        // which EndRecord checks for. A BEGIN met while parking is nested and changes nothing.
        if (!context->parking &&
            (named == SIG_CD_V4HOTSPOTBEGIN || named == SIG_CD_LINK || named == SIG_CD_LINKEXPORT2))
            StartParking(context, named);
        return Keep(record, signature, length, context);
    }
    case kEnd:
        return EndRecord(record, signature, length, context);
    case SIG_CD_LINK:
    case SIG_CD_LINKEXPORT2:
        return DocLinkRecord(record, signature, length, context);
    default:
        break;
    }
    if (IsHotspotBegin(signature)) return HotspotBegin(record, signature, length, context);
    if (IsHotspotEnd(signature)) return HotspotEnd(record, signature, length, context);
    NoteContent(record, signature, length, context);
    return Keep(record, signature, length, context);
}

STATUS CheckOneRichTextItemZV(NOTEHANDLE, BLOCKID, BLOCKID value, DWORD length, link_rewrite_context *context) {
    // With a limit all links must be counted; without one the first link already answers the
    // question and the walk can stop.
    const bool limited = Settings(context).doclink_limit != 0;
    return WalkValue(value, length, context, false, [&](const BYTE *record, WORD signature, DWORD recordLength,
                                                         bool *stop) {
        // The status can be ignored: it is an error only for a missing context, job or record.
        CheckOneCDRecordZV(record, signature, recordLength, context);
        *stop = context->first_pass_stop || (context->links_found && !limited);
        return STATUS(NOERROR);
    });
}

STATUS ProcessOneRichTextItemZV(NOTEHANDLE, BLOCKID, BLOCKID value, DWORD length, link_rewrite_context *context) {
    const STATUS status =
        WalkValue(value, length, context, true, [&](const BYTE *record, WORD signature, DWORD recordLength, bool *) {
            return ProcessOneCDRecordZV(record, signature, recordLength, context);
        });
    if (status) LogMailOnFailure(context);
    return status;
}

STATUS ProcessRichTextFieldZV(JobContext *job, NOTEHANDLE note, const char *itemName) {
    // Everything below relies on this check, as Settings dereferences the result without one.
    if (!job || !ZVJobSettings(job) || !itemName) return ZV_ERR_BAD_RICH_TEXT;
    const PreloadContext &settings = *ZVJobSettings(job);
    link_rewrite_context context{};
    context.mode = settings.doclink_type;
    context.note = note;
    context.job = job;

    // First pass: only a link limit or an explanatory text needs the links counted. A
    // first item that is missing or not rich text leaves the field alone; a later one that
    // cannot be walked only ends the count.
    if (settings.prepend_doclink || settings.doclink_limit) {
        Trace(&context, "NSFItemInfo the first rich text item");
        // Kept outside the walk because the callback returns NOERROR itself, so that a failure in
        // a later item does not become the field's result.
        STATUS firstStatus = NOERROR;
        ForEachFieldItem(note, itemName, [&](bool first, WORD type, BLOCKID item, BLOCKID value, DWORD length,
                                             bool *more) {
            *more = false;
            if (type != TYPE_COMPOSITE) return STATUS(NOERROR);
            Trace(&context, first ? "About to check the rich text item" : "NSFItemInfoNext the next rich text item");
            const STATUS walked = CheckOneRichTextItemZV(note, item, value, length, &context);
            if (first) {
                firstStatus = walked;
                Trace(&context, "Checked the first rich text item");
            }
            *more = !walked && !context.first_pass_stop && (!context.links_found || settings.doclink_limit);
            return STATUS(NOERROR);
        });
        if (firstStatus) return firstStatus;
        // Nothing to rewrite: the field is left before any output item is created.
        if (!context.links_found) return NOERROR;
    }
    Trace(&context, "About to check the doclink limit");
    // A non-zero answer also leaves the field as it is and is not reported as an error.
    if (check_doc_link_limit(job, job->first_pass_link_count)) return NOERROR;

    Trace(&context, "About to actually process");
    // The first pass may have stopped in the middle of a hotspot, so its marks must not carry
    // over. links_found is kept on purpose, because the prepend modes read it.
    context.first_pass_stop = 0;
    context.inside_file_hotspot = 0;
    STATUS status = CreateBodyItemZV(&context);
    if (status) {
        if (job->debug_level > 1) AddInLogMessageText("Failed CreateBodyItemZV", status);
        ReleaseBodyItemsZV(&context);
        return status;
    }
    bool seen = false;
    bool rich = false;
    status = ForEachFieldItem(note, itemName, [&](bool first, WORD type, BLOCKID item, BLOCKID value,
                                                  DWORD length, bool *more) {
        seen = true;
        // Only the first item may be of another type without harm. A later one goes on to
        // WalkValue, whose type check fails and ends the rewrite with an error.
        if (first && type != TYPE_COMPOSITE) {
            AddInLogMessageText("Not Type_composite", 0);
            *more = false;
            return STATUS(NOERROR);
        }
        rich = true;
        const STATUS walked = ProcessOneRichTextItemZV(note, item, value, length, &context);
        if (walked && job->debug_level > 1) AddInLogMessageText("Failed ProcessOneRichTextItemZV", walked);
        return walked;
    });
    if (!seen) AddInLogMessageText("Failed NsfItemInfo", status);
    // A failed walk skips the append, so a partly copied field is not attached to the note.
    if (!status && rich) {
        // A group that never ended keeps its records.
        if (context.reserve) status = WriteBack(&context);
        // Modes 1 and 3 were handled at the first text. Mode 2 still finds links_found set, since
        // PrependBeforeText clears it for 1 and 3 only; mode 4 does not ask for it here.
        const WORD prepend = settings.prepend_doclink;
        if (!status && ((prepend == 2 && context.links_found) || prepend == 4))
            status = PrependMessageText(&context, 1);
        if (!status) status = AppendBodyItemsZV(&context, itemName);
    }
    // Runs after success and failure alike, and so after the append.
    ReleaseBodyItemsZV(&context);
    if (job->debug_level > 1) AddInLogMessageText("Got to the end", status);
    // A field that is missing or not rich text counts as done.
    return rich ? status : NOERROR;
}
