// Random and damaged bodies through the doclink rewrite: it never reads or writes out of
// bounds, and whatever it stores is well-formed rich text.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "rich_text_fixture.h"

namespace {

using zvtest::Bytes;

constexpr int kRounds = 300;

// Records of the kinds the rewrite looks at, with random contents.
Bytes RandomRecords(std::mt19937 &random) {
    static const WORD kSignatures[] = {SIG_CD_TEXT, 0xDD, 0xDE, SIG_CD_V4HOTSPOTBEGIN, SIG_CD_HOTSPOTBEGIN,
                                       SIG_CD_V4HOTSPOTEND, SIG_CD_HOTSPOTEND, SIG_CD_LINK, SIG_CD_LINKEXPORT2,
                                       SIG_CD_BITMAPHEADER, SIG_CD_STORAGELINK, SIG_CD_RESOURCE, SIG_CD_PARAGRAPH,
                                       SIG_CD_PABREFERENCE};
    static const WORD kNamed[] = {SIG_CD_V4HOTSPOTBEGIN, SIG_CD_LINK, SIG_CD_LINKEXPORT2, SIG_CD_TEXT, 0xAE};
    static const WORD kTypes[] = {HOTSPOTREC_TYPE_LINK, HOTSPOTREC_TYPE_URL, 4, 19, 2};
    Bytes out;
    const int count = 1 + static_cast<int>(random() % 30);
    for (int i = 0; i < count; ++i) {
        const WORD signature = kSignatures[random() % std::size(kSignatures)];
        const BYTE form = ZVPCDSignatureForm(signature);
        // The header form sets where the contents begin, so the random bytes below start behind it
        // and leave the header to ZVPCDWriteHeader.
        const size_t header = form == CD_HEADER_LONG ? 6 : form == CD_HEADER_WORD ? 4 : 2;
        size_t length = header + random() % 80;
        if (form == CD_HEADER_BYTE && length > 254) length = 254;
        Bytes record(length);
        // About one byte in four is zero, so strings inside the records end early or are empty.
        for (size_t k = header; k < length; ++k) record[k] = static_cast<BYTE>(random() % 4 ? 'a' + random() % 26 : 0);
        ZVPCDWriteHeader(record.data(), signature, static_cast<DWORD>(length), FALSE);
        // These two carry the signature of another record at offset 4. Fewer than 6 bytes have no
        // room for it.
        if ((signature == 0xDD || signature == 0xDE) && length >= 6) {
            const WORD named = kNamed[random() % std::size(kNamed)];
            std::memcpy(record.data() + 4, &named, 2);
        }
        if ((signature & 0xFF00) == 0xFF00 && (signature & 0xFF) != 0x85 && length >= 6) {
            // The test's $Links list has two entries, so 0 and 1 are valid. About one link in
            // twenty gets 5, which points past the list.
            const WORD value = signature == SIG_CD_LINK ? WORD(random() % 20 ? random() % 2 : 5)
                                                         : kTypes[random() % std::size(kTypes)];
            std::memcpy(record.data() + 4, &value, 2);
        }
        out.insert(out.end(), record.begin(), record.end());
        // Records start at even offsets. The padding byte is not part of the length: a record of 7
        // bytes takes up 8.
        if (length & 1) out.push_back(0);
    }
    return out;
}

class RichTextFuzz : public zvtest::RichTextFixture {};

TEST_F(RichTextFuzz, RandomAndDamagedBodies) {
    // The fixed seed repeats the same bodies in each run, so a failing round can be found again by
    // its number. Adding or removing a random() call changes all that follow.
    std::mt19937 random(20261214);
    const Bytes links = zvtest::NoteLinkListValue({zvtest::MakeNoteLink(1, 2, 3), zvtest::MakeNoteLink(4, 0, 0)});
    int rewritten = 0;
    for (int round = 0; round < kRounds; ++round) {
        settings.doclink_type = static_cast<WORD>(1 + random() % 63);
        settings.doclink_preserve = random() % 4 == 0;
        settings.excluded_doclink_preserve = random() % 4 == 0;
        settings.prepend_doclink = static_cast<WORD>(random() % 5);
        settings.doclink_limit = random() % 3 == 0 ? 2 : 0;
        // Switches the single excluded server "Local" on in about one round of three.
        settings.excluded_hint_server_count = random() % 3 == 0;
        std::strcpy(settings.excluded_hint_servers[0], "Local");

        NOTEHANDLE n = NewNote();
        const int items = 1 + static_cast<int>(random() % 3);
        for (int i = 0; i < items; ++i) {
            Bytes value = RandomRecords(random);
            // Some bodies are damaged on top: bytes changed or cut off.
            if (random() % 5 == 0)
                for (int k = 0; k < 4 && !value.empty(); ++k) value[random() % value.size()] = static_cast<BYTE>(random());
            // The new size is always smaller than the old one and may be 0, so a cut can fall
            // inside a header.
            if (random() % 8 == 0 && !value.empty()) value.resize(random() % value.size());
            NSFItemAppend(n, 0, "Body", 4, TYPE_COMPOSITE, value.data(), static_cast<DWORD>(value.size()));
        }
        // About one round in ten has no $Links at all. The list starts with its type word, which
        // is skipped here; the random body has none.
        if (random() % 10) NSFItemAppend(n, 0, "$Links", 6, TYPE_NOTELINK_LIST, links.data() + 2,
                                        static_cast<DWORD>(links.size() - 2));
        // The job is shared by all rounds, so the link count of the last body must not carry over.
        job.first_pass_link_count = 0;
        const auto before = BodyValues(n);
        const STATUS status = Rewrite(n);
        const auto after = BodyValues(n);
        if (status) {
            // A rewrite that fails must leave the body byte for byte as it was.
            EXPECT_EQ(after, before) << "round " << round;
        } else if (after != before) {
            ++rewritten;
            for (const Bytes &v : after) EXPECT_LE(v.size(), 65406u);
            Records(n);  // fails the test on a record that runs past its item
        }
        ZVReleaseNdlTexts(&job);
        NSFNoteClose(n);
        // The note is closed here rather than by the fixture, so its handle, the last one added,
        // has to leave the list as well.
        notes.pop_back();
    }
    EXPECT_GT(rewritten, kRounds / 4);  // most bodies get through to a rewrite
}

}  // namespace
