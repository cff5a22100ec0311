// The application's process-wide values: the settings pointer, the debug and signal
// levels, the process kind and the names at the head of log lines.
#include "app/context.h"

PreloadContext *CtxPreload_ = nullptr;
WORD debug = 0;
LONG signal_level = 0;
char stored_zuvoclient[256] = "";
WORD zuvo_enabled = 0;
WORD zuvojournal_override = 0;
WORD zuvosametime_override = 0;
const char *gProgramName = "ZuvoLinks MsgProc";
const char *gProgramShort = "ZVMsgProc";
int gProgramIsLibrary = 0;
int mime_rendering = 1;

void ZVSetProgramKind(int library) {
    gProgramIsLibrary = library ? 1 : 0;
    gProgramName = library ? "ZuvoLinks Kalvex" : "ZuvoLinks MsgProc";
    gProgramShort = library ? "ZVKalvex" : "ZVMsgProc";
}

PreloadContext *ZVJobSettings(const JobContext *job) {
    return job && job->preload ? job->preload : CtxPreload_;
}
