/* Checking and repairing the records of one embedded picture (ProcessGraphicStream): the
 * graphic record, its image, bitmap or metafile header and their segments are compared
 * with the counts and byte totals the headers claim. Repair (action 2822) mends what it
 * can and writes the run to the new body; verify (action 2823) only counts and reports.
 * The operation's code is the report level: 0 counts only, 1 also logs the reset
 * messages, 2 and above log and report every defect, 3 and above also post them.
 *
 * Shared by the three sources of the repair: graphic_repair.cpp (entry, scan of a run,
 * copy, messages), graphic_repair_fix.cpp (the repair steps) and graphic_repair_verify.cpp
 * (the checks of verify). */
#ifndef ZV_TOOLKIT_CHUNK_GRAPHIC_REPAIR_H
#define ZV_TOOLKIT_CHUNK_GRAPHIC_REPAIR_H

#include <cstdarg>

#include "toolkit/chunk/chunk_context.h"
#include "zvp/types.h"

ZVP_BEGIN_DECLS

/* Checks (and under action 2822 repairs) the picture run starting at the context's current
 * record, a graphic record or a BEGIN of construct 0x99. Records the run consumed are
 * marked through the context's skip_through. 0; 257 for a run repair cannot mend. */
STATUS ProcessGraphicStream(const BYTE *data, WORD signature, DWORD length, chunk_context *context);

ZVP_END_DECLS

namespace graphic_repair {

/* Native offsets of the fields the repair reads and writes. */
enum : DWORD {
    kGraphicDestWidth = 8, kGraphicDestHeight = 10, kGraphicResize = 24, kGraphicVersion = 26, kGraphicFlags = 27,
    kImageType = 8, kImageWidth = 10, kImageHeight = 12, kImageDataSize = 16, kImageSegCount = 20,
    kExtType = 2, kExtDataSize = 4, kExtSegCount = 8,
    kSegmentDataSize = 8, kSegmentSegSize = 10, kSegmentData = 12,
    kBitmapDestWidth = 8, kBitmapDestHeight = 10, kBitmapWidth = 24, kBitmapHeight = 26, kBitmapSegCount = 34,
    kBitmapSegmentDataSize = 18,
    kMetaSize = 20, kMetaSegCount = 24,
};

enum : WORD { kRepair = 2822, kVerify = 2823 };

/* The tally of one run (all zero at its start but the default size). */
struct Run {
    record_storage *start = nullptr;       /* the record the scan began at */
    record_storage *copy_first = nullptr;  /* first record the run's copy writes */
    record_storage *stop = nullptr;        /* the record the scan stopped at */
    record_storage *last = nullptr;        /* last record that belongs to the run */
    record_storage *graphic = nullptr;
    record_storage *begin = nullptr;
    record_storage *end = nullptr;
    record_storage *image_header = nullptr, *ext = nullptr, *meta_header = nullptr, *bitmap_header = nullptr;
    bool image_twice = false, ext_twice = false, meta_twice = false, bitmap_twice = false;
    record_storage *first_image = nullptr, *first_bitmap = nullptr, *first_meta = nullptr, *first_pattern = nullptr;
    DWORD image_count = 0, image_bytes = 0;
    DWORD gif_count = 0, gif_bytes = 0;
    record_storage *gif_start = nullptr;
    DWORD png_count = 0, png_bytes = 0;
    DWORD bitmap_count = 0, bitmap_bytes = 0;
    DWORD meta_count = 0, meta_bytes = 0;
    WORD width = 100, height = 100;
    record_storage *split_graphic = nullptr;  /* the graphic that starts the next run */
    record_storage *split_text = nullptr;     /* the empty text inserted before it */
    bool noted = false;                       /* a defect was noted (status 546) */
    bool handled = false;                     /* copied or dropped: nothing more to copy */
    STATUS copy_status = 0;                   /* of the run's copy to the new body */
};

/* The state of one call. */
struct Call {
    chunk_context *context;
    body_context *body;
    DWORD level;
    bool repair;
    char unid[33];
};

/* Bounded field access on a node (fields past its length read 0 and are not written). */
WORD Word(const record_storage *node, DWORD offset);
DWORD Dword(const record_storage *node, DWORD offset);
void SetWord(record_storage *node, DWORD offset, WORD value);
void SetDword(record_storage *node, DWORD offset, DWORD value);

/* 1 when a lies before b in the list. */
bool Precedes(const record_storage *a, const record_storage *b);
/* Segment tests on the image data of an image segment. */
bool IsGifStart(const record_storage *segment);
bool IsPngStart(const record_storage *segment);
void GifSize(const record_storage *segment, WORD *width, WORD *height);
void PngSize(const record_storage *segment, WORD *width, WORD *height);

/* New records (sequence 0) linked into the item's list before `before`; NULL without memory. */
record_storage *InsertBefore(Call &call, record_storage *before, const void *record, WORD signature, DWORD length);
record_storage *InsertEmptyText(Call &call, record_storage *before);
record_storage *InsertGraphic(Call &call, record_storage *before, BYTE version, const record_storage *model);
record_storage *InsertImageHeader(Call &call, record_storage *before, WORD type, WORD width, WORD height,
                                  DWORD bytes, DWORD segments);
record_storage *InsertImageExt(Call &call, record_storage *before, DWORD bytes, DWORD segments);
record_storage *InsertGifHeaderSegment(Call &call, record_storage *before, WORD width, WORD height);
/* Unlinks and frees a node of the run (the run's pointers to it are cleared or moved);
 * the node after it. */
record_storage *Delete(Call &call, Run &run, record_storage *node);

/* Zero the graphic record: destination width, height and resize flag. */
void ZeroGraphic(Run &run);
/* Raises the graphic defect count. */
void CountDefect(Call &call);
/* Composes a message (printf form). */
void Compose(char *out, size_t size, const char *format, ...) __attribute__((format(printf, 3, 4)));
/* The server log (and the message sink at level 3 and above). */
void Log(Call &call, const char *message);
/* Numbers the message and appends it to the chunk's link and event string 1 when it fits. */
void Report(Call &call, const char *message);
/* The three message texts: the note's id with the record number, and the faulty-image text. */
void RecordText(const Call &call, const record_storage *node, char *out, size_t size);
void FaultyImageText(const Call &call, char *out, size_t size);
/* Sequence number shown for a node in messages. */
long Number(const record_storage *node);

/* Copies the run (from its copy start through its last record) to the new body, leaving
 * out the records `skip` refuses; marks every record of the run handled. */
STATUS CopyRun(Call &call, Run &run, bool (*skip)(const Run &, const record_storage *) = nullptr);
/* Marks the run handled without copying it. */
void DropRun(Call &call, Run &run);

/* The repair steps of a scanned run (graphic_repair_fix.cpp); 0, 546 (noted) or 257. A run
 * it copied itself is marked handled. */
STATUS RepairRun(Call &call, Run &run);
/* The checks of verify (graphic_repair_verify.cpp). */
void VerifyRun(Call &call, Run &run);

}  // namespace graphic_repair

#endif
