// The stage of the files beside a table: reached from its own descriptor while it lives, so
// that nothing another account puts at its name has anything written through it, and
// published under the account's lock of the folder, so that two runs of one table leave one
// run's whole set.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <string>

#include "support/other_user.h"
#include "support/scratch_env.h"
#include "toolkit/output_files/export_stage.h"
#include "toolkit/output_files/folder_lock.h"
#include "toolkit/output_files/whole_file.h"
#include "toolkit/session/utilities.h"

namespace {

using zvtest::FolderContents;
using zvtest::ReadFile;

// Writes text as a whole file at path (a path the stage gives): 0 or an errno.
int WriteWholeFile(const std::string &path, const std::string &text) {
    zvfiles::WholeFile file;
    if (const int error = file.Begin(path)) return error;
    std::fputs(text.c_str(), file.Stream());
    return file.Commit();
}

// The target of the link at path, or "".
std::string LinkAt(const std::string &path) {
    char target[4096];
    const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
    return n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
}

// The stage's name in out/ (".zv-<digits>.zvstage"), from a path it stages.
std::string StageName(const zvfiles::ExportStage &stage, const std::string &out) {
    const std::string staged = stage.Staged(out + "x");
    return staged.substr(out.size(), staged.find('/', out.size()) - out.size());
}

TEST(ExportStage, AStageRenamedAsideAndLinkedHasNothingWrittenThroughIt) {
    zvtest::ScratchFolder scratch;
    const std::string out = scratch.path("out/"), target = scratch.path("target");
    ASSERT_EQ(zvtest::MakeOthersFolder(out), "");
    ASSERT_EQ(::mkdir(target.c_str(), 0755), 0);  // a folder only this account may write

    zvfiles::WholeFile table;
    ASSERT_EQ(table.Begin(out + "x.csv"), 0);
    zvfiles::ExportStage stage;
    stage.Name(out);
    ASSERT_EQ(stage.Make(), 0);
    const std::string name = StageName(stage, out);
    // Another account renames the stage aside and puts at its name a link to a stage-shaped
    // folder of its own, each part of which leads to target.
    ASSERT_EQ(zvtest::SwapForLinks(out, name, {"tree", "kept", "alive"}, target), "");

    // The writers of a table's files: a field's page, the pictures' folder and a picture of
    // a document's set, a folder of extracted attachments and one of them.
    EXPECT_EQ(WriteWholeFile(stage.Staged(out + "U_Body.htm"), "page"), 0);
    EXPECT_TRUE(MakeDirectoryIfNecessary(stage.Staged(out + "x_files").c_str()));
    {
        zvfiles::SideFiles set;
        set.SetRoot(out);
        zvfiles::SideFiles::Scope scope(&set);
        EXPECT_TRUE(MakeDirectoryIfNecessary(stage.Staged(out + "U").c_str()));
        for (const char *file : {"x_files/pic.gif", "U/att.csv"}) {
            zvfiles::SideFile side;
            const int begun = side.Begin(stage.Staged(out + file));
            EXPECT_EQ(begun, 0) << file;
            if (begun) continue;
            EXPECT_EQ(side.Write(file, std::strlen(file)), 0);
            EXPECT_EQ(side.Finish(true), 0);
        }
        EXPECT_EQ(set.Commit(), 0);
    }
    std::fputs("table", table.Stream());
    EXPECT_EQ(stage.Publish(table), 0);

    // Nothing reached the other account's folder or the target; all went from the stage as
    // made into place.
    EXPECT_TRUE(FolderContents(target).empty()) << ::testing::PrintToString(FolderContents(target));
    EXPECT_EQ(ReadFile(out + "x.csv"), "table");
    EXPECT_EQ(ReadFile(out + "U_Body.htm"), "page");
    EXPECT_EQ(ReadFile(out + "x_files/pic.gif"), "x_files/pic.gif");
    EXPECT_EQ(ReadFile(out + "U/att.csv"), "U/att.csv");
    EXPECT_EQ(LinkAt(out + name), "fake");
    for (const char *part : {"tree", "kept", "alive"}) EXPECT_EQ(LinkAt(out + "fake/" + part), target) << part;
    // The stage moved aside is emptied where it is; its journal goes.
    EXPECT_TRUE(FolderContents(out + "aside").empty());
    for (const auto &[path, content] : FolderContents(out))
        EXPECT_EQ(path.find(".zvjournal"), std::string::npos) << path;
}

// ---- Two publications of one table ----

constexpr int kFiles = 5;

int g_renames = 0;
int g_holdAt = 0;
const char *g_holdStep = nullptr;
int g_held[2], g_release[2];

// Holds the writer at the g_holdAt-th step named g_holdStep until the test lets it go.
void HoldAtStep(const char *step) {
    if (std::strcmp(step, g_holdStep) != 0 || ++g_renames != g_holdAt) return;
    (void)!::write(g_held[1], "h", 1);
    char byte = 0;
    (void)!::read(g_release[0], &byte, 1);
}

// A table's set: x.csv and U<i>/att.csv, each holding tag, published from a stage.
int PublishTable(const std::string &out, const std::string &tag) {
    zvfiles::WholeFile table;
    if (const int error = table.Begin(out + "x.csv")) return error;
    zvfiles::ExportStage stage;
    stage.Name(out);
    if (const int error = stage.Make()) return error;
    for (int i = 1; i <= kFiles; ++i) {
        const std::string folder = out + "U" + std::to_string(i);
        if (!MakeDirectoryIfNecessary(stage.Staged(folder).c_str())) return errno;
        if (const int error = WriteWholeFile(stage.Staged(folder + "/att.csv"), tag)) return error;
    }
    std::fputs(tag.c_str(), table.Stream());
    return stage.Publish(table);
}

// The same names as one page with the files beside it, committed together.
int CommitPage(const std::string &out, const std::string &tag) {
    zvfiles::WholeFile page;
    if (const int error = page.Begin(out + "x.csv")) return error;
    {
        zvfiles::SideFiles::Scope scope(&page.Beside());
        for (int i = 1; i <= kFiles; ++i) {
            const std::string folder = out + "U" + std::to_string(i);
            if (!MakeDirectoryIfNecessary(folder.c_str())) return errno;
            zvfiles::SideFile side;
            if (const int error = side.Begin(folder + "/att.csv")) return error;
            if (const int error = side.Write(tag.data(), tag.size())) return error;
            if (const int error = side.Finish(true)) return error;
        }
    }
    std::fputs(tag.c_str(), page.Stream());
    return page.Commit();
}

// True when every name of the set holds tag.
::testing::AssertionResult WholeSetOf(const std::string &out, const std::string &tag) {
    if (ReadFile(out + "x.csv") != tag) return ::testing::AssertionFailure() << "x.csv holds " << ReadFile(out + "x.csv");
    for (int i = 1; i <= kFiles; ++i) {
        const std::string file = out + "U" + std::to_string(i) + "/att.csv";
        if (ReadFile(file) != tag) return ::testing::AssertionFailure() << file << " holds " << ReadFile(file);
    }
    return ::testing::AssertionSuccess();
}

// Writer A publishes a table, held at a step; meanwhile writer B of the same account writes
// the same names (another run of the table, or a page with its files) and ends: it either
// waited its bound for A's publication and failed with EBUSY, writing nothing, or went whole
// before A's publication began. Either way the folder ends with one writer's whole set.
TEST(ExportStage, TwoRunsOfOneTableLeaveOneRunsWholeSet) {
    const struct {
        const char *step;
        int nth;
        bool page;       // B commits a page with its files, else publishes a table
        int bEnds;       // B's result
    } cases[] = {
        {"renamed", 1, false, EBUSY}, {"renamed", 3, false, EBUSY}, {"published", 1, false, EBUSY},
        {"renamed", 3, true, EBUSY},  {"made", 1, false, 0},        {"made", 1, true, 0},
    };
    zvfiles::testing::SetFolderLockBound(300);
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.step) + " " + std::to_string(c.nth) + (c.page ? " page" : " table"));
        zvtest::ScratchFolder scratch;
        const std::string out = scratch.path("out/");
        ASSERT_EQ(::mkdir(out.c_str(), 0755), 0);
        ASSERT_EQ(::pipe(g_held), 0);
        ASSERT_EQ(::pipe(g_release), 0);
        const pid_t a = ::fork();
        ASSERT_GE(a, 0);
        if (a == 0) {
            g_renames = 0;
            g_holdAt = c.nth;
            g_holdStep = c.step;
            zvfiles::testing::SetStepHook(&HoldAtStep);
            ::_exit(PublishTable(out, "A") == 0 ? 0 : 1);
        }
        char byte = 0;
        ASSERT_EQ(::read(g_held[0], &byte, 1), 1);
        EXPECT_EQ(c.page ? CommitPage(out, "B") : PublishTable(out, "B"), c.bEnds);
        if (c.bEnds) {
            // Nothing of B's anywhere while A is held.
            for (const auto &[path, content] : FolderContents(out)) EXPECT_NE(content, "B") << path;
        } else {
            EXPECT_TRUE(WholeSetOf(out, "B"));
        }
        ASSERT_EQ(::write(g_release[1], "r", 1), 1);
        int status = 0;
        ASSERT_EQ(::waitpid(a, &status, 0), a);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_TRUE(WholeSetOf(out, "A"));
        for (int *ends : {g_held, g_release}) {
            ::close(ends[0]);
            ::close(ends[1]);
        }
    }
    zvfiles::testing::SetFolderLockBound(0);
}

}  // namespace
