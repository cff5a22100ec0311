// Random and mutated stored bodies through every walk over stored records: the scans, the
// text and file readers, the attachment removal, the item copy and the CD-file append.
// Seeded, so that a failure repeats; the sanitizer build walks a share of the rounds.
#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "scan_fixture.h"
#include "support/work_bound.h"
#include "toolkit/chunk/attachment_removal.h"
#include "toolkit/chunk/chunk_context.h"
#include "toolkit/chunk/item_copy.h"
#include "toolkit/chunk/stored_scan.h"
#include "toolkit/records/body_context.h"
#include "toolkit/session/log_capture.h"
#include "toolkit/session/pool.h"
#include "zvp/formula.h"

using namespace scantest;

namespace {

constexpr long kRounds = 1500;

// A body holding every record the walks look into.
Bytes Seed() {
    RecordBuilder b;
    b.PabDefinition(1).PabReference(1).Text("text /* comment */ text").Paragraph();
    FileHotspot(b, "a.txt");
    b.HotspotBegin(SIG_CD_V4HOTSPOTBEGIN, 1, 0x00040000).HotspotEnd();
    b.PreTableBegin(1, 1, 4).Link(0, "link", "hint");
    OleObject(b, "OLE1");
    CDRESOURCE r{};
    r.Type = CDRESOURCE_TYPE_NAMEDELEMENT;
    r.ResourceClass = CDRESOURCE_CLASS_SHAREDIMAGE;
    r.Length1 = 8;
    b.Add(SIG_CD_RESOURCE_FF78, r, std::string(8, '\0') + "logo.gif");
    CDRESOURCE link{};
    link.Type = CDRESOURCE_TYPE_NOTELINK;
    link.Length1 = 2;
    // The count of 4 keeps the leading zero bytes, without which the literal would give an empty
    // string. Length1 covers just the two letters.
    b.Add(SIG_CD_RESOURCE, link, std::string("\0\0ab", 4));
    CDFILEHEADER header{};
    header.FileSize = 9;
    b.Add(SIG_CD_FILEHEADER, header);
    CDFILESEGMENT segment{};
    segment.DataSize = 9;
    // The 9 bytes of data are padded to an even 10, so the segment size is one more than the data
    // size.
    segment.SegSize = 10;
    b.Add(SIG_CD_FILESEGMENT, segment, std::string("file data", 9) + '\0');
    b.Image(zvtest::TinyGif(), 1, 1).Text("end");
    return b.Canonical();
}

class StoredFuzz : public ScanTest {
protected:
    // Damages a copy and leaves the seed whole for later rounds. The seed must not be empty, since
    // its size is used as a divisor.
    Bytes Mutate(const Bytes &seed) {
        Bytes out = seed;
        switch (rng() % 4) {
            case 0:  // bytes overwritten here and there
                for (int n = 1 + rng() % 8; n > 0; --n) out[rng() % out.size()] = static_cast<BYTE>(rng());
                break;
            case 1:  // cut short
                // The new size is below the old one and may be 0, so an empty body is among the
                // cases.
                out.resize(rng() % out.size());
                break;
            case 2: {  // a length word made large
                // The last byte is left out as a start because two bytes are written. As a
                // little-endian word the result is at least 255; a second byte of 0x12, for
                // example, gives 0x12FF, or 4863, far more than most records here hold.
                const size_t at = rng() % (out.size() - 1);
                out[at] = 0xFF;
                out[at + 1] = static_cast<BYTE>(rng());
                break;
            }
            default:  // random bytes
                out.resize(rng() % 512);
                for (BYTE &c : out) c = static_cast<BYTE>(rng());
                break;
        }
        return out;
    }
    // Writes the bytes as items of the field, cut at random places.
    void Store(NOTEHANDLE n, const char *field, const Bytes &bytes) {
        size_t at = 0;
        // The loop tests at its end so that an empty body is still stored, as one empty item.
        // Pieces are 1 to 700 bytes and ignore record borders, so a record may begin in one item
        // and continue in the next.
        do {
            const size_t take = std::min(bytes.size() - at, static_cast<size_t>(1 + rng() % 700));
            AppendRaw(field, Bytes(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at + take)),
                      n);
            at += take;
        } while (at < bytes.size());
    }

    // One generator drives both the damage and the cuts, so a round depends on the draws of all
    // rounds before it. To repeat a failing round, run from the first one.
    std::mt19937 rng{20260214};
};

TEST_F(StoredFuzz, DamagedBodiesAreWalkedWithinTheirBytes) {
    LogCapture quiet;  // damaged records are logged
    const Bytes seed = Seed();
    const std::string cdPath = env.path("fuzz.cd");
    const std::string outPath = env.path("fuzz.out");
    for (long round = 0; round < zvtest::Work(kRounds); ++round) {
        SCOPED_TRACE(round);
        const Bytes body = Mutate(seed);
        NOTEHANDLE n = 0, target = 0;
        // Created directly and not through NewNote, which would keep each note open until the
        // fixture is torn down. This round closes both itself.
        ASSERT_EQ(NSFNoteCreate(db, &n), NOERROR);
        ASSERT_EQ(NSFNoteCreate(db, &target), NOERROR);
        Store(n, "Body", body);
        Store(n, "$FileData", body);
        // The name matches the file hotspot of the seed, so the attachment removal has a real file
        // to find when that hotspot survives the damage.
        Attach("a.txt", "x", n);

        // Not made with Item(), since the fixture would then delete it a second time at the end.
        // The borrowed handles leave closing the note to this round.
        auto *item = new TavixRTItem(session.get());
        item->Handle = n;
        item->priv->borrowed_handles = 1;
        item->StoreItemName("Body");
        auto *copy = new TavixRTItem(session.get());
        copy->Handle = target;
        copy->priv->borrowed_handles = 1;
        copy->StoreItemName("Body");

        char kind[FORBIDDEN_KIND_NAME_SIZE];
        // The result and the name must agree: a find of 1 comes with a kind, and with other
        // results the buffer has to hold an empty string.
        const WORD found = IncludesForbiddenContent(item, "*", kind);
        if (found == 1) EXPECT_GT(std::strlen(kind), 0u);
        else EXPECT_STREQ(kind, "");
        _Image_Offset_Info *list = nullptr;
        ListRTImages(item, &list, 1);
        FreeImageList(list);
        // Mode 0 reads the body field and mode 1 the file data field, which hold the same bytes.
        // The buffer starts as null each time, so the delete[] is harmless when nothing was
        // returned.
        for (DWORD mode : {0u, 1u}) {
            char *buffer = nullptr;
            DWORD size = 0;
            if (RetrieveAllText(n, mode ? "$FileData" : "Body", &buffer, &size, 1, mode, 1, 1) == NOERROR && buffer) {
                EXPECT_LE(std::strlen(buffer), size);
            }
            delete[] buffer;
        }
        ExportFileResource(n, outPath.c_str());
        char crc[16];
        CalculateCRC(n, "Body", crc, 4, 4);
        CopyRTItem(item, copy, 0);
        // Runs after the copy, so the copy reads the body before the attachments are taken out of
        // it.
        RemoveAttachmentsFromItem(item);

        // A CD file starts with a two-byte type word, so it is put ahead of the damaged records.
        // Its count of 2 keeps the zero byte.
        zvtest::WriteFile(cdPath, std::string("\x01\x00", 2) + std::string(body.begin(), body.end()));
        auto context = OutputContext(copy);
        AppendImportFile(cdPath.c_str(), context.get());
        // Has to come before the copy is deleted, because the output body is reached through that
        // item.
        ReleaseOutput(copy, &context->writer);

        delete item;
        delete copy;
        NSFNoteClose(n);
        NSFNoteClose(target);
    }
}

}  // namespace
