// The add-in start-up: what the server does before it calls a task's AddInMain.
#include <libgen.h>

#include <cstring>
#include <string>

#include "zvp/addin.h"
#include "zvp/environment.h"
#include "zvp/status.h"

int main(int argc, char **argv) {
    std::string task = argc > 0 && argv[0] ? argv[0] : "zuvolinks";
    std::string base = task.substr(task.find_last_of('/') + 1);
    ZVPInitialize(&argc, argv, base.c_str());
    // A server does not start its tasks without its settings.
    if (const char *problem = ZVPSettingsProblem()) {
        AddInLogMessageText("%s: not started: %s", 0, base.c_str(), problem);
        ZVPTerminate();
        return 1;
    }
    HMODULE module = 0;
    DHANDLE line = AddInCreateStatusLine(base.c_str());
    AddInSetDefaults(module, line);
    STATUS status = AddInMain(module, argc, argv);
    ZVPTerminate();
    // As the platform's other programs end: 2 for a command line the task refused, 1 for a
    // task that failed.
    if (status == NOERROR) return 0;
    return ERR(status) == ERR_BAD_ARGUMENT ? 2 : 1;
}
