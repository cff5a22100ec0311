// Outside judges of EPUB books: Debian's epubcheck and unzip.
//
// epubcheck runs when Java and the checker are installed. Where they are missing the
// check is skipped, unless scripts/setup has completed on this machine: then the missing
// tool is a failure (as scripts/validate-html treats its tools). Several books are checked
// in one Java process, since starting the checker costs seconds.
//
//   zvtest::EpubCheck check({"a.epub", "b.epub"});
//   if (!check.ran()) { check.required() ? FAIL() << check.why() : GTEST_SKIP() << check.why(); }
//   EXPECT_EQ(check.Problems("a.epub"), "");
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace zvtest {

class EpubCheck {
public:
    explicit EpubCheck(const std::vector<std::string> &books);

    bool ran() const { return ran_; }
    // The checker is missing although scripts/setup has completed here.
    bool required() const { return required_; }
    const std::string &why() const { return why_; }
    // The checker's FATAL, ERROR and WARNING lines for a book, one a line ("" when there are none);
    // its whole report when the checker gave no verdict for it.
    std::string Problems(const std::string &book) const;
    // The checker's whole report for a book.
    std::string Report(const std::string &book) const;

private:
    bool ran_ = false;
    bool required_ = false;
    std::string why_;
    std::map<std::string, std::string> reports_;
};

// The page of each item's EPUB 2 book (first) put into a minimal EPUB 3 package (second),
// so that epubcheck judges it by EPUB 3 rules as well. False when Python cannot make them.
bool RepackAsEpub3(const std::vector<std::pair<std::string, std::string>> &books);

// One entry of a zip file as `unzip -lv` lists it.
struct ZipListing {
    std::string name;
    std::string method;  // "Stored", "Defl:N", ...
};
// The entries in archive order; empty when unzip cannot read the file.
std::vector<ZipListing> ListZip(const std::string &path);
// One entry's bytes (`unzip -p`); "" when it is missing.
std::string ReadZipEntry(const std::string &path, const std::string &entry);

// What is wrong with the files of a book, one a line ("" when nothing): an entry under
// folder ("" or "EPUB/") that the package document opf (an entry name) does not list, an
// item listed but not in the book, and a file that one of the pages (entry names) refers
// to but the book lacks.
std::string BookConsistency(const std::string &book, const std::string &folder, const std::string &opf,
                            const std::vector<std::string> &pages);

// The output of a shell command (stdout), and its exit status in *status when given.
std::string RunCommand(const std::string &command, int *status = nullptr);
// A text quoted for the shell.
std::string ShellQuote(const std::string &text);

}  // namespace zvtest
