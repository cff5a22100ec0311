// Design element look-ups: forms.
#include "import/html/design_lookup.h"

#include <gtest/gtest.h>

#include "platform/db_fixture.h"
#include "support/scratch_env.h"

namespace {

TEST(DesignLookup, FormExistsFindsFormsOnly) {
    zvtest::ScratchEnv env;
    zvtest::FixtureDb db(env, "design.nsf");
    const NOTEID memo = db.Design(NOTE_CLASS_FORM, "Memo|Mail", "");
    db.Design(NOTE_CLASS_FORM, "Banner", "U");   // a subform
    db.Design(NOTE_CLASS_FORM, "Home", "W");     // a page
    db.Design(NOTE_CLASS_VIEW, "Letters", "");
    struct Case {
        const char *name;
        NOTEID want;
    } cases[] = {{"Memo", memo},   {"mail", memo},    {"Banner", 0}, {"Home", 0},
                 {"Letters", 0}, {"Nothing", 0},    {nullptr, 0}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name ? k.name : "<null>");
        NOTEID id = 0x55;
        EXPECT_EQ(FormExists(nullptr, db.h(), k.name, &id), k.want ? 1 : 0);
        EXPECT_EQ(id, k.want ? k.want : 0x55u);  // untouched when not found
        EXPECT_EQ(FormExists(nullptr, db.h(), k.name, nullptr), k.want ? 1 : 0);
    }
    EXPECT_EQ(FormExists(nullptr, 0, "Memo", nullptr), 0);
}

}  // namespace
