// The doclink gate: whether a mail is handled here, held for the add-in task or passed
// over, and the stop conditions before its Body items are rewritten.
#include <cstdio>
#include <cstring>
#include <string_view>

#include "app/doclinks.h"
#include "app/hold_mail.h"
#include "app/note_items.h"
#include "app/unid_text.h"
#include "app/zv_helpers.h"
#include "zvp/addin.h"
#include "zvp/database.h"
#include "zvp/environment.h"
#include "zvp/formula.h"
#include "zvp/item.h"
#include "zvp/memory.h"
#include "zvp/note.h"
#include "zvp/status.h"
#include "zvp/time.h"

namespace {

// Highest number InLimitedDatabases tries, so ZUVOLimitToDB99 is the last entry it can read.
constexpr int kLimitEntries = 99;
constexpr LONG kStampSeconds = 300;  // a stamp younger than this means another process is at it

// The first Body item decides; 4 is the length of its name. A note without Body gives 0, which
// equals neither TYPE_MIME_PART nor a rich text type, so callers need no separate test for a
// missing Body.
WORD BodyType(NOTEHANDLE note) {
    WORD type = 0;
    return NSFItemInfo(note, "Body", 4, nullptr, &type, nullptr, nullptr) == NOERROR ? type : 0;
}

using zvitems::Present;

// Whether `entry` occurs in the path other than right after a '/' (the first occurrence
// decides).
bool PathMatches(std::string_view path, std::string_view entry) {
    // The search is case-sensitive and looks at one occurrence only. In "mail/sales.nsf" the entry
    // "mail" is found at 0 and matches, while "sales" is found at 5, right after the '/', and does
    // not.
    const size_t at = path.find(entry);
    return at != std::string_view::npos && (at == 0 || path[at - 1] != '/');
}

// 1 when the note's database is one of ZUVOLimitToDB1, 2, ... (or no limit is set).
bool InLimitedDatabases(DBHANDLE db) {
    char entry[257];
    // The first entry switches the limit on: while it is unset or empty, every database is allowed
    // and the path is not even fetched. One byte of the buffer is kept back for the terminator.
    if (!OSGetEnvironmentString("ZUVOLimitToDB1", entry, sizeof entry - 1) || !entry[0]) return true;
    char path[MAXPATH + 1] = "";
    // With a limit set, a database whose path cannot be read is refused, since it cannot be
    // compared with the entries.
    if (NSFDbPathGet(db, path, nullptr)) {
        if (debug > 1) AddInLogMessageText("%s: Skipped because error with database and limited dbs", 0, gProgramName);
        return false;
    }
    for (int n = 1; n <= kLimitEntries; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "ZUVOLimitToDB%d", n);
        // The list ends at the first gap: with entries 1, 2 and 4 set, entry 4 is not reached. An
        // empty entry must not get to PathMatches, where it would be found at position 0 of
        // whatever path is tested.
        if (!OSGetEnvironmentString(name, entry, sizeof entry - 1) || !entry[0]) break;
        if (PathMatches(path, entry)) {
            if (debug > 1) AddInLogMessageText("%s: Allowed '%s' because one of limited dbs", 0, gProgramName, path);
            return true;
        }
    }
    if (debug > 1) AddInLogMessageText("%s: skipped '%s' because not one of limited dbs", 0, gProgramName, path);
    return false;
}

// Whether the mail-event path must leave the mail to the add-in task.
bool MustHold(const PreloadContext &settings, NOTEHANDLE note) {
    // A nonzero override settles the matter here; the message store, multi-process and ZUVOMode
    // settings further down count only when it is 0.
    const WORD override = settings.journaling_override;
    if (override == 1) return true;
    if (override >= 2) {
        const bool attachments = Present(note, "$FILE");
        const WORD type = BodyType(note);
        if (debug >= 1)
            AddInLogMessageText("%s: Stopped in mbox with override=%d, fileatt=%s datatype=%d", 0, gProgramName,
                                override, attachments ? "True" : "False", type);
        // Attachments hold the mail for an override of 2 or more, a MIME body only for exactly 2.
        // A MIME mail without $FILE is therefore held under 2 and let through under 3.
        return attachments || (override == 2 && type == TYPE_MIME_PART);
    }
    if (settings.msgstore_count > 0 || settings.multi_process) {
        if (debug >= 1) AddInLogMessageText("%s: Setting gProgramMode to 1 at %d", 0, gProgramName, 1123);
        return true;
    }
    // Any nonzero mode holds the mail; the value itself is only logged.
    const LONG mode = OSGetEnvironmentLong("ZUVOMode");
    if (mode) {
        if (debug >= 1) AddInLogMessageText("%s: Setting gProgramMode to %d at %d", 0, gProgramName, mode, 1130);
        return true;
    }
    return false;
}

// Runs inside the catch block of ProcessZuvoLinksLogic and identifies the mail by sender, subject
// and UNID. Only work from the add-in names its process text.
void LogCatastrophe(JobContext *job, NOTEHANDLE note) {
    if (job->from_addin)
        AddInLogMessageText("%s: Catastrophic error while processing email. Process handling %s aborted.", 257,
                            gProgramName, job->process_text);
    else
        AddInLogMessageText("%s: Catastrophic error while processing email. Process aborted.", 257, gProgramName);
    // One buffer serves both items in turn, so each must be logged before the next is read. Texts
    // are cut to fit 80 bytes, and an empty one is replaced by a placeholder.
    char text[81];
    NSFItemGetText(note, "From", text, sizeof text);
    AddInLogMessageText("[INF]From: %s", 0, text[0] ? text : "<Unknown sender>");
    NSFItemGetText(note, "Subject", text, sizeof text);
    AddInLogMessageText("[INF]Subject: %s", 0, text[0] ? text : "<Unknown subject>");
    char unid[ZV_UNID_TEXT_SIZE];
    AddInLogMessageText("[INF]UNID: %s", 0, ZVNoteUnidText(note, unid));
}

// Logs why a mail is passed over (at debug level 4) and returns 0.
STATUS Skip(JobContext *job, const char *format, const char *unid) {
    if (job->debug_level > 3) AddInLogMessageText(format, 0, gProgramName, unid);
    // A mail passed over counts as success: unless skip_mail has been set, ProcessZuvoLinksLogic
    // goes on to return 1 and rendering continues with the links as they are.
    return NOERROR;
}

// A stamp written by another process less than five minutes ago stops the mail; an older
// one is removed.
bool RecentlyStamped(NOTEHANDLE note) {
    if (!Present(note, "ZuvoLinksStamp")) return false;
    TIMEDATE stamp{}, now{};
    if (NSFItemGetTime(note, "ZuvoLinksStamp", &stamp)) {
        OSCurrentTIMEDATE(&now);
        const LONG age = TimeDateDifference(&now, &stamp);
        // Ages from 1 to 299 seconds stop the mail. An age of 0, a negative one, 300 or more, and
        // a stamp that cannot be read as a time all fall through to the delete below.
        if (age >= 1 && age < kStampSeconds) return true;
    }
    NSFItemDelete(note, "ZuvoLinksStamp", 14);
    return false;
}

}  // namespace

// A limit of 0 means no limit. Otherwise the limit itself is still allowed: with a limit of 10,
// count 10 gives 0 and count 11 gives 1.
int check_doc_link_limit(JobContext *job, DWORD count) {
    const PreloadContext *settings = ZVJobSettings(job);
    const DWORD limit = settings ? settings->doclink_limit : 0;
    if (job && job->debug_level > 3)
        AddInLogMessageText("%s: Doclink Limit: %d. Actual Doclink #%d", 0, gProgramName, static_cast<int>(limit),
                            static_cast<int>(count));
    return limit != 0 && limit < count ? 1 : 0;
}

// Only a numeric result of 0 excludes a mail. An empty formula, one that does not compile, a
// failed evaluation and a result of another type all leave the answer at 1, so a mistake in the
// setting does not stop processing.
int check_match_formula(JobContext *, NOTEHANDLE note, const char *formula) {
    if (!formula || !formula[0]) return 1;
    FORMULAHANDLE compiled = NULLHANDLE;
    WORD length = 0;
    // The compiler takes the length as a WORD, so the formula is measured up to 65,535 bytes at
    // most, which keeps the cast from wrapping.
    if (NSFFormulaCompile(nullptr, 0, formula, static_cast<WORD>(strnlen(formula, 0xFFFF)), &compiled, &length,
                          nullptr, nullptr, nullptr, nullptr, nullptr))
        return 1;
    int match = 1;
    HCOMPUTE compute = nullptr;
    // Compute works on the locked bytes of the compiled formula, so the lock is held until
    // NSFComputeStop has run; unlocking comes after it and freeing last.
    const void *bytes = length ? OSLockObject(compiled) : nullptr;
    if (bytes && NSFComputeStart(0, bytes, &compute) == NOERROR) {
        DHANDLE result = NULLHANDLE;
        WORD resultLength = 0;
        if (NSFComputeEvaluate(compute, note, &result, &resultLength, nullptr, nullptr, nullptr) == NOERROR && result) {
            const BYTE *value = static_cast<const BYTE *>(OSLockObject(result));
            WORD type = 0;
            double number = 1;
            // A result starts with its type word, and the value follows at once for a number
            // (offset 2) or after the two counts of a list header (offset 6). Values are copied
            // out with memcpy because these offsets do not suit the alignment of a double.
            if (value && resultLength >= 2) std::memcpy(&type, value, sizeof type);
            // A number, or a number list whose first value is 0, is no match.
            const size_t at = type == TYPE_NUMBER ? 2 : type == TYPE_NUMBER_RANGE ? 6 : 0;
            // The length must cover the whole double: 10 bytes for a number, 14 for a list. A
            // shorter result, such as an empty list, stays a match.
            if (at && resultLength >= at + sizeof number) {
                std::memcpy(&number, value + at, sizeof number);
                if (number == 0) match = 0;
            }
            // The evaluated result belongs to this function: it is unlocked first and then freed.
            OSUnlockObject(result);
            OSMemFree(result);
        }
        NSFComputeStop(compute);
    }
    if (bytes) OSUnlockObject(compiled);
    OSMemFree(compiled);
    return match;
}

// The tests run in a fixed order and the first that applies ends the work with status 0. Only a
// mail that passes them all has its Body rewritten, and NDL files are attached after that.
STATUS replace_links_in_note(JobContext *job, NOTEHANDLE note) {
    PreloadContext *settings = ZVJobSettings(job);
    if (!job || !settings) return ZV_ERR_BAD_RICH_TEXT;
    job->first_pass_link_count = 0;
    // Read for every mail, so that a change applies to the next one.
    settings->doclink_limit = static_cast<DWORD>(OSGetEnvironmentLong("ZUVODocLinkLimit"));
    // The casts to WORD keep the low 16 bits of a setting, so a value of 65,536 would count as 0.
    settings->doclink_preserve = static_cast<WORD>(OSGetEnvironmentLong("ZUVODocLinkPreserve"));
    settings->excluded_doclink_preserve = static_cast<WORD>(OSGetEnvironmentLong("ZUVOExcludedDocLinkPreserve"));
    settings->skip_no_links_item = static_cast<WORD>(OSGetEnvironmentLong("ZUVOSkipNoLinksItem"));

    char unid[ZV_UNID_LONG_TEXT_SIZE];
    ORIGINATORID oid{};
    NSFNoteGetInfo(note, _NOTE_OID, &oid);
    get_unid_text(&oid.File, &oid.Note, unid, 1, 0);

    if (settings->skip_no_links_item && !Present(note, "$Links"))
        return Skip(job, "%s: Not processing %s because it has no $Links item", unid);
    // Texts left in the job by an earlier mail must go before the rewrite, because the attaching
    // step works on whatever the job keeps and would add them to this note.
    ZVReleaseNdlTexts(job);
    job->first_ndl_number = FirstAppropriateLinkNo(note);
    // RecentlyStamped also deletes a stamp that no longer counts, so the order of the operands
    // matters: during MIME rendering the stamp is neither tested nor touched. In other cases an
    // old stamp is gone even if a later test passes the mail over.
    if (!mime_rendering && RecentlyStamped(note))
        return Skip(job, "%s: Not processing %s because ZUVOStampDate already set", unid);
    if (BodyType(note) == TYPE_MIME_PART) return Skip(job, "%s: Not processing %s because already MIME", unid);
    if (!check_match_formula(job, note, settings->limit_usage_formula))
        return Skip(job, "%s: Not processing %s because did not match ZUVOLimitUsage formula", unid);
    if (check_for_existing_ndl_files(job, note))
        return Skip(job, "%s: Not processing %s because of existing NDL files", unid);

    if (job->debug_level > 2) {
        DBHANDLE db = NULLHANDLE;
        NSFNoteGetInfo(note, _NOTE_DB, &db);
        char path[MAXPATH + 1] = "";
        NSFDbPathGet(db, path, nullptr);
        AddInLogMessageText("%s: processing %s in '%s'", 0, gProgramName, unid, path);
    }
    // A note without Body is no error: the status stays 0 and the steps after it still run.
    STATUS status = Present(note, "Body") ? ProcessRichTextFieldZV(job, note, "Body") : NOERROR;
    if (status && status != ZV_ERR_BAD_RICH_TEXT) AddInLogMessageText("%s: Error replacing links", status, gProgramName);
    // Attaching waits for a clean rewrite, so a failed one adds no NDL files to the note.
    if (!status && (settings->doclink_type & ZV_LINK_NDL)) append_attachments_to_note(job, note);
    ZVReleaseNdlTexts(job);  // texts not attached go with the mail they were made for
    if (job->debug_level > 2) AddInLogMessageText("%s: exiting with %u", 0, gProgramName, static_cast<unsigned>(status));
    return status;
}

// Returns 0 where rendering must stop: no job, a database outside the limit, a held or skipped
// mail, or an exception. Without settings, or with a link type of 0, there is nothing to replace,
// so it returns 1 and leaves *result alone.
WORD ProcessZuvoLinksLogic(DBHANDLE db, NOTEHANDLE note, const char *processName, int *result, int fromAddIn,
                           int onOpen, JobContext *job) {
    if (!job) return 0;
    debug = static_cast<WORD>(OSGetEnvironmentLong("ZUVODebug"));
    const PreloadContext *settings = ZVJobSettings(job);
    if (!settings || settings->doclink_type == 0) return 1;
    // The note's own database, whatever the caller passed.
    NSFNoteGetInfo(note, _NOTE_DB, &db);
    try {
        if (!InLimitedDatabases(db)) return 0;
        // Only the mail-event path may hold a mail. The add-in is the one that works off held
        // mail, so holding it again from there would keep it from being finished.
        if (!fromAddIn && !onOpen && MustHold(*settings, note)) {
            stop_mail_in_mailbox(job, note, 1135);
            if (debug > 1)
                AddInLogMessageText("%s: Stopped for processing by MsgProc in '%s'", 0, gProgramName,
                                    processName ? processName : "");
            return 0;
        }
        // These fields describe one mail and are cleared before each rewrite, or a skip from the
        // previous mail would stop this one. The skipped counter is left to add up across mails.
        job->skip_mail = 0;
        job->stored_images = 0;
        job->bitmaps = 0;
        const STATUS status = replace_links_in_note(job, note);
        if (job->debug_level > 1)
            AddInLogMessageText("After replace_links_in_note with skip_note=%d", status,
                                static_cast<int>(job->skip_mail));
        // The outcome hangs on skip_mail; the status above is only logged.
        if (job->skip_mail) {
            ++job->skipped;
            return 0;
        }
        if (result) *result = 1;
        return 1;
    } catch (...) {
        LogCatastrophe(job, note);
        // A mail already marked as skipped when the exception came is still counted, as on the
        // normal path.
        if (job->skip_mail) ++job->skipped;
        return 0;
    }
}
