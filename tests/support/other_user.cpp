// Checks under an unprivileged account in a child process.
#include "support/other_user.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace zvtest {

namespace {

constexpr uid_t kNobody = 65534;

}  // namespace

std::string AsUnprivilegedUser(const std::function<std::string()> &check) {
    int ends[2];
    if (pipe(ends) != 0) return "no pipe";
    const pid_t pid = fork();
    if (pid < 0) return "no child";
    if (pid == 0) {
        close(ends[0]);
        std::string result;
        if (geteuid() == 0 && (setgid(kNobody) != 0 || setuid(kNobody) != 0)) result = "cannot become nobody";
        if (result.empty()) result = check();
        if (result.empty()) result = "ok";
        (void)!write(ends[1], result.data(), result.size());
        _exit(0);
    }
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
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "the child did not end cleanly: " + report;
    return report == "ok" ? "" : report;
}

void OpenToOthers(const std::string &folder) { chmod(folder.c_str(), 0755); }

}  // namespace zvtest
