// A converted message stored in its note as the platform keeps Internet mail: the items
// "MIME_Version" and "$MessageID", the rich-text body replaced by one MIME part item per
// part (mime_parts.h), and the markers "$NoteHasNativeMIME", "$MsgTrackFlags" and
// "$MIMETrack" at the end. The note is changed in memory; saving it is the caller's.
#pragma once

#include <stddef.h>

#include "toolkit/session/session.h"
#include "zvp/types.h"

// Room for a message id and for a "$MIMETrack" text.
constexpr size_t MIME_MESSAGE_ID_SIZE = 384;
constexpr size_t MIME_TRACK_SIZE = 512;

// Host part of journal-report message ids: names no real host.
#define MIME_JOURNAL_ID_DOMAIN "journal-report.zuvolinks.invalid"

ZVP_BEGIN_DECLS

// Replaces "MIME_Version" by an RFC 822 text item "MIME-Version: 1.0" (summary). The
// append's status.
STATUS ReplaceMimeVersionItem(NOTEHANDLE note);

// Fills the session's internet domain when it is empty or not looked up yet: NOTES.INI
// ZUVOInternetDomain, else the mail server's Internet host name. Left as it was when
// neither is known. The host name is looked up in the directory once and kept for the
// process, found or not, until ForgetServerHostName.
void PrepareInternetDomain(ZADLsiSession *session);
// The server's host name is looked up again when next needed (a monitor's new cycle).
void ForgetServerHostName(void);

// The message id of a conversion of the note, "<OF...-ON....@domain>", into out (size
// bytes): the note's originator id and a stamp of this call, unique per call. The domain
// is the session's internet domain, else NOTES.INI Domain, else "ZuvoLinks"; a journal
// report (envelopeMode non-zero) uses MIME_JOURNAL_ID_DOMAIN.
void FormatMimeMessageId(ZADLsiSession *session, NOTEHANDLE note, int envelopeMode, char *out, size_t size);

// Prepares the internet domain, then writes "$MessageID" (summary text) when envelopeMode
// or regenerate is set or the note has none. 0 when the item stays; else the set status.
STATUS ReplaceMessageIdItem(ZADLsiSession *session, NOTEHANDLE note, int envelopeMode, int regenerate);

// The steps before the first part: "MIME_Version", "$MessageID", then, unless keepBody
// (header-cache mode), the body item bodyName is deleted. The caller marks its item's
// container as MIME. Returns 0 once the body is deleted, else the "MIME_Version" status; a
// "MIME_Version" that cannot be written leaves the body where it was.
STATUS BeginNativeMimeItems(ZADLsiSession *session, NOTEHANDLE note, const char *bodyName, int envelopeMode,
                            int regenerate, int keepBody);

// The "$MIMETrack" text: "Itemized by <product> [in '<ProcName=>'] [on <user>] at <time>".
void FormatMimeTrack(const char *properties, char *out, size_t size);

// The markers of a finished in-place conversion: "$NoteHasNativeMIME" "1",
// "$MsgTrackFlags" "0" and, unless MimeTrack= is in properties, "$MIMETrack". The status
// of the last item set.
STATUS WriteNativeMimeMarkers(NOTEHANDLE note, const char *properties);

ZVP_END_DECLS
