// A file a producer writes beside an output: see side_file.h.
#include "toolkit/output_files/side_file.h"

#include <cerrno>

#include "toolkit/output_files/journal.h"

namespace zvfiles {

SideFile::~SideFile() {
    if (file_) Finish(false);
}

int SideFile::Begin(const std::string &path) {
    if (file_) Finish(false);
    set_ = SideFiles::Current();
    if (set_) {
        int error = 0;
        file_ = set_->Add(path, &error);
        // A file the output needs cannot be made: the output is not whole.
        if (error && (SystemError(error) || error == ELOOP) && !set_->failed_) set_->failed_ = error;
        return error;
    }
    const int error = alone_.BeginReplacing(path, 0600);
    if (!error) file_ = &alone_;
    return error;
}

int SideFile::Finish(bool written) {
    if (new_ && file_ == new_.get()) {
        if (written) return FinishNew(new_->Path());
        file_ = nullptr;
        new_.reset();  // its destructor removes the temporary
        return 0;
    }
    WholeFile *file = file_;
    file_ = nullptr;
    if (!file) return EINVAL;
    if (!set_) {
        if (written) return file->Commit();
        file->Discard();
        return 0;
    }
    if (!written) set_->Drop(file->Path());
    return 0;
}

int SideFile::Write(const void *data, size_t size) {
    if (!file_) return EBADF;
    return WriteAll(file_->Descriptor(), std::string_view(static_cast<const char *>(data), size));
}

int SideFile::BeginNew(const std::string &path, mode_t mode) {
    if (file_) Finish(false);
    set_ = SideFiles::Current();
    auto file = std::make_unique<WholeFile>();
    if (set_) set_->Share(*file, path);
    const int error = file->BeginNew(path, set_ ? set_->Mode() : mode);
    if (error) {
        // A file the output needs cannot be made: the output is not whole.
        if (set_ && (SystemError(error) || error == ELOOP) && !set_->failed_) set_->failed_ = error;
        return error;
    }
    new_ = std::move(file);
    file_ = new_.get();
    return 0;
}

int SideFile::FinishNew(const std::string &path) {
    if (!new_ || file_ != new_.get()) return EINVAL;
    const int error = set_ ? set_->Claim(new_, path) : new_->CommitNew(path);
    if (error == EEXIST) return error;  // kept for another name
    file_ = nullptr;
    new_.reset();  // committed or claimed; else its destructor removes the temporary
    return error;
}

}  // namespace zvfiles
