// The add-in start-up: what the server does before it calls a task's AddInMain.
#include <libgen.h>

#include <cstring>
#include <string>

#include "zvp/addin.h"

int main(int argc, char **argv) {
    std::string task = argc > 0 && argv[0] ? argv[0] : "zuvolinks";
    std::string base = task.substr(task.find_last_of('/') + 1);
    ZVPInitialize(&argc, argv, base.c_str());
    HMODULE module = 0;
    DHANDLE line = AddInCreateStatusLine(base.c_str());
    AddInSetDefaults(module, line);
    STATUS status = AddInMain(module, argc, argv);
    ZVPTerminate();
    return status == 0 ? 0 : 1;
}
