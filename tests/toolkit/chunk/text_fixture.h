// Reading back what a text, insertion or count action left: the item's stored records
// (signature, bytes), their texts and fonts, and one operation sent over a fresh chunk.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "toolkit/chunk/engine_fixture.h"

namespace texttest {

struct Stored {
    WORD signature;
    std::vector<BYTE> data;
    std::string Text() const {
        return data.size() > 8 ? std::string(data.begin() + 8, data.end()) : std::string();
    }
    FONTID Font() const {
        FONTID f = 0;
        if (data.size() >= 8) std::memcpy(&f, data.data() + 4, sizeof f);
        return f;
    }
    WORD Word(size_t at) const { return static_cast<WORD>(data[at] | (data[at + 1] << 8)); }
};

class TextTest : public enginetest::EngineTest {
protected:
    // Binds a new item to a "Body" of these records in place of the one there.
    void Rebind(const zvtest::RecordBuilder &builder) {
        delete item;
        item = nullptr;
        while (NSFItemDelete(note, "Body", 4) == NOERROR) {
        }
        Bind(builder);
    }
    // The records of the stored "Body", loaded afresh.
    std::vector<Stored> Records() {
        std::vector<Stored> out;
        body_context *body = StoreItemsAndRecords(item, 0, 0, nullptr, 0, 0, 0, nullptr);
        for (record_storage *n = GetNextCDRecord(body, nullptr); n; n = GetNextCDRecord(body, n))
            out.push_back({n->signature, std::vector<BYTE>(n->data, n->data + n->length)});
        CleanupBodyContext(session.get(), body);
        TavixDeallocatePtr(session.get(), body);
        return out;
    }
    std::vector<Stored> TextRecords() {
        std::vector<Stored> out;
        for (const Stored &r : Records())
            if (r.signature == SIG_CD_TEXT) out.push_back(r);
        return out;
    }
    std::vector<std::string> Texts() {
        std::vector<std::string> out;
        for (const Stored &r : TextRecords()) out.push_back(r.Text());
        return out;
    }
    std::vector<WORD> Signatures() {
        std::vector<WORD> out;
        for (const Stored &r : Records()) out.push_back(r.signature);
        return out;
    }
    // One operation over a chunk of the definition (deleted afterwards); the chunk's status
    // after it goes to *chunkStatus when given.
    STATUS Send(const char *definition, WORD code, DWORD p1 = 0, DWORD p2 = 0, DWORD p3 = 0, DWORD p4 = 0,
                const char *str1 = nullptr, const char *str2 = nullptr, DWORD append = 1) {
        TavixRTChunk *chunk = item->DefineChunk(definition);
        EXPECT_NE(chunk, nullptr) << definition;
        if (!chunk) return 0xFFFF;
        chunk->append = append;
        const STATUS status = chunk->AlterRichText(code, p1, p2, p3, p4, str1, str2, nullptr, nullptr);
        delete chunk;
        return status;
    }
};

inline bool Bold(FONTID font) { return (FONT_ATTRIB(font) & FONT_ATTRIB_BOLD) != 0; }

}  // namespace texttest
