// Damaged and crafted bodies through the MIME conversion with the real HTML renderer: a
// memo whose Body is a mutated corpus body (now and then with a picture and an attached
// file behind a file hotspot) becomes a whole message in memory, and is converted in place
// as the mail path converts it. Every conversion returns, reads and writes nothing out of
// bounds; a sample of the messages is read back by Python's email package without defects.
#include <gtest/gtest.h>

#include <chrono>
#include <random>

#include "fixtures/render/corpus.h"
#include "mime_fixture.h"
#include "render/html/render_kit.h"
#include "render/mime/mime_part_export.h"
#include "support/fuzz_rounds.h"
#include "support/record_mutator.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/encode/attachment_backend.h"

namespace {

using zvtest::Bytes;
using zvtest::NativeRecord;

constexpr unsigned kSeed = 20261215;
constexpr auto kRoundLimit = std::chrono::seconds(120);
// One round in this many has its message read back by Python.
constexpr long kPythonEvery = 40;

constexpr char kTextHeader[] = "Content-type: text/plain; charset=\"utf-8\"";
constexpr char kProperties[] = "Charset=UTF-8";

class MimeFuzz : public MimeNoteTest {
protected:
    // A memo holding the damaged body, its fonts and links, and (with `attach`) the file
    // its hotspot names.
    NOTEHANDLE Memo(const std::vector<Bytes> &body, const zvtest::RenderFixture &source, bool attach) {
        NOTEHANDLE memo = 0;
        if (NSFNoteCreate(db, &memo)) return 0;
        NSFItemSetText(memo, "Form", "Memo", 4);
        NSFItemSetText(memo, "Subject", "Damaged body", 12);
        NSFItemSetText(memo, "From", "alice@acme.example", 18);
        NSFItemSetText(memo, "SendTo", "jdoe@example.com", 16);
        for (const Bytes &v : body)
            NSFItemAppend(memo, 0, "Body", 4, TYPE_COMPOSITE, v.data() + 2, static_cast<DWORD>(v.size() - 2));
        if (!source.faces.empty()) {
            const Bytes fonts = zvtest::FontTableValue(source.faces);
            NSFItemAppend(memo, 0, "$Fonts", 6, TYPE_COMPOSITE, fonts.data() + 2, static_cast<DWORD>(fonts.size() - 2));
        }
        if (!source.links.empty()) {
            const Bytes links = zvtest::NoteLinkListValue(source.links);
            NSFItemAppend(memo, 0, "$Links", 6, TYPE_NOTELINK_LIST, links.data() + 2,
                          static_cast<DWORD>(links.size() - 2));
        }
        if (attach) {
            static const char kContent[] = "%PDF-1.4 a small attached file";
            CreateAttachmentBackendFromBuffer(db, memo, "report.pdf", kContent, sizeof kContent - 1);
        }
        return memo;
    }

    // The whole message into a memory stream.
    std::string Message(NOTEHANDLE memo) {
        TavixRTItem item(session.get());
        if (item.ConnectBackend(memo, "Body", 0) || !item.IsConnected) return {};
        return zvtest::CaptureFile([&](FILE *file) {
            item.GenerateMIMEForRTItem(-1, nullptr, kTextHeader, "HTML", kProperties, sizeof kProperties - 1,
                                       kProperties, sizeof kProperties - 1, nullptr, nullptr, nullptr, nullptr, file,
                                       nullptr, nullptr);
        });
    }

    // In place, as the mail path converts a memo: the MIME parts replace the body.
    void ConvertInPlace(NOTEHANDLE memo) {
        TavixRTItem item(session.get());
        if (item.ConnectBackend(memo, "Body", 0) || !item.IsConnected) return;
        item.ConvertToMIME("Body", nullptr, kTextHeader, "HTML", kProperties, sizeof kProperties - 1, kProperties,
                           sizeof kProperties - 1, nullptr, 0, nullptr);
    }

    // Python's findings of defects in the message ("" when none, or without python3).
    std::string Defects(const std::string &message) {
        if (!HavePython()) return {};
        const std::string path = env.path("fuzz.eml");
        zvtest::WriteFile(path, message);
        std::string defects;
        const std::string report = PythonEmailReport(path);
        for (size_t at = 0; at < report.size();) {
            const size_t end = std::min(report.find('\n', at), report.size());
            const std::string line = report.substr(at, end - at);
            if (line.rfind("DEFECT", 0) == 0 || line.find("Error") != std::string::npos) defects += line + "\n";
            at = end + 1;
        }
        return defects;
    }
};

// A corpus body, with a picture and a file hotspot now and then, with its records changed.
std::vector<NativeRecord> DamagedRecords(std::mt19937 &random, const zvtest::RenderFixture &source, bool attach) {
    const auto &corpus = zvtest::RenderCorpus();
    zvtest::RecordBuilder b = source.Records();
    if (random() % 3 == 0) b.Image(zvtest::TinyGif(), 16, 16).Paragraph();
    if (attach)
        b.Begin(SIG_CD_V4HOTSPOTBEGIN)
            .HotspotBegin(SIG_CD_V4HOTSPOTBEGIN, HOTSPOTREC_TYPE_FILE, 0, std::string_view("report.pdf\0report.pdf\0", 22))
            .Text("report.pdf")
            .HotspotEnd()
            .End(SIG_CD_V4HOTSPOTBEGIN)
            .Paragraph();
    std::vector<NativeRecord> records = b.Records();
    zvtest::RecordMutator mutator(random);
    const auto donor = corpus[random() % corpus.size()].Records().Records();
    for (int n = 1 + static_cast<int>(random() % 3); n > 0; --n)
        mutator.Mutate(records, donor, zvtest::RenderedSignatures());
    return records;
}

TEST_F(MimeFuzz, DamagedBodiesToMessages) {
    const auto &corpus = zvtest::RenderCorpus();
    const zvtest::FuzzRange rounds = zvtest::FuzzRounds(60);
    long written = 0;
    for (long round : rounds) {
        zvtest::RoundGuard guard("MimeFuzz.DamagedBodiesToMessages", round, kRoundLimit);
        std::mt19937 random(kSeed + static_cast<unsigned>(round));
        const zvtest::RenderFixture &source = corpus[random() % corpus.size()];
        SCOPED_TRACE("round " + std::to_string(round) + " from " + source.name);
        const bool attach = random() % 2;
        std::vector<Bytes> body = zvtest::ItemValues(DamagedRecords(random, source, attach));
        if (body.empty()) continue;
        if (random() % 6 == 0) zvtest::RecordMutator(random).Damage(body[random() % body.size()]);

        NOTEHANDLE memo = Memo(body, source, attach);
        ASSERT_NE(memo, NOTEHANDLE{0});
        const std::string message = Message(memo);
        written += !message.empty();
        if (round % kPythonEvery == 0 && !message.empty()) {
            EXPECT_EQ(Defects(message), "") << message;
        }
        NSFNoteClose(memo);

        memo = Memo(body, source, attach);
        ASSERT_NE(memo, NOTEHANDLE{0});
        ConvertInPlace(memo);
        if (round % kPythonEvery == 0) {
            const std::string stored = zvtest::CaptureFile(
                [&](FILE *file) { ExportMimePartsToFile(session.get(), memo, "Body", file, 0); });
            if (!stored.empty()) {
                EXPECT_EQ(Defects("Subject: stored\n" + stored), "") << stored;
            }
        }
        NSFNoteClose(memo);
    }
    EXPECT_GE(written * 2, rounds.last - rounds.first) << written << " messages written";  // most bodies convert
}

}  // namespace
