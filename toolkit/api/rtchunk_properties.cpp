// Chunk properties by name: the property table, and reading and setting a property by its
// name (GetPropertyText, GetPropertyNumber, SetPropertyText, SetPropertyNumber) or from a
// property string. A property either runs one engine action through the gateway and is
// read back from the session area its row names, or is answered by the chunk itself.
#include "toolkit/api/rtchunk_properties.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "toolkit/api/formula_text.h"
#include "toolkit/api/rtchunk.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/chunk/property_actions.h"
#include "toolkit/chunk/target_types.h"
#include "toolkit/session/properties.h"
#include "zvp/status.h"

namespace {

constexpr WORD N = RTCHUNK_PROP_NUMBER;
constexpr WORD T = RTCHUNK_PROP_TEXT;
constexpr DWORD R = 1;  // read-only
constexpr DWORD H = 1;  // answered by the chunk

}  // namespace

const rtchunk_property rtchunk_prop_table[RTCHUNK_PROP_ROWS + 1] = {
    {"AccentSensitive", N, 17, 2622, 0, 0, 0, H},
    {"ActionFormula", T, 0, 2301, 20, 21, 0, H},
    {"AnchorText", T, 0, 2302, 16, 17, 0, 0},
    {"AttachmentMD5", T, 1, 2649, 79, 0, R, 0},
    {"ButtonText", T, 0, 2303, 22, 23, 0, 0},
    {"Bytes", N, 15, 2653, 83, 0, R, 0},
    {"BytesOfText", N, 15, 1, 77, 0, R, 0},
    {"CaseSensitive", N, 17, 2611, 0, 0, 0, H},
    {"CellColor", T, 0, 2606, 38, 2394, 0, H},
    {"CellIsMerged", N, 13, 2601, 2601, 0, R, 0},
    {"Chars", N, 15, 2, 77, 0, R, 0},
    {"ComplexText", N, 14, 2644, 2644, 0, R, 0},
    {"ContainsSomething", N, 14, 2304, 2304, 0, R, 0},
    {"ContainsText", N, 14, 2305, 2305, 0, R, 0},
    {"Definition", T, 0, 2306, 0, 0, R, H},
    {"Exists", N, 15, 2315, 2315, 0, R, H},
    {"FileName", T, 1, 2337, 12, 0, R, 0},
    {"FileSize", N, 19, 2629, 66, 0, R, 0},
    {"FirstRecord", N, 15, 2316, 1, 0, R, 0},
    {"Font", T, 3, 2317, 13, 2363, 0, H},
    {"FontColor", T, 3, 2318, 13, 2363, 0, 0},
    {"FontFace", T, 3, 2319, 13, 2363, 0, H},
    {"ForbiddenContent", N, 15, 4, 77, 0, R, 0},
    {"GraphicFormat", T, 1, 2617, 50, 0, R, 0},
    {"GraphicHeight", N, 19, 2345, 29, 0, 0, 0},
    {"GraphicLen", N, 15, 2655, 86, 0, R, 0},
    {"GraphicMD5", T, 1, 2648, 78, 0, R, 0},
    {"GraphicOffset", T, 1, 2618, 51, 0, R, 0},
    {"GraphicRatio", N, 19, 2619, 52, 0, R, 0},
    {"GraphicStorage", T, 1, 2630, 67, 68, 0, 0},
    {"GraphicUnit", T, 1, 2620, 53, 0, R, 0},
    {"GraphicWidth", N, 19, 2346, 31, 0, 0, 0},
    {"HideFormula", T, 0, 2333, 24, 25, 0, 0},
    {"HotspotBorder", N, 11, 2320, 18, 0, 0, 0},
    {"ImageInPixels", N, 11, 2607, 39, 0, 0, 0},
    {"InsideHotspot", N, 14, 2615, 0, 0, R, 0},
    {"LanguageTag", T, 3, 2645, 74, 2824, 0, H},
    {"LastRecord", N, 16, 2321, 1, 0, R, 0},
    {"LinkAnchorText", T, 3, 2338, 15, 2362, 0, H},
    {"LinkHintServer", T, 3, 2339, 15, 2362, 0, H},
    {"LinkNoteUniversalID", T, 3, 2322, 15, 2362, 0, 0},
    {"LinkPopupText", T, 3, 2340, 15, 2362, 0, H},
    {"LinkReplicaID", T, 3, 2323, 15, 2362, 0, 0},
    {"LinkURL", T, 3, 2341, 15, 2362, R, 0},
    {"LinkViewUniversalID", T, 3, 2324, 15, 2362, 0, H},
    {"MaxRightMargin", N, 19, 2604, 36, 0, R, 0},
    {"MinLeftMargin", N, 19, 2605, 36, 0, R, 0},
    {"OLEFileName", T, 1, 2621, 12, 0, R, 0},
    {"OnlyAttachments", N, 14, 2647, 2647, 0, R, 0},
    {"OriginalFileName", T, 1, 2621, 12, 0, R, 0},
    {"PABID", N, 20, 2343, 26, 0, R, 0},
    {"ParagraphStyle", T, 3, 2327, 14, 2364, 0, 0},
    {"PassthruHTML", N, 11, 2612, 47, 48, 0, H},
    {"PointSize", N, 19, 2328, 13, 0, 0, 0},
    {"PopupText", T, 0, 2340, 15, 2362, 0, H},
    {"RecordType", N, 18, 2330, 0, 0, R, 0},
    {"RegularExpression", N, 17, 2632, 0, 0, 0, H},
    {"ResourceName", T, 1, 2656, 87, 0, R, 0},
    {"RichTextLen", N, 15, 2653, 83, 0, R, 0},
    {"RichTextMD5", T, 0, 2651, 81, 0, R, 0},
    {"RowLabel", T, 1, 2608, 41, 42, 0, 0},
    {"SearchWordBoundaries", N, 17, 2613, 0, 0, 0, H},
    {"SectionTitle", T, 1, 2331, 7, 8, 0, 0},
    {"SetImpliedProperties", N, 17, 2616, 0, 0, 0, H},
    {"SimpleParagraphStyle", T, 3, 2614, 14, 2364, 0, H},
    {"StyleName", T, 1, 2344, 27, 0, R, 0},
    {"SubformName", T, 1, 2657, 87, 0, R, 0},
    {"TableFitToWindow", N, 11, 2347, 33, 0, 0, 0},
    {"TargetColumn", N, 19, 2602, 0, 0, R, H},
    {"TargetFrame", T, 1, 2609, 43, 44, 0, 0},
    {"TargetNth", N, 19, 2623, 0, 0, R, H},
    {"TargetRow", N, 19, 2603, 0, 0, R, H},
    {"TargetType", T, 1, 2348, 0, 0, R, H},
    {"Text", T, 0, 2332, 9, 10, 0, 0},
    {"TextAttributes", T, 3, 2333, 13, 2363, 0, 0},
    {"TextLen", N, 15, 2652, 82, 0, R, 0},
    {"TextMD5", T, 0, 2650, 80, 0, R, 0},
    {"TextWildcards", N, 17, 2334, 0, 0, 0, H},
    {"UnformattedText", T, 0, 2610, 9, 10, 0, H},
    {"UnzoomedDefinition", T, 0, 2335, 0, 0, R, H},
    {"Words", N, 15, 3, 77, 0, R, 0},
    {nullptr, 0, 0, 0, 0, 0, 0, 0},
};

namespace {

constexpr DWORD kMaxRowsScanned = 999;
constexpr WORD kCompiledFormulaGets[] = {20, 24};  // get actions that leave a compiled formula
constexpr WORD kActionFormulaSet = 21;
constexpr WORD kHideFormulaSet = 25;
constexpr WORD kPassthruSet = 48;
constexpr WORD kCleanupPass = 49;
constexpr WORD kInsideHotspotCode = 2615;
constexpr WORD kExistsCode = 2315;
constexpr WORD kDefinitionCode = 2306;
constexpr WORD kUnformattedCode = 2610;
constexpr WORD kUnzoomedCode = 2335;
constexpr WORD kTargetTypeCode = 2348;

enum : WORD {
    kTextBuffer = 0, kScratch1 = 1, kScratch2 = 2, kScratch3 = 3, kEmptyText = 10, kScratch1Flag = 11,
    kScratch2Zero = 12, kScratch3Flag = 13, kFlagResult = 14, kFirstNumber = 15, kSecondNumber = 16,
    kNothing = 17, kRecordType = 18, kScratch3Number = 19, kPabId = 20
};

bool IsNumberResult(WORD type) { return type >= kScratch1Flag; }

const rtchunk_property *FindRow(const char *name) {
    if (!name) return nullptr;
    for (const rtchunk_property *row = rtchunk_prop_table; row->name; ++row)
        if (strcasecmp(row->name, name) == 0) return row;
    return nullptr;
}

// The ordered scan of the readers: the row of the name, stopping at the first name that
// sorts after it.
const rtchunk_property *ScanRow(const char *name) {
    if (!name) return nullptr;
    DWORD scanned = 0;
    for (const rtchunk_property *row = rtchunk_prop_table; row->name && scanned < kMaxRowsScanned; ++row, ++scanned) {
        const int order = strcasecmp(row->name, name);
        if (order == 0) return row;
        if (order > 0) break;
    }
    return nullptr;
}

WORD *SearchOption(TavixRTChunk *chunk, WORD code) {
    switch (code) {
    case 2622: return &chunk->AccentSensitive;
    case 2611: return &chunk->CaseSensitive;
    case 2632: return &chunk->RegularExpression;
    case 2613: return &chunk->SearchWordBoundaries;
    case 2616: return &chunk->SetImpliedProperties;
    case 2334: return &chunk->TextWildcards;
    default: return nullptr;
    }
}

char *TextArea(ZADLsiSession *s, WORD type) {
    switch (type) {
    case kTextBuffer:
    case kEmptyText: return s->text_buffer;
    case kScratch1:
    case kScratch1Flag: return s->scratch1;
    case kScratch2:
    case kScratch2Zero: return s->scratch2;
    case kScratch3:
    case kScratch3Flag:
    case kScratch3Number: return s->scratch3;
    default: return nullptr;
    }
}

size_t AreaSize(WORD type) { return type == kTextBuffer || type == kEmptyText ? PROPERTY_RESULT_SIZE : ZV_SCRATCH_SIZE; }

// Empties the area a row is read from before the engine fills it.
void ClearArea(ZADLsiSession *s, const rtchunk_property &row) {
    _internal_SESS *p = s->priv;
    if (char *text = TextArea(s, row.result_type)) text[0] = 0;
    switch (row.result_type) {
    case kTextBuffer:
    case kEmptyText: s->text_length = 0; break;
    case kFlagResult:
        // Parts inside a hotspot are counted apart from the other yes/no answers.
        if (row.code == kInsideHotspotCode)
            p->inside_hotspot_count = 0;
        else
            p->result_count = 0;
        break;
    case kFirstNumber: p->stat_first = 0; break;
    case kSecondNumber: p->stat_second = 0; break;
    case kRecordType: p->record_type_value = 0; break;
    case kPabId: p->pabid_result = 0; break;
    default: break;
    }
}

// Copies text of `length` bytes into the caller's buffer (size + 1 bytes): at most size bytes
// and a NUL. The length given.
WORD GiveText(const char *text, size_t length, char *buffer, size_t size) {
    if (!buffer) return 0;
    const size_t n = std::min(length, size);
    if (n) std::memmove(buffer, text, n);
    buffer[n] = 0;
    return static_cast<WORD>(n);
}

bool ReadsTrue(const char *text) { return strcasecmp(text, "TRUE") == 0; }

// The answer of a row read from its area after the engine ran.
double ReadArea(ZADLsiSession *s, const rtchunk_property &row, char *buffer, size_t size, WORD *length) {
    const _internal_SESS *p = s->priv;
    *length = 0;
    const WORD type = row.result_type;
    if (!IsNumberResult(type)) {
        if (type == kEmptyText) {
            GiveText("", 0, buffer, size);
        } else {
            const char *area = TextArea(s, type);
            *length = GiveText(area, strnlen(area, AreaSize(type) - 1), buffer, size);
        }
        return 0;
    }
    char formatted[32] = "0";
    const char *text = formatted;
    double number = 0;
    switch (type) {
    case kScratch1Flag:
    case kScratch3Flag:
        text = TextArea(s, type);
        number = ReadsTrue(text) ? 1 : 0;
        break;
    case kScratch3Number:
        text = s->scratch3;
        number = std::strtod(text, nullptr);
        break;
    case kFlagResult: {
        const unsigned value = row.code == kInsideHotspotCode ? p->inside_hotspot_count : p->result_count;
        number = value;
        std::snprintf(formatted, sizeof formatted, "%u", value);
        break;
    }
    case kFirstNumber:
    case kSecondNumber: {
        const DWORD value = type == kFirstNumber ? p->stat_first : p->stat_second;
        number = value;
        std::snprintf(formatted, sizeof formatted, "%ld", static_cast<long>(value));
        break;
    }
    case kRecordType:
    case kPabId: {
        const WORD value = type == kRecordType ? p->record_type_value : p->pabid_result;
        number = value;
        std::snprintf(formatted, sizeof formatted, "%ld", static_cast<long>(value));
        break;
    }
    default: break;  // 12 and 17: "0"
    }
    GiveText(text, strnlen(text, ZV_SCRATCH_SIZE - 1), buffer, size);
    return number;
}

// A compiled formula left in the text buffer becomes its text there; a failure reads
// "*** Error: " and the platform's text.
void DecompileResult(ZADLsiSession *s) {
    if (!s->text_length) return;
    STATUS status = NOERROR;
    const size_t n = DecompileFormulaText(s, s->text_buffer, s->text_length, s->text_buffer, PROPERTY_RESULT_SIZE,
                                          &status);
    if (status) {
        char message[FORMULA_MESSAGE_MAX];
        FormulaStatusText(status, message, sizeof message);
        std::snprintf(s->text_buffer, PROPERTY_RESULT_SIZE, "*** Error: %s", message);
    }
    s->text_length = static_cast<WORD>(status ? std::strlen(s->text_buffer) : n);
}

bool LeavesCompiledFormula(WORD action) {
    return std::find(std::begin(kCompiledFormulaGets), std::end(kCompiledFormulaGets), action) !=
           std::end(kCompiledFormulaGets);
}

// A row answered through the engine: the area emptied, the get action run (a row without
// one runs the action its code names), the answer read.
double ReadThroughEngine(TavixRTChunk *chunk, const rtchunk_property &row, DWORD first, char *buffer, size_t size,
                         WORD *length) {
    ZADLsiSession *s = chunk->session;
    ClearArea(s, row);
    const WORD action = row.get_action ? row.get_action : row.code;
    chunk->AlterRichText(action, row.code, first, 0, 0, nullptr, nullptr, nullptr, nullptr);
    if (LeavesCompiledFormula(action)) DecompileResult(s);
    return ReadArea(s, row, buffer, size, length);
}

// Rows the chunk answers from its own state: the search options, Exists, the target
// numbers, the definition texts and the target type. *isText tells which kind answered.
double ReadByChunk(TavixRTChunk *chunk, const rtchunk_property &row, char *buffer, size_t size, WORD *length,
                   bool *isText) {
    *isText = false;
    if (WORD *option = SearchOption(chunk, row.code)) return *option ? 1 : 0;
    if (row.code == kExistsCode) return chunk->Exists();
    if (row.result_type == kScratch3Number) {  // TargetColumn, TargetRow, TargetNth
        std::snprintf(chunk->session->scratch3, ZV_SCRATCH_SIZE, "0");
        return 0;
    }
    *isText = true;
    const char *text = "";
    size_t room = size;
    if (row.code == kDefinitionCode) {
        text = chunk->definition ? chunk->definition : "";
        room = size ? size - 1 : 0;  // the definition is cut one byte shorter
    } else if (row.code == kUnzoomedCode) {
        text = chunk->zoom_out_definition ? chunk->zoom_out_definition : chunk->definition ? chunk->definition : "";
    } else if (row.code == kTargetTypeCode) {
        text = LookupTargetTypeName(chunk->last_target_type, "");
    }
    *length = GiveText(text, std::strlen(text), buffer, room);
    return 0;
}

// Reads one row: its number, and its text into buffer when one is given. Rows the chunk
// answers with a get action of their own (ActionFormula, UnformattedText, the font, link
// and cell rows) are read through that action like the other rows.
double ReadRow(TavixRTChunk *chunk, const rtchunk_property &row, char *buffer, size_t size, WORD *length) {
    *length = 0;
    const bool own = row.by_chunk && (!row.get_action || row.code == kExistsCode);
    if (!own) return ReadThroughEngine(chunk, row, row.code == kUnformattedCode ? 1 : 0, buffer, size, length);
    bool isText = false;
    const double number = ReadByChunk(chunk, row, buffer, size, length, &isText);
    if (!isText && buffer) {
        char formatted[64];
        std::snprintf(formatted, sizeof formatted, "%f", number);
        GiveText(formatted, std::strlen(formatted), buffer, size);
    }
    return number;
}

void Post(ZADLsiSession *s, const char *format, const char *name) {
    std::snprintf(s->message_buffer, ZV_MESSAGE_SIZE, format, s->product_name, name);
    TavixPostMessage(s->message_buffer);
}

// Compiles formula text with one of the compilers of formula_text.h (into the session's
// text buffer or its pending hide-when formula); a failure is posted.
bool Compile(ZADLsiSession *s, const char *text, WORD length,
             STATUS (*compile)(ZADLsiSession *, const char *, WORD) = CompileFormulaToTextBuffer) {
    const STATUS status = compile(s, text, length);
    if (!status) return true;
    char message[FORMULA_MESSAGE_MAX];
    FormulaStatusText(status, message, sizeof message);
    TavixPostMessage((std::string("Orvin: ") + message).c_str());
    return false;
}

int Succeeded(const TavixRTChunk *chunk) { return chunk->status == 0 ? 1 : 0; }

// Sets a row the chunk answers itself (steps for rows marked H).
int SetByChunk(TavixRTChunk *chunk, const rtchunk_property &row, const char *text, WORD length, const double *number) {
    ZADLsiSession *s = chunk->session;
    if (!number && row.set_action == kActionFormulaSet) {
        if (!Compile(s, text, length)) return 0;
        // Set only when the action stored it: a failing action is no success.
        chunk->AlterRichText(kActionFormulaSet, row.code, s->text_length, 0, 0, s->text_buffer, nullptr, nullptr,
                             nullptr);
        return Succeeded(chunk);
    }
    if (!number) return 0;
    if (WORD *option = SearchOption(chunk, row.code)) {
        *option = static_cast<WORD>(static_cast<int>(*number));
        return 1;
    }
    if (row.set_action == kPassthruSet) {
        chunk->status = 0;
        chunk->AlterRichText(kPassthruSet, static_cast<DWORD>(static_cast<int>(*number)), 0, 0, 0, nullptr, nullptr,
                             nullptr, nullptr);
        chunk->AlterRichText(kCleanupPass, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
        return Succeeded(chunk);
    }
    return 0;
}

// Sets a row through its set action: text (with its length) or a number.
int SetRow(TavixRTChunk *chunk, const rtchunk_property &row, const char *text, WORD length, const double *number) {
    if (row.by_chunk) return SetByChunk(chunk, row, text, length, number);
    ZADLsiSession *s = chunk->session;
    const bool hideFormula = row.set_action == kHideFormulaSet;
    if (hideFormula) {
        // The action stores the session's pending hide-when formula: it is compiled from
        // the text given here, so that no earlier formula is ever read; a number carries
        // no formula and clears it.
        if (number)
            ClearPendingHideFormula(s);
        else if (!Compile(s, text, length, CompilePendingHideFormula))
            return 0;
    }
    chunk->status = 0;
    if (number)
        chunk->AlterRichText(row.set_action, row.code, static_cast<WORD>(static_cast<int>(*number)), 0, 0, nullptr,
                             nullptr, nullptr, nullptr);
    else
        chunk->AlterRichText(row.set_action, row.code, length, 0, 0, text, nullptr, nullptr, nullptr);
    if (hideFormula) ClearPendingHideFormula(s);  // for this action only, never for later records
    return Succeeded(chunk);
}

// Refusals of a set by name: read-only rows and rows nothing can set.
bool Refused(ZADLsiSession *s, const rtchunk_property &row) {
    if (row.read_only) {
        Post(s, "%s: Unable to set read-only property '%s'", row.name);
        return true;
    }
    if (!row.by_chunk && !row.set_action) {
        Post(s, "%s: No handler enabled to set property '%s'", row.name);
        return true;
    }
    return false;
}

// A property string: the first row in table order with a set action whose key is present
// is set with the key's value.
int SetFromPropertyString(TavixRTChunk *chunk, const char *properties) {
    ZADLsiSession *s = chunk->session;
    for (const rtchunk_property *row = rtchunk_prop_table; row->name; ++row) {
        if (!row->set_action) continue;
        const std::string key = std::string(row->name) + "=";
        if (!ExtractProperty(properties, key.c_str(), s->scratch1)) continue;
        const std::string value(s->scratch1);
        return SetRow(chunk, *row, value.c_str(), static_cast<WORD>(value.size()), nullptr);
    }
    return 0;
}

}  // namespace

WORD TavixRTChunk::GetPropertyText(const char *name, char *buffer, size_t size) {
    if (buffer) buffer[0] = 0;
    const rtchunk_property *row = ScanRow(name);
    if (!row || !session || !session->priv) return 0;
    WORD length = 0;
    ReadRow(this, *row, buffer, size, &length);
    return row->type == RTCHUNK_PROP_TEXT ? length : 0;
}

WORD TavixRTChunk::GetPropertyText(const char *name, char *buffer, size_t size, const char *, const char *) {
    return GetPropertyText(name, buffer, size);
}

double TavixRTChunk::GetPropertyNumber(const char *name) {
    const rtchunk_property *row = ScanRow(name);
    if (!row || !session || !session->priv) return 0;
    WORD length = 0;
    const double number = ReadRow(this, *row, nullptr, 0, &length);
    return row->type == RTCHUNK_PROP_NUMBER ? number : 0;
}

int TavixRTChunk::SetPropertyText(const char *name, const char *value, WORD length) {
    if (!name || !session || !session->priv) return 0;
    if (!value && std::strchr(name, '=')) return SetFromPropertyString(this, name);
    const rtchunk_property *row = FindRow(name);
    if (!row || Refused(session, *row)) return 0;
    if (!value) value = "";
    if (!length) length = static_cast<WORD>(strnlen(value, 0xFFFF));
    return SetRow(this, *row, value, length, nullptr);
}

int TavixRTChunk::SetPropertyNumber(const char *name, double value) {
    const rtchunk_property *row = FindRow(name);
    if (!row || !session || !session->priv || Refused(session, *row)) return 0;
    return SetRow(this, *row, nullptr, 0, &value);
}
