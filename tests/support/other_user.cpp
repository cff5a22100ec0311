// Checks in a child process: under an unprivileged account, with a read-only mount, or in
// another process of this account.
#include "support/other_user.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "zvp/database.h"
#include "zvp/item.h"
#include "zvp/note.h"

namespace zvtest {

namespace {

// Runs a caller's check in a forked child, so that a changed account or mount ends with that child
// and the test process keeps its own. InChild does the common work: it runs a preparation, then
// the check, and brings one text back through a pipe. The functions that take a check differ in
// the preparation they hand to InChild, while SetTextElsewhere and SwapForLinks are ready-made
// checks run through them. The folder helpers act directly in the calling process.
constexpr uid_t kNobody = 65534;
constexpr char kPrepareFailed[] = "prepare: ";

// Runs `check` in a forked child after `prepare` (which returns "" when it succeeded, else
// why not, given back with the prefix "prepare: "); the result is as AsUnprivilegedUser's.
std::string InChild(const std::function<std::string()> &prepare, const std::function<std::string()> &check) {
    int ends[2];
    if (pipe(ends) != 0) return "no pipe";
    const pid_t pid = fork();
    if (pid < 0) return "no child";
    if (pid == 0) {
        close(ends[0]);
        std::string result = prepare();
        // The prefix lets InReadOnlyMount tell a failed preparation from a failed check. Since the
        // result is no longer empty, the check is skipped.
        if (!result.empty()) result = kPrepareFailed + result;
        if (result.empty()) result = check();
        if (result.empty()) result = "ok";
        (void)!write(ends[1], result.data(), result.size());
        // _exit leaves out the exit handlers and the flushing of stdio buffers copied from the
        // test process, which would otherwise happen a second time here.
        _exit(0);
    }
    // The parent has to drop its own write end, or the read loop would never see the end of the
    // pipe.
    close(ends[1]);
    std::string report;
    char block[512];
    for (ssize_t n; (n = read(ends[0], block, sizeof block)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        report.append(block, static_cast<size_t>(n));
    }
    close(ends[0]);
    int status = 0;
    // The wait follows the reading: a child whose report is larger than the pipe holds would block
    // in write and never exit.
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "the child did not end cleanly: " + report;
    return report == "ok" ? "" : report;
}

}  // namespace

std::string AsUnprivilegedUser(const std::function<std::string()> &check) {
    return InChild(
        [] {
            // The group goes first, because setgid is refused once setuid has given up root.
            if (geteuid() == 0 && (setgid(kNobody) != 0 || setuid(kNobody) != 0)) return "cannot become nobody";
            return "";
        },
        check);
}

std::string InReadOnlyMount(const std::string &folder, const std::function<std::string()> &check, bool *ran) {
    const std::string result = InChild(
        [&]() -> std::string {
            // The bind of the folder onto itself makes it a mount point, which the last call can
            // then remount read-only without touching the rest of its file system. The chain stops
            // at the first call that fails, so errno belongs to that one.
            if (geteuid() != 0) return "not root";
            // Changes of mounts stay in this namespace: nothing reaches the host's mounts.
            if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
                mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
                return std::string("no read-only mount: ") + std::strerror(errno);
            return "";
        },
        check);
    *ran = result.compare(0, std::strlen(kPrepareFailed), kPrepareFailed) != 0;
    return result;
}

std::string InAnotherProcess(const std::function<std::string()> &check) {
    return InChild([] { return std::string(); }, check);
}

std::string SetTextElsewhere(const char *database, NOTEID id, const char *item, const std::string &text) {
    return InAnotherProcess([&]() -> std::string {
        DBHANDLE db = 0;
        NOTEHANDLE note = 0;
        if (STATUS st = NSFDbOpen(database, &db)) return "open: " + std::to_string(st);
        STATUS st = NSFNoteOpen(db, id, 0, &note);
        // Each step runs only while the status is zero; the closing below happens on either
        // outcome.
        if (!st) st = NSFItemSetText(note, item, text.data(), static_cast<WORD>(text.size()));
        if (!st) st = NSFNoteUpdate(note, 0);
        if (note) NSFNoteClose(note);
        NSFDbClose(db);
        return st ? "save: " + std::to_string(st) : "";
    });
}

void OpenToOthers(const std::string &folder) { chmod(folder.c_str(), 0755); }

std::string MakeOthersFolder(const std::string &folder) {
    std::string parent = folder;
    while (!parent.empty() && parent.back() == '/') parent.pop_back();
    // With the trailing slashes gone, "/tmp/a/b/" gives the parent "/tmp/a"; a folder directly
    // under the root gives "", and nothing is opened.
    parent = parent.substr(0, parent.rfind('/'));
    if (!parent.empty()) OpenToOthers(parent);
    if (mkdir(folder.c_str(), 0755) != 0) return std::string("mkdir: ") + std::strerror(errno);
    const bool root = geteuid() == 0;
    // Only root can give the folder away. Otherwise it stays this account's and chmod opens it, as
    // the mode given to mkdir is cut by the umask.
    if (root ? chown(folder.c_str(), kNobody, kNobody) != 0 : chmod(folder.c_str(), 0777) != 0)
        return std::string("chown: ") + std::strerror(errno);
    return "";
}

std::string SwapForLinks(const std::string &folder, const std::string &name, const std::vector<std::string> &parts,
                         const std::string &target) {
    return AsUnprivilegedUser([&]() -> std::string {
        if (rename((folder + name).c_str(), (folder + "aside").c_str()) != 0)
            return "rename: " + std::string(std::strerror(errno));
        if (mkdir((folder + "fake").c_str(), 0777) != 0) return "mkdir: " + std::string(std::strerror(errno));
        for (const std::string &part : parts)
            if (symlink(target.c_str(), (folder + "fake/" + part).c_str()) != 0) return "symlink " + part;
        // The link is relative, so it resolves inside folder. It is made last, so every part is in
        // place once the name exists again.
        if (symlink("fake", (folder + name).c_str()) != 0) return "symlink at " + name;
        return "";
    });
}

}  // namespace zvtest
