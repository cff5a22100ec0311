// Paragraph consolidation: which referenced definitions render alike, the caps of the
// collection and of the hide-when list, and the space-saving rewrite of the ids.
#include <algorithm>
#include <functional>
#include <memory>

#include "engine_fixture.h"
#include "toolkit/chunk/paragraph_consolidation.h"
#include "toolkit/session/render_options.h"

using namespace enginetest;
using zvtest::RecordBuilder;

namespace {

CDPABDEFEXT Plain(WORD id) {
    CDPABDEFEXT p{};
    p.PABID = id;
    p.LeftMargin = p.FirstLineLeftMargin = 1440;
    p.Tab[0] = 720;
    return p;
}

class Consolidation : public EngineTest {
protected:
    void TearDown() override {
        session->ResetXMLProperties(&block);
        EngineTest::TearDown();
    }
    // Loads the body and runs the consolidation over it.
    STATUS Consolidate(const RecordBuilder &b, DWORD htmlFlags = 0) {
        Bind(b);
        item->priv->current_body = StoreItemsAndRecords(item, 0, 0, nullptr, 0, 0, 0, nullptr);
        context = std::make_unique<chunk_context>();
        context->session = session.get();
        context->chunk = item->default_chunk;
        block.html_flags = htmlFlags;
        return ConsolidateParagraphForXML(context.get(), &block);
    }
    // The representative an id maps to (the id itself when not mapped).
    WORD MappedTo(WORD id) const {
        for (WORD i = 0; i < block.pabid_count; ++i)
            if (block.pabid_old[i] == id) return block.pabid_new[i];
        return id;
    }

    xml_properties block{};
    std::unique_ptr<chunk_context> context;
};

// Q (id 1) then P (id 2), each referenced once.
RecordBuilder Pair(const CDPABDEFEXT &q, const CDPABDEFEXT &p, WORD length = CDPABDEFINITION_EXT_SIZE) {
    RecordBuilder b;
    b.PabDefinition(q, length).PabReference(1).Text("q").Paragraph().PabDefinition(p, length).PabReference(2).Text("p");
    return b;
}

struct AlikeCase {
    const char *name;
    std::function<void(CDPABDEFEXT &q, CDPABDEFEXT &p)> shape;
    DWORD htmlFlags;
    bool alike;
};

TEST_F(Consolidation, DefinitionsGroupWhenTheyRenderAlike) {
    const AlikeCase cases[] = {
        {"only tabs differ", [](auto &, auto &p) { p.Tabs = 2, p.Tab[0] = 100, p.Tab[1] = 900; }, 0, true},
        {"bullets stay apart", [](auto &q, auto &p) { q.Flags = p.Flags = PABFLAG_BULLET; }, 0, false},
        {"hide-when formula", [](auto &q, auto &p) { q.Flags = p.Flags = PABFLAG_HIDE_IF; }, 0, false},
        {"hide bit, hidden formulas not respected", [](auto &, auto &p) { p.Flags = PABFLAG_HIDE_PRINT; }, 0, true},
        {"hide bit, hidden formulas respected", [](auto &, auto &p) { p.Flags = PABFLAG_HIDE_PRINT; },
         XHTML_HIDDEN_FORMULAS, false},
        {"left 0 and 1440, one takes the default",
         [](auto &, auto &p) { p.LeftMargin = 0, p.Flags2 = PABFLAG2_LM_DEFAULT; }, 0, true},
        {"left 720 by default and 1440", [](auto &, auto &p) { p.LeftMargin = 720, p.Flags2 = PABFLAG2_LM_DEFAULT; },
         0, true},
        {"left 720 and 1440 by default",
         [](auto &q, auto &p) { p.LeftMargin = 720, q.Flags2 = p.Flags2 = PABFLAG2_LM_DEFAULT, p.Flags2 = 0; }, 0,
         false},
        {"right percent 100 and 0",
         [](auto &q, auto &p) { q.Flags2 = p.Flags2 = PABFLAG2_RM_PERCENT, p.RightMarginPercent = 100; }, 0, true},
        {"right percent 50 and 100",
         [](auto &q, auto &p) {
             q.Flags2 = p.Flags2 = PABFLAG2_RM_PERCENT, q.RightMarginPercent = 100, p.RightMarginPercent = 50;
         },
         0, false},
        {"justification", [](auto &, auto &p) { p.JustifyMode = JUSTIFY_CENTER; }, 0, false},
        {"page break before", [](auto &, auto &p) { p.Flags = PABFLAG_PAGINATE_BEFORE; }, 0, false},
    };
    for (const AlikeCase &c : cases) {
        SCOPED_TRACE(c.name);
        CDPABDEFEXT q = Plain(1), p = Plain(2);
        c.shape(q, p);
        ASSERT_EQ(Consolidate(Pair(q, p), c.htmlFlags), 0);
        EXPECT_EQ(block.pabdef_count, 2);
        EXPECT_EQ(block.pabid_count, 2);
        EXPECT_EQ(MappedTo(1), 1);
        EXPECT_EQ(MappedTo(2), c.alike ? 1 : 2);
        EXPECT_EQ(block.hide_formula_count, 0);
        session->ResetXMLProperties(&block);
        delete item;
        item = nullptr;
        NSFItemDelete(note, "Body", 4);
    }
}

TEST_F(Consolidation, AHideWhenRecordKeepsItsDefinitionApartAndUnreferencedOnesAreLeftOut) {
    RecordBuilder b = Pair(Plain(1), Plain(2));
    CDPABHIDE hide{};
    hide.PABID = 2;
    b.Add(SIG_CD_PABHIDE, hide);
    b.PabDefinition(9);  // referenced by nothing after it
    ASSERT_EQ(Consolidate(b), 0);
    EXPECT_EQ(block.pabdef_count, 2);
    EXPECT_EQ(MappedTo(2), 2);
    EXPECT_EQ(MappedTo(9), 9);

    session->ResetXMLProperties(&block);
    delete item;
    NSFItemDelete(note, "Body", 4);
    RecordBuilder none;
    none.PabReference(3).PabDefinition(3).Text("referenced only before");
    ASSERT_EQ(Consolidate(none), 0);
    EXPECT_EQ(block.pabdef_nodes, nullptr);
    EXPECT_EQ(block.pabid_count, 0);
}

// Of an id defined twice only the first definition is listed, when a reference comes after
// it; the list stays in item order whichever id is referenced first.
TEST_F(Consolidation, OnlyTheFirstDefinitionOfAnIdIsListedWhenAReferenceFollowsIt) {
    CDPABDEFEXT wide = Plain(1);
    wide.RightMargin = 9000;
    RecordBuilder b;
    b.PabDefinition(Plain(5)).PabDefinition(Plain(1)).PabReference(1).Text("x").PabDefinition(wide);
    b.PabReference(1).PabDefinition(Plain(7)).PabReference(5).PabDefinition(Plain(5)).Text("y");
    ASSERT_EQ(Consolidate(b), 0);
    ASSERT_EQ(block.pabdef_count, 2);
    const auto *nodes = static_cast<record_storage **>(block.pabdef_nodes);
    EXPECT_EQ(nodes[0]->sequence, 1u);  // the first 5
    EXPECT_EQ(nodes[1]->sequence, 2u);  // the first 1, not the wide one
    EXPECT_EQ(MappedTo(1), 5);
    EXPECT_EQ(MappedTo(7), 7);  // referenced by nothing after it
}

TEST(ParagraphIdMap, IdsAtBothEndsMapAndOthersStayThemselves) {
    const WORD from[] = {0, 7, 300, 65535}, to[] = {9, 0, 7, 1};
    const std::pair<WORD, WORD> cases[] = {{0, 9}, {7, 0}, {300, 7}, {65535, 1}, {1, 1}, {8, 8}, {65534, 65534}};
    for (const auto &[id, mapped] : cases) {
        EXPECT_EQ(MappedParagraphId(from, to, 4, id), mapped) << id;
        EXPECT_EQ(MappedParagraphId(nullptr, nullptr, 0, id), id);
    }
    EXPECT_EQ(MappedParagraphId(from, to, 0, 0), 0);  // no pairs
}

TEST_F(Consolidation, TheCollectionAndTheHideListAreCapped) {
    RecordBuilder b;
    for (WORD id = 1; id <= 2050; ++id) {
        CDPABDEFEXT p = Plain(id);
        p.JustifyMode = id % 2 ? JUSTIFY_LEFT : JUSTIFY_RIGHT;
        b.PabDefinition(p, CDPABDEFINITION_SIZE).PabReference(id);
    }
    for (WORD id = 1; id <= 600; ++id) {
        CDPABHIDE hide{};
        hide.PABID = static_cast<WORD>(id * 2);  // even ids: the right-justified ones
        b.Add(SIG_CD_PABHIDE, hide);
    }
    b.Text("x");
    ASSERT_EQ(Consolidate(b), 0);
    EXPECT_EQ(block.pabdef_count, CONSOLIDATE_MAX_DEFINITIONS);
    EXPECT_EQ(block.pabid_count, CONSOLIDATE_MAX_DEFINITIONS);
    EXPECT_EQ(MappedTo(2049), 2049);            // past the cap: kept as it is
    EXPECT_EQ(MappedTo(3), 1);                  // odd ids group with the first
    EXPECT_EQ(MappedTo(4), 4);                  // an even id among the first 511 hide ids stays apart
    EXPECT_EQ(MappedTo(2 * 520), 2 * 512);      // past the hide cap: grouped with the first one past it
    // The pairs are ordered for the binary search, which agrees with them on every id.
    EXPECT_TRUE(std::is_sorted(block.pabid_old, block.pabid_old + block.pabid_count));
    for (DWORD id = 0; id <= 0xFFFF; ++id)
        ASSERT_EQ(MappedParagraphId(block.pabid_old, block.pabid_new, block.pabid_count, WORD(id)), MappedTo(WORD(id)))
            << id;
}

TEST_F(Consolidation, TheSpaceVariantPointsEveryReferenceAtTheFirstAlikeDefinition) {
    RecordBuilder b = Pair(Plain(1), Plain(2));
    CDPABHIDE hide{};
    hide.PABID = 2;
    CDPABFORMULAREF formula{};
    formula.SourcePABID = 2;
    formula.DestPABID = 2;
    CDSTYLENAME style{};
    style.PABID = 2;
    b.Add(SIG_CD_PABHIDE, hide).Add(SIG_CD_PABFORMULAREF, formula).Add(SIG_CD_STYLENAME, style).PabReference(2);
    ASSERT_EQ(Consolidate(b), 0);
    ASSERT_EQ(ConsolidateParagraphForSpace(context.get()), 0);
    std::vector<WORD> ids;
    for (record_storage *n = item->priv->current_body->head; n; n = n->next) {
        if (n->signature == SIG_CD_TEXT || n->signature == SIG_CD_PARAGRAPH) continue;
        const WORD at = n->signature == SIG_CD_PABREFERENCE ? 2 : n->signature == SIG_CD_STYLENAME ? 8 : 4;
        WORD id = 0;
        std::memcpy(&id, n->data + at, 2);
        ids.push_back(id);
        if (n->signature == SIG_CD_PABFORMULAREF) {
            std::memcpy(&id, n->data + 2, 2);
            ids.push_back(id);
        }
    }
    // Definitions keep their ids; everything else points at definition 1.
    EXPECT_EQ(ids, (std::vector<WORD>{1, 1, 2, 1, 1, 1, 1, 1, 1}));
}

}  // namespace
