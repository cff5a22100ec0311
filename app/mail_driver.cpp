// The per-mail rendering driver: admission (doclink step, rendering switch, session),
// message-store copies and the mail-only rules, the binding of the rich-text item to the
// body or to a rendering of the mail's form, the property text, the conversion to MIME in
// place or by the export and journal outputs, and saving, forwarding or archiving.
#include "app/mail_driver.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "app/doclinks.h"
#include "app/hold_mail.h"
#include "app/mail_outputs.h"
#include "app/mail_rules.h"
#include "app/message_store.h"
#include "app/note_items.h"
#include "app/unid_text.h"
#include "app/zv_helpers.h"
#include "render/html/multibyte.h"
#include "render/mime/stored_form.h"
#include "toolkit/api/item_export.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/chunk/stored_scan.h"
#include "toolkit/session/db_helpers.h"
#include "toolkit/session/session.h"
#include "zvp/addin.h"
#include "zvp/compound.h"
#include "zvp/database.h"
#include "zvp/design.h"
#include "zvp/environment.h"
#include "zvp/item.h"
#include "zvp/mail.h"
#include "zvp/note.h"
#include "zvp/status.h"

int kittype = 0;
void (*zv_driver_test_fault)(JobContext *job) = nullptr;

namespace {

constexpr size_t kNameSize = 64;        // Form and $TITLE, 63 characters
constexpr size_t kSubjectSize = 81;     // Subject in messages, 80 characters
constexpr size_t kLineSize = 257;       // one configured text line, 256 characters
constexpr size_t kMessageSize = 201;    // ZUVOMailTruncatedMsg and its kin, 200 characters
constexpr size_t kStoredFailureSize = 256;
constexpr WORD kRenderedFormFlags = 256;
constexpr const char *kZeroUnid = "00000000000000000000000000000000";
constexpr const char *kMailForms[] = {"Memo", "Reply", "SimplifiedReply", "Appointment", "Notice", "TaskNotice",
                                      "(ReplyNotice)"};

// The state of one call.
struct Call {
    JobContext *job;
    PreloadContext *settings;
    NOTEHANDLE note;
    STATUS status = NOERROR;
    int utf8 = 0;
    int copied = 0;
    WORD copyKind = 0;
    char copyUnid[ZV_UNID_TEXT_SIZE] = {};
    BOOL isSigned = FALSE;
    BOOL isSealed = FALSE;
    char form[kNameSize] = "";
    char title[kNameSize] = "";
    char forbidden[FORBIDDEN_KIND_NAME_SIZE] = "";
    int renderedForm = 0;
    int storedFormPending = 0;
    TavixRTItem *item = nullptr;
    zv_property_text properties{};
    bool exportOpened = false;  // the export output was opened for the mail
    // What the rendering came to, once it ran (ZVDriverConversion); Passed before.
    ZVConversion conversion = ZVConversion::Passed;
};

bool Level(const Call &c, WORD level) { return c.job->debug_level >= level; }

bool SameName(const char *a, const char *b) { return a[0] && strcasecmp(a, b) == 0; }

bool IsMailForm(const char *form) {
    for (const char *name : kMailForms)
        if (SameName(form, name)) return true;
    return false;
}

// The Subject for a message (80 characters), or the fallback when the mail has none.
std::string Subject(NOTEHANDLE note, const char *fallback) {
    char subject[kSubjectSize] = "";
    if (!zvitems::Present(note, "Subject")) return fallback;
    NSFItemGetText(note, "Subject", subject, sizeof subject);
    return subject;
}

bool HasStoredForm(NOTEHANDLE note) {
    return zvitems::Present(note, "$Body") || zvitems::Present(note, "$Body_StoredForm") ||
           zvitems::Present(note, "$TITLE");
}

bool FlagsAsk(const PreloadContext *s, char digit) {
    const char *flags = s->msgstore_flags;
    return flags[0] == '*' || flags[0] == '+' || strchr(flags, digit) != nullptr;
}

// One copy per mail, however many cycles it takes to convert and whatever a cycle fails to
// save: the copy is named after the mail and found again by it.
void CopyToStore(Call &c, const char *reason) {
    ZVCopyOncePerMail(c.job, c.note, c.copyUnid, reason, &c.copyKind);
}

void DeleteItem(Call &c) {
    ZVDeleteItem(c.item);
    c.item = nullptr;
}

// The rendering switch of this call (ZUVOOutboundRendering, the process kind); a change
// is logged once.
bool RenderingOn(const Call &c) {
    char value[3] = "";
    const bool set = OSGetEnvironmentString("ZUVOOutboundRendering", value, sizeof value - 1) != FALSE;
    const bool clientCall = kittype == 1 && !c.job->from_addin;
    const int on = (set && value[0] == '0') || clientCall ? 0 : 1;
    if (mime_rendering == 1 && on == 0)
        AddInLogMessageText("%s: Outbound MIME rendering disabled%s", 0, gProgramName, kittype == 1 ? " on client" : "");
    else if (mime_rendering == 0 && on == 1)
        AddInLogMessageText("%s: Outbound MIME rendering enabled", 0, gProgramName);
    mime_rendering = on;
    return on != 0;
}

// A session for the job when it has none; false when none can be made.
bool EnsureSession(JobContext *job) {
    if (!job->session) {
        auto *session = new (std::nothrow) ZADLsiSession();
        if (!session) {
            AddInLogMessageText("%s: Aborting because TavixSession could not be created", 0, gProgramName);
            return false;
        }
        session->InitializeProduct();
        job->session = session;
        zuvojournal_override = OSGetEnvironmentLong("ZUVOJournalingOverride") > 0 ? 1 : 0;
        zuvosametime_override = !gProgramIsLibrary && OSGetEnvironmentLong("ZUVOSametimeOverride") > 0 ? 1 : 0;
    }
    gSession_ = job->session;
    job->session->SetZVNameSpace(nullptr);
    return true;
}

// Message-store copies of signed, sealed and stored-form mail, and the form rules of
// the add-in task. False when the mail is to be skipped.
bool MailOnlyRules(Call &c) {
    JobContext *job = c.job;
    const PreloadContext *s = c.settings;
    if (!job->from_addin || job->job_mode != ZV_JOB_MONITOR || !job->msgstore_db || !s || !s->msgstore_flags[0])
        return true;
    if (NSFNoteIsSignedOrSealed(c.note, &c.isSigned, &c.isSealed) && (c.isSealed || (c.isSigned && FlagsAsk(s, '1')))) {
        CopyToStore(c, c.isSealed ? "Encrypted" : "Signed");
        c.copied = 1;
    }
    NSFItemGetText(c.note, "Form", c.form, sizeof c.form);
    const bool hasTitle = zvitems::Present(c.note, "$TITLE");
    if (hasTitle) NSFItemGetText(c.note, "$TITLE", c.title, sizeof c.title);
    if (!hasTitle && Level(c, 3))
        AddInLogMessageText("%s: Form is '%s' and there is %s stored form in AddIn (hnote=%ld)", 0, gProgramName,
                            c.form, zvitems::Present(c.note, "$Body") ? "a" : "no", static_cast<long>(c.note));
    if (s->restrict_to_mail && !IsMailForm(c.form)) {
        if (Level(c, 2))
            AddInLogMessageText("%s: Skipping because of '%s' form. Subject=%s", 0, gProgramName, c.form,
                                Subject(c.note, "").c_str());
        return false;
    }
    if (SameName(c.form, "NonDelivery Report")) return false;
    for (WORD i = 0; i < s->excluded_form_count && i < ZV_EXCLUDED_FORMS_MAX && (c.form[0] || c.title[0]); ++i) {
        const char *excluded = s->excluded_forms[i];
        if (SameName(c.form, excluded)) {
            if (Level(c, 2))
                AddInLogMessageText("%s: Form '%s' is excluded specifically by ZUVOExcludeForm in AddIn (hnote=%ld)", 0,
                                    gProgramName, c.form, static_cast<long>(c.note));
            return false;
        }
        if (SameName(c.title, excluded)) {
            if (Level(c, 2))
                AddInLogMessageText(
                    "%s: Stored form '%s' is excluded specifically by ZUVOExcludeForm in AddIn (hnote=%ld)", 0,
                    gProgramName, c.title, static_cast<long>(c.note));
            return false;
        }
    }
    if (!c.form[0] && !c.copied && FlagsAsk(s, '5') && HasStoredForm(c.note)) {
        CopyToStore(c, "Stored Form");
        c.copied = 1;
    }
    return true;
}

// Renders the note through its stored form into "$ZVBody" by the platform; true when the
// item was written.
bool RenderStoredFormIntoZVBody(NOTEHANDLE note) {
    HANDLE compound = NULLHANDLE;
    if (CompoundTextCreate(note, "$ZVBody", &compound)) return false;
    if (CompoundTextAddRenderedNote(compound, note, NULLHANDLE, 0) ||
        CompoundTextClose(compound, nullptr, nullptr, nullptr, 0)) {
        CompoundTextDiscard(compound);
        return false;
    }
    return true;
}

// A form found in a database: "$ZVBody" bound and rendered through the form note with
// the properties the buffer holds now (the base properties: "NativeRender=" chooses the
// platform's rendering).
void BindFormRendering(Call &c, NOTEHANDLE form) {
    c.item->CreateBackend(c.note, "$ZVBody", 1);
    if (form) c.item->RenderNoteBackend(c.note, form, c.properties.buffer);
    if (c.item->IsConnected) c.renderedForm = 1;
}

// The form note of that name in the database: its id, 0 when there is none.
NOTEID FindForm(DBHANDLE db, const char *form) {
    NOTEID id = 0;
    if (!db || !form[0] || NIFFindDesignNote(db, form, NOTE_CLASS_FORM, &id)) return 0;
    return id;
}

// What the item holds: nothing bound yet, or a rendering of the mail's form. False when
// the mail is to be skipped.
bool ChooseFormRendering(Call &c) {
    JobContext *job = c.job;
    NSFItemGetText(c.note, "Form", c.form, sizeof c.form);
    if (job->job_mode == ZV_JOB_EXPORT && job->export_format == ZV_EXPORT_ICS && c.form[0]) {
        if (ZVIsCalendarExportForm(c.form)) return true;
        if (Level(c, 2))
            AddInLogMessageText("%s: Skipping '%s' form as not related to ICS. Subject=%s", 0, gProgramName, c.form,
                                Subject(c.note, "").c_str());
        return false;
    }
    if (!c.form[0] || IsMailForm(c.form)) return true;
    const NOTEID formId = FindForm(job->db, c.form);
    if (formId) {
        if (SameName(c.form, "NonDelivery Report")) return false;
        NOTEHANDLE form = NULLHANDLE;
        if (NSFNoteOpenExt(job->db, formId, kRenderedFormFlags, &form)) form = NULLHANDLE;
        job->form_note = form;
        BindFormRendering(c, form);
        if (form) NSFNoteClose(form);
        job->form_note = NULLHANDLE;
        return true;
    }
    NOTEHANDLE form = NULLHANDLE;
    if (CustomFormExists(job, &form, c.form)) {
        BindFormRendering(c, form);
        NSFNoteClose(form);
        NSFDbClose(job->customform_db);
        job->customform_db = NULLHANDLE;
        return true;
    }
    if (c.settings && c.settings->render_stored_form && HasStoredForm(c.note)) {
        c.storedFormPending = 1;
        if (zvitems::Present(c.note, "$Body")) c.item->ConnectBackend(c.note, "$Body", 1);
        if (zvitems::Present(c.note, "$Body_StoredForm")) c.item->ConnectBackend(c.note, "$Body", 1);
        if (RenderStoredFormIntoZVBody(c.note)) {
            c.item->ConnectBackend(c.note, "$ZVBody", 1);
            if (c.item->IsConnected) {
                c.renderedForm = 1;
                c.storedFormPending = 0;
            }
        }
    }
    return true;
}

// Inserts a notice as the new body's only text.
void InsertNotice(TavixRTItem *item, const char *text, const char *font) {
    TavixRTChunk *chunk = item->DefineChunk("Everything");
    if (!chunk) return;
    chunk->AppendText(text, static_cast<WORD>(strlen(text) + 1), font);
    chunk->AppendNewLines(0, 1);
    delete chunk;
}

// Binds the item by the data type of Body.
void BindBody(Call &c) {
    const WORD type = GetFieldDatatype(c.note, "Body");
    const bool richOrText = type == TYPE_COMPOSITE || type == TYPE_TEXT || type == TYPE_TEXT_LIST;
    if (!richOrText) {
        if (c.renderedForm) {
            if (Level(c, 3)) AddInLogMessageText("Inside rendered_form (with MIME)", 0);
        } else if (type == 0) {
            c.item->CreateBackend(c.note, "Body", 1);
            char notice[kMessageSize] = "";
            if (zvitems::Present(c.note, "$AttBytesTruncated")) {
                if (!MyGetEnvironmentString("ZUVOMailTruncatedMsg", notice, sizeof notice))
                    strcpy(notice, "[Email truncated by replication setting]");
            } else {
                MyGetEnvironmentString("ZUVOBodyMissingMsg", notice, sizeof notice);
            }
            // With neither notice the new Body stays empty.
            if (notice[0]) InsertNotice(c.item, notice, "Italic 12pt");
        } else {
            c.item->ConnectMimeBackend(c.note, "Body", 0, nullptr);
        }
        return;
    }
    if (c.storedFormPending) {
        if (Level(c, 3)) AddInLogMessageText("Inside temp_linkonly", 0);
        zvitems::Delete(c.note, "$ZVBody");
        zvitems::Delete(c.note, "Body");
        UnstoreFormInternal(c.job->session, c.note, "RemoveFields='Yes' Form='Memo'", 1);
        // The stripped mail is shown as a memo whatever form it named.
        zvitems::SetText(c.note, "Form", "Memo");
        c.item->CreateBackend(c.note, "Body", 1);
        char failure[kStoredFailureSize] = "";
        if (!MyGetEnvironmentString("ZUVOStoredFormFailure", failure, sizeof failure))
            strcpy(failure, "Stored form in email could not be rendered. Contact sender for advice.");
        InsertNotice(c.item, failure, "Plain DarkRed 12pt Courier");
        c.copied = 1;
    } else if (c.renderedForm) {
        if (Level(c, 3)) AddInLogMessageText("Inside rendered_form", 0);
    } else if (c.copied && (c.isSealed || (c.settings && c.settings->msgstore_link_only))) {
        if (Level(c, 3))
            AddInLogMessageText("Inside msg_store and sealed_flag=%s and linkonly=%s", 0, c.isSealed ? "True" : "False",
                                c.settings && c.settings->msgstore_link_only ? "True" : "False");
        c.item->CreateBackend(c.note, "Body", 1);
    } else {
        if (Level(c, 3)) AddInLogMessageText("Inside else to msg_store and sealed_flag", 0);
        c.item->ConnectBackend(c.note, "Body", 1);
    }
}

// Copies the mail by its content when the message-store flags name a kind it holds.
// False when the mail is to be skipped.
bool CopyByContent(Call &c) {
    JobContext *job = c.job;
    const PreloadContext *s = c.settings;
    c.forbidden[0] = '\0';
    if (!s || !job->msgstore_db || !s->msgstore_flags[0] || c.copied) return true;
    if (Level(c, 3)) AddInLogMessageText("DBG: Inside Message Store logic", 0);
    // An error status of the scan is no hit: only 1 reports forbidden content.
    if (c.copyUnid[0] != '-' && IncludesForbiddenContent(c.item, s->msgstore_flags, c.forbidden) == 1) {
        if (Level(c, 3)) AddInLogMessageText("DBG: Inside IncludesForbidden", 0);
        CopyToStore(c, c.forbidden);
        if (c.copyUnid[0] != '-') c.copied = 1;
    }
    if (c.copied && s->msgstore_link_only && !c.storedFormPending) {
        if (Level(c, 3)) AddInLogMessageText("DBG: Inside link only", 0);
        c.item = ZVRecreateBlankBody(job, c.item, c.note);
        if (!c.item) return false;
    }
    return true;
}

// The configured lines, the link to the copy and the message ahead of the body.
void LinkToCopy(Call &c) {
    if (!c.copied) return;
    ZVInsertMessageStoreNotice(c.job, c.item, c.copyKind, c.copyUnid, c.forbidden);
}

void CountConverted(Call &c, const char *posted) {
    ++c.job->converted;
    if (Level(c, 2)) TavixPostMessage(posted);
    if (Level(c, 3)) AddInLogMessageText("Converted to MIME by ZuvoLinks Kalvex", 0);
}

// The charset of a conversion: UTF-8 (quoted-printable) when ZUVOQuotedPrintable is set
// or the body holds multibyte characters, else iso-8859-1. True when multibyte text was
// found.
bool ChooseCharset(Call &c) {
    // The body's records are loaded here for the test and kept for the render after it, so
    // that a mail's body is read once.
    PrepareItemRecords(c.item);
    const bool multibyte = DetectedMultibyteCharactersFromCDRecords(c.item, 1) != 0;
    c.utf8 = (c.settings && c.settings->quoted_printable) || multibyte;
    return multibyte;
}

// The in-place conversion of a mail as plain text.
void ConvertPlain(Call &c) {
    if (Level(c, 3)) AddInLogMessageText("DBG: about to convert in second part", 0);
    ChooseCharset(c);
    const char *charset = c.utf8 ? "UTF-8" : "iso-8859-1";
    char header[128];
    if (c.utf8) {
        ZVPropertyAppend(&c.properties, " charset='%s' ContentTransferEncoding='quoted-printable' ", charset);
        snprintf(header, sizeof header, "Content-Transfer-Encoding: quoted-printable\nContent-type: text/plain; charset=%s ",
                 charset);
    } else {
        ZVPropertyAppend(&c.properties, " charset='%s' ", charset);
        snprintf(header, sizeof header, "Content-type: text/plain; charset=%s ", charset);
    }
    c.status = ZVConvertInPlace(c.job, c.item, &c.properties, header, nullptr, "Plain Text");
    CountConverted(c, "Converted to MIME by ZuvoLinks");
}

// The rich conversion: charset, part headers, then in place or by the outputs.
void ConvertRich(Call &c) {
    JobContext *job = c.job;
    const PreloadContext *s = c.settings;
    const bool multibyte = ChooseCharset(c);
    const char *charset = c.utf8 ? "UTF-8" : "iso-8859-1";
    // The transfer encoding belongs to mail parts: a page is written as it reads.
    const bool page = job->job_mode == ZV_JOB_EXPORT && job->export_format == ZV_EXPORT_HTM;
    if (c.utf8 && !page)
        ZVPropertyAppend(&c.properties, " charset='%s' ContentTransferEncoding='quoted-printable' ", charset);
    else
        ZVPropertyAppend(&c.properties, " charset='%s' ", charset);
    char htmlHeader[128];
    char textHeader[128];
    snprintf(htmlHeader, sizeof htmlHeader,
             c.utf8 ? "Content-type: text/html; charset=%s  \nContent-Transfer-Encoding: quoted-printable"
                    : "Content-type: text/html; charset=%s  \nContent-Disposition: inline",
             charset);
    snprintf(textHeader, sizeof textHeader,
             c.utf8 ? "Content-type: text/plain; charset=\"%s\" \nContent-Transfer-Encoding: quoted-printable"
                    : "Content-type: text/plain; charset=%s  \nContent-Disposition: inline",
             charset);
    const bool withText = s && s->include_plain_text;
    if (Level(c, 3)) {
        if (multibyte)
            AddInLogMessageText("DBG: about to convert in first part with multibyte chars", 0);
        else
            AddInLogMessageText("DBG: about to convert in first part with %s chars", 0, charset);
    }
    if (job->job_mode == ZV_JOB_JOURNAL || job->job_mode == ZV_JOB_EXPORT) {
        c.status = ZVRenderMailOutput(job, &c.item, &c.properties, 0, c.utf8, htmlHeader);
    } else {
        c.status = ZVConvertInPlace(job, c.item, &c.properties, htmlHeader, withText ? textHeader : nullptr, "HTML");
    }
    CountConverted(c, "Converted to MIME by ZuvoLinks Kalvex");
}

// True when the mail's default chunk reports no complex text.
bool PlainTextOnly(const Call &c) {
    TavixRTChunk *chunk = c.item->default_chunk;
    return chunk && chunk->GetPropertyNumber("ComplexText") <= 0;
}

// Steps from binding the body to deleting the item; exceptions end in the caller.
void RenderMail(Call &c) {
    JobContext *job = c.job;
    BindBody(c);
    ZVMailProperties(c.job, &c.properties);
    if (!c.item->IsConnected) {
        if (Level(c, 3)) AddInLogMessageText("RTItem object not connected at %d", 0, __LINE__);
        DeleteItem(c);
        return;
    }
    if (Level(c, 2)) {
        const std::string subject = Subject(c.note, "");
        if (zvitems::Present(c.note, "Subject")) {
            const std::string text = "ZuvoLinks: Converting email '" + subject + "'";
            AddInLogMessageText("%s", 0, text.c_str());
            TavixPostMessage(text.c_str());
        } else {
            TavixPostMessage("ZuvoLinks: Converting email");
        }
    }
    if (!CopyByContent(c)) return;
    LinkToCopy(c);
    if (Level(c, 3)) AddInLogMessageText("DBG: about to convert", 0);
    if (!c.item || !c.item->IsConnected) {
        if (Level(c, 1))
            AddInLogMessageText(c.item ? "%s: RTItem object not connected" : "%s: RTItem object null", 0, gProgramName);
        if (Level(c, 2)) TavixPostMessage("Not converted to MIME by ZuvoLinks");
        if (Level(c, 3)) AddInLogMessageText("Not converted to MIME by ZuvoLinks", 0);
    } else if (c.item->GetContainerType() == RTITEM_CONTAINER_MIME) {
        if (job->job_mode == ZV_JOB_EXPORT || job->job_mode == ZV_JOB_JOURNAL)
            c.status = ZVRenderMailOutput(job, &c.item, &c.properties, 1, 1, nullptr);
        else if (job->job_mode != ZV_JOB_MONITOR)
            ConvertRich(c);
    } else if (job->job_mode == ZV_JOB_MONITOR && c.settings && c.settings->detect_plain_text && PlainTextOnly(c)) {
        ConvertPlain(c);
    } else {
        ConvertRich(c);
    }
    if (zv_driver_test_fault) zv_driver_test_fault(job);
    if (job->customform_db) {
        NSFDbClose(job->customform_db);
        job->customform_db = NULLHANDLE;
    }
    if ((job->from_addin || job->mailbox_event) && job->job_mode == ZV_JOB_MONITOR)
        NSFItemSetText(c.note, "$ZUVOVersion", ZV_VERSION_TEXT, 3);
    DeleteItem(c);
    if (Level(c, 3)) AddInLogMessageText("Exiting Try at %d", 0, __LINE__);
}

// The catch-all: the job stops, the mail is named in the log and the item destroyed.
void Catastrophe(Call &c) {
    JobContext *job = c.job;
    job->job_state = ZV_JOB_STATE_STOP;
    if (job->from_addin)
        AddInLogMessageText("%s: Catastrophic error while rendering email. Process handling %s aborted.",
                            ZV_ERR_DRIVER_REFUSED, gProgramName, job->scope_name);
    else
        AddInLogMessageText("%s: Catastrophic error while rendering email. Process aborted.", ZV_ERR_DRIVER_REFUSED,
                            gProgramName);
    char from[kSubjectSize] = "<Unknown sender>";
    if (zvitems::Present(c.note, "From")) NSFItemGetText(c.note, "From", from, sizeof from);
    char unid[ZV_UNID_TEXT_SIZE];
    AddInLogMessageText("[INF]From: %s", 0, from);
    AddInLogMessageText("[INF]Subject: %s", 0, Subject(c.note, "<Unknown subject>").c_str());
    AddInLogMessageText("[INF]UNID: %s", 0, ZVNoteUnidText(c.note, unid));
    if (c.item) {
        GlobalSuppressMessages = 1;
        try {
            DeleteItem(c);
        } catch (...) {
            AddInLogMessageText("[INF]Unable to clean up rich text item", 0);
        }
        c.item = nullptr;
    }
}

// A mail whose conversion failed, or was abandoned by the catch-all, has changed the note in
// memory only, its body perhaps already gone or its message cut: the line that says it is
// left as it was.
void LogUnconverted(const Call &c, const char *format) {
    char unid[ZV_UNID_TEXT_SIZE];
    AddInLogMessageText(format, c.status != NOERROR ? c.status : ZV_ERR_DRIVER_REFUSED, gProgramName,
                        ZVNoteUnidText(c.note, unid), Subject(c.note, "<No Subject Found>").c_str());
}

// A convert run saves the mail it converted whole, unless the mail-fate decision takes it for
// the bit bucket. The call still ends with 0, as its callers expect; a save that failed is
// counted, and fails the run.
void SaveConverted(Call &c) {
    JobContext *job = c.job;
    const PreloadContext *s = c.settings;
    const ZVMailFate fate = ZVDecideMailFate({ZVConversion::Whole, ZVRecord::NotAsked, 0, false},
                                             {s && s->send_to_bit_bucket == 1, false, 0});
    if (fate.place == ZVPlace::Discard) {
        if (Level(c, 1))
            AddInLogMessageText("%s: Not saving email in Message Processor because destined for bit bucket", 0,
                                gProgramName);
    } else if (const STATUS update = NSFNoteUpdate(c.note, UPDATE_FORCE)) {
        AddInLogMessageText("%s: Unable to update in %s: %s", update, gProgramName, gProgramShort,
                            Subject(c.note, "<No Subject Found>").c_str());
        ++job->failed_saves;
    }
    c.status = NOERROR;
}

// Saving in a convert run, forwarding, archiving and the next message-store database. What
// the rendering came to is read first: only a whole conversion is saved, forwarded or
// archived. The monitor's mail is not saved here: the monitor saves what the mail-fate
// decision delivers, once its journal record, where one is asked, is saved.
void AfterRendering(Call &c) {
    JobContext *job = c.job;
    if (!job->from_addin) return;
    const PreloadContext *s = c.settings;
    const bool whole = c.conversion == ZVConversion::Whole;
    if (job->job_mode == ZV_JOB_MONITOR || job->job_mode == ZV_JOB_CONVERT) {
        if (Level(c, 3)) AddInLogMessageText("Inside from_addin at %d", 0, __LINE__);
        if (!whole) {
            // The stored mail stays as it was. The monitor leaves such a mail held for a later
            // cycle; a convert run counts it as not saved and fails.
            LogUnconverted(c, "%s: Unable to convert the mail %s '%s'; it is left as it was");
            if (job->job_mode == ZV_JOB_CONVERT) {
                ++job->failed_saves;
                c.status = NOERROR;
            }
        } else if (job->job_mode == ZV_JOB_CONVERT) {
            SaveConverted(c);
        }
    } else if ((job->job_mode == ZV_JOB_FORWARD || job->job_mode == ZV_JOB_ARCHIVE) && !whole) {
        // A mail whose conversion failed is neither forwarded nor archived: its copy would
        // be cut. The failure stays the call's; one the catch-all left without a status is
        // the run's failed output.
        LogUnconverted(c, job->job_mode == ZV_JOB_FORWARD ? "%s: Unable to convert the mail %s '%s'; it is not forwarded"
                                                          : "%s: Unable to convert the mail %s '%s'; it is not archived");
        if (c.status == NOERROR) c.status = ZV_ERR_NOT_EXPORTED;
    } else if (job->job_mode == ZV_JOB_FORWARD) {
        c.status = ZVForwardMail(job);
    } else if (job->job_mode == ZV_JOB_ARCHIVE) {
        c.status = ZVArchiveMail(job);
    }
    const WORD count = s ? s->msgstore_count : 0;
    if (!c.copied || count <= 1) return;
    if (Level(c, 3)) AddInLogMessageText("Inside from_addin and msg_stored at %d", 0, __LINE__);
    job->msgstore_db = NULLHANDLE;
    WORD index = static_cast<WORD>(job->msgstore_index + 1);
    for (WORD tried = 0; tried < count && tried < ZV_MSGSTORE_MAX; ++tried, ++index) {
        if (index >= count || index >= ZV_MSGSTORE_MAX) index = 0;
        if (s->msgstore_status[index] == 'B' || !job->msgstore_handles[index]) continue;
        job->msgstore_index = index;
        job->msgstore_db = job->msgstore_handles[index];
        strdncpy(job->msgstore_replica, s->msgstore_replica[index], sizeof job->msgstore_replica);
        return;
    }
    job->msgstore_index = index;
}

// The end steps of every call: the export file, the item, and the termination check.
STATUS Finish(Call &c) {
    JobContext *job = c.job;
    if (job->job_mode == ZV_JOB_EXPORT) {
        // A rendering the catch-all ended left a cut output whatever its status.
        if (c.conversion == ZVConversion::Failed && c.status == NOERROR) c.status = ZV_ERR_DRIVER_REFUSED;
        c.status = ZVFinishExportFile(job, c.status);
        // A mail whose rendering failed left no output (its file is removed, its message
        // taken back out of the mbox): it was not exported, whatever the failure was.
        if (c.exportOpened && c.status != NOERROR && c.status != ZV_ERR_FILE_IO && c.status != ZV_ERR_DRIVER_TERMINATE) {
            char unid[ZV_UNID_TEXT_SIZE];
            AddInLogMessageText("%s: Unable to export the mail %s: it could not be converted", c.status, gProgramName,
                                ZVNoteUnidText(c.note, unid));
            c.status = ZV_ERR_NOT_EXPORTED;
        }
    }
    DeleteItem(c);
    if (Level(c, 3)) AddInLogMessageText("At close: %d", 0, __LINE__);
    if (job->document_counter % 100 == 0) {
        // A mail that failed stays failed: the walk stops at its own check before the next.
        if (c.status == NOERROR && AddInShouldTerminate()) return ZV_ERR_DRIVER_TERMINATE;
        AddInSetStatusText("%s: Loading %s at doc#%ld", gProgramShort, job->scope_name,
                           static_cast<long>(job->document_counter));
    }
    return c.status;
}

// Everything from the admission to the end steps; false once the call is to skip to them.
bool Admit(Call &c) {
    JobContext *job = c.job;
    if (Level(c, 3)) {
        char user[MAXUSERNAME] = "";
        if (SECKFMGetUserName(user)) strcpy(user, "Not available");
        AddInLogMessageText("DBG: Inside %s as effective user '%s'", 0, job->from_addin ? "MsgProc" : "ExtMgr", user);
    }
    if (Level(c, 2)) AddInLogMessageText("About to ProcessZuvoLinksLogic", 0);
    // The hook's send event hands the platform's "processed" flag in event_context.
    int result = 0;
    int *sendResult = job->event_context ? static_cast<int *>(job->event_context) : &result;
    if (!ProcessZuvoLinksLogic(job->db, c.note, job->process_text, sendResult, job->from_addin ? 1 : 0, 0, job)) {
        if (Level(c, 2)) AddInLogMessageText("Returned 'False' from ProcessZuvoLinksLogic", 0);
        c.status = ZV_ERR_DRIVER_REFUSED;
        return false;
    }
    if (!RenderingOn(c)) {
        if (Level(c, 1)) AddInLogMessageText("%s: Skipping because Outbound MIME rendering disabled", 0, gProgramName);
        return false;
    }
    if (Level(c, 3)) AddInLogMessageText("%s: Processing because Outbound MIME rendering enabled", 0, gProgramName);
    return EnsureSession(job);
}

}  // namespace

STATUS process_one_document(JobContext *job) {
    if (!job || !job->note || !job->property_buffer) return ERR_BAD_ARGUMENT;
    Call c;
    c.job = job;
    c.settings = ZVJobSettings(job);
    c.note = job->note;
    job->output_start = -1;  // set when the mail's export output is opened
    // The buffer holds the base properties while a form is rendered, and the call's own
    // property text from then on.
    memset(job->property_buffer, 0, 100);
    ZVPropertyTextAttach(&c.properties, job->property_buffer, ZV_PROPERTY_BUFFER_SIZE);
    if (job->extra_properties && job->extra_properties[0]) ZVPropertyAppend(&c.properties, "%s", job->extra_properties);

    if (!Admit(c)) return Finish(c);
    if (job->job_mode == ZV_JOB_EXPORT) {
        // A mail whose export file cannot be opened is not exported, and not reported as done.
        c.status = ZVOpenExportFile(job);
        if (c.status) return Finish(c);
        c.exportOpened = true;
    } else {
        job->draft_flag = 0;
    }
    memset(c.copyUnid, '0', 32);
    if (!MailOnlyRules(c)) return Finish(c);
    if (!job->from_addin || job->job_mode == ZV_JOB_MONITOR) apply_reply_to_options(job, c.note);
    apply_priority_rules(job, c.note);
    if (c.copied && c.copyUnid[0] == '-') c.copied = 0;

    c.item = new (std::nothrow) TavixRTItem(job->session);
    if (!c.item) return Finish(c);
    job->customform_db = NULLHANDLE;
    if (!ChooseFormRendering(c)) return Finish(c);
    if (Level(c, 2)) AddInLogMessageText("About to enter Try", 0);
    try {
        RenderMail(c);
    } catch (...) {
        Catastrophe(c);
    }
    c.conversion = ZVDriverConversion(job, c.status, c.note);
    if (zvitems::Present(c.note, "$ZVBody")) {
        if (Level(c, 3)) AddInLogMessageText("Cleaning up $ZVBody at %d", 0, __LINE__);
        zvitems::Delete(c.note, "$ZVBody");
        UnstoreFormInternal(job->session, c.note, "RemoveFields='Yes' Form='Memo'", 1);
    }
    AfterRendering(c);
    return Finish(c);
}

ZVConversion ZVDriverConversion(const JobContext *job, STATUS status, NOTEHANDLE note) {
    return ZVClassifyConversion({status, job ? job->job_state : WORD(0), job && job->skip_mail != 0,
                                 note && zvitems::Present(note, ZV_HELD_ROUTING_STATE_ITEM)});
}

int CustomFormExists(JobContext *job, NOTEHANDLE *formNote, const char *formName) {
    if (!formNote || !job) return 0;
    PreloadContext *s = ZVJobSettings(job);
    if (!s) return 0;
    bool any = false;
    for (WORD i = 0; i < s->customform_count && i < ZV_CUSTOMFORM_MAX; ++i) {
        char *path = s->customform_path[i];
        if (!path[0]) continue;
        any = true;
        if (NSFDbOpen(path, &job->customform_db)) {
            // A database that does not open is passed over for the rest of the process.
            path[0] = '\0';
            job->customform_db = NULLHANDLE;
            continue;
        }
        const NOTEID id = FindForm(job->customform_db, formName);
        if (id && !NSFNoteOpenExt(job->customform_db, id, 0, formNote)) {
            if (job->debug_level >= 3)
                AddInLogMessageText("%s: Opened form '%s' in Custom Form db '%s'", 0, gProgramName, formName, path);
            return 1;
        }
        if (id && job->debug_level >= 2)
            AddInLogMessageText("%s: Could not open form '%s' which exists in Custom Form db '%s'", 0, gProgramName,
                                formName, path);
        else if (!id && job->debug_level >= 2)
            AddInLogMessageText("%s: No form '%s' exists in Custom Form db '%s'", 0, gProgramName, formName, path);
        NSFDbClose(job->customform_db);
        job->customform_db = NULLHANDLE;
    }
    if (any && job->debug_level >= 3) AddInLogMessageText("%s: No form '%s' found in Custom Form dbs", 0, gProgramName, formName);
    return 0;
}

void ZVInsertMessageStoreNotice(JobContext *job, TavixRTItem *item, WORD mix, const char *copyUnid,
                                const char *reason) {
    // No copy was saved (a failed stored form counts as copied): there is nothing to link to.
    if (!job || !item || !copyUnid || copyUnid[0] == '-' || strcmp(copyUnid, kZeroUnid) == 0) return;
    if (job->debug_level >= 3) AddInLogMessageText("DBG: spec_unid=%s", 0, copyUnid);
    const PreloadContext *s = ZVJobSettings(job);
    if (mix == 1 && !(s && s->msgstore_mixed_text)) mix = 2;
    const char *list = mix == 2 ? "ZUVOMessageStoreText" : "ZUVOMessageStoreMixedText";
    TavixRTChunk *chunk = item->DefineChunk("Text 1");
    if (!chunk) return;
    chunk->append = 0;
    char name[40];
    char line[kLineSize];
    snprintf(name, sizeof name, "%s1", list);
    if (MyGetEnvironmentString(name, line, sizeof line)) {
        chunk->AppendNewLines(1, 0);
        for (int n = 10; n >= 1; --n) {
            snprintf(name, sizeof name, "%s%d", list, n);
            if (MyGetEnvironmentString(name, line, sizeof line))
                chunk->AppendText(line, static_cast<WORD>(strlen(line) + 1), "Plain Black 10pt Courier");
        }
    }
    chunk->AppendNewLines(0, 1);
    chunk->append = 1;
    const char *server = s ? s->msgstore_server : "";
    chunk->AppendLink(nullptr, 0, job->msgstore_replica, kZeroUnid, copyUnid, "Link to ZuvoLinks Message Store", 31,
                      server, static_cast<WORD>(strlen(server)), nullptr, 0);
    chunk->append = 0;
    char linkMessage[kMessageSize] = "";
    if (!MyGetEnvironmentString("ZUVOMessageStoreLinkMsg", linkMessage, sizeof linkMessage))
        strcpy(linkMessage, "Original message copied to ZuvoLinks Message Store");
    const bool withReason = reason && reason[0];
    char message[kMessageSize + FORBIDDEN_KIND_NAME_SIZE + 8];
    snprintf(message, sizeof message, withReason ? "%s (%s): " : "%s: ", linkMessage, withReason ? reason : "");
    chunk->AppendText(message, static_cast<WORD>(strlen(message)), "+Bold +Italic DarkRed 10pt");
    chunk->append = 1;
    delete chunk;
}

int ZVIsMailForm(const char *form) { return form && IsMailForm(form) ? 1 : 0; }

int ZVIsCalendarExportForm(const char *form) {
    if (!form) return 0;
    return SameName(form, "Appointment") || SameName(form, "Task") || SameName(form, "JournalEntry") ? 1 : 0;
}

int ZVHasStoredForm(NOTEHANDLE note) { return HasStoredForm(note) ? 1 : 0; }

int ZVMessageStoreFlagsAsk(const PreloadContext *settings, char digit) {
    return settings && FlagsAsk(settings, digit) ? 1 : 0;
}

void ZVDeleteItem(TavixRTItem *item) {
    if (!item) return;
    delete item->default_chunk;
    item->default_chunk = nullptr;
    delete item;
}

TavixRTItem *ZVRecreateBlankBody(JobContext *job, TavixRTItem *item, NOTEHANDLE note) {
    ZVDeleteItem(item);
    auto *fresh = new (std::nothrow) TavixRTItem(job->session);
    if (!fresh) {
        AddInLogMessageText("%s: Error recreating message", 0, gProgramName);
        return nullptr;
    }
    fresh->CreateBackend(note, "Body", 1);
    return fresh;
}
