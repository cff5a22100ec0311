/* Test hooks of the platform layer. Tests and tools only: product code never calls these. */
#ifndef ZVP_TESTHOOKS_H
#define ZVP_TESTHOOKS_H

#include "zvp/types.h"

ZVP_BEGIN_DECLS

/* Memory: the n-th allocation from now (1 = the next one) fails with ERR_MEMORY; 0 disarms. */
ZVP_API void ZVPTestFailAllocation(DWORD n);
/* Allocations still to go before the armed failure (0 once it has happened, or disarmed):
 * tells a test whether the code under test reached the failure. */
ZVP_API DWORD ZVPTestPendingAllocationFailure(void);
/* Number of live memory handles (for leak checks in tests). */
ZVP_API DWORD ZVPTestLiveMemoryHandles(void);

/* Log: every AddInLogMessageText line (without timestamp) goes to `capture` as well;
 * NULL removes it. */
typedef void (*ZVPLogCapture)(const char *line, void *ctx);
ZVP_API void ZVPTestCaptureLog(ZVPLogCapture capture, void *ctx);

/* Add-in runtime: request (or clear) termination as a signal would. */
ZVP_API void ZVPTestRequestTermination(BOOL request);
/* Add-in runtime: with pass set, AddInIdleDelay returns at once (as after its wait), so that a
 * test runs a task's idle cycles without the time they wait. */
ZVP_API void ZVPTestIdleDelaysPass(BOOL pass);

/* Time: fix the clock (NULL: real clock again) and the process time zone
 * (zone in the platform's convention: hours west of UTC, minutes in the hundreds). */
ZVP_API void ZVPTestFixClock(const TIMEDATE *now);
ZVP_API void ZVPTestSetTimeZone(int zone, BOOL dst);
ZVP_API void ZVPTestClearTimeZone(void);

/* Attachments: the n-th attach / extract call from now fails with `status`; 0 disarms. */
ZVP_API void ZVPTestFailAttach(DWORD n, STATUS status);
ZVP_API void ZVPTestFailExtract(DWORD n, STATUS status);
/* Objects: the n-th NSFDbAllocObject call from now fails with `status`, allocating
 * nothing; 0 disarms. */
ZVP_API void ZVPTestFailAllocObject(DWORD n, STATUS status);
/* Objects: the n-th NSFDbReadObject call from now fails with `status`, reading nothing
 * (as a read of a store that changed under it fails); 0 disarms. */
ZVP_API void ZVPTestFailReadObject(DWORD n, STATUS status);
/* Fragment size of NSFNoteExtractWithCallback (0: the default 16,384). */
ZVP_API void ZVPTestSetExtractFragmentSize(DWORD size);

/* Items: the n-th NSFItemAppend or NSFItemCopy call from now fails with `status`,
 * appending nothing; 0 disarms. */
ZVP_API void ZVPTestFailItemAppend(DWORD n, STATUS status);
/* How many NSFItemAppend or NSFItemCopy calls the armed failure still waits for: 0 once it
 * fired (or when none is armed). */
ZVP_API DWORD ZVPTestPendingItemAppendFailure(void);

/* Notes: every NSFNoteOpenExt and NSFNoteOpenByUNID of the note `id` from now fails with
 * `status` (NSFNoteOpen, which the layer's own views, searches and design look-ups use,
 * still reads it); an id or a status of 0 disarms. */
ZVP_API void ZVPTestFailNoteOpen(NOTEID id, STATUS status);
/* Notes: the n-th NSFNoteUpdate call from now fails with `status`, writing nothing;
 * 0 disarms. */
ZVP_API void ZVPTestFailNoteUpdate(DWORD n, STATUS status);
/* How many NSFNoteUpdate calls the armed failure still waits for: 0 once it fired (or when
 * none is armed). */
ZVP_API DWORD ZVPTestPendingNoteUpdateFailure(void);
/* Notes: the n-th NSFNoteDelete / NSFDbCopyNote call from now fails with `status`,
 * deleting or copying nothing; 0 disarms. */
ZVP_API void ZVPTestFailNoteDelete(DWORD n, STATUS status);
ZVP_API void ZVPTestFailDbCopyNote(DWORD n, STATUS status);

/* Databases: the NSFDbOpen and NSFDbOpenExtended calls so far in this process that named
 * the database at `path` (a path as those calls take it), whether or not they opened it. */
ZVP_API DWORD ZVPTestDbOpenCount(const char *path);
/* Directory: the NAMELookup2 calls so far in this process (the directory stays open between
 * them, so its opens do not count look-ups). */
ZVP_API DWORD ZVPTestNameLookupCount(void);
/* Notes: the items passed over or found so far in this process by the searches for an item
 * by name (NSFItemInfo, NSFItemInfoNext and the calls that read an item by its name). */
ZVP_API DWORD ZVPTestItemsVisited(void);

/* Databases: the listings of a database's notes so far in this process that read every note,
 * documents included (a search for documents, or for design notes in a file without the index
 * of design notes); a search of design notes alone reads those and is not counted. */
ZVP_API DWORD ZVPTestStoreListings(void);

/* Databases: the system calls the stores have made so far in this process (the storage's
 * own, and the stores' checks of a file's identity and log): a read's cost, counted. */
ZVP_API DWORD ZVPTestStoreSystemCalls(void);

/* Handles: the slots of the handle table looked at so far in this process by the look-ups,
 * insertions and removals of handles: their cost, counted. */
ZVP_API DWORD ZVPTestHandleProbes(void);
/* Handles: the handles of every kind live now (memory, databases, notes, items, ...). */
ZVP_API DWORD ZVPTestLiveHandles(void);

/* Databases: runs the storage's integrity check on a database file and writes its first
 * line ("ok" for a sound file) into result. */
ZVP_API STATUS ZVPTestCheckDatabase(const char *path, char *result, WORD resultSize);

/* Databases: `look` is called after each look of the stores at a database file or a file
 * beside it (its log), with the path looked at and whether a file was there, in the thread
 * that looked; NULL removes it. A test acts there (another process opening or closing the
 * database) at an exact point of an open or a read. */
typedef void (*ZVPStoreLook)(const char *path, BOOL found, void *ctx);
ZVP_API void ZVPTestWatchStoreLooks(ZVPStoreLook look, void *ctx);

/* Views: entries returned per NIFReadEntries call at most (0: the default 1,000). */
ZVP_API void ZVPTestSetReadEntriesPageSize(DWORD size);

/* Compound text: the n-th call of the named function ("CompoundTextCreate",
 * "CompoundTextAddRenderedNote", "CompoundTextClose") fails with `status`. */
ZVP_API void ZVPTestFailCompoundText(const char *function, DWORD n, STATUS status);

/* Script compile (NSFNoteLSCompile) fails with `status` when non-zero. */
ZVP_API void ZVPTestFailLSCompile(STATUS status);
/* Number of NSFNoteLSCompile calls the layer has accepted in this process. */
ZVP_API DWORD ZVPTestLSCompileCount(void);

/* Formulas: smaller evaluation bounds, the nodes evaluated in one run and its work units
 * (0 keeps that bound's default). */
ZVP_API void ZVPTestSetFormulaLimits(DWORD maxSteps, DWORD maxWork);

/* Extension Manager: the next EMRegister / EMCreateRecursionID fails when set. */
ZVP_API void ZVPTestFailEMRegister(BOOL fail);
/* Extension Manager: the n-th EMRegister call from now (1 = the next) fails; 0 disarms. */
ZVP_API void ZVPTestFailEMRegisterCall(DWORD n);

ZVP_END_DECLS

#endif
