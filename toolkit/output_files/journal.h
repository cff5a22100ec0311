/* The journals through which a writer proves what it made: a commit's list of files
 * (side_files.h) and an export stage's records (export_stage.h). One writer and
 * one reader of their common format.
 *
 * A journal is a file that begins with a header naming the journal's own identity and its
 * writer ("<magic> <dev> <ino> <birth> w <writer>\n", writer_identity.h): it is made whole
 * out of sight (hidden_file.h), locked, and only then linked at its name, so a sweep that
 * finds it unlocked and finds its own identity in its header knows the writer made it; on a
 * file system without locks, the writer it names tells whether it still runs. A file of the user's at such a name (any
 * content, or a copy of a journal) fails that proof and is left as it is. After the header,
 * records one a line, built of literal words, decimal numbers, identities
 * ("<dev> <ino> <birth>", with "<size> <mtime>" after them for a file made or kept) and
 * sized fields ("<size>:<bytes>"). */
#ifndef ZV_SESSION_JOURNAL_H
#define ZV_SESSION_JOURNAL_H

#include <string>
#include <string_view>

#include "toolkit/output_files/owned_files.h"

namespace zvfiles {

/* A journal made whole and locked before its name shows it: Make writes the header and text
 * into a new file linked at name in dir (the folder at folder, a path), where nothing may
 * stand; the descriptor stays open and locked (LOCK_EX) for Append, until Close. It holds no
 * other descriptor. */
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

/* The writer of records: a sized field ("<size>:<bytes>"), an identity
 * ("<dev> <ino> <birth>") and a made file's identity with its content markers
 * ("<dev> <ino> <birth> <size> <mtime>"), as JournalScanner reads them back. */
std::string JournalField(std::string_view field);
std::string JournalId(Identity id);
std::string JournalMade(Identity id);

/* Why a sweep leaves a journal as it is. */
enum class Left {
    kNone,       // gone, or held by its live writer: nothing to say
    kForeign,    // not the writer's (logged by the caller)
    kUndecided,  // no lock, and nothing tells whether its writer still runs (logged by the caller)
    kUnseen,     // no lock, and its writer is one this process cannot see (another PID
                 // namespace or boot): kept until a run that can, or the age (logged by the caller)
};
/* The line's reason for a journal or temporary of a writer this process cannot see. */
std::string UnseenWriterText();
/* Reads the journal at name in dir for a sweep: opened without following a link, a regular
 * file of this account's with one link that no other account may write, whose header names
 * its own identity, and whose writer has ended: its lock taken without waiting (a live
 * writer holds its own) or, on a file system without locks, the writer its header names no
 * longer running (one that runs, even stopped, keeps it; a journal this process itself let
 * go is taken; one of a writer this process cannot see waits for the age,
 * writer_identity.h). The text after the header and the descriptor (the caller closes it), or -1
 * with *left saying why. */
int ReadProvenJournal(int dir, const std::string &name, std::string_view magic, std::string *text, Left *left);

/* Reads the records of a journal's text from the front: literal texts, decimal numbers of
 * at most 20 digits, identities and sized fields. Each call takes what it read off the text
 * left, and is false where the text holds something else. The readers of the page's commit
 * list and of the stage's journal build their records on it. */
class JournalScanner {
public:
    explicit JournalScanner(std::string_view text) : rest_(text) {}

protected:
    bool Literal(std::string_view text);
    bool Number(unsigned long long *value);
    bool Id(Identity *id);
    /* An identity with its content markers, as JournalMade writes it. */
    bool Made(Identity *id);
    bool Field(std::string *field);

    std::string_view rest_;
};

/* 0, or the errno of a write of text to fd that failed (an interrupted write goes on). */
int WriteAll(int fd, std::string_view text);

/* Logs that a file of the writer's kind at path was left as it is, and why. */
void LogLeft(const std::string &path, const char *why);

}  // namespace zvfiles

#endif
