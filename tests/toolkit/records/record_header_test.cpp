/*
 * Decodes six-byte record headers through GetBodyRecord, which gives back a length and a signature
 * and returns a status. The second byte picks the form: 0xFF means a two-byte length follows, 0x00
 * a four-byte one, and other values are the length itself. The remaining cases cover lengths that
 * are cut and logged, and zeros that end an item.
 */
#include "records_fixture.h"
#include "toolkit/records/body_context.h"
#include "toolkit/session/log_capture.h"

TEST_F(RecordsTest, RecordHeadersDecodeInAllThreeForms) {
    struct Case {
        std::vector<BYTE> bytes;
        DWORD length;
        WORD signature;
    };
    const Case cases[] = {
        {{0x81, 0x0A, 0, 0, 0, 0}, 10, 0x81},                    // byte form: the high byte is the length
        {{0x85, 0xFF, 16, 0, 0, 0}, 16, 0xFF85},                 // word form
        {{0x99, 0x00, 0x00, 0x01, 0, 0}, 256, 0x99},             // long form
        {{0x99, 0x00, 0xE8, 0xFD, 0, 0}, 65000, 0x99},           // above 64,894 but kept
    };
    for (const Case &c : cases) {
        DWORD length = 0;
        WORD signature = 0;
        EXPECT_EQ(GetBodyRecord(c.bytes.data(), &length, &signature), 0);
        EXPECT_EQ(length, c.length);
        EXPECT_EQ(signature, c.signature);
    }
}

TEST_F(RecordsTest, OversizedStoredLengthIsCutAndLogged) {
    LogCapture log;
    // The length is stored low byte first: 70 11 01 00 is 0x00011170. A length this far over is
    // cut to 64,894, less than the 65,000 that passes uncut.
    const BYTE header[6] = {0x99, 0x00, 0x70, 0x11, 0x01, 0x00};  // 70,000
    DWORD length = 0;
    WORD signature = 0;
    EXPECT_EQ(GetBodyRecord(header, &length, &signature), 0);
    EXPECT_EQ(length, 64894u);
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0], "Truncating record of type 153 greater than 64K in size to 64894 bytes ");

    // 65,000 is traced at debug level 2 only.
    const BYTE large[6] = {0x99, 0x00, 0xE8, 0xFD, 0, 0};
    debug_level = 2;
    EXPECT_EQ(GetBodyRecord(large, &length, &signature), 0);
    EXPECT_EQ(log.with("GSBR - Error: record_length=65000 record_type=153").size(), 1u);
}

TEST_F(RecordsTest, ZeroLengthOrSignatureEndsTheItem) {
    // In turn: a word form with length 0, a byte form with signature 0 and length 10, and a long
    // form with signature 0 and length 8.
    for (std::vector<BYTE> bytes : {std::vector<BYTE>{0x85, 0xFF, 0, 0, 0, 0}, std::vector<BYTE>{0x00, 0x0A, 0, 0, 0, 0},
                                    std::vector<BYTE>{0, 0, 8, 0, 0, 0}}) {
        DWORD length = 0;
        WORD signature = 0;
        EXPECT_EQ(GetBodyRecord(bytes.data(), &length, &signature), 546);
    }
}
