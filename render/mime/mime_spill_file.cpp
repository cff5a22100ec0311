// The private temporary file that in-place image data too large for its part goes to
// before it is attached to the note.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "render/mime/mime_related_parts.h"
#include "toolkit/output_files/path_calls.h"
#include "toolkit/session/session.h"
#include "zvp/object.h"
#include "zvp/status.h"

spill_file::spill_file(const char *name) {
    std::snprintf(dir_, sizeof dir_, "%szvmimeXXXXXX", temp_directory);
    if (!zvfiles::MakePrivateFolder(dir_)) {
        dir_[0] = '\0';
        return;
    }
    path_ = std::string(dir_) + "/" + name;
    const int fd = zvfiles::CreateNewFile(path_, 0600);
    if (fd >= 0) file_ = fdopen(fd, "w");
    if (fd >= 0 && !file_) close(fd);
}

spill_file::~spill_file() {
    if (file_) std::fclose(file_);
    if (!path_.empty()) zvfiles::RemoveName(path_);
    if (dir_[0]) zvfiles::RemoveName(dir_);
}

STATUS spill_file::Attach(NOTEHANDLE note, const char *name) {
    if (!file_) return ERR_NOEXIST;
    const bool written = std::fclose(file_) == 0;
    file_ = nullptr;
    if (!written) return 257;
    return NSFNoteAttachFile(note, "$FILE", 5, path_.c_str(), name, HOST_STREAM | COMPRESS_NONE);
}
