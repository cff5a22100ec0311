/*
 * Feeds short NOTES.INI texts to InitializePreloadContext and checks the structure it fills and
 * the messages it logs. Settings tests mostly go through Read, which writes the ini and creates
 * the named databases before the context is initialised, because list entries are opened while
 * they are read. The scratch environment lasts for one whole test, so a later Read still finds the
 * databases of an earlier one, while the ini text is replaced. A LogCapture has to exist before
 * the Read whose messages it checks. Two tests work without a context: one searches source files
 * for untranslated reads, the other calls MyGetEnvironmentString directly.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/context.h"
#include "support/run_paths.h"
#include "support/scratch_env.h"
#include "toolkit/session/log_capture.h"
#include "zvp/database.h"

namespace {

using zvtest::ScratchEnv;

// Reads the settings of a NOTES.INI made of `lines`, with the databases `databases`
// created first in the data directory.
class Settings : public ::testing::Test {
protected:
    // Failures in here are EXPECTs, so the test goes on and the caller still gets a context to
    // look at. messageStores is handed straight to InitializePreloadContext; with 0 no message
    // store is read.
    std::unique_ptr<PreloadContext> Read(const std::string &lines, std::initializer_list<const char *> databases = {},
                                         int messageStores = 1) {
        env.writeIni(lines);
        for (const char *db : databases) EXPECT_EQ(NSFDbCreate(env.path(db).c_str()), 0);
        auto context = std::make_unique<PreloadContext>();
        EXPECT_EQ(InitializePreloadContext(context.get(), messageStores), 1);
        return context;
    }
    ScratchEnv env;
};

TEST_F(Settings, EveryKeyOfAFullFixture) {
    // Constructed before Read, since the messages checked below are logged during initialisation.
    LogCapture log;
    // missing.nsf and gone.nsf are named in the ini but left out of the created databases, so each
    // must be logged and dropped from its list.
    auto c = Read(
        "ZUVORenderStoredForm=0\nZUVOSkipHTMLForm=\nZUVOSkipNotesBitmaps=1\nZUVOSendToBitBucket=1\n"
        "ZUVOMultiProcess=1\nZUVODetectPlainText=1\nZUVOIncludePlainText=1\nZUVOQuotedPrintable=1\n"
        "ZUVORestrictToMail=1\nZUVOJournalingWithEnvelope=3\nZUVOCacheContext=1\nZUVOMarkJournalComplete=1\n"
        "ZUVOConflictMethod=1\nZUVOSupportExtendedCSS=1\nZUVOUseDeadMsgs=1\nZUVOIncludeDraftMsgs=1\n"
        "ZUVOIncludeCalendarMsgs=1\nZUVOIncludeSametimeMsgs=1\nZUVOJournalingOverride=2\nZUVOSametimeOverride=1\n"
        "ZUVODocLinkType=0\nZUVODocLinkText=\"Lien\"\nZUVOHintServer=web.acme.example\n"
        "ZUVOHintServer1=one.acme.example\nZUVOHintServer2=two.acme.example\nZUVOForceView=($All)\n"
        "ZUVOMapDBTo=http://%server%/%db%\nZUVOMapDBFrom1=0123456789ABCDEF\nZUVOMapDBTo1=https://one/%note%\n"
        "ZUVOMapDBFrom2=FEDCBA9876543210\nZUVOForceView2=Mail\nZUVOMapDBFrom3=1111222233334444\n"
        "ZUVOExcludeHintServer1=Local\nZUVOExcludeHintServer2=CN=Hub/O=Acme\nZUVOIncludeHintServer1=ignored\n"
        "ZUVOIncludeReplicaID1=0123456789ABCDEF\nZUVOExcludedLinkText=caf\xE9\n"
        "ZUVOExcludeForm1=Bill\nZUVOExcludeForm2=Invoice\nZUVOExcludeForm3=Receipt\nZUVOOverridePriority=1\n"
        "ZUVOHighPriorityTag=Urgent\nZUVOCustomFormDB=forms.nsf, missing.nsf ,forms2.nsf\n"
        "ZUVOJournalingDB=journal.nsf\nZUVOMessageStoreDB=server1!!store.nsf,gone.nsf\n"
        "ZUVOSpecialJobTitle=Archive job\nZUVOMessageStoreFlags=*15\nZUVOMessageStoreLinkOnly=1\n"
        "ZUVOUseGroupMembers=1\nZUVOAllowNestedGroups=1\nZUVOMessageStoreMixSensitivity=4\n"
        "ZUVOMessageStoreMixedText1=Mixed\nZUVOMessageStoreDomains=acme.com, intranet ,  corp.example.org \n"
        "ZUVOFilterMode=6\nZUVOFilterDomains=partner.example\n",
        {"forms.nsf", "forms2.nsf", "journal.nsf", "store.nsf"});

    // The setting is 1 when its key is absent, so only a 0 shows that the key was read.
    EXPECT_EQ(c->render_stored_form, 0);
    EXPECT_EQ(c->skip_html_form, 1);  // set but empty: on
    EXPECT_EQ(c->skip_notes_bitmaps, 1);
    EXPECT_EQ(c->multi_process, 1);
    EXPECT_EQ(c->journaling_with_envelope, 3);
    EXPECT_EQ(c->journaling_override, 2);
    // The ini says 0, which ends up as 8, the same value as for an absent key.
    EXPECT_EQ(c->doclink_type, 8);
    EXPECT_STREQ(c->doclink_text, "Lien");
    // ZUVOAttachmentText is not set here, so the attachment text follows the doclink text, with
    // its quotes already removed.
    EXPECT_STREQ(c->attachment_text, "Lien");
    // Slot 0 holds the key without a number and slot N the key numbered N. Forced views and
    // database maps are laid out the same way.
    EXPECT_STREQ(c->hint_servers[0], "web.acme.example");
    EXPECT_STREQ(c->hint_servers[2], "two.acme.example");
    EXPECT_STREQ(c->forced_views[0], "($All)");
    EXPECT_STREQ(c->forced_views[2], "Mail");
    // Only numbered sources are counted: 1 has a target and 2 has a forced view, which is enough
    // to keep it. The target without a number sits in slot 0 and adds nothing to the count.
    EXPECT_EQ(c->dbmap_count, 2);  // the third source has neither a target nor a forced view
    EXPECT_STREQ(c->dbmap_to[0], "http://%server%/%db%");
    EXPECT_STREQ(c->dbmap_from[1], "0123456789ABCDEF");
    EXPECT_STREQ(c->dbmap_to[1], "https://one/%note%");
    EXPECT_STREQ(c->dbmap_to[2], "");
    EXPECT_EQ(c->excluded_hint_server_count, 2);
    // The exclude and include lists start at slot 0 with key 1, unlike the hint servers, so key 2
    // is found in slot 1.
    EXPECT_STREQ(c->excluded_hint_servers[1], "CN=Hub/O=Acme");
    EXPECT_EQ(c->included_hint_server_count, 0);  // not read while servers are excluded
    EXPECT_EQ(c->included_replica_id_count, 1);
    EXPECT_STREQ(c->excluded_link_text, "caf\x82");  // translated into the platform's set
    EXPECT_EQ(c->excluded_form_count, 3);
    EXPECT_STREQ(c->excluded_forms[2], "Receipt");
    EXPECT_STREQ(c->high_priority_tag, "[Urgent]");
    // Six letters of "Urgent" plus the two brackets that were added around it.
    EXPECT_EQ(c->high_priority_tag_length, 8);
    EXPECT_EQ(c->customform_count, 2);
    // A database that fails to open leaves no hole: the third name moves up to slot 1. Blanks
    // around a name are trimmed, as the message for 'missing.nsf' shows.
    EXPECT_STREQ(c->customform_path[1], "forms2.nsf");
    EXPECT_EQ(log.with("Custom Form 'missing.nsf' failed to open").size(), 1u);
    EXPECT_TRUE(log.with("Journaling db").empty());
    EXPECT_EQ(c->msgstore_count, 1);
    EXPECT_STREQ(c->msgstore_path[0], "server1!!store.nsf");
    EXPECT_EQ(std::string(c->msgstore_replica[0]).size(), 16u);
    EXPECT_EQ(log.with("Message Store - open failed for database 'gone.nsf'").size(), 1u);
    // The part before "!!" is stored as the server, while the path above keeps the whole entry. An
    // entry without "!!" gives an empty server.
    EXPECT_STREQ(c->msgstore_server, "server1");
    EXPECT_STREQ(c->special_job_title, "Archive job");
    EXPECT_STREQ(c->msgstore_flags, "*15");
    EXPECT_EQ(c->msgstore_mix_sensitivity, 4);
    EXPECT_EQ(c->msgstore_mixed_text, 1u);
    // Three entries are listed, but "intranet" has no dot and is dropped, so corp.example.org
    // takes slot 1, its blanks trimmed.
    ASSERT_EQ(c->msgstore_domain_count, 2);
    EXPECT_STREQ(c->msgstore_domains[0], "acme.com");
    EXPECT_STREQ(c->msgstore_domains[1], "corp.example.org");
    EXPECT_EQ(c->filter_mode, 6);
    EXPECT_EQ(c->filter_domain_count, 1);
}

TEST_F(Settings, AbsentEmptyAndQuotedTexts) {
    auto unset = Read("");
    EXPECT_STREQ(unset->doclink_text, "Link");
    EXPECT_STREQ(unset->attachment_text, "Link");
    EXPECT_EQ(unset->doclink_type, 8);
    EXPECT_EQ(unset->render_stored_form, 1);
    EXPECT_STREQ(unset->high_priority_tag, "");

    // An empty doclink text is kept as set, but it is not passed on to the attachment text, which
    // falls back to "Link". An empty tag stays empty instead of becoming "[]".
    auto empty = Read("ZUVODocLinkText=\nZUVOHighPriorityTag=\n");
    EXPECT_STREQ(empty->doclink_text, "");
    EXPECT_STREQ(empty->attachment_text, "Link");
    EXPECT_STREQ(empty->high_priority_tag, "");

    // A lone quote mark is not a pair and stays. A tag that already has brackets gets no second
    // pair, so its length is 5.
    auto quotes = Read("ZUVODocLinkText=\"\nZUVOAttachmentText=\"Att\"\nZUVOHighPriorityTag=[HOT]\n");
    EXPECT_STREQ(quotes->doclink_text, "\"");
    EXPECT_STREQ(quotes->attachment_text, "Att");
    EXPECT_STREQ(quotes->high_priority_tag, "[HOT]");
    EXPECT_EQ(quotes->high_priority_tag_length, 5);
}

// The link texts go into mail and attachment names: NOTES.INI's ISO-8859-1 is translated
// into the platform's set ("\xD6" is Ö there, "\x99" in the platform's set), as for the
// high-priority tag; paths and server names are read as they stand.
TEST_F(Settings, LinkTextsAreReadInTheSetOfNotesIni) {
    // The literals are split after \xD6 because a hex escape takes in every hex digit that
    // follows, and the f of "ffnen" is one.
    auto texts = Read("ZUVODocLinkText=\xD6" "ffnen\nZUVOHighPriorityTag=\xD6" "ffnen\n"
                      "ZUVOExcludeHintServer1=s\xF6rv\n");
    EXPECT_STREQ(texts->doclink_text, "\x99" "ffnen");
    EXPECT_STREQ(texts->attachment_text, "\x99" "ffnen");
    EXPECT_STREQ(texts->high_priority_tag, "[\x99" "ffnen]");
    EXPECT_STREQ(texts->excluded_hint_servers[0], "s\xF6rv");
    // Removing the quotes and translating work together, and an attachment text of its own takes
    // the place of the doclink text.
    auto quoted = Read("ZUVODocLinkText=\"Lien \xE0\"\nZUVOAttachmentText=\"\xC9t\xE9\"\n");
    EXPECT_STREQ(quoted->doclink_text, "Lien \x85");
    EXPECT_STREQ(quoted->attachment_text, "\x90t\x82");
}

// Every text for mail that docs/settings.md names as read in the set of NOTES.INI (its
// sentence "Texts that go into mail ...") is read through MyGetEnvironmentString wherever
// the task or the library reads it: no source of theirs reads one with
// OSGetEnvironmentString, which hands its bytes on untranslated.
TEST(SettingsTexts, EveryTextForMailIsReadTranslatedWhereverItIsRead) {
    const std::optional<std::string> source = zvtest::OptionalBuildPath("ZV_SOURCE_DIR");
    ASSERT_TRUE(source);
    const std::string doc = zvtest::ReadFile(*source + "/docs/settings.md");
    const size_t sentence = doc.find("Texts that go into mail");
    ASSERT_NE(sentence, std::string::npos);
    // The keys are taken from the sentence up to its first closing parenthesis, so a key named
    // after that is not checked.
    const std::string listed = doc.substr(sentence, doc.find(')', sentence) - sentence);
    std::vector<std::string> keys;
    for (size_t at = listed.find('`'); at != std::string::npos; at = listed.find('`', at + 1)) {
        const size_t end = listed.find('`', at + 1);
        keys.push_back(listed.substr(at + 1, end - at - 1));
        // Moving on to the closing backtick makes the next search start behind it: in "`A`, `B`"
        // the pairs are 0 and 2, then 5 and 7.
        at = end;
    }
    // Without a minimum, a reworded sentence that yields no keys would let the test pass with
    // nothing checked.
    ASSERT_GE(keys.size(), 5u) << listed;
    std::vector<std::string> untranslated;
    for (const char *folder : {"app", "hook"}) {
        // The iterator does not descend, so only .cpp files directly in the two folders are
        // searched.
        for (const auto &entry : std::filesystem::directory_iterator(*source + "/" + folder)) {
            if (entry.path().extension() != ".cpp") continue;
            const std::string code = zvtest::ReadFile(entry.path().string());
            // The search includes both quotes around the key, so a key that is the beginning of a
            // longer one does not match the longer one's call.
            for (const std::string &key : keys)
                if (code.find("OSGetEnvironmentString(\"" + key + "\"") != std::string::npos)
                    untranslated.push_back(key + " in " + std::string(folder) + "/" + entry.path().filename().string());
        }
    }
    EXPECT_EQ(untranslated, std::vector<std::string>{});
}

TEST_F(Settings, NumberedListsEndAtTheirFirstGap) {
    // Source 1 has neither target nor view and ends the map, so target 2 does not count.
    // ZUVOHintServer2 is not read without ZUVOHintServer1.
    auto map = Read("ZUVOMapDBFrom1=0123456789ABCDEF\nZUVOMapDBTo2=x\nZUVOHintServer2=skipped\n"
                    "ZUVOIncludeHintServer1=a\nZUVOIncludeHintServer2=b\nZUVOExcludeForm1=F1\nZUVOExcludeForm2=F2\n"
                    "ZUVOExcludeForm3=F3\nZUVOExcludeForm4=F4\nZUVOExcludeForm5=F5\nZUVOExcludeForm6=F6\n"
                    "ZUVOExcludeForm7=F7\nZUVOExcludeForm8=F8\nZUVOExcludeForm9=F9\nZUVOExcludeForm10=F10\n");
    EXPECT_EQ(map->dbmap_count, 0);
    EXPECT_STREQ(map->hint_servers[2], "");
    EXPECT_EQ(map->included_hint_server_count, 2);
    EXPECT_EQ(map->included_replica_id_count, 0);
    // Ten forms are given without a gap, but the list holds nine; F10 is left out.
    EXPECT_EQ(map->excluded_form_count, 9);
    EXPECT_STREQ(map->excluded_forms[8], "F9");
}

TEST_F(Settings, DatabaseListsAndFilterModes) {
    // A blank second entry ends the list.
    auto forms = Read("ZUVOCustomFormDB=forms.nsf,  ,forms.nsf\n", {"forms.nsf"});
    // The third entry names a database that exists, so a count of 1 can only come from stopping at
    // the blank.
    EXPECT_EQ(forms->customform_count, 1);

    // Without a message store that opens, the filter mode is not read.
    auto noStore = Read("ZUVOMessageStoreDB=gone.nsf\nZUVOFilterMode=2\n");
    EXPECT_EQ(noStore->msgstore_count, 0);
    EXPECT_EQ(noStore->filter_mode, 0);

    auto mode2 = Read("ZUVOMessageStoreDB=store.nsf\nZUVOFilterMode=2\nZUVOFilterDomains=a.example\n",
                      {"store.nsf"});
    EXPECT_EQ(mode2->filter_mode, 2);
    // Mode 2 does not read the domain list, although the key is set.
    EXPECT_EQ(mode2->filter_domain_count, 0);
    EXPECT_STREQ(mode2->msgstore_server, "");

    // store.nsf is still there from the Read before. Neither domain has a dot, so none is left,
    // and mode 6 without domains falls back to 0.
    auto mode6 = Read("ZUVOMessageStoreDB=store.nsf\nZUVOFilterMode=6\nZUVOFilterDomains=nodot, also-none\n");
    EXPECT_EQ(mode6->filter_mode, 0);

    // The store would open, but messageStores is 0, so it is not counted.
    auto skipped = Read("ZUVOMessageStoreDB=store.nsf\nZUVOFilterMode=4\n", {}, 0);
    EXPECT_EQ(skipped->msgstore_count, 0);
}

TEST_F(Settings, JournalingDatabaseIsCheckedWhenSet) {
    LogCapture log;
    Read("ZUVOJournalingDB=nowhere.nsf\n");
    EXPECT_EQ(log.with("Journaling db 'nowhere.nsf' failed to open").size(), 1u);
    // Cleared so that the next check counts only the messages of the second Read.
    log.lines.clear();
    // A key that is set but empty is still checked, and its message carries the empty name.
    Read("ZUVOJournalingDB=\n");
    EXPECT_EQ(log.with("Journaling db '' failed to open").size(), 1u);
}

// An envelope level outside 0 to 3 (a WORD would keep 65539 as 3) is logged and reads as
// 0; the levels themselves, an unset key and a value that is no number pass in silence.
TEST_F(Settings, AnEnvelopeLevelOutOfRangeIsLoggedAndReadsAsZero) {
    struct Case {
        const char *lines;
        WORD level;
        const char *logged;  // nullptr when nothing is logged
    };
    const Case cases[] = {
        {"", 0, nullptr},
        {"ZUVOJournalingWithEnvelope=0\n", 0, nullptr},
        {"ZUVOJournalingWithEnvelope=1\n", 1, nullptr},
        {"ZUVOJournalingWithEnvelope=3\n", 3, nullptr},
        {"ZUVOJournalingWithEnvelope=level\n", 0, nullptr},
        {"ZUVOJournalingWithEnvelope=4\n", 0, "ZUVOJournalingWithEnvelope=4 is not an envelope level from 0 to 3"},
        {"ZUVOJournalingWithEnvelope=-1\n", 0, "ZUVOJournalingWithEnvelope=-1 is not an envelope level from 0 to 3"},
        {"ZUVOJournalingWithEnvelope=65539\n", 0,
         "ZUVOJournalingWithEnvelope=65539 is not an envelope level from 0 to 3"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.lines);
        LogCapture log;
        EXPECT_EQ(Read(c.lines)->journaling_with_envelope, c.level);
        // Counts every message that mentions the key, so a silent case must log nothing and a bad
        // level exactly one line; the check below compares the wording.
        EXPECT_EQ(log.with("ZUVOJournalingWithEnvelope").size(), c.logged ? 1u : 0u);
        if (c.logged) {
            EXPECT_EQ(log.with(c.logged).size(), 1u);
        }
    }
}

TEST_F(Settings, TheLibraryNeverRunsChildProcesses) {
    // The program kind is global. It must be set before Read, and it goes back to 0 before the
    // checks so that later tests do not inherit it.
    ZVSetProgramKind(1);
    auto c = Read("ZUVOMultiProcess=1\n");
    ZVSetProgramKind(0);
    // The same ini line gives 1 in the full fixture, where the kind was not set to 1.
    EXPECT_EQ(c->multi_process, 0);
    EXPECT_STREQ(gProgramName, "ZuvoLinks MsgProc");
}

TEST_F(Settings, EnvironmentStringsAreTranslatedAndBounded) {
    env.writeIni("ZUVOText=r\xE9sum\xE9 of a long text\n");
    char buffer[8];
    // Eight bytes hold seven characters and the terminator. The result is the length stored, not
    // the length of the whole value.
    EXPECT_EQ(MyGetEnvironmentString("ZUVOText", buffer, sizeof buffer), 7);
    EXPECT_STREQ(buffer, "r\x82sum\x82 ");
    EXPECT_EQ(MyGetEnvironmentString("ZUVOMissing", buffer, sizeof buffer), 0);
    // A missing key empties the buffer, so the text of the earlier call does not remain.
    EXPECT_STREQ(buffer, "");
}

}  // namespace
