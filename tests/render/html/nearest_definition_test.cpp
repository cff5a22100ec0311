// The definition in force at a paragraph reference: whatever order the references are asked
// about in, each answer is the one a walk back from the reference finds.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "render/html/nearest_definition.h"
#include "render_kit.h"
#include "toolkit/chunk/record_view.h"
#include "zvp/cdrecords.h"

namespace {

using zvtest::RecordBuilder;
using zvtest::RenderFixture;
using zvtest::RenderKit;

// The plain walk: the nearest definition of the stored id before the reference.
const record_storage *WalkBack(const record_storage *reference, WORD id) {
    for (const record_storage *r = reference->prev; r; r = r->prev)
        if (r->signature == SIG_CD_PABDEFINITION && NodeWord(r, offsetof(CDPABDEFINITION, PABID)) == id) return r;
    return nullptr;
}

// Ids 1 to 4 referenced in turn, each defined again now and then, one (4) only after its
// first references; references between tables and in their cells.
void Body(RecordBuilder &b) {
    std::mt19937 random(7);
    for (int i = 0; i < 120; ++i) {
        const WORD id = static_cast<WORD>(1 + random() % 4);
        if (random() % 9 == 0 && (id != 4 || i > 30)) b.PabDefinition(id, static_cast<WORD>(random() % 4));
        if (i % 20 == 5) b.TableBegin().TableCell(0, 0, 0, 1440);
        b.PabReference(id).Text("p" + std::to_string(i)).Paragraph();
        if (i % 20 == 9) b.TableEnd();
    }
}

TEST(NearestDefinition, EveryOrderOfQuestionsGetsTheWalksAnswers) {
    RenderKit kit(RenderFixture{"references", Body, {}, {}});
    std::vector<const record_storage *> references;
    for (const record_storage *r : kit.Records())
        if (r->signature == SIG_CD_PABREFERENCE) references.push_back(r);
    ASSERT_EQ(references.size(), 120u);

    std::vector<const record_storage *> reversed(references.rbegin(), references.rend());
    std::vector<const record_storage *> shuffled = references;
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(11));
    // Forward with each asked twice, backwards, shuffled.
    std::vector<const record_storage *> twice;
    for (const record_storage *r : references) twice.insert(twice.end(), {r, r});
    for (const auto *order : {&twice, &reversed, &shuffled}) {
        zvtest::RenderContext r("HTML", "");
        for (const record_storage *reference : *order) {
            const WORD id = NodeWord(reference, offsetof(CDPABREFERENCE, PABID));
            const record_storage *expected = WalkBack(reference, id);
            // No id is mapped here: both ways of comparing give the walk's answer.
            EXPECT_EQ(NearestDefinition(r.ctx(), reference, id, DefinitionId::kStored), expected);
            EXPECT_EQ(NearestDefinition(r.ctx(), reference, id, DefinitionId::kMapped), expected);
        }
    }
}

}  // namespace
