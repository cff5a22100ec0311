// A small add-in task for the start-up tests, built on the layer's add-in start-up.
// Started with "-mbox BOX" it logs its data directory and whether BOX opens there; started
// without arguments it starts one such child by its own name, as a monitor manager does
// (fork, then exec without the NOTES.INI argument), and waits for it.
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "zvp/addin.h"
#include "zvp/database.h"
#include "zvp/environment.h"
#include "zvp/status.h"

BOOL AddInCommandLineInfo(int, char **) { return FALSE; }

STATUS AddInMain(HMODULE, int argc, char **argv) {
    if (argc >= 3 && std::strcmp(argv[1], "-mbox") == 0) {
        char dir[MAXPATH];
        OSGetDataDirectory(dir);
        DBHANDLE db = 0;
        STATUS status = NSFDbOpen(argv[2], &db);
        if (status == NOERROR) NSFDbClose(db);
        AddInLogMessageText("child: data directory '%s', %s opened", status, dir, argv[2]);
        return status;
    }
    pid_t pid = fork();
    if (pid == 0) {
        execlp(argv[0], argv[0], "-mbox", "mail1.box", static_cast<char *>(nullptr));
        _exit(127);
    }
    int wait = 0;
    if (pid < 0 || waitpid(pid, &wait, 0) != pid) return 1;
    return WIFEXITED(wait) && WEXITSTATUS(wait) == 0 ? NOERROR : 1;
}
