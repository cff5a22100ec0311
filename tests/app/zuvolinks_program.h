// Runs the built zuvolinks program as an administrator starts a batch run: with the
// scratch NOTES.INI, its standard error in a file.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

#ifndef ZV_ZUVOLINKS_PROGRAM
#define ZV_ZUVOLINKS_PROGRAM ""
#endif

namespace zvtest {

// The program's command line and environment as exec takes them: its path, then the
// arguments; this process's environment with NOTES_INI naming the scratch NOTES.INI, and
// the further variables given ("NAME=VALUE").
class ProgramCall {
public:
    ProgramCall(const std::string &ini, std::vector<std::string> arguments,
                const std::string &program = ZV_ZUVOLINKS_PROGRAM, std::vector<std::string> environment = {})
        : program_(program), args_(std::move(arguments)), ini_("NOTES_INI=" + ini), extra_(std::move(environment)) {
        args_.insert(args_.begin(), program_);
        for (std::string &a : args_) argv_.push_back(a.data());
        argv_.push_back(nullptr);
        envp_.push_back(ini_.data());
        for (std::string &e : extra_) envp_.push_back(e.data());
        for (char **e = environ; *e; ++e)
            if (std::strncmp(*e, "NOTES_INI=", 10) != 0) envp_.push_back(*e);
        envp_.push_back(nullptr);
    }
    ProgramCall(const ProgramCall &) = delete;
    ProgramCall &operator=(const ProgramCall &) = delete;
    const char *program() const { return program_.c_str(); }
    char *const *argv() { return argv_.data(); }
    char *const *envp() { return envp_.data(); }

private:
    std::string program_;
    std::vector<std::string> args_;
    std::string ini_;
    std::vector<std::string> extra_;
    std::vector<char *> argv_, envp_;
};

// Starts the program with these arguments; its process id, or -1 when it did not start.
// Its standard output goes to `stdoutPath` when one is given; `environment` adds variables.
inline pid_t StartZuvolinks(const std::string &ini, std::vector<std::string> args, const std::string &stderrPath,
                            const std::string &stdoutPath = "", std::vector<std::string> environment = {}) {
    ProgramCall call(ini, std::move(args), ZV_ZUVOLINKS_PROGRAM, std::move(environment));
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 2, stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (!stdoutPath.empty())
        posix_spawn_file_actions_addopen(&files, 1, stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, call.program(), &files, nullptr, call.argv(), call.envp());
    posix_spawn_file_actions_destroy(&files);
    return spawned == 0 ? pid : -1;
}

// Starts the program (or another of the project's, `program`) as the account "nobody" (this
// process being root), as another account than the databases' owner runs it; its process
// id, or -1 when it did not start.
inline pid_t StartZuvolinksAsNobody(const std::string &ini, std::vector<std::string> args,
                                    const std::string &stderrPath, const std::string &program = ZV_ZUVOLINKS_PROGRAM) {
    constexpr uid_t kNobody = 65534;
    ProgramCall call(ini, std::move(args), program);
    const pid_t pid = fork();
    if (pid == 0) {
        const int err = open(stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (err < 0 || dup2(err, 2) < 0) _exit(125);
        if (setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(126);
        execve(call.program(), call.argv(), call.envp());
        _exit(127);
    }
    return pid;
}

// Waits for a started program; its exit code, or -1 when it did not end within `seconds`
// (it is then killed) or ended by a signal.
inline int WaitZuvolinks(pid_t pid, int seconds = 60) {
    if (pid < 0) return -1;
    int status = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= end) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The program's exit code; -1 when it did not start, or did not end within `seconds`
// and was killed. Its standard output goes to `stdoutPath` when one is given.
inline int RunZuvolinks(const std::string &ini, std::vector<std::string> args, const std::string &stderrPath,
                        int seconds = 60, const std::string &stdoutPath = "", std::vector<std::string> environment = {}) {
    return WaitZuvolinks(StartZuvolinks(ini, std::move(args), stderrPath, stdoutPath, std::move(environment)),
                         seconds);
}

}  // namespace zvtest
