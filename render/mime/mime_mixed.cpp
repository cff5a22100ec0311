// The mixed section of a message: the attachment parts (those the body shows as file
// hotspots first, in the body's order, then the note's others), the parts of the link
// files that stand in for doclinks, the closing of the mixed level and the end of the
// JSON form. In a body that a collection joined from several documents, each document's
// hotspots and other attachments come from that document, and no two attachments of the
// message share a file name.
#include <strings.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>

#include "render/html/attachments_html.h"
#include "toolkit/session/charsets.h"
#include "render/mime/header_encoding.h"
#include "render/mime/mime_attachment_sources.h"
#include "render/mime/mime_attachments.h"
#include "render/mime/mime_conversion.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/chunk/chunk_actions.h"
#include "toolkit/chunk/record_view.h"
#include "toolkit/encode/attachments.h"
#include "toolkit/encode/base64.h"
#include "toolkit/records/body_context.h"
#include "toolkit/encode/attachment_index.h"
#include "toolkit/session/properties.h"
#include "toolkit/session/utilities.h"
#include "zvp/cdrecords.h"
#include "zvp/status.h"

namespace {

constexpr WORD kUtf8 = 171;
constexpr DWORD kAttachmentPartFlags =
    MIME_PART_HAS_BOUNDARY | MIME_PART_HAS_HEADERS | MIME_PART_BODY_IN_DBOBJECT | MIME_PART_SHARED_DBOBJECT;
constexpr size_t kHandlingSize = 64;
constexpr size_t kLmbcsNameSource = 0xFFFE / 3;
// Numbers tried for a free stored name past the one an attachment's place gives it.
constexpr unsigned kFreeNameTries = 1000;

// The names of one attachment as its part carries them, whole however long: the stored
// name finds the attachment, the plain UTF-8 forms go into the header.
struct attachment_names {
    std::string stored;         // LMBCS: the attachment object's name
    std::string display;        // LMBCS: the name the reader sees
    std::string stored_plain;   // UTF-8, reduced to a plain file name
    std::string display_plain;
    unsigned number = 1;        // finds the attachment by its stored name (AlikeAttachments)
    unsigned place = 1;         // among the note's attachments alike to it, in item order
};

// The attachment a part is written for: found once per conversion in the note's index.
struct found_attachment {
    BLOCKID item;
    FILEOBJECT object;
};

// The stored names the message's attachments went out under (plain file names, folded:
// ASCII case ignored), each with the attachment that took it: the walk's number of its
// note and its item.
struct name_owner {
    unsigned source;
    BLOCKID item;
    bool operator==(const name_owner &o) const {
        return source == o.source && item.pool == o.item.pool && item.block == o.item.block;
    }
};

// The names taken so far, and per stored name (folded) what makes finding the next free
// one cost the same however many attachments of the message share it: the first number
// whose name may still be free (every number below it is taken), and the number each
// attachment of it took.
struct taken_names {
    std::unordered_map<std::string, name_owner> names;
    struct numbers {
        unsigned first_free = 1;
        std::unordered_map<std::string, unsigned> owned;  // by owner (OwnerKey)
    };
    std::unordered_map<std::string, numbers> by_name;
};

thread_local size_t gNamesTried = 0;  // per thread, as each conversion runs on one

std::string OwnerKey(const name_owner &owner) {
    return std::to_string(owner.source) + "/" + std::to_string(owner.item.pool) + "/" + std::to_string(owner.item.block);
}

// Both names made UTF-8 plain file names (a name from the mail never names a path for the
// reader either). Each attachment goes out under a stored name that no other attachment
// of the message took, so that the reader keeps each file apart: the second and later of
// one name numbered, both names alike ("same-2.txt"), the first free number from its
// place among its note's attachments alike to its name. An attachment that two hotspots show
// keeps its names. The numbers below the name's first free one are all taken, so the
// search starts there: each attachment tries a few names, not one per attachment of the
// name before it.
void CompleteNames(attachment_names *n, taken_names *taken, const name_owner &owner) {
    const std::string stored = hotspot::PlainFileName(ConvertFromLMBCSText(n->stored, kUtf8));
    const std::string display = hotspot::PlainFileName(ConvertFromLMBCSText(n->display, kUtf8));
    taken_names::numbers &numbers = taken->by_name[FoldedAttachmentName(stored)];
    auto tryName = [&](unsigned number) {
        ++gNamesTried;
        const auto [at, added] = taken->names.try_emplace(FoldedAttachmentName(NumberedFileName(stored, number)), owner);
        return added || at->second == owner;
    };
    const unsigned start = std::max(n->place, 1u);
    const std::string ownerKey = OwnerKey(owner);
    const auto own = numbers.owned.find(ownerKey);
    // Below the first free number every name is taken: the search starts there, or at the
    // name this attachment took before when that lies between.
    unsigned number = std::max(start, numbers.first_free);
    if (own != numbers.owned.end() && own->second >= start && own->second < number) number = own->second;
    while (!tryName(number)) ++number;
    numbers.owned.try_emplace(ownerKey, number);
    while (numbers.first_free <= number) {
        ++gNamesTried;
        if (!taken->names.count(FoldedAttachmentName(NumberedFileName(stored, numbers.first_free)))) break;
        ++numbers.first_free;
    }
    n->stored_plain = NumberedFileName(stored, number);
    n->display_plain = NumberedFileName(display, number);
}

// "text/plain" for a display name ending in ".txt" after at least one character, else
// the type of its extension.
std::string ContentTypeOf(const std::string &display) {
    const size_t length = display.size();
    if (length > 4 && strcasecmp(display.c_str() + length - 4, ".txt") == 0) return "text/plain";
    const char *type = LookupContentType(display.c_str());
    return type && *type ? type : "application/octet-stream";
}

// The attachment's header lines after the boundary line, ended by the blank line: the
// names as parameters every reader decodes (RFC 2231 where they are not plain ASCII).
std::string AttachmentHeader(const attachment_names &n, const std::string &type, const std::string &id,
                             const char *le, bool inPlace) {
    // Built in one string, reserved for the usual size.
    std::string text;
    text.reserve(192 + type.size() + id.size() + n.stored_plain.size() + n.display_plain.size());
    AppendFieldWithParameters(text, "Content-Type: " + type, ParameterPieces("name", n.stored_plain), le);
    text += le;
    AppendFieldWithParameters(text, "Content-Disposition: attachment", ParameterPieces("filename", n.display_plain), le);
    text += le;
    text += inPlace ? "Content-Transfer-Encoding: binary" : "Content-Transfer-Encoding: base64";
    text.append(le).append("Content-ID: <").append(id).append(">").append(le).append(le);
    return text;
}

NOTEHANDLE OwnAttachmentNote(mime_conversion *c) {
    return c->item->evaluation_note ? c->item->evaluation_note : c->item->Handle;
}

ENCRYPTION_KEY *AttachmentKey(mime_conversion *c) {
    for (BYTE b : c->item->attachment_key)
        if (b) return reinterpret_cast<ENCRYPTION_KEY *>(c->item->attachment_key);
    return nullptr;
}

// A JSON string's content: quotes, backslashes and control characters escaped, and '/'
// written "\/" as the element's other values write it.
std::string JsonText(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size() + 8);
    for (const char ch : text) {
        const unsigned char b = static_cast<unsigned char>(ch);
        if (ch == '"' || ch == '\\' || ch == '/') {
            escaped += '\\';
            escaped += ch;
        } else if (b < 0x20) {
            char code[8];
            std::snprintf(code, sizeof code, "\\u%04x", b);
            escaped += code;
        } else {
            escaped += ch;
        }
    }
    return escaped;
}

// The parameters of a name as the header writes them ("; name=..." pieces), for one
// JSON value.
std::string JsonParameters(std::string_view name, const std::string &value) {
    std::string text;
    for (const std::string &piece : ParameterPieces(name, value)) text += "; " + piece;
    return JsonText(text);
}

DWORD WriteBase64(mime_conversion *c, NOTEHANDLE note, const attachment_names &n, const found_attachment &a,
                  WORD mode) {
    return GenerateBase64StreamFromAttachmentItem(c->session, note, a.item, a.object, n.stored.c_str(), nullptr,
                                                  AttachmentKey(c), c->out_file, mode);
}

void WriteJsonElement(mime_conversion *c, NOTEHANDLE note, const attachment_names &n, const found_attachment &a,
                      const std::string &type, const std::string &id) {
    const char *le = c->line_end;
    // The names as the header's parameters, so that a reader of the element decodes them
    // as it would the header's.
    const std::string stored = JsonParameters("name", n.stored_plain);
    const std::string display = JsonParameters("filename", n.display_plain);
    const std::string slashed = JsonText(type);
    // The levels' elements and the text parts always come first, so a separator is due
    // even while the first-element mark is still set.
    MimeWriteFormat(c, ",%s", le);
    MimeWriteFormat(c, " {%s", le);
    MimeWriteFormat(c, " \"contentType\":\"%s%s\",", slashed.c_str(), stored.c_str());
    MimeWriteFormat(c, "%s \"contentID\":\"%s\",%s", le, JsonText(id).c_str(), le);
    MimeWriteFormat(c, " \"contentDisposition\":\"attachment%s\",%s", display.c_str(), le);
    MimeWriteFormat(c, " \"contentTransferEncoding\":\"base64\",%s", le);
    MimeWrite(c, " \"data\":\"");
    std::fflush(c->out_file);
    WriteBase64(c, note, n, a, 3);
    MimeWriteFormat(c, "\",%s \"boundary\":\"%s\"%s }", le, c->mixed_boundary, le);
}

// Whether a file target takes the attachment under "AttachmentHandling=": always without
// the option; a hotspot attachment with "PLACE" only into a message file and with "DISK"
// only into other files; any other attachment with either word.
bool FileTakesAttachment(mime_conversion *c, const char *handling, bool fromHotspot) {
    if (!handling[0]) return true;
    const bool place = stristr(handling, "PLACE") != nullptr;
    const bool disk = stristr(handling, "DISK") != nullptr;
    if (!fromHotspot) return place || disk;
    const char *path = c->output_path ? c->output_path : "";
    const bool messageFile =
        stristr(path, ".mht") || stristr(path, ".eml") || stristr(path, ".mbox") || c->eml_mode;
    return (place && messageFile) || (disk && !messageFile);
}

bool IsIconName(const std::string &name) { return stristr(name.c_str(), ".icon.gif") != nullptr; }

// A plain UTF-8 file name in LMBCS, the form of stored names.
std::string LmbcsName(ZADLsiSession *session, const std::string &plain) {
    // Each UTF-8 byte takes at most three bytes in LMBCS; the whole fits in a WORD.
    const size_t length = std::min<size_t>(plain.size(), kLmbcsNameSource);
    std::string lmbcs(length * 3 + 1, '\0');
    const WORD n = ConvertToLMBCS(session, plain.data(), static_cast<WORD>(length), lmbcs.data(),
                                  static_cast<WORD>(lmbcs.size()), kUtf8);
    lmbcs.resize(n);
    return lmbcs;
}

// In place, a part names the attachment that holds its body by stored name, and every
// reader of the stored message (its export, the way back to rich text, the platform) takes
// the note's first "$FILE" item of that name. So the second and later attachment of one
// name get a stored name of their own before their part is written: the numbered name the
// part's header shows, or, when the note holds that name already, the next free number
// (the header then shows that one). The name the part's body is to carry comes back in
// *stored; the attachment's bytes and its other item stay as they are.
STATUS GiveOwnStoredName(mime_conversion *c, attachment_names *n, const found_attachment &a, std::string *stored) {
    const NOTEHANDLE note = OwnAttachmentNote(c);
    const std::string plain = hotspot::PlainFileName(ConvertFromLMBCSText(n->stored, kUtf8));
    for (unsigned number = n->place; number < n->place + kFreeNameTries; ++number) {
        const std::string name = LmbcsName(c->session, NumberedFileName(plain, number));
        if (FindAttachmentItem(note, name.c_str(), static_cast<WORD>(name.size()), nullptr, nullptr) == NOERROR)
            continue;
        if (const STATUS status = RenameAttachmentItem(note, a.item, a.object, name)) return status;
        n->place = number;
        *stored = name;
        return NOERROR;
    }
    return ERR_BAD_ARGUMENT;  // a note of that many attachments of one name is not sent
}

// Where the attachments being written come from, and the names the message's attachments
// took so far.
struct attachment_job {
    AttachmentSource *source;
    unsigned source_number;  // 0 for the message's own note, else counts the documents
    taken_names *taken;
};

// Writes one attachment to the conversion's target. An attachment that cannot be found
// gets no part: the conversion fails with the look-up's status. So does, in place, one of
// another note than the message's: the part could only name an attachment of its own note.
void WriteAttachment(mime_conversion *c, const attachment_job &job, attachment_names *n, bool fromHotspot) {
    char handling[kHandlingSize] = {};
    ExtractProperty_s(c->properties2, "AttachmentHandling=", handling, sizeof handling - 1);
    if (n->display.empty()) n->display = n->stored;
    if (c->out_file && !FileTakesAttachment(c, handling, fromHotspot)) return;
    const bool inPlace = !c->out_file && !(c->part_number >= 0 && c->call->act_on_text);
    if (inPlace && (IsIconName(n->display) || IsIconName(n->stored))) return;
    found_attachment a{};
    const STATUS found = job.source->index().Find(n->stored, n->number, &a.item, &a.object);
    if (found || (inPlace && !job.source->own())) {
        MimeRecordStatus(c, static_cast<WORD>(!found || found == ERR_ITEM_NOT_FOUND ? ERR_NOT_FOUND : found));
        return;
    }
    const NOTEHANDLE note = job.source->note();
    std::string stored = n->stored;  // the name the in-place part's body carries
    if (inPlace && n->place > 1) {
        if (const STATUS status = GiveOwnStoredName(c, n, a, &stored)) {
            MimeRecordStatus(c, static_cast<WORD>(status));
            return;
        }
    }
    CompleteNames(n, job.taken, name_owner{job.source_number, a.item});
    const std::string type = ContentTypeOf(n->display_plain);
    const std::string id = MimeUniqueContentId(c, NameContentId(n->stored_plain));
    if (!c->out_file && !inPlace) {
        if (c->out_used) MimeHandlerFlush(c);
        MimeWriteFormat(c, "--%s\n", c->mixed_boundary);
        MimeWrite(c, AttachmentHeader(*n, type, id, "\n", false));
        MimeHandlerFlush(c);
        // A cache entry names the attachment only by its stored name, found later in the
        // message's own note by that name alone (number 1): another note's attachment, and
        // one its name reaches only with a later number, are encoded at once from their
        // own item.
        if (stristr(handling, "DISK") || n->number > 1 || !job.source->own())
            GenerateBase64StreamFromAttachmentItemToCache(c->session, note, a.item, ATTACHMENT_STREAM_CACHE,
                                                          AttachmentKey(c), 1);
        else
            c->session->CopyToCachedStuff(static_cast<DWORD>(n->stored.size()), ATTACHMENT_STREAM_CACHE,
                                          n->stored.c_str(), CACHE_KIND_ATTACHMENT_BASE64);
    } else if (c->out_file) {
        if (c->json_mode) {
            WriteJsonElement(c, note, *n, a, type, id);
        } else {
            MimeWriteFormat(c, "--%s\n", c->mixed_boundary);
            MimeWrite(c, AttachmentHeader(*n, type, id, "\n", false));
            std::fflush(c->out_file);
            const DWORD result = WriteBase64(c, note, *n, a, 1);
            if (result) c->status = static_cast<WORD>(result);
        }
    } else {
        mime_part_builder part(c, MIME_PART_BODY);
        part.Boundary("--%s\r\n", c->mixed_boundary);
        part.Headers("%s", AttachmentHeader(*n, type, id, "\r\n", true).c_str());
        part.BodyInAttachment(stored.c_str());
        part.ForceFlags(kAttachmentPartFlags);
        part.Append(true);
    }
    if (c->status) MimeRecordStatus(c, c->status);
}

void CountAttachment(mime_conversion *c) {
    if (c->call->attachment_count) ++*c->call->attachment_count;
}

// One attachment shown by a file hotspot.
void WriteHotspotAttachment(mime_conversion *c, const attachment_job &job, const record_storage *node) {
    CountAttachment(c);
    attachment_names n;
    if (!AttachmentHotspotNames(node, &n.stored, &n.display)) return;
    if (const attachment_info *shown = job.source->marks().MarkShown(n.stored, &n.number))
        n.place = job.source->marks().Place(shown);
    c->status = 0;
    WriteAttachment(c, job, &n, true);
}

// Round two for one note: its attachments no hotspot showed, in the chain's order.
void WriteOtherAttachments(mime_conversion *c, const attachment_job &job) {
    if (!job.source->others()) return;
    for (attachment_info *a = job.source->chain(); a; a = a->next) {
        if (a->flag) continue;
        a->flag = 1;
        CountAttachment(c);
        attachment_names n;
        n.stored = a->stored_name;
        n.display = a->display_name;
        n.number = job.source->marks().Number(a);
        n.place = job.source->marks().Place(a);
        c->status = 0;
        WriteAttachment(c, job, &n, false);
    }
}

// Round one, the attachments the body shows as file hotspots in the body's order, then
// round two, the note's others. In a body a collection joined, the hotspots after a
// marker show the attachments of the document it names, whose others follow when its
// part of the body ends (a note marker's note brings only what it shows); the message's
// own others come last.
// Image attachments are written here and in round two also with UseAttachedImages=:
// no attachment is ever sent as a related part, so passing over them would lose them.
void WriteNoteAttachments(mime_conversion *c) {
    taken_names taken;
    const NOTEHANDLE ownNote = OwnAttachmentNote(c);
    AttachmentSource own(c, ownNote);
    std::unique_ptr<AttachmentSource> document;
    attachment_job job{&own, 0, &taken};
    unsigned documents = 0;
    own.marks().StartWalk();
    body_context *body = c->item->priv->current_body;
    for (record_storage *node = GetNextCDRecord(body, nullptr); node; node = GetNextCDRecord(body, node)) {
        collection_marker marker;
        if (c->call->collection && ReadCollectionMarker(c, node, &marker)) {
            if (document) WriteOtherAttachments(c, job);
            document = MarkedAttachmentSource(c, marker, ownNote);
            job.source = document ? document.get() : &own;
            job.source_number = document ? ++documents : 0;
            continue;
        }
        if (IsAttachmentHotspot(node)) WriteHotspotAttachment(c, job, node);
    }
    if (document) WriteOtherAttachments(c, job);
    job.source = &own;
    job.source_number = 0;
    WriteOtherAttachments(c, job);
}

// The parts of the link files the mail add-in attached for doclinks: note items only.
void WriteLinkFileParts(mime_conversion *c) {
    if (!c->call->link_files || c->part_number >= 0) return;
    for (WORD i = 1; i <= c->call->link_files && !c->item->last_status; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "Link%u.ndl", static_cast<unsigned>(i));
        mime_part_builder part(c, MIME_PART_BODY);
        part.Boundary("--%s\r\n", c->mixed_boundary);
        part.Headers("Content-Type: application/vnd.lotus-notes; name=\"%s\"\r\n"
                     "Content-Disposition: attachment; filename=\"%s\"\r\n"
                     "Content-Transfer-Encoding: binary\r\n\r\n",
                     name, name);
        part.BodyInAttachment(name);
        part.ForceFlags(kAttachmentPartFlags);
        if (part.Append(true)) break;
    }
}

void WriteAttachmentParts(mime_conversion *c) {
    if (!c->need_mixed || (c->part_number >= 0 && !c->call->act_on_text)) return;
    if (c->call->attachment_count) *c->call->attachment_count = 0;
    // A journal envelope around a message rendered before carries the note's attachments
    // inside that message: its own parts are the envelope text and the message alone.
    const bool wrapsRenderedMessage = c->envelope_mode && c->cached_file_name[0];
    if (!c->links_only && !wrapsRenderedMessage) {
        WriteNoteAttachments(c);
    }
    WriteLinkFileParts(c);
}

void CloseMixedLevel(mime_conversion *c) {
    if (c->json_mode || !c->need_mixed || c->part_number > 0) return;
    if (c->target == MIME_TARGET_IN_PLACE) {
        mime_part_builder part(c, MIME_PART_EPILOG);
        part.Boundary("--%s--\r\n\r\n\r\n", c->mixed_boundary);
        part.Append();
        return;
    }
    MimeWriteFormat(c, "--%s--\n\n", c->mixed_boundary);
    MimeHandlerFlush(c);
}

}  // namespace

void WriteMimeMixedSection(mime_conversion *c) {
    WriteAttachmentParts(c);
    CloseMixedLevel(c);
    if (c->json_mode) MimeWrite(c, "]}");
}

size_t MimeAttachmentNamesTried(void) { return gNamesTried; }
