/* Files an export writes beside its output (pictures, attachments, extracted files) go
 * into a SideFiles set: each is made as a temporary with the output's mode, and they are
 * put into place together when the output (or the one document they belong to) is whole,
 * or all removed when it fails, leaving every earlier file of those names as it was; the
 * folders the set's producers made for it go with a set that fails. A commit of several
 * files first writes their list (".NAME.RANDOM.zvcommit") and keeps each earlier file
 * under a hidden name (".NAME.RANDOM.zvold") until all are in place, so that
 * RemoveLeftovers completes or undoes a commit a kill cut short, touching only the files
 * the commit made or kept, by their recorded identities (owned_files.h); see
 * side_files.cpp for its steps. The producers of such files (SideFile) join the set current on their thread (SideFiles::Scope); called with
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
#ifndef ZV_SESSION_SIDE_FILES_H
#define ZV_SESSION_SIDE_FILES_H

#include <stddef.h>
#include <stdio.h>
#include <sys/types.h>

#include <cerrno>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "toolkit/output_files/folder_lock.h"
#include "toolkit/output_files/hidden_file.h"
#include "toolkit/output_files/journal.h"
#include "toolkit/output_files/owned_files.h"

namespace zvfiles {

class WholeFile;

/* The error of a commit whose files, once in place, are not all its own: another writer's
 * (or another account's) file or folder stands in the set. */
inline constexpr int kForeignInSet = EBADE;
/* Logs that file, put in place with output, is no longer the file put there (another
 * writer's or account's stands there now); kForeignInSet. */
int ForeignInSet(const std::string &file, const std::string &output);

/* Tells the current SideFiles set, if any, that folder is about to be made for its files:
 * a set with an output records it in its list first, so that the sweep after a kill
 * removes it again when empty. 0, or the errno of a record that could not be written,
 * which keeps the folder from being made (the set then fails with it). */
int NoteFolderMaking(const std::string &folder);
/* Tells the current SideFiles set, if any, that folder was made for its files: the set
 * removes it again (when empty) if it fails. */
void NoteFolderMade(const std::string &folder);
/* The root of the current SideFiles set (SideFiles::Root), or "" when there is none. */
std::string CurrentRoot();
/* Fails the current SideFiles set, if any, with error (the first one is kept): a file of
 * its output was lost for want of what the system provides. Its commit, and that of the
 * output it belongs to, then fails with error and leaves nothing. A file of the set that
 * cannot be begun for such a cause (SystemError) fails the set by itself. */
void FailCurrentSet(int error);

/* The files written beside one output or one document: see the top of this header and whole_file.h. */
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
    /* The folder the files' folders are reached below, part by part with no link another
     * account may have put followed: the output's folder, else root (a folder the user
     * named), else none (each file's folder as named). */
    void SetRoot(const std::string &root) { root_ = root; }
    std::string Root() const;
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
    // After a commit that stood, where no lock kept every other writer apart: 0 when every
    // file of the set (with anchor) is still the file it put in place, in the folder its
    // output names; else kForeignInSet, the file that is not named in a line.
    int CheckPlaced(const WholeFile *anchor) const;
    void Settle(bool committed);   // drops the kept earlier files and the list, ends the set
    void RemoveFolders();          // the folders made for the set, when empty
    // Takes a file of WholeFile::BeginNew into the set under path, for its commit to link
    // there: 0, or EEXIST when something stands at path or another file of the set is to
    // go there (the file then stays the caller's).
    int Claim(std::unique_ptr<WholeFile> &file, const std::string &path);
    // Readies file for path: the set's root, and the folder another file of the set opened.
    void Share(WholeFile &file, const std::string &path) const;

    mutable mode_t mode_;
    const WholeFile *owner_ = nullptr;  // the output whose mode the files get, read when needed
    std::string root_;                  // see SetRoot
    std::vector<std::unique_ptr<WholeFile>> files_;
    std::vector<Renamed> renamed_;
    std::vector<std::string> folders_;  // made for the set's files, in the order made
    int failed_ = 0;                    // the error that lost a file of the set, or 0
    bool unsettled_ = false;            // a kept or new file could not be removed or put back
    Journal list_;                      // the commit's list while it exists, locked
    std::string listFolder_;            // its folder
    FolderLock commitLock_;             // the list's folder, locked while the commit lives
    bool checked_ = false;              // the commit is checked once in place (CheckPlaced)
    // The new files' hidden names, their files and their folders.
    struct Alive {
        std::string name;
        int fd;
        int dir;
    };
    std::vector<Alive> alive_;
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
    int Descriptor() const;
    FILE *Stream();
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
    std::unique_ptr<WholeFile> alone_;  // a file alone, made when there is no set
    WholeFile *file_ = nullptr;
    SideFiles *set_ = nullptr;
    std::unique_ptr<WholeFile> new_;  // a file of BeginNew until FinishNew places or claims it
};

}  // namespace zvfiles

#endif
