/* The outputs of the per-mail driver besides the in-place conversion: the property text
 * it builds, per-mail export files and their names, the export and journal renderings,
 * forwarding and archive copies. Shared by app/mail_driver*.cpp and app/mail_outputs*.cpp. */
#ifndef ZV_APP_MAIL_OUTPUTS_H
#define ZV_APP_MAIL_OUTPUTS_H

#include <stddef.h>

#include <string>

#include "app/context.h"
#include "zvp/types.h"

class TavixRTItem;

#define ZV_MAIL_FILE_NAME_SIZE 48      /* 40 characters of the subject, extension, NUL */
#define ZV_ERR_PROPERTY_ROOM 263       /* a property did not fit the property buffer */

/* The property text of one call, written into the job's buffer of `capacity` bytes. A
 * part that does not fit whole is refused (nothing of it is written) and remembered. */
struct zv_property_text {
    char *buffer;
    size_t capacity;
    size_t length;
    int refused;                       /* 1 once a part was refused */
};

/* Starts the text over an existing buffer: length from its current contents. */
void ZVPropertyTextAttach(zv_property_text *text, char *buffer, size_t capacity);
/* Appends one formatted part whole, or refuses it; 0 or ZV_ERR_PROPERTY_ROOM. */
STATUS ZVPropertyAppend(zv_property_text *text, const char *format, ...) __attribute__((format(printf, 2, 3)));

/* Builds the property text of the job's mail from the start of text's buffer: the base
 * properties, ZUVOMIMEProperties, the export and journal properties of the job's mode.
 * 0, or ZV_ERR_PROPERTY_ROOM (logged) when a part was refused. */
STATUS ZVMailProperties(JobContext *job, zv_property_text *text);

/* The file name of a rendered mail from its Subject: at most 40 characters of letters,
 * digits, blanks and '-', others '_', "Email" for a subject with other characters, and
 * the export format's extension; "Email.eml" without a Subject. name holds
 * ZV_MAIL_FILE_NAME_SIZE bytes. */
void ZVMailFileName(NOTEHANDLE note, WORD exportFormat, char *name);
/* The name of a document's per-mail export file in the output directory, without its
 * extension: the run's namer gives each document (a database and a universal id) a name of
 * its own for the run, its file and the folder beside it: the 32 hex digits of its
 * universal id, or, for a second document of that id (another database's), the digits
 * and "-2" (logged with both databases). "" when no name is free (logged). */
std::string ZVExportFileName(JobContext *job, DBHANDLE db, const char *unid);
/* Export formats eml, htm and mht: opens "<directory><name>.eml" (".htm" for htm and mht;
 * the name ZVExportFileName gives the mail) as the job's output stream, its path without
 * extension in job->base_path; standard
 * output without a directory. 0, or 270 (ZV_ERR_FILE_IO, logged) with no stream; when the
 * folder takes no new file (EROFS, EACCES) it also sets job->output_folder_failed, which
 * ends the run. For the mbox and calendar streams it notes where the mail's output begins. */
STATUS ZVOpenExportFile(JobContext *job);
/* The end of one exported mail whose export ended with `status`: a line feed after an mbox
 * message; a per-mail file is closed (standard output is not) and forgotten. What was
 * written is checked: when the export failed, or a write, flush or close of its output
 * failed (a full disk), the mail's partial output is removed (its file, or its part of an
 * mbox file). Returns `status`, or 270 (ZV_ERR_FILE_IO, logged) when the output could not
 * be written. */
STATUS ZVFinishExportFile(JobContext *job, STATUS status);
/* The properties of an htm export: WrapMailFields, BasePathname, DefaultURLDirectory. */
STATUS ZVHtmlExportProperties(const JobContext *job, zv_property_text *properties);

/* Renders the bound item of a mail by the job's mode (export 5 or journal 11). mime: the
 * mail is already in MIME form (its own headers, charset "utf-8"); otherwise utf8 picks
 * the charset the driver chose and htmlHeader is its HTML part header. *item may be
 * replaced by a new item bound to the envelope's note. Returns the
 * rendering's status. */
STATUS ZVRenderMailOutput(JobContext *job, TavixRTItem **item, zv_property_text *properties, int mime, int utf8,
                          const char *htmlHeader);
/* Converts the item into MIME in place in its note's Body (the note is not saved); the
 * conversion's status. */
STATUS ZVConvertInPlace(JobContext *job, TavixRTItem *item, const zv_property_text *properties,
                        const char *htmlHeader, const char *textHeader, const char *format);
/* Forwards the mail to job->send_to through the router; the status (failures logged). */
STATUS ZVForwardMail(JobContext *job);
/* Saves a copy of the mail into job->target_db; the status. */
STATUS ZVArchiveMail(JobContext *job);

#endif
