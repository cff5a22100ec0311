// Running out of memory at each platform allocation in turn while a field loads or saves:
// a load gives NULL or the whole body, a save its failing status or the whole field, and
// the stored field never changes either way.
#include <memory>
#include <string>

#include "records_fixture.h"
#include "toolkit/session/log_capture.h"
#include "toolkit/session/pool.h"
#include "zvp/testhooks.h"

using zvtest::Bytes;
using zvtest::RecordBuilder;

namespace {

class FailingBody : public BodyTest {
protected:
    void SetUp() override {
        BodyTest::SetUp();
        // Several items, odd and even records, a table and a picture.
        for (int i = 0; i < 200; ++i) {
            b.PabReference(static_cast<WORD>(i % 5)).Text(std::string(300 + i, char('a' + i % 26))).Paragraph();
            if (i % 60 == 0) b.TableBegin().TableCell(0, 0, 0, 1440).Text("cell").TableEnd();
        }
        b.Image(zvtest::TinyGif(), 1, 1);
        AppendValues(b.Items(BODY_SAVE_THRESHOLD + 2));
        stored = Values();
        ASSERT_GT(stored.size(), 1u);
    }

    // A session and an item of their own for each round, so that every round makes the
    // same allocations (nothing reused from an earlier round).
    struct Round {
        explicit Round(NOTEHANDLE note) : session(std::make_unique<ZADLsiSession>()) {
            session->InitializeProduct();
            item = new TavixRTItem(session.get());
            item->Handle = note;
            item->priv->borrowed_handles = 1;  // the fixture closes its note
            item->item_name = new char[5];
            std::memcpy(item->item_name, "Body", 5);
        }
        ~Round() {
            if (body) {
                CleanupBodyContext(session.get(), body);
                TavixDeallocatePtr(session.get(), body);
            }
            delete item;
        }
        body_context *Load() { return body = StoreItemsAndRecords(item, 0, 0, nullptr, 0, 0, 0, nullptr); }

        std::unique_ptr<ZADLsiSession> session;
        TavixRTItem *item;
        body_context *body = nullptr;
    };

    bool Whole(body_context *body) {
        auto nodes = Nodes(body);
        if (nodes.size() != b.Records().size()) return false;
        for (size_t i = 0; i < nodes.size(); ++i)
            if (AsBytes(nodes[i]->data, nodes[i]->length) != b.Records()[i].data) return false;
        return true;
    }

    LogCapture quiet;  // every failure is logged
    RecordBuilder b;
    std::vector<Bytes> stored;
};

}  // namespace

TEST_F(FailingBody, LoadGivesNullOrTheWholeBody) {
    const DWORD handles = ZVPTestLiveMemoryHandles();
    DWORD failures = 0;
    for (DWORD n = 1;; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n));
        bool reached;
        {
            Round round(note);
            ZVPTestFailAllocation(n);
            body_context *body = round.Load();
            reached = ZVPTestPendingAllocationFailure() == 0;
            ZVPTestFailAllocation(0);
            if (reached) {
                EXPECT_EQ(body, nullptr);
                ++failures;
            } else {
                ASSERT_NE(body, nullptr);
                EXPECT_TRUE(Whole(body));
                EXPECT_EQ(SaveBodyItems(body, round.item), NOERROR);
            }
        }
        EXPECT_EQ(Values(), stored);  // a save after a whole load writes the same items
        EXPECT_EQ(ZVPTestLiveMemoryHandles(), handles);
        if (!reached || HasFailure()) break;
    }
    EXPECT_GT(failures, 3u);
}

TEST_F(FailingBody, SaveGivesItsFailingStatusAndLeavesTheField) {
    DWORD failures = 0;
    for (DWORD n = 1;; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n));
        Round round(note);
        ASSERT_NE(round.Load(), nullptr);
        ZVPTestFailAllocation(n);
        const STATUS status = SaveBodyItems(round.body, round.item);
        const bool reached = ZVPTestPendingAllocationFailure() == 0;
        ZVPTestFailAllocation(0);
        if (reached) {
            EXPECT_EQ(status, ERR_MEMORY);
            ++failures;
        } else {
            EXPECT_EQ(status, NOERROR);
        }
        EXPECT_EQ(Values(), stored);
        if (!reached || HasFailure()) break;
    }
    EXPECT_GT(failures, 2u);
}

TEST_F(FailingBody, SaveOfAFreshItemWithoutConversionBuffersFailsWhole) {
    // The item's conversion buffers are allocated by the first save: when they cannot be,
    // the save fails with nothing written instead of dropping every record as too long.
    Round loaded(note);
    ASSERT_NE(loaded.Load(), nullptr);
    Round fresh(note);
    ZVPTestFailAllocation(1);
    EXPECT_EQ(SaveBodyItems(loaded.body, fresh.item), ERR_MEMORY);
    ZVPTestFailAllocation(0);
    EXPECT_EQ(Values(), stored);
}
