// The checks of verify (action 2823) over one scanned picture run: headers seen twice, a
// run without graphic record, unreadable metafile data, a misplaced or missing image
// header, and header counts and byte totals that differ from the segments found. Each
// defect counts once per run; level 0 stops at the first, level 2 and above log and
// report every message. Nothing is changed.
#include <cstdarg>
#include <cstdio>

#include "toolkit/chunk/graphic_repair.h"
#include "toolkit/session/session.h"
#include "zvp/cdrecords.h"

namespace graphic_repair {

namespace {

// Holds the call and the run by reference for the length of one VerifyRun. The check functions
// hand it their findings and stop when it says so; the noted flag in the run is what ties their
// separate findings together into one defect.
class Checker {
public:
    Checker(Call &call, Run &run) : call_(call), run_(run) {}

    // A defect found: counted unless the run is noted, its message composed, logged and
    // reported at level 2 and above. False when the run's checks end (level 0).
    bool Found(bool markHandled, const char *format, ...) __attribute__((format(printf, 3, 4))) {
        // Both ways out below set noted, so later findings in the same run, or one noted before,
        // do not count again.
        if (!run_.noted) CountDefect(call_);
        // Done ahead of the level test so that it happens at level 0 as well, and again for later
        // findings that ask for it.
        if (markHandled) DropRun(call_, run_);
        if (call_.level == 0) {
            run_.noted = true;
            return false;
        }
        // Level 1 falls between: the checks go on, but no message is made.
        if (call_.level >= 2) {
            char message[ZV_MESSAGE_SIZE];
            va_list args;
            va_start(args, format);
            // A message longer than the buffer is cut off and still ends in a null.
            std::vsnprintf(message, sizeof message, format, args);
            va_end(args);
            Log(call_, message);
            Report(call_, message);
        }
        run_.noted = true;
        return true;
    }

    const char *product() const { return call_.context->session->product_name; }
    const char *unid() const { return call_.unid; }
    long at() const { return Number(run_.start); }

private:
    Call &call_;
    Run &run_;
};

// Makes the same test as the repair's MetaValid. The two have to stay alike, or verify would pass
// segments that repair deletes, or report ones it keeps.
bool MetaValid(const record_storage *s) {
    const WORD version = Word(s, kSegmentData + 4);
    return Word(s, kSegmentData) == 1 && Word(s, kSegmentData + 2) == 9 && (version == 0x0100 || version == 0x0300) &&
           Word(s, kSegmentData + 16) == 0;
}

// Checks 1 to 4: a header kind seen twice. False when the checks end.
bool Twice(Checker &k, const Run &run) {
    const char *p = k.product(), *u = k.unid();
    const long at = k.at();
    if (run.image_twice && !k.Found(false, "%s: Defect detected!: %s Faulty graphic at record #%ld. Scenario #5", p, u, at))
        return false;
    if (run.ext_twice && !k.Found(false, "%s: Defect detected! %s Faulty graphic at record #%ld. Scenario #29", p, u, at))
        return false;
    if (run.meta_twice &&
        !k.Found(false, "%s: Defect detected! %s Faulty graphic at record #%ld. Fixed (scenario #10)", p, u, at))
        return false;
    if (run.bitmap_twice &&
        !k.Found(false, "%s: Defect detected! %s Faulty graphic at record #%ld. Fixed (scenario #15)", p, u, at))
        return false;
    return true;
}

// Checks 5 to 11. False when the checks end.
bool Structure(Checker &k, const Run &run) {
    const char *p = k.product(), *u = k.unid();
    const long at = k.at();
    if (!run.graphic) {
        // The same condition under which the repair's MissingGraphic gives up: no BEGIN, or no
        // header of any kind. Otherwise the run is called a fragment.
        const bool bare = !run.begin || !(run.image_header || run.meta_header || run.bitmap_header);
        const bool go = bare ? k.Found(true, "%s: Defect detected! %s Faulty graphic at record #%ld. Fixed (scenario #24).",
                                       p, u, at)
                             : k.Found(true, "%s: %s Faulty graphic fragment at record #%ld. Scenario #17.", p, u, at);
        if (!go) return false;
    }
    if (const record_storage *m = run.first_meta; m && !MetaValid(m)) {
        if (!k.Found(true,
                     "%s: %s Faulty leading win meta seg at record #%ld [vals %02x %02x %02x %02x]. Likely unfixable "
                     "(scenario #33).",
                     p, u, at, Word(m, kSegmentData), Word(m, kSegmentData + 2), Word(m, kSegmentData + 4),
                     Word(m, kSegmentData + 16)))
            return false;
    }
    const record_storage *header = run.image_header;
    // Order can be judged only when both records exist; a segment with no header at all is the
    // next check's case.
    if (header && run.first_image && Precedes(run.first_image, header) &&
        !k.Found(true, "%s: %s Faulty graphic at record #%ld. Fixed (scenario #21).", p, u, at))
        return false;
    if (!header && run.first_image &&
        !k.Found(true, "%s: %s Faulty graphic at record #%ld. Possibly fixable (Scenario #4)", p, u, at))
        return false;
    // Widened for the %ld in the messages; the comparisons below use the unsigned values.
    const long bytes = static_cast<long>(run.image_bytes);
    // The two byte checks exclude each other: with an extension record its total is compared,
    // without one the image header's.
    if (header && !run.ext && Dword(header, kImageDataSize) != run.image_bytes &&
        !k.Found(true, "%s: %s Faulty graphic at record #%ld. %ld bytes found, %ld bytes in img header. Scenario #6", p,
                 u, at, bytes, static_cast<long>(Dword(header, kImageDataSize))))
        return false;
    if (header && run.ext && Dword(run.ext, kExtDataSize) != run.image_bytes &&
        !k.Found(true, "%s: %s Faulty graphic at record #%ld. %ld bytes found, %ld bytes in PNG header. Scenario #31", p,
                 u, at, bytes, static_cast<long>(Dword(run.ext, kExtDataSize))))
        return false;
    if (const record_storage *b = run.bitmap_header) {
        const long claimed = Word(b, kBitmapSegCount), found = static_cast<long>(run.bitmap_count);
        // The scenario number follows the direction: 3 found of 5 claimed gives 12, 6 found of 5
        // gives 13.
        if (claimed != found &&
            !k.Found(true, "%s: %s Faulty graphic at record #%ld. %ld bmp segs found, %ld segs in header. Scenario #%d", p,
                     u, at, found, claimed, found < claimed ? 12 : 13))
            return false;
    }
    return true;
}

// Check 12 to 14: segment counts against the headers.
void Counts(Checker &k, const Run &run) {
    const char *p = k.product(), *u = k.unid();
    const long at = k.at(), images = static_cast<long>(run.image_count);
    if (const record_storage *header = run.image_header; header && !run.ext) {
        const long claimed = static_cast<long>(Dword(header, kImageSegCount));
        const bool gifOff = run.gif_count && run.gif_count != run.image_count;
        if (images != claimed || gifOff) {
            // With 5 segments found, 3 of them from the last GIF start and 3 claimed, the suffix
            // is "a", the case repair can solve by skipping the first two. Any other claim gives
            // "b".
            if (gifOff && !k.Found(true, "%s: %s Faulty graphic at record #%ld. Multiple GIF starts. Scenario #3%s", p, u,
                                   at, static_cast<long>(run.gif_count) == claimed ? "a" : "b"))
                return;
            // Stays true when the GIF starts were off but the total agrees, so no second message
            // follows. In the example of 5 found and 3 claimed, scenario 2 is reported as well.
            bool go = true;
            if (images == 0)
                go = k.Found(true, "%s: %s Faulty graphic at record #%ld. No img segs found, %ld segs in header. Scenario #1a",
                             p, u, at, claimed);
            else if (images != claimed)
                go = k.Found(true, "%s: %s Faulty graphic at record #%ld. %ld img segs found, %ld segs in header. Scenario #%d",
                             p, u, at, images, claimed, images < claimed ? 1 : 2);
            if (!go) return;
        }
    }
    if (const record_storage *ext = run.ext) {
        const long claimed = static_cast<long>(Dword(ext, kExtSegCount));
        // The PNG counterpart of the GIF test above: some segments lie outside the PNG data that
        // was counted.
        const bool pngOff = run.png_count && run.png_count != run.image_count;
        if (images != claimed || pngOff) {
            if (pngOff && !k.Found(true, "%s: %s Faulty graphic at record #%ld. Multiple PNG starts. Scenario #30%s", p, u,
                                   at, static_cast<long>(run.png_count) == claimed ? "a" : "b"))
                return;
            if (images != claimed &&
                !k.Found(true, "%s: %s Faulty graphic at record #%ld. %ld PNG segs found, %ld segs in header. Scenario #%d",
                         p, u, at, images, claimed, images < claimed ? 27 : 28))
                return;
        }
    }
    if (const record_storage *meta = run.meta_header) {
        const long claimed = Word(meta, kMetaSegCount), found = static_cast<long>(run.meta_count);
        // The last check, so the answer of Found has no further use.
        if (claimed != found)
            k.Found(true, "%s: %s Faulty graphic at record #%ld. %ld meta segs found, %ld segs in header. Scenario #%d", p,
                    u, at, found, claimed, found < claimed ? 7 : 8);
    }
}

}  // namespace

// Short-circuiting carries the stop through: when Twice or Structure returns false, the remaining
// checks are not run. The checks see the run as const; changes to it go through the Checker.
void VerifyRun(Call &call, Run &run) {
    Checker checker(call, run);
    if (Twice(checker, run) && Structure(checker, run)) Counts(checker, run);
}

}  // namespace graphic_repair
