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
 * time tells apart. */
struct Identity {
    unsigned long long dev = 0, ino = 0, birth = 0;
    bool Known() const { return dev != 0 || ino != 0; }
    bool operator==(const Identity &) const = default;
};
/* Device and inode alone (no birth time): for comparing two stat results. */
Identity IdentityOf(const struct stat &st);
/* "<dev> <ino> <birth>", as lists and journals record an identity. */
std::string IdentityText(Identity id);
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

/* Removes name in dir when it holds the file of identity made: true when it did, or when
 * nothing stands there; false when another file stands there (left as it is) or the
 * removal failed. */
bool RemoveMade(int dir, const std::string &name, Identity made);
/* Puts an earlier file kept aside (keptName in keptDir, of identity kept) back at name in
 * dir, where the commit that kept it put the file of identity made: over that file; where
 * the name holds the kept file itself (kept, not yet replaced), or another writer's file
 * replaced this commit's, the kept name alone goes; where nothing stands, the kept file is
 * linked back. false when what was to be done failed (the kept file is then still there). */
bool PutBack(int keptDir, const std::string &keptName, Identity kept, int dir, const std::string &name,
             Identity made);

/* A journal made whole and locked before its name shows it: Make writes the header
 * ("<magic> <dev> <ino>\n", its own identity) and text into a new file linked at name in
 * dir (the folder at folder, a path), where nothing may stand; the descriptor stays open
 * and locked (LOCK_EX) for Append, until Close. It holds no other descriptor. */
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

/* Reads the journal at name in dir for a sweep: opened without following a link, a regular
 * file of this account's with one link that no other account may write, locked without
 * waiting (a live writer holds its own), whose header names its own identity. The text
 * after the header and the locked descriptor (the caller closes it), or -1: not the
 * writer's (*foreign true: left as it is and logged by the caller) or held by a live writer,
 * or gone. */
int ReadProvenJournal(int dir, const std::string &name, std::string_view magic, std::string *text, bool *foreign);

/* 0, or the errno of a write of text to fd that failed (an interrupted write goes on). */
int WriteAll(int fd, std::string_view text);

/* Reads the records of a journal's text from the front: literal texts, decimal numbers of
 * at most 20 digits, identities ("<dev> <ino> <birth>") and sized fields ("<size>:<bytes>").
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
}  // namespace testing

}  // namespace zvfiles

#endif
