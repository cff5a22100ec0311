/* The Extension Manager library: its entry, the hook table and process-wide switches,
 * the event handler, and the rendering of notes opened by web processes. */
#ifndef ZV_HOOK_HOOK_H
#define ZV_HOOK_HOOK_H

#include "app/context.h"
#include "zvp/extmgr.h"
#include "zvp/types.h"

#define ZV_FORCE_RC_DEFAULT 725        /* the platform's "carry on" status */
#define ZV_HOLD_TAG_JOURNALING 1589    /* hold code: journaling override */
#define ZV_HOLD_TAG_MSGSTORE 1608      /* hold code: message-store copy */
#define ZV_ERR_NOT_RICH_TEXT 14409     /* the body holds content the toolkit cannot take */
#define ZV_EVENT_LABEL_SIZE 256

/* One row of the hook table; a row whose name is NULL ends it. */
struct zv_hook_row {
    WORD event_id;
    WORD flags;                        /* EM_REG_BEFORE or EM_REG_AFTER */
    HANDLE registration;               /* written by EMRegister */
    const char *name;
};

ZVP_BEGIN_DECLS

extern zv_hook_row ExtensionHookTable[];
extern DWORD gHooksRegistered;         /* 1 once MainEntryPoint has run */
extern LONG force_rc;                  /* what the handler returns when the platform is to go on */
extern WORD inotes_rendering;          /* web-mail rendering switch */
extern WORD inbound_rendering;         /* always 0: inbound mail is not rendered */
extern int web_server;                 /* 0 in a client process, else 1 */
extern int gProcessRecognised;         /* the process kind was recognised at the entry */
extern EMHANDLER gHandlerProc;
extern WORD gRecursionID;

/* The library's entry: names the process, reads its switches, registers the handler and
 * creates the session and settings. Acts on its first call only; 0 or the failed
 * registration's status. */
STATUS MainEntryPoint(void);
/* 1 when row index of the hook table is registered in this process; sets web_server. */
int ValidRegisterEntry(int index);
/* Registers row index when it fits the process: 0 or the platform's status. */
STATUS RegisterEntry(int index);
/* Removes row index's registration when it fits the process: 0 or the platform's status. */
STATUS DeregisterEntry(int index);
/* Removes the hooks and deletes the session of a recognised process. */
void CleanUp(void);
/* The running executable's path into buffer (size bytes): 1, or 0 with an empty buffer. */
int GetNameOfProcess(char *buffer, int size);

/* The handler of every registered event. */
STATUS EMHandlerProc(EMRECORD *record);

/* 1 when the opened note is a mail document outside a mail box that is worth converting. */
int NoteIsZuvoLinksNeeded(DBHANDLE db, NOTEHANDLE note, const char *processKind);
/* Converts a note a web process opened into MIME in memory; 14409 when its body cannot be
 * taken, else 0. processKind is a writable ZV_EVENT_LABEL_SIZE buffer. */
STATUS ProcessOpenEvent(JobContext *job, DBHANDLE db, NOTEHANDLE note, char *processKind, int webServer,
                        DWORD openFlags);
/* 1 when @IsDocBeingEdited is true for the note (or does not give a number), else 0. */
int check_is_doc_being_edited(NOTEHANDLE note);
/* Forgets which mails this process has copied into a message store on opening them. */
void ZVForgetOpenCopies(void);

ZVP_END_DECLS

#endif
