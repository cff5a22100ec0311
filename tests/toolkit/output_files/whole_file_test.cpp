// Output files seen whole or not at all: the final name holds the earlier content (or
// nothing) until the new one is complete, a writer killed meanwhile leaves at most its
// named temporary, and the next writer or sweep clears that.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/descriptor_limit.h"
#include "support/other_user.h"
#include "support/scratch_env.h"
#include "toolkit/session/utilities.h"
#include "toolkit/output_files/hidden_names.h"
#include "toolkit/output_files/side_files.h"
#include "toolkit/output_files/whole_file.h"
#include "toolkit/output_files/writer_identity.h"
#include "zvp/addin.h"
#include "zvp/testhooks.h"

namespace {

namespace fs = std::filesystem;
using zvfiles::WholeFile;

// The names in a folder, sorted.
std::vector<std::string> Entries(const std::string &folder) {
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string IdOf(const std::string &path) { return zvfiles::MadeText(zvfiles::IdentityAt(AT_FDCWD, path)); }

// The header a list's writer gives it: its own identity and its writer, this process.
std::string ProvenHeader(const std::string &path) {
    return "zvcommit 3 " + zvfiles::IdentityText(zvfiles::IdentityAt(AT_FDCWD, path)) + " w " +
           zvfiles::WriterText(zvfiles::ThisWriter()) + "\n";
}

// The temporary of the file `name` in a folder; "" when there is none.
std::string TemporaryOf(const std::string &folder, const std::string &name) {
    for (const std::string &entry : Entries(folder))
        if (entry.rfind("." + name + ".", 0) == 0 && entry.size() > 6 && entry.substr(entry.size() - 6) == ".zvtmp")
            return entry;
    return "";
}

// Removes every temporary in a folder, as a hand or another account could.
void RemoveTemporaries(const std::string &folder) {
    for (const std::string &name : Entries(folder))
        if (zvfiles::IsTemporaryName(name)) fs::remove(folder + "/" + name);
}

// Makes writers use named temporaries for one scope (or not).
class NamedTemporaries {
public:
    explicit NamedTemporaries(bool named) { zvfiles::testing::RefuseUnnamedTemporaries(named); }
    ~NamedTemporaries() { zvfiles::testing::RefuseUnnamedTemporaries(false); }
};

void CollectLine(const char *line, void *lines) { static_cast<std::vector<std::string> *>(lines)->push_back(line); }

std::string Write(WholeFile &file, const std::string &text) {
    FILE *stream = file.Stream();
    EXPECT_NE(stream, nullptr);
    if (stream) std::fwrite(text.data(), 1, text.size(), stream);
    return text;
}

TEST(WholeFile, TheFinalNameShowsTheOldContentUntilTheNewIsComplete) {
    for (const bool named : {false, true}) {
        SCOPED_TRACE(named ? "named temporaries" : "unnamed temporaries");
        NamedTemporaries temporaries(named);
        zvtest::ScratchFolder folder;
        const std::string path = folder.path("out.eml"), fresh = folder.path("new.eml");
        zvtest::WriteFile(path, "old");
        {
            WholeFile file, other;
            ASSERT_EQ(file.Begin(path), 0);
            ASSERT_EQ(other.Begin(fresh), 0);
            Write(file, std::string(200000, 'x'));  // more than the stream's buffer
            Write(other, "new");
            std::fflush(file.Stream());
            EXPECT_EQ(zvtest::ReadFile(path), "old");
            EXPECT_FALSE(fs::exists(fresh));
            ASSERT_EQ(file.Commit(), 0);
            ASSERT_EQ(other.Commit(), 0);
        }
        EXPECT_EQ(zvtest::ReadFile(path), std::string(200000, 'x'));
        EXPECT_EQ(zvtest::ReadFile(fresh), "new");
        EXPECT_EQ(Entries(folder.dir()), (std::vector<std::string>{"new.eml", "out.eml"}));

        // Discarded (or dropped unfinished): the old content stays, no temporary is left.
        for (bool discard : {true, false}) {
            {
                WholeFile file;
                ASSERT_EQ(file.Begin(path), 0);
                Write(file, "half");
                if (discard) file.Discard();
            }
            EXPECT_EQ(zvtest::ReadFile(path), std::string(200000, 'x'));
            EXPECT_EQ(Entries(folder.dir()), (std::vector<std::string>{"new.eml", "out.eml"}));
        }

        // A writer that opens the file by name (a library given a path) writes the same
        // file, and its bytes go into place only at the commit.
        WholeFile file;
        ASSERT_EQ(file.Begin(path), 0);
        EXPECT_NE(file.WritePath(), path);
        FILE *byName = std::fopen(file.WritePath().c_str(), "wb");
        ASSERT_NE(byName, nullptr);
        std::fputs("by name", byName);
        ASSERT_EQ(std::fclose(byName), 0);
        EXPECT_EQ(zvtest::ReadFile(path), std::string(200000, 'x'));
        ASSERT_EQ(file.Commit(), 0);
        EXPECT_EQ(zvtest::ReadFile(path), "by name");
        EXPECT_EQ(Entries(folder.dir()), (std::vector<std::string>{"new.eml", "out.eml"}));
    }
}

// A temporary name is ".NAME.RANDOM-WRITER.zvtmp" beside the file, new at each call, within
// the file system's limit, and names this process; a long name is cut before a character,
// never inside one.
TEST(WholeFile, TemporaryNamesAreUnguessableAndStayWithinTheNameLimit) {
    const std::string first = zvfiles::TemporaryName("/a/b/c.csv"), second = zvfiles::TemporaryName("/a/b/c.csv");
    EXPECT_NE(first, second);
    const std::string mark = "-" + zvfiles::WriterMark(zvfiles::ThisWriter());
    ASSERT_GT(mark.size(), 1u);
    for (const std::string &name : {first, second}) {
        ASSERT_EQ(name.size(), std::string("/a/b/.c.csv.").size() + 16 + mark.size() + 6) << name;
        EXPECT_EQ(name.rfind("/a/b/.c.csv.", 0), 0u) << name;
        EXPECT_EQ(name.substr(name.size() - 6 - mark.size()), mark + ".zvtmp") << name;
        EXPECT_TRUE(zvfiles::IsTemporaryName(name.substr(5)));
        EXPECT_TRUE(zvfiles::Sweepable(name.substr(5)));
        zvfiles::Writer writer;
        ASSERT_TRUE(zvfiles::WriterOfTemporary(name.substr(5), &writer)) << name;
        EXPECT_EQ(writer.pid, zvfiles::ThisWriter().pid);
        EXPECT_EQ(writer.start, zvfiles::ThisWriter().start);
        EXPECT_EQ(zvfiles::StateOf(writer), zvfiles::WriterState::kRuns);
    }
    // A name without a writer (made where a writer cannot tell itself) is still the
    // writer's; one whose writer part is anything else is not.
    EXPECT_TRUE(zvfiles::Sweepable(".c.csv.abcdefghijklmnop.zvtmp"));
    zvfiles::Writer none;
    EXPECT_FALSE(zvfiles::WriterOfTemporary(".c.csv.abcdefghijklmnop.zvtmp", &none));
    for (const char *name : {".c.csv.abcdefghijklmnop-.zvtmp", ".c.csv.abcdefghijklmnop-12-34.zvtmp",
                             ".c.csv.abcdefghijklmnop-12-34-0123456789ab7.zvtmp", ".c.csv.abcdefghijklmnop-0-34-0123456789ab.zvtmp",
                             ".c.csv.abcdefghijklmnop-12-34-0123456789AB.zvtmp"})
        EXPECT_FALSE(zvfiles::Sweepable(name)) << name;
    EXPECT_EQ(zvfiles::TemporaryName("c.csv").rfind(".c.csv.", 0), 0u);
    // Names of one-, two-, three- and four-byte characters (the three-byte ones after one
    // ASCII letter), each too long for the limit.
    struct Case {
        std::string lead, character;
    };
    const Case cases[] = {{"", "n"}, {"", "\xc3\xa9"}, {"x", "\xe0\xb4\x85"}, {"", "\xf0\x9f\x98\x80"}};
    for (const Case &c : cases) {
        std::string full = c.lead;
        while (full.size() < 300) full += c.character;
        const std::string name = zvfiles::TemporaryName("/a/" + full).substr(3);
        EXPECT_LE(name.size(), 255u);
        EXPECT_GT(name.size(), 255u - c.character.size());
        EXPECT_TRUE(zvfiles::IsTemporaryName(name));
        // What is kept of the name is its start, cut after a whole character.
        const std::string kept = name.substr(1, name.size() - 1 - 1 - 16 - mark.size() - 6);
        EXPECT_EQ(full.compare(0, kept.size(), kept), 0);
        EXPECT_EQ((kept.size() - c.lead.size()) % c.character.size(), 0u) << kept.size();
    }
    for (const char *name : {".c.csv.zvtmp", ".c.csv.abcdefghijklmnop.zvold", ".c.csv.abcdefghijklmnop.zvcommit"})
        EXPECT_TRUE(zvfiles::IsTemporaryName(name)) << name;
    for (const char *name : {"c.csv", ".zvtmp", ".c.csv", "c.csv.zvtmp", ".zvold"})
        EXPECT_FALSE(zvfiles::IsTemporaryName(name)) << name;
}

// The hidden names in a folder: temporaries, kept earlier files, commit lists.
std::vector<std::string> Hidden(const std::string &folder) {
    std::vector<std::string> names;
    for (const std::string &name : Entries(folder))
        if (zvfiles::IsTemporaryName(name)) names.push_back(name);
    return names;
}

// A writer killed after some of its bytes: nothing under the final name. An unnamed
// temporary leaves nothing at all; a named one stays until a sweep of the folder removes
// it, which never removes the temporary of a live writer. Two live writers of one file
// each put a whole file in place, the later replacing the earlier.
TEST(WholeFile, AKilledWriterLeavesAtMostItsTemporary) {
    for (const bool named : {false, true}) {
        SCOPED_TRACE(named ? "named temporaries" : "unnamed temporaries");
        NamedTemporaries temporaries(named);
        zvtest::ScratchFolder folder;
        const std::string path = folder.path("book.epub");
        for (size_t bytes : {size_t{0}, size_t{1}, size_t{70000}}) {
            SCOPED_TRACE(bytes);
            const pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                WholeFile file;
                if (file.Begin(path) != 0) _exit(1);
                Write(file, std::string(bytes, 'b'));
                std::fflush(file.Stream());
                raise(SIGKILL);
            }
            int status = 0;
            ASSERT_EQ(waitpid(child, &status, 0), child);
            ASSERT_TRUE(WIFSIGNALED(status));
            EXPECT_FALSE(fs::exists(path));
            if (!named) {
                EXPECT_TRUE(Entries(folder.dir()).empty());
                continue;
            }
            const std::vector<std::string> left = Hidden(folder.dir());
            ASSERT_EQ(left.size(), 1u);
            EXPECT_EQ(left[0].rfind(".book.epub.", 0), 0u) << left[0];
            EXPECT_EQ(fs::file_size(folder.path(left[0])), bytes);
            zvfiles::RemoveLeftovers(folder.dir());
            EXPECT_TRUE(Entries(folder.dir()).empty());
        }
        WholeFile next;
        ASSERT_EQ(next.Begin(path), 0);
        Write(next, "whole");
        WholeFile other;  // a second writer of the same file while the first lives
        ASSERT_EQ(other.Begin(path), 0);
        Write(other, "other");
        zvfiles::RemoveLeftovers(folder.dir());
        ASSERT_EQ(next.Commit(), 0);
        EXPECT_EQ(zvtest::ReadFile(path), "whole");
        ASSERT_EQ(other.Commit(), 0);
        EXPECT_EQ(zvtest::ReadFile(path), "other");
        EXPECT_EQ(Entries(folder.dir()), std::vector<std::string>{"book.epub"});
    }

    // What earlier versions left under their temporary names (".NAME.zvtmp", their own
    // numbered names) is nothing the sweep can prove it made: it stays for the user.
    zvtest::ScratchFolder folder;
    std::vector<std::string> kept{".a.png.123-4-1700000000.zvtmp", ".a.png.4711.zvtmp", ".a.png.zvtmp"};
    for (const std::string &name : kept) zvtest::WriteFile(folder.path(name), "the user's");
    zvfiles::RemoveLeftovers(folder.dir());
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(Entries(folder.dir()), kept);
}

// A link or a folder that another account (or the user) planted under the names earlier
// versions used for their temporaries (".NAME.zvtmp" and the like) neither blocks the
// output nor redirects it: the output is written whole, and what was planted, and the file
// the link names, stay as they were.
TEST(WholeFile, NothingPlantedBesideAnOutputBlocksOrRedirectsIt) {
    NamedTemporaries temporaries(true);
    zvtest::ScratchFolder folder;
    const std::string victim = folder.path("victim");
    zvtest::WriteFile(victim, "the user's");
    struct Plant {
        const char *what;
        std::function<void(const std::string &)> plant;
    };
    const Plant plants[] = {
        {"a link", [&](const std::string &at) { ASSERT_EQ(symlink(victim.c_str(), at.c_str()), 0); }},
        {"a folder", [](const std::string &at) { fs::create_directories(at + "/inside"); }},
    };
    for (const Plant &p : plants) {
        SCOPED_TRACE(p.what);
        const std::string out = folder.path("out.csv");
        fs::remove(out);
        for (const char *name : {".out.csv.zvtmp", ".out.csv.1.zvtmp", ".out.csv.123-0-1700000000.zvtmp"}) {
            fs::remove_all(folder.path(name));
            p.plant(folder.path(name));
        }
        const std::vector<std::string> before = Entries(folder.dir());
        for (const char *content : {"first", "second"}) {  // made anew, then replaced
            WholeFile file;
            ASSERT_EQ(file.Begin(out), 0);
            Write(file, content);
            ASSERT_EQ(file.Commit(), 0);
            EXPECT_EQ(zvtest::ReadFile(out), content);
        }
        zvfiles::RemoveLeftovers(folder.dir());
        std::vector<std::string> after = Entries(folder.dir());
        after.erase(std::remove(after.begin(), after.end(), "out.csv"), after.end());
        std::vector<std::string> expected = before;
        expected.erase(std::remove(expected.begin(), expected.end(), "out.csv"), expected.end());
        EXPECT_EQ(after, expected);
        EXPECT_EQ(zvtest::ReadFile(victim), "the user's");
        for (const char *name : {".out.csv.zvtmp", ".out.csv.1.zvtmp", ".out.csv.123-0-1700000000.zvtmp"})
            fs::remove_all(folder.path(name));
    }
}

// A device is written directly; a full disk is named as such and fails the commit.
TEST(WholeFile, AFullDiskFailsTheCommitAndSaysSo) {
    WholeFile file;
    ASSERT_EQ(file.Begin("/dev/full"), 0);
    EXPECT_EQ(file.WritePath(), "/dev/full");
    Write(file, std::string(100000, 'x'));
    EXPECT_EQ(file.Commit(), ENOSPC);
    EXPECT_EQ(zvfiles::WriteErrorText(ENOSPC), "the disk is full");
    EXPECT_EQ(zvfiles::WriteErrorText(EACCES), std::strerror(EACCES));
}

mode_t ModeOf(const std::string &path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Sets the umask for one scope.
class Umask {
public:
    explicit Umask(mode_t mask) : previous_(::umask(mask)) {}
    ~Umask() { ::umask(previous_); }

private:
    mode_t previous_;
};

// A link to a file: the file it names is made anew and the link stays a link.
TEST(WholeFile, ALinkToAFileIsFollowed) {
    zvtest::ScratchFolder folder;
    zvtest::WriteFile(folder.path("target.csv"), "old");
    ASSERT_EQ(symlink("target.csv", folder.path("link.csv").c_str()), 0);
    WholeFile file;
    ASSERT_EQ(file.Begin(folder.path("link.csv")), 0);
    Write(file, "new");
    ASSERT_EQ(file.Commit(), 0);
    EXPECT_TRUE(fs::is_symlink(folder.path("link.csv")));
    EXPECT_EQ(zvtest::ReadFile(folder.path("target.csv")), "new");
}

// A link at the final name aimed at a private file in another folder: followed where only
// the user may write the output folder (the file keeps its mode); where the group or others
// may write it, the link is replaced by the output and the private file is not touched.
TEST(WholeFile, ALinkInAFolderOthersMayWriteIsReplacedNotFollowed) {
    zvtest::ScratchFolder folder;
    const std::string elsewhere = folder.path("private"), out = folder.path("out");
    fs::create_directories(elsewhere);
    fs::create_directories(out);
    const std::string secret = elsewhere + "/secret";
    struct Case {
        mode_t folderMode;
        bool followed;
    };
    for (const Case c : {Case{0700, true}, Case{0755, true}, Case{0770, false}, Case{0777, false}, Case{01777, false}}) {
        SCOPED_TRACE(c.folderMode);
        zvtest::WriteFile(secret, "private");
        ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
        ASSERT_EQ(::chmod(out.c_str(), c.folderMode), 0);
        const std::string path = out + "/mail.eml";
        fs::remove(path);
        ASSERT_EQ(symlink(secret.c_str(), path.c_str()), 0);
        WholeFile file;
        ASSERT_EQ(file.Begin(path), 0);
        Write(file, "export");
        ASSERT_EQ(file.Commit(), 0);
        if (c.followed) {
            EXPECT_TRUE(fs::is_symlink(path));
            EXPECT_EQ(zvtest::ReadFile(secret), "export");
            EXPECT_EQ(ModeOf(secret), 0600u);
        } else {
            EXPECT_FALSE(fs::is_symlink(path));
            EXPECT_EQ(zvtest::ReadFile(path), "export");
            EXPECT_EQ(zvtest::ReadFile(secret), "private");
        }
        // Nothing else is written in either folder.
        EXPECT_EQ(std::distance(fs::directory_iterator(elsewhere), fs::directory_iterator()), 1);
        EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 1);
    }
    ASSERT_EQ(::chmod(out.c_str(), 0700), 0);
}

// A new file gets 0666 less the umask; a replaced one keeps its mode. The files written
// beside an output get the output's mode, while a producer's file made on its own is 0600.
TEST(WholeFile, NewFilesFollowTheUmaskAndReplacedFilesKeepTheirMode) {
    zvtest::ScratchFolder folder;
    for (const mode_t mask : {mode_t{022}, mode_t{077}, mode_t{002}}) {
        SCOPED_TRACE(mask);
        Umask umask(mask);
        const std::string fresh = folder.path("new.mbox"), kept = folder.path("kept.eml");
        fs::remove(fresh);
        zvtest::WriteFile(kept, "earlier");
        ASSERT_EQ(::chmod(kept.c_str(), 0600), 0);
        EXPECT_EQ(zvfiles::NewFileMode(), 0666 & ~mask);
        for (const std::string &path : {fresh, kept}) {
            WholeFile file;
            ASSERT_EQ(file.Begin(path), 0);
            Write(file, "mail");
            const std::string picture = path + ".gif";
            fs::remove(picture);
            zvfiles::SideFiles &beside = file.Beside();
            {
                zvfiles::SideFiles::Scope scope(&beside);
                zvfiles::SideFile side;
                ASSERT_EQ(side.Begin(picture), 0);
                ASSERT_EQ(::write(side.Descriptor(), "gif", 3), 3);
                ASSERT_EQ(side.Finish(true), 0);
            }
            ASSERT_EQ(file.Commit(), 0);
            const mode_t expected = path == kept ? 0600 : 0666 & ~mask;
            EXPECT_EQ(ModeOf(path), expected);
            EXPECT_EQ(ModeOf(picture), expected);
            EXPECT_EQ(zvtest::ReadFile(picture), "gif");
        }
        // A producer on its own: 0600, whatever was at the name replaced (a link too).
        const std::string alone = folder.path("alone.gif");
        fs::remove(alone);
        ASSERT_EQ(symlink(kept.c_str(), alone.c_str()), 0);
        zvfiles::SideFile side;
        ASSERT_EQ(side.Begin(alone), 0);
        ASSERT_EQ(::write(side.Descriptor(), "png", 3), 3);
        ASSERT_EQ(side.Finish(true), 0);
        EXPECT_FALSE(fs::is_symlink(alone));
        EXPECT_EQ(ModeOf(alone), 0600u);
        EXPECT_EQ(zvtest::ReadFile(kept), "mail");
    }
}

// The files beside an output go into place with it or not at all: a failed or dropped
// output leaves none of them, nor the folders made for them, and the earlier files of their
// names byte-equal, also when the output's own rename fails after theirs, and when one of
// its files was lost for want of what the system provides. (A named temporary can be taken away; an
// unnamed one cannot.)
TEST(WholeFile, FilesBesideAFailedOutputLeaveTheEarlierFilesAsTheyWere) {
    enum class Failure {
        kDiscarded,
        kOutputTakenOver,
        kSideTakenOver,
        kOutputRenameFails,
        kNoDescriptorForASide,  // a further file cannot be begun: the system failed it
        kSetFailed,             // a renderer lost a file of the output
        kNone
    };
    std::vector<std::pair<bool, Failure>> cases;
    for (const bool named : {false, true})
        for (const Failure failure : {Failure::kDiscarded, Failure::kOutputTakenOver, Failure::kSideTakenOver,
                                      Failure::kOutputRenameFails, Failure::kNoDescriptorForASide,
                                      Failure::kSetFailed, Failure::kNone})
            cases.emplace_back(named, failure);
    for (const auto &[named, failure] : cases) {
        if (!named && (failure == Failure::kOutputTakenOver || failure == Failure::kSideTakenOver)) continue;
        SCOPED_TRACE(std::string(named ? "named" : "unnamed") + " temporaries, case " +
                     std::to_string(static_cast<int>(failure)));
        NamedTemporaries temporaries(named);
        zvtest::ScratchFolder folder;
        const std::string page = folder.path("mail.htm"), kept = folder.path("mail_1.gif"),
                          fresh = folder.path("mail_2.gif"), inFolder = folder.path("mail/parts/3.gif");
        zvtest::WriteFile(kept, "earlier picture");
        WholeFile file;
        ASSERT_EQ(file.Begin(page), 0);
        Write(file, "page");
        {
            zvfiles::SideFiles::Scope scope(&file.Beside());
            // Folders made for the output's files go with it when it fails.
            ASSERT_EQ(MakeDirectoryIfNecessary(folder.path("mail/parts").c_str()), 1);
            for (const std::string &picture : {kept, fresh, kept, inFolder}) {  // the second write of a name wins
                zvfiles::SideFile side;
                ASSERT_EQ(side.Begin(picture), 0);
                const std::string bytes = "new " + picture;
                ASSERT_EQ(::write(side.Descriptor(), bytes.data(), bytes.size()), ssize_t(bytes.size()));
                ASSERT_EQ(side.Finish(true), 0);
            }
            if (failure == Failure::kNoDescriptorForASide) {
                zvfiles::SideFile side;
                int begun = 0;
                {
                    zvtest::NoFreeDescriptor none;
                    begun = side.Begin(folder.path("mail_4.gif"));
                }
                EXPECT_EQ(begun, EMFILE);
            }
            if (failure == Failure::kSetFailed) zvfiles::FailCurrentSet(EIO);
        }
        int result = 0;
        switch (failure) {
            case Failure::kDiscarded:
                file.Discard();
                break;
            case Failure::kOutputTakenOver:
                ASSERT_EQ(::unlink(file.WritePath().c_str()), 0);
                result = file.Commit();
                EXPECT_EQ(result, ESTALE);
                break;
            case Failure::kSideTakenOver:
                ASSERT_EQ(::unlink(folder.path(TemporaryOf(folder.dir(), "mail_2.gif")).c_str()), 0);
                result = file.Commit();
                EXPECT_EQ(result, ESTALE);
                break;
            case Failure::kOutputRenameFails:
                fs::create_directories(page + "/in-the-way");
                result = file.Commit();
                EXPECT_NE(result, 0);
                fs::remove_all(page);
                break;
            case Failure::kNoDescriptorForASide:
                EXPECT_EQ(file.Commit(), EMFILE);
                break;
            case Failure::kSetFailed:
                EXPECT_EQ(file.Commit(), EIO);
                break;
            case Failure::kNone:
                EXPECT_EQ(file.Commit(), 0);
                break;
        }
        if (failure == Failure::kNone) {
            EXPECT_EQ(zvtest::ReadFile(page), "page");
            EXPECT_EQ(zvtest::ReadFile(kept), "new " + kept);
            EXPECT_EQ(zvtest::ReadFile(fresh), "new " + fresh);
            EXPECT_EQ(zvtest::ReadFile(inFolder), "new " + inFolder);
            // What the commit made, for an export that takes the output back whole later.
            const zvfiles::SideFiles::Made &made = file.Beside().LastMade();
            std::vector<std::string> files = made.files;
            std::sort(files.begin(), files.end());
            EXPECT_EQ(files, (std::vector<std::string>{inFolder, fresh}));  // sorted
            EXPECT_EQ(made.folders, (std::vector<std::string>{folder.path("mail"), folder.path("mail/parts")}));
            EXPECT_TRUE(made.replaced);
        } else {
            EXPECT_FALSE(fs::exists(page));
            EXPECT_EQ(zvtest::ReadFile(kept), "earlier picture");
            EXPECT_FALSE(fs::exists(fresh));
            // Nothing else: no temporary, no kept copy of the earlier picture.
            EXPECT_EQ(Entries(folder.dir()), std::vector<std::string>{"mail_1.gif"});
        }
    }
}

// A folder for an output's files that the system does not let be made (here: no access
// to its parent) fails the output, whose files would be lost; one that is only missing
// its parent's path is made.
TEST(WholeFile, AFolderTheSystemDoesNotLetBeMadeFailsTheOutput) {
    zvtest::ScratchEnv folder;  // its log beside the files
    zvtest::OpenToOthers(folder.dir());
    const std::string out = folder.path("out"), locked = folder.path("locked");
    fs::create_directories(out);
    fs::create_directories(locked);
    ::chmod(out.c_str(), 0777);
    // Something that is no folder at a folder's name below the page's (another account's
    // pipe, a file): the page's files cannot go there, and the page fails too.
    ASSERT_EQ(::mkfifo((out + "/piped").c_str(), 0666), 0);
    zvtest::WriteFile(out + "/filed", "a file");
    ::chmod((out + "/filed").c_str(), 0666);
    struct Case {
        const char *page, *folder;
        int committed;
    };
    const Case cases[] = {{"/locked.htm", "locked/U", EACCES},
                          {"/open.htm", "out/new/U", 0},
                          {"/piped.htm", "out/piped", ENOTDIR},
                          {"/filed.htm", "out/filed/U", ENOTDIR}};
    EXPECT_EQ(zvtest::AsUnprivilegedUser([&]() -> std::string {
                  for (const Case &c : cases) {
                      const std::string page = out + c.page;
                      WholeFile file;
                      if (file.Begin(page) != 0) return "the page was not begun";
                      Write(file, "page");
                      {
                          zvfiles::SideFiles::Scope scope(&file.Beside());
                          MakeDirectoryIfNecessary(folder.path(c.folder).c_str());
                      }
                      const int committed = file.Commit();
                      if (committed != c.committed) return page + ": the commit gave " + std::to_string(committed);
                      if ((::access(page.c_str(), F_OK) == 0) != (c.committed == 0)) return "the page " + page;
                  }
                  return "";
              }),
              "");
}

// Two writers of one file: one is paused after each step of its making before its file is
// put in place, while the other runs to its end, is killed at one of its own steps, or a
// sweep of leftovers runs, or the temporaries are taken away. The final name always holds
// one writer's whole file or the earlier one (or nothing, where there was nothing), and a
// writer that reports success has its file there.
struct Interleaving {
    std::function<void(const char *)> action;
    bool active = false;
};
Interleaving g_pause;

void PauseHook(const char *step) {
    if (!g_pause.action || g_pause.active) return;
    g_pause.active = true;
    g_pause.action(step);
    g_pause.active = false;
}

// Raises g_killWith (SIGKILL, or SIGSTOP to hold the writer) after step g_killAt.
int g_killAt = -1;
int g_killWith = SIGKILL;
void KillHook(const char *) {
    if (g_killAt-- == 0) raise(g_killWith);
}

TEST(WholeFile, TwoWritersOfOneFileNeverLeaveACutOrForeignFile) {
    zvtest::ScratchFolder folder;
    const std::string path = folder.path("user.mbox");
    const std::string first(100000, 'a'), second(70000, 'b'), earlier = "earlier";
    auto writeSecond = [&] {
        WholeFile other;
        if (other.Begin(path) == 0) {
            Write(other, second);
            other.Commit();
        }
    };
    std::vector<std::pair<std::string, std::function<void()>>> actions = {
        {"second writer", writeSecond},
        {"sweep", [&] { zvfiles::RemoveLeftovers(folder.dir()); }},
        {"temporaries taken away, second writer",
         [&] {
             RemoveTemporaries(folder.dir());
             writeSecond();
         }},
    };
    // A second writer that takes the name and is still writing when the first ends.
    std::unique_ptr<WholeFile> unfinished;
    actions.emplace_back("temporaries taken away, second writer still writing", [&] {
        RemoveTemporaries(folder.dir());
        unfinished = std::make_unique<WholeFile>();
        if (unfinished->Begin(path) != 0) return unfinished.reset();
        Write(*unfinished, second.substr(0, 4451));
        std::fflush(unfinished->Stream());
    });
    for (int step = 0; step < 9; ++step)
        actions.emplace_back("second writer killed at step " + std::to_string(step), [&, step] {
            const pid_t child = fork();
            if (child == 0) {
                g_killAt = step;
                zvfiles::testing::SetStepHook(KillHook);
                writeSecond();
                _exit(0);
            }
            int status = 0;
            waitpid(child, &status, 0);
        });
    for (const bool named : {false, true}) {
        NamedTemporaries temporaries(named);
        for (const bool before : {true, false}) {  // an earlier file at the name, or nothing
            for (const auto &entry : actions) {
                const std::string &what = entry.first;
                const std::function<void()> &action = entry.second;
                // Each step before the file is put in place ("rename"), until the writer
                // has no more.
                for (int pauseAt = 0;; ++pauseAt) {
                    SCOPED_TRACE(what + (named ? ", named temporaries" : "") +
                                 (before ? ", earlier file" : ", new file") + ", paused after step " +
                                 std::to_string(pauseAt));
                    fs::remove(path);
                    if (before) zvtest::WriteFile(path, earlier);
                    int steps = 0;
                    g_pause.action = [&](const char *step) {
                        if (std::strcmp(step, "rename") != 0 && steps++ == pauseAt) action();
                    };
                    zvfiles::testing::SetStepHook(PauseHook);
                    int result;
                    {
                        WholeFile file;
                        result = file.Begin(path);
                        if (result == 0) {
                            Write(file, first);
                            result = file.Commit();
                        }
                    }
                    zvfiles::testing::SetStepHook(nullptr);
                    g_pause.action = nullptr;
                    const bool paused = steps > pauseAt;
                    const bool there = fs::exists(path);
                    const std::string now = zvtest::ReadFile(path);
                    if (result == 0) {
                        EXPECT_EQ(now, first) << now.size() << " bytes";
                    } else if (there) {
                        EXPECT_TRUE(now == second || (before && now == earlier)) << now.size() << " bytes";
                    } else {
                        EXPECT_FALSE(before);
                    }
                    if (unfinished) {
                        Write(*unfinished, second.substr(4451));
                        EXPECT_EQ(unfinished->Commit(), 0);
                        unfinished.reset();
                        EXPECT_EQ(zvtest::ReadFile(path), second);
                    }
                    zvfiles::RemoveLeftovers(folder.dir());
                    EXPECT_EQ(Entries(folder.dir()).size(), fs::exists(path) ? 1u : 0u);
                    if (!paused) break;
                }
            }
        }
    }
}

// A page and the files beside it, in a folder of its own and beside the page, with the
// user's earlier files at the page's name and at some of theirs: its commit is killed after
// each of its steps, or a sweep runs while the commit is paused there; then the folder is
// swept as the next export into it does. The page and its files are all new or all
// earlier, no earlier file is lost, and nothing hidden is left in either folder; a commit
// that a sweep met midway completes. A set committed alone (its last file, in the inner
// folder, completing it) likewise.
struct PageFiles {
    std::string page, a, b, c;
    bool operator==(const PageFiles &) const = default;
};

TEST(WholeFile, AKillAtAnyStepOfACommitLeavesEachSetWholeAfterTheNextSweep) {
    zvtest::ScratchFolder folder;
    const std::string inner = folder.path("U");
    const PageFiles paths{folder.path("U.htm"), inner + "/a.png", inner + "/b.csv", folder.path("c.gif")};
    const PageFiles earlier{"earlier page", "earlier a", "", "earlier c"};
    auto read = [&] {
        return PageFiles{zvtest::ReadFile(paths.page), zvtest::ReadFile(paths.a), zvtest::ReadFile(paths.b),
                         zvtest::ReadFile(paths.c)};
    };
    auto commit = [&](bool page) {
        auto beside = [&](zvfiles::SideFiles &files) {
            zvfiles::SideFiles::Scope scope(&files);
            for (const auto &[path, text] : {std::pair{paths.a, "new a"}, {paths.c, "new c"}, {paths.b, "new b"}}) {
                zvfiles::SideFile side;
                if (side.Begin(path) != 0) return false;
                const std::string bytes = text;
                if (::write(side.Descriptor(), bytes.data(), bytes.size()) != ssize_t(bytes.size())) return false;
                if (side.Finish(true) != 0) return false;
            }
            return true;
        };
        if (!page) {
            zvfiles::SideFiles files(0644);
            return beside(files) ? files.Commit() : -1;
        }
        WholeFile file;
        if (file.Begin(paths.page) != 0) return -1;
        Write(file, "new page");
        return beside(file.Beside()) ? file.Commit() : -1;
    };
    for (const bool named : {false, true})
        for (const bool page : {true, false})
            for (const bool kill : {true, false})
                for (int at = 0;; ++at) {
                    SCOPED_TRACE(std::string(named ? "named" : "unnamed") + (page ? ", page" : ", set alone") +
                                 (kill ? ", killed" : ", swept") + " after step " + std::to_string(at));
                    NamedTemporaries temporaries(named);
                    fs::remove_all(inner);
                    fs::create_directories(inner);
                    zvtest::WriteFile(paths.page, earlier.page);
                    zvtest::WriteFile(paths.a, earlier.a);
                    fs::remove(paths.b);
                    zvtest::WriteFile(paths.c, earlier.c);
                    bool more = false;
                    if (kill) {
                        const pid_t child = fork();
                        ASSERT_GE(child, 0);
                        if (child == 0) {
                            g_killAt = at;
                            zvfiles::testing::SetStepHook(KillHook);
                            _exit(commit(page) == 0 ? 0 : 1);
                        }
                        int status = 0;
                        ASSERT_EQ(waitpid(child, &status, 0), child);
                        more = WIFSIGNALED(status);
                        if (!more) {
                            ASSERT_TRUE(WIFEXITED(status));
                            EXPECT_EQ(WEXITSTATUS(status), 0);
                        }
                    } else {
                        int steps = 0;
                        g_pause.action = [&](const char *) {
                            if (steps++ == at) zvfiles::RemoveLeftovers(folder.dir());
                        };
                        zvfiles::testing::SetStepHook(PauseHook);
                        const int result = commit(page);
                        zvfiles::testing::SetStepHook(nullptr);
                        g_pause.action = nullptr;
                        more = steps > at;
                        EXPECT_EQ(result, 0);
                    }
                    zvfiles::RemoveLeftovers(folder.dir());
                    PageFiles now = read();
                    PageFiles fresh{page ? "new page" : earlier.page, "new a", "new b", "new c"};
                    EXPECT_TRUE(now == earlier || now == fresh)
                        << now.page << " | " << now.a << " | " << now.b << " | " << now.c;
                    if (!kill) {
                        EXPECT_TRUE(now == fresh);
                    }
                    EXPECT_TRUE(Hidden(folder.dir()).empty()) << Hidden(folder.dir())[0];
                    EXPECT_TRUE(Hidden(inner).empty()) << Hidden(inner)[0];
                    if (!more) break;
                }
}

// A page killed at any step of its commit, then each file it put in place written anew in
// place by the user (the same inode and birth time): the next sweep keeps every edit, and
// leaves nothing hidden, also where the file system takes no locks (the killed writer's
// list then told ended by the process it names).
TEST(WholeFile, AfterAKillTheUsersInPlaceEditsStayWithLocksOrNone) {
    zvtest::ScratchFolder folder;
    const std::string inner = folder.path("U");
    const std::vector<std::string> paths{folder.path("U.htm"), inner + "/a.png", inner + "/b.csv", folder.path("c.gif")};
    for (const bool nolock : {false, true})
        for (int at = 0;; ++at) {
            SCOPED_TRACE(std::string(nolock ? "no locks" : "locks") + ", killed after step " + std::to_string(at));
            zvfiles::testing::RefuseLocks(nolock);
            fs::remove_all(inner);
            fs::create_directories(inner);
            for (const std::string &path : paths)
                if (path != paths[2]) zvtest::WriteFile(path, "earlier");
            const pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                g_killAt = at;
                zvfiles::testing::SetStepHook(KillHook);
                WholeFile file;
                if (file.Begin(paths[0]) != 0) _exit(2);
                Write(file, "new page");
                zvfiles::SideFiles::Scope scope(&file.Beside());
                for (size_t i = 1; i < paths.size(); ++i) {
                    zvfiles::SideFile side;
                    if (side.Begin(paths[i]) != 0 || side.Write("new", 3) != 0 || side.Finish(true) != 0) _exit(2);
                }
                _exit(file.Commit() == 0 ? 0 : 1);
            }
            int status = 0;
            ASSERT_EQ(waitpid(child, &status, 0), child);
            const bool more = WIFSIGNALED(status);
            ::usleep(15000);  // past the file system's clock tick
            std::map<std::string, std::string> edited;
            for (const std::string &path : paths)
                if (zvtest::ReadFile(path).rfind("new", 0) == 0) {
                    const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC);
                    ASSERT_GE(fd, 0);
                    edited[path] = "the user's edit of " + path;
                    ASSERT_EQ(::write(fd, edited[path].data(), edited[path].size()), ssize_t(edited[path].size()));
                    ::close(fd);
                }
            std::string left;
            for (const std::string &f : {folder.dir(), inner})
                for (const std::string &name : Entries(f))
                    left += name + "=" + IdOf(f + "/" + name) + ":" +
                            (fs::is_regular_file(f + "/" + name) ? zvtest::ReadFile(f + "/" + name) : "") + "\n";
            SCOPED_TRACE(left);
            zvfiles::RemoveLeftovers(folder.dir());
            for (const auto &[path, text] : edited) EXPECT_EQ(zvtest::ReadFile(path), text) << path;
            EXPECT_TRUE(Hidden(folder.dir()).empty()) << Hidden(folder.dir())[0];
            EXPECT_TRUE(Hidden(inner).empty()) << Hidden(inner)[0];
            zvfiles::testing::RefuseLocks(false);
            if (!more) break;
        }
}

// Forks a writer that commits "new a" alone to path, its steps told to hook; the child's id.
pid_t CommitOneFileInChild(const std::string &path, void (*hook)(const char *)) {
    const pid_t child = fork();
    if (child != 0) return child;
    zvfiles::testing::SetStepHook(hook);
    zvfiles::SideFiles files(0644);
    zvfiles::SideFiles::Scope scope(&files);
    zvfiles::SideFile side;
    if (side.Begin(path) != 0 || ::write(side.Descriptor(), "new a", 5) != 5 || side.Finish(true) != 0) _exit(1);
    _exit(files.Commit() == 0 ? 0 : 1);
}

// Sweeps the folder of a one-file commit whose writer has ended (locks then allowed again):
// the file is earlier or new, and nothing hidden is left beside it. The file's content.
std::string SweepOneFileFolder(const std::string &folder, const std::string &path) {
    zvfiles::RemoveLeftovers(folder);
    zvfiles::testing::RefuseLocks(false);
    const std::string now = zvtest::ReadFile(path);
    EXPECT_TRUE(now == "earlier a" || now == "new a") << now;
    EXPECT_EQ(Hidden(folder), std::vector<std::string>{});
    return now;
}

// A set of one file, killed at any step of its commit over the user's earlier file: its
// rename is whole by itself, so nothing of it is kept aside, and after the next sweep the
// file is earlier or new with nothing hidden beside it; also where the file system takes no
// locks (the temporary's name then tells its writer ended).
TEST(WholeFile, ASetOfOneFileKilledAtAnyStepLeavesNothingHiddenAfterTheNextSweep) {
    zvtest::ScratchFolder folder;
    const std::string path = folder.path("a.png");
    for (const auto &[nolock, named] : {std::pair{false, false}, {false, true}, {true, false}, {true, true}})
        for (int at = 0;; ++at) {
            SCOPED_TRACE(std::string(named ? "named" : "unnamed") + (nolock ? ", no locks" : "") +
                         ", killed after step " + std::to_string(at));
            NamedTemporaries temporaries(named);
            zvfiles::testing::RefuseLocks(nolock);
            zvtest::WriteFile(path, "earlier a");
            g_killAt = at;
            const pid_t child = CommitOneFileInChild(path, KillHook);
            ASSERT_GE(child, 0);
            int status = 0;
            ASSERT_EQ(waitpid(child, &status, 0), child);
            const std::string now = SweepOneFileFolder(folder.dir(), path);
            if (!WIFSIGNALED(status)) {
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
                EXPECT_EQ(now, "new a");
                break;
            }
        }
}

// Where the file system takes no locks, a writer stopped at any step of a one-file commit
// keeps its hidden files through a sweep (it still runs), and once it is killed the next
// sweep leaves nothing hidden, the earlier file in place.

TEST(WholeFile, WithoutLocksALiveWritersTemporaryStaysAndAKilledOnesGoes) {
    zvtest::ScratchFolder folder;
    const std::string path = folder.path("a.png");
    for (const bool named : {false, true})
        for (int at = 0;; ++at) {
            SCOPED_TRACE(std::string(named ? "named" : "unnamed") + ", stopped after step " + std::to_string(at));
            NamedTemporaries temporaries(named);
            zvfiles::testing::RefuseLocks(true);
            zvtest::WriteFile(path, "earlier a");
            g_killAt = at;
            g_killWith = SIGSTOP;
            const pid_t child = CommitOneFileInChild(path, KillHook);
            g_killWith = SIGKILL;
            ASSERT_GE(child, 0);
            int status = 0;
            ASSERT_EQ(waitpid(child, &status, WUNTRACED), child);
            const bool stopped = WIFSTOPPED(status);
            if (stopped) {
                const std::vector<std::string> held = Hidden(folder.dir());
                zvfiles::RemoveLeftovers(folder.dir());
                EXPECT_EQ(Hidden(folder.dir()), held);
                ::kill(child, SIGKILL);
                ASSERT_EQ(waitpid(child, &status, 0), child);
            }
            SweepOneFileFolder(folder.dir(), path);
            if (!stopped) {
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
                break;
            }
        }
}

// Where the file system takes no locks, a writer whose process this one cannot see (in
// another PID namespace: a container sharing the folder) cannot be told ended: a sweep
// leaves its list and hidden names, with a line, and the writer goes on to put its whole
// set in place.
TEST(WholeFile, WithoutLocksAWriterInAnotherPidNamespaceIsLeftToGoOn) {
    if (::geteuid() != 0) GTEST_SKIP() << "another PID namespace needs root";
    zvtest::ScratchFolder folder;
    const std::string inner = folder.path("U");
    const std::vector<std::string> paths{folder.path("U.htm"), inner + "/a.png", folder.path("c.gif")};
    for (const bool named : {false, true}) {
        SCOPED_TRACE(named ? "named temporaries" : "unnamed temporaries");
        NamedTemporaries temporaries(named);
        zvfiles::testing::RefuseLocks(true);
        fs::create_directories(inner);
        for (const std::string &path : paths) zvtest::WriteFile(path, "earlier");
        int held[2], go[2];
        ASSERT_EQ(::pipe(held), 0);
        ASSERT_EQ(::pipe(go), 0);
        const pid_t outer = fork();
        ASSERT_GE(outer, 0);
        if (outer == 0) {
            if (::unshare(CLONE_NEWPID | CLONE_NEWNS) != 0) _exit(3);
            const pid_t writer = fork();
            if (writer == 0) {
                // The first process of its namespace, with a /proc of that namespace.
                if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                    ::mount("proc", "/proc", "proc", 0, nullptr) != 0)
                    _exit(4);
                g_pause.action = [&](const char *step) {
                    if (std::strcmp(step, "placed") != 0) return;
                    char byte = 'h';
                    (void)!::write(held[1], &byte, 1);
                    (void)!::read(go[0], &byte, 1);
                    g_pause.action = nullptr;
                };
                zvfiles::testing::SetStepHook(PauseHook);
                WholeFile page;
                if (page.Begin(paths[0]) != 0) _exit(5);
                Write(page, "new U.htm");
                {
                    zvfiles::SideFiles::Scope scope(&page.Beside());
                    for (size_t i = 1; i < paths.size(); ++i) {
                        zvfiles::SideFile side;
                        const std::string bytes = "new " + fs::path(paths[i]).filename().string();
                        if (side.Begin(paths[i]) != 0 || side.Write(bytes.data(), bytes.size()) != 0 ||
                            side.Finish(true) != 0)
                            _exit(5);
                    }
                }
                _exit(page.Commit() == 0 ? 0 : 1);
            }
            int status = 0;
            ::waitpid(writer, &status, 0);
            _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 6);
        }
        char byte = 0;
        ASSERT_EQ(::read(held[0], &byte, 1), 1);
        const std::vector<std::string> hiddenThere = Hidden(folder.dir()), hiddenInside = Hidden(inner);
        EXPECT_FALSE(hiddenThere.empty());
        std::vector<std::string> lines;
        ZVPTestCaptureLog(CollectLine, &lines);
        zvfiles::RemoveLeftovers(folder.dir());
        ZVPTestCaptureLog(nullptr, nullptr);
        EXPECT_EQ(Hidden(folder.dir()), hiddenThere);
        EXPECT_EQ(Hidden(inner), hiddenInside);
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string &line) {
            return line.find("cannot see") != std::string::npos && line.find(".zvcommit") != std::string::npos;
        }));
        (void)!::write(go[1], "g", 1);
        int status = 0;
        ASSERT_EQ(waitpid(outer, &status, 0), outer);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        for (const std::string &path : paths)
            EXPECT_EQ(zvtest::ReadFile(path), "new " + fs::path(path).filename().string()) << path;
        EXPECT_TRUE(Hidden(folder.dir()).empty());
        EXPECT_TRUE(Hidden(inner).empty());
        zvfiles::testing::RefuseLocks(false);
        for (int fd : {held[0], held[1], go[0], go[1]}) ::close(fd);
    }
}

// A temporary whose name carries a writer this process cannot see stays through a sweep
// without locks, with a line naming it, until it is older than the age.
TEST(WholeFile, WithoutLocksAnUnseenWritersTemporaryWaitsForTheAge) {
    zvtest::ScratchFolder folder;
    zvfiles::Writer unseen = zvfiles::ThisWriter();
    unseen.pidns += 1;
    const std::string name = ".a.png.abcdefghijklmnop-" + zvfiles::WriterMark(unseen) + ".zvtmp";
    ASSERT_TRUE(zvfiles::Sweepable(name));
    zvtest::WriteFile(folder.path(name), "a temporary");
    zvfiles::testing::RefuseLocks(true);
    std::vector<std::string> lines;
    ZVPTestCaptureLog(CollectLine, &lines);
    zvfiles::RemoveLeftovers(folder.dir());
    ZVPTestCaptureLog(nullptr, nullptr);
    EXPECT_TRUE(fs::exists(folder.path(name)));
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [&](const std::string &line) { return line.find(name) != std::string::npos; }));
    zvfiles::testing::SetUndecidedAge(0);
    zvfiles::RemoveLeftovers(folder.dir());
    zvfiles::testing::SetUndecidedAge(-1);
    zvfiles::testing::RefuseLocks(false);
    EXPECT_FALSE(fs::exists(folder.path(name)));
}

// A commit that cannot remove an earlier file it kept aside (step 4), or, failing, cannot
// put one back, as in a folder the system stops writing meanwhile (here: made read-only as the
// page's rename is done): the commit's outcome stands, the page and its files all new or all
// earlier once the folder may be written again and the next sweep has run, and nothing
// hidden is left in either folder.
std::string g_shutAtRename;
void ShutAtRename(const char *step) {
    if (std::strcmp(step, "rename") == 0 && !g_shutAtRename.empty()) ::chmod(g_shutAtRename.c_str(), 0555);
}

TEST(WholeFile, AKeptFileTheCommitCannotSettleIsSettledByTheNextSweep) {
    zvtest::ScratchFolder scratch;
    zvtest::OpenToOthers(scratch.dir());
    ::chmod(scratch.dir().c_str(), 0777);
    EXPECT_EQ(zvtest::AsUnprivilegedUser([&]() -> std::string {
                  std::string problems;
                  for (const bool fails : {false, true}) {
                      const std::string folder = scratch.path(fails ? "failed" : "committed"), inner = folder + "/U";
                      const PageFiles paths{folder + "/U.htm", inner + "/a.png", inner + "/b.csv", folder + "/c.gif"};
                      fs::create_directories(inner);
                      const PageFiles earlier{"earlier page", "earlier a", "", "earlier c"};
                      zvtest::WriteFile(paths.a, earlier.a);
                      zvtest::WriteFile(paths.c, earlier.c);
                      if (!fails) zvtest::WriteFile(paths.page, earlier.page);
                      int result = -1;
                      {
                          WholeFile file;
                          if (file.Begin(paths.page) != 0) return "the page was not begun";
                          Write(file, "new page");
                          zvfiles::SideFiles::Scope scope(&file.Beside());
                          for (const auto &[path, text] : {std::pair{paths.a, "new a"}, {paths.c, "new c"}, {paths.b, "new b"}}) {
                              zvfiles::SideFile side;
                              if (side.Begin(path) != 0) return "a file was not begun";
                              const std::string bytes = text;
                              if (::write(side.Descriptor(), bytes.data(), bytes.size()) != ssize_t(bytes.size()) ||
                                  side.Finish(true) != 0)
                                  return "a file was not written";
                          }
                          // The page's rename fails where a folder came to hold its name.
                          if (fails) fs::create_directories(paths.page + "/in-the-way");
                          g_shutAtRename = inner;
                          zvfiles::testing::SetStepHook(ShutAtRename);
                          result = file.Commit();
                          zvfiles::testing::SetStepHook(nullptr);
                          g_shutAtRename.clear();
                      }
                      ::chmod(inner.c_str(), 0755);
                      if ((result == 0) == fails) problems += "commit gave " + std::to_string(result) + "\n";
                      // A commit that stands is completed even where the page was replaced
                      // before the sweep (the user's edit, a file of its own).
                      if (!fails) {
                          fs::remove(paths.page);
                          zvtest::WriteFile(paths.page, "the user's edit");
                      }
                      zvfiles::RemoveLeftovers(folder);
                      if (fails) fs::remove_all(paths.page);
                      const PageFiles now{fails ? "" : zvtest::ReadFile(paths.page), zvtest::ReadFile(paths.a),
                                          zvtest::ReadFile(paths.b), zvtest::ReadFile(paths.c)};
                      const PageFiles expected = fails ? PageFiles{"", earlier.a, "", earlier.c}
                                                       : PageFiles{"the user's edit", "new a", "new b", "new c"};
                      if (!(now == expected))
                          problems += std::string(fails ? "failed" : "committed") + ": " + now.page + " | " + now.a +
                                      " | " + now.b + " | " + now.c + "\n";
                      for (const std::string &f : {folder, inner})
                          for (const std::string &name : Hidden(f)) problems += f + "/" + name + " left\n";
                  }
                  return problems;
              }),
              "");
}

// A commit's list is followed only as a commit of this account writes it: one that names
// no identity of its own (a list of an earlier form, a copy), that others may write, that
// has a second link or that another account owns is passed over, and the files it names
// stay. (Followed, this list undoes a commit whose new file, by its inode, is the user's
// file: the file goes, which is what a planted list would be after.)
TEST(WholeFile, ACommitListThisAccountDidNotWriteAloneIsPassedOver) {
    zvtest::ScratchFolder scratch;
    const std::string folder = scratch.path("shared");
    const std::string victim = folder + "/victim.txt", list = folder + "/.x.abcdefghijklmnop.zvcommit";
    bool proven = true;
    auto plant = [&](mode_t mode) {
        fs::remove_all(folder);
        fs::create_directories(folder);
        ::chmod(folder.c_str(), 0777);
        zvtest::WriteFile(victim, "the user's");
        struct stat st {};
        ::lstat(victim.c_str(), &st);
        const std::string records = "E " + zvfiles::MadeText(zvfiles::IdentityAt(AT_FDCWD, victim)) +
                                    " 10:victim.txt 0: 0:\nE 1 1 0 0 0 7:missing 0: 0:\nend\n";
        zvtest::WriteFile(list, "zvcommit 1\n" + records);
        ::chmod(list.c_str(), mode);
        if (proven)
            zvtest::WriteFile(list, ProvenHeader(list) + records);
    };
    struct Case {
        const char *what;
        mode_t mode;
        bool secondLink, followed;
    };
    for (const Case c : {Case{"as a commit writes it", 0600, false, true},
                         Case{"of an earlier form", 0600, false, false}, Case{"others may write it", 0666, false, false},
                         Case{"a second link", 0600, true, false}}) {
        SCOPED_TRACE(c.what);
        proven = c.followed || c.mode != 0600 || c.secondLink;
        plant(c.mode);
        if (c.secondLink) {
            ASSERT_EQ(::link(list.c_str(), (folder + "/elsewhere").c_str()), 0);
        }
        zvfiles::RemoveLeftovers(folder);
        EXPECT_EQ(fs::exists(victim), !c.followed);
        EXPECT_EQ(fs::exists(list), !c.followed);
    }
    // Another account's list, which this account may read.
    plant(0644);
    zvtest::OpenToOthers(scratch.dir());
    EXPECT_EQ(zvtest::AsUnprivilegedUser([&]() -> std::string {
                  zvfiles::RemoveLeftovers(folder);
                  return ::access(victim.c_str(), F_OK) == 0 && ::access(list.c_str(), F_OK) == 0
                             ? ""
                             : "the list was followed";
              }),
              "");
}

// A pipe at the final name (or a link to one) is written directly once a reader opens it;
// with no reader, the open ends when a stop is asked, the pipe left as it was. A stop signal
// of the add-in ends the wait although its handler restarts interrupted calls.
int g_polls = 0;
bool StopAfterThreePolls() { return ++g_polls > 3; }

TEST(WholeFile, APipeAtTheFinalNameWaitsForAReaderOnlyUntilAStop) {
    zvtest::ScratchFolder folder;
    const std::string pipe = folder.path("out.eml"), link = folder.path("link.eml");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    ASSERT_EQ(symlink("out.eml", link.c_str()), 0);
    zvfiles::SetStopCheck(StopAfterThreePolls);
    for (const std::string &path : {pipe, link}) {
        g_polls = 0;
        WholeFile file;
        EXPECT_EQ(file.Begin(path), ECANCELED);
        EXPECT_EQ(g_polls, 4);
        EXPECT_TRUE(fs::is_fifo(pipe));
    }
    {
        const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(reader, 0);
        WholeFile file;
        ASSERT_EQ(file.Begin(link), 0);
        Write(file, "through the pipe");
        EXPECT_EQ(file.Commit(), 0);
        char got[64] = {};
        EXPECT_EQ(::read(reader, got, sizeof got), 16);
        EXPECT_STREQ(got, "through the pipe");
        ::close(reader);
        EXPECT_TRUE(fs::is_fifo(pipe));
    }
    zvfiles::SetStopCheck(nullptr);

    // The add-in's own stop request, from SIGTERM, in a process of its own.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ZVPInitialize(nullptr, nullptr, nullptr);  // the add-in's signal handlers
        ::close(ready[0]);
        ::write(ready[1], "r", 1);
        ::close(ready[1]);
        WholeFile file;
        _exit(file.Begin(pipe) == ECANCELED ? 0 : 1);
    }
    ::close(ready[1]);
    char mark;
    ASSERT_EQ(::read(ready[0], &mark, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(::kill(child, SIGTERM), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(fs::is_fifo(pipe));
}

// A pipe's reader that opens it and takes nothing holds a write into it only until a stop:
// the write fails with ECANCELED, and no more is written. Also for the add-in's stop request
// (SIGTERM), which ends the write within 2 s, into a pipe at the output's name and into
// standard output.
TEST(WholeFile, AStopEndsAWriteThatAPipesReaderDoesNotTake) {
    zvtest::ScratchFolder folder;
    const std::string pipe = folder.path("out.htm");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const std::string page(1 << 20, 'x');  // far more than a pipe holds
    {
        const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(reader, 0);
        zvfiles::SetStopCheck(StopAfterThreePolls);
        g_polls = 0;
        WholeFile file;
        ASSERT_EQ(file.Begin(pipe), 0);
        EXPECT_LT(std::fwrite(page.data(), 1, page.size(), file.Stream()), page.size());
        EXPECT_EQ(file.Commit(), ECANCELED);
        EXPECT_EQ(g_polls, 4);
        zvfiles::SetStopCheck(nullptr);
        ::close(reader);
        EXPECT_TRUE(fs::is_fifo(pipe));
    }
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ZVPInitialize(nullptr, nullptr, nullptr);  // the add-in's signal handlers
        ::close(ready[0]);
        WholeFile file;
        if (file.Begin(pipe) != 0) _exit(2);
        ::write(ready[1], "r", 1);
        ::close(ready[1]);
        std::fwrite(page.data(), 1, page.size(), file.Stream());
        _exit(file.Commit() == ECANCELED ? 0 : 1);
    }
    ::close(ready[1]);
    char mark;
    ASSERT_EQ(::read(ready[0], &mark, 1), 1);
    ::close(ready[0]);
    // The pipe full: the writer waits on the reader.
    for (int spins = 0; spins < 2000; ++spins) {
        int queued = 0;
        if (::ioctl(reader, FIONREAD, &queued) == 0 && queued >= 60000) break;
        ::usleep(1000);
    }
    const auto asked = std::chrono::steady_clock::now();
    ASSERT_EQ(::kill(child, SIGTERM), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(2));
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    ::close(reader);

    // Standard output, a pipe whose reader takes nothing: the export's stream of it.
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        ZVPInitialize(nullptr, nullptr, nullptr);
        ::dup2(out[1], STDOUT_FILENO);
        ::close(out[0]);
        ::close(out[1]);
        FILE *stream = zvfiles::StandardOutput();
        const bool cut = std::fwrite(page.data(), 1, page.size(), stream) < page.size() || std::fflush(stream) != 0;
        _exit(cut && errno == ECANCELED ? 0 : 1);
    }
    ::close(out[1]);
    for (int queued = 0, spins = 0; queued < 60000 && spins < 2000; ++spins) {
        if (::ioctl(out[0], FIONREAD, &queued) != 0) break;
        ::usleep(1000);
    }
    const auto stop = std::chrono::steady_clock::now();
    ASSERT_EQ(::kill(writer, SIGTERM), 0);
    ASSERT_EQ(waitpid(writer, &status, 0), writer);
    EXPECT_LT(std::chrono::steady_clock::now() - stop, std::chrono::seconds(2));
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    ::close(out[0]);
}

// At a name the export made for a document, in a folder another account may write, a pipe
// that account put there is no output the user chose: the document's file replaces it (as
// a link there is replaced), and nothing goes into the pipe. The account's own pipe there,
// and any pipe at a name the caller gave, is written directly, as before.
TEST(WholeFile, APipeAnotherAccountPutAtADocumentsNameIsReplacedByTheFile) {
    if (::geteuid() != 0) GTEST_SKIP() << "another account's pipe needs root to be made";
    zvtest::ScratchFolder folder;
    zvtest::OpenToOthers(folder.dir());
    ASSERT_EQ(::chmod(folder.dir().c_str(), 0777), 0);
    ASSERT_EQ(zvtest::AsUnprivilegedUser([&]() -> std::string {
                  for (const char *name : {"theirs.htm", "named.csv"})
                      if (::mkfifo((folder.dir() + "/" + name).c_str(), 0666) != 0) return "not made";
                  return "";
              }),
              "");
    ASSERT_EQ(::mkfifo(folder.path("mine.htm").c_str(), 0600), 0);
    struct Case {
        const char *name;
        bool document;
        bool replaced;
    };
    zvfiles::SetStopCheck(StopAfterThreePolls);
    for (const Case &c : {Case{"theirs.htm", true, true}, Case{"mine.htm", true, false}, Case{"named.csv", false, false}}) {
        SCOPED_TRACE(c.name);
        g_polls = 0;
        const std::string path = folder.path(c.name);
        WholeFile file;
        const int begun = c.document ? file.BeginDocument(path) : file.Begin(path);
        if (c.replaced) {
            ASSERT_EQ(begun, 0);
            Write(file, "the page");
            ASSERT_EQ(file.Commit(), 0);
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path)));
            EXPECT_EQ(zvtest::ReadFile(path), "the page");
        } else {
            // Written directly: waits for a reader, until the stop.
            EXPECT_EQ(begun, ECANCELED);
            EXPECT_TRUE(fs::is_fifo(path));
        }
    }
    zvfiles::SetStopCheck(nullptr);
}

// A file that replaces nothing is put under a name only where nothing stands (a file or a
// link there is passed over, the link not followed) and keeps its whole content for the
// next name; a write that failed, or a kill at any step, leaves no file under any name and,
// after a sweep, nothing hidden.
TEST(WholeFile, AFileThatReplacesNothingTakesAFreeNameWhole) {
    for (const bool named : {false, true}) {
        SCOPED_TRACE(named ? "named temporaries" : "unnamed temporaries");
        NamedTemporaries temporaries(named);
        zvtest::ScratchFolder folder;
        const std::string taken = folder.path("a.txt"), linked = folder.path("a-1.txt"), free = folder.path("a-2.txt");
        zvtest::WriteFile(taken, "the user's");
        ASSERT_EQ(::symlink(folder.path("nowhere").c_str(), linked.c_str()), 0);
        const std::vector<std::string> before = Entries(folder.dir());
        WholeFile file;
        ASSERT_EQ(file.BeginNew(taken, 0640), 0);
        Write(file, std::string(100000, 'n'));
        EXPECT_EQ(file.CommitNew(), EEXIST);
        EXPECT_EQ(file.CommitNew(linked), EEXIST);
        EXPECT_EQ(file.CommitNew(folder.path("in/a.txt")), EINVAL);  // another folder
        EXPECT_TRUE(file.Active());
        EXPECT_EQ(zvtest::ReadFile(taken), "the user's");
        EXPECT_FALSE(fs::exists(folder.path("nowhere")));
        EXPECT_EQ(Entries(folder.dir()).size(), before.size() + (named ? 1 : 0));
        ASSERT_EQ(file.CommitNew(free), 0);
        EXPECT_FALSE(file.Active());
        EXPECT_EQ(zvtest::ReadFile(free), std::string(100000, 'n'));
        struct stat st {};
        ASSERT_EQ(::stat(free.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0640u);
        EXPECT_EQ(Entries(folder.dir()), (std::vector<std::string>{"a-1.txt", "a-2.txt", "a.txt"}));

        // A write that fails (the file past the size a process may write) is the commit's
        // failure: nothing goes under the name, no temporary stays.
        const std::string cut = folder.path("cut.txt");
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const rlimit size{1000, 1000};
            ::setrlimit(RLIMIT_FSIZE, &size);
            ::signal(SIGXFSZ, SIG_IGN);
            WholeFile failing;
            if (failing.BeginNew(cut, 0600) != 0) _exit(2);
            Write(failing, std::string(5000, 'c'));
            _exit(failing.CommitNew() == EFBIG ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_EQ(Entries(folder.dir()), (std::vector<std::string>{"a-1.txt", "a-2.txt", "a.txt"}));

        // Killed after each step of its making and placing: after the sweep the name holds
        // the whole file or nothing, and nothing hidden is left.
        for (int at = 0;; ++at) {
            SCOPED_TRACE("killed after step " + std::to_string(at));
            fs::remove(cut);
            const pid_t killed = fork();
            ASSERT_GE(killed, 0);
            if (killed == 0) {
                g_killAt = at;
                zvfiles::testing::SetStepHook(KillHook);
                WholeFile placed;
                if (placed.BeginNew(cut, 0600) != 0) _exit(2);
                Write(placed, std::string(3000, 'w'));
                _exit(placed.CommitNew() == 0 ? 0 : 1);
            }
            ASSERT_EQ(waitpid(killed, &status, 0), killed);
            zvfiles::RemoveLeftovers(folder.dir());
            const std::string now = zvtest::ReadFile(cut);
            EXPECT_TRUE(now.empty() || now == std::string(3000, 'w')) << now.size() << " bytes";
            EXPECT_TRUE(Hidden(folder.dir()).empty()) << Hidden(folder.dir())[0];
            if (!WIFSIGNALED(status)) {
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
                EXPECT_EQ(now, std::string(3000, 'w'));
                break;
            }
        }
    }
}

// Files that replace nothing written beside an output: alone each is linked at its first
// free name at once; in the output's set each claims a name no file stands at and no other
// file of the set is to go to (a file dropped unfinished disturbs none), and they go into
// place with the output. A file that came at a claimed name meanwhile fails the commit,
// which then leaves it, and every earlier file, as they were.
TEST(WholeFile, FilesThatReplaceNothingClaimFreeNamesAndGoInWithTheirOutput) {
    for (const bool named : {false, true}) {
        for (const bool planted : {false, true}) {
            SCOPED_TRACE(std::string(named ? "named" : "unnamed") + (planted ? ", a file planted" : ""));
            NamedTemporaries temporaries(named);
            zvtest::ScratchFolder folder;
            const std::string x = folder.path("x.gif"), x1 = folder.path("x-1.gif"), x2 = folder.path("x-2.gif"),
                              y = folder.path("y.gif"), page = folder.path("page.htm");
            zvtest::WriteFile(x, "the user's");
            zvtest::WriteFile(y, "earlier y");
            ASSERT_EQ(::chmod(x.c_str(), 0600), 0);

            zvfiles::SideFile alone;
            ASSERT_EQ(alone.BeginNew(x, 0600), 0);
            ASSERT_EQ(alone.Write("alone", 5), 0);
            EXPECT_EQ(alone.FinishNew(x), EEXIST);
            ASSERT_EQ(alone.FinishNew(x1), 0);
            EXPECT_EQ(zvtest::ReadFile(x1), "alone");
            ASSERT_EQ(::unlink(x1.c_str()), 0);

            WholeFile file;
            ASSERT_EQ(file.Begin(page), 0);
            Write(file, "page");
            {
                zvfiles::SideFiles::Scope scope(&file.Beside());
                zvfiles::SideFile first, second, replacing;
                ASSERT_EQ(first.BeginNew(x, 0600), 0);
                ASSERT_EQ(second.BeginNew(x, 0600), 0);
                ASSERT_EQ(first.Write("first", 5), 0);
                ASSERT_EQ(second.Write("second", 6), 0);
                EXPECT_EQ(first.FinishNew(x), EEXIST);
                ASSERT_EQ(first.FinishNew(x1), 0);
                EXPECT_TRUE(file.Beside().Holds(x1));
                EXPECT_EQ(second.FinishNew(x1), EEXIST);
                ASSERT_EQ(second.FinishNew(x2), 0);
                {
                    zvfiles::SideFile dropped;  // begun under a claimed name, never finished
                    ASSERT_EQ(dropped.BeginNew(x1, 0600), 0);
                }
                ASSERT_EQ(replacing.Begin(y), 0);
                ASSERT_EQ(replacing.Write("new y", 5), 0);
                ASSERT_EQ(replacing.Finish(true), 0);
            }
            EXPECT_FALSE(fs::exists(x1));
            EXPECT_FALSE(fs::exists(x2));
            if (planted) zvtest::WriteFile(x2, "planted");
            const int committed = file.Commit();
            if (planted) {
                EXPECT_EQ(committed, EEXIST);
                EXPECT_EQ(Entries(folder.dir()), (std::vector<std::string>{"x-2.gif", "x.gif", "y.gif"}));
                EXPECT_EQ(zvtest::ReadFile(x2), "planted");
                EXPECT_EQ(zvtest::ReadFile(y), "earlier y");
            } else {
                ASSERT_EQ(committed, 0);
                EXPECT_EQ(Entries(folder.dir()),
                          (std::vector<std::string>{"page.htm", "x-1.gif", "x-2.gif", "x.gif", "y.gif"}));
                EXPECT_EQ(zvtest::ReadFile(x1), "first");
                EXPECT_EQ(zvtest::ReadFile(x2), "second");
                struct stat st {};
                ASSERT_EQ(::stat(x2.c_str(), &st), 0);
                EXPECT_EQ(st.st_mode & 0777, zvfiles::NewFileMode());  // the page's
            }
            EXPECT_EQ(zvtest::ReadFile(x), "the user's");
        }
    }

    // Killed after each step of the output's making and commit: after the sweep the output
    // and its files are all new or all as they were, and nothing hidden is left.
    using Contents = std::map<std::string, std::string>;
    const Contents earlier{{"x.gif", "the user's"}, {"y.gif", "earlier y"}};
    const Contents fresh{{"page.htm", "page"}, {"x-1.gif", "new x"}, {"x.gif", "the user's"}, {"y.gif", "new y"}};
    for (const bool named : {false, true})
        for (int at = 0;; ++at) {
            SCOPED_TRACE(std::string(named ? "named" : "unnamed") + ", killed after step " + std::to_string(at));
            NamedTemporaries temporaries(named);
            zvtest::ScratchFolder folder;
            for (const auto &[name, text] : earlier) zvtest::WriteFile(folder.path(name), text);
            const pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                g_killAt = at;
                zvfiles::testing::SetStepHook(KillHook);
                WholeFile file;
                if (file.Begin(folder.path("page.htm")) != 0) _exit(2);
                Write(file, "page");
                {
                    zvfiles::SideFiles::Scope scope(&file.Beside());
                    zvfiles::SideFile x, y;
                    if (x.BeginNew(folder.path("x.gif"), 0600) != 0 || x.Write("new x", 5) != 0 ||
                        x.FinishNew(folder.path("x.gif")) != EEXIST || x.FinishNew(folder.path("x-1.gif")) != 0 ||
                        y.Begin(folder.path("y.gif")) != 0 || y.Write("new y", 5) != 0 || y.Finish(true) != 0)
                        _exit(3);
                }
                _exit(file.Commit() == 0 ? 0 : 1);
            }
            int status = 0;
            ASSERT_EQ(waitpid(child, &status, 0), child);
            zvfiles::RemoveLeftovers(folder.dir());
            const Contents now = zvtest::FolderContents(folder.dir());
            EXPECT_TRUE(now == earlier || now == fresh) << ::testing::PrintToString(now);
            if (!WIFSIGNALED(status)) {
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
                EXPECT_EQ(now, fresh);
                break;
            }
        }
}


// ---- What a sweep may take: only what the writer made, inside the folder it writes ----

// A file's bytes, identity and mode (or its link's target, or its kind), for comparing what
// stood at a name before and after.
std::string Standing(const std::string &path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return "missing";
    std::string what = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" + std::to_string(st.st_mode);
    if (S_ISREG(st.st_mode)) return what + ":" + zvtest::ReadFile(path);
    if (S_ISLNK(st.st_mode)) return what + ":" + fs::read_symlink(path).string();
    if (S_ISDIR(st.st_mode)) {
        for (const std::string &name : Entries(path)) what += "|" + name + "=" + Standing(path + "/" + name);
    }
    return what;
}

// Writes a list at path as the writer would: its header naming the file's own identity.
void WriteProvenList(const std::string &path, const std::string &records) {
    zvtest::WriteFile(path, "x");
    ::chmod(path.c_str(), 0600);
    zvtest::WriteFile(path, ProvenHeader(path) + records);
}


std::string Sized(const std::string &text) { return std::to_string(text.size()) + ":" + text; }

// The user's own files and folders at every name of the writer's kinds, in the output
// folder and a page's folder, of any content: lists that do not parse, lists of an earlier
// form, lists naming paths outside the folder (by "..", absolutely, through a link to
// another folder) or files elsewhere by their identity, a pipe, a link, a folder, kept and
// temporary names of earlier versions. A sweep leaves each of them, and every file outside
// the folder, as it was (the same bytes, identity and mode); a list it refuses is logged.
TEST(WholeFile, TheUsersFilesAtTheWritersNamesStayAsTheyAre) {
    zvtest::ScratchFolder scratch;
    const std::string folder = scratch.path("out"), inner = folder + "/U", outside = scratch.path("outside");
    fs::create_directories(inner);
    fs::create_directories(outside);
    for (const std::string name : {"v1", "v2", "secret", "elsewhere"}) zvtest::WriteFile(outside + "/" + name, "outside " + name);
    ::symlink(outside.c_str(), (folder + "/lnk").c_str());
    zvtest::WriteFile(folder + "/inside.txt", "the user's inside");
    const std::string kept = ".v1.abcdefghijklmnop.zvold";
    auto list = [&](const std::string &path, const std::string &kept = "") {
        return "E " + IdOf(outside + "/v1") + " " + Sized(path) + " " + Sized(kept) + " 0:\nE 1 1 0 0 0 " +
               Sized("U.htm") + " 0: 0:\nend\n";
    };
    std::vector<std::string> planted;
    auto plant = [&](const std::string &path, const std::string &content) {
        zvtest::WriteFile(path, content);
        ::chmod(path.c_str(), 0600);
        planted.push_back(path);
    };
    plant(folder + "/.a.abcdefghijklmnop.zvcommit", "the user's notes\n");
    plant(inner + "/.c.zvcommit", "zvcommit 1\n" + list("../../outside/v1"));
    plant(folder + "/.b.abcdefghijklmnop.zvcommit",  // a copy's header
          "zvcommit 3 1 2 0 w " + zvfiles::WriterText(zvfiles::ThisWriter()) + "\n" + list("inside.txt"));
    const std::vector<std::pair<std::string, std::string>> proven = {
        {"/.d.abcdefghijklmnop.zvcommit", "zvcommit nonsense\n"},
        {"/.e.abcdefghijklmnop.zvcommit", list("../outside/v1")},
        {"/.f.abcdefghijklmnop.zvcommit", list(outside + "/v2")},
        {"/.g.abcdefghijklmnop.zvcommit", list("lnk/secret")},
        {"/.h.abcdefghijklmnop.zvcommit", list("lnk/v1", kept)},
        {"/.i.abcdefghijklmnop.zvcommit", "D " + Sized("../outside") + "\n"},
    };
    for (const auto &[name, records] : proven) {
        WriteProvenList(folder + name, records);
        planted.push_back(folder + name);
    }
    plant(outside + "/" + kept, "kept of the user's");
    ::mkfifo((folder + "/.p.abcdefghijklmnop.zvcommit").c_str(), 0600);
    planted.push_back(folder + "/.p.abcdefghijklmnop.zvcommit");
    WriteProvenList(outside + "/list", list("inside.txt"));
    ::symlink((outside + "/list").c_str(), (folder + "/.l.abcdefghijklmnop.zvcommit").c_str());
    planted.push_back(folder + "/.l.abcdefghijklmnop.zvcommit");
    fs::create_directories(folder + "/.k.abcdefghijklmnop.zvcommit/sub");
    zvtest::WriteFile(folder + "/.k.abcdefghijklmnop.zvcommit/mine", "mine");
    planted.push_back(folder + "/.k.abcdefghijklmnop.zvcommit");
    plant(inner + "/.a.png.abcdefghijklmnop.zvold", "the user's");
    plant(folder + "/.page.htm.zvtmp", "an earlier version's temporary");
    planted.push_back(folder + "/inside.txt");
    planted.push_back(outside);
    std::map<std::string, std::string> before;
    for (const std::string &path : planted) before[path] = Standing(path);
    for (int sweep = 0; sweep < 2; ++sweep) {
        zvfiles::RemoveLeftovers(folder);
        for (const std::string &path : planted) EXPECT_EQ(Standing(path), before[path]) << path;
    }
}

// A proven list whose files lie inside its folder but name another file by its identity
// (a file elsewhere, or the user's at the name) acts on nothing: only a file whose recorded
// identity stands at the name is the writer's.
TEST(WholeFile, AListNamingAnotherFilesIdentityRemovesNothing) {
    zvtest::ScratchFolder scratch;
    const std::string folder = scratch.path("out"), outside = scratch.path("elsewhere");
    fs::create_directories(folder);
    fs::create_directories(outside);
    zvtest::WriteFile(outside + "/x", "elsewhere");
    zvtest::WriteFile(folder + "/x", "the user's x");
    const std::string before = Standing(folder + "/x");
    WriteProvenList(folder + "/.x.abcdefghijklmnop.zvcommit",
                    "E " + IdOf(outside + "/x") + " 1:x 0: 0:\nE 1 1 0 0 0 1:y 0: 0:\nend\n");
    zvfiles::RemoveLeftovers(folder);
    EXPECT_EQ(Standing(folder + "/x"), before);
    EXPECT_EQ(zvtest::ReadFile(outside + "/x"), "elsewhere");
    EXPECT_TRUE(Hidden(folder).empty());  // the writer's list, acted on, is gone
}

// Two writers of one page (its picture in the page's folder, a file beside it) into one
// folder over the user's earlier files: the first is held after each step in turn while the
// second commits whole (in a process of its own, which waits where the first's commit holds
// the folder), then the first goes on, is killed at its next step, or fails (its page's
// temporary taken away). After the next sweep the page and its files are one writer's whole
// set, the second's where the first did not commit; nothing hidden is left, and no earlier
// file of the user's is put back over the second's files.
// Where no lock keeps every other writer apart from a commit (the file system takes no
// locks; another account may write the folder), the commit checks its set once in place: a
// file of another writer in it (put there between its renames), or its folder moved aside,
// fails the output with a line naming the file and the page; never 0 with a mixed set. A
// commit under the account's locks in a folder no other account may write needs no check.
TEST(WholeFile, ACommitNoLockKeptApartChecksItsSetOnceInPlace) {
    struct Case {
        const char *name;
        bool locks, shared, moveFolder;
        int expected;
    };
    const Case cases[] = {
        {"locks refused", false, false, false, zvfiles::kForeignInSet},
        {"a folder others may write", true, true, false, zvfiles::kForeignInSet},
        {"its folder moved aside in a folder others may write", true, true, true, zvfiles::kForeignInSet},
        {"the account's locks in its own folder", true, false, false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        zvtest::ScratchFolder folder, elsewhere;
        if (c.shared) {
            ASSERT_EQ(::chmod(folder.dir().c_str(), 0777), 0);
        }
        zvfiles::testing::RefuseLocks(!c.locks);
        const std::string inner = folder.path("U"), side = inner + "/a.png", page = folder.path("U.htm");
        fs::create_directories(inner);
        // Between the side file's rename and the page's: another writer's file at its name,
        // or the folder moved aside and a link to another folder put at its name.
        g_pause.action = [&](const char *step) {
            if (std::strcmp(step, "placed") != 0) return;
            if (c.moveFolder) {
                fs::rename(inner, folder.path("aside"));
                fs::create_symlink(elsewhere.dir(), inner);
            } else {
                zvtest::WriteFile(folder.path("other"), "another writer's a.png");
                fs::rename(folder.path("other"), side);
            }
        };
        std::vector<std::string> lines;
        ZVPTestCaptureLog(CollectLine, &lines);
        zvfiles::testing::SetStepHook(PauseHook);
        WholeFile file;
        ASSERT_EQ(file.Begin(page), 0);
        Write(file, "the page");
        {
            zvfiles::SideFiles::Scope scope(&file.Beside());
            zvfiles::SideFile picture;
            ASSERT_EQ(picture.Begin(side), 0);
            ASSERT_EQ(picture.Write("a", 1), 0);
            ASSERT_EQ(picture.Finish(true), 0);
        }
        EXPECT_EQ(file.Commit(), c.expected);
        zvfiles::testing::SetStepHook(nullptr);
        g_pause.action = nullptr;
        ZVPTestCaptureLog(nullptr, nullptr);
        zvfiles::testing::RefuseLocks(false);
        EXPECT_EQ(zvtest::ReadFile(page), "the page");  // in place: the check comes after
        const bool named = std::any_of(lines.begin(), lines.end(), [&](const std::string &line) {
            return line.find(page) != std::string::npos && line.find(side) != std::string::npos;
        });
        EXPECT_EQ(named, c.expected != 0);
        EXPECT_TRUE(Entries(elsewhere.dir()).empty());  // nothing written through the link
    }
}

TEST(WholeFile, TwoWritersIntoOneFolderLeaveOneWritersWholeSet) {
    zvtest::ScratchFolder folder;
    const std::string inner = folder.path("U");
    const std::vector<std::string> paths{folder.path("U.htm"), inner + "/a.png", folder.path("c.gif")};
    auto read = [&] {
        std::string all;
        for (const std::string &path : paths) all += zvtest::ReadFile(path) + "|";
        return all;
    };
    auto set = [&](const std::string &who) {
        std::string all;
        for (const std::string &path : paths) all += who + " " + fs::path(path).filename().string() + "|";
        return all;
    };
    auto commit = [&](const std::string &who, WholeFile &page) {
        if (page.Begin(paths[0]) != 0) return -1;
        Write(page, who + " U.htm");
        {
            zvfiles::SideFiles::Scope scope(&page.Beside());
            for (size_t i = 1; i < paths.size(); ++i) {
                zvfiles::SideFile side;
                const std::string bytes = who + " " + fs::path(paths[i]).filename().string();
                if (side.Begin(paths[i]) != 0 || side.Write(bytes.data(), bytes.size()) != 0 || side.Finish(true) != 0)
                    return -1;
            }
        }
        return page.Commit();
    };
    enum class Then { kGoesOn, kKilled, kFails };
    for (const bool named : {false, true})
        for (const Then then : {Then::kGoesOn, Then::kKilled, Then::kFails}) {
            if (then == Then::kFails && !named) continue;  // an unnamed temporary cannot be taken away
            for (int hold = 0;; ++hold) {
                SCOPED_TRACE(std::string(named ? "named" : "unnamed") + ", held after step " + std::to_string(hold) +
                             (then == Then::kGoesOn ? ", goes on" : then == Then::kKilled ? ", killed" : ", fails"));
                NamedTemporaries temporaries(named);
                for (const std::string &name : Entries(folder.dir())) fs::remove_all(folder.path(name));
                fs::create_directories(inner);
                for (const std::string &path : paths) zvtest::WriteFile(path, "earlier");
                // The second writer's end shows as the end of this pipe: no wait on time.
                int ended[2];
                ASSERT_EQ(::pipe(ended), 0);
                const pid_t child = fork();
                ASSERT_GE(child, 0);
                if (child == 0) {
                    ::close(ended[0]);
                    int steps = 0;
                    bool second = false;
                    WholeFile first;
                    g_pause.action = [&](const char *) {
                        if (steps++ != hold) {
                            if (second && then == Then::kKilled) raise(SIGKILL);
                            return;
                        }
                        second = true;
                        const pid_t writer = fork();
                        if (writer == 0) {
                            // Nothing of the first's: its descriptors (the lock of its
                            // commit among them) stay the first's alone.
                            ::dup2(ended[1], 3);
                            for (int fd = 4; fd < 1024; ++fd) ::close(fd);
                            zvfiles::testing::SetStepHook(nullptr);
                            WholeFile other;
                            const char result = commit("second", other) == 0 ? 'w' : 'f';
                            _exit(::write(3, &result, 1) == 1 ? 0 : 3);
                        }
                        ::close(ended[1]);
                        // Where the first's commit holds the folder, the second waits for it.
                        const int probe = ::open(folder.path(zvfiles::FolderLockName()).c_str(), O_RDONLY);
                        const bool held = probe >= 0 && ::flock(probe, LOCK_EX | LOCK_NB) != 0;
                        if (probe >= 0) ::close(probe);
                        if (!held) waitpid(writer, nullptr, 0);
                        if (then == Then::kFails && first.WritePath() != first.Path())
                            ::unlink(first.WritePath().c_str());
                    };
                    zvfiles::testing::SetStepHook(PauseHook);
                    const int result = commit("first", first);
                    zvfiles::testing::SetStepHook(nullptr);
                    _exit(!second ? 2 : result == 0 ? 0 : 1);
                }
                ::close(ended[1]);
                int status = 0;
                ASSERT_EQ(waitpid(child, &status, 0), child);
                std::string second;
                char byte;
                while (::read(ended[0], &byte, 1) > 0) second += byte;
                ::close(ended[0]);
                EXPECT_NE(second, "f") << "the second writer failed";
                if (WIFEXITED(status) && WEXITSTATUS(status) == 2) break;  // past the last step
                ASSERT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) <= 1)) << status;
                std::string left;
                for (const std::string &f : {folder.dir(), inner})
                    for (const std::string &name : Entries(f))
                        left += name + "=" + IdOf(f + "/" + name) + ":" +
                                (fs::is_regular_file(f + "/" + name) ? zvtest::ReadFile(f + "/" + name) : "") + "\n";
                zvfiles::RemoveLeftovers(folder.dir());
                const std::string now = read();
                SCOPED_TRACE(left);
                if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
                    EXPECT_TRUE(now == set("second") || now == set("first")) << now;
                } else {
                    EXPECT_EQ(now, set("second"));
                }
                EXPECT_TRUE(Hidden(folder.dir()).empty()) << Hidden(folder.dir())[0];
                EXPECT_TRUE(Hidden(inner).empty()) << Hidden(inner)[0];
            }
        }
}

// A commit killed at each step, then the user's own work before the next export: a file at
// one of its names saved again as an editor does (a new file renamed over it), and the
// output folder moved. The next sweep, of the folder where it now is, leaves the user's
// file as the user left it and nothing hidden.
TEST(WholeFile, AfterAKillTheUsersSavedFilesAndAMovedFolderAreKept) {
    zvtest::ScratchFolder scratch;
    for (int at = 0;; ++at) {
        SCOPED_TRACE("killed after step " + std::to_string(at));
        const std::string folder = scratch.path("out"), moved = scratch.path("moved");
        fs::remove_all(folder);
        fs::remove_all(moved);
        fs::create_directories(folder + "/U");
        const std::vector<std::string> names{"U.htm", "U/a.png", "c.gif"};
        for (const std::string &name : names) zvtest::WriteFile(folder + "/" + name, "earlier");
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            g_killAt = at;
            zvfiles::testing::SetStepHook(KillHook);
            WholeFile page;
            if (page.Begin(folder + "/U.htm") != 0) _exit(1);
            Write(page, "new");
            zvfiles::SideFiles::Scope scope(&page.Beside());
            for (const std::string name : {"U/a.png", "c.gif"}) {
                zvfiles::SideFile side;
                if (side.Begin(folder + "/" + name) != 0 || side.Write("new", 3) != 0 || side.Finish(true) != 0) _exit(1);
            }
            _exit(page.Commit() == 0 ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // The user saves each file again, the editor's way, and moves the folder.
        for (const std::string name : {"U/a.png", "c.gif", "U.htm"}) {
            zvtest::WriteFile(folder + "/" + name + ".saving", "the user's " + name);
            fs::rename(folder + "/" + name + ".saving", folder + "/" + name);
        }
        fs::rename(folder, moved);
        zvfiles::RemoveLeftovers(moved);
        for (const std::string &name : names) EXPECT_EQ(zvtest::ReadFile(moved + "/" + name), "the user's " + name);
        EXPECT_TRUE(Hidden(moved).empty()) << Hidden(moved)[0];
        EXPECT_TRUE(Hidden(moved + "/U").empty()) << Hidden(moved + "/U")[0];
        if (!WIFSIGNALED(status)) break;
    }
}

// A page killed while it is rendered, after the folder for its files was made and before
// anything was put in it: the folder was recorded before it was made, and the next sweep
// removes it (empty) with the record; a folder that holds a file of the user's stays.
TEST(WholeFile, AFolderMadeForAKilledPageGoesWithTheNextSweep) {
    zvtest::ScratchFolder scratch;
    for (const bool named : {false, true})
        for (const bool users : {false, true}) {
            SCOPED_TRACE(std::string(named ? "named" : "unnamed") + (users ? ", the user's file put in it" : ""));
            NamedTemporaries temporaries(named);
            const std::string folder = scratch.path(std::string(named ? "n" : "u") + (users ? "f" : "e"));
            fs::create_directories(folder);
            const pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                WholeFile page;
                if (page.Begin(folder + "/U.htm") != 0) _exit(1);
                zvfiles::SideFiles::Scope scope(&page.Beside());
                if (MakeDirectoryIfNecessary((folder + "/U/pictures").c_str()) != 1) _exit(1);
                raise(SIGKILL);
            }
            int status = 0;
            ASSERT_EQ(waitpid(child, &status, 0), child);
            ASSERT_TRUE(WIFSIGNALED(status));
            ASSERT_TRUE(fs::is_directory(folder + "/U/pictures"));
            if (users) zvtest::WriteFile(folder + "/U/mine.txt", "mine");
            zvfiles::RemoveLeftovers(folder);
            EXPECT_EQ(Entries(folder), users ? std::vector<std::string>{"U"} : std::vector<std::string>{});
            if (users) {
                EXPECT_EQ(Entries(folder + "/U"), std::vector<std::string>{"mine.txt"});
            }
        }
}

}  // namespace
