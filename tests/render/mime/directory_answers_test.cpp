#include "render/mime/directory_answers.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "mime_fixture.h"
#include "render/mime/directory_lookup.h"
#include "support/directory_fixture.h"
#include "zvp/testhooks.h"

namespace {

class DirectoryAnswersTest : public MimeNoteTest {
protected:
    void SetUp() override {
        MimeNoteTest::SetUp();
        dir.AddPerson({"CN=Alice Smith/O=Acme"}, "alice@acme.example");
        SetList("SendTo", {"CN=Alice Smith/O=Acme"});
        ZVPTestCaptureLog([](const char *line, void *ctx) { static_cast<std::vector<std::string> *>(ctx)->push_back(line); },
                          &log);
    }
    void TearDown() override {
        ZVPTestCaptureLog(nullptr, nullptr);
        MimeNoteTest::TearDown();
    }
    // The To line of the next mail's recipients.
    std::string To() {
        char out[256];
        int flag = 0;
        LookupItemForMultipleUsersInField(session.get(), nullptr, "$Users", note, "SendTo", "InternetAddress", out,
                                          sizeof out, 1, 0, 0, 0, 0, "To", nullptr, &flag);
        return out;
    }

    zvtest::DirectoryFixture dir;
    std::vector<std::string> log;
};

// A directory away for a moment in a run: the mails meanwhile keep the names as written and
// the failure is logged once; the next mail after it is back has the address, and that
// answer is remembered.
TEST_F(DirectoryAnswersTest, AFailedLookUpIsAskedAgainAndLoggedOnce) {
    ForgetDirectoryAnswers();  // a run starts
    const std::string names = env.path("names.nsf"), away = env.path("names.away");
    ASSERT_EQ(std::rename(names.c_str(), away.c_str()), 0);
    EXPECT_EQ(To(), "To: CN=Alice Smith/O=Acme");
    EXPECT_EQ(To(), "To: CN=Alice Smith/O=Acme");
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("Directory look-up of names failed"), std::string::npos) << log[0];

    ASSERT_EQ(std::rename(away.c_str(), names.c_str()), 0);
    EXPECT_EQ(To(), "To: alice@acme.example");
    ASSERT_EQ(std::rename(names.c_str(), away.c_str()), 0);
    EXPECT_EQ(To(), "To: alice@acme.example");  // remembered
    EXPECT_EQ(log.size(), 1u);
    ASSERT_EQ(std::rename(away.c_str(), names.c_str()), 0);
}

}  // namespace
