// Crafted and mutated message files through the MIME file import and the extraction of
// inline attachments and images: long lines, deep nesting, boundary tricks and hostile
// file names. Every round returns, reads and writes nothing out of bounds, and writes no
// file outside the extraction folder; in one round of forty the message is left whole and
// Python's email package judges the import: the same address and subject headers, and
// the same number of leaf parts.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "mime_fixture.h"
#include "render/mime/mime_import.h"
#include "render/mime/mime_inline.h"
#include "support/fuzz_rounds.h"

namespace {

namespace fs = std::filesystem;

constexpr unsigned kSeed = 20261215;
constexpr auto kRoundLimit = std::chrono::seconds(120);
constexpr long kPythonEvery = 40;  // one round in this many is judged by Python
constexpr int kDeepest = 24;       // nesting of multiparts

// The headers the import turns into items, and their items.
const std::map<std::string, std::string> kAliases{{"Bcc", "BlindCopyTo"}, {"Cc", "CopyTo"},
                                                  {"From", "Principal"},  {"Sender", "From"},
                                                  {"Subject", "Subject"}, {"To", "SendTo"}};

// Builds one message from a seed: valid MIME (boundaries of at most 70 characters, every
// level closed), full of what has gone wrong in readers before.
class MessageMaker {
public:
    explicit MessageMaker(std::mt19937 &random) : random_(random) {}

    std::string Message() {
        eol_ = Pick(4) == 0 ? "\r\n" : "\n";
        std::string headers;
        for (const auto &[header, item] : kAliases)
            if (Pick(3)) headers += header + ": " + HeaderValue() + eol_;
        if (Pick(4) == 0) headers += "X-Long: " + std::string(Long(), 'x') + eol_;
        headers += "MIME-Version: 1.0" + eol_;
        return headers + Multipart(0);
    }

private:
    size_t Pick(size_t n) { return random_() % n; }
    size_t Long() { return 4000 + Pick(4) * 1500 + Pick(200) + (Pick(8) == 0 ? 66000 : 0); }

    // A header value: short, folded, or longer than a line buffer with what would be a
    // header of its own where a reader of fixed lines would cut it.
    std::string HeaderValue() {
        switch (Pick(4)) {
        case 0: return "Ann Lee <ann@example.com>";
        case 1: return "first@example.com," + eol_ + " second@example.com," + eol_ + "\tthird@example.com";
        case 2: return std::string(4095 - Pick(20), 'v') + "Bcc: hidden@example.com";
        default: return std::string(Long(), 'w');
        }
    }

    // A boundary unlike every other one of the message, though perhaps a prefix of one.
    std::string Boundary() {
        static const char kChars[] = "abcXYZ0189'()+_,-./:=? ";
        std::string b = last_ + std::to_string(++count_);
        if (Pick(3) == 0) b += std::string(40 + Pick(20), '=');
        if (Pick(4) == 0) b = "b" + std::to_string(count_);  // "b1" is a prefix of "b12"
        for (size_t i = 0, n = Pick(6); i < n && b.size() < 69; ++i) b.insert(b.begin(), kChars[Pick(sizeof kChars - 2)]);
        while (!b.empty() && b.back() == ' ') b.pop_back();
        last_ = b.substr(0, 8);
        return b.substr(0, 70);
    }

    // A body line that looks like a delimiter to a careless reader, a very long line (whose
    // tail starts a delimiter where a reader of fixed lines would cut it), or plain text.
    std::string BodyLine(const std::string &boundary) {
        switch (Pick(8)) {
        case 0: return "--" + boundary + "x";
        case 1: return "--" + boundary + "--x";
        case 2: return " --" + boundary;
        case 3: return std::string(4095 - Pick(3), 'y') + "--" + boundary + "--";
        case 4: return std::string(Long(), 'z');
        default: return "Line " + std::to_string(Pick(1000)) + " of the text.";
        }
    }

    std::string FileName() {
        static const char *const kNames[] = {"report.pdf", "../../evil.txt", "/etc/passwd", "a/b\\c.txt", "..",
                                             ".", "dup.txt", "file001", "=?UTF-8?B?Li4vLi4vZXZpbA==?=",
                                             "name with \"quote\".txt", ""};
        std::string name = kNames[Pick(sizeof kNames / sizeof *kNames)];
        if (Pick(10) == 0) name = std::string(300 + Pick(300), 'n') + ".bin";
        return name;
    }

    std::string Leaf(const std::string &boundary) {
        std::string part;
        std::string body;
        switch (Pick(6)) {
        case 0:
            part = "Content-Type: text/plain; charset=utf-8" + eol_;
            break;
        case 1:
            part = "Content-Type: text/html" + eol_;
            break;
        case 2:
        case 3: {
            const std::string name = FileName();
            part = "Content-Type: application/octet-stream; name=\"" + name + "\"" + eol_ +
                   "Content-Disposition: " + (Pick(4) ? "inline" : "attachment") + "; filename=\"" + name + "\"" +
                   eol_;
            if (Pick(2)) {
                part += "Content-Transfer-Encoding: base64" + eol_;
                body = "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVo=" + eol_;
            }
            break;
        }
        case 4:
            part = "Content-Type: image/png" + eol_ + "Content-Transfer-Encoding: base64" + eol_ +
                   "Content-ID: <img" + std::to_string(Pick(9)) + "@x>" + eol_;
            body = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==" +
                   eol_;
            break;
        default:
            part = Pick(2) ? "Content-Type: image/svg+xml" + eol_ : "";  // no headers at all: plain text
            break;
        }
        part += eol_;
        if (body.empty())
            for (size_t i = 0, n = 1 + Pick(4); i < n; ++i) body += BodyLine(boundary) + eol_;
        return part + body;
    }

    std::string Multipart(int depth) {
        const std::string boundary = Boundary();
        static const char *const kKinds[] = {"mixed", "alternative", "related"};
        // Quoted unless a plain token ("'" would read as a parameter's charset and language).
        const bool special = boundary.find_first_of("()<>@,;:\\\"/[]?= '") != std::string::npos;
        const std::string quoted = special || Pick(2) ? "\"" + boundary + "\"" : boundary;
        std::string out = "Content-Type: multipart/" + std::string(kKinds[Pick(3)]) + ";" +
                          (Pick(2) ? eol_ + " " : std::string(" ")) + "boundary=" + quoted + eol_ + eol_;
        if (Pick(2)) out += "A preamble." + eol_;
        const bool deep = depth < kDeepest && Pick(depth < 3 ? 2 : 4) == 0;
        for (size_t i = 0, n = 1 + Pick(4); i < n; ++i) {
            out += "--" + boundary + (Pick(5) == 0 ? "  " : "") + eol_;
            out += (deep && i == 0) || (depth < 3 && Pick(6) == 0) ? Multipart(depth + 1) : Leaf(boundary);
        }
        out += "--" + boundary + "--" + eol_;
        if (Pick(3) == 0) out += "An epilogue." + eol_;
        return out;
    }

    std::mt19937 &random_;
    std::string eol_;
    std::string last_ = "bd";
    int count_ = 0;
};

// Byte damage of every kind a file can suffer: flipped and dropped bytes, NULs, line ends
// and delimiters put in, lines repeated, the end cut off.
void Mutate(std::mt19937 &random, std::string &message) {
    static const std::string kInserts[] = {"\n--", "\r\n", std::string(1, '\0'), "\n\n", "--\n",
                                           "\nContent-Type: multipart/mixed; boundary=x\n", "\n\t"};
    for (size_t n = 1 + random() % 4; n > 0 && !message.empty(); --n) {
        const size_t at = random() % message.size();
        switch (random() % 6) {
        case 0: message[at] = static_cast<char>(random()); break;
        case 1: message.erase(at, random() % 64); break;
        case 2: message.insert(at, kInserts[random() % (sizeof kInserts / sizeof *kInserts)]); break;
        case 3: message.insert(at, message.substr(at, random() % 400)); break;
        case 4: message.resize(at); break;
        default: message.insert(at, std::string(5000 + random() % 70000, 'L')); break;
        }
    }
}

class MimeImportFuzz : public MimeNoteTest {
protected:
    // Every file under the data directory, by path.
    std::set<std::string> Files() const {
        std::set<std::string> files;
        for (const auto &entry : fs::recursive_directory_iterator(env.dir()))
            if (!entry.is_directory()) files.insert(entry.path().string());
        return files;
    }

    // Python's address and subject headers and leaf parts of the message file.
    struct Judgement {
        std::set<std::string> headers;
        size_t parts = 0;
        std::string defects;
    };
    Judgement Judge(const std::string &path) {
        static const char kScript[] =
            "import sys, email, email.policy\n"
            "m = email.message_from_binary_file(open(sys.argv[1], 'rb'), policy=email.policy.default)\n"
            "for part in m.walk():\n"
            "    for d in part.defects: print('DEFECT', type(d).__name__)\n"
            "print('PARTS', sum(1 for p in m.walk() if not p.is_multipart()))\n"
            "for k in m.keys(): print('HEADER', k.lower())\n";
        Judgement j;
        const std::string report = RunPythonScript("python3", kScript, path);
        for (size_t at = 0; at < report.size();) {
            const size_t end = std::min(report.find('\n', at), report.size());
            const std::string line = report.substr(at, end - at);
            at = end + 1;
            if (line.rfind("PARTS ", 0) == 0) j.parts = std::stoul(line.substr(6));
            else if (line.rfind("HEADER ", 0) == 0) {
                if (Aliased().count(line.substr(7))) j.headers.insert(line.substr(7));
            }
            else if (!line.empty()) j.defects += line + "\n";
        }
        return j;
    }

    static std::string Lower(std::string text) {
        for (char &c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return text;
    }
    // The headers the import takes, in lower case.
    static const std::set<std::string> &Aliased() {
        static const std::set<std::string> names = [] {
            std::set<std::string> n;
            for (const auto &[header, item] : kAliases) n.insert(Lower(header));
            return n;
        }();
        return names;
    }
    // The aliased headers the note holds items of, in lower case.
    std::set<std::string> Headers(NOTEHANDLE imported) {
        std::set<std::string> headers;
        for (const auto &[header, item] : kAliases)
            if (NSFItemIsPresent(imported, item.c_str(), static_cast<WORD>(item.size()))) headers.insert(Lower(header));
        return headers;
    }
};

TEST_F(MimeImportFuzz, MessageFilesImportAndExtract) {
    const std::string out = env.path("extracted");
    const std::set<std::string> before = Files();
    const zvtest::FuzzRange rounds = zvtest::FuzzRounds(60);
    for (long round : rounds) {
        zvtest::RoundGuard guard("MimeImportFuzz.MessageFilesImportAndExtract", round, kRoundLimit);
        std::mt19937 random(kSeed + static_cast<unsigned>(round));
        SCOPED_TRACE("round " + std::to_string(round));
        std::string message = MessageMaker(random).Message();
        const bool judged = round % kPythonEvery == 0;
        if (!judged) Mutate(random, message);
        const std::string path = env.path("in.mbox");
        zvtest::WriteFile(path, "From fuzz Mon Jan  1 00:00:00 2024\n" + message);

        NOTEHANDLE imported = NULLHANDLE;
        ASSERT_EQ(NSFNoteCreate(db, &imported), NOERROR);
        const STATUS status = ImportMIMEFile(session.get(), db, imported, path.c_str(), nullptr);
        fs::create_directories(out);
        ExtractMimeAttachments(imported, "Body", out.c_str(), session.get());
        WORD found = 0;
        FreeMimeImagePackets(ExtractMimeImages(imported, "Body", out.c_str(), nullptr, &found, session.get()));

        // What the extraction wrote is inside its folder, and nowhere else.
        static const std::set<std::string> kOwn{"in.mbox", "judged.eml", "judged.eml.py", "log.txt",
                                                "mail.nsf-wal", "mail.nsf-shm", "mail.nsf-journal"};
        for (const std::string &file : Files())
            if (!before.count(file) && file.rfind(out + "/", 0) != 0 &&
                !(fs::path(file).parent_path() == env.dir() && kOwn.count(fs::path(file).filename().string())))
                ADD_FAILURE() << "written outside the extraction folder: " << file;
        for (const auto &entry : fs::directory_iterator(out))
            EXPECT_FALSE(entry.is_directory()) << "a folder made from a part's name: " << entry.path();

        if (judged && HavePython()) {
            EXPECT_EQ(status, NOERROR);
            const std::string judgedFile = env.path("judged.eml");
            zvtest::WriteFile(judgedFile, message);
            const Judgement python = Judge(judgedFile);
            EXPECT_EQ(python.defects, "") << "the generated message is not clean MIME";
            EXPECT_EQ(Headers(imported), python.headers) << message.substr(0, 2000);
            const std::vector<StoredPart> stored = [&] {
                std::swap(note, imported);
                std::vector<StoredPart> parts = StoredParts();
                std::swap(note, imported);
                return parts;
            }();
            size_t leaves = 0;
            for (const StoredPart &part : stored) leaves += part.type == MIME_PART_BODY;
            EXPECT_EQ(leaves, python.parts) << message.substr(0, 4000);
        }
        NSFNoteClose(imported);
        fs::remove_all(out);
    }
}

}  // namespace
