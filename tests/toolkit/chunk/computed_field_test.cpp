// A form field's value for a document as text: stored items, computed and default
// formulas (an empty result giving way to a stored item, stored results with their
// flags), list separators, numbers and dates by the field's formats, and ranges.
#include <cstring>
#include <memory>
#include <string>

#include "scan_fixture.h"
#include "toolkit/chunk/computed_field.h"
#include "zvp/formula.h"
#include "zvp/time.h"

using namespace scantest;

namespace {

constexpr WORD kComputed = 0x0100, kEditable = 0x0002, kNames = 0x0004;

class FieldValues : public ScanTest {
protected:
    void SetUp() override {
        ScanTest::SetUp();
        context = std::make_unique<chunk_context>();
        context->session = session.get();
    }
    // A FIELD node of the name with a compiled default-value formula (empty: none).
    void MakeField(const std::string &name, WORD type, WORD flags, const std::string &formula = "",
                   WORD delimiter = 0, BYTE numberFormat = 0) {
        std::string compiled;
        if (!formula.empty()) {
            FORMULAHANDLE handle = NULLHANDLE;
            WORD length = 0;
            ASSERT_EQ(NSFFormulaCompile(nullptr, 0, formula.c_str(), static_cast<WORD>(formula.size()), &handle,
                                        &length, nullptr, nullptr, nullptr, nullptr, nullptr),
                      NOERROR);
            compiled.assign(static_cast<const char *>(OSLockObject(handle)), length);
            OSUnlockObject(handle);
            OSMemFree(handle);
        }
        CDFIELD f{};
        f.Header = {SIG_CD_FIELD, 0};
        f.Flags = flags;
        f.DataType = type;
        f.ListDelim = delimiter;
        f.NumberFormat.Format = numberFormat;
        f.DVLength = static_cast<WORD>(compiled.size());
        f.NameLength = static_cast<WORD>(name.size());
        record.assign(reinterpret_cast<const BYTE *>(&f), reinterpret_cast<const BYTE *>(&f) + sizeof f);
        record.insert(record.end(), compiled.begin(), compiled.end());
        record.insert(record.end(), name.begin(), name.end());
        node.signature = SIG_CD_FIELD;
        node.data = record.data();
        node.length = static_cast<DWORD>(record.size());
    }
    std::string Value(int store = 1, const record_storage *ext2 = nullptr) {
        EXPECT_EQ(ComputeFieldValueToFormulaString(context.get(), note, &node, nullptr, ext2, nullptr, store),
                  NOERROR);
        return std::string(session->text_buffer, session->text_length);
    }
    std::unique_ptr<chunk_context> context;
    std::vector<BYTE> record;
    record_storage node;
};

TEST_F(FieldValues, WithoutAFieldNothingChanges) {
    session->text_length = 5;
    EXPECT_EQ(ComputeFieldValueToFormulaString(context.get(), note, nullptr, nullptr, nullptr, nullptr, 1), 257);
    EXPECT_EQ(session->text_length, 5);
}

TEST_F(FieldValues, AComputedFieldStoresItsResultWithItsFlags) {
    MakeField("Who", TYPE_TEXT, kComputed | kNames, "\"Ann\" + \"e\"");
    EXPECT_EQ(Value(), "Anne");
    WORD flags = 0;
    BLOCKID item{};
    ASSERT_EQ(NSFItemInfo(note, "Who", 3, &item, nullptr, nullptr, nullptr), NOERROR);
    ASSERT_EQ(NSFItemQuery(note, item, nullptr, 0, nullptr, &flags, nullptr, nullptr, nullptr), NOERROR);
    EXPECT_EQ(flags & (ITEM_SUMMARY | ITEM_NAMES), ITEM_SUMMARY | ITEM_NAMES);
    // From now on the stored item is the value.
    MakeField("Who", TYPE_TEXT, kComputed | kNames, "\"Bob\"");
    EXPECT_EQ(Value(), "Anne");
}

TEST_F(FieldValues, AnEmptyResultGivesWayToTheStoredItem) {
    AppendText("Topic", "stored");
    // The item is taken first; without it the empty result would be shown.
    MakeField("Topic", TYPE_TEXT, kComputed, "\"\"");
    EXPECT_EQ(Value(), "stored");
    MakeField("Other", TYPE_TEXT, kComputed, "\"\"");
    EXPECT_EQ(Value(0), "");
    EXPECT_NE(NSFItemInfo(note, "Other", 5, nullptr, nullptr, nullptr, nullptr), NOERROR);
}

TEST_F(FieldValues, AnEditableFieldShowsItsItemElseItsDefault) {
    MakeField("Title", TYPE_TEXT, kEditable, "\"default\"");
    EXPECT_EQ(Value(0), "default");
    AppendText("Title", "typed");
    EXPECT_EQ(Value(0), "typed");
}

TEST_F(FieldValues, ListsJoinWithTheFieldsSeparator) {
    const struct {
        WORD delimiter;
        std::string joined;
    } cases[] = {
        {0x1000, "a b"}, {0x2000, "a,b"}, {0x3000, "a;b"}, {0x4000, std::string("a\0b", 3)},
        {0x5000, std::string("a\0b", 3)}, {0x0000, "a;b"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.delimiter);
        MakeField("L", TYPE_TEXT_LIST, kComputed, "\"a\" : \"b\"", c.delimiter);
        EXPECT_EQ(Value(0), c.joined);
    }
}

TEST_F(FieldValues, NumbersRangesAndDatesFollowTheFieldsFormats) {
    MakeField("N", TYPE_NUMBER, kComputed, "1.5", 0x2000);
    EXPECT_EQ(Value(0), "1.5");
    MakeField("R", TYPE_NUMBER, kComputed, "1 : 2 : 3", 0x2000);
    EXPECT_EQ(Value(0), "1,2,3");
    MakeField("D", TYPE_TIME, kComputed, "@Date(2024; 3; 5)");
    const std::string plain = Value(0);
    EXPECT_NE(plain.find("03-05"), std::string::npos) << plain;

    // A second extended record that asks for the user's settings leaves the field's own
    // format; one with a format of its own is used.
    CDEXT2FIELD ext{};
    ext.Header = {SIG_CD_EXT2FIELD, sizeof ext};
    ext.DateTimeFlags2 = INTL_TD_USE_PREFERENCES;
    ext.DateShow = 9;  // the year alone
    record_storage extNode;
    extNode.signature = SIG_CD_EXT2FIELD;
    extNode.data = reinterpret_cast<BYTE *>(&ext);
    extNode.length = sizeof ext;
    EXPECT_EQ(Value(0, &extNode), plain);
    ext.DateTimeFlags2 = 0;
    ext.DateTimePreference = 1;
    EXPECT_EQ(Value(0, &extNode), "2024");
}

}  // namespace
