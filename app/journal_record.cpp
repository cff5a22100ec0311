// Journal records: the Memo in the journaling database that carries a mail's envelope
// items and its rendering, the copy of address items between notes, and the trust that an
// event gives a mail's own journaling items.
#include <cstring>
#include <string_view>

#include "app/journal.h"
#include "app/mail_rules.h"
#include "app/note_items.h"
#include "app/unid_text.h"
#include "app/zv_allocation.h"
#include "toolkit/session/helper_text.h"
#include "zvp/addin.h"
#include "zvp/database.h"
#include "zvp/environment.h"
#include "zvp/extmgr.h"
#include "zvp/item.h"
#include "zvp/mail.h"
#include "zvp/note.h"
#include "zvp/status.h"

namespace {

using zvitems::SetText;

constexpr WORD kSubjectSize = 4096;  // the Subject is read up to 4,095 bytes
constexpr DWORD kPropertySize = 2048;
constexpr STATUS kOutOfMemory = 263;

// The mail's items that the record carries as they are.
const char *const kRecordEnvelope[] = {"SendTo", "CopyTo", "BlindCopyTo", "INetSendTo", "INetCopyTo",
                                       "INetBlindCopyTo"};
// The address items copy_envelope_items copies.
const char *const kEnvelopeItems[] = {"SendTo",      "CopyTo",    "BlindCopyTo", "EnterSendTo",      "EnterCopyTo",
                                      "EnterBlindCopyTo", "Principal", "Recipients", "IntendedRecipient"};

// Copies every item of the name from source to destination; a failed copy ends the name.
void CopyItemsNamed(NOTEHANDLE source, NOTEHANDLE destination, const char *name) {
    const WORD length = zvitems::NameLength(name);
    BLOCKID item{};
    for (STATUS st = NSFItemInfo(source, name, length, &item, nullptr, nullptr, nullptr); st == NOERROR;
         st = NSFItemInfoNext(source, item, name, length, &item, nullptr, nullptr, nullptr))
        if (NSFItemCopy(destination, item)) break;
}

// Copies every item of the name from source to destination; the first failure ends the
// copy and is returned.
STATUS CopyEveryItemNamed(NOTEHANDLE source, NOTEHANDLE destination, const char *name) {
    const WORD length = zvitems::NameLength(name);
    BLOCKID item{};
    for (STATUS st = NSFItemInfo(source, name, length, &item, nullptr, nullptr, nullptr); st == NOERROR;
         st = NSFItemInfoNext(source, item, name, length, &item, nullptr, nullptr, nullptr))
        if (const STATUS copied = NSFItemCopy(destination, item)) return copied;
    return NOERROR;
}

// The name whose directory entry gives the journal address (ZV_JOURNAL_SETTING_SIZE
// bytes): ZUVOJournalingRecipient, else the mail's IntendedRecipient, else its Recipients.
void LookupName(NOTEHANDLE mail, const char *setting, char *name) {
    zvhelpers::CopyBounded(name, ZV_JOURNAL_SETTING_SIZE, setting);
    if (name[0]) return;
    if (zvitems::Present(mail, "IntendedRecipient"))
        NSFItemGetText(mail, "IntendedRecipient", name, ZV_JOURNAL_SETTING_SIZE);
    else
        NSFItemConvertToText(mail, "Recipients", name, ZV_JOURNAL_SETTING_SIZE, ',');
}

// The journal recipient (ZV_JOURNAL_SETTING_SIZE bytes): the value of the configured
// directory item (ZUVOJournalingItem) of the lookup name, else ZUVOJournalingRecipient.
void JournalRecipient(JobContext *job, NOTEHANDLE mail, char *recipient) {
    char setting[ZV_JOURNAL_SETTING_SIZE];
    OSGetEnvironmentString("ZUVOJournalingRecipient", setting, sizeof setting - 1);
    zvhelpers::CopyBounded(recipient, ZV_JOURNAL_SETTING_SIZE, setting);
    if (!job->journaling_item[0]) return;
    char name[ZV_JOURNAL_SETTING_SIZE];
    char found[ZV_JOURNAL_SETTING_SIZE];
    LookupName(mail, setting, name);
    if (LookupJournalRecipient(job, name, job->journaling_item, found, sizeof found))
        zvhelpers::CopyBounded(recipient, ZV_JOURNAL_SETTING_SIZE, found);
}

// The record's addressing: the mail's envelope items, the recipient, the mark that keeps
// the record itself from being journaled, the sender and the open responsibility.
void WriteEnvelope(NOTEHANDLE mail, NOTEHANDLE record, const char *recipient) {
    for (const char *name : kRecordEnvelope) CopyItemsNamed(mail, record, name);
    if (!zvitems::Present(mail, "SendTo")) SetText(record, "SendTo", recipient);
    SetText(record, "Recipients", recipient);
    SetText(record, "IntendedRecipient", recipient);
    SetText(record, "$ZUVOOverride", "Yes");
    SetText(record, "From", zvitems::Text(mail, "From"));
    SetText(record, "$JournalResponsibility", "0");
}

// The job's fields that the rendering of a record takes over; given back afterwards, so that
// the caller's next mail finds the job as it left it.
struct JobRendering {
    DBHANDLE db;
    NOTEHANDLE note, journalNote;
    DWORD fromAddin, mailboxEvent;
    char *properties;
    WORD mode;
};

// Points the job at the rendering of the mail into the record, renders, and gives the job
// back what it had. The driver renders a copy of the mail: what its steps do to the mail in
// memory (links rewritten, rules applied, a body a failed rendering cut) stays out of the
// mail, which goes on, or into its record as it came, unchanged.
STATUS Render(JobContext *job, DBHANDLE journalDb, NOTEHANDLE mail, NOTEHANDLE record, char *properties) {
    NOTEHANDLE copy = NULLHANDLE;
    if (const STATUS status = NSFNoteCopy(mail, &copy)) return status;
    const JobRendering found{job->db,           job->note,          job->journal_note, job->from_addin,
                             job->mailbox_event, job->property_buffer, job->job_mode};
    job->db = journalDb;
    job->note = copy;
    job->journal_note = record;
    job->from_addin = 1;
    job->mailbox_event = 0;
    job->property_buffer = properties;
    job->job_mode = ZV_JOB_JOURNAL;
    const STATUS status = ZVRenderJournalRecord(job);
    job->db = found.db;
    job->note = found.note;
    job->journal_note = found.journalNote;
    job->from_addin = found.fromAddin;
    job->mailbox_event = found.mailboxEvent;
    job->property_buffer = found.properties;
    job->job_mode = found.mode;
    NSFNoteClose(copy);
    return status;
}

// The record id a mail's universal id gives: a fixed pattern over both halves, its own
// inverse and never the identity. Every record of a mail without a $MessageID has it, as
// had every record written before the $MessageID named them.
UNID RecordUnidOfMailUnid(NOTEHANDLE mail) {
    constexpr DWORD kFileMark = 0x4A524E4C, kNoteMark = 0x5A56524A;
    ORIGINATORID oid{};
    NSFNoteGetInfo(mail, _NOTE_OID, &oid);
    UNID record{oid.File, oid.Note};
    record.File.Innards[0] ^= kFileMark;
    record.Note.Innards[0] ^= kNoteMark;
    return record;
}

// The record id a $MessageID gives: the digest of the id under a text of the record's own.
UNID RecordUnidOfMessageId(std::string_view messageId) {
    UNID record{};
    ZVDigestUnid("ZuvoLinks journal record of ", messageId.data(), messageId.size(), &record);
    return record;
}

// What the journaling database holds under the universal id of a mail's record.
enum class RecordName { Free, Made, Taken };

// A mail whose record was made already (and perhaps routed away since, leaving its stub)
// is not journaled again: a run that ended after saving the record and before saving the
// mail tries the mail again. Another note under that id leaves the name taken.
RecordName LookUpRecord(DBHANDLE journalDb, const UNID &recordUnid) {
    NOTEID id = 0;
    WORD noteClass = 0;
    if (NSFDbGetNoteInfoByUNID(journalDb, &recordUnid, &id, nullptr, nullptr, &noteClass) != NOERROR)
        return RecordName::Free;
    if (noteClass & NOTE_CLASS_NOTIFYDELETION) return RecordName::Made;
    NOTEHANDLE found = NULLHANDLE;
    if (NSFNoteOpen(journalDb, id, 0, &found) != NOERROR) return RecordName::Taken;
    const bool record = zvitems::Present(found, "$ZUVOJournalVersion");
    NSFNoteClose(found);
    return record ? RecordName::Made : RecordName::Taken;
}

}  // namespace

namespace {

// A new record in the journaling database, named after its mail, with the mail's subject
// and envelope: 546 when no note can be made.
STATUS StartRecord(JobContext *job, DBHANDLE journalDb, NOTEHANDLE mail, RecordName name, const UNID &recordUnid,
                   const char *recipient, NOTEHANDLE *record) {
    if (const STATUS status = NSFNoteCreate(journalDb, record)) {
        char text[256];
        OSLoadString(NULLHANDLE, status, text, sizeof text);
        zvhelpers::PostFormatted("Journal: %s", text);
        return ERR_ITEM_NOT_FOUND;
    }
    // The record is named after its mail, so that it is found again by the mail and a
    // second record of the mail cannot be stored beside it; an item names the mail.
    if (name == RecordName::Free) {
        ORIGINATORID oid{};
        NSFNoteGetInfo(*record, _NOTE_OID, &oid);
        oid.File = recordUnid.File;
        oid.Note = recordUnid.Note;
        NSFNoteSetInfo(*record, _NOTE_OID, &oid);
    }
    char key[ZV_JOURNAL_MAIL_KEY_SIZE];
    ZVJournalMailKey(job, mail, key, sizeof key);
    SetText(*record, ZV_JOURNAL_MAIL_ITEM, key);
    SetText(*record, "Form", "Memo");
    char subject[kSubjectSize];
    NSFItemGetText(mail, "Subject", subject, sizeof subject);
    SetText(*record, "Subject", subject[0] ? subject : "No Subject");
    WriteEnvelope(mail, *record, recipient);
    return NOERROR;
}

// Marks the record whole and saves it; the save's status.
STATUS FinishRecord(NOTEHANDLE record) {
    SetText(record, "$ZUVOJournalVersion", ZV_VERSION_TEXT);
    SetText(record, "MS-Journal-Report", " ");
    SetText(record, "$JournalResponsibility", "0");
    const STATUS saved = NSFNoteUpdate(record, UPDATE_FORCE);
    NSFNoteClose(record);
    return saved;
}

STATUS MakeRecord(JobContext *job, DBHANDLE journalDb, NOTEHANDLE mail, bool asItCame) {
    if (!job) return ERR_BAD_ARGUMENT;
    if (zvitems::Present(mail, "$ZUVOOverride") && ZVJobTrustsJournalItems(job)) {
        if (debug > 1)
            AddInLogMessageText("%s: Did not create new journal due to presence of %s item", 0, gProgramName,
                                "$ZUVOOverride");
        return NOERROR;
    }
    UNID recordUnid{};
    ZVJournalRecordUnid(job, mail, &recordUnid);
    RecordName name = LookUpRecord(journalDb, recordUnid);
    // A record an earlier version wrote for the mail is named after its universal id.
    if (name != RecordName::Made && job->journal_message_id[0] &&
        LookUpRecord(journalDb, RecordUnidOfMailUnid(mail)) == RecordName::Made)
        name = RecordName::Made;
    if (name == RecordName::Made) {
        if (debug > 1)
            AddInLogMessageText("%s: Did not create new journal because the record of this mail exists", 0,
                                gProgramName);
        return NOERROR;
    }
    if (!job->journaling_item[0])
        OSGetEnvironmentString("ZUVOJournalingItem", job->journaling_item, ZV_JOURNAL_SETTING_SIZE - 1);
    char recipient[ZV_JOURNAL_SETTING_SIZE];
    JournalRecipient(job, mail, recipient);
    zvhelpers::CopyBounded(job->send_to, sizeof job->send_to, recipient);
    OSGetEnvironmentString("ZUVOSametimeRecipient", job->sametime_recipient, ZV_JOURNAL_SETTING_SIZE - 1);
    char user[MAXUSERNAME];
    SECKFMGetUserName(user);
    zvhelpers::CopyBounded(job->user_name, sizeof job->user_name, user);

    NOTEHANDLE record = NULLHANDLE;
    if (const STATUS status = StartRecord(job, journalDb, mail, name, recordUnid, recipient, &record)) return status;
    tavix_zv_allocation *properties = TavixZVAllocate(job, __LINE__, "ZVShared", kPropertySize);
    if (!properties) {
        AddInLogMessageText("%s: Failed to allocate space for properties", 0, gProgramName);
        NSFNoteClose(record);
        return kOutOfMemory;
    }
    std::memset(properties->data, 0, kPropertySize);
    const STATUS rendered = Render(job, journalDb, mail, record, reinterpret_cast<char *>(properties->data));
    TavixZVDeallocate(properties);
    // A record without its rendering is no journaling done, and is not saved: saved under
    // the mail's record name, it would be found as the mail's record by the next try,
    // which would then mark the mail journaled without the mail in its record.
    if (rendered) {
        NSFNoteClose(record);
        if (!asItCame) return rendered;
        // A mail released as it came cannot be rendered: its record carries the mail's rich
        // text as it came instead, its Body and attached files copied unchanged.
        if (const STATUS status = StartRecord(job, journalDb, mail, name, recordUnid, recipient, &record))
            return status;
        for (const char *item : {"Body", "$FILE"}) {
            if (const STATUS copied = CopyEveryItemNamed(mail, record, item)) {
                NSFNoteClose(record);
                return copied;
            }
        }
    }
    // A record that was not saved is no journaling done either.
    return FinishRecord(record);
}

}  // namespace

STATUS CreateJournalRecord(JobContext *job, DBHANDLE journalDb, NOTEHANDLE mail) {
    return MakeRecord(job, journalDb, mail, false);
}

STATUS ZVCreateJournalRecordAsItCame(JobContext *job, DBHANDLE journalDb, NOTEHANDLE mail) {
    return MakeRecord(job, journalDb, mail, true);
}

void ZVNoteJournalMessageId(JobContext *job, NOTEHANDLE mail) {
    if (!job) return;
    job->journal_message_id[0] = '\0';
    NSFItemGetText(mail, "$MessageID", job->journal_message_id, sizeof job->journal_message_id);
}

void ZVJournalMailKey(const JobContext *job, NOTEHANDLE mail, char *key, WORD size) {
    if (!key || size == 0) return;
    if (job && job->journal_message_id[0]) {
        zvhelpers::CopyBounded(key, size, job->journal_message_id);
        return;
    }
    char unid[ZV_UNID_TEXT_SIZE];
    zvhelpers::CopyBounded(key, size, ZVNoteUnidText(mail, unid));
}

void ZVJournalRecordUnid(const JobContext *job, NOTEHANDLE mail, UNID *record) {
    *record = job && job->journal_message_id[0] ? RecordUnidOfMessageId(job->journal_message_id)
                                                : RecordUnidOfMailUnid(mail);
}

STATUS copy_envelope_items(NOTEHANDLE source, NOTEHANDLE destination) {
    for (const char *name : kEnvelopeItems) CopyItemsNamed(source, destination, name);
    return NOERROR;
}

int ZVJournalItemsTrusted(WORD eventId, const char *processKind) {
    const bool mailEvent = eventId == EM_MAILSENDNOTE || eventId == EM_NSFNOTEUPDATEMAILBOX;
    return mailEvent && processKind && zvhelpers::StartsWithNoCase(processKind, "Client") ? 0 : 1;
}

int ZVDropUntrustedJournalItems(NOTEHANDLE mail, WORD eventId, const char *processKind) {
    if (ZVJournalItemsTrusted(eventId, processKind)) return 0;
    const bool override = zvitems::Delete(mail, "$ZUVOOverride") == NOERROR;
    const bool status = zvitems::Delete(mail, "$ZUVOJournalStatus") == NOERROR;
    return override || status ? 1 : 0;
}

int ZVJobTrustsJournalItems(const JobContext *job) {
    if (job && job->from_addin) return 1;
    return ZVJournalItemsTrusted(job && job->mailbox_event ? EM_NSFNOTEUPDATEMAILBOX : EM_MAILSENDNOTE,
                                 stored_zuvoclient);
}
