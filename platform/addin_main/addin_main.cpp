// The add-in start-up: what the server does before it calls a task's AddInMain.
#include <cstdio>
#include <string>

#include "zvp/addin.h"
#include "zvp/environment.h"
#include "zvp/status.h"

int main(int argc, char **argv) {
    std::string task = argc > 0 && argv[0] ? argv[0] : "zuvolinks";
    std::string base = task.substr(task.find_last_of('/') + 1);
    ZVPInitialize(&argc, argv, base.c_str());
    // A question about the program itself needs no settings and starts nothing.
    if (AddInCommandLineInfo(argc, argv)) return 0;
    // A server does not start its tasks without its settings. Said on stderr only: without
    // settings there is no data directory for the log.
    if (const char *problem = ZVPSettingsProblem()) {
        std::fprintf(stderr, "%s: not started: %s\n", base.c_str(), problem);
        ZVPTerminate();
        return 1;
    }
    ZVPStopFileAtStart();
    HMODULE module = 0;
    DHANDLE line = AddInCreateStatusLine(base.c_str());
    AddInSetDefaults(module, line);
    STATUS status = AddInMain(module, argc, argv);
    ZVPStopFileAtEnd();
    ZVPTerminate();
    // As the platform's other programs end: 2 for a command line the task refused, 1 for a
    // task that failed.
    if (status == NOERROR) return 0;
    return ERR(status) == ERR_BAD_ARGUMENT ? 2 : 1;
}
