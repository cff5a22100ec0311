/*
 * Pins down how a rich text item lives within its session: it enters the session's item list when
 * built and leaves it when deleted, gives back its pool buffers, and starts from fixed defaults.
 * The fixture gives each test a fresh session, and buffer checks compare two pool readings rather
 * than expect a fixed number. Items are deleted before their session, except where a test leaves
 * them for the session to delete.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "support/scratch_env.h"
#include "toolkit/api/rtchunk.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/session/pool.h"
#include "zvp/cdrecords.h"

namespace {

class Item : public ::testing::Test {
protected:
    Item() : session(std::make_unique<ZADLsiSession>()) {}
    DWORD InUse() {
        DWORD n = 0;
        TavixCheckAllocated(session.get(), nullptr, nullptr, &n, nullptr);
        return n;
    }
    // Declared before the session, so it is built first and outlives it.
    zvtest::ScratchEnv env;
    std::unique_ptr<ZADLsiSession> session;
};

}  // namespace

TEST_F(Item, NewItemIsRegisteredWithItsDefaultTextTemplate) {
    auto *first = new TavixRTItem(session.get());
    auto *second = new TavixRTItem(session.get());
    // New items go in at the head of the list, so the newest comes first.
    EXPECT_EQ(session->item_list, second);
    EXPECT_EQ(second->next_item, first);
    EXPECT_EQ(first->priv->container_type, RTITEM_CONTAINER_RICHTEXT);
    const BYTE expected[8] = {0x85, 0xFF, 8, 0, FONT_FACE_SANS, 0, 0, 10};
    EXPECT_EQ(std::memcmp(first->priv->text_record_template, expected, 8), 0);
    delete second;
    EXPECT_EQ(session->item_list, first);
    delete first;
    EXPECT_EQ(session->item_list, nullptr);
    TavixRTItem alone(nullptr);  // no session: not registered, nothing to free
}

TEST_F(Item, ItemReturnsItsConversionBuffersAndTheSessionDeletesLiveItems) {
    const DWORD before = InUse();
    auto *item = new TavixRTItem(session.get());
    const BYTE paragraph[2] = {0x81, 0x02};
    DWORD length = 2;
    ASSERT_NE(item->ConvertToCanonicalData(paragraph, SIG_CD_PARAGRAPH, &length), nullptr);
    // The reading before was taken ahead of the constructor, so these two cover the item and its
    // conversion together.
    EXPECT_EQ(InUse(), before + 2);
    delete item;
    EXPECT_EQ(InUse(), before);

    new TavixRTItem(session.get());  // left for the session (the sanitizer reports a leak otherwise)
    new TavixRTItem(session.get());
    session.reset();
}

TEST_F(Item, ANewItemHasItsDefaultsAndResetsTheProcessSwitches) {
    // Both switches start at the opposite of what the constructor must set, so a constructor that
    // left them alone would fail.
    GlobalSuppressMessages = 0;
    global_client_preference = 1;
    TavixRTItem item(session.get());
    EXPECT_EQ(GlobalSuppressMessages, 1);
    EXPECT_EQ(global_client_preference, 0u);
    EXPECT_FALSE(item.IsConnected);
    EXPECT_EQ(item.GetContainerType(), RTITEM_CONTAINER_RICHTEXT);
    EXPECT_EQ(item.DefaultTableWidth, 8640);
    EXPECT_EQ(item.priv->fonts.count, FONT_TABLE_STANDARD);
    EXPECT_STREQ(item.HighlightFont, "RED +BOLD");
    EXPECT_EQ(item.PopUpFont, ConstHighlight);
    EXPECT_EQ(item.priv->record_filter, 1u);
    EXPECT_STREQ(TavixRTItem::AddFileImageToMime(nullptr), "/icons/fileatt.gif");
}

TEST_F(Item, AnItemFreesTheStyleTextsItOwnsAndToleratesAMissingDefaultChunk) {
    auto *item = new TavixRTItem(session.get());
    // Six bytes hold the five letters and the terminating zero.
    char *own = new char[6];
    std::memcpy(own, "GREEN", 6);
    item->HighlightFont = own;  // freed with the item (the leak check of the sanitizer build)
    item->default_chunk = new TavixRTChunk(session.get(), item);
    // Deleting the chunk must itself clear the item's pointer, or the item's destructor would meet
    // a dangling one.
    delete item->default_chunk;
    EXPECT_EQ(item->default_chunk, nullptr);
    delete item;
    EXPECT_EQ(session->chunk_list, nullptr);
}
