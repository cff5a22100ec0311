// The add-in task run in the test's own process, for tests of the application layer.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "toolkit/session/log_capture.h"
#include "zvp/addin.h"
#include "zvp/status.h"

namespace zvtest {

// Runs the add-in task (AddInMain) in this process with the arguments after the program
// name; it is to return `expected`. The log lines it wrote.
inline std::vector<std::string> RunTask(std::vector<std::string> args, STATUS expected = NOERROR) {
    args.insert(args.begin(), "zuvolinks");
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    LogCapture log;
    EXPECT_EQ(AddInMain(0, static_cast<int>(argv.size()), argv.data()), expected);
    return log.lines;
}

}  // namespace zvtest
