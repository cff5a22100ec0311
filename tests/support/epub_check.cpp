// Outside judges of EPUB books: Debian's epubcheck (in one Java process for all books of a
// check) and unzip.
#include "support/epub_check.h"

#include <cstdio>
#include <regex>
#include <set>
#include <sstream>

namespace zvtest {

namespace {

// Java flags that shorten the checker's start: its work is small, its start is not.
constexpr char kJava[] = "java -XX:TieredStopAtLevel=1 -XX:+UseSerialGC";

// The answer is read from the script's output, not from its exit status. A script that cannot run
// prints nothing to stdout and so counts as setup not done.
bool SetupDone() {
    const std::string where = RunCommand(ShellQuote(std::string(ZV_SOURCE_DIR) + "/scripts/setup") + " --where");
    return where.find("setup_done=yes") != std::string::npos;
}

// The checker's jar: /usr/bin/epubcheck is a link to it.
std::string CheckerJar() {
    // Without epubcheck, command -v prints nothing and the result stays empty, which the
    // constructor takes as a missing checker.
    std::string jar = RunCommand("readlink -f \"$(command -v epubcheck)\" 2>/dev/null");
    while (!jar.empty() && (jar.back() == '\n' || jar.back() == '\r')) jar.pop_back();
    // Only a jar can go to java's -cp and -jar, so a link that ends at anything else counts as no
    // checker. The size test comes first because size() - 4 would wrap around for shorter text.
    if (jar.size() < 4 || jar.compare(jar.size() - 4, 4, ".jar") != 0) return "";
    return jar;
}

// A verdict against the book: a fatal error, an error or a warning (readers differ in
// what they do with what the checker only warns about).
bool Problem(const std::string &line) {
    // rfind with position 0 matches at the start of the line only, so a message that merely
    // mentions ERROR further on is not counted.
    return line.rfind("ERROR", 0) == 0 || line.rfind("FATAL", 0) == 0 || line.rfind("WARNING", 0) == 0;
}

}  // namespace

std::string ShellQuote(const std::string &text) {
    std::string out = "'";
    // Nothing can be escaped inside single quotes, so a quote closes the string, adds an escaped
    // quote and opens it again: it's becomes 'it'\''s'.
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::string RunCommand(const std::string &command, int *status) {
    std::string out;
    FILE *pipe = popen(command.c_str(), "r");
    // With no process started, *status is -1, which callers that test for 0 see as a failure.
    if (!pipe) {
        if (status) *status = -1;
        return out;
    }
    // Blocks are appended by length, so zero bytes survive; ReadZipEntry relies on this for binary
    // entries.
    char block[4096];
    size_t n;
    while ((n = std::fread(block, 1, sizeof block, pipe)) > 0) out.append(block, n);
    // pclose waits for the command and yields its wait status, where 0 is success and an exit code
    // of 1 appears as 256 on Linux. It comes after the read loop, since closing earlier could end
    // a command that is still writing.
    const int result = pclose(pipe);
    if (status) *status = result;
    return out;
}

EpubCheck::EpubCheck(const std::vector<std::string> &books) {
    const std::string jar = CheckerJar();
    // The echo turns the shell's exit status into text, because RunCommand is called here without
    // a status pointer.
    const bool java = RunCommand("command -v java >/dev/null 2>&1 && echo yes").rfind("yes", 0) == 0;
    if (jar.empty() || !java) {
        why_ = std::string("no ") + (java ? "epubcheck" : "java") + " (scripts/setup installs it)";
        // Decides between skip and failure for the caller; ran_ stays false and reports_ empty in
        // both cases.
        required_ = SetupDone();
        if (required_) why_ = "scripts/setup has run on this machine, yet there is " + why_;
        return;
    }
    ran_ = true;
    std::string list;
    for (const std::string &book : books) list += " " + ShellQuote(book);
    // All books in one process where the runtime runs a source file; else one process each.
    const std::string batch = std::string(ZV_SOURCE_DIR) + "/tests/support/EpubCheckBatch.java";
    const std::string out =
        RunCommand(std::string(kJava) + " -cp " + ShellQuote(jar) + " " + ShellQuote(batch) + list + " 2>&1");
    std::istringstream lines(out);
    std::string line, current;
    while (std::getline(lines, line)) {
        // The batch output is split at its marker lines. The marker is 8 characters long, and the
        // rest of the line must equal the path as given in books, since that is the key for
        // look-ups. Output before the first marker is dropped.
        if (line.rfind("== BOOK ", 0) == 0) {
            current = line.substr(8);
            // Creates the entry even if no line follows, so the loop below does not check this
            // book a second time.
            reports_[current];
        } else if (!current.empty()) {
            reports_[current] += line + "\n";
        }
    }
    // A book without a marker, as when the batch run failed to start, gets a process of its own.
    for (const std::string &book : books)
        if (!reports_.count(book))
            reports_[book] = RunCommand(std::string(kJava) + " -jar " + ShellQuote(jar) + " " + ShellQuote(book) + " 2>&1");
}

std::string EpubCheck::Report(const std::string &book) const {
    auto it = reports_.find(book);
    return it == reports_.end() ? std::string() : it->second;
}

std::string EpubCheck::Problems(const std::string &book) const {
    const std::string report = Report(book);
    // The "Messages:" line marks a finished check. Without it an empty result would look like a
    // clean book, so the raw report or "no report" is returned instead.
    if (report.find("Messages:") == std::string::npos) return report.empty() ? "no report" : report;
    std::istringstream lines(report);
    std::string line, problems;
    while (std::getline(lines, line))
        if (Problem(line)) problems += line + "\n";
    return problems;
}

bool RepackAsEpub3(const std::vector<std::pair<std::string, std::string>> &books) {
    std::string arguments;
    for (const auto &[book, out] : books) arguments += " " + ShellQuote(book) + " " + ShellQuote(out);
    int status = 0;
    RunCommand("python3 " + ShellQuote(std::string(ZV_SOURCE_DIR) + "/tests/support/epub3_package.py") + arguments +
                   " 2>&1",
               &status);
    return status == 0;
}

std::vector<ZipListing> ListZip(const std::string &path) {
    // unzip -lv: a header of two lines, one line per entry (length, method, size, ratio,
    // date, time, CRC, name), then a dashed line and the totals.
    std::istringstream lines(RunCommand("unzip -lv " + ShellQuote(path) + " 2>/dev/null"));
    std::vector<ZipListing> entries;
    std::string line;
    bool inside = false;
    while (std::getline(lines, line)) {
        // The first dashed line opens the list and the second ends it, which keeps the header and
        // the totals out.
        if (line.rfind("--------", 0) == 0) {
            if (inside) break;
            inside = true;
            continue;
        }
        if (!inside) continue;
        std::istringstream fields(line);
        std::string length, method, size, ratio, date, time, crc;
        // The first seven columns hold no spaces; getline then takes the rest of the line, so a
        // name such as "my page.xhtml" stays whole.
        fields >> length >> method >> size >> ratio >> date >> time >> crc;
        std::string name;
        std::getline(fields, name);
        const size_t start = name.find_first_not_of(' ');
        entries.push_back({start == std::string::npos ? "" : name.substr(start), method});
    }
    return entries;
}

std::string ReadZipEntry(const std::string &path, const std::string &entry) {
    return RunCommand("unzip -p " + ShellQuote(path) + " " + ShellQuote(entry) + " 2>/dev/null");
}

namespace {

// The texts of the first group of every match of the pattern.
std::vector<std::string> Matches(const std::string &text, const std::string &pattern) {
    std::vector<std::string> out;
    const std::regex re(pattern);
    for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it)
        out.push_back((*it)[1]);
    return out;
}

// A path with its ".." steps taken and its %XX escapes decoded.
std::string Resolved(const std::string &path) {
    // For example, "EPUB/text/../img/a%20b.png" gives "EPUB/img/a b.png". A ".." with nothing left
    // to remove is ignored.
    std::vector<std::string> parts;
    std::istringstream steps(path);
    for (std::string step; std::getline(steps, step, '/');) {
        if (step == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (step != ".") {
            parts.push_back(step);
        }
    }
    std::string joined;
    for (const std::string &part : parts) joined += (joined.empty() ? "" : "/") + part;
    std::string decoded;
    for (size_t i = 0; i < joined.size(); ++i) {
        // Decoding follows the split, so an escaped slash does not act as a separator. A "%" with
        // fewer than two characters after it is kept as it stands.
        if (joined[i] == '%' && i + 2 < joined.size()) {
            decoded += static_cast<char>(std::stoi(joined.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            decoded += joined[i];
        }
    }
    return decoded;
}

}  // namespace

std::string BookConsistency(const std::string &book, const std::string &folder, const std::string &opf,
                            const std::vector<std::string> &pages) {
    std::set<std::string> entries;
    for (const ZipListing &e : ListZip(book)) entries.insert(e.name);
    const std::string package = ReadZipEntry(book, opf);
    std::set<std::string> listed;
    // The hrefs are relative to the package's folder, so the folder goes in front to make them
    // comparable with entry names. The pattern matches only items whose first attribute is href.
    for (const std::string &href : Matches(package, "<item href=\"([^\"]+)\"")) listed.insert(Resolved(folder + href));
    std::string wrong;
    for (const std::string &e : entries) {
        // The mimetype, the container and the package itself are not expected in the list. With an
        // empty folder the last test excludes nothing.
        if (e == "mimetype" || e == "META-INF/container.xml" || e == opf || e.rfind(folder, 0) != 0) continue;
        if (!listed.count(e)) wrong += "not listed: " + e + "\n";
    }
    for (const std::string &item : listed)
        if (!entries.count(item)) wrong += "listed, not in the book: " + item + "\n";
    for (const std::string &page : pages) {
        const std::string text = ReadZipEntry(book, page);
        // "EPUB/text/p1.xhtml" gives "EPUB/text/". Without a slash, npos + 1 wraps to 0 and the
        // folder is empty.
        const std::string here = page.substr(0, page.rfind('/') + 1);
        // Excluding ":" leaves out addresses with a scheme, such as mailto:. The match stops at
        // "#", so "p2.xhtml#n3" is looked up as "p2.xhtml" and a bare "#n3" is not matched.
        for (const std::string &src : Matches(text, "(?:src|href)=[\"']([^\"'#:]+)[\"'#]")) {
            const std::string path = Resolved(here + src);
            if (!entries.count(path)) wrong += page + " refers to a file not in the book: " + path + "\n";
        }
        for (const std::string &src : Matches(text, "url\\(([^)'\"]+)\\)")) {
            const std::string path = Resolved(here + src);
            if (!entries.count(path)) wrong += page + " refers to a file not in the book: " + path + "\n";
        }
    }
    return wrong;
}

}  // namespace zvtest
