// Settings that change how the library works, never what it writes: the router host
// deposits every mail of the tests' mail corpus into mail.box in one process, with the
// journaling override at 0, 1 (held for the task) and 3 (journaled in place), once as
// configured and once more with each such setting (ZUVOCacheContext, ZUVODebug,
// ZUVOMultiProcess, the memory settings); what each run left in mail.box and the host's
// lines are compared byte for byte with the first run's, dates, message ids and boundaries
// masked.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/mail_corpus.h"
#include "support/note_items.h"
#include "support/output_dump.h"
#include "support/run_paths.h"
#include "support/scratch_env.h"
#include "support/work_bound.h"
#include "zvp/database.h"
#include "zvp/status.h"

namespace {

namespace fs = std::filesystem;

// A setting that must leave the mail as it was. The sanitizer build runs the cache, which
// keeps state from one mail to the next: the others run the same code there.
struct Variant {
    const char *name;
    const char *ini;
    bool sanitized;
};
constexpr Variant kVariants[] = {
    {"ZUVOCacheContext=1", "ZUVOCacheContext=1\n", true},
    {"ZUVODebug=3", "ZUVODebug=3\n", false},
    {"ZUVOMultiProcess=1", "ZUVOMultiProcess=1\n", false},
    {"ZUVOOldMemoryModel=1", "ZUVOOldMemoryModel=1\n", false},
    {"ZUVOReleaseMemory=1", "ZUVOReleaseMemory=1\n", false},
};

class DepositSettings : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        ASSERT_EQ(zvtest::WriteMailCorpus(env_.ini(), "mail/corpus.nsf"), "");
        DBHANDLE db = NULLHANDLE;
        ASSERT_EQ(NSFDbOpen("mail/corpus.nsf", &db), NOERROR);
        std::vector<NOTEID> ids = zvtest::DocumentIds(db);
        NSFDbClose(db);
        std::sort(ids.begin(), ids.end());
        ASSERT_EQ(static_cast<int>(ids.size()), zvtest::MailCorpusSize());
        std::string script;
        for (NOTEID id : ids) script += "deposit mail/corpus.nsf " + std::to_string(id) + "\n";
        zvtest::WriteFile(env_.path("deposits.txt"), script);
        // The host under the router's name: a copy, so that the executable link names it.
        fs::copy_file(ZV_HOST_PROGRAM, env_.path("router"));
        if (const std::optional<std::string> preload = zvtest::OptionalBuildPath("ZV_FAULT_PRELOAD"))
            prefix_ = "LD_PRELOAD='" + *preload + "' ZV_FAULT_NO_WAIT=1 ";
    }

    // Every mail deposited in one host process, with the override and the variant's
    // settings; the host's lines and what mail.box holds then.
    std::string Deposit(int override, const Variant *variant) {
        fs::remove(env_.path("mail.box"));
        env_.writeIni("KitType=2\nZUVODebug=0\nZUVOJournaling=1\nZUVOJournalingRecipient=journal@example.com\n"
                      "ZUVOJournalingOverride=" +
                      std::to_string(override) + "\n" + (variant ? variant->ini : ""));
        const std::string command = prefix_ + "'" + env_.path("router") + "' '=" + env_.ini() + "' -l '" +
                                    ZV_HOOK_LIBRARY + "' -f '" + env_.path("deposits.txt") + "' 2>'" +
                                    env_.path("stderr.txt") + "'";
        std::string lines;
        if (FILE *p = popen(command.c_str(), "r")) {
            char buffer[4096];
            size_t n;
            while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) lines.append(buffer, n);
            const int status = pclose(p);
            lines += "exit " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + "\n";
        }
        return lines + zvtest::DatabaseText("mail.box");
    }

    zvtest::ScratchEnv env_;
    std::string prefix_;
};

TEST_P(DepositSettings, EachSettingLeavesTheMailBoxAsItWas) {
    const int override = GetParam();
    const std::string first = Deposit(override, nullptr);
    ASSERT_NE(first.find("\nexit 0\n"), std::string::npos) << first.substr(0, 2000);
    for (const Variant &variant : kVariants) {
        if (zvtest::kSanitizerBuild && !variant.sanitized) continue;
        SCOPED_TRACE(variant.name);
        const std::string again = Deposit(override, &variant);
        EXPECT_TRUE(again == first) << zvtest::FirstDifference(first, again);
    }
}

INSTANTIATE_TEST_SUITE_P(JournalingOverride, DepositSettings, ::testing::Values(0, 1, 3),
                         [](const ::testing::TestParamInfo<int> &info) { return std::to_string(info.param); });

}  // namespace
