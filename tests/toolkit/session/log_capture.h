// Collects the log lines written while it lives.
#pragma once

#include <string>
#include <vector>

#include "zvp/testhooks.h"

class LogCapture {
public:
    // Passes this object's own address along with Collect, so the object has to stay in place
    // while lines can arrive.
    LogCapture() { ZVPTestCaptureLog(&LogCapture::Collect, this); }
    ~LogCapture() { ZVPTestCaptureLog(nullptr, nullptr); }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    std::vector<std::string> lines;

    // Lines that contain `part`.
    std::vector<std::string> with(const std::string &part) const {
        std::vector<std::string> out;
        for (const auto &l : lines)
            if (l.find(part) != std::string::npos) out.push_back(l);
        return out;
    }

private:
    // A static member fits a plain function pointer; self brings back the object, and push_back
    // copies the text.
    static void Collect(const char *line, void *self) { static_cast<LogCapture *>(self)->lines.push_back(line); }
};
