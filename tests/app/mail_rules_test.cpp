/*
 * Checks the rules that rewrite a mail's reply, sender, receipt and importance items, and the
 * directory look-up that finds an address by name. A test builds a note from name and text pairs,
 * puts its options in the ini text or the shared settings, runs a rule and reads the items back
 * from the same note. The rules take no options as arguments, so ini text and settings must be in
 * place before the call.
 */
#include "app/mail_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "app_fixture.h"
#include "support/directory_fixture.h"
#include "toolkit/session/log_capture.h"

namespace {

// Items as name and text; in an expectation a null text means "absent".
using Items = std::vector<std::pair<const char *, const char *>>;

class MailRules : public zvtest::AppFixture {
protected:
    // Hands every text straight to SetText, so the null that means "absent" belongs in
    // expectations and not in the items passed here.
    NOTEHANDLE Mail(const Items &items) {
        NOTEHANDLE n = NewNote();
        for (const auto &item : items) SetText(n, item.first, item.second);
        return n;
    }
    // Looks only at the items listed, so an item the rule adds or changes by surprise goes
    // unnoticed unless the case names it. A mismatch is reported without ending the test, and the
    // label tells which case it came from.
    void ExpectItems(NOTEHANDLE n, const Items &expected, const std::string &label) {
        for (const auto &item : expected) {
            if (item.second)
                EXPECT_EQ(Text(n, item.first), item.second) << label << ": " << item.first;
            else
                EXPECT_FALSE(Present(n, item.first)) << label << ": " << item.first;
        }
    }
    void Options(const std::string &options) { env.writeIni("ZUVOReplyToOptions=" + options + "\n"); }
};

// Each letter of the option string is one action, and upper and lower case differ: "F" fills
// INetFrom from ReplyTo, while "f" fills it from $INetReplyTo. The digits act on a ReturnReceipt
// that is already switched on: "1" turns "2" into "1" but leaves "0" alone.
TEST_F(MailRules, ReplyToOptions) {
    const struct {
        // A '-' belongs to the letter before it and deletes the item that letter copied from. So
        // "a" copies ReplyTo to ResponseTo and keeps both, and "a-" leaves just ResponseTo.
        const char *options;
        Items before, after;
    } cases[] = {
        {"M", {{"Auto-submitted", "auto-replied"}}, {{"Auto-submitted", nullptr}}},
        {"s", {{"Auto-submitted", "auto-replied"}}, {{"Auto-submitted", "auto-generated"}}},
        {"F",
         {{"ReplyTo", "x@ext.example"}, {"From", "CN=Me/O=Acme"}},
         {{"From", "x@ext.example"}, {"INetFrom", "x@ext.example"}}},
        {"f",
         {{"ReplyTo", "Desk/Acme"}, {"$INetReplyTo", "desk@acme.example"}},
         {{"From", "Desk/Acme"}, {"INetFrom", "desk@acme.example"}}},
        // Nothing to take: From stays, INetFrom is not made up.
        {"F", {{"From", "CN=Me/O=Acme"}}, {{"From", "CN=Me/O=Acme"}, {"INetFrom", nullptr}}},
        // An empty ReplyTo is no value: From keeps its text.
        {"F", {{"ReplyTo", ""}, {"From", "CN=Me/O=Acme"}}, {{"From", "CN=Me/O=Acme"}}},
        {"G", {{"From", "me@acme.example"}}, {{"Principal", "me@acme.example"}, {"$INetPrincipal", "me@acme.example"}}},
        {"g",
         {{"From", "CN=Me/O=Acme"}, {"INetFrom", "me@acme.example"}},
         {{"Principal", "CN=Me/O=Acme"}, {"$INetPrincipal", "me@acme.example"}}},
        {"G", {}, {{"Principal", nullptr}, {"$INetPrincipal", nullptr}}},
        {"P",
         {{"ReplyTo", "x@ext.example"}},
         {{"Principal", "x@ext.example"}, {"$INetPrincipal", "x@ext.example"}, {"$AltPrincipal", "x@ext.example"}}},
        {"a-", {{"ReplyTo", "x@ext.example"}}, {{"ResponseTo", "x@ext.example"}, {"ReplyTo", nullptr}}},
        {"a", {{"ReplyTo", "x@ext.example"}}, {{"ResponseTo", "x@ext.example"}, {"ReplyTo", "x@ext.example"}}},
        {"A-", {{"ResponseTo", "r@ext.example"}}, {{"ReplyTo", "r@ext.example"}, {"ResponseTo", nullptr}}},
        {"i", {{"ReplyTo", "x@ext.example"}}, {{"$AltReplyTo", "x@ext.example"}, {"ReplyTo", "x@ext.example"}}},
        {"t-", {{"ReplyTo", "x@ext.example"}}, {{"$AltReplyTo", "x@ext.example"}, {"ReplyTo", nullptr}}},
        {"T-", {{"ResponseTo", "r@ext.example"}}, {{"$AltReplyTo", "r@ext.example"}, {"ResponseTo", nullptr}}},
        {"1", {{"ReturnReceipt", "0"}}, {{"ReturnReceipt", "0"}}},
        {"1", {{"ReturnReceipt", "2"}}, {{"ReturnReceipt", "1"}}},
        {"0", {{"ReturnReceipt", "2"}}, {{"ReturnReceipt", "0"}}},
        {"2", {{"ReturnReceipt", ""}}, {{"ReturnReceipt", ""}}},
        // Characters outside the table, and a '-' after an option that has no source to
        // delete, change nothing.
        {"XZ-M-", {{"ReplyTo", "x@ext.example"}, {"Auto-submitted", "a"}},
         {{"ReplyTo", "x@ext.example"}, {"Auto-submitted", nullptr}}},
        // Options act in order: the copy sees ReplyTo before it is deleted.
        {"ia-", {{"ReplyTo", "x@ext.example"}},
         {{"$AltReplyTo", "x@ext.example"}, {"ResponseTo", "x@ext.example"}, {"ReplyTo", nullptr}}},
    };
    for (const auto &c : cases) {
        Options(c.options);
        // A new note for each case keeps items written by one option string from reaching the
        // next.
        NOTEHANDLE n = Mail(c.before);
        apply_reply_to_options(&job, n);
        ExpectItems(n, c.after, c.options);
    }
}

// When an item holds a name instead of an Internet address, the INet item is filled from the
// directory. If that fails, the name is still copied to From, but INetFrom stays absent and the
// log says so.
TEST_F(MailRules, ReplyToAddressesComeFromTheDirectory) {
    zvtest::DirectoryFixture dir;
    dir.AddPerson({"CN=Jane Doe/O=Acme"}, "jane@acme.example");
    const struct {
        const char *options;
        Items before, after;
        const char *logged;
    } cases[] = {
        {"F", {{"ReplyTo", "Jane Doe/Acme"}}, {{"INetFrom", "jane@acme.example"}},
         "lookiing up 'Jane Doe/Acme' to find 'jane@acme.example'"},
        // The address is no Internet address and unknown; its display name is known.
        {"F", {{"ReplyTo", "\"Jane Doe\" <jane@acme>"}}, {{"INetFrom", "jane@acme.example"}},
         "lookiing up 'Jane Doe' to find"},
        {"G", {{"From", "CN=Jane Doe/O=Acme"}},
         {{"Principal", "CN=Jane Doe/O=Acme"}, {"$INetPrincipal", "jane@acme.example"}},
         "Note that the looked up Internet address is 'jane@acme.example'"},
        {"F", {{"ReplyTo", "Nobody Known"}}, {{"From", "Nobody Known"}, {"INetFrom", nullptr}},
         "ZVMsgProc: Unable to get value to set 'INetFrom'."},
    };
    for (const auto &c : cases) {
        Options(c.options);
        NOTEHANDLE n = Mail(c.before);
        // Capturing starts after the note is built, right before the call whose messages are
        // counted.
        LogCapture log;
        apply_reply_to_options(&job, n);
        ExpectItems(n, c.after, c.options);
        // The message must turn up exactly once, so a second look-up of the same name would fail
        // here too. The label reads the first item, which means that every case needs at least one
        // entry in its before list.
        EXPECT_EQ(log.with(c.logged).size(), 1u) << c.options << " " << c.before.front().second;
    }
}

// One note serves both calls and only job_mode changes between them. The item surviving the first
// call and going in the second shows that the mode held the rule back, not the option string.
TEST_F(MailRules, ReplyToOptionsSkipTheAddInOutsideJobModeZero) {
    Options("M");
    NOTEHANDLE n = Mail({{"Auto-submitted", "auto-replied"}});
    job.from_addin = 1;
    job.job_mode = ZV_JOB_JOURNAL;
    apply_reply_to_options(&job, n);
    EXPECT_TRUE(Present(n, "Auto-submitted"));
    job.job_mode = ZV_JOB_MONITOR;
    apply_reply_to_options(&job, n);
    EXPECT_FALSE(Present(n, "Auto-submitted"));
}

TEST_F(MailRules, PriorityTag) {
    // The subject has 8 + 700 + 3 = 711 characters. Without the tag 703 remain, and the closing
    // END shows whether the tail was lost.
    const std::string longSubject = "[URGENT]" + std::string(700, 'x') + "END";
    const struct {
        WORD override;
        const char *tag;
        std::string subject;
        // Null means that the item must be gone. With the override on, a subject that does not
        // start with the tag, or holds nothing after it, loses its Importance and keeps its text;
        // a match gives "1" and cuts the tag, ignoring case.
        const char *importance;
        std::string subjectAfter;
    } cases[] = {
        {1, "[URGENT]", "[urgent] server down", "1", " server down"},
        {1, "[URGENT]", "[URGENT]", nullptr, "[URGENT]"},
        {1, "[URGENT]", "Lunch", nullptr, "Lunch"},
        {1, "", "[URGENT] later", nullptr, "[URGENT] later"},
        {0, "[URGENT]", "[URGENT] later", "2", "[URGENT] later"},
        // A subject longer than any fixed buffer keeps its end.
        {1, "[URGENT]", longSubject, "1", longSubject.substr(8)},
    };
    for (const auto &c : cases) {
        settings.override_priority = c.override;
        std::strcpy(settings.high_priority_tag, c.tag);
        // The length is stored apart from the tag, so the two must be set together: "[URGENT]"
        // gives 8 and an empty tag gives 0.
        settings.high_priority_tag_length = static_cast<WORD>(std::strlen(c.tag));
        // Starting from "2" makes all three outcomes distinct: raised to "1", removed, or left
        // alone when the override is off.
        NOTEHANDLE n = Mail({{"Importance", "2"}});
        SetText(n, "Subject", c.subject);
        apply_priority_rules(&job, n);
        if (c.importance)
            EXPECT_EQ(Text(n, "Importance"), c.importance) << c.subject;
        else
            EXPECT_FALSE(Present(n, "Importance")) << c.subject;
        // Large enough for the 711 characters of the long subject even if the tag were still
        // there, so the comparison sees the whole text.
        char subject[1024];
        NSFItemGetText(n, "Subject", subject, sizeof subject);
        EXPECT_EQ(subject, c.subjectAfter);
    }
}

// The result is 1 when an address was found and 0 otherwise. A person without an address, an
// unknown name and an empty name all count as not found.
TEST_F(MailRules, LookupJournalRecipient) {
    char out[ZV_INET_ADDRESS_SIZE] = "untouched";
    // No directory at all: nothing found, and no crash.
    EXPECT_EQ(LookupJournalRecipient(&job, "Jane Doe", "InternetAddress", out, sizeof out), 0);
    // Created only now, because the call above has to run while there is no directory.
    zvtest::DirectoryFixture dir;
    dir.AddPerson({"CN=Jane Doe/O=Acme"}, "jane@acme.example", {"jdoe"});
    dir.AddPerson({"CN=No Mail/O=Acme"}, "");
    EXPECT_EQ(LookupJournalRecipient(&job, "jdoe", "InternetAddress", out, sizeof out), 1);
    EXPECT_STREQ(out, "jane@acme.example");
    // The buffer still holds Jane's address from the call before, so the empty text checked next
    // proves that a failed look-up clears it.
    EXPECT_EQ(LookupJournalRecipient(&job, "No Mail", "InternetAddress", out, sizeof out), 0);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(LookupJournalRecipient(&job, "Stranger", "InternetAddress", out, sizeof out), 0);
    EXPECT_EQ(LookupJournalRecipient(&job, "", "InternetAddress", out, sizeof out), 0);
    // A value longer than the buffer is cut, never overrun.
    char small[6];
    // Six bytes leave room for five characters and the terminator, hence "jane@". A cut value
    // still counts as found.
    EXPECT_EQ(LookupJournalRecipient(&job, "jdoe", "InternetAddress", small, sizeof small), 1);
    EXPECT_STREQ(small, "jane@");
}

}  // namespace
