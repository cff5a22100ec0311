/* Which documents a batch run hands to the per-mail driver: bodies already in MIME,
 * calendar items, Sametime items, drafts and (in a calendar export) other forms are passed
 * over and counted by reason. Also the time-zone list of calendar exports. */
#include <string.h>
#include <strings.h>

#include "app/mail_driver.h"
#include "app/run_job.h"
#include "render/mime/ics_timezones.h"
#include "zvp/environment.h"
#include "zvp/item.h"
#include "zvp/status.h"

namespace {

const char *const kCalendarForms[] = {"Task", "Appointment", "Notice", "TaskNotice", "(ReplyNotice)"};

bool is_calendar_item(NOTEHANDLE note, const char *form) {
    if (NSFItemIsPresent(note, "CalendarDateTime", 16)) return true;
    for (const char *name : kCalendarForms)
        if (strcasecmp(form, name) == 0) return true;
    return false;
}

/* The Body item is rich text or plain text (not yet MIME). */
bool body_is_not_mime(NOTEHANDLE note) {
    WORD type = 0;
    if (NSFItemInfo(note, "Body", 4, NULL, &type, NULL, NULL) != NOERROR) return false;
    return type == TYPE_COMPOSITE || type == TYPE_TEXT || type == TYPE_TEXT_LIST;
}

bool has_body(NOTEHANDLE note) { return NSFItemIsPresent(note, "Body", 4) != FALSE; }

int skip(JobContext *job, DWORD *reason) {
    ++*reason;
    ++job->skipped;
    return 1;
}

}  // namespace

void zv_read_subject(NOTEHANDLE note, char *subject) {
    if (NSFItemGetText(note, "Subject", subject, ZV_SUBJECT_SIZE) == 0) strcpy(subject, "<No Subject Found>");
}

int zv_body_is_mime(NOTEHANDLE note) {
    WORD type = 0;
    return NSFItemInfo(note, "Body", 4, NULL, &type, NULL, NULL) == NOERROR && type == TYPE_MIME_PART;
}

int filter_out_document(JobContext *job, NOTEHANDLE note) {
    if (job == NULL || note == NULLHANDLE) return 1;
    char form[80];
    NSFItemGetText(note, "Form", form, sizeof form);
    const bool calendar = is_calendar_item(note, form);
    if (job->job_mode <= 4) {
        // A document without a Body has nothing to convert; it is skipped, but it is not
        // in MIME, so no reason of the breakdown claims it.
        if (!has_body(note)) {
            ++job->skipped;
            return 1;
        }
        if (!body_is_not_mime(note)) return skip(job, &job->already_mime);
        return 0;
    }
    if (job->job_mode != ZV_JOB_EXPORT) return 0;
    if (calendar && OSGetEnvironmentLong("ZUVOIncludeCalendarMsgs") == 0) return skip(job, &job->calendar_items);
    // The driver writes no calendar data for other forms: they are skipped here, so that
    // the run counts only what it exported.
    if (job->export_format == ZV_EXPORT_ICS && form[0] && !ZVIsCalendarExportForm(form))
        return skip(job, &job->not_calendar_entries);
    if ((strcasecmp(form, "STMeeting") == 0 || strcasecmp(form, "STOnlineDialog") == 0) &&
        OSGetEnvironmentLong("ZUVOIncludeSametimeMsgs") == 0)
        return skip(job, &job->sametime_items);
    if (!calendar) {
        char posted[80];
        if (NSFItemConvertToText(note, "PostedDate", posted, sizeof posted, ';') == 0) {
            if (OSGetEnvironmentLong("ZUVOIncludeDraftMsgs") == 0) return skip(job, &job->drafts);
            job->draft_flag = 1;
        }
    }
    return 0;
}

STATUS AddToICSTimeZones(JobContext *job) {
    char name[ICS_ZONE_NAME_SIZE];
    if (!GetICSTimeZoneName(job->note, name)) return NOERROR;
    if (FindICSTimeZone(job->note, job->timezone_list) != NULL) return NOERROR;
    timezone_ics_info *zone = GenerateICSTimeZone(job->session, job->db, job->note);
    if (zone == NULL) return NOERROR;
    memcpy(zone->name, name, sizeof zone->name);
    zone->next = job->timezone_list;
    job->timezone_list = zone;
    return NOERROR;
}
