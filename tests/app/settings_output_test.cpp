// Settings that change how the task works, never what it writes: every batch action and the
// monitor (with and without journaling) run the zuvolinks program over the tests' mail
// corpus, once as configured and once more with each such setting (ZUVOCacheContext,
// ZUVODebug, ZUVOMultiProcess, -r1, the memory settings, ZUVOSignalHandling); what each run
// left (files, the databases it changed, its exit status) is compared byte for byte with
// the first run's, dates, message ids and boundaries masked.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app_fixture.h"
#include "support/mail_corpus.h"
#include "support/note_items.h"
#include "support/output_dump.h"
#include "support/run_paths.h"
#include "support/scratch_env.h"
#include "support/work_bound.h"
#include "zuvolinks_program.h"
#include "zvp/database.h"
#include "zvp/item.h"
#include "zvp/note.h"
#include "zvp/status.h"

namespace {

namespace fs = std::filesystem;

// A setting that must leave the output as it was: its NOTES.INI lines and command-line
// switches, and where it applies. The sanitizer build runs those that keep state from one
// mail to the next or change the processes: the others run the same code there.
struct Variant {
    const char *name;
    const char *ini;
    std::vector<std::string> switches;
    bool batch = true;       // batch runs
    bool monitor = true;     // the monitor
    bool sanitized = false;  // also in the sanitizer build
};

const std::vector<Variant> &Variants() {
    static const std::vector<Variant> variants = {
        {"ZUVOCacheContext=1", "ZUVOCacheContext=1\n", {}, true, true, true},
        {"ZUVODebug=3", "ZUVODebug=3\n", {}},
        {"ZUVOMultiProcess=1", "ZUVOMultiProcess=1\n", {}, true, true, true},
        {"-r1", "", {"-r1"}, true, false},
        {"ZUVOMemoryRoundup=1", "ZUVOMemoryRoundup=1\n", {}, true, false},
        {"ZUVOOldMemoryModel=1", "ZUVOOldMemoryModel=1\n", {}},
        {"ZUVOReleaseMemory=1", "ZUVOReleaseMemory=1\n", {}},
        {"ZUVOSignalHandling=2", "ZUVOSignalHandling=2\n", {}},
    };
    return variants;
}

bool Runs(const Variant &variant) { return variant.sanitized || !zvtest::kSanitizerBuild; }

// The settings of every run: a server, debug 0 (the level the runs with ZUVODebug=3 differ
// from), calendar entries taken by the batch runs.
constexpr const char *kBaseIni = "ServerName=CN=Mail1/O=Acme\nKitType=2\nZUVODebug=0\nZUVOIncludeCalendarMsgs=1\n";
constexpr const char *kJournaling =
    "ZUVOJournaling=1\nZUVOJournalingOverride=1\nZUVOJournalingRecipient=journal@example.com\n";

// One batch action: its switches before the database, and what it writes.
struct Action {
    const char *name;
    std::vector<std::string> switches;
    enum Output { Folder, Source, MailBox, Archive } output;
};

std::ostream &operator<<(std::ostream &out, const Action &a) { return out << a.name; }

class SettingsOutput : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string failed = zvtest::WriteMailCorpus(env_.ini(), "corpus.nsf");
        ASSERT_EQ(failed, "");
        preload_ = zvtest::OptionalBuildPath("ZV_FAULT_PRELOAD");
    }

    // A batch run's environment: with the fault preload, its idle seconds pass at once. The
    // monitor runs without it: its processes and the test's reads wait for each other's
    // locks in short sleeps, which must take their time.
    std::vector<std::string> Environment() const {
        if (!preload_) return {};
        return {"LD_PRELOAD=" + *preload_, "ZV_FAULT_NO_WAIT=1"};
    }

    // A fresh copy of the corpus at `path`.
    void CopyCorpus(const std::string &path) {
        const std::string to = env_.path(path);
        fs::create_directories(fs::path(to).parent_path());
        fs::remove(to);
        fs::copy_file(env_.path("corpus.nsf"), to);
    }
    void NewDatabase(const std::string &path) {
        fs::remove(env_.path(path));
        ASSERT_EQ(NSFDbCreate(path.c_str()), NOERROR) << path;
    }

    // The action run with the variant's settings (none for the first run); what it left.
    std::string RunAction(const Action &action, const Variant *variant) {
        CopyCorpus("mail/run.nsf");
        fs::remove_all(env_.path("out"));
        NewDatabase("mail.box");
        NewDatabase("mail/archive.nsf");
        env_.writeIni(std::string(kBaseIni) + (variant ? variant->ini : ""));
        std::vector<std::string> args = variant ? variant->switches : std::vector<std::string>{};
        for (const std::string &s : action.switches) args.push_back(s == "OUT" ? "-dir:" + env_.path("out") : s);
        args.push_back("mail/run.nsf");
        const int exit = zvtest::RunZuvolinks(env_.ini(), args, env_.path("stderr.txt"), 300, "", Environment());
        std::string text = "exit " + std::to_string(exit) + "\n";
        switch (action.output) {
            case Action::Folder: return text + zvtest::FolderText(env_.path("out"));
            case Action::Source: return text + zvtest::DatabaseText("mail/run.nsf");
            case Action::MailBox: return text + zvtest::DatabaseText("mail.box");
            case Action::Archive: return text + zvtest::DatabaseText("mail/archive.nsf") + zvtest::DatabaseText("mail/run.nsf");
        }
        return text;
    }

    // Whether a mail of the box is still held for the task; a box or a mail that cannot be
    // read while the monitor writes counts as held.
    static bool AnyHeld(const char *box) {
        DBHANDLE db = NULLHANDLE;
        if (NSFDbOpen(box, &db)) return true;
        STATUS searched = NOERROR;
        const std::vector<NOTEID> ids = zvtest::DocumentIds(db, &searched);
        bool held = searched != NOERROR || ids.empty();
        for (NOTEID id : ids) {
            NOTEHANDLE n = NULLHANDLE;
            if (NSFNoteOpen(db, id, 0, &n)) {
                held = true;
                continue;
            }
            char state[16] = "";
            NSFItemGetText(n, "RoutingState", state, sizeof state);
            held = held || std::string(state) == "HOLD" || std::string(state) == "DEAD";
            NSFNoteClose(n);
        }
        NSFDbClose(db);
        return held;
    }

    // Two mail boxes, each a copy of the corpus with every other mail held for the task.
    void HeldMailBoxes() {
        for (int box = 1; box <= 2; ++box) {
            const std::string name = "mail" + std::to_string(box) + ".box";
            CopyCorpus(name);
            DBHANDLE db = NULLHANDLE;
            ASSERT_EQ(NSFDbOpen(name.c_str(), &db), NOERROR);
            std::vector<NOTEID> ids = zvtest::DocumentIds(db);
            std::sort(ids.begin(), ids.end());
            for (size_t i = box - 1; i < ids.size(); i += 2) {
                NOTEHANDLE n = NULLHANDLE;
                ASSERT_EQ(NSFNoteOpen(db, ids[i], 0, &n), NOERROR);
                zvtest::HoldForTask(n);
                ASSERT_EQ(NSFNoteUpdate(n, 0), NOERROR);
                NSFNoteClose(n);
            }
            NSFDbClose(db);
        }
    }

    // One run of the monitor over two boxes of held mail, stopped once no mail is held any
    // more (the stop file ends the program after the cycle it is in); what it left.
    std::string RunMonitor(bool journaling, const Variant *variant) {
        HeldMailBoxes();
        NewDatabase("mail.box");
        env_.writeIni(std::string(kBaseIni) + (journaling ? kJournaling : "") + (variant ? variant->ini : ""));
        const std::string stop = env_.path("zuvolinks.stop");
        fs::remove(stop);
        const pid_t pid = zvtest::StartZuvolinks(env_.ini(), {}, env_.path("stderr.txt"));
        const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(5);
        while ((AnyHeld("mail1.box") || AnyHeld("mail2.box")) && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        zvtest::WriteFile(stop, "");
        const int exit = zvtest::WaitZuvolinks(pid, 300);
        return "exit " + std::to_string(exit) + "\n" + zvtest::DatabaseText("mail1.box") +
               zvtest::DatabaseText("mail2.box") + zvtest::DatabaseText("mail.box");
    }

    zvtest::ScratchEnv env_;
    std::optional<std::string> preload_;
};

class BatchSettings : public SettingsOutput, public ::testing::WithParamInterface<Action> {};

TEST_P(BatchSettings, EachSettingLeavesTheOutputAsItWas) {
    const Action &action = GetParam();
    const std::string first = RunAction(action, nullptr);
    ASSERT_EQ(first.rfind("exit 0\n", 0), 0u) << zvtest::ReadFile(env_.path("log.txt"));
    for (const Variant &variant : Variants()) {
        if (!variant.batch || !Runs(variant)) continue;
        SCOPED_TRACE(variant.name);
        const std::string again = RunAction(action, &variant);
        EXPECT_TRUE(again == first) << zvtest::FirstDifference(first, again);
    }
}

INSTANTIATE_TEST_SUITE_P(Actions, BatchSettings,
                         ::testing::Values(Action{"convert", {"-scope:all", "-convert"}, Action::Source},
                                           Action{"eml", {"-fmt:eml", "OUT", "-scope:all", "-export"}, Action::Folder},
                                           Action{"mbox", {"-fmt:mbox", "OUT", "-scope:all", "-export"}, Action::Folder},
                                           Action{"htm", {"-fmt:htm", "OUT", "-scope:all", "-export"}, Action::Folder},
                                           Action{"mht", {"-fmt:mht", "OUT", "-scope:all", "-export"}, Action::Folder},
                                           Action{"ics", {"-fmt:ics", "OUT", "-scope:all", "-export"}, Action::Folder},
                                           Action{"forward",
                                                  {"-sendto:archive@example.com", "-max:100", "-scope:all", "-forward"},
                                                  Action::MailBox},
                                           Action{"archive",
                                                  {"-targetdb:mail/archive.nsf", "-scope:all", "-archive"},
                                                  Action::Archive}),
                         [](const ::testing::TestParamInfo<Action> &info) { return std::string(info.param.name); });

class MonitorSettings : public SettingsOutput, public ::testing::WithParamInterface<bool> {};

TEST_P(MonitorSettings, EachSettingLeavesTheMailAsItWas) {
    const bool journaling = GetParam();
    const std::string first = RunMonitor(journaling, nullptr);
    ASSERT_EQ(first.rfind("exit 0\n", 0), 0u) << zvtest::ReadFile(env_.path("log.txt"));
    for (const Variant &variant : Variants()) {
        if (!variant.monitor || !Runs(variant)) continue;
        SCOPED_TRACE(variant.name);
        const std::string again = RunMonitor(journaling, &variant);
        EXPECT_TRUE(again == first) << zvtest::FirstDifference(first, again);
    }
}

INSTANTIATE_TEST_SUITE_P(Journaling, MonitorSettings, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return std::string(info.param ? "WithJournaling" : "WithoutJournaling");
                         });

}  // namespace
