// What a writer may touch of a folder: only a file it made or kept, unchanged since, and a
// journal whose writer has ended, also where the file system takes no locks.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <string>
#include <tuple>

#include "support/scratch_env.h"
#include "toolkit/output_files/journal.h"
#include "toolkit/output_files/owned_files.h"
#include "toolkit/output_files/writer_identity.h"
#include "toolkit/output_files/writer_steps.h"

namespace {

constexpr char kMagic[] = "zvtest 1";

std::string Read(const std::string &path) { return zvtest::ReadFile(path); }

void Put(const std::string &path, const std::string &text) { zvtest::WriteFile(path, text); }

// Writes text into the file at path in place, as `echo … > file` does: the same inode.
void WriteInPlace(const std::string &path, const std::string &text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fd);
}

class Folder {
public:
    Folder() : dir_(zvfiles::OpenFolder(scratch_.dir())) {}
    ~Folder() { ::close(dir_); }
    int dir() const { return dir_; }
    std::string path(const std::string &name) const { return scratch_.path(name); }
    const std::string &folder() const { return scratch_.dir(); }

private:
    zvtest::ScratchFolder scratch_;
    int dir_;
};

class NoLocks {
public:
    NoLocks() { zvfiles::testing::RefuseLocks(true); }
    ~NoLocks() { zvfiles::testing::RefuseLocks(false); }
};

TEST(OwnedFiles, AFileTheUserChangedInPlaceIsNeitherRemovedNorReplaced) {
    Folder folder;
    Put(folder.path("made"), "the writer's file\n");
    Put(folder.path(".kept"), "the earlier file\n");
    const zvfiles::Identity made = zvfiles::IdentityAt(folder.dir(), "made");
    const zvfiles::Identity kept = zvfiles::IdentityAt(folder.dir(), ".kept");
    ASSERT_TRUE(made.Known());
    ::usleep(20000);  // past the file system's clock tick
    // The same inode and birth time, written anew: the user's.
    WriteInPlace(folder.path("made"), "the user's edit\n");
    EXPECT_EQ(zvfiles::IdentityAt(folder.dir(), "made"), made);
    EXPECT_FALSE(zvfiles::RemoveMade(folder.dir(), "made", made));
    EXPECT_EQ(Read(folder.path("made")), "the user's edit\n");
    // Put back: the kept file does not go over it; the kept name alone goes.
    EXPECT_TRUE(zvfiles::PutBack(folder.dir(), ".kept", kept, folder.dir(), "made", made));
    EXPECT_EQ(Read(folder.path("made")), "the user's edit\n");
    EXPECT_FALSE(zvfiles::IdentityAt(folder.dir(), ".kept").Known());

    // Unchanged, the same file goes, and a kept one is put back over it.
    Put(folder.path("again"), "the writer's\n");
    Put(folder.path(".kept2"), "earlier\n");
    const zvfiles::Identity again = zvfiles::IdentityAt(folder.dir(), "again");
    EXPECT_TRUE(zvfiles::PutBack(folder.dir(), ".kept2", zvfiles::IdentityAt(folder.dir(), ".kept2"), folder.dir(),
                                 "again", again));
    EXPECT_EQ(Read(folder.path("again")), "earlier\n");
    Put(folder.path("third"), "x");
    EXPECT_TRUE(zvfiles::RemoveMade(folder.dir(), "third", zvfiles::IdentityAt(folder.dir(), "third")));
    EXPECT_FALSE(zvfiles::IdentityAt(folder.dir(), "third").Known());
}

// The user's file renamed over the writer's name at the moment between the writer's look
// at the name and its act: set up by the step the writer takes there.
std::string g_usersFile, g_writersName;
void UserRenamesOverTheName(const char *step) {
    if (std::string(step) == "checked" && !g_usersFile.empty()) ::rename(g_usersFile.c_str(), g_writersName.c_str());
}

// A file the user puts at a name between the writer's look and its act stays: a removal
// moves the writer's file aside first and looks at what moved, a put back exchanges the
// kept file with the name's and looks at what came out. Where the kernel lacks the flags
// the act goes as the look saw (without the race, to the same end).
TEST(OwnedFiles, AUsersFileArrivingBetweenTheLookAndTheActStays) {
    for (const bool putBack : {false, true}) {
        SCOPED_TRACE(putBack ? "put back" : "removed");
        Folder folder;
        Put(folder.path("name"), "the writer's file\n");
        if (putBack) Put(folder.path(".kept"), "the earlier file\n");
        Put(folder.path("users"), "the user's file\n");
        const zvfiles::Identity made = zvfiles::IdentityAt(folder.dir(), "name");
        const zvfiles::Identity kept = zvfiles::IdentityAt(folder.dir(), ".kept");
        g_usersFile = folder.path("users");
        g_writersName = folder.path("name");
        zvfiles::testing::SetStepHook(&UserRenamesOverTheName);
        const bool done = putBack ? zvfiles::PutBack(folder.dir(), ".kept", kept, folder.dir(), "name", made)
                                  : zvfiles::RemoveMade(folder.dir(), "name", made);
        zvfiles::testing::SetStepHook(nullptr);
        g_usersFile.clear();
        EXPECT_EQ(Read(folder.path("name")), "the user's file\n");
        EXPECT_EQ(done, putBack);  // a removal says the name holds another file
        // Nothing else is left but the user's file (the kept one gone, as for another file
        // at the name).
        EXPECT_EQ(zvtest::FolderContents(folder.folder()).size(), 1u)
            << ::testing::PrintToString(zvtest::FolderContents(folder.folder()));

        // Without the flags, and no one in between: the same ends as with them.
        zvfiles::testing::RefuseRenameFlags(true);
        Put(folder.path("again"), "the writer's\n");
        Put(folder.path(".kept2"), "earlier\n");
        const zvfiles::Identity again = zvfiles::IdentityAt(folder.dir(), "again");
        EXPECT_TRUE(putBack ? zvfiles::PutBack(folder.dir(), ".kept2", zvfiles::IdentityAt(folder.dir(), ".kept2"),
                                               folder.dir(), "again", again)
                            : zvfiles::RemoveMade(folder.dir(), "again", again));
        EXPECT_EQ(Read(folder.path("again")), putBack ? "earlier\n" : "");
        zvfiles::testing::RefuseRenameFlags(false);
    }
}

TEST(OwnedFiles, AMadeFilesIdentityIsReadBackWithItsContentMarkers) {
    Folder folder;
    Put(folder.path("f"), "12345");
    const zvfiles::Identity id = zvfiles::IdentityAt(folder.dir(), "f");
    EXPECT_EQ(id.size, 5u);
    EXPECT_NE(id.mtime, 0u);
    class Scanner : public zvfiles::JournalScanner {
    public:
        using JournalScanner::JournalScanner;
        bool Read(zvfiles::Identity *id) { return Made(id) && rest_.empty(); }
    };
    zvfiles::Identity read;
    ASSERT_TRUE(Scanner(zvfiles::MadeText(id)).Read(&read));
    EXPECT_TRUE(zvfiles::Unchanged(id, read));
    // A link or a rename leaves them as they were.
    ASSERT_EQ(::rename(folder.path("f").c_str(), folder.path("g").c_str()), 0);
    ASSERT_EQ(::link(folder.path("g").c_str(), folder.path("h").c_str()), 0);
    EXPECT_TRUE(zvfiles::Unchanged(id, zvfiles::IdentityAt(folder.dir(), "g")));
}

// Makes a journal in a child process, which then ends (killed) or stops itself; returns its
// process id (stopped: still to be ended by the caller).
pid_t JournalInChild(const Folder &folder, const std::string &name, bool stop) {
    const pid_t child = ::fork();
    if (child == 0) {
        zvfiles::Journal journal;
        if (journal.Make(folder.dir(), folder.folder(), name, kMagic, "record\n") != 0) ::_exit(3);
        ::raise(stop ? SIGSTOP : SIGKILL);
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, WUNTRACED);
    EXPECT_TRUE(stop ? WIFSTOPPED(status) : WIFSIGNALED(status));
    return child;
}

TEST(OwnedFiles, WithoutLocksAJournalIsTakenOnlyOnceItsWriterHasEnded) {
    Folder folder;
    NoLocks refused;
    std::string text;
    zvfiles::Left left;

    // A killed writer's: taken.
    JournalInChild(folder, "killed", false);
    int fd = zvfiles::ReadProvenJournal(folder.dir(), "killed", kMagic, &text, &left);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(text, "record\n");
    if (fd >= 0) ::close(fd);

    // A stopped writer's: it still runs, and its journal stays.
    const pid_t stopped = JournalInChild(folder, "stopped", true);
    EXPECT_EQ(zvfiles::ReadProvenJournal(folder.dir(), "stopped", kMagic, &text, &left), -1);
    EXPECT_EQ(left, zvfiles::Left::kNone);
    ::kill(stopped, SIGKILL);
    ::waitpid(stopped, nullptr, 0);
    fd = zvfiles::ReadProvenJournal(folder.dir(), "stopped", kMagic, &text, &left);
    EXPECT_GE(fd, 0);
    if (fd >= 0) ::close(fd);

    // This process's own: kept while it holds it open, taken once let go.
    {
        zvfiles::Journal own;
        ASSERT_EQ(own.Make(folder.dir(), folder.folder(), "own", kMagic, "mine\n"), 0);
        EXPECT_EQ(zvfiles::ReadProvenJournal(folder.dir(), "own", kMagic, &text, &left), -1);
        own.Close();
        fd = zvfiles::ReadProvenJournal(folder.dir(), "own", kMagic, &text, &left);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(text, "mine\n");
        if (fd >= 0) ::close(fd);
    }

    // A writer nothing tells of (no boot id named): left, and said so; a machine booted
    // since, named without a namespace: ended, as before; a writer this process cannot see
    // (another boot, another PID namespace): left, and said so, until the age.
    const zvfiles::Writer &self = zvfiles::ThisWriter();
    const std::string unseenNamespace = std::to_string(self.pid) + " " + std::to_string(self.start) + " " + self.boot +
                                        " " + std::to_string(self.pidns + 1);
    for (const auto &[name, writer, expected] :
         {std::tuple<const char *, std::string, zvfiles::Left>{"unknown", "1 1 -", zvfiles::Left::kUndecided},
          {"rebooted", "1 1 00000000-0000-0000-0000-000000000000", zvfiles::Left::kNone},
          {"another boot", "1 1 00000000-0000-0000-0000-000000000000 4026531836", zvfiles::Left::kUnseen},
          {"another namespace", unseenNamespace, zvfiles::Left::kUnseen}}) {
        const std::string path = folder.path(name);
        Put(path, "x");
        ::chmod(path.c_str(), 0600);
        const zvfiles::Identity id = zvfiles::IdentityAt(folder.dir(), name);
        Put(path, std::string(kMagic) + " " + zvfiles::IdentityText(id) + " w " + writer + "\nrecord\n");
        fd = zvfiles::ReadProvenJournal(folder.dir(), name, kMagic, &text, &left);
        EXPECT_EQ(left, expected) << name;
        EXPECT_EQ(fd >= 0, expected == zvfiles::Left::kNone) << name;
        if (fd >= 0) ::close(fd);
        if (expected != zvfiles::Left::kUnseen) continue;
        // Past the age it is taken.
        zvfiles::testing::SetUndecidedAge(0);
        fd = zvfiles::ReadProvenJournal(folder.dir(), name, kMagic, &text, &left);
        zvfiles::testing::SetUndecidedAge(-1);
        EXPECT_GE(fd, 0) << name;
        if (fd >= 0) ::close(fd);
    }
}

TEST(OwnedFiles, WithLocksALiveWritersJournalIsHeldAndAnEndedOnesTaken) {
    Folder folder;
    std::string text;
    zvfiles::Left left;
    zvfiles::Journal live;
    ASSERT_EQ(live.Make(folder.dir(), folder.folder(), "live", kMagic, ""), 0);
    EXPECT_EQ(zvfiles::ReadProvenJournal(folder.dir(), "live", kMagic, &text, &left), -1);
    EXPECT_EQ(left, zvfiles::Left::kNone);
    JournalInChild(folder, "ended", false);
    const int fd = zvfiles::ReadProvenJournal(folder.dir(), "ended", kMagic, &text, &left);
    EXPECT_GE(fd, 0);
    if (fd >= 0) ::close(fd);
}

TEST(WriterIdentity, NamesThisProcessAndReadsBackWhatItWrote) {
    const zvfiles::Writer &self = zvfiles::ThisWriter();
    ASSERT_TRUE(self.Known());
    EXPECT_NE(self.pidns, 0u);
    EXPECT_EQ(zvfiles::StateOf(self), zvfiles::WriterState::kRuns);
    const std::string text = zvfiles::WriterText(self) + "\n";
    std::string_view rest = text;
    zvfiles::Writer read;
    ASSERT_TRUE(zvfiles::ReadWriter(&rest, &read));
    EXPECT_EQ(read, self);
    EXPECT_EQ(rest, "\n");
    // The form of writers that recorded no namespace is read as it was.
    zvfiles::Writer before = self;
    before.pidns = 0;
    const std::string earlier = zvfiles::WriterText(before) + "\n";
    rest = earlier;
    ASSERT_TRUE(zvfiles::ReadWriter(&rest, &read));
    EXPECT_EQ(read, before);
    for (const char *bad : {"", "1", "1 2", "1 2 xyz", "a 2 -", "1 2 0123", "1 2 - ", "1 2 - x", "1 2 - 0"}) {
        std::string_view view = bad;
        EXPECT_FALSE(zvfiles::ReadWriter(&view, &read) && view.empty()) << bad;
    }
}

// What a sweep can tell of a writer: one of this namespace and boot is looked up; one of
// another namespace, or of another boot (another machine as likely as a reboot), cannot be
// told, and its files wait for the age; a writer named without its namespace (by earlier
// versions) is judged as then.
TEST(WriterIdentity, AWriterThisProcessCannotSeeIsUndecidedUntilTheAge) {
    const zvfiles::Writer &self = zvfiles::ThisWriter();
    auto with = [&](auto change) {
        zvfiles::Writer writer = self;
        change(writer);
        return writer;
    };
    const std::string otherBoot = "00000000-0000-0000-0000-000000000000";
    struct Case {
        const char *name;
        zvfiles::Writer writer;
        zvfiles::WriterState state;
    };
    const Case cases[] = {
        {"this process", self, zvfiles::WriterState::kRuns},
        {"a later process under its id", with([](zvfiles::Writer &w) { w.start += 1; }), zvfiles::WriterState::kEnded},
        {"another PID namespace", with([](zvfiles::Writer &w) { w.pidns += 1; }), zvfiles::WriterState::kUnknown},
        {"another boot", with([&](zvfiles::Writer &w) { w.boot = otherBoot; }), zvfiles::WriterState::kUnknown},
        {"another boot, named without a namespace",
         with([&](zvfiles::Writer &w) {
             w.boot = otherBoot;
             w.pidns = 0;
         }),
         zvfiles::WriterState::kEnded},
        {"nothing to look it up by", with([](zvfiles::Writer &w) { w.boot.clear(); }), zvfiles::WriterState::kUnknown},
    };
    const long long now = static_cast<long long>(::time(nullptr));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(zvfiles::StateOf(c.writer), c.state);
        EXPECT_EQ(zvfiles::StateOfFile(c.writer, now), c.state);
        // Past the age, a writer that recorded its namespace and cannot be told is taken
        // for ended; one that recorded none, as ever.
        const bool aged = c.state == zvfiles::WriterState::kUnknown && c.writer.pidns;
        EXPECT_EQ(zvfiles::StateOfFile(c.writer, now - zvfiles::UndecidedAge() - 1),
                  aged ? zvfiles::WriterState::kEnded : c.state);
    }
    // A temporary's name carries the namespace, and names without it are read as before.
    for (const zvfiles::Writer &writer : {self, with([](zvfiles::Writer &w) { w.pidns = 0; })}) {
        zvfiles::Writer read;
        ASSERT_TRUE(zvfiles::ReadWriterMark(zvfiles::WriterMark(writer), &read));
        EXPECT_EQ(read.pidns, writer.pidns);
        EXPECT_EQ(read.pid, writer.pid);
    }
}

}  // namespace
