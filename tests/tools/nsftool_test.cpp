// nsftool, run as a program against a scratch data directory.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <optional>
#include <cstring>
#include <string>
#include <vector>

#include "support/earlier_builds.h"
#include "support/other_user.h"
#include "support/scratch_env.h"
#include "zvp/charset.h"
#include "zvp/database.h"
#include "zvp/design.h"
#include "zvp/item.h"
#include "zvp/memory.h"
#include "zvp/note.h"
#include "zvp/object.h"
#include "zvp/ods.h"
#include "zvp/status.h"
#include "zvp/view.h"

// Runs the built nsftool as a child process and compares its exit code and both output streams
// with what each command promises. NsfTool::Run starts the tool and collects the result; the
// databases, settings and captured streams come from the fixture's scratch environment. Where the
// tool's own words would not prove enough, a test opens the same database in this process, through
// the C API or SQLite, to see what was stored or to prepare a state first, and closes its handles
// before the next run. The codes expected are 0 for success, 1 for an operation that failed and 2
// for a command line or formula that was refused.
extern char **environ;

namespace {

using zvtest::ReadFile;
using zvtest::ScratchEnv;

// The code stays -1 when the tool could not be started or was ended by a signal, so such a run
// matches none of the codes 0, 1 and 2 that the tests expect.
struct Result {
    int code = -1;
    std::string out, err;
};

// Finds the tool relative to the running test program, not to the current folder: a test at
// /b/tests/t gives /b/tests/../tools/nsftool/nsftool. Moving either program within the build tree
// breaks this path.
std::string ToolPath() {
    char self[PATH_MAX];
    // readlink writes no terminating zero, so one byte of the buffer is held back for the one set
    // below.
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return "nsftool";
    self[n] = '\0';
    std::string dir(self);
    dir.resize(dir.find_last_of('/'));
    return dir + "/../tools/nsftool/nsftool";
}

class NsfTool : public ::testing::Test {
protected:
    // With `ini` "", the tool runs without $NOTES_INI in the empty folder "elsewhere".
    Result Run(const std::vector<std::string> &args, std::optional<std::string> ini = std::nullopt) {
        // The streams go to files and not to pipes: the parent only waits for the child, and a
        // pipe would fill up and block the tool when it prints a 100000-byte attachment. Each run
        // truncates both files, so a result holds the output of one run.
        std::string out = env.path("stdout.txt"), err = env.path("stderr.txt");
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        const std::string elsewhere = env.path("elsewhere");
        // Three cases are told apart: no value means the fixture's own settings, an empty string
        // means no variable and another working folder, and anything else is the path put in the
        // variable. The result of mkdir is not looked at because the folder is already there from
        // the second such run on.
        if (ini && ini->empty()) {
            mkdir(elsewhere.c_str(), 0755);
            posix_spawn_file_actions_addchdir_np(&fa, elsewhere.c_str());
        }
        posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::string tool = ToolPath();
        // The argument vector holds bare pointers into `tool` and `copy`, so both must live,
        // unchanged, until the spawn. The copy exists because posix_spawn takes pointers to
        // writable characters and the arguments are const.
        std::vector<char *> argv{tool.data()};
        std::vector<std::string> copy(args);
        for (std::string &a : copy) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::string iniVariable = "NOTES_INI=" + ini.value_or(env.ini());
        std::vector<char *> envp;
        // An inherited NOTES_INI is dropped and at most the one chosen here is passed, so the
        // settings of whoever runs the tests never reach the tool. The ten characters compared
        // include the equals sign, which keeps a variable whose name merely begins the same way.
        if (!ini || !ini->empty()) envp.push_back(iniVariable.data());
        for (char **e = environ; *e; ++e)
            if (std::strncmp(*e, "NOTES_INI=", 10) != 0) envp.push_back(*e);
        envp.push_back(nullptr);
        pid_t pid = 0;
        Result r;
        // posix_spawn returns zero on success. The wait must end before the files are read below,
        // or the output could still be incomplete.
        if (posix_spawn(&pid, tool.c_str(), &fa, nullptr, argv.data(), envp.data()) == 0) {
            int status = 0;
            waitpid(pid, &status, 0);
            r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        posix_spawn_file_actions_destroy(&fa);
        r.out = ReadFile(out);
        r.err = ReadFile(err);
        return r;
    }

    static bool Has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

    // The test framework builds a new fixture object for each test, so each has its own
    // environment and names such as a.nsf or t.nsf can be used again without meeting an earlier
    // test's database.
    ScratchEnv env;
};

TEST_F(NsfTool, CreatePutListAndShow) {
    ASSERT_EQ(Run({"create", "mail.box", "--title", "Demo box"}).code, 0);
    // Only the last suffix after a colon is the type. "Colon=a:number:text" therefore stores the
    // text "a:number", which is checked below, and the time value keeps the colons between its
    // hours, minutes and seconds. A textlist is split at the semicolons.
    Result put = Run({"put", "mail.box", "new", "Form=Memo", "Subject=Re: hello", "SendTo=a@x;b@x:textlist",
                      "Count=2.5:number", "When=2024-05-01 10:30:00:time", "Colon=a:number:text"});
    ASSERT_EQ(put.code, 0) << put.err;
    // put prints the note id on a line of its own; the id without its newline is what later
    // commands take. Note ids are multiples of four.
    std::string id = put.out.substr(0, put.out.find('\n'));
    EXPECT_EQ(std::stoul(id) % 4, 0u);
    // The same id comes back, and nothing else, which shows that the existing note was updated and
    // no second one made.
    ASSERT_EQ(Run({"put", "mail.box", id, "Subject=changed"}).out, id + "\n");

    Result ls = Run({"ls", "mail.box"});
    ASSERT_EQ(ls.code, 0) << ls.err;
    EXPECT_TRUE(Has(ls.out, "NOTEID")) << ls.out;
    EXPECT_TRUE(Has(ls.out, id + " ")) << ls.out;
    EXPECT_TRUE(Has(ls.out, "document")) << ls.out;
    EXPECT_TRUE(Has(ls.out, "Memo")) << ls.out;
    EXPECT_TRUE(Has(ls.out, "changed")) << ls.out;

    Result show = Run({"show", "mail.box", id});
    ASSERT_EQ(show.code, 0) << show.err;
    EXPECT_TRUE(Has(show.out, "\"a@x\"; \"b@x\"")) << show.out;
    EXPECT_TRUE(Has(show.out, "NUMBER")) << show.out;
    EXPECT_TRUE(Has(show.out, "2.5")) << show.out;
    EXPECT_TRUE(Has(show.out, "2024-05-01")) << show.out;
    EXPECT_TRUE(Has(show.out, "\"a:number\"")) << show.out;
    EXPECT_TRUE(Has(show.out, "summary")) << show.out;

    // The same note by its UNID, as ls prints it.
    std::string line = ls.out.substr(ls.out.find('\n') + 1);
    // The id starts in the first column, so the first blank ends it and the next character that is
    // not blank begins the UNID, 32 characters long. With "256  AB..." the blank is at 3 and the
    // UNID at 5. Right-aligning the id column would make this cut out the wrong text.
    std::string unid = line.substr(line.find_first_not_of(' ', line.find(' ')), 32);
    EXPECT_EQ(Run({"show", "mail.box", unid}).out, show.out);

    // The database title went in as given.
    DBHANDLE db = 0;
    ASSERT_EQ(NSFDbOpen("mail.box", &db), NOERROR);
    char info[NSF_INFO_SIZE], title[64];
    NSFDbInfoGet(db, info);
    NSFDbInfoParse(info, INFOPARSE_TITLE, title, sizeof title);
    EXPECT_STREQ(title, "Demo box");
    NSFDbClose(db);
}

TEST_F(NsfTool, CompositeItemsShowOneDecodedRecordPerLine) {
    ASSERT_EQ(Run({"create", "x.nsf"}).code, 0);
    DBHANDLE db = 0;
    NOTEHANDLE h = 0;
    ASSERT_EQ(NSFDbOpen("x.nsf", &db), NOERROR);
    ASSERT_EQ(NSFNoteCreate(db, &h), NOERROR);
    // One text record, low byte first: the signature 0xFF85, the length 10, four zero bytes of
    // font id and the two letters. The length counts the whole record, 2 + 2 + 4 + 2, and the
    // expected line below shows the same values decoded.
    const unsigned char rec[] = {0x85, 0xFF, 0x0A, 0x00, 0, 0, 0, 0, 'h', 'i'};
    NSFItemAppend(h, 0, "Body", 4, TYPE_COMPOSITE, rec, sizeof rec);
    ASSERT_EQ(NSFNoteUpdate(h, 0), NOERROR);
    NOTEID id = 0;
    // The id is asked for after the update, which is what gives a new note its id, and before the
    // handle is closed.
    NSFNoteGetInfo(h, _NOTE_ID, &id);
    NSFNoteClose(h);
    NSFDbClose(db);
    Result show = Run({"show", "x.nsf", std::to_string(id)});
    ASSERT_EQ(show.code, 0) << show.err;
    EXPECT_TRUE(Has(show.out, "COMPOSITE")) << show.out;
    EXPECT_TRUE(Has(show.out, "00002 TEXT 0xFF85 len=10 FontID=face0/plain/0pt/color0 text=\"hi\"")) << show.out;
}

TEST_F(NsfTool, AttachExtractAndRemove) {
    ASSERT_EQ(Run({"create", "a.nsf"}).code, 0);
    // The pattern runs through every value from 0 to 250 before it repeats, since 31 and 251 share
    // no factor. It thus holds zero bytes, newlines and bytes above 127, which any text handling
    // on the way would damage, and its repetition gives the compression something to work on.
    std::string content(100000, '\0');
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 31 % 251);
    zvtest::WriteFile(env.path("in.bin"), content);
    Result put = Run({"put", "a.nsf", "new", "Subject=with file"});
    std::string id = put.out.substr(0, put.out.find('\n'));
    ASSERT_EQ(Run({"attach", "a.nsf", id, env.path("in.bin"), "--compress", "--name", "Report.bin"}).code, 0);
    Result show = Run({"show", "a.nsf", id});
    EXPECT_TRUE(Has(show.out, "file \"Report.bin\", 100000 bytes")) << show.out;
    EXPECT_TRUE(Has(show.out, "compression 1")) << show.out;
    // While only one attachment has this name, the case of the letters does not matter.
    ASSERT_EQ(Run({"extract", "a.nsf", id, "report.BIN", env.path("out.bin")}).code, 0);
    // Compared inside EXPECT_TRUE so that a failure does not print 100000 binary bytes.
    EXPECT_TRUE(ReadFile(env.path("out.bin")) == content);
    Result toStdout = Run({"extract", "a.nsf", id, "Report.bin", "-"});
    EXPECT_TRUE(toStdout.out == content);
    Result missing = Run({"extract", "a.nsf", id, "nope.bin", env.path("x")});
    EXPECT_EQ(missing.code, 1);
    EXPECT_TRUE(Has(missing.err, "a.nsf: note " + id + ": attachment nope.bin")) << missing.err;
    // A second file alike but for case: each spelling extracts its own, another the first.
    zvtest::WriteFile(env.path("lower.bin"), "lower case");
    ASSERT_EQ(Run({"attach", "a.nsf", id, env.path("lower.bin"), "--name", "report.bin"}).code, 0);
    EXPECT_EQ(Run({"extract", "a.nsf", id, "report.bin", "-"}).out, "lower case");
    EXPECT_TRUE(Run({"extract", "a.nsf", id, "Report.bin", "-"}).out == content);
    EXPECT_TRUE(Run({"extract", "a.nsf", id, "REPORT.BIN", "-"}).out == content);

    ASSERT_EQ(Run({"rm", "a.nsf", id}).code, 0);
    Result gone = Run({"show", "a.nsf", id});
    EXPECT_EQ(gone.code, 1);
    EXPECT_TRUE(Has(gone.err, "a.nsf: note " + id + ": Entry not found")) << gone.err;
}

// The subjects of the documents a view of the database shows, in its order.
std::vector<std::string> ViewSubjects(const char *database, const char *view) {
    // A database that does not open gives one entry that no test expects. A view that is missing
    // or cannot be read gives an empty list, so a test expecting subjects fails in both cases.
    std::vector<std::string> subjects;
    DBHANDLE db = 0;
    if (NSFDbOpen(database, &db) != NOERROR) return {"database does not open"};
    NOTEID viewId = 0;
    HCOLLECTION collection = 0;
    COLLECTIONPOSITION position{};
    DHANDLE buffer = 0;
    DWORD count = 0;
    // Each call needs what the one before it delivered, and the chain stops at the first failure.
    // Reading starts at the zeroed position and asks for note ids alone, which makes the returned
    // buffer a plain array of `count` ids.
    if (NIFFindDesignNoteExt(db, view, NOTE_CLASS_VIEW, "-G40n^", &viewId, 0) == NOERROR &&
        NIFOpenCollection(db, db, viewId, 0, 0, &collection, nullptr, nullptr, nullptr, nullptr) == NOERROR &&
        NIFReadEntries(collection, &position, 0, 0, NAVIGATE_NEXT, 0xFFFFFFFF, READ_MASK_NOTEID, &buffer, nullptr,
                       nullptr, &count, nullptr) == NOERROR &&
        buffer) {
        const NOTEID *ids = static_cast<const NOTEID *>(OSLockObject(buffer));
        for (DWORD i = 0; i < count; ++i) {
            NOTEHANDLE note = 0;
            // Starts empty so that a note that cannot be opened still adds an entry; the list then
            // differs from the expected one in place of silently being shorter.
            char subject[64] = "";
            if (NSFNoteOpen(db, ids[i], 0, &note) == NOERROR) {
                NSFItemGetText(note, "Subject", subject, sizeof subject);
                NSFNoteClose(note);
            }
            subjects.push_back(subject);
        }
        // The buffer belongs to the caller and is unlocked before it is freed. The collection is
        // closed next, and only if it was opened, while its database is still open.
        OSUnlockObject(buffer);
        OSMemFree(buffer);
    }
    if (collection) NIFCloseCollection(collection);
    NSFDbClose(db);
    return subjects;
}

// Text given on the command line is stored in the platform's character set, each list entry
// on its own, so that every reader of the note sees the characters typed.
TEST_F(NsfTool, PutStoresTextInThePlatformCharacterSet) {
    ASSERT_EQ(Run({"create", "t.nsf"}).code, 0);
    Result put = Run({"put", "t.nsf", "new", "Subject=caf\u00e9 \u65e5\u672c", "Tags=Gr\u00fc\u00dfe;\u263a:textlist"});
    ASSERT_EQ(put.code, 0) << put.err;
    DBHANDLE db = 0;
    ASSERT_EQ(NSFDbOpen("t.nsf", &db), NOERROR);
    NOTEHANDLE note = 0;
    ASSERT_EQ(NSFNoteOpen(db, static_cast<NOTEID>(std::stoul(put.out)), 0, &note), NOERROR);
    // Turns stored text back into what was typed. The string is built from the length OSTranslate
    // returns, not from a terminating zero.
    auto native = [](const char *lmbcs, WORD len) {
        char out[256];
        return std::string(out, OSTranslate(OS_TRANSLATE_LMBCS_TO_NATIVE, lmbcs, len, out, sizeof out));
    };
    char text[256];
    WORD len = NSFItemGetText(note, "Subject", text, sizeof text);
    EXPECT_EQ(native(text, len), "caf\u00e9 \u65e5\u672c");
    // The check above would also pass if the text were stored untranslated and read back
    // unchanged; the raw bytes must differ from the typed ones to rule that out.
    EXPECT_NE(std::string(text, len), "caf\u00e9 \u65e5\u672c") << "stored as typed, not translated";
    std::vector<std::string> tags;
    // An entry of length zero ends the loop, whether the list is at its end or the entry is empty,
    // so this works only for lists without empty entries, like the one here.
    for (WORD i = 0; (len = NSFItemGetTextListEntry(note, "Tags", i, text, sizeof text)) > 0; ++i)
        tags.push_back(native(text, len));
    EXPECT_EQ(tags, (std::vector<std::string>{"Gr\u00fc\u00dfe", "\u263a"}));
    NSFNoteClose(note);
    NSFDbClose(db);
}

// A stored MIME part value: the canonical part header, then headers and body.
std::string MimePartValue(const std::string &headers, const std::string &body) {
    // The header takes 20 bytes and whatever is not set below stays zero. `count` covers headers
    // and body together: the GIF part further down has 27 bytes of headers and 8 of body, so 35 is
    // stored at offset 8, 27 at offset 12, and the value is 55 bytes long. Both are 16-bit fields,
    // so headers and body must together stay below 65536 bytes.
    std::string v(20, '\0');
    const WORD version = 2, count = static_cast<WORD>(headers.size() + body.size());
    const WORD headersLen = static_cast<WORD>(headers.size());
    const DWORD flags = MIME_PART_HAS_HEADERS;
    std::memcpy(&v[0], &version, 2);
    std::memcpy(&v[2], &flags, 4);
    v[6] = MIME_PART_BODY;
    std::memcpy(&v[8], &count, 2);
    std::memcpy(&v[12], &headersLen, 2);
    return v + headers + body;
}

// Stored text shows as the characters it holds; a MIME part's headers and text body show as
// text lines; names typed on the command line are stored in the platform's character set.
TEST_F(NsfTool, StoredTextShowsAsItsCharacters) {
    ASSERT_EQ(Run({"create", "t.nsf"}).code, 0);
    Result put = Run(
        {"put", "t.nsf", "new", "Form=Memo", "Subject=R\u00e9union \u2611 \u65e5", "Tags=Gr\u00fc\u00dfe;x:textlist"});
    ASSERT_EQ(put.code, 0) << put.err;
    const std::string id = put.out.substr(0, put.out.find('\n'));
    zvtest::WriteFile(env.path("in.txt"), "content");
    ASSERT_EQ(Run({"attach", "t.nsf", id, env.path("in.txt"), "--name", "caf\u00e9.txt"}).code, 0);

    DBHANDLE db = 0;
    ASSERT_EQ(NSFDbOpen("t.nsf", &db), NOERROR);
    NOTEHANDLE note = 0;
    ASSERT_EQ(NSFNoteOpen(db, static_cast<NOTEID>(std::stoul(id)), 0, &note), NOERROR);
    BLOCKID item{}, value{};
    DWORD len = 0;
    ASSERT_EQ(NSFItemInfo(note, "$FILE", 5, &item, nullptr, &value, &len), NOERROR);
    // An item's value begins with its two-byte type, so the file object starts at p + 2. The file
    // name follows the object's canonical form without a terminating zero, and its length comes
    // from the decoded object. It is copied into `stored` before the block is unlocked, after
    // which `p` must not be used.
    const auto *p = static_cast<const uint8_t *>(OSLockObject(value.pool)) + value.block;
    FILEOBJECT fo;
    ZVPFileObjectRead(p + 2, &fo);
    const std::string stored(reinterpret_cast<const char *>(p + 2 + FILEOBJECT_CANONICAL_SIZE), fo.FileNameLength);
    OSUnlockObject(value.pool);
    char lmbcs[32];
    const std::string typed = "caf\u00e9.txt";
    EXPECT_EQ(stored, std::string(lmbcs, OSTranslate(OS_TRANSLATE_NATIVE_TO_LMBCS, typed.data(),
                                                     static_cast<WORD>(typed.size()), lmbcs, sizeof lmbcs)));
    const std::string headers = "Content-Type: text/plain; charset=UTF-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n";
    // The escape character in the body would clear a terminal if printed raw; show must write it
    // as the four characters \x1B.
    const std::string text = MimePartValue(headers, "Gr\u00fc\u00dfe aus K\u00f6ln\r\nzweite Zeile\x1b[2J\r\n");
    // The length 8 is given because the data contains a zero byte, at which a plain string literal
    // would be cut. The same eight bytes are expected below as hex.
    const std::string image = MimePartValue("Content-Type: image/gif\r\n\r\n", std::string("GIF89a\0\x01", 8));
    // Appending adds a second item of the same name and does not replace the first, so the note
    // ends up with two Body parts and show has to print both.
    ASSERT_EQ(NSFItemAppend(note, 3, "Body", 4, TYPE_MIME_PART, text.data(), static_cast<DWORD>(text.size())), NOERROR);
    ASSERT_EQ(NSFItemAppend(note, 3, "Body", 4, TYPE_MIME_PART, image.data(), static_cast<DWORD>(image.size())),
              NOERROR);
    ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
    NSFNoteClose(note);
    NSFDbClose(db);

    Result ls = Run({"ls", "t.nsf"});
    EXPECT_TRUE(Has(ls.out, "R\u00e9union \u2611 \u65e5")) << ls.out;
    Result show = Run({"show", "t.nsf", id});
    ASSERT_EQ(show.code, 0) << show.err;
    for (const char *shown : {"\"R\u00e9union \u2611 \u65e5\"", "\"Gr\u00fc\u00dfe\"; \"x\"", "file \"caf\u00e9.txt\"",
                              "Content-Type: text/plain; charset=UTF-8", "Content-Transfer-Encoding: 8bit",
                              "Gr\u00fc\u00dfe aus K\u00f6ln", "zweite Zeile\\x1B[2J", "Content-Type: image/gif",
                              "47 49 46 38 39 61 00 01"})
        EXPECT_TRUE(Has(show.out, shown)) << shown << " in\n" << show.out;
    // These four bytes are "Cont", the start of the headers of either part.
    EXPECT_FALSE(Has(show.out, "43 6f 6e 74")) << "headers shown as hex: " << show.out;
    EXPECT_FALSE(Has(show.out, "\x1b")) << "a control character reached the terminal";

    Result extracted = Run({"extract", "t.nsf", id, "CAF\u00e9.txt", "-"});
    EXPECT_EQ(extracted.code, 0) << extracted.err;
    EXPECT_EQ(extracted.out, "content");
}

// A view made from a selection formula shows the documents it selects; made again under the
// same title it takes the new formula; a formula that does not compile is refused with
// where it fails.
TEST_F(NsfTool, ViewOfASelectionFormula) {
    ASSERT_EQ(Run({"create", "v.nsf"}).code, 0);
    // The document that does not match lies between the two that do, so a view that ignored its
    // formula would show it in the middle.
    for (const char *subject : {"Subject=Budget one", "Subject=Other", "Subject=Budget two"})
        ASSERT_EQ(Run({"put", "v.nsf", "new", "Form=Memo", subject}).code, 0);
    Result made = Run({"view", "v.nsf", "(Budget)", "SELECT @Contains(Subject; \"Budget\")"});
    ASSERT_EQ(made.code, 0) << made.err;
    EXPECT_EQ(ViewSubjects("v.nsf", "(Budget)"), (std::vector<std::string>{"Budget one", "Budget two"}));

    Result again = Run({"view", "v.nsf", "(Budget)", "SELECT Subject = \"Other\""});
    ASSERT_EQ(again.code, 0) << again.err;
    EXPECT_EQ(again.out, made.out) << "the same view";
    EXPECT_EQ(ViewSubjects("v.nsf", "(Budget)"), std::vector<std::string>{"Other"});

    Result broken = Run({"view", "v.nsf", "(Broken)", "SELECT Subject = ("});
    EXPECT_EQ(broken.code, 2);
    EXPECT_TRUE(Has(broken.err, "nsftool view: the formula does not compile at line 1, column")) << broken.err;
    EXPECT_EQ(Run({"view", "v.nsf", "(Budget)"}).code, 2);
    EXPECT_EQ(Run({"view", "missing.nsf", "(All)", "SELECT @All"}).code, 1);
    const std::string listed = Run({"ls", "v.nsf"}).out;
    // With the broken formula refused and the second formula put into the existing view, one view
    // remains. The blanks around the word keep the count to the column that names the kind of
    // note.
    size_t views = 0;
    for (size_t at = listed.find(" view "); at != std::string::npos; at = listed.find(" view ", at + 1)) ++views;
    EXPECT_EQ(views, 1u) << "a view was made of the broken formula: " << listed;
}

TEST_F(NsfTool, ErrorsAndHelp) {
    Result r = Run({"show", "missing.nsf", "256"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(Has(r.err, "missing.nsf: File does not exist")) << r.err;
    ASSERT_EQ(Run({"create", "e.nsf"}).code, 0);
    // Creating a database that exists is a failed operation, code 1; the malformed ids, values and
    // commands that follow are refused as bad command lines, code 2.
    EXPECT_EQ(Run({"create", "e.nsf"}).code, 1);
    EXPECT_EQ(Run({"show", "e.nsf", "notanid"}).code, 2);
    EXPECT_EQ(Run({"put", "e.nsf", "new", "N=abc:number"}).code, 2);
    EXPECT_EQ(Run({"put", "e.nsf", "new", "novalue"}).code, 2);
    EXPECT_EQ(Run({"frobnicate"}).code, 2);
    EXPECT_EQ(Run({}).code, 2);
    Result help = Run({"--help"});
    EXPECT_EQ(help.code, 0);
    // What a NOTE is, only in the help of the commands that take one.
    const struct {
        const char *cmd;
        bool takesNote;
    } commands[] = {{"create", false}, {"ls", false},     {"show", true}, {"put", true},
                    {"attach", true},  {"extract", true}, {"rm", true},   {"view", false}};
    for (const auto &c : commands) {
        Result h = Run({c.cmd, "--help"});
        EXPECT_EQ(h.code, 0) << c.cmd;
        EXPECT_TRUE(Has(h.out, std::string("usage: nsftool ") + c.cmd)) << h.out;
        // Compared with the flag rather than just expected, so the explanation must also be absent
        // from the commands that take no note.
        EXPECT_EQ(Has(h.out, "NOTE is a note id"), c.takesNote) << h.out;
        EXPECT_TRUE(Has(help.out, std::string("nsftool ") + c.cmd)) << c.cmd;
    }
}

// Without its settings the tool does nothing, as the other programs: no database is made
// in the folder it runs from.
TEST_F(NsfTool, RefusesToStartWithoutNotesIni) {
    // With no variable set, the tool looks for notes.ini in the folder it runs in, which is
    // "elsewhere"; with one set, it looks at exactly that path. The message must name the file it
    // missed in either case.
    struct Case {
        std::optional<std::string> ini;
        std::string missing;
    } cases[] = {{"", env.path("elsewhere/notes.ini")}, {env.path("none.ini"), env.path("none.ini")}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.missing);
        for (const std::vector<std::string> &args :
             {std::vector<std::string>{"create", "y.nsf"}, std::vector<std::string>{"ls", "y.nsf"}}) {
            const Result r = Run(args, c.ini);
            EXPECT_EQ(r.code, 1);
            EXPECT_EQ(r.err, "nsftool: not started: no NOTES.INI at " + c.missing + "\n");
        }
        EXPECT_EQ(Run({"ls", "--help"}, c.ini).code, 0) << "help needs no settings";
    }
    // Both folders are checked because the first case runs in "elsewhere" and the second in the
    // test's own working folder.
    for (const char *made : {"elsewhere/y.nsf", "y.nsf"}) EXPECT_NE(access(env.path(made).c_str(), F_OK), 0) << made;
}

// A database that may only be read, in a folder this user may not write or on a read-only
// mount, is read as any other: listed, shown, its attachments extracted, with nothing made
// beside it. What would write is refused with the cause.
class NsfToolReadOnly : public NsfTool {
protected:
    // The database has a folder of its own so that this one can be made read-only while the
    // captured output beside it stays writable. The first note of a new database gets the id 256,
    // which the checks use as a fixed number.
    void SetUp() override {
        ASSERT_EQ(Run({"create", "mail/a.nsf"}).code, 0);
        ASSERT_EQ(Run({"put", "mail/a.nsf", "new", "Subject=R\u00e9union"}).out, "256\n");
        zvtest::WriteFile(env.path("file.txt"), "content");
        ASSERT_EQ(Run({"attach", "mail/a.nsf", "256", env.path("file.txt")}).code, 0);
    }

    // The checks; `cause` is the system's text for a file that may not be written there.
    std::string Check(const std::string &cause) {
        // Failures are gathered as text and not reported on the spot, because the checks run
        // inside helpers that change the user or the mount and pass the string back. An empty
        // string means that everything held.
        std::string failed;
        auto expect = [&](const std::vector<std::string> &args, int code, const std::string &part, bool onStdout) {
            const Result r = Run(args);
            if (r.code != code || !Has(onStdout ? r.out : r.err, part))
                failed += args[0] + ": exit " + std::to_string(r.code) + ": " + r.out + r.err + "\n";
        };
        expect({"ls", "mail/a.nsf"}, 0, "R\u00e9union", true);
        expect({"show", "mail/a.nsf", "256"}, 0, "file \"file.txt\", 7 bytes", true);
        expect({"extract", "mail/a.nsf", "256", "file.txt", "-"}, 0, "content", true);
        expect({"extract", "mail/a.nsf", "256", "file.txt", env.path("mail/out.txt")}, 1,
               "nsftool: mail/a.nsf: note 256: cannot extract file.txt: " + cause, false);
        expect({"put", "mail/a.nsf", "256", "Subject=x"}, 1, "Database cannot be opened for writing", false);
        // Looked at after the commands have run: the first two are the side files SQLite makes for
        // a database in write-ahead mode, the third is the target of the refused extraction.
        for (const char *beside : {"mail/a.nsf-shm", "mail/a.nsf-wal", "mail/out.txt"})
            if (access(env.path(beside).c_str(), F_OK) == 0) failed += std::string(beside) + " was made\n";
        return failed;
    }
};

TEST_F(NsfToolReadOnly, InAFolderThatMayNotBeWritten) {
    zvtest::OpenToOthers(env.dir());
    // Not even the owner may write them: a test that runs as root runs the tool as another
    // user, one that does not runs it as itself.
    ASSERT_EQ(chmod(env.path("mail").c_str(), 0555), 0);
    ASSERT_EQ(chmod(env.path("mail/a.nsf").c_str(), 0444), 0);
    // Run opens these files as the user the checks run under, who may not be their owner. They are
    // therefore made beforehand and opened to everyone; the mode 0600 given in Run counts only for
    // a file it creates.
    for (const char *name : {"stdout.txt", "stderr.txt"}) {
        zvtest::WriteFile(env.path(name), "");
        ASSERT_EQ(chmod(env.path(name).c_str(), 0666), 0);
    }
    EXPECT_EQ(zvtest::AsUnprivilegedUser([&] { return Check("Permission denied"); }), "");
    chmod(env.path("mail").c_str(), 0755);  // for the clean-up
}

TEST_F(NsfToolReadOnly, OnAReadOnlyMount) {
    bool ran = false;
    const std::string result =
        zvtest::InReadOnlyMount(env.path("mail"), [&] { return Check("Read-only file system"); }, &ran);
    // `ran` tells whether the mount could be made. If not, the string is the reason for skipping
    // and not a list of failures.
    if (!ran) GTEST_SKIP() << result;
    EXPECT_EQ(result, "");
}

TEST_F(NsfTool, BadInputIsRefusedWithItsCondition) {
    ASSERT_EQ(Run({"create", "a.nsf"}).code, 0);
    ASSERT_EQ(Run({"put", "a.nsf", "new", "Subject=x"}).out, "256\n");
    ASSERT_EQ(mkdir(env.path("folder.nsf").c_str(), 0755), 0);
    // Opening a pipe for reading normally waits for a writer and none ever comes, so a tool that
    // did not look at the kind of file first would hang here.
    ASSERT_EQ(mkfifo(env.path("pipe").c_str(), 0600), 0);
    zvtest::WriteFile(env.path("file.txt"), "content");
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string message;
    } cases[] = {
        {{"create", "a.nsf"}, 1, "nsftool: a.nsf: cannot create: already exists"},
        {{"create", "folder.nsf"}, 1, "nsftool: folder.nsf: cannot create: is a directory"},
        {{"create", "a.nsf/b.nsf"}, 1, "nsftool: a.nsf/b.nsf: cannot create: no such folder"},
        {{"create", std::string(300, 'n') + ".nsf"}, 1, ": cannot create: name too long"},
        {{"create", "bad\nname.nsf"}, 2, "nsftool create: the name 'bad\\nname.nsf' holds a control character"},
        {{"put", "a.nsf", "256", "N=nan:number"}, 2, "nsftool put: 'nan' is not a finite number"},
        {{"put", "a.nsf", "256", "N=-inf:number"}, 2, "nsftool put: '-inf' is not a finite number"},
        {{"put", "a.nsf", "256", "$FILE=x"}, 2, "nsftool put: item $FILE belongs to the platform"},
        {{"put", "a.nsf", "256", "$signature=x"}, 2, "nsftool put: item $signature belongs to the platform"},
        {{"attach", "a.nsf", "256", env.path("pipe")}, 1, ": cannot attach " + env.path("pipe") + ": not a regular file"},
        {{"attach", "a.nsf", "256", "/proc/self/status"}, 1, ": cannot attach /proc/self/status: not a regular file"},
        {{"attach", "a.nsf", "256", env.path("folder.nsf")}, 1, ": is a directory"},
        {{"attach", "a.nsf", "256", env.path("missing.txt")}, 1, ": no such file"},
    };
    // The messages are matched as parts of the output, which is why some begin at the colon after
    // a path. The general "Storage error" must not appear, since the point is that the actual
    // condition is named.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        Result r = Run(c.args);
        EXPECT_EQ(r.code, c.code);
        EXPECT_TRUE(Has(r.err, c.message)) << r.err;
        EXPECT_FALSE(Has(r.err, "Storage error")) << r.err;
    }
    // Nothing was changed by the refused lines.
    Result show = Run({"show", "a.nsf", "256"});
    // The refused lines tried to add a $FILE item, numbers and attachments; either word in the
    // listing would mean that one of them was partly carried out.
    EXPECT_FALSE(Has(show.out, "$FILE")) << show.out;
    EXPECT_FALSE(Has(show.out, "NUMBER")) << show.out;

    // Extracting into a folder or a missing folder names the condition too.
    ASSERT_EQ(Run({"attach", "a.nsf", "256", env.path("file.txt")}).code, 0);
    Result intoFolder = Run({"extract", "a.nsf", "256", "file.txt", env.path("folder.nsf")});
    EXPECT_EQ(intoFolder.code, 1);
    EXPECT_TRUE(Has(intoFolder.err, "cannot extract file.txt: is a directory")) << intoFolder.err;
    Result nowhere = Run({"extract", "a.nsf", "256", "file.txt", env.path("none/out.txt")});
    EXPECT_TRUE(Has(nowhere.err, "cannot extract file.txt: no such folder")) << nowhere.err;
}

// The commands that only read leave a database byte for byte as it was, also one an earlier
// build made: without the index of design notes, or of the first storage layout as well.
// The first write adds the index and moves the file to the current layout, and says so.
TEST_F(NsfTool, ReadingCommandsLeaveAnEarlierBuildsFileAsItWas) {
    struct Case {
        const char *name;
        bool firstLayout;
    };
    for (const Case &c : {Case{"without-index.nsf", false}, Case{"first-layout.nsf", true}}) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(NSFDbCreate(c.name), NOERROR);
        DBHANDLE db = 0;
        ASSERT_EQ(NSFDbOpen(c.name, &db), NOERROR);
        NOTEHANDLE note = 0;
        ASSERT_EQ(NSFNoteCreate(db, &note), NOERROR);
        ASSERT_EQ(NSFItemSetText(note, "Subject", "kept", 4), NOERROR);
        ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
        NOTEID id = 0;
        NSFNoteGetInfo(note, _NOTE_ID, &id);
        NSFNoteClose(note);
        NSFDbClose(db);
        const std::string file = env.path(c.name);
        // Opens and closes its own connection on each call, so none is left on the file while the
        // tool works with it. The result is the SQLite code of the first step that failed, or
        // SQLITE_OK.
        const auto sql = [&](const char *statement) {
            sqlite3 *s = nullptr;
            int rc = sqlite3_open(file.c_str(), &s);
            if (rc == SQLITE_OK) rc = sqlite3_exec(s, statement, nullptr, nullptr, nullptr);
            sqlite3_close(s);
            return rc;
        };
        // The file's layout version, as the storage reads it.
        const auto layout = [&] {
            // Gives -1 if any step fails, which equals no real layout. The statement is finalized
            // before the close because SQLite does not close a connection that still has
            // statements; both calls accept a null pointer.
            sqlite3 *s = nullptr;
            sqlite3_stmt *st = nullptr;
            int version = -1;
            if (sqlite3_open(file.c_str(), &s) == SQLITE_OK &&
                sqlite3_prepare_v2(s, "PRAGMA user_version", -1, &st, nullptr) == SQLITE_OK &&
                sqlite3_step(st) == SQLITE_ROW)
                version = sqlite3_column_int(st, 0);
            sqlite3_finalize(st);
            sqlite3_close(s);
            return version;
        };
        // The file is turned back only after the handles above are closed, and its bytes are taken
        // after that, so the comparison sees nothing but what the tool does.
        ASSERT_EQ(zvtest::MakeEarlierBuildsFile(file, c.firstLayout), SQLITE_OK);
        const std::string bytes = ReadFile(file);
        for (const std::vector<std::string> &command : {std::vector<std::string>{"ls", c.name},
                                                         std::vector<std::string>{"show", c.name, std::to_string(id)}}) {
            const Result r = Run(command);
            EXPECT_EQ(r.code, 0) << command[0] << ": " << r.err;
            EXPECT_TRUE(Has(r.out, "kept")) << command[0] << ": " << r.out;
            EXPECT_TRUE(ReadFile(file) == bytes) << command[0] << " changed the file";
            EXPECT_FALSE(Has(r.out + r.err, "storage layout")) << command[0] << ": " << r.out << r.err;
        }
        // The reading commands must not have moved the file: it is still at layout 1 in the second
        // case and at 2 in the first, where only the index is absent.
        EXPECT_EQ(layout(), c.firstLayout ? 1 : 2);
        const Result put = Run({"put", c.name, "new", "Subject=written"});
        EXPECT_EQ(put.code, 0) << put.err;
        // Creating an index under a name that exists is an error in SQLite. Success here would
        // mean that the put before it had not added the index.
        EXPECT_NE(sql("CREATE INDEX notes_design ON notes(id) WHERE (class & 1) = 0"), SQLITE_OK)
            << "not added by the first write";
        EXPECT_EQ(layout(), 2) << "not moved by the first write";
        // The notice is expected only for the file of the first layout; adding just the index
        // passes without this message.
        EXPECT_EQ(Has(put.out + put.err, "moved to storage layout 2"), c.firstLayout) << put.out << put.err;
        const Result ls = Run({"ls", c.name});
        EXPECT_TRUE(Has(ls.out, "kept") && Has(ls.out, "written")) << ls.out << ls.err;
    }
}

}  // namespace
