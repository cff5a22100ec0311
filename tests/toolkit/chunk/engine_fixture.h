// A note in a scratch database whose "Body" is built by the record builder, an item bound
// to it, and a recorder of the action frames the walk calls (installed on a code whose own
// work is only the walk).
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "support/record_builder.h"
#include "support/scratch_env.h"
#include "toolkit/api/rtchunk.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/chunk/chunk_actions.h"
#include "toolkit/chunk/chunk_engine.h"
#include "toolkit/records/body_context.h"
#include "toolkit/session/pool.h"
#include "tools/cddecode/cddecode.h"
#include "zvp/database.h"
#include "zvp/item.h"
#include "zvp/memory.h"
#include "zvp/note.h"
#include "zvp/status.h"
#include "zvp/testhooks.h"

namespace enginetest {

// Walk-only codes the tests hang their recording hooks on.
constexpr WORD kReadOnlyCode = 74;
constexpr WORD kRewriteCode = 2824;

// One frame call: 'S' start, 'R' record, 'E' stop; the record number and signature.
struct Call {
    char kind;
    DWORD record;
    WORD signature;
    bool operator==(const Call &o) const {
        return kind == o.kind && record == o.record && signature == o.signature;
    }
};
inline std::ostream &operator<<(std::ostream &os, const Call &c) {
    return os << c.kind << c.record << ":" << std::hex << c.signature << std::dec;
}

inline std::vector<Call> gCalls;
inline std::vector<WORD> gDropped;  // signatures the recording record hook drops

inline STATUS RecordStart(chunk_context *c, chunk_record *r) {
    gCalls.push_back({'S', c->record_number, r->signature});
    return 0;
}
inline STATUS RecordRecord(chunk_context *c, chunk_record *r) {
    gCalls.push_back({'R', c->record_number, r->signature});
    for (WORD s : gDropped)
        if (s == r->signature) r->length = 0;
    return 0;
}
inline STATUS RecordStop(chunk_context *c, chunk_record *r) {
    gCalls.push_back({'E', c->record_number, r->signature});
    return 0;
}
inline const chunk_action_hooks kRecorder = {nullptr, RecordStart, RecordRecord, RecordStop};

// Puts hooks on a code for the length of a scope.
class HookScope {
public:
    HookScope(WORD code, const chunk_action_hooks *hooks) : code_(code), previous_(SetChunkActionHooks(code, hooks)) {
        gCalls.clear();
        gDropped.clear();
    }
    ~HookScope() { SetChunkActionHooks(code_, previous_); }

private:
    WORD code_;
    const chunk_action_hooks *previous_;
};

class EngineTest : public ::testing::Test {
protected:
    EngineTest() : session(std::make_unique<ZADLsiSession>()) { session->InitializeProduct(); }
    void SetUp() override {
        ASSERT_EQ(NSFDbCreate("engine.nsf"), NOERROR);
        ASSERT_EQ(NSFDbOpen("engine.nsf", &db), NOERROR);
        ASSERT_EQ(NSFNoteCreate(db, &note), NOERROR);
    }
    void TearDown() override {
        delete item;
        if (note) NSFNoteClose(note);
        if (db) NSFDbClose(db);
    }

    // Appends the builder's records to a note as composite items of the name.
    static void Put(NOTEHANDLE n, const char *name, const zvtest::RecordBuilder &b) {
        for (const auto &v : b.Items())
            NSFItemAppend(n, 0, name, static_cast<WORD>(std::strlen(name)), TYPE_COMPOSITE, v.data() + 2,
                          static_cast<DWORD>(v.size() - 2));
    }

    // Writes the builder's records as the note's "Body" and binds a new item to it.
    void Bind(const zvtest::RecordBuilder &builder, size_t maxValue = 65406) {
        for (const auto &v : builder.Items(maxValue))
            ASSERT_EQ(NSFItemAppend(note, 0, "Body", 4, TYPE_COMPOSITE, v.data() + 2, static_cast<DWORD>(v.size() - 2)),
                      NOERROR);
        item = new TavixRTItem(session.get());
        ASSERT_EQ(item->ConnectBackend(note, "Body", 0), NOERROR);
        ASSERT_TRUE(item->IsConnected);
    }

    // Binds an item to a "Body" of one paragraph of text.
    void BindParagraph(std::string_view text) {
        zvtest::RecordBuilder b;
        b.PabDefinition(1).PabReference(1).Text(text);
        Bind(b);
    }

    // The stored "Body" as decoded text, one line per record (type words dropped); of
    // another note when one is given.
    std::string Decoded(const char *name = "Body", NOTEHANDLE from = 0) {
        const NOTEHANDLE note = from ? from : this->note;
        std::string out;
        BLOCKID id{}, value{};
        DWORD length = 0;
        const WORD n = static_cast<WORD>(std::strlen(name));
        STATUS s = NSFItemInfo(note, name, n, &id, nullptr, &value, &length);
        while (s == NOERROR) {
            auto *p = static_cast<BYTE *>(OSLockObject(value.pool)) + value.block;
            out += cddecode::DecodeCompositeValue(p, length);
            OSUnlockObject(value.pool);
            s = NSFItemInfoNext(note, id, name, n, &id, nullptr, &value, &length);
        }
        return out;
    }

    // The stored "Body" record by record: the record's name and its decoded line.
    std::vector<std::pair<std::string, std::string>> DecodedRecords(const char *name = "Body") {
        std::vector<std::pair<std::string, std::string>> out;
        std::istringstream in(Decoded(name));
        for (std::string line; std::getline(in, line);) {
            std::istringstream words(line);
            std::string offset, record;
            words >> offset >> record;
            out.emplace_back(record, line);
        }
        return out;
    }

    // The signatures of the stored "Body", in order.
    std::vector<WORD> StoredSignatures() {
        std::vector<WORD> out;
        body_context *body = StoreItemsAndRecords(item, 0, 0, nullptr, 0, 0, 0, nullptr);
        for (record_storage *n = GetNextCDRecord(body, nullptr); n; n = GetNextCDRecord(body, n))
            out.push_back(n->signature);
        CleanupBodyContext(session.get(), body);
        TavixDeallocatePtr(session.get(), body);
        return out;
    }

    // Runs a code over a chunk of the definition; the chunk is deleted afterwards.
    STATUS Run(const char *definition, WORD code = kReadOnlyCode, const char *extra = nullptr) {
        TavixRTChunk *chunk = item->DefineChunk(definition);
        EXPECT_NE(chunk, nullptr) << definition;
        if (!chunk) return 0xFFFF;
        const STATUS status = chunk->AlterRichText(code, 0, 0, 0, 0, nullptr, nullptr, extra, nullptr);
        delete chunk;
        return status;
    }

    zvtest::ScratchEnv env;
    std::unique_ptr<ZADLsiSession> session;
    DBHANDLE db = 0;
    NOTEHANDLE note = 0;
    TavixRTItem *item = nullptr;
};

// The value after " key" in a decoded record line, up to the next blank ("" when absent).
inline std::string DecodedField(const std::string &line, const std::string &key) {
    const size_t at = line.find(" " + key);
    if (at == std::string::npos) return "";
    const size_t from = at + key.size() + 1;
    return line.substr(from, line.find(' ', from) - from);
}

// A doclink whose parts come from one seed.
inline NOTELINK Link(DWORD seed) { return zvtest::MakeNoteLink(seed, seed + 1, seed + 2); }

}  // namespace enginetest
