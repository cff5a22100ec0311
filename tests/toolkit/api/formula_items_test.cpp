// Items the rich-text item writes beside its body: formula items, the print header and
// footer, the web-editor hook and the body of a file resource of any size.
#include <string>
#include <vector>

#include "toolkit/chunk/engine_fixture.h"
#include "toolkit/chunk/stored_scan.h"
#include "zvp/formula.h"
#include "zvp/ods.h"

using namespace enginetest;

namespace {

// The tests write through the bound item and read the stored values back from the note itself,
// byte by byte, so they check the format on disk and not just what the item's own getters return.
class FormulaItems : public EngineTest {
protected:
    // The base must be set up first, because binding the paragraph needs the database and session
    // it prepares.
    void SetUp() override {
        EngineTest::SetUp();
        BindParagraph("body");
    }
    // Every value of the name (type words dropped), in item order.
    std::vector<std::string> Values(const char *name, WORD *type = nullptr) {
        std::vector<std::string> out;
        BLOCKID id{}, value{};
        DWORD length = 0;
        const WORD n = static_cast<WORD>(std::strlen(name));
        STATUS s = NSFItemInfo(note, name, n, &id, type, &value, &length);
        while (s == NOERROR) {
            const auto *p = static_cast<const char *>(OSLockObject(value.pool)) + value.block;
            // The length counts the two-byte type word, so both the start and the length move by
            // 2. The bytes are copied before the block is unlocked, since the pointer is not valid
            // afterwards.
            out.emplace_back(p + 2, length - 2);
            OSUnlockObject(value.pool);
            // The current id goes in by value as the place to continue from and is overwritten
            // with the next one. No type is asked for here, so the caller's type is that of the
            // first value.
            s = NSFItemInfoNext(note, id, name, n, &id, nullptr, &value, &length);
        }
        return out;
    }
    std::string Formula(const char *name) {
        // The getter must end the buffer with a NUL and return the length of the text even when
        // there is no formula; the check below would otherwise run strlen over uninitialised
        // bytes.
        char buffer[4096];
        const WORD length = item->GetFormulaItem(name, buffer, sizeof buffer);
        EXPECT_EQ(length, std::strlen(buffer));
        return buffer;
    }
};

WORD Word(const std::string &bytes, size_t at) {
    // The low byte comes first: 34 12 in hex gives 0x1234. The casts to unsigned char stop bytes
    // from 0x80 up from being sign-extended and spoiling the high byte.
    return static_cast<WORD>(static_cast<unsigned char>(bytes[at]) | static_cast<unsigned char>(bytes[at + 1]) << 8);
}
DWORD Dword(const std::string &bytes, size_t at) { return Word(bytes, at) | static_cast<DWORD>(Word(bytes, at + 2)) << 16; }

TEST_F(FormulaItems, FormulaItemsCompileOrStayAsTheyWere) {
    EXPECT_EQ(item->SetFormulaItem("$WindowTitle", "Subject", 0), NOERROR);  // length 0 removes, present or not
    EXPECT_EQ(item->SetFormulaItem("$WindowTitle", "Subject", 7), NOERROR);
    WORD type = 0;
    ASSERT_EQ(Values("$WindowTitle", &type).size(), 1u);
    EXPECT_EQ(type, TYPE_FORMULA);
    // A compiled formula is stored with an even number of bytes.
    EXPECT_EQ(Values("$WindowTitle")[0].size() % 2, 0u);
    EXPECT_EQ(Formula("$WindowTitle"), "Subject");

    const std::string before = Values("$WindowTitle")[0];
    // An unfinished @If does not compile. The old item must still be there afterwards, so
    // compiling has to come before anything is removed.
    EXPECT_EQ(item->SetFormulaItem("$WindowTitle", "@If(", 4), 257);
    EXPECT_EQ(item->last_error, 20017);
    EXPECT_EQ(Values("$WindowTitle")[0], before);

    char buffer[4] = "abc";
    // The four-byte buffer has room for three characters and the NUL, so "Subject" comes back as
    // "Sub".
    EXPECT_EQ(item->GetFormulaItem("$WindowTitle", buffer, sizeof buffer), 3);  // cut to the buffer
    EXPECT_STREQ(buffer, "Sub");
    EXPECT_EQ(item->SetFormulaItem("$WindowTitle", "", 0), NOERROR);
    EXPECT_TRUE(Values("$WindowTitle").empty());
    // An item that exists but holds text gives the same empty result as one that is missing.
    ASSERT_EQ(NSFItemSetText(note, "Plain", "text", 4), NOERROR);
    EXPECT_EQ(Formula("Plain"), "");
    EXPECT_EQ(Formula("Missing"), "");
}

TEST_F(FormulaItems, HeaderAndFooterRecords) {
    ASSERT_EQ(item->ResetHeaderFooter(1, "Top", FONT_DEFAULT, "Arial"), NOERROR);
    // This footer is replaced by the next call, so only one $Footer may remain; its overlong face
    // name must not make the call fail.
    ASSERT_EQ(item->ResetHeaderFooter(0, "Page", FONT_DEFAULT, "A face name longer than thirty-one"), NOERROR);
    ASSERT_EQ(item->ResetHeaderFooter(0, "Foot", FONT_DEFAULT, "Arial"), NOERROR);
    const WORD fixed = ODSLength(ODS_CDHEADERFOOTER);
    const std::vector<std::string> header = Values("$Header"), footer = Values("$Footer");
    ASSERT_EQ(header.size(), 1u);
    ASSERT_EQ(footer.size(), 1u);
    // "Top" and its NUL make 4 bytes and need no padding. "Foot" and its NUL make 5, so a zero
    // byte brings the value to 6.
    EXPECT_EQ(header[0].size(), fixed + 4u);  // text, NUL: even
    EXPECT_EQ(footer[0].size(), fixed + 6u);  // odd total padded with one zero byte
    EXPECT_EQ(Word(footer[0], 0), SIG_CD_HEADERFOOTER);
    // The length in the record leaves the padding byte out: 5 bytes of text are counted although 6
    // are stored.
    EXPECT_EQ(Word(footer[0], 2), fixed + 5u);
    EXPECT_EQ(static_cast<unsigned char>(footer[0][4]), 0x20);
    EXPECT_STREQ(footer[0].c_str() + 5, "Arial");
    // The explicit length 5 keeps the NUL in the expected string; without it the constructor would
    // stop at "Foot".
    EXPECT_EQ(footer[0].substr(fixed, 5), std::string("Foot\0", 5));
}

TEST_F(FormulaItems, AlternateEditorEventsAndHeadTag) {
    // Only the first 4 characters of the name are used, so the tag below names 'Body'. The null
    // last argument selects the default toolbar set checked there.
    ASSERT_EQ(item->SetupAlternateEditor("ignored", "BodyField", 4, nullptr), NOERROR);
    const std::vector<std::string> code = Values("$HTMLCode");
    ASSERT_EQ(code.size(), 1u);
    const std::string &v = code[0];
    const WORD event = ODSLength(ODS_CDEVENT), blob = ODSLength(ODS_CDBLOBPART), entry = ODSLength(ODS_CDEVENTENTRY);
    // The value holds event, blob part and script twice, then both event entries. The second
    // script has 13 characters and is padded to 14; the first has 26 and needs nothing.
    EXPECT_EQ(v.size(), 2u * event + 2u * blob + 26 + 14 + 2u * entry);
    EXPECT_EQ(Word(v, 0), SIG_CD_EVENT);
    EXPECT_EQ(Word(v, 8), 13);
    EXPECT_EQ(Dword(v, 12), 26u);
    EXPECT_EQ(Word(v, event), SIG_CD_BLOBPART);
    EXPECT_EQ(v.substr(event + blob, 26), "doLoadAlternateEditor() ; ");
    const size_t second = event + blob + 26;
    EXPECT_EQ(Word(v, second + 8), 16);
    EXPECT_EQ(v.substr(second + event + blob, 14), std::string("doSubmit() ; \0", 14));
    // Counting back one entry from the end reaches the second one, whose number must be the 16 of
    // the second event above.
    EXPECT_EQ(Word(v, v.size() - entry + 6), 16);  // the second event entry

    const std::string tag = Formula("$HTMLHeadTag");
    EXPECT_NE(tag.find("new CKeditor( 'Body' )"), std::string::npos);
    EXPECT_NE(tag.find("ToolbarSet  = 'AppsKalvexDefault'"), std::string::npos);
    EXPECT_NE(tag.find("Width            = '100%'"), std::string::npos);

    // Names that could end the formula's strings or the script are refused, nothing written.
    ASSERT_EQ(NSFItemDelete(note, "$HTMLCode", 9), NOERROR);
    EXPECT_EQ(item->SetupAlternateEditor(nullptr, "a'); alert(1", 12, nullptr), 257);
    EXPECT_EQ(item->SetupAlternateEditor(nullptr, "Body", 4, "x\" + @Command"), 257);
    EXPECT_TRUE(Values("$HTMLCode").empty());
}

// The file resource's segments reassembled from its values: the data, the segment sizes.
struct FileResource {
    DWORD size = 0, segments = 0;
    std::string extension, data;
    // Sizes as recorded in each segment, without the padding byte.
    std::vector<WORD> dataSizes;
};
FileResource ReadBack(const std::vector<std::string> &values) {
    FileResource out;
    const WORD headerFixed = ODSLength(ODS_CDFILEHEADER), segmentFixed = ODSLength(ODS_CDFILESEGMENT);
    for (size_t v = 0; v < values.size(); ++v) {
        const std::string &bytes = values[v];
        size_t at = 0;
        // Only the first value starts with the file header; the others begin directly with a
        // segment, and no segment is split between values.
        if (v == 0) {
            EXPECT_EQ(Word(bytes, 0), SIG_CD_FILEHEADER);
            const WORD extension = Word(bytes, 6);
            out.size = Dword(bytes, 10);
            out.segments = Dword(bytes, 14);
            out.extension = bytes.substr(headerFixed, extension);
            // The extension is padded to an even length: "css" takes 4 bytes, so the first segment
            // starts one byte after its end.
            at = headerFixed + extension + (extension & 1);
        }
        while (at < bytes.size()) {
            EXPECT_EQ(Word(bytes, at), SIG_CD_FILESEGMENT);
            const WORD dataSize = Word(bytes, at + 6), segSize = Word(bytes, at + 8);
            // The record's length counts the data without its padding, while the segment size
            // includes it. One data byte gives a segment size of 2, and the step to the next
            // record has to use that larger size.
            EXPECT_EQ(Dword(bytes, at + 2), segmentFixed + dataSize + 0u);
            EXPECT_EQ(segSize, dataSize + (dataSize & 1));
            out.data += bytes.substr(at + segmentFixed, dataSize);
            out.dataSizes.push_back(dataSize);
            at += segmentFixed + segSize;
        }
    }
    return out;
}

TEST_F(FormulaItems, FileResourceOfAnySize) {
    const struct {
        DWORD size;
        // A segment holds at most 10240 bytes. 200001 bytes fill 19 of them (194560) and leave
        // 5441 for a twentieth; an empty file has a header and no segment.
        size_t segments;
    } cases[] = {{0, 0}, {10240, 1}, {10241, 2}, {200001, 20}};
    for (const auto &c : cases) {
        std::string data(c.size, '\0');
        // Neighbouring bytes differ, so a byte lost or doubled where two segments meet changes the
        // result.
        for (DWORD i = 0; i < c.size; ++i) data[i] = static_cast<char>(i * 7 + 3);
        ASSERT_EQ(item->CreateFileResourceRichTextItemFromBuffer("css", reinterpret_cast<const BYTE *>(data.data()),
                                                                 c.size),
                  NOERROR);
        // Every pass writes to the same Body, so the call must replace the earlier values;
        // leftovers would be read as further segments.
        const std::vector<std::string> values = Values("Body");
        // The type word dropped by Values is added back, because the limit applies to the whole
        // item. The largest case therefore has to be spread over several items.
        for (const std::string &v : values) EXPECT_LE(v.size() + 2, 65406u);
        const FileResource back = ReadBack(values);
        EXPECT_EQ(back.size, c.size);
        EXPECT_EQ(back.segments, c.segments);
        EXPECT_EQ(back.dataSizes.size(), c.segments);
        EXPECT_EQ(back.extension, "css");
        EXPECT_EQ(back.data, data);
        // Starting at -1 shows a size that was never read, which 0 would hide for the empty file.
        double size = -1;
        EXPECT_TRUE(NSFItemGetNumber(note, "$FileSize", &size));
        EXPECT_EQ(size, c.size);
    }
    // The second of two segments: one data byte, segment size 2, a padding byte.
    item->CreateFileResourceRichTextItemFromBuffer("css", reinterpret_cast<const BYTE *>(std::string(10241, 'x').data()),
                                                   10241);
    // Both segments fit into one value, so the first value is the complete resource.
    const std::string value = Values("Body")[0];
    EXPECT_EQ(value.size() % 2, 0u);
    EXPECT_EQ(value.back(), '\0');
    EXPECT_EQ(ReadBack({value}).dataSizes, (std::vector<WORD>{10240, 1}));
}

TEST_F(FormulaItems, ChecksumIsTheFieldsOrEmptyWhenUnbound) {
    // The old text shows that the buffer is really written.
    char buffer[32] = "stale", expected[32];
    EXPECT_EQ(item->CalculateRTItemCRC(buffer, 8, 6), NOERROR);
    ASSERT_EQ(CalculateCRC(note, "Body", expected, 8, 6), NOERROR);
    EXPECT_STREQ(buffer, expected);
    EXPECT_EQ(std::strlen(buffer), 20u);

    TavixRTItem unbound(session.get());
    // An unbound item is no error here, but the buffer must be emptied so that the checksum from
    // the call above is not taken for its own.
    EXPECT_EQ(unbound.CalculateRTItemCRC(buffer, 8, 6), NOERROR);
    EXPECT_STREQ(buffer, "");
}

}  // namespace
