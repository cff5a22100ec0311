// The handler of every event the library registers. Mail about to be sent or deposited is
// passed unchanged, held in the mail box for the add-in task, or rendered in place by the
// per-mail driver (and journaled in place under the journaling override); notes a web
// process has opened go to the note-open rendering. One process-wide lock runs the events
// of a process one at a time: the session, its pool and cache, and the settings are not
// safe for overlapping use.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "app/hold_mail.h"
#include "app/journal.h"
#include "app/mail_driver.h"
#include "app/mail_fate.h"
#include "app/note_items.h"
#include "app/recipient_filters.h"
#include "app/unid_text.h"
#include "app/zv_allocation.h"
#include "app/zv_helpers.h"
#include "hook/handler_lock.h"
#include "hook/hook.h"
#include "render/mime/directory_answers.h"
#include "toolkit/chunk/record_helpers.h"
#include "toolkit/session/db_helpers.h"
#include "toolkit/session/session.h"
#include "zvp/addin.h"
#include "zvp/environment.h"
#include "zvp/item.h"
#include "zvp/note.h"
#include "zvp/status.h"

std::mutex &ZVHandlerLock() {
    static std::mutex lock;
    return lock;
}

namespace {

constexpr DWORD kOpenReplicaIncremental = 0x4000000;
constexpr DWORD kOpenIncrementalNoPlaceholders = 0x80000;
constexpr DWORD kOpenIncrementalFull = 0x8000;
constexpr DWORD kOpenNamedBits = 0x302136F;

struct OpenFlagName {
    DWORD bit;
    const char *name;
};
constexpr OpenFlagName kOpenFlagNames[] = {
    {0x1, "O_SUMMARY, "},        {0x2, "O_NOVERIFYDEFAULT, "}, {0x4, "O_EXPAND, "},
    {0x8, "O_NOOBJECTS, "},      {0x20, "O_SHARE, "},          {0x40, "O_CANONICAL, "},
    {0x100, "O_MARK_READ, "},    {0x200, "O_ABSTRACT, "},      {0x1000, "O_RESP_ID_TBL, "},
    {0x20000, "O_W_FLDR, "},     {0x1000000, "O_RFC822, "},    {0x2000000, "O_RAW_MIME_PART, "},
    {0x80000, "O_INCREMENTAL_NO_PLACEHOLDERS, "},              {0x8000, "O_INCREMENTAL_FULL, "},
};

// The state of one event, on the handler's own stack.
struct Event {
    EMRECORD *record;
    JobContext job;
    char label[ZV_EVENT_LABEL_SIZE] = "";
    char unid[ZV_UNID_TEXT_SIZE] = "";
    NOTEHANDLE note = NULLHANDLE;
    DBHANDLE db = NULLHANDLE;
    tavix_zv_allocation *properties = nullptr;
    // What became of the mail; the common end returns the decision's result.
    ZVConversion conversion = ZVConversion::Passed;
    ZVRecord journal = ZVRecord::NotAsked;
};

enum class Outcome { Continue, CommonEnd };

const char *EventName(const Event &e) {
    return e.record->EId == EM_NSFNOTEUPDATEMAILBOX ? "NSFNoteUpdateMailBox" : "MailSendNote";
}
const char *Timing(const Event &e) { return e.record->NotificationType == EM_BEFORE ? "Before" : "After"; }

// A "...%s event (%s) (hnote=%ld)..." line with the program name in front.
void LogEvent(const Event &e, const char *format) {
    AddInLogMessageText(format, 0, gProgramName, EventName(e), Timing(e), static_cast<long>(e.note));
}

void Append(char *label, const char *format, unsigned long value) {
    const size_t used = std::strlen(label);
    if (used + 1 < ZV_EVENT_LABEL_SIZE) std::snprintf(label + used, ZV_EVENT_LABEL_SIZE - used, format, value);
}

const char *EventSuffix(WORD id) {
    switch (id) {
        case EM_NSFNOTEOPEN: return ":Open";
        case EM_NSFNOTECREATE: return ":Create";
        case EM_NSFNOTEOPENBYUNID: return ":OpenByID";
        case EM_NSFNOTEOPENEXTENDED: return ":OpenExtended";
        case EM_MAILSENDNOTE: return ":Send";
        case EM_NSFNOTECOPY: return ":Copy";
        case EM_JOURNALNOTE: return ":Journal";
        default: return ":Other";
    }
}

// A bounded text read of an item; "" when it is missing.
void ReadText(NOTEHANDLE note, const char *name, char *buffer, WORD size) {
    buffer[0] = '\0';
    NSFItemGetText(note, name, buffer, size);
}

// ZUVOEnabled (1 when unset), with the lines that report a change; the level.
WORD ProcessingLevel() {
    char value[3] = "";
    const WORD level = OSGetEnvironmentString("ZUVOEnabled", value, 2) ? static_cast<WORD>(std::atoi(value)) : 1;
    if (debug >= 1) {
        if (level == 0 && zuvo_enabled > 0)
            AddInLogMessageText("%s: Processing disabled", 0, gProgramName);
        else if (level != 0 && zuvo_enabled == 0)
            AddInLogMessageText("%s: Processing enabled", 0, gProgramName);
        else if (level != 0 && level != zuvo_enabled)
            AddInLogMessageText("%s: Processing level switched to %d", 0, gProgramName, level);
    }
    zuvo_enabled = level;
    return level;
}

// The journaling-override level of this event, stored where the driver and the hold
// routine read it.
WORD SettleJournalingOverride() {
    const WORD level = zuvojournal_override && OSGetEnvironmentLong("ZUVOJournaling") != 0
                           ? static_cast<WORD>(OSGetEnvironmentLong("ZUVOJournalingOverride"))
                           : 0;
    CtxPreload_->journaling_override = level;
    return level;
}

// Mail steps up to the hold decisions: Continue when the handler returns 725 at once.
Outcome AdmitMail(Event &e, bool *admitted) {
    *admitted = false;
    debug = static_cast<WORD>(OSGetEnvironmentLong("ZUVODebug"));
    if (e.record->NotificationType != EM_BEFORE) return Outcome::CommonEnd;
    VARARG args = e.record->Ap;
    e.note = VARARG_GET(args, NOTEHANDLE);
    if (e.note) {
        // Before any check reads them, and before every path that lets the mail go on: what
        // a client user put into the mail does not decide about its journaling, and no
        // sender's mail reaches a mail box with the items of a hold, which the add-in task
        // obeys.
        ZVDropUntrustedJournalItems(e.note, e.record->EId, stored_zuvoclient);
        ZVDropHeldMailItems(&e.job, e.note);
    }
    if (mime_rendering == 0 && inotes_rendering != 0) {
        if (e.job.debug_level >= 1)
            AddInLogMessageText("(%s) Skipping in %s because mime_rendering=%ld and inotes_rendering=%ld", 0, e.label,
                                EventName(e), static_cast<long>(mime_rendering), static_cast<long>(inotes_rendering));
        return Outcome::CommonEnd;
    }
    if (!e.note) return Outcome::Continue;
    if (debug >= 3) LogEvent(e, "%s: Trapping %s event (%s) #2 (hnote=%ld)");
    if (debug >= 1) ZVNoteUnidText(e.note, e.unid);

    char routing[21];
    ReadText(e.note, "RoutingState", routing, sizeof routing);
    if (routing[0] && OSGetEnvironmentLong("ZUVOConflictMethod") > 0) {
        if (debug >= 1)
            AddInLogMessageText("%s: Delayed processing %s because another process has marked '%.10s'", 0, gProgramName,
                                e.unid, routing);
        return Outcome::Continue;
    }
    if (zvitems::Present(e.note, "$ZUVOOverride")) {
        if (debug >= 2)
            AddInLogMessageText("%s: Skipped %s due to presence of %s item", 0, gProgramName, e.unid, "$ZUVOOverride");
        return Outcome::Continue;
    }
    if (zvitems::Present(e.note, "$ZUVOJournalStatus")) {
        if (debug >= 1) {
            char value[11];
            ReadText(e.note, "$ZUVOJournalStatus", value, sizeof value);
            AddInLogMessageText("%s: Skipped %s due to presence of %s item (value '%s')", 0, gProgramName, e.unid,
                                "$ZUVOJournalStatus", value);
        }
        return Outcome::Continue;
    }
    if (e.record->EId == EM_NSFNOTEUPDATEMAILBOX) {
        const WORD flags = static_cast<WORD>(VARARG_GET(args, DWORD) & 0xFFFF);
        if (flags & EM_UPDATE_DELETING) {
            if (debug >= 4) LogEvent(e, "%s: Skipping %s event (%s) (hnote=%ld) because deleted");
            return Outcome::CommonEnd;
        }
    } else {
        (void)VARARG_GET(args, void *);
        const WORD flags = static_cast<WORD>(VARARG_GET(args, DWORD) & 0xFFFF);
        e.job.event_context = VARARG_GET(args, BOOL *);
        if (debug >= 3)
            AddInLogMessageText("EM_MAILSENDNOTE: UpdateFlags=%0x (%s)", 0, flags,
                                (flags & EM_MAILSEND_SKIP) ? "true" : "false");
        if (flags & EM_MAILSEND_SKIP) {
            if (debug >= 4)
                AddInLogMessageText("%s: Skipping %s event (%s) (hnote=%ld) because UpdateFlags=%ld", 0, gProgramName,
                                    EventName(e), Timing(e), static_cast<long>(e.note), static_cast<long>(flags));
            return Outcome::CommonEnd;
        }
    }
    if (ProcessingLevel() == 0) {
        if (debug >= 4) LogEvent(e, "%s: Skipping %s event (%s) (hnote=%ld) because ZuvoLinks disabled");
        return Outcome::CommonEnd;
    }
    WORD noteClass = 0;
    NSFNoteGetInfo(e.note, _NOTE_CLASS, &noteClass);
    if (noteClass != NOTE_CLASS_DOCUMENT) {
        if (debug >= 4) LogEvent(e, "%s: Skipping %s event (%s) (hnote=%ld) because not NOTE_CLASS_DOCUMENT");
        return Outcome::CommonEnd;
    }
    if (zvitems::Present(e.note, "ZuvoLinksStamp")) {
        if (debug >= 3) LogEvent(e, "%s: Skipping %s event (%s) (hnote=%ld) because already stamped");
        return Outcome::CommonEnd;
    }
    const WORD override = SettleJournalingOverride();
    if (override == 0 && GetFieldDatatype(e.note, "Body") == TYPE_MIME_PART) {
        if (debug >= 3)
            AddInLogMessageText("%s (%s): OPEN: ZuvoLinks not necessary as %s is already MIME", 0, gProgramName, e.label,
                                "Body");
        return Outcome::CommonEnd;
    }
    const PreloadContext *s = CtxPreload_;
    char subject[81];
    if (s->filter_mode && !IncludesActionableAddress(&e.job, e.note, s->filter_mode, web_server)) {
        ReadText(e.note, "Subject", subject, sizeof subject);
        if (debug >= 2 && subject[0])
            AddInLogMessageText("%s: No recipients match filter. Subject=%s", 0, gProgramName, subject);
        return Outcome::CommonEnd;
    }
    char form[64], title[64];
    ReadText(e.note, "Form", form, sizeof form);
    title[0] = '\0';
    if (zvitems::Present(e.note, "$TITLE")) ReadText(e.note, "$TITLE", title, sizeof title);
    if (debug >= 3) {
        const char *article = zvitems::Present(e.note, "$Body") ? "a" : "no";
        if (title[0])
            AddInLogMessageText("%s: Form is '%s' and there is %s stored form '%s' in %s event (%s) (hnote=%ld)", 0,
                                gProgramName, form, article, title, EventName(e), Timing(e), static_cast<long>(e.note));
        else
            AddInLogMessageText("%s: Form is '%s' and there is %s stored form in %s event (%s) (hnote=%ld)", 0,
                                gProgramName, form, article, EventName(e), Timing(e), static_cast<long>(e.note));
    }
    if (strcasecmp(form, "NonDelivery Report") == 0) return Outcome::CommonEnd;
    for (WORD i = 0; i < s->excluded_form_count && i < ZV_EXCLUDED_FORMS_MAX && (form[0] || title[0]); ++i) {
        const char *excluded = s->excluded_forms[i];
        const bool byForm = form[0] && strcasecmp(form, excluded) == 0;
        if (byForm || (title[0] && strcasecmp(title, excluded) == 0)) {
            if (debug >= 2)
                AddInLogMessageText(byForm ? "%s: Form '%s' is excluded specifically by ZUVOExcludeForm in %s event (%s) (hnote=%ld)"
                                           : "%s: Stored form '%s' is excluded specifically by ZUVOExcludeForm in %s event (%s) (hnote=%ld)",
                                    0, gProgramName, byForm ? form : title, EventName(e), Timing(e),
                                    static_cast<long>(e.note));
            return Outcome::CommonEnd;
        }
    }
    if (!ZVIsMailForm(form)) {
        if (s->restrict_to_mail) {
            if (debug >= 2) {
                ReadText(e.note, "Subject", subject, sizeof subject);
                AddInLogMessageText("%s: Skipping '%s' form. Subject=%s", 0, gProgramName, form, subject);
            }
            return Outcome::CommonEnd;
        }
        if (s->render_stored_form && s->skip_html_form && ZVHasStoredForm(e.note) &&
            IncludesFieldOfType(e.note, TYPE_MIME_PART)) {
            ReadText(e.note, "Subject", subject, sizeof subject);
            if (debug >= 2 && subject[0])
                AddInLogMessageText("%s: Skipping HTML form. Subject=%s", 0, gProgramName, subject);
            return Outcome::CommonEnd;
        }
    }
    NSFNoteGetInfo(e.note, _NOTE_DB, &e.db);
    if (e.job.debug_level) {
        NOTEID id = 0;
        NSFNoteGetInfo(e.note, _NOTE_ID, &id);
        Append(e.label, " [%0lx]", id);
    }
    *admitted = true;
    return Outcome::CommonEnd;
}

// Holds the mail for the add-in task when journaling or a message store asks for it.
bool HoldMail(Event &e) {
    const PreloadContext *s = CtxPreload_;
    const WORD override = s->journaling_override;
    const bool attachments = zvitems::Present(e.note, "$FILE");
    const WORD bodyType = GetFieldDatatype(e.note, "Body");
    if (override == 1 || (override >= 2 && attachments) || (override == 2 && bodyType == TYPE_MIME_PART)) {
        if (debug >= 1)
            AddInLogMessageText("%s: Stopped in mbox with override=%d, fileatt=%s datatype=%d", 0, gProgramName,
                                override, attachments ? "True" : "False", bodyType);
        stop_mail_in_mailbox(&e.job, e.note, ZV_HOLD_TAG_JOURNALING);
        return true;
    }
    if (s->msgstore_count > 0 && s->msgstore_flags[0]) {
        stop_mail_in_mailbox(&e.job, e.note, ZV_HOLD_TAG_MSGSTORE);
        if (debug >= 4) LogEvent(e, "%s: Msg_stored in %s event (%s) (hnote=%ld)");
        return true;
    }
    return false;
}

// Runs the per-mail driver on a copy of the mail and takes the result into the mail only
// when the driver finished: the server saves the note as the handler leaves it, so a
// conversion that failed part-way, or that the driver's catch-all abandoned (its body perhaps
// gone, its message cut), must not reach it. The mail then goes on as it came, with a line
// that names the failure. A mail the driver held stays held. What the conversion came to.
ZVConversion ConvertInCopy(Event &e, JobContext &job, const char *subject) {
    NOTEHANDLE work = NULLHANDLE;
    STATUS status = NSFNoteCopy(e.note, &work);
    if (status == NOERROR) {
        job.note = work;
        status = process_one_document(&job);
        job.note = e.note;
        const ZVConversion conversion = ZVDriverConversion(&job, status, work);
        if (conversion == ZVConversion::Whole || conversion == ZVConversion::Held) ZVPNoteSwapItems(e.note, work);
        NSFNoteClose(work);
        // The doclink gate's refusal goes on as it came without a line; its deliberate skip
        // (ZUVOSkipNotesBitmaps) is an outcome of its own.
        const bool refused = status == ZV_ERR_DRIVER_REFUSED && job.job_state < ZV_JOB_STATE_STOP;
        if (conversion != ZVConversion::Failed || refused) return conversion;
        if (status == NOERROR) status = ZV_ERR_DRIVER_REFUSED;  // the driver's catch-all ended the mail
    }
    AddInLogMessageText("%s: Unable to convert the mail %s '%s'; it goes on as it came", status, gProgramName,
                        ZVNoteUnidText(e.note, e.unid), subject);
    return ZVConversion::Failed;
}

// The mail-fate decision for this event: its settings and what became of the mail.
ZVMailFate Fate(const Event &e) {
    const PreloadContext *s = CtxPreload_;
    const ZVMailSettings settings{s && s->send_to_bit_bucket == 1, e.journal != ZVRecord::NotAsked,
                                  static_cast<WORD>(force_rc & 0xFFFF)};
    return ZVDecideMailFate({e.conversion, e.journal, 0, false}, settings);
}

// Writes the mail's journal record under the override (of the mail converted, or as it
// came when it goes on unconverted); the status.
STATUS JournalMail(Event &e, JobContext &job) {
    zvitems::SetText(e.note, "$ZUVOJournalStatus", "pending");
    job.debug_level = static_cast<WORD>(OSGetEnvironmentLong("ZUVODebug"));
    job.job_mode = ZV_JOB_JOURNAL;
    job.property_buffer = reinterpret_cast<char *>(e.properties->data);
    // A mail that goes on unconverted gets the record of the mail as it came.
    const STATUS status = e.conversion == ZVConversion::Whole ? CreateJournalRecord(&job, e.db, e.note)
                                                               : ZVCreateJournalRecordAsItCame(&job, e.db, e.note);
    job.property_buffer = nullptr;
    job.job_mode = ZV_JOB_MONITOR;
    zvitems::Delete(e.note, "$ZUVOJournalStatus");
    return status;
}

// Leaves the mail as the decision says: marked journaled when its record was saved; held
// for the add-in task when its record failed, whose journaling pass then writes the record
// without converting the mail again.
STATUS PlaceMail(Event &e, const ZVMailFate &fate, STATUS journaled, const char *subject) {
    const PreloadContext *s = CtxPreload_;
    STATUS status = journaled;
    if (e.journal == ZVRecord::Failed) {
        AddInLogMessageText("%s: Unable to journal email %s '%s'; it is held for the add-in task", journaled,
                            gProgramName, ZVNoteUnidText(e.note, e.unid), subject);
    } else if (e.journal == ZVRecord::Saved) {
        if (e.job.debug_level >= 1)
            AddInLogMessageText("%s: Journaled email %s '%s'", journaled, gProgramName,
                                ZVNoteUnidText(e.note, e.unid), subject);
        zvitems::SetText(e.note, "$ZUVOJournalStatus", "done");
        if (s->mark_journal_complete) status = zvitems::SetText(e.note, "$JournalResponsibility", "0");
    }
    if (fate.place == ZVPlace::Hold) {
        if (GetFieldDatatype(e.note, "Body") == TYPE_MIME_PART) zvitems::SetText(e.note, ZV_JOURNAL_ONLY_ITEM, "1");
        stop_mail_in_mailbox(&e.job, e.note, ZV_HOLD_TAG_JOURNALING);
    } else if (fate.place == ZVPlace::ReleaseAsItCame && e.conversion == ZVConversion::Skipped && debug >= 1) {
        AddInLogMessageText("%s: Email %s '%s' is released as it came: the settings exclude it from conversion", 0,
                            gProgramName, ZVNoteUnidText(e.note, e.unid), subject);
    }
    return status;
}

// Renders the mail in place and journals it under the override.
void RenderMail(Event &e) {
    const PreloadContext *s = CtxPreload_;
    if (s->send_to_bit_bucket == 1 && debug >= 3) LogEvent(e, "%s: send to bit bucket in %s event (%s) (hnote=%ld)");
    e.properties = TavixZVAllocate(&e.job, __LINE__, "event_handler.cpp", ZV_PROPERTY_BUFFER_SIZE);
    if (!e.properties) {
        AddInLogMessageText("%s: Failed to allocate space for properties", 0, gProgramName);
        e.conversion = ZVConversion::NoMemory;
        if (SettleJournalingOverride() != 0) e.journal = ZVRecord::Pending;
        return;
    }
    std::memset(e.properties->data, 0, ZV_PROPERTY_BUFFER_SIZE);
    const WORD override = SettleJournalingOverride();

    char subject[81], from[81];
    ReadText(e.note, "Subject", subject, sizeof subject);
    if (debug >= 2 && subject[0]) {
        char line[200];
        std::snprintf(line, sizeof line, "Subject: %s", subject);
        if (debug >= 3) {
            ReadText(e.note, "From", from, sizeof from);
            const size_t used = std::strlen(line);
            std::snprintf(line + used, sizeof line - used, " From: %s", from);
        }
        AddInLogMessageText("%s: Processing mail. %s", 0, gProgramName, line);
    }

    JobContext &job = e.job;
    job.db = e.db;
    job.note = e.note;
    job.from_addin = 0;
    job.mailbox_event = e.record->EId == EM_NSFNOTEUPDATEMAILBOX ? 1 : 0;
    job.job_mode = ZV_JOB_MONITOR;
    strdncpy(job.process_text, e.label, sizeof job.process_text);
    job.property_buffer = reinterpret_cast<char *>(e.properties->data);
    // The id the mail came with names its journal record; the rendering gives it another.
    if (override != 0) ZVNoteJournalMessageId(&job, e.note);
    e.conversion = ZVConversion::Whole;  // a MIME body: nothing to convert
    if (GetFieldDatatype(e.note, "Body") != TYPE_MIME_PART) {
        if (debug >= 1)
            AddInLogMessageText("%s: Processing rich text email %s '%s'...", 0, gProgramName, e.unid, subject);
        e.conversion = ConvertInCopy(e, job, subject);
    }
    job.db = NULLHANDLE;
    job.note = NULLHANDLE;
    job.event_context = nullptr;
    job.property_buffer = nullptr;
    job.job_mode = ZV_JOB_MONITOR;
    if (e.conversion == ZVConversion::Held) return;  // held by the driver: no journaling

    e.journal = override != 0 ? ZVRecord::Pending : ZVRecord::NotAsked;
    ZVMailFate fate = Fate(e);
    STATUS status = NOERROR;
    if (fate.journalFirst) {
        status = JournalMail(e, job);
        e.journal = status == NOERROR ? ZVRecord::Saved : ZVRecord::Failed;
        fate = Fate(e);
    }
    status = PlaceMail(e, fate, status, subject);
    if (debug >= 2) AddInLogMessageText("%s: Processed mail. Subject=%s", status, gProgramName, subject);
}

// The open flags as their names, for the inbound debug line.
void OpenFlagList(DWORD flags, char *list, size_t size) {
    list[0] = '\0';
    for (const OpenFlagName &f : kOpenFlagNames)
        if (flags & f.bit) std::strncat(list, f.name, size - std::strlen(list) - 1);
    const size_t length = std::strlen(list);
    if (length >= 2) list[length - 2] = '\0';
}

bool LabelStarts(const Event &e, const char *kind) { return strncasecmp(e.label, kind, std::strlen(kind)) == 0; }

// The open path: Continue when the handler returns 725.
Outcome OpenEvent(Event &e) {
    if (e.record->Status != NOERROR || e.record->NotificationType != EM_AFTER) return Outcome::CommonEnd;
    if (inbound_rendering == 0 && inotes_rendering == 0) {
        if (e.job.debug_level >= 4)
            AddInLogMessageText("Skipping in %s because inotes_rendering=%ld", 0, e.label,
                                static_cast<long>(inotes_rendering));
        return Outcome::CommonEnd;
    }
    if (ProcessingLevel() == 0) return Outcome::Continue;
    VARARG args = e.record->Ap;
    e.db = VARARG_GET(args, DBHANDLE);
    DWORD flags = 0;
    NOTEHANDLE *opened = nullptr;
    const WORD id = e.record->EId;
    if (id == EM_NSFNOTEOPENEXTENDED) {
        const NOTEID noteId = VARARG_GET(args, NOTEID);
        flags = VARARG_GET(args, DWORD);
        (void)VARARG_GET(args, DWORD);
        (void)VARARG_GET(args, void *);
        opened = VARARG_GET(args, NOTEHANDLE *);
        if (e.job.debug_level) Append(e.label, " [%0lx]", noteId);
    } else {
        const NOTEID noteId = id == EM_NSFNOTEOPEN ? VARARG_GET(args, NOTEID) : 0;
        if (id == EM_NSFNOTEOPENBYUNID) (void)VARARG_GET(args, void *);
        flags = VARARG_GET(args, WORD);
        opened = VARARG_GET(args, NOTEHANDLE *);
        if (id == EM_NSFNOTEOPEN && e.job.debug_level) Append(e.label, " [%0lx]", noteId);
    }
    e.note = opened ? *opened : NULLHANDLE;
    if (!e.note) return Outcome::Continue;
    for (const char *item : {"$ZUVOOverride", "$ZUVOJournalVersion"}) {
        if (zvitems::Present(e.note, item)) {
            if (debug >= 2) AddInLogMessageText("%s: Skipped due to presence of %s item", 0, gProgramName, item);
            return Outcome::Continue;
        }
    }
    if (e.job.debug_level) Append(e.label, " Flags=%0lx", flags);
    if (e.job.debug_level >= 3 && LabelStarts(e, "Client")) {
        char list[400];
        OpenFlagList(flags, list, sizeof list);
        AddInLogMessageText("DBG: Inbound %s OPEN [leaving %lX] %s", 0, e.label,
                            static_cast<unsigned long>(flags & ~kOpenNamedBits), list);
        char convert[2];
        ReadText(e.note, "ZuvoLinksConvert", convert, sizeof convert);
        if (convert[0])
            AddInLogMessageText("DBG: Inbound %s has %s item with value '%s'", 0, e.label, "ZuvoLinksConvert", convert);
    }
    const LONG onReplicate = OSGetEnvironmentLong("ZUVOInboundOnReplicate");
    if ((flags & kOpenReplicaIncremental) && (LabelStarts(e, "Server") || LabelStarts(e, "Client")))
        return Outcome::Continue;
    const bool incremental = (flags & kOpenIncrementalNoPlaceholders) && (flags & kOpenIncrementalFull);
    if (!LabelStarts(e, "HTTP") && !LabelStarts(e, "Traveler") && onReplicate == 0 && incremental)
        return Outcome::Continue;
    if (ProcessOpenEvent(&e.job, e.db, e.note, e.label, web_server, flags) == NOERROR) {
        TavixZVDeallocateAndFreeAll(&e.job);
        return Outcome::Continue;
    }
    return Outcome::CommonEnd;
}

STATUS CommonEnd(Event &e) {
    if (e.properties) TavixZVDeallocate(e.properties);
    TavixZVDeallocateAndFreeAll(&e.job);
    const ZVMailFate fate = Fate(e);
    if (fate.place == ZVPlace::Discard && e.job.debug_level >= 1)
        AddInLogMessageText("%s: Sending email to bit bucket in Extension Manager", 0, gProgramName);
    return fate.result;
}

}  // namespace

STATUS EMHandlerProc(EMRECORD *record) {
    if (!record) return ZV_FORCE_RC_DEFAULT;
    std::lock_guard<std::mutex> lock(ZVHandlerLock());
    if (!gSession_ || !CtxPreload_) return ZV_FORCE_RC_DEFAULT;
    // The server runs the library without end: names are looked up afresh for every event,
    // so a person's changed Internet address is seen by the next mail.
    ForgetDirectoryAnswers();
    Event e{record, JobContext{}};
    e.job.session = gSession_;
    e.job.preload = CtxPreload_;
    e.job.debug_level = static_cast<WORD>(OSGetEnvironmentLong("ZUVODebug"));
    strdncpy(e.label, stored_zuvoclient, sizeof e.label);
    if (e.job.debug_level) std::strncat(e.label, EventSuffix(record->EId), sizeof e.label - std::strlen(e.label) - 1);

    const WORD id = record->EId;
    if (id == EM_MAILSENDNOTE || id == EM_NSFNOTEUPDATEMAILBOX) {
        bool admitted = false;
        if (AdmitMail(e, &admitted) == Outcome::Continue) {
            TavixZVDeallocateAndFreeAll(&e.job);
            return ZV_FORCE_RC_DEFAULT;
        }
        if (admitted && HoldMail(e))
            e.conversion = ZVConversion::Held;
        else if (admitted)
            RenderMail(e);
    } else if (id == EM_NSFNOTEOPEN || id == EM_NSFNOTEOPENBYUNID || id == EM_NSFNOTEOPENEXTENDED) {
        if (OpenEvent(e) == Outcome::Continue) return ZV_FORCE_RC_DEFAULT;
    }
    return CommonEnd(e);
}
