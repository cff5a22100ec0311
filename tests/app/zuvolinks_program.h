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

// Starts the program with these arguments; its process id, or -1 when it did not start.
// Its standard output goes to `stdoutPath` when one is given.
inline pid_t StartZuvolinks(const std::string &ini, std::vector<std::string> args, const std::string &stderrPath,
                            const std::string &stdoutPath = "") {
    std::string program = ZV_ZUVOLINKS_PROGRAM;
    args.insert(args.begin(), program);
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::string iniVariable = "NOTES_INI=" + ini;
    std::vector<char *> envp{iniVariable.data()};
    for (char **e = environ; *e; ++e)
        if (std::strncmp(*e, "NOTES_INI=", 10) != 0) envp.push_back(*e);
    envp.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 2, stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (!stdoutPath.empty())
        posix_spawn_file_actions_addopen(&files, 1, stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &files, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&files);
    return spawned == 0 ? pid : -1;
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
                        int seconds = 60, const std::string &stdoutPath = "") {
    return WaitZuvolinks(StartZuvolinks(ini, std::move(args), stderrPath, stdoutPath), seconds);
}

}  // namespace zvtest
