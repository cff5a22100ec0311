// A session and an unbound rich-text item for record-store tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "support/record_builder.h"
#include "support/scratch_env.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/session/session.h"

class RecordsTest : public ::testing::Test {
protected:
    RecordsTest() : session(std::make_unique<ZADLsiSession>()) {
        session->InitializeProduct();
        item = new TavixRTItem(session.get());
    }
    ~RecordsTest() override {
        delete item;
        debug_level = 0;
    }

    zvtest::ScratchEnv env;
    std::unique_ptr<ZADLsiSession> session;
    TavixRTItem *item;
};

inline zvtest::Bytes AsBytes(const BYTE *data, DWORD length) { return zvtest::Bytes(data, data + length); }
