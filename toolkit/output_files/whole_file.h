/* Output files that are seen whole or not at all: the content goes into a temporary file
 * in the file's folder (unnamed where the file system makes such files, else under a
 * hidden name of its own, ".NAME.RANDOM-WRITER.zvtmp") and is put in place when complete; on
 * failure the temporary is removed and the file's earlier content, if any, stays. A
 * process killed meanwhile leaves at most a hidden temporary, which RemoveLeftovers
 * clears, and never a cut file under the final name. A file that must replace nothing
 * (BeginNew) is linked at its name when whole, a link that fails when the name is taken, so
 * that its writer can try another name with the same content. The files written beside an
 * output go into a SideFiles set (side_files.h); RemoveLeftovers (leftovers.h) clears what
 * a killed writer left. */
#ifndef ZV_SESSION_WHOLE_FILE_H
#define ZV_SESSION_WHOLE_FILE_H

#include <stdio.h>
#include <sys/types.h>

#include <memory>
#include <string>
#include <string_view>

#include "toolkit/output_files/folder_walk.h"
#include "toolkit/output_files/hidden_file.h"
#include "toolkit/output_files/hidden_names.h"
#include "toolkit/output_files/leftovers.h"
#include "toolkit/output_files/owned_files.h"
#include "toolkit/output_files/run_folders.h"
#include "toolkit/output_files/side_files.h"
#include "toolkit/output_files/writer_steps.h"

namespace zvfiles {

/* The text of a write error for a message: "the disk is full" for ENOSPC, else the
 * system's text. */
std::string WriteErrorText(int error);
/* True when a file could not be written for want of what the system provides (storage,
 * memory, descriptors, room on the disk), as against a name or data that cannot be
 * written. */
bool SystemError(int error);
/* The check a writer waiting to open a pipe polls: true when the run is asked to stop
 * (by default the add-in's stop request). nullptr restores the default. */
void SetStopCheck(bool (*stop)());
/* True when the run is asked to stop: the check SetStopCheck sets. */
bool StopRequested();
/* Standard output as an export writes it: a stream whose writes into a pipe or device wait
 * for room only until a stop is asked (then they fail with ECANCELED), as a WholeFile's
 * written directly do. One stream for the process, never closed; each call flushes stdout
 * first, so that what the process wrote there before stays before. */
FILE *StandardOutput();

/* A file written in place as it goes (a log): a new empty file is put at path at once,
 * by the rules of an output (whatever stood there replaced whole, a replaced file's mode
 * kept, a link another account may have put not followed; a pipe or device written
 * directly), and its descriptor returned for writing; a new file gets the read and write
 * bits of mode the umask lets through.
 * -1 with errno set when it cannot be made. */
int CreateInPlace(const std::string &path, mode_t mode);

/* One output file in the making. A path that names something other than a regular file (a
 * device such as /dev/null, a pipe) is written directly; its open waits for a pipe's
 * reader, and each write for room in it, only while no stop is asked (then ECANCELED). A
 * link at the path is followed (the file it names is replaced) when only the user may write
 * the path's folder; in a folder other accounts may write, the link itself is replaced by
 * the output. A file whose name the export makes for a document (BeginDocument) treats a
 * pipe or device there as such a link: in a folder other accounts may write, one this
 * account did not make is replaced by the output. A replaced file's mode is kept; a new file
 * gets NewFileMode(). */
class WholeFile {
public:
    WholeFile();
    ~WholeFile();
    WholeFile(const WholeFile &) = delete;
    WholeFile &operator=(const WholeFile &) = delete;

    /* Creates the temporary of path, a name its caller (the user) gave. 0 or an errno. */
    int Begin(const std::string &path);
    /* Begin for a name the export made for a document (a page, a mail): in a folder other
     * accounts may write, a pipe or device of another account at path is no output the user
     * chose, and is replaced by the output file, as a link there is. */
    int BeginDocument(const std::string &path);
    /* Begin for a file made anew with mode: whatever is at path (a link, a pipe, a file of
     * another mode) is replaced and nothing is followed or written directly. */
    int BeginReplacing(const std::string &path, mode_t mode);
    /* BeginReplacing for a file that replaces nothing: it is put in place by CommitNew (or by
     * the commit of its SideFiles set) only where nothing stands at its name. */
    int BeginNew(const std::string &path, mode_t mode);
    /* A stream into the file, after Begin (the same one on each call); nullptr when it
     * cannot be made. Writes through it keep their first error for Commit. */
    FILE *Stream();
    /* Where a writer that opens files by name writes: the temporary (a name under /proc
     * for this process alone where the file is unnamed), or the path itself when it is
     * written directly. Writing by descriptor or stream is safer: a temporary replaced
     * under its name by another account is no longer this file, and Commit then fails. */
    const std::string &WritePath() const { return direct_ ? path_ : temporary_; }
    /* The final path. */
    const std::string &Path() const { return path_; }
    /* The mode the file gets when committed. */
    mode_t Mode() const;
    /* The descriptor of the file (of Stream() once made), -1 before Begin. A caller that
     * moves its position itself makes the stream ask the system for it again. */
    int Descriptor() const {
        position_ = -1;
        return fd_;
    }
    bool Active() const { return active_; }
    /* The first write error the stream met (kept for Commit). */
    int Error() const { return error_; }
    /* The first write error the stream met, cleared: for a writer that takes back what
     * failed (truncating to where it began) and goes on. */
    int TakeError() {
        const int error = error_;
        error_ = 0;
        return error;
    }
    /* The files written beside this one, with its mode: committed by Commit before this
     * file is renamed, removed by Discard. */
    SideFiles &Beside();

    /* Flushes and closes the stream and puts the temporary into place (first the files
     * beside it, this file's rename completing their commit). 0 or the errno of the first
     * failure (the temporaries are then removed, the earlier files put back); ESTALE when
     * the temporary's name no longer names this writer's file. */
    int Commit();
    /* Puts a file begun by BeginNew in place at path, a name in the folder it was begun in
     * (its own path when empty), by an atomic link that fails when the name is taken: 0;
     * EEXIST when something stands at path, the file then kept whole, to be committed under
     * another name; else the errno of the failure (a write's first), the temporary then
     * removed. */
    int CommitNew(const std::string &path = std::string());
    /* Closes and removes the temporary (and the files beside it); a file written directly
     * is left as it is. */
    void Discard();

private:
    friend class SideFiles;
    friend int CreateInPlace(const std::string &path, mode_t mode);
    static ssize_t WriteCookie(void *cookie, const char *data, size_t size);
    static int SeekCookie(void *cookie, off64_t *offset, int whence);
    int Start(const std::string &path, bool replacing, mode_t mode, bool document = false);
    int OpenItsFolder();
    // The folder's descriptor the file's names are acted on in (AT_FDCWD before Begin).
    int At() const { return folder_ && folder_->fd >= 0 ? folder_->fd : AT_FDCWD; }
    // The path's part before its last, and the hidden name in the folder.
    std::string Prefix() const { return path_.substr(0, path_.size() - name_.size()); }
    std::string Hidden() const { return BaseName(temporary_); }
    int MakeTemporary();
    int OpenDirect(bool noFollow, bool pipe);
    int Publish();
    int TakeFurtherName();
    int PublishNamed();
    int PublishNew();
    void RemoveNames();
    void Close();

    std::string path_;
    std::string temporary_;  // the file's hidden name, or the /proc name of an unnamed file
    std::string own_;        // a further name of the file in its folder while it is put in place, or ""
    std::string name_;       // the last part of path_: its name in folder_
    std::string root_;       // the folder folder_ is reached below (set by a set), or "": as named
    // The folder of path_, open while the file needs it; shared by the files of a set that go
    // into one folder.
    struct OpenedFolder {
        int fd = -1;
        std::string path;
        std::shared_ptr<FolderHandle> kept;  // the run's folder whose descriptor fd is, or none
        ~OpenedFolder();
    };
    std::shared_ptr<OpenedFolder> folder_;
    int fd_ = -1;
    FILE *stream_ = nullptr;
    int error_ = 0;  // first write error of the stream
    mutable off64_t position_ = -1;  // the stream's position in the file where known, else -1
    mutable mode_t mode_ = 0;  // a new file's is read when first asked for
    bool direct_ = false;
    bool named_ = false;  // the file has a hidden name (else it is unnamed)
    bool fresh_ = false;  // nothing was at the final name when the file was begun
    bool new_ = false;    // begun by BeginNew: put in place only where nothing stands
    bool active_ = false;
    std::unique_ptr<SideFiles> beside_;

    static constexpr mode_t kNewFile = ~mode_t{0};  // mode_ of a new file until it is made
};

}  // namespace zvfiles

#endif
