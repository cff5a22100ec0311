/* Add-in task runtime: start-up, status lines, console log, idling and termination. */
#ifndef ZVP_ADDIN_H
#define ZVP_ADDIN_H

#include "zvp/types.h"

ZVP_BEGIN_DECLS

/* The program's entry, called by the layer's start-up `main` (see ZVPInitialize). The
 * process ends with exit status 0 when it returns 0, 2 when it returns ERR_BAD_ARGUMENT
 * (a command line it refused), else 1. */
STATUS AddInMain(HMODULE hModule, int argc, char *argv[]);
/* The program's answer to a command line that asks about the program only (its usage or
 * version), which a server never gives: the start-up asks it first, before it looks at
 * the settings. TRUE when it printed the answer (the process ends with status 0), FALSE
 * to start the task. */
BOOL AddInCommandLineInfo(int argc, char *argv[]);

ZVP_API void AddInQueryDefaults(HMODULE *retModule, DHANDLE *retStatusLine);
ZVP_API void AddInSetDefaults(HMODULE hModule, DHANDLE statusLine);
ZVP_API DHANDLE AddInCreateStatusLine(const char *taskName);
ZVP_API void AddInDeleteStatusLine(DHANDLE statusLine);
/* printf-style; kept as the current status of the default line. */
ZVP_API void AddInSetStatusText(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
/* One log line: the formatted text, and when ERR(status) != 0 ": " and the status text.
 * Goes to stderr and to log.txt in the data directory (or ZVPLogFile=) with a timestamp. */
ZVP_API void AddInLogMessageText(const char *fmt, STATUS status, ...) __attribute__((format(printf, 1, 3)));

/* TRUE once termination was requested (SIGTERM, SIGINT, SIGUSR1, a "<task>.stop" file
 * in the data directory, or the test hook). */
ZVP_API BOOL AddInShouldTerminate(void);
/* Sleeps up to ms milliseconds; TRUE at once when termination is requested. */
ZVP_API BOOL AddInIdleDelay(DWORD ms);
ZVP_API BOOL AddInIdle(void);

/* Layer start-up for programs built on it (the add-in start-up, the host, tools):
 * takes a "=PATH" NOTES.INI argument out of argv and exports it (absolute) as NOTES_INI
 * for the processes this one starts, names the task for the stop file, notes whether a
 * manager started it (ZVP_MANAGED_CHILD, which it takes out of the environment), and
 * installs the SIGTERM/SIGINT/SIGUSR1 handlers that request termination. */
ZVP_API void ZVPInitialize(int *argc, char **argv, const char *taskName);

/* The environment variable (any non-empty value) a task puts into the environment of the
 * children it starts and manages: such a child leaves the stop file alone. */
#define ZVP_MANAGED_CHILD "ZVP_MANAGED_CHILD"
/* The add-in start-up's care of the stop file, in a process no manager started: a stop
 * file found at start-up is an earlier run's, and one that ended the run (the task ends
 * after its children) has done its work; each is removed and the removal logged, so that
 * the next run is not stopped by it. */
ZVP_API void ZVPStopFileAtStart(void);
ZVP_API void ZVPStopFileAtEnd(void);
/* Closes what is still open (databases, notes). Called when the program ends. */
ZVP_API void ZVPTerminate(void);

ZVP_END_DECLS

#endif
