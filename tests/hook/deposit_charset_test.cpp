// The character set of a mail the hook converts at its deposit: a rich-text memo in a
// non-Western script is converted in UTF-8, quoted-printable, and its text/plain
// alternative reads as written.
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
        const uint64_t args[] = {saved.h, 0};
        EMRECORD record{EM_NSFNOTEUPDATEMAILBOX, EM_BEFORE, NOERROR, VARARG{args, 2, 0}};
        EMHandlerProc(&record);
        ASSERT_EQ(zvtest::ItemType(saved.h, "Body"), TYPE_MIME_PART);
        const std::string path = env_.path("deposit.eml");
        FILE *f = std::fopen(path.c_str(), "w");
        ASSERT_NE(f, nullptr);
        ExportMimePartsToFile(session_.get(), saved.h, "Body", f, 0);
        std::fclose(f);
        const std::string out =
            RunPythonScript("python3", kPlainPartJudge, path);
        EXPECT_EQ(out.substr(0, out.find('\n')), "utf-8|quoted-printable|" + text);
    }
}

}  // namespace
