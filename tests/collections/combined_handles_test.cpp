// The platform handles a combined export holds while it walks the documents: counted at the
// end of each document, they must not grow with the collection, whatever the output kind
// and the Capsule= value.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

#include "combined_fixture.h"
#include "toolkit/session/session.h"
#include "zvp/testhooks.h"

namespace {

using zvtest::CombinedTest;
namespace fs = std::filesystem;

// The live handles at each call of ControlBreak, by the documents processed then: the
// export asks after each document, so the last count under a number is the one at the end
// of that document.
std::map<DWORD, DWORD> gLive;
const TavixCollection *gCounted = nullptr;

WORD CountLive() {
    gLive[gCounted->ProcessedCount] = ZVPTestLiveHandles();
    return 0;
}

enum Kind { Html, WebArchive, MailArchive };

class CombinedHandles : public CombinedTest {
protected:
    void TearDown() override { ControlBreak = nullptr; }

    // The most handles the export holds (beyond those live before it) at the end of a
    // document, over the documents before the last, whose count the combined document's
    // render overwrites.
    DWORD HeldPerDocument(TavixCollection &to, Kind kind, const std::string &options, int documents) {
        ClearOutput();
        gLive.clear();
        gCounted = &to;
        const DWORD before = ZVPTestLiveHandles();
        ControlBreak = CountLive;
        const std::string file = Path(kind == Html ? "all.html" : kind == WebArchive ? "all.mht" : "all.eml");
        if (kind == Html)
            to.ExportToHTML(file.c_str(), "HTML", options.c_str(), 0, nullptr, nullptr, nullptr);
        else
            ExportArchive(to, file, options);
        ControlBreak = nullptr;
        EXPECT_EQ(to.LastStatus, NOERROR);
        // Every document was written: behind its bar in the combined document, or in an
        // output of its own beside the table of contents.
        const bool combined = options == "Capsule=1";
        if (combined) {
            const std::string text = zvtest::ReadFile(file);
            EXPECT_NE(text.find(std::to_string(documents) + " / " + std::to_string(documents)), std::string::npos);
        } else {
            EXPECT_EQ(Files().size(), static_cast<size_t>(documents) + (options == "Capsule=2" ? 1 : 0));
        }
        // The table of contents, written first, counts as one processed.
        const DWORD first = options == "Capsule=0" ? 1 : 2;
        DWORD most = 0;
        for (DWORD k = first; k < first + documents - 1; ++k) {
            EXPECT_EQ(gLive.count(k), 1u) << "no count at the end of document " << k;
            most = std::max(most, gLive[k] > before ? gLive[k] - before : 0);
        }
        return most;
    }
};

// The table of contents of a large collection is loaded whole for its render; its blocks
// must not stay with the export while the documents are written, nor anything else that
// each document leaves.
TEST_F(CombinedHandles, HeldHandlesDoNotGrowWithTheDocuments) {
    zvtest::RecordBuilder body;
    body.PabDefinition(1).PabReference(1).Text("A short memo.");
    const std::string subject(120, 's');
    TavixCollection small(&session), large(&session);
    for (int i = 0; i < 1000; ++i) {
        const UNID unid = RecordNote(large, "Memo", subject + std::to_string(i), body);
        if (i < 100) {
            EXPECT_EQ(small.AddDoc("", "export.nsf", zvtest::UnidText(unid).c_str()), 1u);
        }
    }
    for (Kind kind : {Html, WebArchive, MailArchive})
        for (const char *options : {"Capsule=0", "Capsule=1", "Capsule=2"}) {
            SCOPED_TRACE(std::to_string(kind) + " " + options);
            const DWORD atSmall = HeldPerDocument(small, kind, options, 100);
            const DWORD atLarge = HeldPerDocument(large, kind, options, 1000);
            EXPECT_GT(atSmall, 0u);
            EXPECT_LE(atLarge, 1.2 * atSmall) << atLarge << " handles held at 1,000 documents against " << atSmall
                                              << " at 100";
        }
}

}  // namespace
