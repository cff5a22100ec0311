/* Output files that are seen whole or not at all: the content goes into a temporary file
 * in the file's folder (unnamed where the file system makes such files, else under a
 * hidden name of its own, ".NAME.RANDOM.zvtmp") and is put in place when complete; on
 * failure the temporary is removed and the file's earlier content, if any, stays. A
 * process killed meanwhile leaves at most a hidden temporary, which RemoveLeftovers
 * clears, and never a cut file under the final name. A file that must replace nothing
 * (BeginNew) is linked at its name when whole, a link that fails when the name is taken, so
 * that its writer can try another name with the same content.
 *
 * Files an export writes beside its output (pictures, attachments, extracted files) go
 * into a SideFiles set: each is made as a temporary with the output's mode, and they are
 * put into place together when the output (or the one document they belong to) is whole,
 * or all removed when it fails, leaving every earlier file of those names as it was; the
 * folders the set's producers made for it go with a set that fails. A commit of several
 * files first writes their list (".NAME.RANDOM.zvcommit") and keeps each earlier file
 * under a hidden name (".NAME.RANDOM.zvold") until all are in place, so that
 * RemoveLeftovers completes or undoes a commit a kill cut short, touching only the files
 * the commit made or kept, by their recorded identities (owned_files.h). The producers of such
 * files (SideFile) join the set current on their thread (SideFiles::Scope); called with
 * none, they make their file alone, mode 0600.
 *
 * Use by an export:
 *     zvfiles::RemoveLeftovers(folder);             // before the first write into it
 *     zvfiles::WholeFile out;                       // the output
 *     out.Begin(path);
 *     zvfiles::SideFiles files(out.Mode());         // for one document, or out.Beside()
 *     { zvfiles::SideFiles::Scope scope(&files);    // producers on this thread join it
 *       ... render; extract with zvfiles::SideFile f; f.Begin(p); write f.Descriptor(); f.Finish(ok);
 *     }
 *     ok ? files.Commit() : files.Discard();        // out.Beside() is committed by out.Commit() */
#ifndef ZV_SESSION_WHOLE_FILE_H
#define ZV_SESSION_WHOLE_FILE_H

#include <stdio.h>
#include <sys/types.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/session/folder_lock.h"
#include "toolkit/session/owned_files.h"

namespace zvfiles {

/* A new temporary name for path: ".<name>.<random>.zvtmp" in the same folder, the name
 * shortened at a character's start to fit the file system's limit; unguessable, so that
 * nothing can be planted under it beforehand. */
std::string TemporaryName(const std::string &path);
/* True when a folder entry's name has the form of a hidden file of the writer: a
 * temporary, an earlier file set aside by a commit, or a commit's list. */
bool IsTemporaryName(std::string_view name);
/* Clears what writers that ended before their rename left in folder and (with inside) in
 * each folder directly inside it: a commit that a kill cut short is completed (its output
 * was put in place) or undone (the earlier files set aside are put back, the new ones
 * removed), and the temporaries no live writer holds are removed. A live writer's files
 * stay. */
void RemoveLeftovers(const std::string &folder, bool inside = true);
/* RemoveLeftovers for the folder of path alone: before a file is begun at path. */
void RemoveLeftoversBeside(const std::string &path);
/* The text of a write error for a message: "the disk is full" for ENOSPC, else the
 * system's text. */
std::string WriteErrorText(int error);
/* True when a file could not be written for want of what the system provides (storage,
 * memory, descriptors, room on the disk), as against a name or data that cannot be
 * written. */
bool SystemError(int error);
/* Tells the current SideFiles set, if any, that folder is about to be made for its files:
 * a set with an output records it in its list first, so that the sweep after a kill
 * removes it again when empty. 0, or the errno of a record that could not be written,
 * which keeps the folder from being made (the set then fails with it). */
int NoteFolderMaking(const std::string &folder);
/* Tells the current SideFiles set, if any, that folder was made for its files: the set
 * removes it again (when empty) if it fails. */
void NoteFolderMade(const std::string &folder);
/* Fails the current SideFiles set, if any, with error (the first one is kept): a file of
 * its output was lost for want of what the system provides. Its commit, and that of the
 * output it belongs to, then fails with error and leaves nothing. A file of the set that
 * cannot be begun for such a cause (SystemError) fails the set by itself. */
void FailCurrentSet(int error);
/* The mode of a new file: 0666 less the process's umask. */
mode_t NewFileMode();
/* The check a writer waiting to open a pipe polls: true when the run is asked to stop
 * (by default the add-in's stop request). nullptr restores the default. */
void SetStopCheck(bool (*stop)());

class SideFiles;

/* One output file in the making. A path that names something other than a regular file (a
 * device such as /dev/null, a pipe) is written directly; its open waits for a pipe's
 * reader only while no stop is asked (then ECANCELED). A link at the path is followed (the
 * file it names is replaced) when only the user may write the path's folder; in a folder
 * other accounts may write, the link itself is replaced by the output. A replaced file's
 * mode is kept; a new file gets NewFileMode(). */
class WholeFile {
public:
    WholeFile();
    ~WholeFile();
    WholeFile(const WholeFile &) = delete;
    WholeFile &operator=(const WholeFile &) = delete;

    /* Creates the temporary of path. 0 or an errno. */
    int Begin(const std::string &path);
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
    /* The descriptor of the file (of Stream() once made), -1 before Begin. */
    int Descriptor() const { return fd_; }
    bool Active() const { return active_; }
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
    static ssize_t WriteCookie(void *cookie, const char *data, size_t size);
    static int SeekCookie(void *cookie, off64_t *offset, int whence);
    int Start(const std::string &path, bool replacing, mode_t mode);
    int MakeTemporary();
    int MakeNamed();
    int OpenDirect(bool noFollow, bool pipe);
    int Publish();
    int TakeFurtherName();
    int PublishNamed();
    int PublishNew();
    void RemoveNames();
    void Close();

    std::string path_;
    std::string temporary_;  // the file's hidden name, or the /proc name of an unnamed file
    std::string own_;        // a further name of the file while it is put in place, or ""
    int fd_ = -1;
    FILE *stream_ = nullptr;
    int error_ = 0;  // first write error of the stream
    mutable mode_t mode_ = 0;  // a new file's is read when first asked for
    bool direct_ = false;
    bool named_ = false;  // the file has a hidden name (else it is unnamed)
    bool fresh_ = false;  // nothing was at the final name when the file was begun
    bool new_ = false;    // begun by BeginNew: put in place only where nothing stands
    bool active_ = false;
    std::unique_ptr<SideFiles> beside_;
};

/* The files written beside one output or one document: see the top of this header. */
class SideFiles {
public:
    explicit SideFiles(mode_t mode = NewFileMode());
    ~SideFiles();  // discards what was not committed
    SideFiles(const SideFiles &) = delete;
    SideFiles &operator=(const SideFiles &) = delete;

    /* The mode the files get (the output's). */
    void SetMode(mode_t mode) {
        mode_ = mode;
        owner_ = nullptr;
    }
    mode_t Mode() const;
    /* Starts the file at path in this set (one started before under that path is dropped)
     * and returns it to be written; nullptr with *error set when it cannot be made. */
    WholeFile *Add(const std::string &path, int *error);
    /* Drops the file at path from the set (its temporary removed). */
    void Drop(const std::string &path);
    /* True when a file of the set is to go at path when the set is committed. */
    bool Holds(const std::string &path) const;
    /* Renames every file into place. 0 or the errno of the first failure (or of the
     * failure that failed the set): the files not yet renamed are removed, and those
     * renamed get their earlier content back. */
    int Commit();
    /* Removes every file's temporary, and the folders made for the set that are empty. */
    void Discard();
    bool Empty() const { return files_.empty(); }
    /* What the set's last commit that stood put in place: the files it put where nothing
     * stood, the folders made for them (in the order made), and whether it replaced an
     * earlier file; for an export that takes a document it made back whole when a later step
     * fails. */
    struct Made {
        std::vector<std::string> files;
        std::vector<std::string> folders;
        bool replaced = false;
    };
    const Made &LastMade() const { return made_; }

    /* The set producers on this thread put their files into, or nullptr. */
    static SideFiles *Current();
    /* Makes files the current set while it lives (nullptr: none). */
    class Scope {
    public:
        explicit Scope(SideFiles *files);
        ~Scope();
        Scope(const Scope &) = delete;
        Scope &operator=(const Scope &) = delete;

    private:
        SideFiles *previous_;
    };

private:
    friend class WholeFile;
    friend class SideFile;
    friend void NoteFolderMade(const std::string &folder);
    friend int NoteFolderMaking(const std::string &folder);
    friend void FailCurrentSet(int error);
    // A file renamed into place, and the name its earlier file is kept under meanwhile.
    struct Renamed {
        const WholeFile *file;
        std::string earlier;
        Identity kept;  // the earlier file's, as kept
    };
    // Renames every file into place, keeping earlier files, after writing the commit's
    // list when it has more than one file (anchor: the output renamed last, or nullptr).
    int Rename(const WholeFile *anchor);
    // Writes and locks the list of the commit (kept: the hidden name each file's earlier
    // file is kept under, or ""; alive: the hidden name each new file keeps until the commit
    // settles, the anchor's last), or completes the one begun for the set's folders.
    int WriteList(const WholeFile *anchor, const std::vector<std::string> &kept, const std::vector<std::string> &alive);
    // The folder the list goes in: the output's, else the anchor's or the last file's.
    std::string ListFolder(const WholeFile *anchor) const;
    // Makes the list in folder, named after anchorPath, with text: 0 or an errno.
    int OpenList(const std::string &folder, const std::string &anchorPath, std::string_view text);
    // Records a folder about to be made for the set (a set with an output).
    int RecordFolder(const std::string &folder);
    // Gives a new file the hidden name of its own the list records, until the commit
    // settles: 0 or an errno.
    int KeepAlive(const WholeFile &file, const std::string &name);
    void RemoveList();
    // Leaves the list for the next sweep (marked as a commit that stands, where committed).
    void KeepList(bool committed);
    void Restore();                // puts the earlier files back after a failed commit
    void Settle(bool committed);   // drops the kept earlier files and the list, ends the set
    void RemoveFolders();          // the folders made for the set, when empty
    // Takes a file of WholeFile::BeginNew into the set under path, for its commit to link
    // there: 0, or EEXIST when something stands at path or another file of the set is to
    // go there (the file then stays the caller's).
    int Claim(std::unique_ptr<WholeFile> &file, const std::string &path);

    mutable mode_t mode_;
    const WholeFile *owner_ = nullptr;  // the output whose mode the files get, read when needed
    std::vector<std::unique_ptr<WholeFile>> files_;
    std::vector<Renamed> renamed_;
    std::vector<std::string> folders_;  // made for the set's files, in the order made
    int failed_ = 0;                    // the error that lost a file of the set, or 0
    bool unsettled_ = false;            // a kept or new file could not be removed or put back
    Journal list_;                      // the commit's list while it exists, locked
    std::string listFolder_;            // its folder
    FolderLock commitLock_;             // the list's folder, locked while the commit lives
    std::vector<std::pair<std::string, int>> alive_;  // the new files' hidden names, and their files
    Made made_;                         // what the last commit that stood put in place
};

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

namespace testing {
/* Called by every writer after each step of Begin and Commit with the step's name; for
 * tests that pause a writer there. nullptr: none. */
void SetStepHook(void (*hook)(const char *step));
/* Makes writers act as where the file system refuses unnamed temporary files. */
void RefuseUnnamedTemporaries(bool refuse);
}  // namespace testing

}  // namespace zvfiles

#endif
