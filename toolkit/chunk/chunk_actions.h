/* The chunk action catalogue: for every action code the engine knows, the work it does
 * where a selected part starts, on each record inside a part and where a part ends.
 *
 * Adding an action family (for example the table actions):
 *   1. Write the work in its own file, toolkit/chunk/actions_table.cpp, as functions of
 *      the ChunkActionProc form, and define one chunk_action_hooks object per set of
 *      actions that share them (a family may switch on context->action inside a hook).
 *   2. Declare that object below, next to the others.
 *   3. In chunk_action_table (action_catalogue.cpp), point the rows of the family's codes
 *      at it instead of nullptr.
 * A row whose hooks are nullptr is an action whose work is not built yet: ProcessChunk
 * refuses it with CHUNK_STATUS_UNAVAILABLE and a log line, before touching the item.
 * Whether an action rewrites the body is not part of the row: ActionRewrites
 * (chunk_engine.h) decides it for every code. The set-up, pre-pass and finish steps
 * that the driver runs for particular codes live in the driver (chunk_driver.cpp); a
 * family whose set-up needs its own code gives a setup hook. */
#ifndef ZV_TOOLKIT_CHUNK_CHUNK_ACTIONS_H
#define ZV_TOOLKIT_CHUNK_CHUNK_ACTIONS_H

#include "toolkit/session/session.h"
#include "zvp/types.h"

struct chunk_context;

/* Status of an action whose work is not built, or of a code the engine does not know. */
#define CHUNK_STATUS_UNAVAILABLE 257

/* One record as the action hooks see it. A record hook may point data at a changed copy
 * (its length with it) or set length to 0 to drop the record; a pooled buffer it puts in
 * `work` (TavixAllocatePtr) is returned to the pool when the hook's frame ends. */
struct chunk_record {
    const BYTE *data;
    WORD signature;
    DWORD length;
    BYTE *work;
};

typedef STATUS (*ChunkActionProc)(chunk_context *context, chunk_record *record);

/* The work of one action; any hook may be nullptr (nothing to do there). */
struct chunk_action_hooks {
    ChunkActionProc setup;   /* after the driver's own set-up; the record is empty */
    ChunkActionProc start;   /* where a part starts, after the records before it were copied */
    ChunkActionProc record;  /* on each record inside a part */
    ChunkActionProc stop;    /* where a part ends */
};

/* One row of the catalogue. */
struct chunk_action {
    WORD code;
    const char *sent_by;              /* the method or property that sends it; "" for none */
    const chunk_action_hooks *hooks;  /* nullptr: not built */
};

/* The families. */
/* Target properties and paragraph hide formulas (actions_properties*.cpp,
 * actions_hide_formula.cpp). */
extern const chunk_action_hooks kTargetPropertyActions;    /* 2436: target attributes as text */
extern const chunk_action_hooks kTablePropertyActions;     /* 2414: table attributes as text */
extern const chunk_action_hooks kSetTargetPropertyActions; /* 2437: property text into records */
extern const chunk_action_hooks kHtmlValueActions;         /* 2421: one identity string */
extern const chunk_action_hooks kSetHtmlValueActions;      /* 2422: one identity string set */
extern const chunk_action_hooks kEncodedValueActions;      /* 2825: image or attachment as Base64 */
extern const chunk_action_hooks kCellBorderActions;        /* 2407: a cell's border widths */
extern const chunk_action_hooks kRecordTypeActions;        /* 2330: the first record's signature */
extern const chunk_action_hooks kInsideHotspotActions;     /* 2615: parts inside a hotspot */
extern const chunk_action_hooks kClearMarkActions;         /* 54: a record's mark cleared */
extern const chunk_action_hooks kHideFormulaGetActions;    /* 24 */
extern const chunk_action_hooks kHideFormulaSetActions;    /* 25 */
extern const chunk_action_hooks kPabIdActions;             /* 26 */
extern const chunk_action_hooks kStyleNameActions;         /* 27 */
extern const chunk_action_hooks kChunkWalkOnly;   /* the walk runs; no work (37, 49, 74, ...) */
extern const chunk_action_hooks kLocateActions;   /* 1: existence and position */
extern const chunk_action_hooks kRenderActions;   /* 2419: the render hand-off */
/* Text, insertion and count actions. */
extern const chunk_action_hooks kTextActions;      /* 9, 10, 2398: get, set and find text */
extern const chunk_action_hooks kFontActions;      /* 13, 2363, 2368, 2372, 2373: fonts, highlight */
extern const chunk_action_hooks kReplaceActions;   /* 2392, 2399: search and replace */
extern const chunk_action_hooks kParagraphActions; /* 14, 69, 2364: paragraph definitions */
extern const chunk_action_hooks kContentActions;   /* 2304, 2305, 2644, 2647: content tests */
extern const chunk_action_hooks kCellActions;      /* 2393, 2405, 2406: table cells */
extern const chunk_action_hooks kLinkURLActions;   /* 55: the URL of URL links */
extern const chunk_action_hooks kInsertActions;    /* 2354, 2360, 2361, 2404, 2409, 2417 */
extern const chunk_action_hooks kGeneratedInsertActions; /* 2411, 2424, 2438, 2442, 2443 */
extern const chunk_action_hooks kFileInsertActions;      /* 2352, 2448, 2812: files and HTML */
extern const chunk_action_hooks kLinkInsertActions;      /* 2351, 2353: anchors and links */
/* Link and hotspot actions. */
extern const chunk_action_hooks kLinkActions;          /* 15-23, 43, 44, 2385: link and hotspot fields */
extern const chunk_action_hooks kDoclinkRewriteActions; /* 2362: doclinks made self-contained */
extern const chunk_action_hooks kImageHotspotActions;  /* 2447: an image map area */
extern const chunk_action_hooks kHotspotInsertActions; /* 2423: a new hotspot */
extern const chunk_action_hooks kLinkAroundActions;    /* 2387, 2388: a link around each part */
/* Keyword and wiki matching (actions_linkmatch*.cpp). */
extern const chunk_action_hooks kKeywordMatchActions;  /* 2386: keywords of a view become links */
extern const chunk_action_hooks kWikiMatchActions;     /* 2816: wiki texts become links */
/* Removal actions. */
extern const chunk_action_hooks kRemoveActions;          /* 2366: everything in the parts */
extern const chunk_action_hooks kRemoveConstructActions; /* 2389, 2390, 2391, 2430: constructs only */
/* Table actions. */
extern const chunk_action_hooks kTableActions;        /* 11, 33, 34, 38, 41, 2396, 2397, 2413 */
extern const chunk_action_hooks kTableMarginActions;  /* 36: extreme margins */
extern const chunk_action_hooks kCellColourActions;   /* 2394: cell colours set */
extern const chunk_action_hooks kRowLabelActions;     /* 42: row labels set */
extern const chunk_action_hooks kCellStateActions;    /* 2601, 2602, 2603: merged state, target cell */
extern const chunk_action_hooks kTableInsertActions;  /* 2359: a new table */
extern const chunk_action_hooks kAppendSourceActions;    /* 2356, 2357, 2358, 2808, 2809 */
/* Appended structure: tables, hotspots and copied rows. */
extern const chunk_action_hooks kRowAppendActions;       /* 2355 */
extern const chunk_action_hooks kCountActions;     /* 77, 80, 81, 82, 83: statistics and digests */
extern const chunk_action_hooks kPartActions;      /* 2, 5, 6, 35: part list, popups, cell margins */
extern const chunk_action_hooks kZipActions;       /* 73, 76: image and attachments to a zip */
/* Graphic and attachment actions and queries (actions_graphic*.cpp, queries_graphic*.cpp). */
extern const chunk_action_hooks kGraphicRepairActions;   /* 2822, 2823: pictures checked and repaired */
extern const chunk_action_hooks kGraphicStorageActions;  /* 67, 68, 2367, 2807: storage, bitmaps, export */
extern const chunk_action_hooks kGraphicSizeActions;     /* 30, 32, 40, 2827: sizes; 2828: table structure */
extern const chunk_action_hooks kGraphicQueryActions;    /* 29, 31, 39, 50-53, 56, 78, 86, 87: picture queries */
extern const chunk_action_hooks kAttachmentQueryActions; /* 12, 65, 66, 70, 79, 85: attached-file queries */
/* Field, section and render actions (actions_field.cpp, actions_section.cpp,
 * actions_render.cpp). */
extern const chunk_action_hooks kFieldEditorActions;   /* 71, 72: web editor, MIME storage off */
extern const chunk_action_hooks kFieldModifyActions;   /* 2416: a field written anew */
extern const chunk_action_hooks kFieldEventActions;    /* 61-64: a field event's code */
extern const chunk_action_hooks kSectionTitleActions;  /* 7, 8: a section's title */
extern const chunk_action_hooks kPassthruActions;      /* 47, 48: pass-through HTML */
extern const chunk_action_hooks kRenderNoteActions;    /* 88: a document rendered into its form */

ZVP_BEGIN_DECLS

/* The row of a code, NULL for a code the catalogue does not list. */
const chunk_action *FindChunkAction(WORD code);
/* 1 when the code is listed and its work is built. */
int ChunkActionAvailable(WORD code);
/* Rows of the catalogue, in code order, and their count. */
const chunk_action *ChunkActionTable(WORD *count);
/* Logs "<product>: <what> is not available in this build" and returns
 * CHUNK_STATUS_UNAVAILABLE: the answer of every service whose work is not built yet. */
STATUS ReportUnavailable(ZADLsiSession *session, const char *what);
/* Replaces the hooks of a listed code (tests drive the walk through it); returns the
 * previous hooks. Nothing in the system calls it. */
const chunk_action_hooks *SetChunkActionHooks(WORD code, const chunk_action_hooks *hooks);

ZVP_END_DECLS

#endif
