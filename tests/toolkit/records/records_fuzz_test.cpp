// Bounded fuzzing of the record store with hostile stored rich text: random and mutated
// item values are loaded, saved and loaded again. Fixed seeds; meant for the sanitizer
// build, where any read or write out of bounds or any leak fails the run.
#include <random>
#include <string>

#include "support/work_bound.h"
#include "writer_fixture.h"
#include "toolkit/session/log_capture.h"
#include "toolkit/records/canonical.h"
#include "toolkit/session/pool.h"

using zvtest::Bytes;
using zvtest::RecordBuilder;

namespace {

// A body of many record kinds: paragraphs, texts, tables, hotspots, resources, images.
Bytes SeedValue() {
    RecordBuilder b;
    CDPABDEFEXT pab{};
    pab.PABID = 3;
    pab.LeftMargin = 720;
    b.PabDefinition(pab, CDPABDEFINITION_EXT2_SIZE).PabReference(3).Text("alpha").Paragraph();
    b.TableBegin().TableCell(0, 0, 0, 1440).Text("cell").TableCell(0, 1, 1440, 2880).TableEnd().Paragraph();
    b.HotspotBegin(SIG_CD_V4HOTSPOTBEGIN, HOTSPOTREC_TYPE_URL, 0, "http://x/").Text("link").HotspotEnd();
    CDRESOURCE r{};
    r.Type = CDRESOURCE_TYPE_NOTELINK;
    r.Flags = CDRESOURCE_FLAGS_NOTELINKINLINE;
    r.ServerHintLength = 2;
    r.FileHintLength = 3;
    r.Length1 = 4;
    b.Add(SIG_CD_RESOURCE, r, std::string("sv") + "fil" + std::string(40, '\x11') + "name");
    CDRESOURCE named{};
    named.Type = CDRESOURCE_TYPE_NAMEDELEMENT;
    named.Length1 = 3;
    b.Add(SIG_CD_RESOURCE, named, std::string(8, '\x22') + "abc");
    b.Image(zvtest::TinyGif(), 1, 1).Begin(SIG_CD_TEXT).Text("x").End(SIG_CD_TEXT).Color(1, 2, 3);
    b.Text(std::string(301, 'z'));  // odd length
    return b.Items()[0];
}

// Offsets of the records of a value (type word first), by their headers.
std::vector<size_t> RecordOffsets(const Bytes &value) {
    std::vector<size_t> out;
    for (size_t at = 2; at + 6 <= value.size();) {
        out.push_back(at);
        DWORD length = value[at + 1] == 0x00   ? DWORD(value[at + 2] | value[at + 3] << 8 | value[at + 4] << 16)
                       : value[at + 1] == 0xFF ? DWORD(value[at + 2] | value[at + 3] << 8)
                                               : value[at + 1];
        if (length < 2) break;
        at += length + (length & 1);
    }
    return out;
}

class RecordsFuzz : public WriterTest {
protected:
    // Loads the field with the given options, saves it, loads the saved field, and
    // releases everything; the pool must be back where it was.
    // Copies every loaded record through a fresh writer (structural faults let through or
    // not) and saves what it wrote.
    void Rewrite(body_context *body, DWORD options) {
        ctx = std::make_unique<chunk_context>();
        ctx->session = session.get();
        W().session = session.get();
        W().item = item;
        W().note = note;
        W().border_alignment = options & 8;
        allow_save_with_defects = (options & 16) ? 1 : 0;
        for (record_storage *n = body->head; n; n = n->next)
            if (CopyCDUpdated(n->data, n->signature, n->length, &W())) break;
        allow_save_with_defects = 0;
        if (body_context *out = item->priv->output_body) {
            SaveBodyItems(out, item);
            CleanupBodyContext(session.get(), out);
            TavixDeallocatePtr(session.get(), out);
            item->priv->output_body = nullptr;
        }
    }

    void Cycle(DWORD options) {
        auto inUse = [&] {
            DWORD n = 0;
            TavixCheckAllocated(session.get(), nullptr, nullptr, &n, nullptr);
            return n;
        };
        ASSERT_TRUE(PrepareConversionBuffers(item, true));
        const DWORD before = inUse();
        body_context *body = StoreItemsAndRecords(item, options & 1, 0, nullptr, options & 2, options & 4, 0, nullptr);
        if (!body) {
            // A load that fails (a first header the reader rejects) leaves nothing behind.
            EXPECT_EQ(inUse(), before);
            NewNote();
            return;
        }
        SaveBodyItems(body, item);
        const DWORD loaded = inUse();  // the conversion buffers are allocated by now
        // What was saved loads whole and saves again unchanged.
        const std::vector<Bytes> saved = Values();
        body_context *again = StoreItemsAndRecords(item, 0, 0, nullptr, 1, 0, 0, nullptr);
        ASSERT_NE(again, nullptr);
        SaveBodyItems(again, item);
        EXPECT_EQ(Values(), saved);
        CleanupBodyContext(session.get(), again);
        TavixDeallocatePtr(session.get(), again);
        EXPECT_EQ(inUse(), loaded);
        Rewrite(body, options);
        CleanupBodyContext(session.get(), body);
        TavixDeallocatePtr(session.get(), body);
        NewNote();
    }

    // A fresh note for the next round.
    void NewNote() {
        NSFNoteClose(note);
        note = 0;
        ASSERT_EQ(NSFNoteCreate(db, &note), NOERROR);
        item->Handle = note;
    }
};

}  // namespace

TEST_F(RecordsFuzz, HostileValuesLoadAndSaveWithinBounds) {
    std::mt19937 rng(20240611);
    const Bytes seed = SeedValue();
    const std::vector<size_t> headers = RecordOffsets(seed);
    auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
    // Header lengths that probe the edges: none, one byte, shorter than any header, odd,
    // and longer than the item or than any record.
    const DWORD edges[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 13, 255, 256, 4096, 64382, 64383, 65405, 65406, 70000, 0xFFFFFFFF};

    for (long round = 0; round < zvtest::Work(4000); ++round) {
        LogCapture quiet;  // the damaged records are reported in the log
        std::vector<Bytes> values;
        const size_t items = round % 50 == 49 ? 40 + pick(40) : 1 + pick(4);  // now and then many
        for (size_t v = 0; v < items; ++v) {
            Bytes value;
            const size_t kind = pick(10);
            if (kind == 0) {
                // Records of known signatures in any header form, of random lengths.
                value.resize(2);
                while (value.size() < 2 + 2000 && pick(30)) {
                    const WORD sig = cd_signature_table[pick(CD_SIGNATURE_COUNT)].signature;
                    const size_t form = pick(3);  // byte, word, long
                    DWORD length = pick(4) ? DWORD(2 + pick(form == 0 ? 253 : 400)) : edges[pick(std::size(edges))];
                    const size_t at = value.size();
                    const size_t body = std::min<DWORD>(length, 600);
                    value.resize(at + std::max<size_t>(body, 6) + (body & 1));
                    for (size_t i = at; i < value.size(); ++i) value[i] = static_cast<BYTE>(rng());
                    value[at] = static_cast<BYTE>(sig);
                    if (form == 0) {
                        value[at + 1] = static_cast<BYTE>(length);
                    } else if (form == 1) {
                        value[at + 1] = 0xFF;
                        value[at + 2] = static_cast<BYTE>(length), value[at + 3] = static_cast<BYTE>(length >> 8);
                    } else {
                        value[at + 1] = 0x00;
                        for (int i = 0; i < 4; ++i) value[at + 2 + i] = static_cast<BYTE>(length >> (8 * i));
                    }
                    value.resize(at + body + (body & 1));
                }
            } else if (kind == 1) {
                value.resize(2 + pick(200));
                for (auto &c : value) c = static_cast<BYTE>(rng());
                if (pick(2)) {  // records of random signatures and lengths
                    for (size_t at = 2; at + 6 <= value.size(); at += 2 + 2 * pick(8)) {
                        value[at + 1] = pick(2) ? 0xFF : 0x00;
                    }
                }
            } else {
                value = seed;
                const size_t mutations = 1 + pick(6);
                for (size_t m = 0; m < mutations && value.size() > 2; ++m) {
                    const size_t at = 2 + pick(value.size() - 2);
                    switch (pick(6)) {
                        case 0: value[at] = static_cast<BYTE>(rng()); break;
                        case 1: {  // a 16-bit length
                            if (at + 2 > value.size()) break;
                            WORD w = static_cast<WORD>(edges[pick(std::size(edges))]);
                            value[at] = static_cast<BYTE>(w);
                            value[at + 1] = static_cast<BYTE>(w >> 8);
                            break;
                        }
                        case 2: {  // a 32-bit length
                            if (at + 4 > value.size()) break;
                            DWORD d = edges[pick(std::size(edges))];
                            for (int i = 0; i < 4; ++i) value[at + i] = static_cast<BYTE>(d >> (8 * i));
                            break;
                        }
                        case 3: value.resize(at); break;  // cut short
                        case 4: {  // the length in a record's header
                            const size_t h = headers[pick(headers.size())];
                            if (h + 6 > value.size()) break;
                            const DWORD d = edges[pick(std::size(edges))];
                            if (value[h + 1] == 0x00)
                                for (int i = 0; i < 4; ++i) value[h + 2 + i] = static_cast<BYTE>(d >> (8 * i));
                            else if (value[h + 1] == 0xFF)
                                value[h + 2] = static_cast<BYTE>(d), value[h + 3] = static_cast<BYTE>(d >> 8);
                            else
                                value[h + 1] = static_cast<BYTE>(d);
                            break;
                        }
                        default: value[at] = static_cast<BYTE>(edges[pick(std::size(edges))]); break;
                    }
                }
            }
            if (value.size() < 2) value.resize(2);
            value[0] = TYPE_COMPOSITE;
            value[1] = 0;
            values.push_back(std::move(value));
        }
        AppendValues(values);
        Cycle(static_cast<DWORD>(pick(32)));
        if (HasFatalFailure() || HasFailure()) {
            ADD_FAILURE() << "round " << round;
            return;
        }
    }
}
