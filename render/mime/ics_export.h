// iCalendar export of a calendar note (appointment, to-do, journal entry): one component
// with its dates, title, attendees, categories, descriptions, location and identifiers,
// optionally preceded by the VCALENDAR head and the zone's VTIMEZONE block and followed by
// "END:VCALENDAR". Used by the item's batch export (one file, many notes) and by the MIME
// writer for the text/calendar part of an invitation.
#pragma once

#include <stdio.h>

#include "render/mime/ics_timezones.h"
#include "zvp/types.h"

class TavixRTItem;
class ZADLsiSession;

// Calendar kinds: the component written.
#define ICS_KIND_NONE 0   // no BEGIN:/END: component lines, the properties still
#define ICS_KIND_EVENT 1  // VEVENT; METHOD:REQUEST in the head
#define ICS_KIND_TODO 2   // VTODO
#define ICS_KIND_JOURNAL 3

// The calendar text did not fit the caller's buffer (it was cut at a whole byte and ends
// with a NUL).
#define ICS_STATUS_NO_ROOM 257

ZVP_BEGIN_DECLS

// The kind of the note's form ("Form", else the database's default form; case ignored):
// "Task" and "TaskNotice" 2, "Appointment" and "Notice" 1, "JournalEntry" 3, others 0.
WORD ICSCalendarKind(NOTEHANDLE note, DBHANDLE db);

// Writes the calendar of the item's note.
//   buffer, size: a caller buffer (the text starts there, lines end "\r\n", NUL-terminated,
//                 never past size bytes) used when no FILE is given;
//   file:         with a FILE, lines end "\n" and the text goes to the FILE;
//                 with neither, the text stays in the session's text buffer (text_length);
//   kind:         ICS_KIND_*; properties: read for "AttachmentLinks=" and handed to the
//                 HTML description (not changed);
//   firstBlock:   when non-zero the VCALENDAR head is written and the flag cleared;
//   attachments:  with a FILE, the note's attachments and images go in as ATTACH lines;
//   zones:        a caller's zone list (each zone's block is written by the first component
//                 that uses it); NULL: the note's zone is described in this component;
//   close:        "END:VCALENDAR" follows the component.
// Returns the failure of the system met reading an attachment (ExportAttachmentsToICS),
// else the status of the last step that gives one: a time written in the platform's
// text form (its conversion's status), each attendee's address look-up (0 when the
// directory knew the name), a description render that failed; ICS_STATUS_NO_ROOM when the
// caller's buffer was too small; 263 when no memory was left.
STATUS ExportICS(TavixRTItem *item, char *buffer, DWORD size, FILE *file, WORD kind, const char *properties,
                 int *firstBlock, int attachments, timezone_ics_info *zones, int close);

// ATTACH lines (Base64) to the FILE for the images of the item's loaded records and one
// per kind of link icon its links need. Images inside attachment hotspots (the
// attachments' icons) only when attachmentLinks is set. Always 0.
STATUS ExportImagesToICS(TavixRTItem *item, FILE *file, int attachmentLinks);

// One ATTACH line (Base64) per file attachment of the note, to the FILE. 0, or the first
// failure of the system (RenderSystemFailure) met reading an attachment: the attachment's
// line is then not whole.
STATUS ExportAttachmentsToICS(ZADLsiSession *session, NOTEHANDLE note, FILE *file);

ZVP_END_DECLS
