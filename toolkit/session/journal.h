/* The journals through which a writer proves what it made: a commit's list of files
 * (side_files.h) and an export stage's records (collections/export_stage.h). One writer and
 * one reader of their common format.
 *
 * A journal is a file that begins with a header naming the journal's own identity
 * ("<magic> <dev> <ino> <birth>\n"): it is made whole out of sight (hidden_file.h), locked,
 * and only then linked at its name, so a sweep that finds it unlocked and finds its own
 * identity in its header knows the writer made it. A file of the user's at such a name (any
 * content, or a copy of a journal) fails that proof and is left as it is. After the header,
 * records one a line, built of literal words, decimal numbers, identities
 * ("<dev> <ino> <birth>") and sized fields ("<size>:<bytes>"). */
#ifndef ZV_SESSION_JOURNAL_H
#define ZV_SESSION_JOURNAL_H

#include <string>
#include <string_view>

#include "toolkit/session/owned_files.h"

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

/* The writer of records: a sized field ("<size>:<bytes>") and an identity
 * ("<dev> <ino> <birth>"), as JournalScanner reads them back. */
std::string JournalField(std::string_view field);
std::string JournalId(Identity id);

/* Reads the journal at name in dir for a sweep: opened without following a link, a regular
 * file of this account's with one link that no other account may write, locked without
 * waiting (a live writer holds its own), whose header names its own identity. The text
 * after the header and the locked descriptor (the caller closes it), or -1: not the
 * writer's (*foreign true: left as it is and logged by the caller) or held by a live writer,
 * or gone. */
int ReadProvenJournal(int dir, const std::string &name, std::string_view magic, std::string *text, bool *foreign);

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
    bool Field(std::string *field);

    std::string_view rest_;
};

/* 0, or the errno of a write of text to fd that failed (an interrupted write goes on). */
int WriteAll(int fd, std::string_view text);

/* Logs that a file of the writer's kind at path was left as it is, and why. */
void LogLeft(const std::string &path, const char *why);

}  // namespace zvfiles

#endif
