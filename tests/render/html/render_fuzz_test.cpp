// Damaged and crafted bodies through the HTML renderer, as the corpus renders them (the
// chunk's render entry and the stream driver, HTML and XHTML): the render returns, reads
// and writes nothing out of bounds, and what it writes in UTF-8 is UTF-8. The sanitizer
// build is where these rounds find most; ZV_FUZZ_ROUNDS runs more of them.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <random>
#include <stdexcept>

#include "fixtures/render/corpus.h"
#include "render/html/render_kit.h"
#include "support/fuzz_rounds.h"
#include "support/record_mutator.h"

namespace {

using zvtest::Bytes;
using zvtest::NativeRecord;
using zvtest::RenderFixture;

constexpr unsigned kSeed = 20261214;
constexpr auto kRoundLimit = std::chrono::seconds(120);

struct Format {
    const char *name;
    const char *properties;
    zvtest::RenderTarget target;
};

const Format kFormats[] = {
    {"HTML", "Translation=Yes Charset=UTF-8", {}},
    {"XHTML", "Translation=Yes Charset=UTF-8 UseXMLEntities=Yes", {}},
    {"HTML", "Charset=UTF-8 ContentTransferEncoding=quoted-printable", {.mime = true}},
    {"HTML", "Translation=Yes Charset=UTF-8 AttachmentHandling=NAME", {}},
    {"HTML", "Translation=Yes Charset=UTF-8 AttachmentHandling=REF", {}},
    // A small caller's buffer: the output is handed on in many blocks.
    {"HTML", "Translation=Yes Charset=UTF-8", {.buffer_size = 1024}},
};

// True when the text is well-formed UTF-8 (no stray or cut-off sequence).
bool IsUtf8(const std::string &text) {
    size_t i = 0;
    while (i < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (!n || i + n > text.size()) return false;
        for (size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
        i += n;
    }
    return true;
}

// Renders the body in one of the formats; fails the test where a UTF-8 render wrote
// something else. Bodies the note will not store are passed over (the store's own
// checks refuse them before any render). True when the render ended well.
bool RenderRound(const RenderFixture &source, const std::vector<Bytes> &body, std::mt19937 &random) {
    const Format &format = kFormats[random() % std::size(kFormats)];
    zvtest::RenderResult result;
    try {
        zvtest::RenderKit kit(source, body);
        result = kit.Render(format.name, format.properties, format.target);
    } catch (const std::exception &) {
        return false;
    }
    // Whole text only: a MIME part is encoded, and blocks may part a character.
    if (result.rendered && result.part_file.empty() && !format.target.mime && !format.target.buffer_size) {
        EXPECT_TRUE(IsUtf8(result.text)) << format.name << ": " << result.text;
    }
    return result.rendered && result.status == 0;
}

// The item values of a corpus body with its records changed.
std::vector<Bytes> DamagedBody(const RenderFixture &source, std::mt19937 &random) {
    const auto &corpus = zvtest::RenderCorpus();
    zvtest::RecordMutator mutator(random);
    const RenderFixture &donor = corpus[random() % corpus.size()];
    std::vector<NativeRecord> records = source.Records().Records();
    for (int n = 1 + static_cast<int>(random() % 3); n > 0; --n)
        mutator.Mutate(records, donor.Records().Records(), zvtest::RenderedSignatures());
    std::vector<Bytes> body = zvtest::ItemValues(records);
    if (!body.empty() && random() % 6 == 0) mutator.Damage(body[random() % body.size()]);
    return body;
}

// Most damaged bodies still render: the damage reaches the renderers, not only the store.
void ExpectMostRendered(long rendered, const zvtest::FuzzRange &rounds) {
    EXPECT_GE(rendered * 2, rounds.last - rounds.first) << rendered << " rendered";
}

TEST(RenderFuzz, DamagedCorpusBodies) {
    const zvtest::FuzzRange rounds = zvtest::FuzzRounds(100);
    long rendered = 0;
    for (long round : rounds) {
        zvtest::RoundGuard guard("RenderFuzz.DamagedCorpusBodies", round, kRoundLimit);
        std::mt19937 random(kSeed + static_cast<unsigned>(round));
        const auto &corpus = zvtest::RenderCorpus();
        const RenderFixture &source = corpus[random() % corpus.size()];
        SCOPED_TRACE("round " + std::to_string(round) + " from " + source.name);
        const std::vector<Bytes> body = DamagedBody(source, random);
        if (!body.empty()) rendered += RenderRound(source, body, random);
    }
    ExpectMostRendered(rendered, rounds);
}

TEST(RenderFuzz, RandomRecords) {
    const zvtest::FuzzRange rounds = zvtest::FuzzRounds(100);
    long rendered = 0;
    for (long round : rounds) {
        zvtest::RoundGuard guard("RenderFuzz.RandomRecords", round, kRoundLimit);
        std::mt19937 random(kSeed * 3 + static_cast<unsigned>(round));
        zvtest::RecordMutator mutator(random);
        RenderFixture source{"random", {}, {}, {}};
        if (random() % 2) source.faces = {zvtest::Face(5, 0, "Arial"), zvtest::Face(6, 1, "Courier")};
        if (random() % 2) source.links = {zvtest::MakeNoteLink(1, 2, 3)};
        SCOPED_TRACE("round " + std::to_string(round));
        rendered += RenderRound(source, zvtest::ItemValues(mutator.RandomRecords(zvtest::RenderedSignatures(), 40)), random);
    }
    ExpectMostRendered(rendered, rounds);
}

// Small bodies that once read or wrote out of bounds: each renders, and the text after the
// damaged record still comes out.
struct Regression {
    const char *name;
    const char *properties;
    std::function<void(zvtest::RecordBuilder &)> damaged;
};

// A file hotspot whose data length announces names the record does not hold.
void NamelessFileHotspot(zvtest::RecordBuilder &b) {
    CDHOTSPOTBEGIN h{};
    h.Type = HOTSPOTREC_TYPE_FILE;
    h.DataLength = 22;
    b.Add(SIG_CD_HOTSPOTBEGIN, h).Text("x").HotspotEnd(SIG_CD_HOTSPOTEND);
}

const Regression kRegressions[] = {
    {"file hotspot without its names, as a file name", "AttachmentHandling=NAME", NamelessFileHotspot},
    {"file hotspot without its names, as a link", "", NamelessFileHotspot},
};

TEST(RenderFuzz, Regressions) {
    for (const Regression &c : kRegressions) {
        SCOPED_TRACE(c.name);
        const RenderFixture body{c.name, [&c](zvtest::RecordBuilder &b) {
                                     b.PabDefinition(1).PabReference(1);
                                     c.damaged(b);
                                     b.Paragraph().Text("after").Paragraph();
                                 }, {}, {}};
        zvtest::RenderKit kit(body);
        const zvtest::RenderResult result = kit.Render("HTML", std::string("Charset=UTF-8 ") + c.properties);
        EXPECT_TRUE(result.rendered);
        EXPECT_NE(result.text.find("after"), std::string::npos) << result.text;
    }
}

}  // namespace
