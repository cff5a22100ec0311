// A file a caller names for an item's export: see caller_output.h.
#include "toolkit/output_files/caller_output.h"

#include "toolkit/output_files/leftovers.h"

namespace zvfiles {

// Carries one output through its WholeFile, from Begin and a stream to Commit or Discard; opening
// again first discards an output still open.
FILE *CallerOutput::Open(const std::string &path, int *error) {
    Close(false);
    RemoveLeftoversBeside(path);
    file_ = std::make_unique<WholeFile>();
    // Cleared so that a missing stream is not blamed on an older errno; if none is set, EIO is
    // reported.
    errno = 0;
    int failed = file_->Begin(path);
    FILE *stream = failed ? nullptr : file_->Stream();
    if (!stream) {
        *error = failed ? failed : errno ? errno : EIO;
        file_.reset();
        return nullptr;
    }
    scope_ = std::make_unique<SideFiles::Scope>(&file_->Beside());
    return stream;
}

int CallerOutput::Close(bool keep) {
    // The scope points into file_, so it must go first.
    scope_.reset();
    if (!file_) return 0;
    int error = 0;
    if (keep) error = file_->Commit();
    else file_->Discard();
    file_.reset();
    return error;
}

}  // namespace zvfiles
