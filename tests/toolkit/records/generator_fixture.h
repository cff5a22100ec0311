// A chunk operation with a chunk and its field record buffers, for the generators that
// read the chunk (event strings, field records, error detail) and the session (action
// data, column table).
#pragma once

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/api/rtchunk.h"
#include "toolkit/records/field_setup.h"
#include "writer_fixture.h"

namespace gentest {

inline WORD Word(const record_storage *n, size_t at) {
    return static_cast<WORD>(n->data[at] | (n->data[at + 1] << 8));
}
inline DWORD Dword(const record_storage *n, size_t at) {
    return Word(n, at) | (static_cast<DWORD>(Word(n, at + 2)) << 16);
}
inline std::string Tail(const record_storage *n, size_t from, size_t length = std::string::npos) {
    const size_t end = std::min<size_t>(n->length, length == std::string::npos ? n->length : from + length);
    return std::string(reinterpret_cast<char *>(n->data) + from, end - from);
}
// BEGIN and END records as 0xDDcc / 0xDEcc with the construct's low byte.
constexpr WORD Begin(WORD construct) { return static_cast<WORD>(SIG_CD_BEGIN << 8 | (construct & 0xFF)); }
constexpr WORD End(WORD construct) { return static_cast<WORD>(SIG_CD_END << 8 | (construct & 0xFF)); }

}  // namespace gentest

class GeneratorTest : public WriterTest {
protected:
    void SetUp() override {
        WriterTest::SetUp();
        chunk.item = item;
        chunk.session = session.get();
        ctx->chunk = &chunk;
        for (auto *slot : {&priv.field_record, &priv.extfield_record, &priv.ext2field_record, &priv.control_record,
                           &priv.idname_record}) {
            buffers.emplace_back(FIELD_RECORD_BUFFER, 0);
            *slot = buffers.back().data();
        }
    }

    void TearDown() override {
        for (char *&text : chunk.event_strings) text = nullptr;  // tests lend texts, as a link append does
        WriterTest::TearDown();
    }

    // The action data a hotspot action leaves in the session.
    void SetAction(std::string_view data) {
        std::memcpy(session->text_buffer + HOTSPOT_ACTION_DATA_OFFSET, data.data(), data.size());
        session->text_length = static_cast<WORD>(data.size());
    }

    // Signatures in order, BEGIN and END shown with their construct (gentest::Begin).
    std::vector<WORD> Constructs() {
        std::vector<WORD> out;
        for (record_storage *n : Out()) {
            const bool bracket = n->signature == SIG_CD_BEGIN || n->signature == SIG_CD_END;
            out.push_back(bracket ? static_cast<WORD>(n->signature << 8 | (gentest::Word(n, 4) & 0xFF))
                                  : n->signature);
        }
        return out;
    }
    // The first output record of a signature after `skip` others of it, or NULL.
    record_storage *Find(WORD signature, int skip = 0) {
        for (record_storage *n : Out())
            if (n->signature == signature && skip-- == 0) return n;
        return nullptr;
    }
    int Count(WORD signature) {
        int count = 0;
        for (record_storage *n : Out()) count += n->signature == signature;
        return count;
    }

    TavixRTChunk chunk{nullptr, nullptr};
    _internal_RTCHUNK &priv = *chunk.priv;
    std::vector<std::vector<BYTE>> buffers;
};
