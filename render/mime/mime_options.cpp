// The first stage of a conversion: which target the message goes to, the options of the
// property strings and NOTES.INI, the form kind of the note, the header texts of the
// text/html and text/calendar parts, the boundaries, and opening the target.
//
// The conversion works on its own copies of the property strings: the transfer encoding
// it adds for a charset other than us-ascii goes into those copies, never into the
// caller's text, whose room the conversion does not know.

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "render/mime/mime_conversion.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/output_files/whole_file.h"
#include "toolkit/session/db_helpers.h"
#include "toolkit/session/helper_text.h"
#include "toolkit/session/pool.h"
#include "toolkit/session/properties.h"
#include "zvp/environment.h"
#include "zvp/item.h"
#include "zvp/note.h"

namespace {

constexpr char kFileTag[] = "mimeopt";
constexpr char kStdoutPrefix[] = "<stdout>.";
constexpr char kDefaultExportPath[] = "export.mht";
constexpr char kUsAscii[] = "us-ascii";
constexpr char kQuotedPrintable[] = "quoted-printable";
// What the conversion adds to its property strings for a charset other than us-ascii.
constexpr char kAddedEncoding[] = " ContentTransferEncoding='quoted-printable' ";
// Longest charset name and transfer encoding taken into a header text.
constexpr WORD kHeaderValueMax = 63;
constexpr WORD kFormNameMax = 63;

using zvhelpers::EqualsNoCase;
using zvhelpers::StartsWithNoCase;

// A pooled copy of the first `length` bytes of text (all when 0), with `extra` bytes of
// room behind it; NULL for no text. *failed is set when memory runs out.
char *CopyProperties(ZADLsiSession *session, const char *text, WORD length, size_t extra, bool *failed) {
    if (!text) return nullptr;
    const size_t n = length ? strnlen(text, length) : std::strlen(text);
    auto *copy = reinterpret_cast<char *>(TavixAllocatePtr(session, __LINE__, kFileTag, static_cast<int>(n + extra + 1), 1));
    if (!copy) {
        *failed = true;
        return nullptr;
    }
    std::memcpy(copy, text, n);
    return copy;
}

// A NOTES.INI number; 0 when unset or empty.
LONG IniNumber(const char *name) {
    char text[32] = "";
    if (!OSGetEnvironmentString(name, text, sizeof text - 1) || !text[0]) return 0;
    return std::atol(text);
}

WORD FormKind(TavixRTItem *item) {
    char form[ZV_FORM_NAME_SIZE + 1] = "";
    NSFItemGetText(item->Handle, "Form", form, kFormNameMax + 1);
    if (!form[0]) GetDefaultFormName(item->db_handle, form);
    if (EqualsNoCase(form, "Task") || EqualsNoCase(form, "TaskNotice")) return MIME_FORM_TASK;
    if (EqualsNoCase(form, "Appointment") || EqualsNoCase(form, "Notice")) return MIME_FORM_APPOINTMENT;
    if (EqualsNoCase(form, "JournalEntry")) return MIME_FORM_JOURNAL;
    return MIME_FORM_OTHER;
}

// The target kind and part number from the arguments alone.
void ChooseTarget(mime_conversion *c) {
    const mime_call *call = c->call;
    c->part_number = -1;
    if (call->buffer) c->part_number = call->path ? std::atoi(call->path) : 0;
    if (call->buffer && c->part_number >= 0)
        c->target = MIME_TARGET_BUFFER;
    else if (call->file)
        c->target = MIME_TARGET_CALLER_FILE;
    else if (!call->stream_flag)
        c->target = MIME_TARGET_IN_PLACE;
    else
        c->target = MIME_TARGET_NAMED_FILE;  // standard output is told by the path below
}

// The output path; false when none remains.
bool ChoosePath(mime_conversion *c) {
    const mime_call *call = c->call;
    const char *path = call->path;
    if (call->buffer && path) path = c->item->item_name;
    if (!path || !*path) {
        if (call->buffer)
            path = "0";
        else if (call->stream_flag)
            path = kDefaultExportPath;
        else
            path = c->item->item_name;
    }
    if (!path || !*path) return false;
    c->output_path = TavixAllocatePtrAndCopy(c->session, __LINE__, kFileTag, path, 0);
    if (c->target == MIME_TARGET_NAMED_FILE && StartsWithNoCase(path, kStdoutPrefix)) c->target = MIME_TARGET_STDOUT;
    return c->output_path != nullptr;
}

// A header text of at most MIME_HEADER_TEXT_MAX characters, owned by the conversion.
char *HeaderText(mime_conversion *c, const char *format, ...) __attribute__((format(printf, 2, 3)));
char *HeaderText(mime_conversion *c, const char *format, ...) {
    char text[MIME_HEADER_TEXT_MAX + 1];
    va_list args;
    va_start(args, format);
    FormatTextsV(text, sizeof text, format, args);
    va_end(args);
    return TavixAllocatePtrAndCopy(c->session, __LINE__, kFileTag, text, 0);
}

// The text/html part header when the caller gives none. Returns true when the conversion
// must add the quoted-printable encoding to its property strings.
bool FormHtmlHeader(mime_conversion *c, const char *charset, const char *encoding, bool quotedPrintable,
                    bool encodingGiven) {
    const char *le = c->header_line_end;
    if (quotedPrintable) encoding = kQuotedPrintable, encodingGiven = true;
    const bool addEncoding = !encodingGiven && !EqualsNoCase(charset, kUsAscii);
    if (addEncoding) encoding = kQuotedPrintable;
    if (encodingGiven || addEncoding) {
        // The JSON form closes the contentType string before the next member.
        if (c->envelope_mode)
            c->owned_html_header = HeaderText(c, "Content-type: message/rfc822; charset=\"%s\"%sContent-Transfer-Encoding: %s",
                                              charset, le, encoding);
        else if (c->json_mode)
            c->owned_html_header = HeaderText(
                c, "\"contentType\":\"text\\/html; charset=\\\"%s\\\"\",%s \"contentTransferEncoding\":\"%s\"", charset, le,
                encoding);
        else
            c->owned_html_header =
                HeaderText(c, "Content-type: text/html; charset=\"%s\"%sContent-Transfer-Encoding: %s", charset, le, encoding);
    } else if (c->envelope_mode) {
        c->owned_html_header = HeaderText(c, "Content-type: message/rfc822; charset=\"%s\"", kUsAscii);
    } else if (c->json_mode) {
        c->owned_html_header = HeaderText(c, "\"contentType\":\"text\\/html; charset=\\\"%s\\\"\"", kUsAscii);
    } else {
        c->owned_html_header = HeaderText(c, "Content-type: text/html; charset=\"%s\"", kUsAscii);
    }
    return addEncoding;
}

void FormCalendarHeader(mime_conversion *c, const char *charset, bool quotedPrintable, bool encodingYes) {
    constexpr char kMethod[] = "REQUEST";
    if (quotedPrintable)
        c->owned_calendar_header =
            HeaderText(c, "Content-Type: text/calendar; method=\"%s\"; charset=\"%s\"%sContent-Transfer-Encoding: %s",
                       kMethod, charset, c->header_line_end, kQuotedPrintable);
    else if (encodingYes)
        c->owned_calendar_header =
            HeaderText(c, "Content-Transfer-Encoding: %s%sContent-Type: text/calendar; method=\"%s\"; charset=\"%s\"",
                       kQuotedPrintable, c->header_line_end, kMethod, charset);
    else
        c->owned_calendar_header =
            HeaderText(c, "Content-Type: text/calendar; method=\"%s\"; charset=\"%s\"", kMethod, charset);
}

}  // namespace

STATUS ReadMimeOptions(mime_conversion *c) {
    const mime_call *call = c->call;
    ZADLsiSession *session = c->session;
    char work[32];

    bool failed = false;
    c->properties = CopyProperties(session, call->properties, call->properties_length, sizeof kAddedEncoding, &failed);
    c->properties2 = CopyProperties(session, call->properties2, call->properties2_length, sizeof kAddedEncoding, &failed);
    if (failed) return MIME_DETAIL_NO_RECORDS;
    c->options = PropertyReader(c->properties);
    const PropertyReader &props = c->options;

    c->attachment_links = props.BOOL("AttachmentLinks=", work, 0);
    c->resolve_inet = IniNumber("ZUVOResolveINET");
    c->journal_groups = IniNumber("ZUVOJournalGroups");
    c->journal_header_groups = IniNumber("ZUVOJournalHeaderGroups");
    c->include_draft_msgs = IniNumber("ZUVOIncludeDraftMsgs");

    ChooseTarget(c);
    if (!ChoosePath(c)) return MIME_DETAIL_NO_PATH;
    c->stream_flag = call->stream_flag;
    c->convert_first = call->convert_first;
    c->out_buffer = c->target == MIME_TARGET_BUFFER ? call->buffer : nullptr;
    c->out_capacity = c->out_buffer && call->length ? *call->length : 0;
    c->out_used = 0;
    // The buffer's text starts empty: what the caller left in it is not part of the message.
    if (c->out_buffer && c->out_capacity) c->out_buffer[0] = '\0';
    c->line_end = MimeFileTarget(c) ? "\n" : "\r\n";
    c->header_line_end = call->stream_flag || call->file ? "\n" : "\r\n";

    c->eml_mode = stristr(c->output_path, ".eml") || stristr(c->output_path, ".mbox");
    if (!c->eml_mode && props.Extract("Extension=", session->scratch1))
        c->eml_mode = stristr(session->scratch1, ".eml") || stristr(session->scratch1, ".mbox");
    c->envelope_mode = props.Word("Envelope=", work, 0, 2, 0);
    // In place the header cache would keep the old body beside the new parts: it is
    // taken only where the header block that fills the cache is written.
    if (!c->envelope_mode && c->target != MIME_TARGET_IN_PLACE)
        c->header_cache_mode = props.Word("CacheJournalHeader=", work, 0, 2, 0);
    c->use_attached_images = props.BOOL("UseAttachedImages=", work, 0);

    c->form_kind = FormKind(c->item);
    // The JSON form is defined for the file targets only; elsewhere JSON= is ignored.
    c->json_mode = MimeFileTarget(c) && props.BOOL("JSON=", work, 0);
    c->first_json_part = 1;

    char charset[kHeaderValueMax + 1] = "";
    if (!props.Extract_s("charset=", charset, kHeaderValueMax) || !charset[0])
        std::strcpy(charset, kUsAscii);
    char encoding[kHeaderValueMax + 1] = "";
    const bool encodingGiven = props.Extract_s("ContentTransferEncoding=", encoding, kHeaderValueMax) &&
                               encoding[0];
    const bool encodingYes = encodingGiven && EqualsNoCase(encoding, "Yes");
    if (encodingYes) std::strcpy(encoding, kQuotedPrintable);
    const bool quotedPrintable = props.BOOL("QuotedPrintable=", work, 0);

    c->html_part_header = call->html_header;
    c->alt_part_header = call->alt_header;
    if (!call->html_header || !*call->html_header) {
        if (FormHtmlHeader(c, charset, encoding, quotedPrintable, encodingGiven)) {
            // The renderer then encodes the HTML as the header says.
            if (c->properties) {
                std::strcat(c->properties, kAddedEncoding);
                c->options = PropertyReader(c->properties);
            }
            if (c->properties2) std::strcat(c->properties2, kAddedEncoding);
        }
        c->html_part_header = c->owned_html_header ? c->owned_html_header : "";
    }
    if (c->form_kind == MIME_FORM_APPOINTMENT) {
        FormCalendarHeader(c, charset, quotedPrintable, encodingYes);
        c->calendar_part_header = c->owned_calendar_header ? c->owned_calendar_header : "";
    }
    c->properties_length = static_cast<WORD>(c->properties ? std::strlen(c->properties) : 0);
    c->properties2_length = static_cast<WORD>(c->properties2 ? std::strlen(c->properties2) : 0);
    return 0;
}

namespace {

// Eight upper-case hex digits of `value` at `out`; returns their end.
char *HexWord(char *out, DWORD value) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    for (int i = 7; i >= 0; --i, value >>= 4) out[i] = kDigits[value & 15];
    return out + 8;
}

// `prefix`, the last 16 digits of the note's id and "_" as a boundary.
void FormBoundary(char (&boundary)[MIME_BOUNDARY_SIZE], std::string_view prefix, const char *tail) {
    static_assert(MIME_BOUNDARY_SIZE >= 9 + 16 + 2, "the longest boundary fits");
    std::memcpy(boundary, prefix.data(), prefix.size());
    std::memcpy(boundary + prefix.size(), tail, 16);
    boundary[prefix.size() + 16] = '_';
    boundary[prefix.size() + 17] = '\0';
}

}  // namespace

// Written digit by digit: a conversion forms them every time.
void FormMimeBoundaries(mime_conversion *c, NOTEHANDLE note) {
    ORIGINATORID oid{};
    if (note) NSFNoteGetInfo(note, _NOTE_OID, &oid);
    static_assert(sizeof c->unid_text >= 33, "the id's 32 digits fit");
    char *p = HexWord(c->unid_text, oid.File.Innards[1]);
    p = HexWord(p, oid.File.Innards[0]);
    p = HexWord(p, oid.Note.Innards[1]);
    *HexWord(p, oid.Note.Innards[0]) = '\0';
    const char *tail = c->unid_text + 16;
    const bool envelope = c->envelope_mode != 0;
    FormBoundary(c->mixed_boundary, envelope ? "=_mixenv " : "=_mix2 ", tail);
    FormBoundary(c->related_boundary, envelope ? "=_relenv " : "=_rel0 ", tail);
    FormBoundary(c->alternative_boundary, envelope ? "=_altenv " : "=_alt1 ", tail);
}

STATUS OpenMimeTarget(mime_conversion *c) {
    switch (c->target) {
        case MIME_TARGET_CALLER_FILE: c->out_file = c->call->file; return 0;
        case MIME_TARGET_STDOUT:
            c->out_file = zvfiles::StandardOutput();  // a stop ends a write a reader does not take
            return 0;
        case MIME_TARGET_NAMED_FILE: {
            // The path is the caller's output file: opening it is the job. It is written
            // whole and put in place only when the message is (CloseMimeTarget).
            int error = 0;
            c->out_file = c->named_output.Open(c->output_path, &error);
            if (c->out_file) return 0;
            std::snprintf(c->session->message_buffer, sizeof c->session->message_buffer,
                          "ORVIN: Export to MIME filename '%s' invalid", c->output_path);
            TavixPostMessage(c->session->message_buffer);
            return MIME_DETAIL_NO_PATH;
        }
        default: return 0;
    }
}

int CloseMimeTarget(mime_conversion *c, bool whole) {
    if (!c->out_file) return 0;
    std::fflush(c->out_file);
    c->out_file = nullptr;
    return c->named_output.Close(whole);
}

void ReleaseMimeOptions(mime_conversion *c) {
    ZADLsiSession *session = c->session;
    for (char **text : {&c->properties, &c->properties2, &c->output_path, &c->owned_html_header, &c->owned_alt_header,
                        &c->owned_calendar_header}) {
        TavixDeallocatePtr(session, *text);
        *text = nullptr;
    }
}
