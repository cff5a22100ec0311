// The chunk action catalogue (how to add a family: chunk_actions.h) and the rewrite
// decision: which codes build a new body and which only read.
#include <algorithm>
#include <array>
#include <iterator>

#include "toolkit/chunk/chunk_actions.h"
#include "toolkit/chunk/chunk_engine.h"
#include "zvp/addin.h"

// Keeps two independent answers about an action code: which hooks serve it, found by binary search
// in a sorted table, and whether it rewrites the body, worked out from ranges and two lists.
// Neither consults the other, so a new code must be entered for both. Hooks can be swapped at run
// time through SetChunkActionHooks, and later look-ups see the change; the rewrite answers are
// fixed. These four empty hooks still have an address, so a row that points here counts as
// available, unlike a row whose hooks pointer is null.
const chunk_action_hooks kChunkWalkOnly = {nullptr, nullptr, nullptr, nullptr};

namespace {

// Every code the engine knows, in code order. nullptr: the family is not built yet.
chunk_action chunk_action_table[] = {
    {1, "AppendRTChunk, AppendRow, Exists, FindNamedChunk, FindTextChunk, GetCount, GetLastTarget, "
        "GetNextTarget, GetPreviousTarget, Remove, FirstRecord, LastRecord", &kLocateActions},
    {2, "", &kPartActions},
    {5, "", &kPartActions},
    {6, "", &kPartActions},
    {7, "SectionTitle get", &kSectionTitleActions},
    {8, "SectionTitle set", &kSectionTitleActions},
    {9, "GetText, Text get, UnformattedText get", &kTextActions},
    {10, "SetText, Text set", &kTextActions},
    {11, "SortByRow", &kTableActions},
    {12, "FileName, OLEFileName, OriginalFileName get", &kAttachmentQueryActions},
    {13, "FontColor, PointSize, TextAttributes get", &kFontActions},
    {14, "ParagraphStyle get", &kParagraphActions},
    {15, "LinkNoteUniversalID, LinkReplicaID, LinkURL get", &kLinkActions},
    {16, "AnchorText get", &kLinkActions},
    {17, "AnchorText set", &kLinkActions},
    {18, "HotspotBorder get", &kLinkActions},
    {19, "", &kLinkActions},
    {20, "ActionFormula get", &kLinkActions},
    {21, "ActionFormula set", &kLinkActions},
    {22, "ButtonText get", &kLinkActions},
    {23, "ButtonText set", &kLinkActions},
    {24, "HideFormula get", &kHideFormulaGetActions},
    {25, "HideFormula set", &kHideFormulaSetActions},
    {26, "PABID get", &kPabIdActions},
    {27, "", &kStyleNameActions},
    {29, "GraphicHeight get", &kGraphicQueryActions},
    {30, "", &kGraphicSizeActions},
    {31, "GraphicWidth get", &kGraphicQueryActions},
    {32, "", &kGraphicSizeActions},
    {33, "TableFitToWindow get", &kTableActions},
    {34, "", &kTableActions},
    {35, "", &kPartActions},
    {36, "MaxRightMargin, MinLeftMargin get", &kTableMarginActions},
    {37, "AppendFormBody, AppendImportFile, AppendPageBody, AppendRTChunk, AppendRTItem, AppendRTItemInternal, "
         "AppendRenderedNote, AppendSubformBody", &kChunkWalkOnly},
    {38, "", &kTableActions},
    {39, "ImageInPixels get", &kGraphicQueryActions},
    {40, "", &kGraphicSizeActions},
    {41, "RowLabel get", &kTableActions},
    {42, "RowLabel set", &kRowLabelActions},
    {43, "TargetFrame get", &kLinkActions},
    {44, "TargetFrame set", &kLinkActions},
    {47, "", &kPassthruActions},
    {48, "SetPropertyNumber (PassthruHTML)", &kPassthruActions},
    {49, "AppendText, TavixRTItem::LinkMatching, LinkMatching, SetPropertyNumber", &kChunkWalkOnly},
    {50, "GraphicFormat get", &kGraphicQueryActions},
    {51, "GraphicOffset get", &kGraphicQueryActions},
    {52, "GraphicRatio get", &kGraphicQueryActions},
    {53, "GraphicUnit get", &kGraphicQueryActions},
    {54, "", &kClearMarkActions},
    {55, "", &kLinkURLActions},
    {56, "", &kGraphicQueryActions},
    {61, "", &kFieldEventActions},
    {62, "", &kFieldEventActions},
    {63, "", &kFieldEventActions},
    {64, "", &kFieldEventActions},
    {65, "", &kAttachmentQueryActions},
    {66, "FileSize get", &kAttachmentQueryActions},
    {67, "GraphicStorage get", &kGraphicStorageActions},
    {68, "ConvertBitmaps, ExportGraphic, GraphicStorage set", &kGraphicStorageActions},
    {69, "ExpandPabDefs", &kParagraphActions},
    {70, "", &kAttachmentQueryActions},
    {71, "SwitchRTFieldsToHTMLEditor", &kFieldEditorActions},
    {72, "SwitchRTFieldToNotSaveAsMIME", &kFieldEditorActions},
    {73, "AddImageToZip", &kZipActions},
    {74, "", &kChunkWalkOnly},
    {76, "AddAttachmentsToZip", &kZipActions},
    {77, "GetRichTextStat, BytesOfText, Chars, Words get", &kCountActions},
    {78, "GraphicMD5 get", &kGraphicQueryActions},
    {79, "AttachmentMD5 get", &kAttachmentQueryActions},
    {80, "GetTextMD5, TextMD5 get", &kCountActions},
    {81, "GetRichTextMD5, RichTextMD5 get", &kCountActions},
    {82, "TextLen get", &kCountActions},
    {83, "Bytes, RichTextLen get", &kCountActions},
    {85, "", &kAttachmentQueryActions},
    {86, "GraphicLen get", &kGraphicQueryActions},
    {87, "ResourceName, SubformName get", &kGraphicQueryActions},
    {88, "AppendRenderedNote, TavixRTItem::RenderNoteBackend", &kRenderNoteActions},
    {2304, "ContainsSomething get", &kContentActions},
    {2305, "ContainsText get", &kContentActions},
    {2315, "Exists get", &kChunkWalkOnly},
    {2330, "RecordType get", &kRecordTypeActions},
    {2351, "AppendAnchor", &kLinkInsertActions},
    {2352, "AppendGraphic, AppendImportFile", &kFileInsertActions},
    {2353, "AppendLink", &kLinkInsertActions},
    {2354, "AppendNewLines", &kInsertActions},
    {2355, "AppendRow", &kRowAppendActions},
    {2356, "AppendRTChunk", &kAppendSourceActions},
    {2357, "AppendRTItem, AppendRTItemInternal", &kAppendSourceActions},
    {2358, "AppendSubformBody", &kAppendSourceActions},
    {2359, "AppendTable", &kTableInsertActions},
    {2360, "AppendTabs", &kInsertActions},
    {2361, "AppendText", &kInsertActions},
    {2362, "LinkNoteUniversalID, LinkReplicaID set", &kDoclinkRewriteActions},
    {2363, "ChangeFont, FontColor set, TextAttributes set", &kFontActions},
    {2364, "ChangeParagraph, ParagraphStyle set", &kParagraphActions},
    {2366, "Remove", &kRemoveActions},
    {2367, "ExportGraphic", &kGraphicStorageActions},
    {2368, "FontInUse", &kFontActions},
    {2372, "Highlight", &kFontActions},
    {2373, "HighlightText", &kFontActions},
    {2385, "", &kLinkActions},
    {2386, "TavixRTItem::LinkMatching, LinkMatching", &kKeywordMatchActions},
    {2387, "", &kLinkAroundActions},
    {2388, "", &kLinkAroundActions},
    {2389, "RemoveHotspots", &kRemoveConstructActions},
    {2390, "RemoveLinks", &kRemoveConstructActions},
    {2391, "RemoveSections", &kRemoveConstructActions},
    {2392, "ReplaceTextQuick", &kReplaceActions},
    {2393, "", &kCellActions},
    {2394, "", &kCellColourActions},
    {2395, "", &kChunkWalkOnly},
    {2396, "SortByRow", &kTableActions},
    {2397, "", &kTableActions},
    {2398, "", &kTextActions},
    {2399, "", &kReplaceActions},
    {2404, "", &kInsertActions},
    {2405, "", &kCellActions},
    {2406, "", &kCellActions},
    {2407, "GetCellBorder", &kCellBorderActions},
    {2409, "AppendPageBreak", &kInsertActions},
    {2411, "", &kGeneratedInsertActions},
    {2413, "ChangeTable", &kTableActions},
    {2414, "GetTableProperties", &kTablePropertyActions},
    {2416, "", &kFieldModifyActions},
    {2417, "AppendParagraphInternal", &kInsertActions},
    {2419, "GenerateXML", &kRenderActions},
    {2421, "GetHTMLValue", &kHtmlValueActions},
    {2422, "", &kSetHtmlValueActions},
    {2423, "AppendHotspot", &kHotspotInsertActions},
    {2424, "", &kGeneratedInsertActions},
    {2430, "RemoveFields", &kRemoveConstructActions},
    {2436, "GetTargetProperties", &kTargetPropertyActions},
    {2437, "", &kSetTargetPropertyActions},
    {2438, "AppendGraphic", &kGeneratedInsertActions},
    {2442, "AppendLayer", &kGeneratedInsertActions},
    {2443, "", &kGeneratedInsertActions},
    {2447, "SetImageHotspot", &kImageHotspotActions},
    {2448, "AppendHTML", &kFileInsertActions},
    {2601, "CellIsMerged get", &kCellStateActions},
    {2602, "", &kCellStateActions},
    {2603, "", &kCellStateActions},
    {2615, "InsideHotspot get", &kInsideHotspotActions},
    {2644, "ComplexText get", &kContentActions},
    {2647, "OnlyAttachments get", &kContentActions},
    {2807, "ConvertBitmaps", &kGraphicStorageActions},
    {2808, "AppendFormBody, AppendRenderedNote", &kAppendSourceActions},
    {2809, "AppendPageBody", &kAppendSourceActions},
    {2812, "AppendFileAttachment", &kFileInsertActions},
    {2814, "RefreshAttachmentIcon", &kChunkWalkOnly},
    {2815, "RenameAttachment", &kChunkWalkOnly},
    {2816, "WikiMatching", &kWikiMatchActions},
    {2819, "", &kChunkWalkOnly},
    {2822, "FixupGraphics", &kGraphicRepairActions},
    {2823, "VerifyGraphics", &kGraphicRepairActions},
    {2824, "", &kChunkWalkOnly},
    {2825, "GetEncodedValue", &kEncodedValueActions},
    {2826, "ExtractOLEFile", &kChunkWalkOnly},
    {2827, "ResetGraphicDimensions", &kGraphicSizeActions},
    {2828, "Fixup", &kGraphicSizeActions},
};

// Codes of the table ranges whose row flag is 0 (read-only); every other code of the two
// ranges rewrites.
constexpr WORD kReadOnlyRows[] = {2365, 2367, 2368, 2369, 2370, 2371, 2398, 2400, 2401, 2402,
                                  2403, 2407, 2408, 2414, 2418, 2419, 2420, 2421, 2427, 2431,
                                  2432, 2435, 2436, 2444, 2804, 2818, 2823, 2825, 2826};
// Codes outside the table ranges that rewrite.
constexpr WORD kRewritingCodes[] = {4,  6,  8,  10, 17, 21, 23, 25, 30, 32, 34, 40,
                                    42, 44, 48, 49, 54, 55, 68, 69, 71, 72, 88};

// Rows 0 to 98 stand for codes 2351 to 2449, and row 99 onwards for 2801 upwards. ActionRewrites
// does the same sum backwards, so the two must change together: code 2819 is read from row 99 + 18
// = 117, and row 117 gives 2801 + 18 = 2819.
constexpr WORD RowCode(int row) { return static_cast<WORD>(row < 99 ? 2351 + row : 2801 + (row - 99)); }

// Each row holds its code, its rewrite flag and a zero. ActionRewrites reads up to row 127, for
// code 2829, so ACTION_PARAMETER_ROWS must be at least 128.
constexpr std::array<std::array<DWORD, 3>, ACTION_PARAMETER_ROWS> BuildParameterTable() {
    std::array<std::array<DWORD, 3>, ACTION_PARAMETER_ROWS> rows{};
    for (int row = 0; row < ACTION_PARAMETER_ROWS; ++row) {
        const WORD code = RowCode(row);
        // Rewriting is the default, so a code in these ranges that nobody listed is treated as
        // building a new body. A code that only reads has to be added to kReadOnlyRows.
        DWORD rewrite = 1;
        for (WORD readOnly : kReadOnlyRows)
            if (readOnly == code) rewrite = 0;
        // The code in the first column is for readers of the table; ActionRewrites finds a row by
        // position and takes only the second column.
        rows[row] = {code, rewrite, 0};
    }
    return rows;
}

// std::lower_bound calls this with the row first and the code second, so the parameter order
// matters. The search also relies on chunk_action_table staying in ascending code order; a row
// added out of order could make other codes unfindable.
bool Less(const chunk_action &row, WORD code) { return row.code < code; }

}  // namespace

// The initialiser is a constant expression, so the table is filled before any dynamic
// initialisation runs and start-up code in other files can already use it.
const std::array<std::array<DWORD, 3>, ACTION_PARAMETER_ROWS> action_parameter_table = BuildParameterTable();

// Gives an answer for any number, whether or not the catalogue has a row for it: 4 gives 1
// although no row has that code, and 2349 falls between the ranges and gives 0.
WORD ActionRewrites(WORD action, DWORD p1) {
    WORD rewrite = 0;
    // Codes in these two ranges only read, such as 2304 for ContainsSomething or 2601 for
    // CellIsMerged, so no list is needed for them.
    if ((action >= 2301 && action <= 2348) || (action >= 2601 && action <= 2657)) {
        rewrite = 0;
    } else if (action >= 2351 && action <= 2449) {
        // For example 2398 reads row 47, which is listed as read-only and gives 0, while 2396
        // reads row 45 and gives 1.
        rewrite = static_cast<WORD>(action_parameter_table[action - 2351][1]);
    } else if (action >= 2801 && action <= 2829) {
        rewrite = static_cast<WORD>(action_parameter_table[99 + (action - 2801)][1]);
    } else {
        // Here the default is the other way round: a code rewrites only when it is listed. Reading
        // TargetFrame (43) gives 0 and setting it (44) gives 1. A new low code that changes the
        // body must be added to kRewritingCodes, or it will be treated as a read.
        rewrite = std::find(std::begin(kRewritingCodes), std::end(kRewritingCodes), action) !=
                          std::end(kRewritingCodes)
                      ? 1
                      : 0;
    }
    // By the table alone 2386 and 2819 rewrite. With these values of p1 they only read, so the
    // test has to come after the range look-up in order to override it.
    if ((action == 2386 && p1 == 2804) || (action == 2819 && p1 == 2818)) rewrite = 0;
    return rewrite;
}

// The pointer leads into the live table, so hooks read through it later reflect any swap made in
// between.
const chunk_action *FindChunkAction(WORD code) {
    auto *end = std::end(chunk_action_table);
    auto *row = std::lower_bound(std::begin(chunk_action_table), end, code, Less);
    // lower_bound returns the first row not below the code, which need not be a match: 3 lands on
    // the row for 5 and gives null. A code above 2828 lands on the end, which is why that is
    // tested before the row is read.
    return row != end && row->code == code ? row : nullptr;
}

// An unknown code and a known code with null hooks both give 0; use FindChunkAction to tell them
// apart.
int ChunkActionAvailable(WORD code) {
    const chunk_action *row = FindChunkAction(code);
    return row && row->hooks ? 1 : 0;
}

// Returns the table itself, not a copy, so the caller must not free it. The count may be null when
// it is not wanted.
const chunk_action *ChunkActionTable(WORD *count) {
    if (count) *count = static_cast<WORD>(std::size(chunk_action_table));
    return chunk_action_table;
}

// Only the pointer is stored, so the hooks must live as long as the row uses them. Passing null
// makes the code unavailable. The result lets a caller put the former hooks back later, but null
// is ambiguous: the code may be unknown, or its row may have had no hooks.
const chunk_action_hooks *SetChunkActionHooks(WORD code, const chunk_action_hooks *hooks) {
    // The cast is valid because chunk_action_table is not declared const; only the look-up hands
    // out a const view of it.
    auto *row = const_cast<chunk_action *>(FindChunkAction(code));
    if (!row) return nullptr;
    const chunk_action_hooks *previous = row->hooks;
    row->hooks = hooks;
    return previous;
}

// Returns the status it logs, so a service can end with a single return of this call, as
// ConvertFromMIMEBackend does. A null session or text is logged as an empty string.
STATUS ReportUnavailable(ZADLsiSession *session, const char *what) {
    AddInLogMessageText("%s: %s is not available in this build", CHUNK_STATUS_UNAVAILABLE,
                        session ? session->product_name : "", what ? what : "");
    return CHUNK_STATUS_UNAVAILABLE;
}
