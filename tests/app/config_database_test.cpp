/*
 * Checks how reading a configuration database fills the job's settings, and what is returned and
 * logged when the database is missing, lacks its view or is empty. The reader is given the job and
 * reaches the settings through its preload pointer, so the tests look at the settings after the
 * call. Databases are built in inner blocks, so that the FixtureDb object is gone before the file
 * is read by name.
 */
#include <gtest/gtest.h>

#include "app/context.h"
#include "platform/db_fixture.h"
#include "support/scratch_env.h"
#include "toolkit/session/log_capture.h"

namespace {

using zvtest::FixtureDb;

class ConfigDatabase : public ::testing::Test {
protected:
    // Set in the constructor body, after the members are initialised, so that job{} cannot clear
    // the pointer again.
    ConfigDatabase() { job.preload = &settings; }
    zvtest::ScratchEnv env;
    PreloadContext settings{};
    JobContext job{};
};

TEST_F(ConfigDatabase, SettingsComeFromTheConfigurationView) {
    {
        FixtureDb db(env, "config.nsf");
        db.View("Configuration", "", "SELECT @All", {{"Form", "", 0x1, "Form"}});
        db.Doc({{"Form", "Database Setup"}, {"ZUVODocLinkType", "0"}});
        db.Doc({{"Form", "Settings"},
                {"ZUVODocLinkType", "36"},
                {"ZUVODocLinkPreserve", "1"},
                {"ZUVOExcludedDocLinkPreserve", "1"},
                {"ZUVOSkipNoLinksItem", "1"},
                {"ZUVOPrependDocLink", "3"},
                {"ZUVODocLinkLimit", "70000"}});
    }
    // A value found in neither document, so the 36 below must come from the reading.
    settings.doclink_type = 8;
    EXPECT_EQ(update_context_from_config_database("config.nsf", &job), 0);
    EXPECT_EQ(settings.doclink_type, 36);
    EXPECT_EQ(settings.doclink_preserve, 1);
    EXPECT_EQ(settings.excluded_doclink_preserve, 1);
    EXPECT_EQ(settings.skip_no_links_item, 1);
    EXPECT_EQ(settings.prepend_doclink, 3);
    // 70000 is past the 16-bit maximum of 65535; narrowed to a WORD it would read 4464.
    EXPECT_EQ(settings.doclink_limit, 70000u);
}

TEST_F(ConfigDatabase, FailuresAreReported) {
    LogCapture log;
    EXPECT_NE(update_context_from_config_database("none.nsf", &job), 0);
    EXPECT_EQ(log.with("ZuvoLinks: Configuration database 'none.nsf' not found or inaccessible").size(), 1u);

    {
        FixtureDb db(env, "noview.nsf");
        db.Doc({{"Form", "Settings"}});
    }
    EXPECT_EQ(update_context_from_config_database("noview.nsf", &job), 1028);

    {
        FixtureDb db(env, "empty.nsf");
        db.View("Configuration", "", "SELECT Form = \"None\"", {{"Form", "", 0x1, "Form"}});
    }
    EXPECT_EQ(update_context_from_config_database("empty.nsf", &job), 0);
    EXPECT_EQ(log.with("ZuvoLinks: Configuration database empty").size(), 1u);

    // A document that switches doclink handling off ends the reading.
    {
        FixtureDb db(env, "off.nsf");
        db.View("Configuration", "", "SELECT @All", {{"Form", "", 0x1, "Form"}});
        // The 1 for preserve in this same document must not be taken either, and the 4 in B must
        // not replace the 0.
        db.Doc({{"Form", "A"}, {"ZUVODocLinkType", "0"}, {"ZUVODocLinkPreserve", "1"}});
        db.Doc({{"Form", "B"}, {"ZUVODocLinkType", "4"}});
    }
    EXPECT_EQ(update_context_from_config_database("off.nsf", &job), 0);
    EXPECT_EQ(settings.doclink_type, 0);
    EXPECT_EQ(settings.doclink_preserve, 0);
}

}  // namespace
