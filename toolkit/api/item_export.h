/* What the item's MIME, HTML and EPUB exports (rtitem_mime.cpp, rtitem_html.cpp,
 * rtitem_epub.cpp) share: the set-up of the item before a render and its outcome, and the services they call that other parts of the
 * toolkit provide. Each service is one function here, so that the export never depends
 * on how the service is reached. */
#ifndef ZV_TOOLKIT_API_ITEM_EXPORT_H
#define ZV_TOOLKIT_API_ITEM_EXPORT_H

#include <stdio.h>

#include "toolkit/api/rtchunk.h"
#include "toolkit/api/rtitem.h"

/* ---- Set-up of the item (item_export.cpp) ---- */

/* The evaluation note from "EvalHandle=" (a decimal handle) of the property string; an
 * item without one takes its own note. */
void SetEvaluationNote(TavixRTItem *item, const char *properties);
/* Commits records kept by CacheRecords, then loads the records when none are loaded.
 * False when nothing can be loaded: no body, or a rich-text body without records. */
bool PrepareItemRecords(TavixRTItem *item);
/* The item's default chunk "Everything", made when the item has none. */
TavixRTChunk *EnsureDefaultChunk(TavixRTItem *item);
/* A default chunk that lost its item is bound to a connected item again with the
 * definition "Everything"; it stays unbound when that does not parse. */
void RebindDefaultChunk(TavixRTItem *item);
/* True when the default chunk can render: it exists, the item is connected and the chunk
 * is bound. */
bool DefaultChunkReady(const TavixRTItem *item);

/* The outcome of an item export that failed: the toolkit's error code and the failing
 * step's status, in the item's last error and last status. */
void FailItemExport(TavixRTItem *item, WORD error, WORD status);

/* The 65,406-byte platform work buffer an item export holds while it runs, zeroed. */
class ExportWorkBuffer {
public:
    ExportWorkBuffer() = default;
    ~ExportWorkBuffer() { Release(); }
    ExportWorkBuffer(const ExportWorkBuffer &) = delete;
    ExportWorkBuffer &operator=(const ExportWorkBuffer &) = delete;
    /* 0, or the platform's status when the memory is not there. */
    STATUS Allocate();
    void Release();
    char *data() const { return data_; }

private:
    DHANDLE handle_ = 0;
    char *data_ = nullptr;
};

/* ---- The renderer's entry for item exports (export_services.cpp) ---- */

/* One render of a chunk for an export: the arguments of TavixRTChunk::GenerateHTMLToMime
 * (part_number is its reserved value, part_kind its MIME part number). */
struct chunk_render_call {
    int part_number = 0;
    int mode = 0;                           /* 1: a MIME part */
    const char *format = nullptr;           /* "HTML", "XHTML", "Plain Text" */
    const char *properties = nullptr;
    WORD properties_length = 0;
    char *output = nullptr;                 /* where the text goes, or NULL */
    DWORD *room = nullptr;                  /* in: bytes allowed; out: bytes written */
    WORD part_kind = 0;                     /* 1 text/plain alternative, 2 text/html, 3 journal text */
    char *spill_name = nullptr;             /* 64 bytes: the attachment holding what did not fit */
    FILE *file = nullptr;
    const char *path = nullptr;
    TavixCollection *collection = nullptr;
    ActOnTextProc act_on_text = nullptr;
    QueryLinkDataProc query_link_data = nullptr;
    LONG *link_icon_flags = nullptr;        /* four: doclink, view, database, anchor link icons */
    LONG *collapse_icon = nullptr;
    _Image_Offset_Info *image_offsets = nullptr;
    ORIGINATORID *originator = nullptr;
    WORD db_slot = 0;
};
typedef STATUS (*ChunkRenderProc)(TavixRTChunk *chunk, const chunk_render_call *call);

/* Renders the chunk. 0, or the status of a render that could not run (nothing written,
 * *room 0 and no spill name then). */
STATUS RenderChunkForExport(TavixRTChunk *chunk, const chunk_render_call *call);
/* Replaces the renderer the exports call and returns the previous one (tests render
 * known text through it). NULL restores the toolkit's own. */
ChunkRenderProc SetExportRenderer(ChunkRenderProc renderer);

/* ---- Services of other parts of the toolkit (export_services.cpp) ---- */

/* Appends text and a paragraph break at the end of the chunk's item. */
STATUS AppendTextToChunk(TavixRTChunk *chunk, const char *text, WORD length);
/* Sets the chunk property "PassthruHTML" to true on the chunk's current target. */
STATUS SetChunkPassthruHTML(TavixRTChunk *chunk);
/* Highlights every occurrence of the text in the chunk with the item's HighlightFont. */
STATUS HighlightChunkText(TavixRTChunk *chunk, const char *text, WORD length);
/* Converts old bitmaps and attached images of the chunk (options as ConvertBitmaps). */
STATUS ConvertChunkBitmaps(TavixRTChunk *chunk, const char *options);
/* Writes the item (a "$FileData" item of a file resource) to the named file. */
STATUS ExportItemFileResource(TavixRTItem *item, const char *fileName);
/* Saves the attachments and images of the item's MIME body into the directory and makes
 * the HTML part refer to them. */
STATUS ConvertItemCIDToDisk(TavixRTItem *item, const char *directory);
/* The calendar text of the item's note: into output (room bytes, NUL-terminated) or the
 * FILE. *length receives the text's length. */
STATUS WriteItemCalendar(TavixRTItem *item, char *output, DWORD room, FILE *file, WORD formKind,
                         const char *properties, DWORD *length);

#endif
