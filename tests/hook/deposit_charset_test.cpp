// The character set of a mail the hook converts at its deposit: a rich-text memo in a
// non-Western script is converted in UTF-8, quoted-printable, and its text/plain
// alternative reads as written; quoted-printable keeps every line end of the text.
#include <cstdio>
#include <memory>
#include <string>

#include "app/context.h"
#include "app/mail_driver.h"
#include "app/zv_helpers.h"
#include "hook/hook.h"
#include "hook_fixture.h"
#include "render/mime/mime_part_export.h"
#include "support/python_script.h"
#include "toolkit/session/session.h"
#include "zvp/charset.h"
#include "zvp/environment.h"

namespace {

class DepositCharset : public ::testing::Test {
protected:
    DepositCharset() {
        EXPECT_EQ(NSFDbCreate("mail.box"), NOERROR);
        EXPECT_EQ(NSFDbOpen("mail.box", &box_), NOERROR);
        env_.writeIni("ZUVOIncludePlainText=1\n");
        InitializePreloadContext(&settings_, 1);
        session_->InitializeProduct();
        gSession_ = session_.get();
        CtxPreload_ = &settings_;
        ZVSetProgramKind(1);
        strdncpy(stored_zuvoclient, "Router", sizeof stored_zuvoclient);
        kittype = 2;
        force_rc = 4321;
        mime_rendering = 1;
        inotes_rendering = 0;
        zuvojournal_override = 0;
    }
    ~DepositCharset() override {
        gSession_ = nullptr;
        CtxPreload_ = nullptr;
        NSFDbClose(box_);
    }

    // Runs the hook on the memo as the router deposits it, then exports its body, which the
    // hook must have made MIME, to a file; the file's path.
    void DepositAndExport(NOTEHANDLE note, std::string *path) {
        const uint64_t args[] = {note, 0};
        EMRECORD record{EM_NSFNOTEUPDATEMAILBOX, EM_BEFORE, NOERROR, VARARG{args, 2, 0}};
        EMHandlerProc(&record);
        ASSERT_EQ(zvtest::ItemType(note, "Body"), TYPE_MIME_PART);
        *path = env_.path("deposit.eml");
        FILE *f = std::fopen(path->c_str(), "w");
        ASSERT_NE(f, nullptr);
        ExportMimePartsToFile(session_.get(), note, "Body", f, 0);
        std::fclose(f);
    }

    zvtest::ScratchEnv env_;
    DBHANDLE box_ = NULLHANDLE;
    PreloadContext settings_{};
    std::unique_ptr<ZADLsiSession> session_ = std::make_unique<ZADLsiSession>();
};

TEST_F(DepositCharset, AMultibyteMemoIsConvertedInUtf8) {
    for (const std::string text : {"Привет, мир", "日本語のメール"}) {
        SCOPED_TRACE(text);
        char lmbcs[128];
        const WORD n = OSTranslate(OS_TRANSLATE_NATIVE_TO_LMBCS, text.data(), static_cast<WORD>(text.size()), lmbcs,
                                   sizeof lmbcs);
        zvtest::OpenNote saved(box_, zvtest::SaveMemo(box_, {.text = std::string(lmbcs, n)}));
        std::string path;
        ASSERT_NO_FATAL_FAILURE(DepositAndExport(saved.h, &path));
        const std::string out =
            RunPythonScript("python3", kPlainPartJudge, path);
        EXPECT_EQ(out.substr(0, out.find('\n')), "utf-8|quoted-printable|" + text);
    }
}

}  // namespace

namespace {

// Each defect, then each text part as "<type>|<transfer encoding>|<decoded text>".
constexpr char kTextPartsJudge[] =
    "import sys, email, email.policy\n"
    "m = email.message_from_binary_file(open(sys.argv[1], 'rb'), policy=email.policy.default)\n"
    "for p in m.walk():\n"
    "    for d in p.defects: print('DEFECT', type(d).__name__)\n"
    "    if p.get_content_maintype() == 'text':\n"
    "        sys.stdout.buffer.write(('%s|%s|%s\\n' % (p.get_content_type(), p['Content-Transfer-Encoding'],\n"
    "            p.get_content().strip())).encode('utf-8'))\n";

// With ZUVOQuotedPrintable=1 the deposit writes both parts quoted-printable, and each keeps
// every line end of the memo's text: LF, CR LF and a CR alone.
TEST_F(DepositCharset, QuotedPrintableKeepsEveryLineEnd) {
    env_.writeIni("ZUVOIncludePlainText=1\nZUVOQuotedPrintable=1\n");
    InitializePreloadContext(&settings_, 1);
    zvtest::OpenNote saved(box_, zvtest::SaveMemo(box_, {.text = "one lf\ntwo crlf\r\nthree = blanks  \nfour cr\rfive"}));
    std::string path;
    ASSERT_NO_FATAL_FAILURE(DepositAndExport(saved.h, &path));
    const std::string out = RunPythonScript("python3", kTextPartsJudge, path);
    const std::string html = "text/html|quoted-printable|";
    ASSERT_NE(out.find(html), std::string::npos) << out;
    EXPECT_EQ(out.substr(0, out.find(html)),
              "text/plain|quoted-printable|one lf\ntwo crlf\nthree = blanks  \nfour cr\nfive\nRegards\n");
    EXPECT_NE(out.find("one lf\ntwo crlf\nthree = blanks&nbsp;&nbsp;\nfour cr\nfive", out.find(html)), std::string::npos)
        << out;
}

}  // namespace
