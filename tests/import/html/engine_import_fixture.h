// An item of a note in a scratch database to import pages into (the chunk engine's
// fixture), with a scratch folder of its own for the files an import reads or writes; the
// parser's options, which a load leaves set, are as they were after each test.
#pragma once

#include <memory>
#include <string>

#include "import/html/parser.h"
#include "support/scratch_env.h"
#include "toolkit/api/rtchunk.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/chunk/engine_fixture.h"
#include "toolkit/session/pool.h"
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
    // and writes it back; the import's status. An import that succeeds leaves a valid item.
    STATUS ImportBody(const std::string &html) { return Import("IN", html); }
    // The same with the page read from its file.
    STATUS ImportFile(const std::string &path) { return Import("FILE", path); }

    // The item rendered as HTML (the render's status checked).
    std::string Rendered() {
        auto chunk = std::make_unique<TavixRTChunk>(session.get(), item);
        char *text = chunk->GenerateHTML("", "HTML", "", 0, nullptr, nullptr, nullptr, nullptr, nullptr);
        std::string page = text ? std::string(text, session->text_length) : "";
        TavixDeallocatePtr(session.get(), text);
        EXPECT_EQ(chunk->status, 0);
        return page;
    }

    STATUS Import(const char *kind, const std::string &source) {
        delete item;
        NSFItemDelete(note, "Body", 4);
        item = new TavixRTItem(session.get());
        const STATUS created = item->CreateBackend(note, "Body", 1);
        if (created) return created;
        const STATUS status = item->default_chunk->AppendHTML(kind, source.c_str(), nullptr);
        item->Commit();
        if (status == NOERROR) {
            EXPECT_EQ(cddecode::NoteItemProblems(note, "Body"), "") << Decoded();
        }
        return status;
    }

    zvtest::ScratchEnv env;
    lumbrix_options options_{};
};
