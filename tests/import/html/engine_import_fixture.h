// An item of a note in a scratch database to import pages into (the chunk engine's
// fixture), with a scratch folder of its own for the files an import reads or writes; the
// parser's options, which a load leaves set, are as they were after each test.
#pragma once

#include "import/html/parser.h"
#include "support/scratch_env.h"
#include "toolkit/chunk/engine_fixture.h"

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

    zvtest::ScratchEnv env;
    lumbrix_options options_{};
};
