#ifndef ZV_SESSION_CALLER_OUTPUT_H
#define ZV_SESSION_CALLER_OUTPUT_H

#include <stdio.h>

#include <memory>
#include <string>

#include "toolkit/output_files/side_files.h"
#include "toolkit/output_files/whole_file.h"

namespace zvfiles {

/* A file a caller names for an item's export (a page, a message), written whole: Open
 * clears what a killed writer left beside it, begins the file and makes the files the render
 * writes beside it (pictures, attachments) its own, with its mode, until Close; Close puts
 * the file and those files in place together (keep) or removes them all, the earlier files
 * of those names staying as they were. */
class CallerOutput {
public:
    CallerOutput() = default;
    ~CallerOutput() { Close(false); }
    CallerOutput(const CallerOutput &) = delete;
    CallerOutput &operator=(const CallerOutput &) = delete;

    /* The stream to write, or nullptr with *error set to the errno of the failure. */
    FILE *Open(const std::string &path, int *error);
    /* 0, or the errno of a commit (or a write before it) that failed; nothing is left then. */
    int Close(bool keep);

private:
    std::unique_ptr<WholeFile> file_;
    std::unique_ptr<SideFiles::Scope> scope_;
};

}  // namespace zvfiles

#endif
