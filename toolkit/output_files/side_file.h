#ifndef ZV_SESSION_SIDE_FILE_H
#define ZV_SESSION_SIDE_FILE_H

#include <stddef.h>
#include <stdio.h>
#include <sys/types.h>

#include <memory>
#include <string>

#include "toolkit/output_files/side_files.h"
#include "toolkit/output_files/whole_file.h"

namespace zvfiles {

/* A file a producer (a picture, an attachment) writes at path: in the current SideFiles
 * set when there is one, else alone under a temporary name with mode 0600, whatever was
 * at path replaced when it is whole. */
class SideFile {
public:
    SideFile() = default;
    ~SideFile();  // an unfinished file is dropped
    SideFile(const SideFile &) = delete;
    SideFile &operator=(const SideFile &) = delete;

    /* 0 or an errno. */
    int Begin(const std::string &path);
    int Descriptor() const { return file_ ? file_->Descriptor() : -1; }
    FILE *Stream() { return file_ ? file_->Stream() : nullptr; }
    /* Ends the file: when written is true, it is renamed into place (alone) or left to its
     * set's Commit; else it is dropped. 0 or an errno (the file then dropped). A file of
     * BeginNew written is ended as by FinishNew at the path it was begun with. */
    int Finish(bool written);
    /* Writes all of the bytes to the file: 0 or the errno of the write that failed. */
    int Write(const void *data, size_t size);

    /* A file that replaces nothing (WholeFile::BeginNew): in the current set with the set's
     * mode, else alone with mode. Its name is given when it is ended by FinishNew, in the
     * folder of path. 0 or an errno (a cause of the system's fails the set, as for Begin). */
    int BeginNew(const std::string &path, mode_t mode);
    /* Ends a file of BeginNew at path, a name in the folder of the path it was begun with:
     * alone it is linked there at once; in a set it is left to the set's commit, which links
     * it there (and fails with EEXIST when something came there meanwhile). 0; EEXIST when
     * something stands at path or another file of the set is to go there, the file then
     * kept for another name; else the errno of the failure (the file then dropped). */
    int FinishNew(const std::string &path);

private:
    WholeFile alone_;
    WholeFile *file_ = nullptr;
    SideFiles *set_ = nullptr;
    std::unique_ptr<WholeFile> new_;  // a file of BeginNew until FinishNew places or claims it
};

}  // namespace zvfiles

#endif
