// An item of a note in a scratch database to import pages into (the chunk engine's
// fixture), with a scratch folder of its own for the files an import reads or writes; the
// parser's options, which a load leaves set, are as they were after each test.
#pragma once

#include <string>

#include "import/html/parser.h"
#include "support/scratch_env.h"
#include "toolkit/chunk/engine_fixture.h"
#include "tools/cddecode/validity.h"

class EngineImportTest : public enginetest::EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        options_ = gLumbrixOptions;
    }
    void TearDown() override {
        gLumbrixOptions = options_;  // a load's options outlive it
        EngineTest::TearDown();
    }

    // Imports the page in memory into a new "Body" of the note, in place of the one it had,
    // and writes it back; the import's status. A body imported is valid rich text, whatever
    // else the test looks at.
    STATUS ImportBody(const std::string &html) {
        delete item;
        NSFItemDelete(note, "Body", 4);
        item = new TavixRTItem(session.get());
        const STATUS created = item->CreateBackend(note, "Body", 1);
        if (created) return created;
        const STATUS status = item->default_chunk->AppendHTML("IN", html.c_str(), nullptr);
        item->Commit();
        if (!status) {
            EXPECT_EQ(cddecode::NoteItemProblems(note, "Body"), "") << html;
        }
        return status;
    }

    zvtest::ScratchEnv env;
    lumbrix_options options_{};
};
