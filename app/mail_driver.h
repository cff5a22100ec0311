/* The per-mail rendering driver: turns one mail into its MIME form, in place in the note
 * (monitor, conversion runs, the hook library), into export files or into a journal
 * record, and then stamps, saves, forwards or archives it. */
#ifndef ZV_APP_MAIL_DRIVER_H
#define ZV_APP_MAIL_DRIVER_H

#include "app/context.h"
#include "zvp/types.h"

#define ZV_ERR_DRIVER_REFUSED 257      /* the doclink step refused the mail */
#define ZV_ERR_DRIVER_TERMINATE 673    /* the platform asked the task to terminate */

ZVP_BEGIN_DECLS

/* Renders the job's mail (job->db, job->note) by the job's mode. Returns 257 when the
 * doclink step refuses the mail, 673 when the task must terminate, else the status of
 * the last step that recorded one (0 when the mail was converted and saved). */
STATUS process_one_document(JobContext *job);
/* 1 with the form note opened into *formNote and the custom-form database left open in
 * job->customform_db when a custom-form database holds the form; 0 otherwise. */
int CustomFormExists(JobContext *job, NOTEHANDLE *formNote, const char *formName);

ZVP_END_DECLS

#endif
