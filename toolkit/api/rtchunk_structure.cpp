// Appending structure to a chunk: a paragraph break into a new style with an optional
// hide-when formula, a table, a copied row, a positioned layer, a hotspot, and the field
// blocks a field writer starts from. Each method prepares what the engine reads (the
// pending hide-when formula, the table work area, the hotspot slots, the action data) for
// one gateway call and clears it afterwards.
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "toolkit/api/formula_text.h"
#include "toolkit/api/rtchunk.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/chunk/chunk_engine.h"
#include "toolkit/chunk/target_types.h"
#include "toolkit/records/record_generators.h"
#include "toolkit/session/pool.h"
#include "toolkit/session/properties.h"
#include "zvp/charset.h"
#include "zvp/formula.h"
#include "zvp/memory.h"
#include "zvp/status.h"

namespace {

// Operation codes, passed as the first argument of AlterRichText. kLocate only finds a record
// range; the others write the structure they are named for.
enum : WORD { kLocate = 1, kRowAppend = 2355, kTable = 2359, kParagraph = 2417, kHotspot = 2423, kLayer = 2442 };

constexpr const char *kFileTag = "rtstruct";
constexpr STATUS kFailed = 257;
constexpr STATUS kNoMemory = 263;
constexpr STATUS kBadArgument = 1028;
// Stored in error_detail as the reason for a refusal; AppendTable and AppendLayer also return it
// as their status.
constexpr WORD kErrorRequest = 20017;
constexpr WORD kErrorNotRow = 20016;
// Only the first 20 columns can carry a property text of their own; AppendTable gives later
// columns the equal share of the width.
constexpr int kColumnTexts = 20;
constexpr WORD kMaxRows = 255, kMaxColumns = 64;
constexpr int kDefaultPixels = 96;
constexpr DWORD kFieldBlockSize = 65406;
constexpr WORD kFieldBlockType = 0x8000;

// Hotspot types and code kinds.
constexpr WORD kPopup = 1, kAction = 2, kButton = 3, kSubform = 14, kMouseOver = 22, kFileUpload = 24;
// kComputedText includes the kFormula bit (0x40010 & 0x10), so PrepareHotspotCode compiles
// computed text along with plain formulas. Its test must stay a bit test, not a comparison for
// equality.
constexpr DWORD kFormula = 0x10, kComputedText = 0x40010, kScript = 0x100, kJavaScript = 0x200000;

// A compiled hide-when formula waits in the session for the records written next.
STATUS CompilePendingFormula(ZADLsiSession *session, const char *text, WORD length) {
    // The length is zeroed first and set only after the bytes are copied, so every failure below
    // leaves no pending formula behind, not even one from an earlier call.
    pending_hide_formula_info &pending = session->priv->pending_hide_formula;
    pending.length = 0;
    FORMULAHANDLE handle = NULLHANDLE;
    WORD compiled = 0;
    STATUS error = NOERROR;
    STATUS status = NSFFormulaCompile(nullptr, 0, text, length, &handle, &compiled, &error, nullptr, nullptr, nullptr,
                                      nullptr);
    if (status) return status;
    // A compiled formula larger than the pending buffer is refused with 257 rather than cut. The
    // handle is still freed below, on this path too.
    if (compiled > sizeof pending.bytes) {
        status = kFailed;
    } else if (const void *bytes = handle ? OSLockObject(handle) : nullptr) {
        std::memcpy(pending.bytes, bytes, compiled);
        pending.length = compiled;
        OSUnlockObject(handle);
    }
    if (handle) OSMemFree(handle);
    return status;
}

// A length of 0 is what marks the formula as absent; the bytes themselves stay. Without this call
// after a write, the next records would be given the same hide-when formula.
void ClearPendingFormula(ZADLsiSession *session) { session->priv->pending_hide_formula.length = 0; }

// Matches anywhere in the text and without regard to case; a null text contains nothing.
bool Contains(const char *text, const char *word) { return text && stristr(text, word); }

// A pooled copy of a column text with room for the width attribute appended to it.
char *CopyColumnText(ZADLsiSession *session, const char *text, size_t *length) {
    *length = std::strlen(text);
    // The longest attribute ColumnWidth appends has 26 fixed characters plus the digits of the
    // number, and the terminator must fit as well. A text of 10 characters gets 71 bytes. Callers
    // that append must pass this same room, length + 61, to snprintf.
    const size_t room = *length + 61;
    char *copy = reinterpret_cast<char *>(
        TavixAllocatePtr(session, __LINE__, kFileTag, static_cast<int>(room), 1));
    if (copy) std::memcpy(copy, text, *length + 1);
    return copy;
}

// Each slot is nulled after it is freed, so AppendTable can call this both before filling the
// slots and after the gateway call without releasing a text twice.
void FreeColumnTexts(ZADLsiSession *session) {
    for (char *&text : session->priv->table_column_props) {
        TavixDeallocatePtr(session, text);
        text = nullptr;
    }
}

// A column's width from its Width= value: pixels, percent of the table or inches; a value
// of 0 or below fixes the width. The HTML width goes along in the column's text.
void ColumnWidth(char *text, size_t room, WORD tableWidth, int pixels, WORD *width, WORD *fixed) {
    char value[PROPERTY_VALUE_MAX + 1];
    // Without a Width= value the caller's width and fixed mark stay untouched, which leaves the
    // column its equal share of the table.
    if (!ExtractProperty(text, "Width=", value) || !value[0]) return;
    double v = std::atof(value);
    *fixed = v <= 0 ? 1 : 0;
    // The sign only carries the fixed mark, so the size is taken without it: "-1.5" gives a fixed
    // column of 1.5 inches, 2160 twips.
    v = std::abs(v);
    const size_t used = std::strlen(text);
    double twips;
    // The unit is looked for in the value and decides the formula, at 1440 twips to the inch. With
    // 96 pixels to the inch, "192px" gives 192 / 96 * 1440 = 2880 twips. In a table 9360 twips
    // wide, "25%" gives 2340. A bare "2" means inches and gives 2880, with no HTML width appended.
    if (std::strstr(value, "px")) {
        std::snprintf(text + used, room - used, " CellHTMLOther=\"width='%ld'\"", static_cast<long>(v));
        twips = v / pixels * 1440;
    } else if (std::strchr(value, '%')) {
        std::snprintf(text + used, room - used, " CellHTMLOther=\"width='%ld%%'\"", static_cast<long>(v));
        twips = v / 100 * tableWidth;
    } else {
        twips = 1440 * v;
    }
    *width = static_cast<WORD>(std::clamp(twips, 0.0, 65535.0));
}

// The same width and mark go into every nesting level, so the result does not depend on the level
// at which the table is read.
void SetColumn(_internal_SESS *s, int column, WORD width, WORD fixed) {
    for (int level = 0; level < ZV_TABLE_LEVELS; ++level) {
        s->table_column_widths[level][column] = width;
        s->table_column_marks[level][column] = fixed;
    }
}

// The text ends with the header of the Click section, so whatever ScriptInEventSkeleton appends
// becomes that section's body. BindEvents ties the button's Click event to a sub of that name, so
// the appended code has to define Sub Click.
const char *const kScriptSkeleton =
    "'++LotusScript Development Environment:2:5:(Options):0:66\n"
    "\n"
    "'++LotusScript Development Environment:2:5:(Forward):0:1\n"
    "Declare Sub Click(Source As Button)\n"
    "\n"
    "'++LotusScript Development Environment:2:5:(Declarations):0:2\n"
    "\n"
    "'++LotusScript Development Environment:2:2:BindEvents:1:129\n"
    "Private Sub BindEvents(Byval Objectname_ As String)\n"
    "  Static Source As BUTTON\n"
    "  Set Source = Bind(Objectname_)\n"
    "  On Event Click From Source Call Click\n"
    "End Sub\n"
    "\n"
    "'++LotusScript Development Environment:2:2:Click:1:12\n";

// The first word in table order that occurs in the type wins, so "Action Button" is an action.
// Computed text shares the popup type and differs from it only by its code kind. A null type or
// one with no known word gives 0, which AppendHotspot refuses.
WORD HotspotType(const char *type) {
    static const struct {
        const char *word;
        WORD type;
    } kTypes[] = {{"ACTION", kAction},       {"BUTTON", kButton},       {"POPUP", kPopup},
                  {"MOUSEOVER", kMouseOver}, {"COMPUTEDTEXT", kPopup},  {"SUBFORM", kSubform},
                  {"FILEUPLOAD", kFileUpload}, {"FILE UPLOAD", kFileUpload}};
    for (const auto &t : kTypes)
        if (Contains(type, t.word)) return t.type;
    return 0;
}

// The order of the tests matters. COMPUTEDTEXT must come before TEXT, which it contains, and the
// code languages come before the type words: "Subform Formula" is compiled, while "Subform" alone
// gives 0 and its code is taken as a plain name. A type that names no language, such as "Button",
// counts as a formula.
DWORD CodeKind(const char *type) {
    if (Contains(type, "COMPUTEDTEXT")) return kComputedText;
    if (Contains(type, "FORMULA")) return kFormula;
    if (Contains(type, "LOTUSSCRIPT") || Contains(type, "LOTUSCRIPT")) return kScript;
    if (Contains(type, "JAVASCRIPT")) return kJavaScript;
    if (Contains(type, "FILEUPLOAD") || Contains(type, "FILE UPLOAD") || Contains(type, "SUBFORM") ||
        Contains(type, "TEXT"))
        return 0;
    return kFormula;
}

// Posts the message and leaves the reason in error_detail, then returns the bad-argument status so
// that a caller can refuse in one return statement.
STATUS Refuse(TavixRTChunk *chunk, const char *message) {
    TavixPostMessage(message);
    chunk->error_detail = kErrorRequest;
    return kBadArgument;
}

// The hotspot's code into the session's action data: compiled, wrapped in the script's
// event skeleton, or as it is with a NUL behind it.
STATUS PrepareHotspotCode(TavixRTChunk *chunk, const char *code, WORD length, DWORD kind) {
    ZADLsiSession *session = chunk->session;
    // The action data shares the session's text buffer, starting at a fixed offset, so the space
    // left for it is the buffer's size less that offset.
    char *data = session->text_buffer + HOTSPOT_ACTION_DATA_OFFSET;
    const size_t room = ZV_TEXT_BUFFER_SIZE - HOTSPOT_ACTION_DATA_OFFSET;
    if (kind & kFormula) {
        FORMULAHANDLE handle = NULLHANDLE;
        WORD compiled = 0;
        STATUS error = NOERROR;
        const STATUS status =
            NSFFormulaCompile(nullptr, 0, code, length, &handle, &compiled, &error, nullptr, nullptr, nullptr, nullptr);
        if (status) {
            // The prefix takes 7 characters, which is why the system's text is loaded at text + 7
            // and its room shortened by 7. The compiler's own error is preferred to the call's
            // status because it tells what is wrong in the formula.
            char text[1025] = "Orvin: ";
            OSLoadString(NULLHANDLE, static_cast<STATUS>((error ? error : status) & 0x3FFF), text + 7,
                         static_cast<WORD>(sizeof text - 7));
            return Refuse(chunk, text);
        }
        // An empty result or one too large for the room is a bad argument. The handle is freed in
        // either case, and text_length is set only when the bytes were copied.
        STATUS result = compiled && compiled <= room ? NOERROR : kBadArgument;
        if (!result) {
            const void *bytes = OSLockObject(handle);
            std::memcpy(data, bytes, compiled);
            OSUnlockObject(handle);
            session->text_length = compiled;
        }
        if (handle) OSMemFree(handle);
        return result;
    }
    std::string text;
    if (kind == kScript) {
        text = ScriptInEventSkeleton(code, length);
    } else {
        // The terminator is part of the data and is counted: a code of 4 characters gives a
        // text_length of 5.
        text.assign(code, length);
        text.push_back('\0');
    }
    if (text.size() > room) return kBadArgument;
    std::memcpy(data, text.data(), text.size());
    session->text_length = static_cast<WORD>(text.size());
    return NOERROR;
}

// AppendLayer joins the position values with semicolons, so a semicolon inside one would shift all
// the values behind it.
bool ValidPosition(const char *value) { return !std::strpbrk(value, " ;"); }

}  // namespace

namespace {

void AppendParagraphInternal(TavixRTChunk *chunk, const char *properties, const char *alternate,
                             const char *formula, WORD formulaLength, DWORD appendFlag) {
    ZADLsiSession *session = chunk->session;
    session->text_length = 0;
    chunk->status = 0;
    chunk->append = appendFlag;
    // The formula has to be compiled before the gateway call, which writes the records it applies
    // to. If it does not compile, no paragraph is written, and status becomes 257 whatever code
    // the compiler gave.
    if (formula && formulaLength && CompilePendingFormula(session, formula, formulaLength)) {
        chunk->status = kFailed;
        ClearPendingFormula(session);
        return;
    }
    chunk->AlterRichText(kParagraph, 0, 0, 0, 0, properties, alternate, nullptr, nullptr);
    ClearPendingFormula(session);
}

}  // namespace

void TavixRTChunk::AppendParagraph(const char *properties, const char *alternate, const char *formula,
                                   WORD formulaLength) {
    AppendParagraphInternal(this, properties, alternate, formula, formulaLength, 1);
}

void TavixRTChunk::InsertParagraph(const char *properties, const char *alternate, const char *formula,
                                   WORD formulaLength) {
    AppendParagraphInternal(this, properties, alternate, formula, formulaLength, 0);
}

STATUS TavixRTChunk::AppendTable(WORD rows, WORD columns, DWORD adjustable, const char *properties,
                                 const char *const *columnProperties) {
    // Out-of-range sizes are refused before any session state changes. The check also keeps the
    // division by columns below from dividing by zero.
    if (rows < 1 || rows > kMaxRows || columns < 1 || columns > kMaxColumns) return kErrorRequest;
    global_adjustable_table = adjustable;
    global_hideformula_table = 0;
    _internal_SESS *s = session->priv;
    char value[PROPERTY_VALUE_MAX + 1];
    int pixels = kDefaultPixels;
    if (ExtractProperty(properties, "PixelMultiplier=", value)) {
        pixels = std::atoi(value);
        // Text that is not a number reads as 0 and, like anything outside 1 to 999, falls back to
        // 96 pixels to the inch.
        if (pixels <= 0 || pixels > 999) pixels = kDefaultPixels;
    }
    const WORD tableWidth = item ? item->DefaultTableWidth : 0;
    s->table_total_width = tableWidth;
    // Releases texts an earlier call may have left, before the slots are overwritten.
    FreeColumnTexts(session);
    STATUS result = NOERROR;
    for (int c = 0; c < columns; ++c) {
        // The default is an equal share, rounded down: 9360 twips over 7 columns gives 1337 each.
        // Without an item the table width is 0, and so is each share.
        WORD width = static_cast<WORD>(tableWidth / columns), fixed = 0;
        const char *text = c < kColumnTexts && columnProperties ? columnProperties[c] : nullptr;
        if (text && text[0]) {
            size_t length = 0;
            char *copy = CopyColumnText(session, text, &length);
            if (!copy) {
                // Leaving the loop skips the gateway call, but the cleanup at the end still frees
                // the columns copied so far.
                result = kNoMemory;
                break;
            }
            s->table_column_props[c] = copy;
            ColumnWidth(copy, length + 61, tableWidth, pixels, &width, &fixed);
        }
        SetColumn(s, c, width, fixed);
    }
    if (!result) {
        session->text_length = 0;
        status = 0;
        // The buffer that held the pixel value is reused here, which is fine since the number was
        // already taken from it. A formula that fails to compile sets status, and the test below
        // then keeps the table from being written.
        if (ExtractProperty(properties, "HideFormula=", value) && value[0]) {
            if (CompilePendingFormula(session, value, static_cast<WORD>(std::strlen(value)))) {
                error_detail = kErrorRequest;
                status = kFailed;
            } else {
                global_hideformula_table = 1;
            }
        }
        if (!status) AlterRichText(kTable, columns, rows, 0, 0, properties, nullptr, nullptr, nullptr);
        result = status;
    }
    // Runs on success and on failure alike, so neither the formula nor the column texts reach the
    // next operation.
    global_hideformula_table = 0;
    ClearPendingFormula(session);
    FreeColumnTexts(session);
    return result;
}

STATUS TavixRTChunk::AppendRow(DWORD copyContents, WORD row, const char *const *cellProperties) {
    for (WORD slot = 1; slot <= RTCHUNK_EVENT_STRINGS; ++slot) CleanupEventRetString(slot);
    _internal_SESS *s = session->priv;
    const auto freeTexts = [this, s] {
        for (char *&text : s->row_texts) {
            TavixDeallocatePtr(session, text);
            text = nullptr;
        }
    };
    freeTexts();
    // Cell texts are taken only for a row that does not copy its contents; null or empty entries
    // leave their slot null.
    if (!copyContents && cellProperties) {
        for (int c = 0; c < ZV_ROW_TEXTS; ++c) {
            if (!cellProperties[c] || !cellProperties[c][0]) continue;
            size_t length = 0;
            if (!(s->row_texts[c] = CopyColumnText(session, cellProperties[c], &length))) {
                freeTexts();
                return kNoMemory;
            }
        }
    }
    // On a table the row is named by its number, with 0 read as row 1. On a row the definition
    // stays empty and null is passed, so the chunk's own row is located. Any other target is
    // refused.
    char definition[32] = "";
    if (last_target_type == TARGET_TABLE) {
        std::snprintf(definition, sizeof definition, "Row %u", row ? static_cast<unsigned>(row) : 1u);
    } else if (last_target_type != TARGET_ROW) {
        freeTexts();
        error_detail = kErrorNotRow;
        return kErrorNotRow;
    }
    // The locate call reports its range in these two fields. Zeroing them first lets a 0
    // afterwards mean that no row was found, instead of showing an older range.
    s->stat_first = s->stat_second = 0;
    AlterRichText(kLocate, 0, 0, 0, 0, nullptr, nullptr, definition[0] ? definition : nullptr, nullptr);
    status = 0;
    // The located range goes along as the arguments of the append. When no row was found nothing
    // is appended, and the return value is 0.
    if (s->stat_first)
        AlterRichText(kRowAppend, s->stat_first, s->stat_second, copyContents, 0, nullptr, nullptr, nullptr, nullptr);
    freeTexts();
    return status;
}

STATUS TavixRTChunk::AppendLayer(const char *top, const char *left, const char *height, const char *width,
                                 WORD zIndex, const char *properties, const char *text, const char *formula,
                                 WORD formulaLength) {
    // Missing or empty values are replaced here, so the check below and the joined string never
    // meet a null.
    const struct {
        const char *value;
        const char *name;
    } position[] = {{top && top[0] ? top : "auto", "top"},
                    {left && left[0] ? left : "auto", "left"},
                    {height && height[0] ? height : "150px", "height"},
                    {width && width[0] ? width : "250px", "width"}};
    for (const auto &p : position) {
        if (ValidPosition(p.value)) continue;
        char message[96];
        std::snprintf(message, sizeof message, "ORVIN: Invalid '%s' for AppendLayer. No spaces or semicolons!",
                      p.name);
        TavixPostMessage(message);
        error_detail = kErrorRequest;
        return kErrorRequest;
    }
    session->text_length = 0;
    status = 0;
    STATUS compiled = NOERROR;
    // A formula that does not compile does not stop the layer: it is written without a hide-when
    // formula, and the compile status is what the method returns.
    if (formula && formulaLength && (compiled = CompilePendingFormula(session, formula, formulaLength))) {
        error_detail = kErrorRequest;
        ClearPendingFormula(session);
    }
    // The string holds top, left, width, height and text, so width (index 3) goes before height
    // (index 2), unlike in the array. With no positions given and the text "Hi" it is
    // "auto;auto;250px;150px;Hi".
    const std::string where = std::string(position[0].value) + ";" + position[1].value + ";" + position[3].value +
                              ";" + position[2].value + ";" + (text ? text : "");
    status = 0;
    AlterRichText(kLayer, zIndex, 0, 0, 0, properties, where.c_str(), nullptr, nullptr);
    ClearPendingFormula(session);
    return compiled;
}

STATUS TavixRTChunk::AppendHotspot(const char *type, const char *code, WORD codeLength, const char *properties,
                                   const char *text, WORD textLength) {
    _internal_SESS *s = session->priv;
    s->current_color_rgb = 0;
    global_rgb_set = 0;
    link_kind = 0;
    s->hotspot_code_kind = kFormula;
    const WORD hotspot = HotspotType(type);
    if (!hotspot) return kBadArgument;
    const DWORD kind = CodeKind(type);
    const bool script = kind == kScript || kind == kJavaScript;
    const bool design = item && item->priv && item->priv->design_note;
    // Popups and mouse-overs take no script code. Computed text never fails this test, since
    // CodeKind settles on it before looking for a script language.
    if ((hotspot == kPopup || hotspot == kMouseOver) && script) return Refuse(this, "Orvin: Error in argument #1");
    if (hotspot == kSubform && !design) return Refuse(this, "Orvin: Attempt to add subform to data document failed");
    if (hotspot == kFileUpload && !design)
        return Refuse(this, "Orvin: Attempt to add file upload to data document failed");
    if (hotspot == kSubform && script)
        return Refuse(this, "Orvin: Subform specified by other than simple name or formula");
    s->hotspot_type = hotspot;
    s->hotspot_code_kind = kind;
    // Without code this 0 is passed on as the length of the action data, so data left from an
    // earlier call is not taken for this hotspot's.
    session->text_length = 0;
    if (code) {
        // A length of 0 means that the code ends at its NUL; the scan stops at 65535 so that the
        // result fits a WORD.
        const WORD length = codeLength ? codeLength : static_cast<WORD>(strnlen(code, 0xFFFF));
        if (const STATUS bad = PrepareHotspotCode(this, code, length, kind)) return bad;
    }
    // The text counts only together with its length: a text passed with length 0 is replaced by
    // the default label too.
    if (!textLength || !text) {
        text = "Action Hotspot";
        textLength = static_cast<WORD>(std::strlen(text));
    }
    status = 0;
    AlterRichText(kHotspot, 0, 0, session->text_length, textLength, properties, text, nullptr, nullptr);
    session->text_length = 0;
    return status;
}

STATUS TavixRTChunk::AppendField(const char *, const char *, const char *, const char *const *, const WORD *, WORD) {
    // The field's description is not written anywhere yet: only the blocks a field writer
    // fills are prepared.
    STATUS status = NOERROR;
    for (int i = 0; i < 3; ++i) {
        // Blocks are allocated once per chunk and kept, contents included, by later calls. After a
        // failed allocation the handles already stored remain, and the next call goes on with the
        // missing ones.
        if (priv->field_handles[i]) continue;
        DHANDLE handle = NULLHANDLE;
        status = OSMemAlloc(kFieldBlockType, kFieldBlockSize, &handle);
        if (status) return status;
        priv->field_handles[i] = handle;
        if (i < 2) {
            // The first two blocks stay locked because the chunk keeps direct pointers into them;
            // unlocking them here would leave those pointers invalid. The third is only allocated,
            // neither locked nor zeroed.
            auto *block = static_cast<BYTE *>(OSLockObject(handle));
            std::memset(block, 0, kFieldBlockSize);
            (i == 0 ? priv->field_record : priv->extfield_record) = block;
        }
    }
    return status;
}

std::string ScriptInEventSkeleton(const char *code, WORD length) {
    std::string text = kScriptSkeleton;
    const std::string body(code ? code : "", code ? length : 0);
    // Code that already holds "Sub Click" is appended as it stands; anything else becomes the body
    // of a new one. For example, Beep turns into "Sub Click(Source As Button)", "Beep" and "End
    // Sub" on three lines. A null code gives a handler with an empty body.
    if (body.find("Sub Click") != std::string::npos)
        text += body;
    else
        text += "Sub Click(Source As Button)\n" + body + "\nEnd Sub";
    return text;
}
