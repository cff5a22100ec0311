// The repair steps of one scanned picture run (action 2822), in order, each working on what
// the earlier ones left: a missing graphic record, a graphic with nothing behind it, a
// missing or misplaced image header, GIF and PNG headers set from their data, metafile
// segments that cannot be read, and header counts and byte totals brought in line with
// the segments found. A run that cannot be mended answers 257 and is left to the walk.
#include <cstdint>

#include "toolkit/chunk/chunk_engine.h"
#include "toolkit/chunk/graphic_repair.h"
#include "toolkit/session/session.h"
#include "zvp/cdrecords.h"
#include "zvp/status.h"

namespace graphic_repair {

namespace {

// Added to the run's byte total when step 4 puts in an opening GIF segment, so it has to equal the
// data length that InsertGifHeaderSegment writes.
constexpr WORD kGifHeaderBytes = 14;
constexpr WORD kNewBitmapColors = 256;
// Used when the run holds a pattern record; a new bitmap header gets a pattern count of 0
// otherwise.
constexpr WORD kNewBitmapPatterns = 64;
// RepairRun's answer when a step has set noted, and for the runs it gives up early because a
// header came twice or the run was dropped.
constexpr STATUS kNoted = CHUNK_STATUS_DONE;

// The message texts of one run.
struct Texts {
    char record[96];
    char faulty[ZV_PRODUCT_NAME_SIZE + 48];
    // Both pointers are borrowed from the session and the call, so a Texts must not outlive them.
    const char *product;
    const char *unid;
    long at;  // the run's start
};

Texts MakeTexts(const Call &call, const Run &run) {
    Texts t{};
    RecordText(call, run.start, t.record, sizeof t.record);
    FaultyImageText(call, t.faulty, sizeof t.faulty);
    t.product = call.context->session->product_name;
    t.unid = call.unid;
    // Taken before the first step, so messages keep naming the start as scanned even after records
    // have been inserted or deleted.
    t.at = Number(run.start);
    return t;
}

void LogReport(Call &call, const char *message) {
    Log(call, message);
    Report(call, message);
}

// Tests the fixed words of a Windows metafile header at the front of the segment's data: type 1
// (in memory), header size 9 words, version 0x0100 or 0x0300, and at byte 16 a parameter count
// that is always 0. A segment that merely continues a metafile fails this too, so the test suits
// the leading segment.
bool MetaValid(const record_storage *segment) {
    const WORD type = Word(segment, kSegmentData), size = Word(segment, kSegmentData + 2),
               version = Word(segment, kSegmentData + 4), parameters = Word(segment, kSegmentData + 16);
    return type == 1 && size == 9 && (version == 0x0100 || version == 0x0300) && parameters == 0;
}

// Filter for CopyRun: true means the record is left out of the copy. Image segments before the
// last GIF start go, while headers and other records stay.
bool SkipBeforeGifStart(const Run &run, const record_storage *n) {
    return n->signature == SIG_CD_IMAGESEGMENT && Precedes(n, run.gif_start);
}

// Filter for CopyRun that leaves out image and metafile headers, segments and image extensions, so
// that the bitmap parts remain.
bool SkipImageAndMeta(const Run &, const record_storage *n) {
    const WORD s = n->signature;
    return s == SIG_CD_IMAGEHEADER || s == SIG_CD_IMAGESEGMENT || s == SIG_CD_WINMETAHEADER ||
           s == SIG_CD_WINMETASEG || s == SIG_CD_IMAGEEXT;
}

// Count and byte total are set together because later steps test them separately; a header with
// one of them stale would be taken for a fresh defect. Both are 0 for a PNG, whose totals sit in
// the extension record.
void SetImageCounts(record_storage *header, DWORD segments, DWORD bytes) {
    SetDword(header, kImageSegCount, segments);
    SetDword(header, kImageDataSize, bytes);
}

// Step 1: the run began at a BEGIN without a graphic record.
STATUS MissingGraphic(Call &call, Run &run, const Texts &t) {
    char message[ZV_MESSAGE_SIZE];
    CountDefect(call);
    // Without a BEGIN, or with no header of any kind, there is nothing to hang a new graphic
    // record on. The defect has been counted by then, so the run counts even when it fails here.
    if (!run.begin || !(run.image_header || run.meta_header || run.bitmap_header)) {
        Compose(message, sizeof message, "%s No headers or segments. Scenario #17 - Unfixable %s", t.faulty,
                t.record);
        LogReport(call, message);
        return CHUNK_STATUS_FAILED;
    }
    // The new record goes between the BEGIN and what follows it. If the run starts otherwise or
    // nothing follows, run.graphic stays null and the answer is still NOERROR, which is why later
    // steps test run.graphic before using it.
    if (run.start->signature == SIG_CD_BEGIN && run.start->next)
        run.graphic = InsertGraphic(call, run.start->next, 2, nullptr);
    return NOERROR;
}

// Step 3: the image header comes after the first segment.
STATUS LateHeader(Call &call, Run &run, const Texts &t) {
    char message[ZV_MESSAGE_SIZE];
    CountDefect(call);
    Compose(message, sizeof message, "%s Missing image header. Scenario #21 %s)", t.faulty, t.record);
    Log(call, message);
    if (!IsGifStart(run.first_image)) {
        Report(call, message);
        return CHUNK_STATUS_FAILED;
    }
    WORD width = 0, height = 0;
    GifSize(run.first_image, &width, &height);
    // The GIF count and total are used here, not those of the whole run. If nothing is inserted,
    // run.image_header keeps pointing at the late header, and RepairRun's second order check drops
    // the run.
    if (record_storage *header = InsertImageHeader(call, run.first_image, CDIMAGETYPE_GIF, width, height,
                                                   run.gif_bytes, run.gif_count))
        run.image_header = header;
    return NOERROR;
}

// Sets a GIF header's size from the first segment's logical screen when they differ.
void MatchGifSize(Call &call, Run &run) {
    record_storage *header = run.image_header;
    if (Word(header, kImageType) != CDIMAGETYPE_GIF || !IsGifStart(run.first_image)) return;
    WORD width = 0, height = 0;
    GifSize(run.first_image, &width, &height);
    if (Word(header, kImageWidth) == width && Word(header, kImageHeight) == height) return;
    SetWord(header, kImageWidth, width);
    SetWord(header, kImageHeight, height);
    CountDefect(call);
}

// Step 4: the image header before the first segment is set from the image data.
void HeaderFromData(Call &call, Run &run) {
    record_storage *header = run.image_header, *first = run.first_image;
    if (IsGifStart(first)) {
        SetWord(header, kImageType, CDIMAGETYPE_GIF);
        MatchGifSize(call, run);
    } else if (IsPngStart(first) && !run.ext) {
        WORD width = 0, height = 0;
        PngSize(first, &width, &height);
        SetWord(header, kImageType, CDIMAGETYPE_PNG);
        SetWord(header, kImageWidth, width);
        SetWord(header, kImageHeight, height);
        // The extension record takes over the segment count and byte total, so the header's own
        // are cleared. Once run.ext is set, ImageCounts and the byte total check in RepairRun pass
        // over this header.
        SetImageCounts(header, 0, 0);
        // Inserting at header->next puts the extension directly behind the header and ahead of the
        // segments.
        if (header->next) run.ext = InsertImageExt(call, header->next, run.image_bytes, run.image_count);
        CountDefect(call);
    } else if (Word(header, kImageType) == CDIMAGETYPE_GIF) {
        // GIF data that lost its opening block gets one made from the sizes known.
        if (WORD w = Word(header, kImageWidth)) run.width = w;
        // A zero in the header does not overwrite the size the scan found. With a header of 0 by
        // 200 and a run of 320 by 240, the result is 320 by 200.
        if (WORD h = Word(header, kImageHeight)) run.height = h;
        // The totals grow only when a segment really went in, because they are written to the
        // header below. Three segments of 900 bytes in all become four segments of 914.
        if (record_storage *inserted = InsertGifHeaderSegment(call, first, run.width, run.height)) {
            run.first_image = inserted;
            ++run.image_count;
            run.image_bytes += kGifHeaderBytes;
        }
        SetWord(header, kImageWidth, run.width);
        SetWord(header, kImageHeight, run.height);
        SetImageCounts(header, run.image_count, run.image_bytes);
        CountDefect(call);
    }
    // After the GIF branch this finds the sizes equal and returns; after the PNG branch the type
    // stops it.
    MatchGifSize(call, run);
}

// Step 5: image segments without an image header.
void HeaderlessSegments(Call &call, Run &run, const Texts &t) {
    CountDefect(call);
    // A turn either makes a header, removes the leading segment and moves on to the next, or
    // breaks out because the data is of no known kind.
    while (run.image_count && !run.image_header && run.first_image) {
        record_storage *first = run.first_image;
        WORD width = 0, height = 0;
        if (IsGifStart(first)) {
            GifSize(first, &width, &height);
            run.image_header =
                InsertImageHeader(call, first, CDIMAGETYPE_GIF, width, height, run.image_bytes, run.image_count);
        } else if (IsPngStart(first)) {
            PngSize(first, &width, &height);
            record_storage *header = InsertImageHeader(call, first, CDIMAGETYPE_PNG, width, height, 0, 0);
            // Inserted at the same segment after the header was, so the order becomes header,
            // extension, first segment.
            run.ext = InsertImageExt(call, first, run.image_bytes, run.image_count);
            run.image_header = header;
        } else if (run.first_bitmap && Precedes(first, run.first_bitmap)) {
            // A stray segment in a bitmap's run.
            const DWORD size = Word(first, kSegmentDataSize);
            record_storage *next = Delete(call, run, first);
            --run.image_count;
            // The totals are unsigned; without this test, a segment claiming more than the total
            // would wrap it round to a huge number.
            if (run.image_bytes >= size) run.image_bytes -= size;
            // Only an image segment directly behind the deleted one is tried next. Anything else
            // ends the loop with no first segment.
            run.first_image = next && next->signature == SIG_CD_IMAGESEGMENT ? next : nullptr;
        } else {
            break;
        }
    }
    if (run.image_header) return;
    char message[ZV_MESSAGE_SIZE];
    Compose(message, sizeof message, "%s Missing image header. Scenario #4 - Unfixable %s", t.faulty, t.record);
    LogReport(call, message);
    run.noted = true;
}

// Step 7.1: metafile segments whose data does not open with a metafile header.
void UnreadableMetafile(Call &call, Run &run, const Texts &t) {
    record_storage *n = run.first_meta;
    if (!n || MetaValid(n)) return;
    // A run already noted by an earlier step has had its defect counted.
    if (!run.noted) CountDefect(call);
    char message[ZV_MESSAGE_SIZE];
    if (call.level >= 2) {
        Compose(message, sizeof message,
                "%s: %s Faulty leading win meta seg at record #%ld [vals %02x %02x %02x %02x]. Likely unfixable "
                "(scenario #33).",
                t.product, t.unid, t.at, Word(n, kSegmentData), Word(n, kSegmentData + 2),
                Word(n, kSegmentData + 4), Word(n, kSegmentData + 16));
        LogReport(call, message);
    }
    run.noted = true;
    // The first segment has already failed the test, so it goes before the loop looks at the next.
    // Delete returns the record that follows, which lets the walk continue past a removed one.
    do {
        n = Delete(call, run, n);
        if (run.meta_count) --run.meta_count;
    } while (n && n->signature == SIG_CD_WINMETASEG && !MetaValid(n));
    run.first_meta = n && n->signature == SIG_CD_WINMETASEG ? n : nullptr;
    // A header left without segments describes nothing and is removed too.
    if (!run.meta_header || run.first_meta) return;
    Compose(message, sizeof message,
            "%s: Defect detected! %s Win meta header with no valid segments at record #%ld. Possibly unfixable "
            "(scenario #1a)",
            t.product, t.unid, Number(run.meta_header));
    Log(call, message);
    Delete(call, run, run.meta_header);
}

// Step 7.2: a metafile with too little of its data left goes without a word.
void ShortMetafile(Call &call, Run &run) {
    record_storage *header = run.meta_header;
    if (!header) return;
    // Held in 64 bits so that multiplying by 10 below cannot overflow a large byte total.
    const uint64_t claimed = Word(header, kMetaSegCount), size = Dword(header, kMetaSize);
    const uint64_t count = run.meta_count, bytes = run.meta_bytes;
    // Dropped when no segment is left, when more than four are missing, or when the whole-number
    // share in tenths is 6 or less. With 10 claimed, 7 found gives 7 and stays, 6 gives 6 and
    // goes; with 3 claimed, 2 found gives 20 / 3 = 6 and goes. With 20 claimed, 15 found goes by
    // the first rule. A claim of 0 skips its share test, which also avoids dividing by zero.
    const bool drop = !run.first_meta || claimed > count + 4 || (claimed && count * 10 / claimed <= 6) ||
                      (size && bytes < size && bytes * 10 / size <= 6);
    if (!drop) return;
    for (record_storage *n = run.first_meta; n && n->signature == SIG_CD_WINMETASEG;) n = Delete(call, run, n);
    Delete(call, run, run.meta_header);
    // Cleared so that later count checks do not see the deleted segments.
    run.meta_count = run.meta_bytes = 0;
}

// Step 7.4: the image header's segment count against the segments found. 1 when the run
// was copied (or is unrepairable: *status then 257).
bool ImageCounts(Call &call, Run &run, const Texts &t, STATUS *status) {
    record_storage *header = run.image_header;
    // With an extension record the counts live there, so this header's are not compared.
    if (!header || run.ext) return false;
    const DWORD claimed = Dword(header, kImageSegCount);
    // True when some image segments lie outside the last GIF, as when a second GIF start appears
    // or loose segments come first.
    const bool gifOff = run.gif_count && run.gif_count != run.image_count;
    if (run.image_count == claimed && !gifOff) return false;
    CountDefect(call);
    char message[ZV_MESSAGE_SIZE];
    if (gifOff) {
        ZeroGraphic(run);
        // Header claims 3, five segments found, the last GIF start at the third: gif_count is 3,
        // so the first two are surplus and are skipped. If the numbers differ, the code goes on
        // and treats all segments as the picture's.
        if (run.gif_count == claimed) {
            // The segments before the last GIF start belong to no picture.
            SetDword(header, kImageDataSize, run.gif_bytes);
            CopyRun(call, run, SkipBeforeGifStart);
            if (run.graphic)
                Compose(message, sizeof message,
                        "%s: %s Skipped extraneous image segments at record #%ld. Attempted fix (scenario #3a)",
                        t.product, t.unid, Number(run.graphic));
            else
                Compose(message, sizeof message,
                        "%s: %s Skipped extraneous image segments. Attempted fix (scenario #3a)", t.product, t.unid);
            Log(call, message);
            return true;
        }
    }
    if (run.image_count == 0) {
        // Saved before the header goes, because HeaderlessBitmap sizes a new bitmap header from
        // the run.
        if (WORD w = Word(header, kImageWidth)) run.width = w;
        if (WORD h = Word(header, kImageHeight)) run.height = h;
        Delete(call, run, header);
        Compose(message, sizeof message,
                "%s: Defect detected! %s Image header with no image segments at record #%ld. Possibly unfixable "
                "(scenario #1a)",
                t.product, t.unid, t.at);
        Log(call, message);
        // With no bitmap or metafile segments either, no picture is left and the run fails.
        // Otherwise the run is noted and the later steps work on what remains.
        if (!run.first_bitmap && !run.first_meta) {
            Report(call, message);
            *status = CHUNK_STATUS_FAILED;
            return true;
        }
        run.noted = true;
        return false;
    }
    // Tested before the counts are reset: a bitmap whose own count is right is preferred to an
    // image with segments missing.
    if (run.image_count < claimed && run.bitmap_header &&
        Word(run.bitmap_header, kBitmapSegCount) == run.bitmap_count) {
        // A bitmap that holds the picture, with image and metafile parts that do not.
        ZeroGraphic(run);
        CopyRun(call, run, SkipImageAndMeta);
        if (run.graphic)
            Compose(message, sizeof message,
                    "%s: %s Skipped extraneous image and meta segments at record #%ld. Fixed (scenario #18a)",
                    t.product, t.unid, Number(run.graphic));
        else
            Compose(message, sizeof message, "%s: %s Skipped extraneous image and meta segments. Fixed (scenario #18a)",
                    t.product, t.unid);
        Log(call, message);
        return true;
    }
    // The counts can agree here when only the GIF starts were off; then the header stays and the
    // run is merely noted. Otherwise a claim of 5 with 3 found becomes 3, and the byte total is
    // set with it, so RepairRun's byte check passes and goes on to the bitmap and metafile.
    if (run.image_count != claimed) {
        SetImageCounts(header, run.image_count, run.image_bytes);
        if (run.image_count < claimed)
            Compose(message, sizeof message,
                    "%s: %s Reset byte count in image header at record #%ld. Attempted partial fix for Scenario #1",
                    t.product, t.unid, t.at);
        else
            Compose(message, sizeof message, "%s: %s Reset byte count in image header at record #%ld. Fixed (scenario #2)",
                    t.product, t.unid, t.at);
        if (call.level >= 1) Log(call, message);
    }
    run.noted = true;
    return false;
}

// Step 7.5, a metafile header whose count differs from the segments found.
void MetafileCounts(Call &call, Run &run, const Texts &t) {
    record_storage *header = run.meta_header;
    const WORD claimed = Word(header, kMetaSegCount);
    char message[ZV_MESSAGE_SIZE];
    CountDefect(call);
    if (run.meta_count < claimed && !run.bitmap_header) {
        Compose(message, sizeof message,
                "%s: Defect detected! %s Too few win meta segments at record #%ld. Scenario #7", t.product, t.unid,
                t.at);
        LogReport(call, message);
        // The field holds 16 bits, hence the cast. ShortMetafile has already removed the badly cut
        // ones, so this sees small losses, such as 4 found of 5 claimed.
        SetWord(header, kMetaSegCount, static_cast<WORD>(run.meta_count));
        run.noted = true;
    } else if (run.meta_count < claimed) {
        // The bitmap holds the picture: the metafile parts go.
        ZeroGraphic(run);
        CopyRun(call, run, SkipImageAndMeta);
        run.noted = true;
        if (run.graphic) {
            Compose(message, sizeof message,
                    "%s: Defect detected! %s Skipped extraneous win meta segments at record #%ld. Fixed (scenario "
                    "#18b)",
                    t.product, t.unid, Number(run.graphic));
            Log(call, message);
        }
    } else {
        Compose(message, sizeof message,
                "%s: Defect detected! %s Reset byte count plus bytes in win meta header at record #%ld. Attempted fix "
                "for Scenario #8",
                t.product, t.unid, t.at);
        Log(call, message);
        ZeroGraphic(run);
        SetWord(header, kMetaSegCount, static_cast<WORD>(run.meta_count));
        SetDword(header, kMetaSize, run.meta_bytes);
        run.noted = true;
    }
}

// Step 7.5, a bitmap header whose count differs from the segments found. 257 when too
// few are left to show (level 2 and above).
STATUS BitmapCounts(Call &call, Run &run, const Texts &t) {
    record_storage *header = run.bitmap_header;
    const DWORD claimed = Word(header, kBitmapSegCount);
    char message[ZV_MESSAGE_SIZE];
    CountDefect(call);
    run.noted = true;
    // For a claim of 5 the limit is (5 + 1) / 2 = 3, so 3 segments pass and 2 do not. A surplus
    // over a non-zero claim passes as well, so the message about too many further down is reached
    // only with a claim of 0.
    if (run.bitmap_count && claimed && run.bitmap_count >= (claimed + 1) / 2) {
        SetWord(header, kBitmapSegCount, static_cast<WORD>(run.bitmap_count));
        Compose(message, sizeof message,
                "%s: %s Reset seg count in bitmap header at record #%ld. Attempted fix for Scenario #16", t.product,
                t.unid, t.at);
        Log(call, message);
        return NOERROR;
    }
    // Below level 2 the run is noted but neither reported nor failed.
    if (call.level < 2) return NOERROR;
    if (run.bitmap_count < claimed) {
        Compose(message, sizeof message,
                "%s: Defect detected! %s Too few bitmap segments at record #%ld. Presumed unfixable (scenario #12)",
                t.product, t.unid, t.at);
        LogReport(call, message);
        return CHUNK_STATUS_FAILED;
    }
    Compose(message, sizeof message, "%s: %s Too many bitmap segments at record #%ld. Left untouched Scenario #13",
            t.product, t.unid, t.at);
    LogReport(call, message);
    return NOERROR;
}

// Bitmap segments without a bitmap header get one sized like the run.
void HeaderlessBitmap(Call &call, Run &run) {
    // The new header goes in front of the first bitmap segment, which therefore needs a record
    // before it.
    if (run.first_bitmap->prev) {
        CDBITMAPHEADER h{};
        ZVPCDWriteHeader(&h, SIG_CD_BITMAPHEADER, sizeof h, TRUE);
        h.DestWidth = h.Width = run.width;
        h.DestHeight = h.Height = run.height;
        // One sample of 8 bits for a pixel, which goes with the 256 colours set below.
        h.BitsPerPixel = 8;
        h.SamplesPerPixel = 1;
        h.BitsPerSample = 8;
        h.SegmentCount = static_cast<WORD>(run.bitmap_count);
        h.ColorCount = kNewBitmapColors;
        h.PatternCount = run.first_pattern ? kNewBitmapPatterns : 0;
        run.bitmap_header = InsertBefore(call, run.first_bitmap, &h, SIG_CD_BITMAPHEADER, sizeof h);
        if (run.meta_header && !run.first_meta) Delete(call, run, run.meta_header);
    }
    CountDefect(call);
}

// Step 7.5: the run's counts where the image header agrees with its data (or there is none).
STATUS BitmapAndMetafile(Call &call, Run &run, const Texts &t) {
    record_storage *bitmap = run.bitmap_header;
    if (bitmap) {
        // A display size of 0 is replaced by the bitmap's own size, here and in the graphic
        // record. This is not counted as a defect.
        if (!Word(bitmap, kBitmapDestWidth)) SetWord(bitmap, kBitmapDestWidth, Word(bitmap, kBitmapWidth));
        if (!Word(bitmap, kBitmapDestHeight)) SetWord(bitmap, kBitmapDestHeight, Word(bitmap, kBitmapHeight));
        if (run.graphic) {
            if (!Word(run.graphic, kGraphicDestWidth)) SetWord(run.graphic, kGraphicDestWidth, Word(bitmap, kBitmapWidth));
            if (!Word(run.graphic, kGraphicDestHeight))
                SetWord(run.graphic, kGraphicDestHeight, Word(bitmap, kBitmapHeight));
            SetWord(run.graphic, kGraphicResize, 1);
        }
    }
    const bool bitmapMatches = bitmap && Word(bitmap, kBitmapSegCount) == run.bitmap_count;
    if (!bitmap && run.first_bitmap) {
        HeaderlessBitmap(call, run);
    } else if ((!bitmap || bitmapMatches) && run.meta_header && Word(run.meta_header, kMetaSegCount) != run.meta_count) {
        MetafileCounts(call, run, t);
    } else if (bitmap && !bitmapMatches) {
        return BitmapCounts(call, run, t);
    }
    return NOERROR;
}

}  // namespace

// Runs the steps in a fixed order, since each reads pointers and totals in run that earlier ones
// update. A non-zero status from a step ends the repair.
STATUS RepairRun(Call &call, Run &run) {
    const Texts t = MakeTexts(call, run);
    char message[ZV_MESSAGE_SIZE];
    if (!run.graphic) {
        if (STATUS status = MissingGraphic(call, run, t)) return status;
    }
    if (run.graphic && !run.image_header && !run.meta_header && !run.bitmap_header && !run.first_image &&
        !run.first_meta && !run.first_bitmap) {
        // A graphic with no picture behind it goes; what follows it is left to the walk.
        CountDefect(call);
        DWORD &mark = call.context->skip_through;
        // The mark only moves forward, so a graphic with a lower sequence cannot undo what an
        // earlier one set.
        if (run.graphic->sequence > mark) mark = run.graphic->sequence;
        run.handled = true;
        return NOERROR;
    }
    if (run.image_header && run.first_image && Precedes(run.first_image, run.image_header)) {
        if (STATUS status = LateHeader(call, run, t)) return status;
    }
    // Tested again after LateHeader, so a header just inserted there also passes through this
    // step.
    if (run.image_header && run.first_image && Precedes(run.image_header, run.first_image)) HeaderFromData(call, run);
    if (!run.image_header && run.first_image) HeaderlessSegments(call, run, t);
    if (run.image_twice) {
        CountDefect(call);
        run.noted = true;
        // At level 0 the first defect settles the run; higher levels carry on with the repair. An
        // extension seen twice ends it at every level.
        if (call.level == 0) return kNoted;
    }
    if (run.ext_twice) {
        CountDefect(call);
        return kNoted;
    }
    UnreadableMetafile(call, run, t);
    ShortMetafile(call, run);
    // Still true when LateHeader could not insert a header in front. The run is then dropped as a
    // whole.
    if (run.image_header && run.first_image && Precedes(run.first_image, run.image_header)) {
        if (!run.noted) CountDefect(call);
        DropRun(call, run);
        if (call.level >= 2) {
            Compose(message, sizeof message, "%s: %s Faulty graphic at record #%ld. Fixed (scenario #21).", t.product,
                    t.unid, t.at);
            LogReport(call, message);
        }
        return kNoted;
    }
    STATUS status = NOERROR;
    // True means the run is finished: status is NOERROR after a copy and 257 when no picture is
    // left.
    if (ImageCounts(call, run, t, &status)) return status;
    // Read only now, because the steps above can insert or delete the image header.
    record_storage *header = run.image_header;
    if (!header || run.ext || Dword(header, kImageDataSize) == run.image_bytes) {
        status = BitmapAndMetafile(call, run, t);
        if (status) return status;
    } else {
        // The segment count agrees but the bytes do not, so just the total is corrected; bitmap
        // and metafile counts are not looked at on this path.
        CountDefect(call);
        SetDword(header, kImageDataSize, run.image_bytes);
        ZeroGraphic(run);
        if (call.level >= 1) {
            Compose(message, sizeof message,
                    "%s: %s Reset byte count in image header at record #%ld. Attempted fix for Scenario #6", t.product,
                    t.unid, t.at);
            Log(call, message);
        }
        run.noted = true;
    }
    return run.noted ? kNoted : NOERROR;
}

}  // namespace graphic_repair
