/* What a writer may touch of a folder it writes into, and how it proves what it made.
 *
 * A writer removes, replaces or puts back only a file it made itself or kept aside itself,
 * known by the identity (device and inode) it recorded when it made or kept it, and only
 * inside the folder it writes: each name it acts on is a path relative to that folder,
 * resolved from the folder's descriptor one part at a time with no link followed, no ".."
 * and no leading '/'. Anything else at any name is the user's and stays as it is.
 *
 * A journal (a commit's list of files, a stage's records) is a file that begins with a
 * header naming the journal's own identity: it is made whole out of sight (an unnamed file,
 * else a locked temporary), locked, and only then linked at its name, so a sweep that finds
 * it unlocked and finds its own identity in its header knows the writer made it. A file of
 * the user's at such a name (any content, or a copy of a journal) fails that proof and is
 * left as it is. Used by whole_file.cpp (the files beside a page) and by the export stage of
 * collections (the files beside a table). */
#ifndef ZV_SESSION_OWNED_FILES_H
#define ZV_SESSION_OWNED_FILES_H

#include <sys/stat.h>

#include <string>
#include <string_view>

namespace zvfiles {

/* The device and inode of a file, with its birth time where the file system keeps one: an
 * inode number freed and given to a new file later names another file, which its birth
 * time tells apart. With them, what shows a change of the file's content: its size and
 * modification time (nanoseconds), which a link or rename leaves as they are. Two
 * identities are of the same file (==) by device, inode and birth; a file recorded as made
 * or kept is still that file, unchanged, only where its content markers are the same too
 * (Unchanged): a file the user wrote in place since, or a new file on a file system without
 * birth times that took a freed inode, is the user's. */
struct Identity {
    unsigned long long dev = 0, ino = 0, birth = 0;
    unsigned long long size = 0, mtime = 0;
    bool Known() const { return dev != 0 || ino != 0; }
    bool operator==(const Identity &other) const {
        return dev == other.dev && ino == other.ino && birth == other.birth;
    }
};
/* True when now is the file recorded, its content as recorded. */
bool Unchanged(const Identity &recorded, const Identity &now);
/* Device and inode alone (no birth time): for comparing two stat results. */
Identity IdentityOf(const struct stat &st);
/* "<dev> <ino> <birth>", as a journal's header names the journal itself. */
std::string IdentityText(Identity id);
/* "<dev> <ino> <birth> <size> <mtime>", as lists and journals record a file made or kept. */
std::string MadeText(Identity id);
/* The identity of the file open as fd; an unknown one when fstat fails. */
Identity IdentityOfFd(int fd);
/* The identity of what stands at name in the folder dir, not followed; unknown when
 * nothing does (or it cannot be seen). */
Identity IdentityAt(int dir, const std::string &name);

/* True for a path relative to a folder and inside it: not empty, no leading '/', no empty,
 * "." or ".." part, no NUL. */
bool InsideRelative(std::string_view path);

/* Opens the folder that holds relative's last part, beneath the folder open as dir, one
 * part at a time without following a link (O_NOFOLLOW): its descriptor, with *name set to
 * the last part; -1 with errno set when relative is not InsideRelative or a part is missing,
 * a link or not a folder. */
int OpenParentBeneath(int dir, std::string_view relative, std::string *name);

/* Removes name in dir when it holds the file of identity made, unchanged: true when it did,
 * or when nothing stands there; false when another file (or the file changed since) stands
 * there (left as it is) or the removal failed. */
bool RemoveMade(int dir, const std::string &name, Identity made);
/* Puts an earlier file kept aside (keptName in keptDir, of identity kept) back at name in
 * dir, where the commit that kept it put the file of identity made: over that file, only
 * while it is unchanged; where the name holds the kept file itself (kept, not yet replaced),
 * another writer's file replaced this commit's or the user changed it, the kept name alone
 * goes; where nothing stands, the kept file is linked back. false when what was to be done failed (the kept file is then still there). */
bool PutBack(int keptDir, const std::string &keptName, Identity kept, int dir, const std::string &name,
             Identity made);

/* A journal made whole and locked before its name shows it: Make writes the header
 * ("<magic> <dev> <ino> <birth> w <writer>\n": its own identity, and the process that
 * writes it, writer_identity.h) and text into a new file linked at name in dir (the folder
 * at folder, a path), where nothing may stand; the descriptor stays open and locked
 * (LOCK_EX) for Append, until Close. It holds no other descriptor. */
class Journal {
public:
    Journal() = default;
    ~Journal() { Close(); }
    Journal(const Journal &) = delete;
    Journal &operator=(const Journal &) = delete;

    /* 0 or an errno (EEXIST when something stands at name). */
    int Make(int dir, const std::string &folder, const std::string &name, std::string_view magic,
             std::string_view text);
    /* Appends text: 0 or an errno. */
    int Append(std::string_view text);
    int Descriptor() const { return fd_; }
    Identity Id() const { return id_; }
    bool Open() const { return fd_ >= 0; }
    /* Closes the descriptor (the lock goes with it); the file stays. */
    void Close();
    /* Removes the journal's name when it still names this file, then closes it. */
    void Remove();

private:
    int fd_ = -1;
    std::string path_;  // the journal's path
    Identity id_;
};

/* Why a sweep leaves a journal as it is. */
enum class Left {
    kNone,       // gone, or held by its live writer: nothing to say
    kForeign,    // not the writer's (logged by the caller)
    kUndecided,  // no lock, and nothing tells whether its writer still runs (logged by the caller)
};
/* Reads the journal at name in dir for a sweep: opened without following a link, a regular
 * file of this account's with one link that no other account may write, whose header names
 * its own identity, and whose writer has ended: its lock taken without waiting (a live
 * writer holds its own) or, on a file system without locks, the writer its header names no
 * longer running (one that runs, even stopped, keeps it; a journal this process itself let
 * go is taken). The text after the header and the descriptor (the caller closes it), or -1
 * with *left saying why. */
int ReadProvenJournal(int dir, const std::string &name, std::string_view magic, std::string *text, Left *left);

/* Locks fd for this writer without waiting (flock LOCK_EX|LOCK_NB): 0, or the errno
 * (EWOULDBLOCK: another holds it; ENOLCK and the like: the file system takes no locks, which
 * NoLocks tells). */
int TryLock(int fd);
bool NoLocks(int error);

/* 0, or the errno of a write of text to fd that failed (an interrupted write goes on). */
int WriteAll(int fd, std::string_view text);

/* Reads the records of a journal's text from the front: literal texts, decimal numbers of
 * at most 20 digits, identities ("<dev> <ino> <birth>", with "<size> <mtime>" after them
 * for a file made or kept) and sized fields ("<size>:<bytes>").
 * Each call takes what it read off the text left, and is false where the text holds
 * something else. The readers of the page's commit list and of the stage's journal build
 * their records on it. */
class JournalScanner {
public:
    explicit JournalScanner(std::string_view text) : rest_(text) {}

protected:
    bool Literal(std::string_view text);
    bool Number(unsigned long long *value);
    bool Id(Identity *id);
    /* An identity with its content markers, as MadeText writes it. */
    bool Made(Identity *id);
    bool Field(std::string *field);

    std::string_view rest_;
};

/* Opens a folder for the writer's acts: O_DIRECTORY, no link followed at its last part. */
int OpenFolder(const std::string &path);

/* Logs that a file of the writer's kind at path was left as it is, and why. */
void LogLeft(const std::string &path, const char *why);

namespace testing {
/* Makes journals be made under a locked temporary name, as where the file system refuses
 * unnamed files. */
void RefuseUnnamedJournals(bool refuse);
/* Makes every lock fail with ENOLCK, as on a file system that takes none. */
void RefuseLocks(bool refuse);
}  // namespace testing

}  // namespace zvfiles

#endif
