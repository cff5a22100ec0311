/*
 * Checks how output items for a body are opened, stored and cleaned up. CreateBodyItem chains a
 * new segment to the item's output body, StoreBodyItem stamps that segment with the bytes used and
 * the last record, and CleanupBodyItems releases the handles the writer has listed. The writer
 * carries the running position between the calls, while the segments hang off the item.
 */
#include "records_fixture.h"
#include "toolkit/records/writer_context.h"
#include "toolkit/session/pool.h"
#include "zvp/testhooks.h"

TEST_F(BodyTest, OutputBuffersChainInTheItemsOutputBody) {
    auto writer = std::make_unique<writer_context>();
    writer->session = session.get();
    writer->item = item;
    ASSERT_EQ(CreateBodyItem(writer.get()), 0);
    body_context *body = item->priv->output_body;
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(body->output, 1u);
    EXPECT_EQ(body->note, note);
    EXPECT_STREQ(body->item_name, "Body");
    EXPECT_EQ(writer->capacity, BODY_OUTPUT_CAPACITY);
    EXPECT_EQ(body->value_length, BODY_OUTPUT_CAPACITY);
    item_segment *first = body->first_segment;
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->item_index, 0);
    EXPECT_EQ(first->first_record, 1u);
    EXPECT_EQ(first->length, BODY_OUTPUT_CAPACITY);
    // Rich text is saved from the record nodes: the item only counts its bytes.
    EXPECT_EQ(first->buffer, nullptr);
    EXPECT_EQ(writer->start, nullptr);
    EXPECT_EQ(writer->used, 0u);
    EXPECT_EQ(writer->item_open, 1u);

    record_storage last;
    last.sequence = 5;
    // The body borrows this node from the test's stack, so the pointer is cleared again after the
    // store, before the body is used further.
    body->last_node = &last;
    writer->used = 1234;
    EXPECT_EQ(StoreBodyItem(writer.get()), 0);
    EXPECT_EQ(first->length, 1234u);
    EXPECT_EQ(first->last_record, 5u);
    body->last_node = nullptr;

    ASSERT_EQ(CreateBodyItem(writer.get()), 0);
    item_segment *second = first->next;
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(body->current_segment, second);
    EXPECT_EQ(second->item_index, 1);
    // Numbering goes on behind the stored segment: its last record was 5, so this one starts at 5
    // + 1 = 6. With no record in it yet, first and last are equal.
    EXPECT_EQ(second->first_record, 6u);
    EXPECT_EQ(second->last_record, 6u);
    EXPECT_EQ(writer->used, 0u);
    // The item frees its output body and both segments (checked by the pool and the sanitizer).
}

TEST_F(BodyTest, AMimeBodysOutputItemsHaveTheirBuffers) {
    item->priv->container_type = RTITEM_CONTAINER_MIME;
    auto writer = std::make_unique<writer_context>();
    writer->session = session.get();
    writer->item = item;
    ASSERT_EQ(CreateBodyItem(writer.get()), 0);
    item_segment *first = item->priv->output_body->first_segment;
    ASSERT_NE(first, nullptr);
    ASSERT_NE(first->buffer, nullptr);
    EXPECT_EQ(writer->start, first->buffer);
    EXPECT_EQ(item->priv->output_body->buffer, first->buffer);
}

TEST_F(BodyTest, CleaningUpFreesTheListedHandlesFromTheIndexOn) {
    auto writer = std::make_unique<writer_context>();
    DHANDLE kept = 0;
    ASSERT_EQ(OSMemAlloc(0x8000, 16, &kept), 0);
    writer->handles[0].handle = kept;
    for (int i = 1; i < 3; ++i) ASSERT_EQ(OSMemAlloc(0x8000, 16, &writer->handles[i].handle), 0);
    writer->handle_count = 3;
    ASSERT_EQ(OSMemAlloc(0x8000, 16, &writer->handle), 0);
    // The handle is still locked when the clean-up runs, which must release it all the same.
    ASSERT_NE(OSLockObject(writer->handle), nullptr);
    const DWORD live = ZVPTestLiveMemoryHandles();
    EXPECT_EQ(CleanupBodyItems(writer.get(), 1), 0);
    // Three blocks go: handles[1], handles[2] and the writer's own handle.
    EXPECT_EQ(ZVPTestLiveMemoryHandles(), live - 3);
    EXPECT_EQ(writer->handle_count, 0);
    EXPECT_EQ(writer->handle, 0u);
    EXPECT_EQ(OSMemFree(kept), 0);  // handed over before the index: not freed
}
