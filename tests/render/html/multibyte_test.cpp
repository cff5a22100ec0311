#include "render/html/multibyte.h"

#include <gtest/gtest.h>

#include <string>

#include "toolkit/records/field_loads.h"
#include "toolkit/records/records_fixture.h"
#include "toolkit/session/pool.h"
#include "zvp/charset.h"

namespace {

class MultibyteDetection : public BodyTest {
protected:
    static std::string Lmbcs(const std::string &utf8) {
        char out[1024];
        return std::string(out, OSTranslate(OS_TRANSLATE_NATIVE_TO_LMBCS, utf8.data(),
                                            static_cast<WORD>(utf8.size()), out, sizeof out));
    }
    // Loads a body of one text record per text, in place of the one loaded before.
    void Body(const std::vector<std::string> &texts) {
        if (body_context *old = item->priv->current_body) {
            CleanupBodyContext(session.get(), old);
            TavixDeallocatePtr(session.get(), old);
            item->priv->current_body = nullptr;
            NSFItemDelete(note, "Body", 4);
        }
        zvtest::RecordBuilder b;
        b.PabDefinition(1).PabReference(1);
        for (const std::string &t : texts) b.Text(t);
        b.Paragraph();
        AppendValues(b.Items());
        ASSERT_NE(Load(), nullptr);
    }
    int Detect(const std::vector<std::string> &texts, int strict = 0) {
        Body(texts);
        return DetectedMultibyteCharactersFromCDRecords(item, strict);
    }
};

TEST_F(MultibyteDetection, FiveNonWesternCharactersOrOneInStrictMode) {
    const std::string four = Lmbcs("日本語の"), five = Lmbcs("日本語の本");
    ASSERT_EQ(four.size(), 12u);  // group 0x10: three bytes each
    EXPECT_EQ(Detect({four}), 0);
    EXPECT_EQ(Detect({four, "x" + Lmbcs("字")}), 1);  // counted over all records
    EXPECT_EQ(Detect({five}), 1);
    EXPECT_EQ(Detect({"ab" + Lmbcs("日")}, 1), 1);
}

TEST_F(MultibyteDetection, WesternGreekAndUnicodeGroupsDoNotCount) {
    EXPECT_EQ(Detect({Lmbcs("éèêëàâ αβγδεζ €€€€€ ‘’“”–—")}), 0);
    EXPECT_EQ(Detect({Lmbcs("αβγδεζ")}, 1), 0);
}

TEST_F(MultibyteDetection, OnlyTheSampleIsExamined) {
    const std::string five = Lmbcs("日本語の本");
    EXPECT_EQ(Detect({std::string(192, 'a') + five}), 0);    // past the first 192 text bytes
    EXPECT_EQ(Detect({std::string(188, 'a') + five}), 0);    // only the first still fits
    EXPECT_EQ(Detect({std::string(188, 'a') + five}, 1), 1);
    std::vector<std::string> fifty(50, "a");
    fifty.push_back(five);
    EXPECT_EQ(Detect(fifty), 0);                              // the 51st text record
    std::vector<std::string> empties(60, "");
    empties.push_back(five);
    EXPECT_EQ(Detect(empties), 1);                            // empty records do not count
}

TEST_F(MultibyteDetection, NoItemOrNoFieldGivesNo) {
    EXPECT_EQ(DetectedMultibyteCharactersFromCDRecords(nullptr, 1), 0);
    EXPECT_EQ(DetectedMultibyteCharactersFromCDRecords(item, 1), 0);
}

// The drivers may ask before anything is loaded: the test loads the field it is bound to
// as the item's body, which the render then goes on with (one load for both). An item that
// keeps its records between operations gets them for the test alone.
TEST_F(MultibyteDetection, AFieldNotLoadedYetIsLoadedOnceAsTheItemsBody) {
    zvtest::RecordBuilder b;
    b.PabDefinition(1).PabReference(1).Text(Lmbcs("Привет")).Paragraph();
    AppendValues(b.Items());
    ASSERT_EQ(item->priv->current_body, nullptr);
    const DWORD before = FieldLoadsCounted();
    EXPECT_EQ(DetectedMultibyteCharactersFromCDRecords(item, 1), 1);
    EXPECT_NE(item->priv->current_body, nullptr);
    EXPECT_EQ(DetectedMultibyteCharactersFromCDRecords(item, 1), 1);
    EXPECT_EQ(FieldLoadsCounted() - before, 1u);

    CleanupBodyContext(session.get(), item->priv->current_body);
    TavixDeallocatePtr(session.get(), item->priv->current_body);
    item->priv->current_body = nullptr;
    item->CacheRecords = 1;
    EXPECT_EQ(DetectedMultibyteCharactersFromCDRecords(item, 1), 1);
    EXPECT_EQ(item->priv->current_body, nullptr);
}

}  // namespace
