// The export and journal renderings of the per-mail driver: a mail written to the export
// stream bare or inside an envelope message, and a mail rendered into its journal record
// with the rendered message (and the journal header block) attached.
#include <cstdio>
#include <cstring>
#include <vector>

#include "app/mail_outputs.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/encode/attachments.h"
#include "toolkit/session/segment_cache.h"
#include "toolkit/session/session.h"
#include "zvp/addin.h"
#include "zvp/status.h"

namespace {

constexpr DWORD kHeaderCacheSize = 16384;
constexpr DWORD kOneSegLength = 65405;
constexpr const char *kJournalHeader = "JournalHeader";
constexpr const char *kActOnText = "ActOnText";
constexpr size_t kHeaderSize = 512;

bool Level(const JobContext *job, WORD level) { return job->debug_level >= level; }

WORD Length(const zv_property_text *p) { return static_cast<WORD>(p->length); }

// What the last toolkit call on the item left: its status, else a failure code as 257.
STATUS Outcome(const TavixRTItem *item) {
    if (item->last_status) return item->last_status;
    return item->last_error ? RTITEM_STATUS_FAILED : NOERROR;
}

void ClearOutcome(TavixRTItem *item) {
    item->last_status = 0;
    item->last_error = 0;
}

// The header of the envelope's message/rfc822 part. A mail already in MIME form gets the
// short header; a converted one the header of its charset.
void MessageHeader(char *header, int mime, int utf8, WORD envelope, const char *fileName) {
    const char *charset = mime ? "utf-8" : utf8 ? "UTF-8" : "iso-8859-1";
    if (mime && envelope >= 3)
        snprintf(header, kHeaderSize,
                 "Content-type: message/rfc822; charset=\"%s\"; name=\"%s\"\nContent-Disposition: attachment; "
                 "filename=\"%s\"\nContent-Transfer-Encoding: 8bit",
                 charset, fileName, fileName);
    else if (mime)
        snprintf(header, kHeaderSize, "Content-type: message/rfc822; charset=\"%s\"", charset);
    else if (envelope >= 3)
        snprintf(header, kHeaderSize,
                 utf8 ? "Content-type: message/rfc822; name=\"%s\"; charset=\"%s\" \nContent-Disposition: "
                        "attachment; filename=\"%s\"\nContent-Transfer-Encoding: 8bit"
                      : "Content-type: message/rfc822; name=\"%s\"; charset=%s  \nContent-Disposition: "
                        "attachment; filename=\"%s\"\nContent-Transfer-Encoding: 8bit",
                 fileName, charset, fileName);
    else
        snprintf(header, kHeaderSize,
                 utf8 ? "Content-type: message/rfc822; charset=\"%s\" \nContent-Transfer-Encoding: 8bit"
                      : "Content-type: message/rfc822; charset=%s  \nContent-Transfer-Encoding: 8bit",
                 charset);
}

// Renders the whole message into a buffer of a segment's length; the blocks land in the
// "ActOnText" cache. The buffer is not the session's one-segment buffer: the render's
// flush works in that one, and would write over the part openings the conversion holds
// in it.
STATUS RenderToCache(TavixRTItem *item, const zv_property_text *p, const char *htmlHeader) {
    std::vector<char> buffer(kOneSegLength + 1, '\0');
    DWORD length = kOneSegLength;
    ClearOutcome(item);
    item->GenerateMIMEForRTItem(0, htmlHeader, nullptr, "HTML", p->buffer, Length(p), p->buffer, Length(p),
                                buffer.data(), &length, nullptr, nullptr, nullptr, nullptr);
    return Outcome(item);
}

// Takes the mailbox "From " line off the message the cache holds: inside the envelope's
// message/rfc822 part it is no header, and in an mbox it would start a message of its own.
void DropMailboxLine(ZADLsiSession *session) {
    cachedstuff_info *first = session->GetNextCache(kActOnText, nullptr);
    if (!first || first->kind != CACHE_KIND_APPENDED || !first->data || first->used < 5 ||
        std::memcmp(first->data, "From ", 5) != 0)
        return;
    const void *lf = std::memchr(first->data, '\n', first->used);
    if (!lf) return;
    const DWORD line = static_cast<DWORD>(static_cast<const BYTE *>(lf) - first->data + 1);
    std::memmove(first->data, first->data + line, first->used - line);
    first->used -= line;
}

// Replaces the item by a new one bound to the Body of the envelope's note; NULL when the
// new item cannot be made or bound.
TavixRTItem *Rebind(ZADLsiSession *session, TavixRTItem **item, NOTEHANDLE note) {
    delete *item;
    *item = new (std::nothrow) TavixRTItem(session);
    if (*item) (*item)->CreateBackend(note, "Body", 1);
    return *item && (*item)->IsConnected ? *item : nullptr;
}

// The envelope around the rendered mail, with the message and text part headers of its
// charset, converted into the stream (file NULL: into the item's note).
STATUS ConvertEnvelope(JobContext *job, TavixRTItem *item, const zv_property_text *p, int mime, int utf8,
                       WORD envelope, const char *fileName, FILE *file) {
    char messageHeader[kHeaderSize];
    char textHeader[kHeaderSize];
    MessageHeader(messageHeader, mime, utf8, envelope, fileName);
    snprintf(textHeader, sizeof textHeader, "Content-type: text/plain; charset=\"%s\" \nContent-Transfer-Encoding: 7bit",
             mime ? "utf-8" : utf8 ? "UTF-8" : "iso-8859-1");
    ClearOutcome(item);
    item->ConvertToMIME("Body", messageHeader, textHeader, "HTML", p->buffer, Length(p), p->buffer, Length(p),
                        nullptr, job->ndl_count, file);
    return Outcome(item);
}

void Converted(JobContext *job, const char *text) {
    ++job->converted;
    if (Level(job, 2)) TavixPostMessage(text);
    if (Level(job, 3)) AddInLogMessageText("%s", 0, text);
}

// An export inside an envelope message: the mail rendered into the cache, then the
// envelope around it written to the stream by a new Body of the mail's note.
STATUS ExportEnvelope(JobContext *job, TavixRTItem **item, zv_property_text *p, int mime, int utf8,
                      const char *htmlHeader) {
    ZADLsiSession *session = job->session;
    const WORD envelope = ZVJobSettings(job)->journaling_with_envelope;
    session->CreateCachedStuff(kHeaderCacheSize, kJournalHeader);
    STATUS status = RenderToCache(*item, p, htmlHeader);
    if (!status) DropMailboxLine(session);
    if (mime && Level(job, 3)) AddInLogMessageText("DBG: about to CreateAttachmentBackendFromCache", 0);
    char fileName[ZV_MAIL_FILE_NAME_SIZE];
    ZVMailFileName(job->note, job->export_format, fileName);
    if (!mime && Level(job, 3)) AddInLogMessageText("DBG: finished with CreateAttachmentBackendFromCache", 0);
    if (!status)
        status = ZVPropertyAppend(p, " UseCachedFile='%s' %s Envelope='%d' Overwrite='yes' ", fileName,
                                  envelope >= 2 ? "UseHeaderCache='JournalHeader.txt'" : "", envelope);
    if (!status && !Rebind(session, item, job->note)) status = RTITEM_STATUS_FAILED;
    if (!status && mime) {
        if (Level(job, 3)) AddInLogMessageText("DBG: about to export when already in MIME", 0);
        status = ZVPropertyAppend(p, " charset='%s' ", "utf-8");
        if (!status) status = ZVPropertyAppend(p, " charset='%s' ", "utf-8");
    }
    if (!status) status = ConvertEnvelope(job, *item, p, mime, utf8, envelope, fileName, job->output_file);
    if (!status && mime) Converted(job, "Converted to MIME by ZuvoLinks Kalvex");
    session->CleanUpCachedStuff(kJournalHeader);
    return status;
}

// An export of the bare mail to the stream (envelope level 0).
STATUS ExportBare(JobContext *job, TavixRTItem *item, const zv_property_text *p, int mime, int utf8,
                  const char *htmlHeader) {
    FILE *file = job->output_file;
    ClearOutcome(item);
    if (!mime && job->export_format == ZV_EXPORT_ICS) {
        int first = job->calendar_header ? 1 : 0;
        item->GenerateICSForRTItem("HTML", p->buffer, Length(p), p->buffer, Length(p), nullptr, nullptr, file, &first,
                                   job->timezone_list, 0);
        job->calendar_header = 0;
        return Outcome(item);
    }
    char textHeader[kHeaderSize];
    const bool withText = !mime && ZVJobSettings(job)->include_plain_text;
    if (withText)
        snprintf(textHeader, sizeof textHeader,
                 "Content-type: text/plain; charset=\"%s\" \nContent-Transfer-Encoding: quoted-printable",
                 utf8 ? "UTF-8" : "iso-8859-1");
    if (job->export_format == ZV_EXPORT_HTM)
        item->GenerateHTMLForRTItem(65535, mime ? "XHTML" : "HTML", p->buffer, Length(p), nullptr, nullptr, nullptr,
                                    nullptr, file, nullptr, nullptr);
    else
        item->GenerateMIMEForRTItem(-1, htmlHeader, withText ? textHeader : nullptr, "HTML", p->buffer, Length(p),
                                    p->buffer, Length(p), nullptr, nullptr, nullptr, nullptr, file, nullptr, nullptr);
    return Outcome(item);
}

// Adds the journal header block (envelope level 2 and up) and the rendered message as
// attachments of the journal record; the status of the last attachment.
STATUS AttachToRecord(JobContext *job, int mime, WORD envelope, char *fileName) {
    ZADLsiSession *session = job->session;
    STATUS status = NOERROR;
    if (mime && Level(job, 3)) AddInLogMessageText("DBG: about to CreateAttachmentBackendFromCache", 0);
    if (envelope >= 2) {
        status = CreateAttachmentBackendFromCache(session, job->db, job->journal_note, job->note,
                                                  "JournalHeader.txt", kJournalHeader);
        session->CleanUpCachedStuff(kJournalHeader);
    }
    ZVMailFileName(job->note, job->export_format, fileName);
    const STATUS last =
        CreateAttachmentBackendFromCache(session, job->db, job->journal_note, job->note, fileName, kActOnText);
    session->CleanUpCachedStuff(kActOnText);
    if (Level(job, 3)) AddInLogMessageText("DBG: finished with CreateAttachmentBackendFromCache", last);
    return status ? status : last;
}

// The journal record: the mail rendered and attached, then the envelope built in the
// record's Body.
STATUS JournalRecord(JobContext *job, TavixRTItem **item, zv_property_text *p, int mime, int utf8,
                     const char *htmlHeader) {
    ZADLsiSession *session = job->session;
    const WORD envelope = ZVJobSettings(job)->journaling_with_envelope;
    if (envelope >= 2) session->CreateCachedStuff(kHeaderCacheSize, kJournalHeader);
    STATUS status = RenderToCache(*item, p, htmlHeader);
    char fileName[ZV_MAIL_FILE_NAME_SIZE];
    if (!status) status = AttachToRecord(job, mime, envelope, fileName);
    if (!status)
        status = ZVPropertyAppend(p, " UseAttachedFile='%s' %s Envelope='%d' %sOverwrite='yes' ", fileName,
                                  envelope >= 2 ? "UseHeaderFile='JournalHeader.txt'" : "", envelope,
                                  mime ? "OverrideSave='Yes' " : "");
    if (!status && !Rebind(session, item, job->journal_note)) status = RTITEM_STATUS_FAILED;
    if (!status && mime) status = ZVPropertyAppend(p, " charset='%s' ", "utf-8");
    if (!status) status = ConvertEnvelope(job, *item, p, mime, utf8, envelope, fileName, nullptr);
    if (!status && mime) Converted(job, "Generated to MIME by ZuvoLinks Kalvex");
    // Nothing of this mail may be left for the next one.
    session->CleanUpCachedStuff(kJournalHeader);
    session->CleanUpCachedStuff(kActOnText);
    return status;
}

}  // namespace

STATUS ZVConvertInPlace(JobContext *job, TavixRTItem *item, const zv_property_text *properties,
                        const char *htmlHeader, const char *textHeader, const char *format) {
    ClearOutcome(item);
    item->ConvertToMIME("Body", htmlHeader, textHeader, format, properties->buffer, Length(properties),
                        properties->buffer, Length(properties), nullptr, job->ndl_count, nullptr);
    return Outcome(item);
}

STATUS ZVRenderMailOutput(JobContext *job, TavixRTItem **item, zv_property_text *properties, int mime, int utf8,
                          const char *htmlHeader) {
    if (!job->session || !item || !*item) return RTITEM_STATUS_FAILED;
    const char *mimeHtmlHeader = "Content-type: text/html; charset=utf-8  \nContent-Disposition: inline\n\n";
    if (mime) {
        if (Level(job, 3)) AddInLogMessageText("DBG: about to generate when already in MIME", 0);
        const STATUS status = ZVPropertyAppend(properties, " charset='%s' ", "utf-8");
        if (status) return status;
        if (Level(job, 3)) AddInLogMessageText("DBG: about to convert in first part with %s chars", 0, "utf-8");
        htmlHeader = mimeHtmlHeader;
    }
    if (job->job_mode == ZV_JOB_JOURNAL) return JournalRecord(job, item, properties, mime, utf8, htmlHeader);
    STATUS status;
    // A page and a calendar are no mail: they come out as they do without an envelope.
    const bool mailFormat = job->export_format != ZV_EXPORT_HTM && job->export_format != ZV_EXPORT_ICS;
    if (ZVJobSettings(job)->journaling_with_envelope == 0 || !mailFormat)
        status = ExportBare(job, *item, properties, mime, utf8, htmlHeader);
    else
        status = ExportEnvelope(job, item, properties, mime, utf8, htmlHeader);
    job->session->CleanUpCachedStuff(kActOnText);
    return status;
}
