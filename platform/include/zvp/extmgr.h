/* Extension Manager: a library registers handlers for platform events; the host program
 * raises the events before or after its own note operations and honours the results.
 * Registrations and recursion ids belong to the process. */
#ifndef ZVP_EXTMGR_H
#define ZVP_EXTMGR_H

#include <stdint.h>

#include "zvp/types.h"

/* Event ids. */
#define EM_NSFNOTEOPEN 5            /* after: DBHANDLE, NOTEID, WORD open flags, NOTEHANDLE * */
#define EM_NSFNOTECREATE 7          /* named only: never raised */
#define EM_NSFNOTEOPENBYUNID 10     /* after: DBHANDLE, UNID *, WORD open flags, NOTEHANDLE * */
#define EM_NSFNOTEOPENEXTENDED 64   /* after: DBHANDLE, NOTEID, DWORD open flags, DWORD, pointer, NOTEHANDLE * */
#define EM_MAILSENDNOTE 83          /* before: NOTEHANDLE, pointer (unused), flags, BOOL *processed */
#define EM_NSFNOTECOPY 128          /* named only: never raised */
#define EM_NSFNOTEUPDATEMAILBOX 164 /* before: NOTEHANDLE, update flags */
#define EM_JOURNALNOTE 223          /* named only: never raised */

/* EMRegister flags. */
#define EM_REG_BEFORE 0x0001
#define EM_REG_AFTER 0x0002
/* EMRECORD.NotificationType. */
#define EM_BEFORE 0
#define EM_AFTER 1

/* Flag values of the mail events' flag arguments (low 16 bits). */
#define EM_MAILSEND_SKIP 0x0400      /* EM_MAILSENDNOTE: the send is to be skipped */
#define EM_UPDATE_DELETING 0x8000    /* EM_NSFNOTEUPDATEMAILBOX: the note is being deleted */

/* The arguments of an event: a cursor over 64-bit slots the host fills, one slot per
 * argument (pointer-sized and 32-bit values alike). VARARG_GET reads the next one as
 * `type`; past the last it gives 0. Copy the VARARG to read the arguments again. */
typedef struct {
    const uint64_t *Slots;
    WORD Count;
    WORD Next;
} VARARG;
#define VARARG_GET(ap, type) ((type)(uintptr_t)((ap).Next < (ap).Count ? (ap).Slots[(ap).Next++] : 0))

typedef struct {
    WORD EId;              /* event id */
    WORD NotificationType; /* EM_BEFORE or EM_AFTER */
    STATUS Status;         /* the platform operation's status (after events) */
    VARARG Ap;             /* the event's arguments, in the order listed above */
} EMRECORD;

/* A handler's result: ERR_EM_CONTINUE (725, zvp/status.h) lets the platform carry out its
 * operation; any other value stops it and is reported to the caller (0: success without
 * carrying it out). */
typedef STATUS (*EMHANDLER)(EMRECORD *record);

ZVP_BEGIN_DECLS

/* A new recursion id per call. Fails (ERR_EM_REGISTER) only by test hook. */
ZVP_API STATUS EMCreateRecursionID(WORD *retId);
/* Registers `handler` for the event before (EM_REG_BEFORE) and/or after (EM_REG_AFTER) the
 * platform acts. An unknown event id, flags without either bit, a missing handler or a
 * recursion id EMCreateRecursionID did not give: ERR_EM_REGISTER. */
ZVP_API STATUS EMRegister(WORD eventId, DWORD flags, EMHANDLER handler, WORD recursionId, HANDLE *retRegistration);
/* Unknown or already removed registration: ERR_INVALID_HANDLE. */
ZVP_API STATUS EMDeregister(HANDLE registration);

/* ---- The host side (the host program and tests; product code never calls these) ---- */

/* Raises an event: every handler registered for it with the matching timing is called in
 * registration order, each with a fresh cursor over args. Before the operation, the first
 * result other than ERR_EM_CONTINUE ends the chain and is returned; after it, every handler
 * is called and the last result other than ERR_EM_CONTINUE is returned. No handler:
 * ERR_EM_CONTINUE. Handlers may run on several threads at once. An event raised on a
 * thread that is already running a handler calls nothing (ERR_EM_CONTINUE), so an
 * operation a handler performs never raises events again. */
ZVP_API STATUS ZVPEMRaise(WORD eventId, WORD notificationType, STATUS status, const uint64_t *args, WORD argCount);
/* Registrations for an event (either timing). */
ZVP_API DWORD ZVPEMRegistrations(WORD eventId);

ZVP_END_DECLS

#endif
