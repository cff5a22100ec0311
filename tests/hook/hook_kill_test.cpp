// The host program killed at random moments while eight threads deposit mail that the
// library journals in place: after every kill the mail box is an intact database, every
// deposit the host acknowledged is in it once, and every mail in it has exactly one journal
// record (a mail whose deposit was tried again after its record was saved gets no second).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/journal.h"
#include "hook_fixture.h"
#include "support/fuzz_rounds.h"

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using zvtest::HasItem;
using zvtest::ItemText;
using zvtest::ItemType;

constexpr int kThreads = 8;
constexpr unsigned kSeed = 20261215;

// PRAGMA integrity_check of a database file: "ok" when it is intact.
std::string IntegrityCheck(const std::string &path) {
    sqlite3 *db = nullptr;
    std::string result = "cannot open";
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 5000);
        sqlite3_stmt *q = nullptr;
        if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &q, nullptr) == SQLITE_OK &&
            sqlite3_step(q) == SQLITE_ROW)
            result = reinterpret_cast<const char *>(sqlite3_column_text(q, 0));
        sqlite3_finalize(q);
    }
    sqlite3_close_v2(db);
    return result;
}

class HookKill : public ::testing::Test {
protected:
    void SetUp() override {
        env_.writeIni("KitType=2\nZUVOJournaling=1\nZUVOJournalingOverride=3\n"
                      "ZUVOJournalingRecipient=journal@example.com\n");
        ASSERT_EQ(NSFDbCreate("mail/x.nsf"), NOERROR);
        DBHANDLE source = NULLHANDLE;
        ASSERT_EQ(NSFDbOpen("mail/x.nsf", &source), NOERROR);
        memo_ = zvtest::SaveMemo(source, {.subject = "Journaled under fire"});
        NSFDbClose(source);
        // Mails stored in the box itself are deposited again in every round, as mail whose
        // deposit did not end is tried again: a retry after its record was saved (and before
        // the mail was) must find that record.
        ASSERT_EQ(NSFDbCreate("mail.box"), NOERROR);
        DBHANDLE box = NULLHANDLE;
        ASSERT_EQ(NSFDbOpen("mail.box", &box), NOERROR);
        std::vector<NOTEID> stored;
        for (int i = 0; i < 20; ++i) stored.push_back(zvtest::SaveMemo(box, {.subject = "Stored " + std::to_string(i)}));
        NSFDbClose(box);
        // The library journals in place in a router of a server installation.
        router_ = env_.path("router");
        std::filesystem::copy_file(ZV_HOST_PROGRAM, router_);
        std::string script;
        for (int i = 0; i < 400; ++i) {
            script += "deposit mail/x.nsf " + std::to_string(memo_) + "\n";
            if (i % 10 == 0) script += "deposit mail.box " + std::to_string(stored[(i / 10) % stored.size()]) + "\n";
        }
        zvtest::WriteFile(env_.path("deposits.txt"), script);
    }

    // Starts the host on the deposits; its output goes to `out`.
    pid_t StartHost(const std::string &out) {
        std::vector<std::string> args{router_, "=" + env_.ini(), "-l", ZV_HOOK_LIBRARY, "--threads",
                                      std::to_string(kThreads), "-f", env_.path("deposits.txt")};
        std::vector<char *> argv;
        for (std::string &a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid = 0;
        const int spawned = posix_spawn(&pid, router_.c_str(), &files, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&files);
        return spawned == 0 ? pid : 0;
    }

    // The note ids of the mails the host acknowledged ("... status=0 saved=1 noteid=0x...").
    static std::vector<NOTEID> Acknowledged(const std::string &out) {
        std::vector<NOTEID> ids;
        std::istringstream lines(zvtest::ReadFile(out));
        for (std::string line; std::getline(lines, line);) {
            const size_t at = line.find(": status=0 saved=1 noteid=");
            if (at == std::string::npos) continue;
            ids.push_back(static_cast<NOTEID>(std::stoul(line.substr(line.find("noteid=") + 7), nullptr, 16)));
        }
        return ids;
    }

    // What the mail box holds after a kill, checked against what was acknowledged; the
    // records whose mail is not in the box (deposits killed after their record was saved).
    size_t CheckMailBox(const std::set<NOTEID> &acknowledged) {
        EXPECT_EQ(IntegrityCheck(env_.path("mail.box")), "ok");
        DBHANDLE box = NULLHANDLE;
        EXPECT_EQ(NSFDbOpen("mail.box", &box), NOERROR);
        struct Mail {
            NOTEID id;
            bool journaled;
        };
        std::map<std::string, Mail> mails;  // by universal id
        std::vector<std::string> recordsOf; // the mail each record names
        for (NOTEID id : zvtest::DocumentIds(box)) {
            zvtest::OpenNote n(box, id);
            if (HasItem(n.h, "MS-Journal-Report")) {
                recordsOf.push_back(ItemText(n.h, ZV_JOURNAL_MAIL_ITEM));
                continue;
            }
            char key[ZV_JOURNAL_MAIL_KEY_SIZE];
            ZVJournalMailKey(nullptr, n.h, key, sizeof key);  // the mails here have no $MessageID
            const bool journaled = ItemText(n.h, "$ZUVOJournalStatus") == "done";
            mails[key] = {id, journaled};
            if (journaled) {
                EXPECT_EQ(ItemType(n.h, "Body"), TYPE_MIME_PART) << id;
            }
        }
        // Each record names its mail (its universal id, the mails having no $MessageID): a
        // second record of a mail could only name one that does not exist, and counts as an
        // orphan below.
        std::map<std::string, int> perMail;
        size_t orphans = 0;
        for (const std::string &mail : recordsOf) {
            if (mails.count(mail)) ++perMail[mail];
            else ++orphans;
        }
        std::set<NOTEID> journaled;
        for (const auto &[unid, mail] : mails) {
            // A stored mail whose deposit was killed may not be journaled yet, or journaled
            // with its record while it was not saved: never two records.
            EXPECT_LE(perMail[unid], 1) << "records of mail 0x" << std::hex << mail.id;
            if (mail.journaled) {
                EXPECT_EQ(perMail[unid], 1) << "records of mail 0x" << std::hex << mail.id;
                journaled.insert(mail.id);
            }
        }
        for (NOTEID id : acknowledged) EXPECT_TRUE(journaled.count(id)) << "acknowledged mail 0x" << std::hex << id;
        NSFDbClose(box);
        return orphans;
    }

    zvtest::ScratchEnv env_;
    std::string router_;
    NOTEID memo_ = 0;
};

TEST_F(HookKill, EveryAcknowledgedMailIsStoredOnceWithOneJournalRecord) {
    // Twenty kills (a share under the sanitizers); ZV_FUZZ_ROUNDS sets another count for
    // long runs, ZV_FUZZ_FIRST another seed.
    const zvtest::FuzzRange rounds = zvtest::FuzzRounds(20);
    std::mt19937 random(kSeed + static_cast<unsigned>(rounds.first));
    std::set<NOTEID> acknowledged;
    size_t kills = 0;
    for (long round : rounds) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string out = env_.path("host" + std::to_string(round) + ".txt");
        const pid_t host = StartHost(out);
        ASSERT_GT(host, 0);
        // The kill comes while the threads deposit: after the first acknowledged mail.
        const auto started = Clock::now();
        while (Acknowledged(out).empty() && Clock::now() - started < std::chrono::seconds(60))
            std::this_thread::sleep_for(milliseconds(5));
        std::this_thread::sleep_for(milliseconds(std::uniform_int_distribution<int>(0, 250)(random)));
        int status = 0;
        kills += kill(host, SIGKILL) == 0;
        ASSERT_EQ(waitpid(host, &status, 0), host);
        EXPECT_TRUE(WIFSIGNALED(status)) << "the host ended before it was killed";
        const std::vector<NOTEID> ids = Acknowledged(out);
        EXPECT_FALSE(ids.empty());
        acknowledged.insert(ids.begin(), ids.end());
        const size_t orphans = CheckMailBox(acknowledged);
        // Only deposits in flight at a kill can have left a record without its mail.
        EXPECT_LE(orphans, kills * kThreads);
    }
}

}  // namespace
